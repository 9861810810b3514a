// Content inserted through temporary files into the Word stand-in's text model, and fragment fields.
#include "qiv/etc/tp/source/tpword/wordinsert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/hostpath.h"
#include "platform/testing/shell.h"
#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/etc/tp/source/tpword/wordtesting.h"
#include "qiv/gui/base/values/codecs.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

// Runs the insertion functions on short texts in which ¶ is a paragraph mark and compares the
// resulting picture, the recorded Word calls and the files left on disk. The helpers turn the
// library's file names into host paths, read raw bytes and list remaining embedding files.
// Failures are set on single Word members, so each test decides at which stage the work stops.
class WordInsert : public QivTest::WordTextFixture {
 protected:
  // The host path of a file of the library's own (a Windows path).
  static std::string Host(const QivGuiBase::File& file) {
    std::string host(4096, '\0');
    const DWORD n = GetHostPathA(file.GetName().GetStr(), host.data(), static_cast<DWORD>(host.size()));
    // A path that does not fit the buffer becomes an empty string instead of a cut one.
    host.resize(n < host.size() ? n : 0);
    return host;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The embedding's temporary files now in the temporary folder.
  static std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().find("{embed}") != std::string::npos) out.push_back(entry.path());
    return out;
  }
};

TEST_F(WordInsert, TheTemporaryTextFileBeginsWithTheMarkAndGoesUnlessHandedOn) {
  std::string kept;
  std::string folder;
  {
    QivTP::TemporaryTextFile file(AnsiStr("{embed}"), AnsiStr("html"), AnsiStr("<p>ä</p>"));
    const std::string host = Host(file.GetFile());
    // Path and folder are taken while the object lives; the folder is still needed once the file
    // is gone.
    folder = std::filesystem::path(host).parent_path();
    // Three bytes of mark, then the text with ä as the two bytes C3 A4.
    EXPECT_EQ(Bytes(host), "\xEF\xBB\xBF<p>\xC3\xA4</p>");
  }
  EXPECT_TRUE(Leftovers(folder).empty());
  {
    QivTP::TemporaryTextFile file(AnsiStr("{embed}"), AnsiStr("txt"), AnsiStr("text"));
    const QivGuiBase::File path(file.TransferOwnership());
    kept = Host(path);
    // An emptied name is what keeps the destructor from removing the file; the bytes are read
    // after the block to prove that it stayed.
    EXPECT_TRUE(file.GetFile().GetName().GetLen() == 0);
  }
  EXPECT_EQ(Bytes(kept), "\xEF\xBB\xBFtext");
  std::filesystem::remove(kept);
}

TEST_F(WordInsert, BadBase64IsReportedAndItsFileRemoved) {
  Build("ab¶");
  std::string folder;
  {
    // Serves only to learn the temporary folder. Its prefix differs from the embedding's, so
    // Leftovers would not count it.
    QivTP::TemporaryTextFile probe(AnsiStr("probe"), AnsiStr("txt"), AnsiStr());
    folder = std::filesystem::path(Host(probe.GetFile())).parent_path();
  }
  AnsiStr error;
  // The size of 9 selects the base64 branch, and the characters * and ! do not belong to the
  // base64 alphabet, so decoding fails before Word is called.
  QivTP::WORD_EmbedFormattedSRG(error, Range(1, 1), AnsiStr("not*base64!"), AnsiStr("docx"), 9, false);
  EXPECT_EQ(S(error), "Failed to decode base64 string");
  EXPECT_TRUE(Calls("Range", 123).empty());
  EXPECT_TRUE(Leftovers(folder).empty());
  EXPECT_EQ(Picture(), "ab¶\n");
}

TEST_F(WordInsert, BinaryContentGoesThroughItsOwnFile) {
  Build("ab¶");
  // A package of python3-docx, passed as base64 as the server sends it.
  char pattern[] = "/tmp/wordinsert-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string docx = std::string(pattern) + "/two.docx";
  int status = -1;
  QivTest::RunShell("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"P1\"); "
                    "d.add_paragraph(\"P2\"); d.save(sys.argv[1])' " + docx, &status);
  ASSERT_EQ(status, 0);
  const std::string bytes = Bytes(docx);
  // The package is gone before the insertion, so its content can reach Word only through the
  // base64 text.
  std::filesystem::remove_all(pattern);
  const AnsiStr text = QivGuiBase::Binary2B64Str(bytes.data(), static_cast<unsigned>(bytes.size()));
  AnsiStr error;
  // The size passed is that of the package's bytes, not of the longer base64 text.
  QivTP::WORD_EmbedFormattedSRG(error, Range(1, 1), text, AnsiStr("docx"), static_cast<unsigned>(bytes.size()), false);
  EXPECT_EQ(S(error), "");
  // Both inserted paragraphs bring their marks, so the b that followed the insertion point begins
  // a paragraph of its own.
  EXPECT_EQ(Picture(), "aP1¶\nP2¶\nb¶\n");
  ASSERT_EQ(Calls("Range", 123).size(), 1u);
  const std::string args = Args(Calls("Range", 123)[0]);
  // The temporary name is unique on each run, so the comparison begins at its extension.
  EXPECT_NE(args.find(".docx,missing,bool:false,missing,bool:false"), std::string::npos) << args;
}

TEST_F(WordInsert, AGivenFileIsAttachedAndKept) {
  Build("ab¶");
  char pattern[] = "/tmp/wordinsert-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/mail.txt";
  // The unnamed stream closes at the end of the statement, so the body is on disk before Word
  // reads it.
  std::ofstream(file) << "body";
  AnsiStr error;
  QivTP::WORD_EmbedFormattedSRG(error, Range(2, 2), AnsiStr(file.c_str()), AnsiStr("txt"), 0, true);
  EXPECT_EQ(S(error), "");
  ASSERT_EQ(Calls("Range", 123).size(), 1u);
  EXPECT_EQ(Args(Calls("Range", 123)[0]), "text:" + file + ",missing,bool:false,missing,bool:true");
  EXPECT_EQ(word_->Fields(), (std::vector<std::string>{"-1 ATTACHMENT " + file}));
  // A file the caller named is not temporary and must outlive the call.
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(pattern);
}

TEST_F(WordInsert, AnEmptyContentInsertsNothing) {
  Build("ab¶");
  AnsiStr error("kept");
  QivTP::WORD_EmbedFormattedSRG(error, Range(1, 1), AnsiStr(), AnsiStr("txt"), 0, false);
  EXPECT_EQ(S(error), "kept");
  // The early return comes before any call to Word, and the preset error text stays.
  EXPECT_TRUE(word_->Calls().empty());
}

TEST_F(WordInsert, ReplacingKeepsTheContentWholeUnlessTheLastCharacterIsDropped) {
  const struct {
    bool drop;
    const char* picture;
    // The content becomes L1¶L2¶, six characters from position 1, so the range ends at 7. Dropping
    // the last character removes the second mark, which joins c to L2 and ends the range at 6.
    long end;
  } cases[] = {{false, "aL1¶\nL2¶\nc¶\n", 7}, {true, "aL1¶\nL2c¶\n", 6}};
  for (const auto& c : cases) {
    Build("abc¶");
    AnsiStr error;
    IDispatch* result = nullptr;
    IDispatch* range = Range(1, 2);
    QivTP::WORD_ReplaceRange(error, range, result, AnsiStr("L1\r\nL2"), AnsiStr("txt"), 0, c.drop);
    EXPECT_EQ(S(error), "");
    // The result must be the very object passed in, not a new range over the same text.
    EXPECT_EQ(Keep(result), range);
    EXPECT_EQ(Picture(), c.picture);
    QivGuiBase::InvocationResult goal(error, "probe");
    long start = 0, end = 0;
    EXPECT_TRUE(QivTP::WORD_MeasureRange(goal, range, start, end));
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, c.end);
  }
}

TEST_F(WordInsert, AFailedInsertionIsUndoneWithThePlaceholder) {
  Build("abc¶");
  word_->Fail("Range", 123, E_FAIL, u"Word could not read the file.");
  AnsiStr error;
  IDispatch* result = nullptr;
  QivTP::WORD_ReplaceRange(error, Range(1, 2), result, AnsiStr("new"), AnsiStr("txt"), 0, false);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(S(error), "Microsoft Word: Word could not read the file");
  // The b that the placeholder had overwritten is back, so the undo covers the placeholder as well
  // as the insertion.
  EXPECT_EQ(Picture(), "abc¶\n");
  // Where Word opens no undo record, the placeholder stays as before.
  Build("abc¶");
  word_->Fail("Range", 123, E_FAIL, u"Word could not read the file.");
  // Without an undo record nothing can be taken back: XXX remains in place of b.
  word_->Fail("Application", 0x1C2, E_NOTIMPL, nullptr);
  QivTP::WORD_ReplaceRange(error, Range(1, 2), result, AnsiStr("new"), AnsiStr("txt"), 0, false);
  EXPECT_EQ(Picture(), "aXXXc¶\n");
}

TEST_F(WordInsert, AFailingPlaceholderGivesTheGoalsText) {
  Build("abc¶");
  // Writing the range's text fails, so the work stops at the placeholder. The message then nests
  // the goal, its step and Word's reason, and no insertion is tried.
  word_->FailPuts("Range", 0, E_ACCESSDENIED, u"The range is locked.");
  AnsiStr error;
  IDispatch* result = nullptr;
  QivTP::WORD_ReplaceRange(error, Range(1, 2), result, AnsiStr("new"), AnsiStr("txt"), 0, false);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(S(error), "\"Failed to replace range.\"\"Failed to assign range.\"\"Microsoft Word: The range is locked.\"");
  EXPECT_TRUE(Calls("Range", 123).empty());
}

TEST_F(WordInsert, AFragmentLinkDoublesTheQuotesOfItsText) {
  Build("ab¶");
  // Places the selection between a and b, where the field character § is expected below.
  ASSERT_TRUE(word_->Select(0, 1, 1));
  AnsiStr error;
  QivTP::WORD_LinkFragment(error, Document(), AnsiStr("say \"hi\""), false);
  EXPECT_EQ(S(error), "");
  ASSERT_EQ(Calls("Fields", 105).size(), 1u);
  // The two quotes around hi are doubled, and one plain pair encloses the whole argument.
  EXPECT_EQ(Args(Calls("Fields", 105)[0]), "object,long:68,text:\"say \"\"hi\"\"\",missing");
  EXPECT_EQ(word_->Fields(), (std::vector<std::string>{"68 \"say \"\"hi\"\"\""}));
  EXPECT_EQ(Picture(), "a§b¶\n");
  QivTP::WORD_LinkFragment(error, Document(), AnsiStr("Title"), true);
  // The second field of the test: a property goes as 85 where a fragment goes as 68, with the text
  // quoted the same way.
  EXPECT_EQ(Args(Calls("Fields", 105)[1]), "object,long:85,text:\"Title\",missing");
  // Nothing for an empty text.
  word_->ClearCalls();
  QivTP::WORD_LinkFragment(error, Document(), AnsiStr(), true);
  EXPECT_TRUE(word_->Calls().empty());
}

}  // namespace
