// The state files of contact sync on real files: what is written (the mark, compact JSON jq reads),
// what is never replaced, what a reader makes of missing, empty and foreign files, and the stems.
#include "clients/office/contacts/mapifolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>
#include <fstream>
#include <iterator>
#include <string>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/values/wdic.h"

using namespace OxAddIn;

namespace {

// Scratch folders, removed with what they hold when the program ends.
std::vector<std::string>& StMade() {
  // The list is built on the first call; StScratch makes that call before it registers the
  // cleanup, and this order matters at exit.
  static std::vector<std::string> made;
  return made;
}
std::string StScratch() {
  // Touching the list first means its destructor is registered before the exit handler. Exit runs
  // them in reverse, so the handler still finds the list alive; with the two lines swapped it
  // would walk a destroyed vector.
  std::vector<std::string>& made = StMade();
  // A static initialiser runs once, so the handler is registered once however many tests ask for a
  // folder.
  static const bool registered = std::atexit([] {
    // The overload with an error code reports failures without throwing a filesystem error; an
    // exception leaving an exit handler would end the program through terminate.
    std::error_code ignored;
    for (const std::string& folder : StMade()) std::filesystem::remove_all(folder, ignored);
  }) == 0;
  (void)registered;
  // mkdtemp overwrites the six X characters in place, so this has to be a writable string;
  // afterwards it holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "contactstate_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  made.push_back(pattern);
  return pattern;
}

// Binary mode keeps the mark and line ends as they are on disk. A file that can't be opened reads
// as an empty string, so callers check the size or the content.
std::string StRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes go out by the string's length, not up to a NUL, which the UTF-16 case below depends
// on.
void StWrite(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Gives back standard output without its trailing newlines. The exit status is dropped: a command
// that fails before printing shows up as an empty string that doesn't match the expected text.
std::string StShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each test gets a scratch folder of its own, so tests can reuse names such as "this.folder"
// without seeing each other's files. Path joins with a slash for the standard library, while
// Directory is given backslashes; both reach the same file.
class ContactStateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = StScratch();
    dir_ = Directory(AnsiStr(root_.c_str()));
  }
  std::string Path(const char* name) const { return root_ + "/" + name; }
  std::string root_;
  Directory dir_;
};

// An invalid name is not by itself a failure: for an empty dictionary both writers return one and
// leave the error as it was. Callers that must tell the two apart have to look at the error.
TEST_F(ContactStateFiles, AnEmptyDictionaryWritesNothingAndLeavesTheErrorAlone) {
  AnsiStr error("earlier");
  const File kept = MapiFolder::KeepDic(error, Directory(dir_, AnsiStr("dc")), AnsiStr("abc-vcf.meta"), KVMap());
  EXPECT_FALSE(kept.GetName().IsValid());
  EXPECT_STREQ(error.GetStr(), "earlier");
  // Not even the target directory is made when there is nothing to write.
  EXPECT_FALSE(Directory(dir_, AnsiStr("dc")).ExistsAsDirectory());
  EXPECT_FALSE(MapiFolder::KeepNew(error, dir_, AnsiStr("abc-vcf"), AnsiStr(".born"), KVMap()).GetName().IsValid());
  EXPECT_STREQ(error.GetStr(), "earlier");
}

TEST_F(ContactStateFiles, EveryDictionaryIsTheMarkAndCompactJsonThatJqReads) {
  KVMap inner;
  inner.Set(AnsiStr("wsid"), Val("W$1"));
  KVMap dic;
  dic.Set(AnsiStr("entryId"), Val("00EF12"));
  dic.Set(AnsiStr("count"), Val(3));
  dic.Set(AnsiStr("inner"), Val(inner));
  AnsiStr error;
  // The directory and its missing parents are made on the way.
  const File kept = MapiFolder::KeepDic(error, Directory(dir_, AnsiStr("dc\\N1")), AnsiStr("abc-vcf.meta"), dic);
  ASSERT_TRUE(kept.GetName().IsValid()) << error.GetStr();
  EXPECT_FALSE(error.IsValid());
  const std::string path = Path("dc/N1/abc-vcf.meta");
  const std::string bytes = StRead(path);
  // Stops the test here if the file is missing or too short to hold the mark, before its parts are
  // compared.
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  // tail -c +4 starts at the fourth byte, which skips the three bytes of the mark, so jq sees
  // plain JSON.
  EXPECT_EQ(StShell("tail -c +4 '" + path + "' | jq -e -c '[.entryId,.count,.inner.wsid]'"), "[\"00EF12\",3,\"W$1\"]");

  // Written in place: a second dictionary replaces the first whole.
  KVMap shorter;
  // The second dictionary is shorter on purpose: bytes left over from the first would follow the
  // closing brace and change what jq prints.
  shorter.Set(AnsiStr("entryId"), Val("E2"));
  ASSERT_TRUE(MapiFolder::KeepDic(error, Directory(dir_, AnsiStr("dc\\N1")), AnsiStr("abc-vcf.meta"), shorter)
                  .GetName()
                  .IsValid());
  EXPECT_EQ(StShell("tail -c +4 '" + path + "' | jq -e -c ."), "{\"entryId\":\"E2\"}");

  // The reader has to accept the mark the writer puts in front.
  KVMap back;
  ASSERT_TRUE(ReadStateDic(error, Directory(dir_, AnsiStr("dc\\N1")), AnsiStr("abc-vcf.meta"), back, true)
                  .GetName()
                  .IsValid());
  EXPECT_STREQ(GetMetaStr(error, back, "entryId").GetStr(), "E2");
}

// A second record under a taken name goes into a numbered file beside the first, with the number
// before the extension: "abc-vcf.gone", then "abc-vcf [0001].gone". Both keep their own content.
TEST_F(ContactStateFiles, KeepNewNeverReplacesAFile) {
  KVMap dic;
  dic.Set(AnsiStr("entryId"), Val("E1"));
  AnsiStr error;
  const File first = MapiFolder::KeepNew(error, Directory(dir_, AnsiStr("us")), AnsiStr("abc-vcf"), AnsiStr(".gone"), dic);
  dic.Set(AnsiStr("entryId"), Val("E2"));
  const File second = MapiFolder::KeepNew(error, Directory(dir_, AnsiStr("us")), AnsiStr("abc-vcf"), AnsiStr(".gone"), dic);
  ASSERT_TRUE(first.GetName().IsValid());
  ASSERT_TRUE(second.GetName().IsValid());
  EXPECT_STREQ(first.GetTail().GetStr(), "abc-vcf.gone");
  EXPECT_STREQ(second.GetTail().GetStr(), "abc-vcf [0001].gone");
  EXPECT_EQ(StShell("tail -c +4 '" + Path("us/abc-vcf.gone") + "' | jq -r .entryId"), "E1");
  EXPECT_EQ(StShell("tail -c +4 '" + Path("us/abc-vcf [0001].gone") + "' | jq -r .entryId"), "E2");
}

// KeepFile takes the source away: after success the target holds its bytes and the source path is
// gone. A missing source and an empty target path both fail with an error.
TEST_F(ContactStateFiles, KeepFileMovesOverAnExistingTargetAndKeepTextRefusesAnEmptyPath) {
  StWrite(Path("photo.tmp"), "new");
  ASSERT_TRUE(Directory(dir_, AnsiStr("uc")).Create(true, false));
  StWrite(Path("uc/abc-vcf.jpg"), "old");
  AnsiStr error;
  const File moved = MapiFolder::KeepFile(error, Directory(dir_, AnsiStr("uc")), AnsiStr("abc-vcf.jpg"),
                                          File(dir_, AnsiStr("photo.tmp")));
  ASSERT_TRUE(moved.GetName().IsValid()) << error.GetStr();
  EXPECT_EQ(StRead(Path("uc/abc-vcf.jpg")), "new");
  EXPECT_FALSE(File(dir_, AnsiStr("photo.tmp")).Exists());

  EXPECT_FALSE(MapiFolder::KeepFile(error, Directory(dir_, AnsiStr("uc")), AnsiStr("x.jpg"), File(dir_, AnsiStr("none")))
                   .GetName()
                   .IsValid());
  EXPECT_TRUE(error.IsValid());
  error = AnsiStr();
  EXPECT_FALSE(MapiFolder::KeepText(error, File(), AnsiStr("{}")).GetName().IsValid());
  EXPECT_TRUE(error.IsValid());
}

TEST_F(ContactStateFiles, ReadingMissingEmptyAndForeignFiles) {
  // The tail of the expected errors: a blank, then the full path in brackets, joined with a
  // backslash, as in " [dir\case.meta]".
  const std::string where = std::string(" [") + dir_.GetName().GetStr() + "\\";
  AnsiStr error("earlier");
  KVMap dic;
  // Put in beforehand to show that the reader empties the caller's dictionary and doesn't merge
  // into it. The error preset to "earlier" has to be cleared by a successful read as well.
  dic.Set(AnsiStr("stale"), Val(1));
  // Missing and optional: success, empty.
  File read = ReadStateDic(error, dir_, AnsiStr("this.folder"), dic, false);
  EXPECT_TRUE(read.GetName().IsValid());
  EXPECT_FALSE(error.IsValid());
  EXPECT_FALSE(dic.IsValid());
  // Empty and optional: the same.
  StWrite(Path("empty.meta"), "");
  dic.Set(AnsiStr("stale"), Val(1));
  EXPECT_TRUE(ReadStateDic(error, dir_, AnsiStr("empty.meta"), dic, false).GetName().IsValid());
  EXPECT_FALSE(dic.IsValid());

  // Missing and required: the reader's own text, then the bracketed path.
  const KroBase::StrSource reader(dir_, "this.folder", true);
  // The expected wording is taken from StrSource itself, so the test doesn't spell out the text
  // for a missing file.
  ASSERT_TRUE(reader.error.IsValid());
  read = ReadStateDic(error, dir_, AnsiStr("this.folder"), dic, true);
  EXPECT_FALSE(read.GetName().IsValid());
  EXPECT_EQ(std::string(error.GetStr()), std::string(reader.error.GetStr()) + where + "this.folder]");

  struct Case {
    const char* bytes;
    const char* expected;  // the error's start; null: it reads
  };
  const Case cases[] = {
      {"[1,2]", "[VAL_VEC] seen, [VAL_DIC] expected"},
      {"\xEF\xBB\xBF[]", "[VAL_VEC] seen, [VAL_DIC] expected"},
      {"\xEF\xBB\xBF{\"hint\":\"a\"}", nullptr},
      {"{\"hint\":\"b\"}", nullptr},  // no mark
      {"\xFF\xFE{\0\"\0h\0i\0n\0t\0\"\0:\0\"\0c\0\"\0}\0", nullptr},  // UTF-16 with its mark
  };
  // Explicit lengths, because the UTF-16 case has a NUL in every character and strlen would stop
  // at the first. It is 2 bytes of mark plus 12 characters of 2 bytes, 26 in all; the third case
  // is 3 bytes of mark plus 12, 15 in all. The order must match the cases.
  const size_t lengths[] = {5, 5, 15, 12, 26};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    StWrite(Path("case.meta"), std::string(cases[i].bytes, lengths[i]));
    error = AnsiStr();
    read = ReadStateDic(error, dir_, AnsiStr("case.meta"), dic, true);
    if (cases[i].expected == nullptr) {
      EXPECT_TRUE(read.GetName().IsValid()) << i << " " << error.GetStr();
      EXPECT_FALSE(error.IsValid()) << i;
      EXPECT_TRUE(dic.Has(AnsiStr("hint"))) << i;
    } else {
      EXPECT_FALSE(read.GetName().IsValid()) << i;
      EXPECT_EQ(std::string(error.GetStr()), std::string(cases[i].expected) + where + "case.meta]") << i;
    }
  }
  // Broken JSON fails with the parser's text and the path; the file stays.
  StWrite(Path("case.meta"), "{\"hint\":");
  // Passing false for mustExist excuses a missing or empty file but not a damaged one.
  EXPECT_FALSE(ReadStateDic(error, dir_, AnsiStr("case.meta"), dic, false).GetName().IsValid());
  EXPECT_NE(std::string(error.GetStr()).find(where + "case.meta]"), std::string::npos);
  EXPECT_TRUE(File(dir_, AnsiStr("case.meta")).Exists());
}

TEST_F(ContactStateFiles, MetaTextsAndFolderStates) {
  KVMap dic;
  dic.Set(AnsiStr("hint"), Val("abc"));
  dic.Set(AnsiStr("empty"), Val(""));
  dic.Set(AnsiStr("number"), Val(7));
  struct Case {
    const char* key;
    const char* value;
    const char* error;
  };
  // A good text leaves the earlier error in place, unlike ReadStateDic, which clears it. A missing
  // key, another type and an empty text each replace the error and give the empty text.
  const Case cases[] = {{"hint", "abc", "kept"},
                        {"gone", "", "missing gone"},
                        {"number", "", "VAL_INT number, should be VAL_STR"},
                        {"empty", "", "empty empty"}};
  for (const Case& c : cases) {
    AnsiStr error("kept");
    EXPECT_STREQ(GetMetaStr(error, dic, c.key).GetStr(), c.value) << c.key;
    EXPECT_STREQ(error.GetStr(), c.error) << c.key;
  }

  KVMap folder;
  folder.Set(AnsiStr("entryId"), Val("EF01"));
  folder.Set(AnsiStr("storeId"), Val("ST"));
  folder.Set(AnsiStr("wsid"), Val("ws-7"));
  AnsiStr error;
  ASSERT_TRUE(MapiFolder::KeepDic(error, dir_, AnsiStr("this.folder"), folder).GetName().IsValid());
  // Preset so that the checks below can tell a cleared wsid from one that was left alone.
  AnsiStr wsid("stale");
  EXPECT_TRUE(IsFolderStateFor(dir_, AnsiStr("this.folder"), AnsiStr("EF01"), AnsiStr("ST"), wsid));
  EXPECT_STREQ(wsid.GetStr(), "ws-7");
  // Entry ids are compared with case: "ef01" is not "EF01". Each mismatch, and a missing file too,
  // clears the wsid.
  EXPECT_FALSE(IsFolderStateFor(dir_, AnsiStr("this.folder"), AnsiStr("ef01"), AnsiStr("ST"), wsid));
  EXPECT_FALSE(wsid.IsValid());
  wsid = AnsiStr("stale");
  EXPECT_FALSE(IsFolderStateFor(dir_, AnsiStr("this.folder"), AnsiStr("EF01"), AnsiStr("OTHER"), wsid));
  EXPECT_FALSE(wsid.IsValid());
  wsid = AnsiStr("stale");
  EXPECT_FALSE(IsFolderStateFor(dir_, AnsiStr("none.folder"), AnsiStr("EF01"), AnsiStr("ST"), wsid));
  EXPECT_FALSE(wsid.IsValid());
}

TEST_F(ContactStateFiles, StemsJoinThePiecesOfAHintAndStayInTheirDirectory) {
  using KroBase::MakeObjectKey;
  EXPECT_STREQ(MakeStateKey(AnsiStr("abc.vcf")).GetStr(), "abc-vcf");
  // A "$" splits the hint into pieces. The first stands as it is and each later one goes into
  // brackets, so "a$b$c.vcf" becomes "a[b][c-vcf]"; the dot turns into a hyphen.
  const std::string two = std::string(MakeObjectKey(AnsiStr("a")).GetStr()) + "[" +
                          MakeObjectKey(AnsiStr("b.vcf")).GetStr() + "]";
  EXPECT_EQ(std::string(MakeStateKey(AnsiStr("a$b.vcf")).GetStr()), two);
  EXPECT_EQ(two, "a[b-vcf]");
  EXPECT_STREQ(MakeStateKey(AnsiStr("a$b$c.vcf")).GetStr(), "a[b][c-vcf]");
  const AnsiStr guid = MakeStateKey(AnsiStr("0F8FAD5B-D9CB-469F-A165-70867728950E.vcf"));
  EXPECT_STREQ(guid.GetStr(), "0F8FAD5B-D9CB-469F-A165-70867728950E-vcf");

  // Hints with separators and parent steps must still give one plain file name, or a state file
  // could land outside its directory.
  for (const char* hint : {"../x.vcf", "a/b.vcf", "a\\..\\b.vcf", "a$..\\..\\b.vcf", "a$/.vcf"}) {
    const AnsiStr stem = MakeStateKey(AnsiStr(hint));
    const std::string text = stem.GetStr();
    EXPECT_EQ(text.find('/'), std::string::npos) << hint;
    EXPECT_EQ(text.find('\\'), std::string::npos) << hint;
    KVMap dic;
    dic.Set(AnsiStr("hint"), Val(hint));
    AnsiStr error;
    const File kept = MapiFolder::KeepDic(error, dir_, stem + ".meta", dic);
    ASSERT_TRUE(kept.GetName().IsValid()) << hint << " " << error.GetStr();
    // The tail equals the whole stem plus extension, which shows that no part of the stem was
    // taken for a directory.
    EXPECT_STREQ(kept.GetTail().GetStr(), (text + ".meta").c_str()) << hint;
    EXPECT_TRUE(File(dir_, stem + ".meta").Exists()) << hint;
  }
}

}  // namespace
