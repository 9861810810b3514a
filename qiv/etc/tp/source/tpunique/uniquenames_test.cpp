// Safe names made from display texts, extensions, and new files and folders under free names, also
// when two processes ask at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plat/systime.h"
#include "platform/testing/zonescope.h"
#include "qiv/etc/tp/QivTP.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace {

namespace fs = std::filesystem;

// Built with the length, so the comparisons are of UTF-8 bytes.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }
std::string S(const WideStr& s) { return S(AnsiStr(s.GetStr())); }

// The test wall clock from the given time on, until the end of the scope.
class WallClockScope {
 public:
  // Tied to the scope, so an ASSERT that leaves a test early still takes the clock away again.
  explicit WallClockScope(uint64_t fileTime) { QivPlat::TestWallClock::Install(fileTime); }
  ~WallClockScope() { QivPlat::TestWallClock::Uninstall(); }
  WallClockScope(const WallClockScope&) = delete;
  WallClockScope& operator=(const WallClockScope&) = delete;
};

// The trace handler is a plain function without a context, so what it records has to be global.
std::vector<std::string> g_trace;
bool Record(const char* line) {
  g_trace.emplace_back(line);
  return true;
}

// The expected names are UTF-8, so "\xEF\xBC\x9A" is the full-width colon U+FF1A. Some literals
// are split, as before "2023", because a hex escape would otherwise take the following digits as
// its own.
TEST(FSName, TextsBecomeNamesThatKeepTheirLook) {
  struct Case {
    const char16_t* text;
    uint32_t maximum;
    bool whole;
    const char* expected;
  } cases[] = {
      {u"Re: Offer 12/2023?", 252, true, "Re\xEF\xBC\x9A Offer 12\xEF\xBC\x8F" "2023\xEF\xBC\x9F"},
      {u"\"*/:<>?\\|", 252, true,
       "\xEF\xBC\x82\xEF\xBC\x8A\xEF\xBC\x8F\xEF\xBC\x9A\xEF\xBC\x9C\xEF\xBC\x9E\xEF\xBC\x9F\xEF\xBC\xBC\xEF\xBD\x9C"},
      {u"a\tb\x1F" u"c", 252, true, "a b c"},
      {u"Gr\u00FC\u00DFe \u4E2D", 252, true, "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD"},
      {u"Report.", 252, true, "[Report.]"},
      {u"con", 252, true, "[con]"},
      {u"COM1", 252, true, "[COM1]"},
      {u"lpt9", 252, true, "[lpt9]"},
      {u"COM10", 252, true, "COM10"},
      {u"CON.txt", 252, true, "CON.txt"},
      {u"con", 252, false, "con"},
      {u".profile", 252, true, "[.profile]"},
      {u".profile", 252, false, ".profile"},
      {u" x", 252, false, "[ x]"},
      {u" x", 252, true, "[ x]"},
      {u"x ", 252, false, "[x ]"},
      {u"x ", 252, true, "[x ]"},
      {u"x\n", 252, false, "[x ]"},
      {u"", 252, true, "[]"},
      {u"", 252, false, ""},
      // No room for the brackets: cut shorter, and then it shows as cut.
      {u"Report.", 8, true, "[Re...]"},
      // Just room for the brackets and the terminating zero; one less and it is cut.
      {u"Report.", 10, true, "[Report.]"},
      {u"Report.", 9, true, "[Rep...]"},
      {u"abcdefghijklmnopqrstuvwxyz", 17, true, "[abcdefghijk...]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(QivTP::FSNameFromText(WideStr(c.text), c.maximum, c.whole)), c.expected)
        << S(WideStr(c.text)) << " " << c.maximum << " " << c.whole;
  }
}

// With a maximum of 252 the last try has 247, which keeps 246 letters; the opening bracket and
// "...]" bring the name to 251, one below the maximum.
TEST(FSName, ALongTextIsCutToTheRoomAndShowsThatItWas) {
  std::u16string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
  const std::string name = S(QivTP::FSNameFromText(WideStr(text.c_str()), 252, true));
  ASSERT_EQ(name.size(), 251u);
  std::string expected = "[";
  for (int i = 0; i < 246; ++i) expected.push_back(static_cast<char>('a' + i % 26));
  expected += "...]";
  EXPECT_EQ(name, expected);

  // Both flags start opposite to what the first call should report, so neither check can pass on a
  // value left unwritten.
  bool fix = true;
  bool truncated = false;
  // The form with the two flags only reports. It cuts to ten letters and adds neither brackets nor
  // "...".
  EXPECT_EQ(S(QivTP::FSNameFromText(WideStr(text.c_str()), 11, false, fix, truncated)), "abcdefghij");
  EXPECT_TRUE(truncated);
  EXPECT_FALSE(fix);
  // The closing full stop is kept in the name, and only fix tells that it needs brackets.
  EXPECT_EQ(S(QivTP::FSNameFromText(WideStr(u"abc."), 11, false, fix, truncated)), "abc.");
  EXPECT_FALSE(truncated);
  EXPECT_TRUE(fix);
}

TEST(FSName, ACutNeverSplitsASurrogatePair) {
  // a, b, U+1F600 as a pair, c: room for three units would keep half of the pair.
  const WideStr text(u"ab\U0001F600c");
  bool fix = false;
  bool truncated = false;
  // A maximum of 4 keeps three units: a, b and the high half, which is then dropped, leaving two.
  EXPECT_EQ(S(QivTP::FSNameFromText(text, 4, false, fix, truncated)), "ab");
  EXPECT_TRUE(truncated);
  // One unit more takes in the whole pair, and now only the c is left out.
  EXPECT_EQ(S(QivTP::FSNameFromText(text, 5, false, fix, truncated)), "ab\xF0\x9F\x98\x80");
  EXPECT_TRUE(truncated);
}

// In the rows with an extension, rest, full stop and extension make up the name again; in the
// others the rest is the whole name.
TEST(FSName, ExtensionsAreSplitOffAtTheLastFullStop) {
  struct Case {
    const char* name;
    const char* extension;
    const char* rest;
  } cases[] = {{"a.b.docx", "docx", "a.b"}, {".profile", "", ".profile"}, {"name.", "", "name."},
               {"", "", ""},                {"plain", "", "plain"},       {"x.y", "y", "x"}};
  for (const Case& c : cases) {
    EXPECT_EQ(S(QivTP::FSNameExtractExtension(AnsiStr(c.name))), c.extension) << c.name;
    EXPECT_EQ(S(QivTP::FSNameRemoveExtension(AnsiStr(c.name))), c.rest) << c.name;
  }
  EXPECT_EQ(S(QivTP::UniqueNameSuffix(1)), " [0001]");
  // A number of more than four digits is written in full, not cut.
  EXPECT_EQ(S(QivTP::UniqueNameSuffix(12345)), " [12345]");
}

class UniqueNames : public QivTest::TempFiles {
 protected:
  static std::string Tail(const QivGuiBase::DirectoryEntry& entry) { return S(entry.GetTail()); }
  // Reads the folder through the host's file system rather than the library, so the library's
  // results are checked from outside. A set makes the order of listing irrelevant.
  std::set<std::string> Listing(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }
  // A directory whose path in the library's form is exactly length bytes long.
  Directory ParentOfLength(unsigned length) {
    const Directory top(dir_.c_str());
    const unsigned have = top.GetName().GetLen() + 1;  // and the separator
    // Fails when the temporary folder's own path is already too long to be padded to the length
    // asked for.
    EXPECT_LT(have + 1, length);
    // One component of the letter p fills the gap: with a top path of 40 bytes and a length of
    // 235, it has 194 letters after the separator.
    const std::string name(length - have, 'p');
    // Kept because the library's spelling of the path is not the host's, and Listing needs the
    // latter.
    host_ = Path(name);
    fs::create_directories(host_);
    const Directory parent(host_.c_str());
    EXPECT_EQ(parent.GetName().GetLen(), length);
    return parent;
  }
  std::string host_;  // the host path of the last such parent
};

TEST_F(UniqueNames, FilesTakeTheExtensionOfTheFileNameAndANumberWhenTaken) {
  const Directory parent(dir_.c_str());
  const File first = QivTP::CreateUniqueFileIn(parent, AnsiStr("Offer"), AnsiStr("offer.PDF"));
  EXPECT_EQ(Tail(first), "Offer.PDF");
  // Only what follows the last full stop of the path is used, and its capitals stay.
  const File second = QivTP::CreateUniqueFileIn(parent, AnsiStr("Offer"), AnsiStr("C:\\mail\\offer.PDF"));
  EXPECT_EQ(Tail(second), "Offer [0001].PDF");
  // A bare extension is a name without one.
  EXPECT_EQ(Tail(QivTP::CreateUniqueFileIn(parent, AnsiStr("Offer"), AnsiStr("pdf"))), "Offer");
  // A full stop inside the name is no extension: the number goes at the end.
  EXPECT_EQ(Tail(QivTP::CreateUniqueFileIn(parent, AnsiStr("v1.2 draft"), AnsiStr(""))), "v1.2 draft");
  // Without an extension the number follows the whole name; it does not go before ".2 draft".
  EXPECT_EQ(Tail(QivTP::CreateUniqueFileIn(parent, AnsiStr("v1.2 draft"), AnsiStr(""))), "v1.2 draft [0001]");
  EXPECT_EQ(Tail(QivTP::CreateUniqueFileIn(parent, AnsiStr("Re: 1/2"), AnsiStr("a.t?t"))),
            "Re\xEF\xBC\x9A 1\xEF\xBC\x8F" "2.t\xEF\xBC\x9Ft");
  // Six calls and six entries: no attempt left a stray file behind.
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"Offer.PDF", "Offer [0001].PDF", "Offer", "v1.2 draft",
                                                  "v1.2 draft [0001]", "Re\xEF\xBC\x9A 1\xEF\xBC\x8F" "2.t\xEF\xBC\x9Ft"}));
  // The call creates the file itself and does not just find a free name, but writes nothing into
  // it.
  EXPECT_EQ(SizeOf(Path("Offer [0001].PDF")), 0);
}

TEST_F(UniqueNames, FoldersAreNumberedWhenTaken) {
  const Directory parent(dir_.c_str());
  EXPECT_EQ(Tail(QivTP::CreateUniqueDirIn(parent, AnsiStr("Mail: Offer"))), "Mail\xEF\xBC\x9A Offer");
  EXPECT_EQ(Tail(QivTP::CreateUniqueDirIn(parent, AnsiStr("Mail: Offer"))), "Mail\xEF\xBC\x9A Offer [0001]");
  // The brackets make the device name usable, so it needs no number.
  EXPECT_EQ(Tail(QivTP::CreateUniqueDirIn(parent, AnsiStr("aux"))), "[aux]");
  EXPECT_TRUE(fs::is_directory(Path("Mail\xEF\xBC\x9A Offer [0001]")));
}

TEST_F(UniqueNames, AParentOf235BytesLeavesRoomForAFolderButNotForADocxFile) {
  // 259 - 235 leaves 24. A folder keeps 17 after the number's 7, so its name may have 16
  // characters; with separator and number the path would reach exactly 259. A .docx file needs 5
  // more, which leaves 12, below the 16 required.
  const Directory parent = ParentOfLength(235);
  const Directory folder = QivTP::CreateUniqueDirIn(parent, AnsiStr("abcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(Tail(folder), "[abcdefghijk...]");
  EXPECT_TRUE(folder.Exists());

  g_trace.clear();
  QivGuiTrace::TraceSetStrHandler(&Record);
  const File file = QivTP::CreateUniqueFileIn(parent, AnsiStr("Report"), AnsiStr("report.docx"));
  // The handler is taken out before the checks, so that an ASSERT leaving the test cannot keep it
  // installed.
  QivGuiTrace::TraceSetStrHandler(nullptr);
  // The refusal is seen in two ways: an invalid file here, and the unchanged folder listing at the
  // end.
  EXPECT_FALSE(file.IsValid());
  ASSERT_EQ(g_trace.size(), 2u);
  EXPECT_NE(g_trace[0].find("CreateUniqueFileIn: [" + S(parent.GetName()) + "]"), std::string::npos) << g_trace[0];
  EXPECT_NE(g_trace[1].find("CreateUniqueFileIn: [.docx]-file does not fit"), std::string::npos) << g_trace[1];
  // Only the folder made above is there.
  EXPECT_EQ(Listing(host_), (std::set<std::string>{"[abcdefghijk...]"}));
}

TEST_F(UniqueNames, AFolderWithoutRoomForSixteenCharactersIsRefusedWithTwoTraceLines) {
  // 259 - 237 - 7 = 15, one short of the least room.
  const Directory parent = ParentOfLength(237);
  const std::string name(100, 'n');
  g_trace.clear();
  QivGuiTrace::TraceSetStrHandler(&Record);
  const Directory folder = QivTP::CreateUniqueDirIn(parent, AnsiStr(name.c_str()));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_FALSE(folder.IsValid());
  ASSERT_EQ(g_trace.size(), 2u);
  EXPECT_NE(g_trace[0].find("CreateUniqueDirIn: [" + S(parent.GetName()) + "]"), std::string::npos) << g_trace[0];
  // The trace shows only the first 64 of the 100 letters, so a long name cannot swell the line.
  EXPECT_NE(g_trace[1].find("CreateUniqueDirIn: [" + std::string(64, 'n') + "]"), std::string::npos) << g_trace[1];
  // One byte less and a folder of 16 characters fits.
  EXPECT_EQ(Tail(QivTP::CreateUniqueDirIn(ParentOfLength(236), AnsiStr(name.c_str()))), "[nnnnnnnnnn...]");
}

// The day is the test wall clock's, set to a morning: on the host's clock a run across midnight
// would name its folders after two days.
TEST_F(UniqueNames, TheDatedFolderIsKeptWhileItIsEmpty) {
  const Directory parent(dir_.c_str());
  // The folder takes the local date, so the zone is fixed as well; elsewhere the same moment could
  // belong to another day.
  QivTest::ZoneScope zone("UTC");
  // The third field is the day of the week, 1 for Monday, and the fourth the day of the month. The
  // year 2024 gives the 24 in "[240701]".
  const SYSTEMTIME morning{2024, 7, 1, 1, 9, 30, 0, 0};
  FILETIME start{};
  ASSERT_TRUE(SystemTimeToFileTime(&morning, &start));
  // A FILETIME comes in two 32-bit halves; the clock takes them as one 64-bit number.
  WallClockScope clock((static_cast<uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime);
  const char* const dated = "[240701]";

  const Directory first = QivTP::CreateUniqueDirIn(parent);
  EXPECT_EQ(Tail(first), dated);
  const Directory again = QivTP::CreateUniqueDirIn(parent);
  // The folder made by the first call is still empty, so the second call returns it instead of a
  // variant.
  EXPECT_EQ(S(again.GetName()), S(first.GetName()));
  // One file inside is enough to make the dated folder count as used.
  Put(Path(std::string(dated) + "/mail.eml"), "x");
  const Directory other = QivTP::CreateUniqueDirIn(parent);
  ASSERT_TRUE(other.IsValid());
  EXPECT_NE(S(other.GetName()), S(first.GetName()));
  // Tests that the tail starts with the dated name; what makes the variant unique after that is
  // left open.
  EXPECT_EQ(Tail(other).rfind(dated, 0), 0u) << Tail(other);
  EXPECT_TRUE(fs::is_directory(Path(Tail(other))));

  // Missing parents are not made.
  EXPECT_FALSE(QivTP::CreateUniqueDirIn(Directory(Path("missing/deeper").c_str())).IsValid());
  EXPECT_FALSE(fs::exists(Path("missing")));
  // An empty parent is turned down before the clock is read.
  EXPECT_FALSE(QivTP::CreateUniqueDirIn(Directory()).IsValid());
}

// Six processes ask for the same file and folder name at the same moment. A name that was looked
// up first and created in a second step could be given out twice here.
TEST_F(UniqueNames, ProcessesCreatingAtOnceGetDifferentNames) {
  const Directory parent(dir_.c_str());
  constexpr int kProcesses = 6;
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(results[0]);
      // Each child must close its own copy of the write end; while one is open, the read below
      // would wait for ever.
      close(start[1]);
      char go;
      // Nothing is ever written to this pipe. The read returns 0 once the parent and all the
      // children have closed the write end, and that is the starting signal.
      if (read(start[0], &go, 1) != 0) _exit(3);  // all start when the pipe closes
      const File file = QivTP::CreateUniqueFileIn(parent, AnsiStr("Offer"), AnsiStr("x.pdf"));
      const Directory folder = QivTP::CreateUniqueDirIn(parent, AnsiStr("Offer"));
      // Both names go out in a single short write, which a pipe does not mix with the writes of
      // other processes.
      const std::string line = S(file.GetTail()) + "|" + S(folder.GetTail()) + "\n";
      // _exit ends the copied process at once, without running the test program's exit handlers or
      // flushing its inherited output a second time.
      _exit(write(results[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 2);
    }
    children.push_back(child);
  }
  // The parent's copy has to go too, or the reading loop below would never see the end of the
  // pipe.
  close(results[1]);
  close(start[0]);
  // Done only after the last fork, so no child starts before all of them exist.
  close(start[1]);
  std::string all;
  char buffer[512];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  close(results[0]);
  // Waiting comes after reading, so no child can be stuck on a full pipe. Status 3 means a failed
  // start and 2 a short write.
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> files;
  std::set<std::string> folders;
  size_t at = 0;
  for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = all.substr(at, end - at);
    // The bar is a fitting separator because a name cannot contain one: FSNameFromText replaces it
    // with its full-width twin.
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_FALSE(line.substr(0, bar).empty());
    EXPECT_FALSE(line.substr(bar + 1).empty());
    files.insert(line.substr(0, bar));
    folders.insert(line.substr(bar + 1));
  }
  // Equal names would fall together in the set, so a size of six means six different names.
  EXPECT_EQ(files.size(), static_cast<size_t>(kProcesses)) << all;
  EXPECT_EQ(folders.size(), static_cast<size_t>(kProcesses)) << all;
  // One process got the plain name, so the numbering did not begin while that was still free.
  EXPECT_EQ(files.count("Offer.pdf"), 1u) << all;
  EXPECT_EQ(folders.count("Offer"), 1u) << all;
}

}  // namespace
