// The ribbon configuration files as the add-in reads them: where each kind, context and site goes,
// what a file holds, the mark, the notice to the add-in's windows, the type checks, and the sites and
// names that would lead out of the ribbon folder.
#include "clients/online/wincx/opening/ribbonconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/testing/scratchfolder.h"
#include "plat/urlmon.h"
#include "plat/winuser.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

namespace fs = std::filesystem;
using QivGuiBase::AnsiStr;

// Exercises the ribbon configuration writer against a real scratch folder and compares the
// resulting file tree, file contents, return codes, error texts and trace lines. Most tests hand
// JSON text to the fixture's helpers, which call the writer with the shared folder and error text
// and then read the disk back through host paths. Because the tree is compared as a whole set, an
// unexpected extra file fails a test just as a missing one does. Tests that make several calls
// clear the "ribbon" folder in between where leftovers would disturb the next comparison. This
// initializer calls PrivatePlaces() during static initialization, ahead of the test bodies.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// A null GetStr() becomes "", because building a std::string from a null pointer is undefined.
std::string Str(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

// Holds one data folder in two spellings: the host path for the test's own file access and the
// Windows path for the code under test. Both must name the same folder, or Files() would look
// where nothing is written.
class RibbonConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = cxtest::ScratchFolder("ribbon");
    // Maps a host path to the drive form: "/tmp/r" becomes "C:\tmp\r". Content() turns the
    // separators back the other way.
    std::string windows = "C:";
    for (char c : host_) windows += c == '/' ? '\\' : c;
    data_ = QivGuiBase::Directory(AnsiStr(windows.c_str()));
    // Trace lines go to KeepLine so that CountTraced() can count them. The clearing that follows
    // makes the exact counts in a test independent of the tests before it.
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
  }
  // Takes the handler out again, so that traces after this test no longer reach KeepLine.
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }

  // Updates from a single list of entries; kind is the number that the tables below map to file
  // names. An empty name stands for an unnamed list.
  HRESULT List(const std::string& json, unsigned kind, const std::string& name = "") {
    // Reset first, so that a message left by an earlier call cannot satisfy a check on this one.
    error_ = AnsiStr("");
    return CX::UpdateRibbonConfigList(error_, KroBase::ValSource(AnsiStr(json.c_str())), data_,
                                      AnsiStr(name.c_str()), kind);
  }
  // Updates from a whole configuration, a dictionary whose members are lists such as "open" or
  // "tracked". The member name takes the place of the kind number that List() passes.
  HRESULT Config(const std::string& json, const std::string& name = "") {
    error_ = AnsiStr("");
    return CX::UpdateRibbonConfig(error_, KroBase::ValSource(AnsiStr(json.c_str())), data_, AnsiStr(name.c_str()));
  }
  // Every file below the data folder, relative and with "\" as the add-in's paths have it.
  std::set<std::string> Files() const {
    // A set, since the order of a directory walk is unspecified and must not affect the
    // comparison.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(host_)) {
      // Folders are passed over, so an empty result means no file, though empty folders may exist.
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), host_).string();
      for (char& c : relative)
        if (c == '/') c = '\\';
      files.insert(relative);
    }
    return files;
  }
  std::string Content(const std::string& relative) const {
    std::string path = host_ + "/" + relative;
    for (char& c : path)
      if (c == '\\') c = '/';
    // Takes the path in the form that Files() returns and reads it below host_, with "\" turned
    // back to "/".
    return QivTest::ReadHostFile(path);
  }
  static std::string Golden(const char* name) {
    // Expected contents lie beside the sources and are found through QIV_SOURCE_DIR, not through
    // the working directory.
    return QivTest::ReadHostFile(std::string(QIV_SOURCE_DIR) + "/clients/online/wincx/opening/" + name);
  }
  // Removes the "ribbon" folder with any mark in it but leaves the data folder itself, so data_
  // stays usable. remove_all does not fail when the folder is absent.
  void Clear() { fs::remove_all(host_ + "/ribbon"); }

  std::string host_;
  QivGuiBase::Directory data_;
  AnsiStr error_;
};

// The table fixes the path rule by example. Kinds 3 and 7 give the same file for context 1, and
// kind 2 writes two files. Context 31 spreads over four folders, 2011 to 2041, for kind 3 but
// stays "31" for kind 1. The site "addto:/A/B?x=1" gives one folder for A and one for B, and its
// query does not show in the path.
TEST_F(RibbonConfig, EachKindContextAndSiteGoesToItsOwnFile) {
  struct Case {
    unsigned kind;
    const char* entry;
    std::set<std::string> files;
  } const cases[] = {
      {3, R"({"context": 1})", {"ribbon\\tpce\\1\\addto.TabMail\\readonly.json"}},
      {7, R"({"context": 1})", {"ribbon\\tpce\\1\\addto.TabMail\\readonly.json"}},
      {6, R"({"context": 1})", {"ribbon\\tpce\\1\\addto.TabMessage@TabComposeTools\\editmode.json"}},
      {3, R"({"context": 10})", {"ribbon\\tpce\\10\\addto.TabReadMessage\\readonly.json"}},
      {6, R"({"context": 10})", {"ribbon\\tpce\\10\\addto.TabNewMailMessage\\editmode.json"}},
      {3, R"({"context": 7})", {"ribbon\\tpce\\7\\after.TabInsert\\external.json"}},
      {3, R"({"context": 31})",
       {"ribbon\\tpce\\2011\\after.TabInsert\\external.json", "ribbon\\tpce\\2021\\after.TabInsert\\external.json",
        "ribbon\\tpce\\2031\\after.TabInsert\\external.json", "ribbon\\tpce\\2041\\after.TabInsert\\external.json"}},
      {1, R"({"context": 31})", {"ribbon\\tpco\\31\\after.TabInsert\\open.json"}},
      {2, R"({"context": 5})", {"ribbon\\tpco\\5\\after.TabInsert\\object.json", "ribbon\\tpco\\5\\after.TabInsert\\tracked.json"}},
      {4, R"({"context": 1})", {"ribbon\\tpco\\1\\after.TabInsert\\locked.json"}},
      {5, R"({"context": 1})", {"ribbon\\tpco\\1\\after.TabInsert\\readonly.json"}},
      {3, R"({"context": 2, "siteuri": "addto:/A/B?x=1"})",
       {"ribbon\\tpce\\2\\addto.A\\external.json", "ribbon\\tpce\\2\\addto.B\\external.json"}},
  };
  for (const Case& c : cases) {
    // Files() is compared as a complete set, so the files of the preceding row have to go first.
    Clear();
    // The rows hold a bare entry; the brackets make it the one-element array that the list check
    // requires.
    EXPECT_EQ(List(std::string("[") + c.entry + "]", c.kind), S_OK) << c.entry << " " << Str(error_);
    EXPECT_EQ(Files(), c.files) << c.kind << " " << c.entry;
  }
}

TEST_F(RibbonConfig, AFileHoldsTheMarkAndTheEntryWithTheSiteQueryAsMembers) {
  // The site's parts are decoded and trimmed: " A%20Tab " gives "A Tab" and "%42" gives "B". The
  // query's context=9 does not move the files, which stay under context 2.
  ASSERT_EQ(List(R"([{"context": 2, "siteuri": "addto:/ A%20Tab /%42?x=1&label=Save%20as&context=9", "id": "q"}])", 3),
            S_OK)
      << Str(error_);
  const std::string golden = Golden("ribbonentry.golden");
  // Stops on an empty golden text, which would otherwise compare equal to an empty output file.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Files(), (std::set<std::string>{"ribbon\\tpce\\2\\addto.A Tab\\external.json",
                                            "ribbon\\tpce\\2\\addto.B\\external.json"}));
  // Both sites receive identical contents, so one golden text serves for the two files.
  EXPECT_EQ(Content("ribbon\\tpce\\2\\addto.A Tab\\external.json"), golden);
  EXPECT_EQ(Content("ribbon\\tpce\\2\\addto.B\\external.json"), golden);
  Clear();
  // With a name, kind 2 writes a single file called after it in place of "object.json" and
  // "tracked.json". The dots in the name are kept.
  ASSERT_EQ(List(R"([{"context": 5, "label": "Check in"}])", 2, "QOZ.1.2.3.4"), S_OK);
  EXPECT_EQ(Files(), std::set<std::string>{"ribbon\\tpco\\5\\after.TabInsert\\QOZ.1.2.3.4.json"});
  EXPECT_EQ(Content("ribbon\\tpco\\5\\after.TabInsert\\QOZ.1.2.3.4.json"), Golden("ribbonnamed.golden"));
}

TEST_F(RibbonConfig, NamedListsWriteOnlyTheTrackedKindsAndAnEmptySiteListNothing) {
  // Kind 3 with a name succeeds but writes nothing; the trace line is the sign that the list was
  // passed over.
  ASSERT_EQ(List(R"([{"context": 1}])", 3, "QOZ.1.2"), S_OK);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(QivNatTest::CountTraced("[RIBBON] empty configuration for [QOZ.1.2]"), 1u);
  // Kinds 4 and 5 share a folder for the same context, so the name is followed by ".locked" or
  // ".readonly" to keep the two files apart.
  ASSERT_EQ(List(R"([{"context": 1}])", 4, "QOZ.1.2"), S_OK);
  ASSERT_EQ(List(R"([{"context": 1}])", 5, "QOZ.1.2"), S_OK);
  EXPECT_EQ(Files(), (std::set<std::string>{"ribbon\\tpco\\1\\after.TabInsert\\QOZ.1.2.locked.json",
                                            "ribbon\\tpco\\1\\after.TabInsert\\QOZ.1.2.readonly.json"}));
  Clear();
  // "%20" decodes to a blank and is trimmed away, and the other part is empty too, so no site
  // remains. That counts as success without a file, not as an error.
  ASSERT_EQ(List(R"([{"context": 1, "siteuri": "after:/%20/?x=1"}])", 1), S_OK);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(QivNatTest::CountTraced("[RIBBON] site uri [after:/%20/?x=1] implies empty site list"), 1u);
}

// Covers the checks from the outside in: syntax, list type, empty list, entry type, then the types
// of the context and the site. A missing context is reported as VAL_NIL, in the same words as a
// wrong type.
TEST_F(RibbonConfig, TheListIsCheckedForItsTypesAndTheAddInWindowsHearOfIt) {
  struct Case {
    const char* json;
    HRESULT result;
    const char* error;
  } const cases[] = {
      {"[", MK_E_SYNTAX, "defective config entry list: "},
      {R"({"context": 1})", DISP_E_TYPEMISMATCH, "invalid config entry list type VAL_DIC, VAL_VEC required"},
      {"[]", OLE_E_BLANK, "empty config entry list"},
      {R"([{"context": 1}, 5])", DISP_E_TYPEMISMATCH, "invalid config entry type VAL_INT, VAL_DIC required"},
      {R"([{"context": "1"}])", DISP_E_TYPEMISMATCH, "invalid config entry context type VAL_STR, VAL_INT required"},
      {R"([{"id": 1}])", DISP_E_TYPEMISMATCH, "invalid config entry context type VAL_NIL, VAL_INT required"},
      {R"([{"context": 1, "siteuri": ["a"]}])", DISP_E_TYPEMISMATCH, "invalid site uri type VAL_VEC, VAL_STR required"},
      {R"([{"context": 1}])", S_OK, ""},
  };
  // A window of the add-in's notification class, as each Office application has one.
  WNDCLASSW wc{};
  // Kept in a named variable because wc.lpszClassName and the window creation below use the
  // pointer it hands out.
  const QivGuiBase::WideStr className(KroBase::GetOXClassName());
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = className.GetStr();
  RegisterClassW(&wc);
  // The window has to exist before the first List() call, since the notice is looked for in its
  // message queue.
  const HWND window = CreateWindowExW(0, className.GetStr(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(List(c.json, 1), c.result) << c.json;
    // rfind with position 0 can match at the start alone, so this compares the beginning of the
    // message and leaves the parser's own details after it open.
    EXPECT_EQ(Str(error_).rfind(c.error, 0), 0u) << c.json << ": " << Str(error_);
    // Message 1039 follows every list that was an array, written or not.
    const bool array = c.json[0] == '[' && c.json[1] != 0;
    MSG message{};
    unsigned heard = 0;
    // PeekMessageW returns without waiting when the queue is empty, and PM_REMOVE drains it, so
    // one row's message is not counted again in the next.
    while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(message.message, CX::kRibbonConfigChangedMessage);
      EXPECT_EQ(message.lParam, 0);
      ++heard;
    }
    EXPECT_EQ(heard, array ? 1u : 0u) << c.json;
  }
  DestroyWindow(window);
  // The table's last row is valid, and kind 1 with context 1 leads to this path.
  EXPECT_TRUE(Files().count("ribbon\\tpco\\1\\after.TabInsert\\open.json") == 1);
}

// The refusal applies to the decoded text: "%2F..%2F" contains no plain separator in the URI but
// becomes "/../" inside one site part. Backslashes, a line feed and a name of ".." are refused
// too. For kind 4 the message shows "a/b.locked", the name with its suffix.
TEST_F(RibbonConfig, SitesAndNamesThatWouldLeaveTheRibbonFolderAreRefused) {
  struct Case {
    const char* json;
    unsigned kind;
    const char* name;
    const char* named;
  } const cases[] = {
      {R"([{"context": 1, "siteuri": "after:/%2F..%2F"}])", 1, "", "after./../"},
      {R"([{"context": 1, "siteuri": "after:/a%5C..%5Cb"}])", 1, "", "after.a\\..\\b"},
      {R"([{"context": 1, "siteuri": "after:/x%0Ay"}])", 1, "", "after.x\ny"},
      {R"([{"context": 1}])", 2, "..\\x", "..\\x"},
      {R"([{"context": 1}])", 2, "..", ".."},
      {R"([{"context": 1}])", 4, "a/b", "a/b.locked"},
  };
  for (const Case& c : cases) {
    Clear();
    EXPECT_EQ(List(c.json, c.kind, c.name), E_INVALIDARG) << c.json << " " << c.name;
    // The offending file or folder name must appear in brackets in its decoded form, which tells
    // this refusal from another E_INVALIDARG.
    EXPECT_NE(Str(error_).find(std::string("[") + c.named + "]"), std::string::npos) << Str(error_);
    EXPECT_TRUE(Files().empty()) << c.json;
  }
  // Nothing was written outside the data folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(host_), fs::directory_iterator()), 0);
}

TEST_F(RibbonConfig, AConfigurationIsWrittenMemberByMemberUntilTheFirstFailure) {
  // Four members with different contexts show which file each member leads to. "document" with
  // context 1 lands on the same path as kinds 3 and 7 in the table above.
  EXPECT_EQ(Config(R"({"open": [{"context": 1}], "document": [{"context": 1}], "external_readonly": [{"context": 4}],
                       "tracked_locked": [{"context": 2}]})"),
            S_OK)
      << Str(error_);
  EXPECT_EQ(Files(), (std::set<std::string>{"ribbon\\tpco\\1\\after.TabInsert\\open.json",
                                            "ribbon\\tpce\\1\\addto.TabMail\\readonly.json",
                                            "ribbon\\tpce\\4\\after.TabInsert\\readonly.json",
                                            "ribbon\\tpco\\2\\after.TabInsert\\locked.json"}));
  // A member that is no list makes the whole configuration defective with MK_E_SYNTAX, whereas
  // List() answers a non-array with DISP_E_TYPEMISMATCH.
  EXPECT_EQ(Config(R"({"open": 1})"), MK_E_SYNTAX);
  EXPECT_EQ(Str(error_).rfind("defective config: ", 0), 0u) << Str(error_);
  EXPECT_EQ(Config("not json"), MK_E_SYNTAX);
  // The first failing entry stops the later ones; earlier files stay.
  Clear();
  // The first "open" entry is written, the second has a text as its context and fails, and
  // "external" is then not reached. There is no rollback, so a caller that gets an error can find
  // part of the files in place.
  EXPECT_EQ(Config(R"({"open": [{"context": 1}, {"context": "x"}], "external": [{"context": 3}]})"), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Files(), std::set<std::string>{"ribbon\\tpco\\1\\after.TabInsert\\open.json"});
  EXPECT_EQ(QivNatTest::CountTraced("[RIBBON] invalid config entry context type VAL_STR, VAL_INT required"), 1u);
  // An empty configuration is a success. As no name was given, the trace names the data folder
  // instead.
  EXPECT_EQ(Config("{}"), S_OK);
  EXPECT_EQ(QivNatTest::CountTraced("[RIBBON] empty configuration for [" + Str(data_.GetName()) + "]"), 1u);
}

TEST_F(RibbonConfig, AResetReplacesTheEntriesAndTheMarkComparesExactly) {
  // These two lists create the "ribbon" folder, which the mark needs, and the files that the reset
  // has to remove.
  ASSERT_EQ(List(R"([{"context": 1}])", 1), S_OK);
  ASSERT_EQ(List(R"([{"context": 1}])", 3), S_OK);
  EXPECT_TRUE(CX::MarkRibbonConfig(AnsiStr("R7{2}"), data_));
  // The mark is stored as a UTF-8 byte order mark followed by the bare text, with no line end.
  EXPECT_EQ(Content("ribbon\\key"), "\xEF\xBB\xBFR7{2}");
  EXPECT_TRUE(CX::TestRibbonConfig(AnsiStr("R7{2}"), data_));
  EXPECT_EQ(QivNatTest::CountTraced("] is current"), 1u);
  // Differs from the stored mark in the case of one letter, which is enough to require an update.
  EXPECT_FALSE(CX::TestRibbonConfig(AnsiStr("r7{2}"), data_));
  EXPECT_EQ(QivNatTest::CountTraced("] requires update"), 1u);
  AnsiStr error;
  // The earlier "open.json" and "readonly.json" disappear and the two files for context 9 take
  // their place. The mark file "key" survives the reset.
  EXPECT_EQ(CX::ResetRibbonConfig(error, KroBase::ValSource(AnsiStr(R"({"tracked": [{"context": 9}]})")), data_), S_OK);
  EXPECT_EQ(Files(), (std::set<std::string>{"ribbon\\key", "ribbon\\tpco\\9\\after.TabInsert\\object.json",
                                            "ribbon\\tpco\\9\\after.TabInsert\\tracked.json"}));
  // A default-constructed directory gives S_FALSE, which is still a success code, so a test with
  // FAILED() would not notice it.
  EXPECT_EQ(CX::ResetRibbonConfig(error, KroBase::ValSource(AnsiStr("{}")), QivGuiBase::Directory()), S_FALSE);
  // Without a "ribbon" folder there is neither a mark nor a current configuration.
  Clear();
  EXPECT_FALSE(CX::MarkRibbonConfig(AnsiStr("R7{2}"), data_));
  EXPECT_FALSE(CX::TestRibbonConfig(AnsiStr("R7{2}"), data_));
  // Now the folder exists but holds no "key". The count of one below covers both failing tests, so
  // the "no mark" line belongs to one of them, not to both.
  fs::create_directories(host_ + "/ribbon");
  EXPECT_FALSE(CX::TestRibbonConfig(AnsiStr("R7{2}"), data_));
  EXPECT_EQ(QivNatTest::CountTraced("[RIBBON] no mark: "), 1u);
}

TEST_F(RibbonConfig, TheDocumentSidesDefaultWritesTheObjectsConfiguration) {
  QivGuiBase::Val config;
  AnsiStr parseError;
  // This route takes a parsed value and a folder name instead of JSON text and a Directory, so the
  // text is parsed here first.
  ASSERT_TRUE(QivGuiBase::JSON2Val(AnsiStr(R"({"tracked": [{"context": 3}], "open": [{"context": 3}]})"), config,
                                   parseError));
  AnsiStr message;
  // The name limits the output: "tracked" gives "QOZ.9.json", while "open" leaves no file although
  // it holds a valid entry.
  EXPECT_EQ(CX::GetOpeningPeers().UpdateRibbonConfig(message, config, data_.GetName(), AnsiStr("QOZ.9")), S_OK)
      << Str(message);
  EXPECT_EQ(Files(), std::set<std::string>{"ribbon\\tpco\\3\\after.TabInsert\\QOZ.9.json"});
}

}  // namespace
