// Window matching against real windows of the test's own process (a top-level window and its child
// chain, as an application would show them) and the caption comparisons on their own.
#include "qiv/gui/gui/native/natwindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/native.h"
#include "qiv/gui/gui/native/natsave.h"
#include "qiv/gui/gui/native/nattrack.h"
#include "qiv/gui/gui/native/standin_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using namespace QivGuiGui;

namespace {

const bool g_places = (QivTest::Places(), true);
constexpr const char* kParameters = "HKEY_COMPANY\\Process Parameters";
constexpr const char* kDocument = "C:\\Docs\\Report.docx";

TEST(NatWindowPatterns, ListsMatchWholeTextsWithoutCase) {
  struct Case {
    const char* text;
    const char* patterns;
    bool match;
  } cases[] = {
      {"_WwB", "_Ww[BF]", true},
      {"_WwF", "_Ww[BF]", true},
      {"_WwC", "_Ww[BF]", false},
      {"PP12FrameClass", "PP%FrameClass", true},
      {"PP12FrameClassX", "PP%FrameClass", false},
      {"opusapp", "OpusApp", true},
      {"OpusAppX", "OpusApp", false},
      {"AdobeAcrobat", "AcrobatSDIWindow, AdobeAcrobat", true},
      {"AcrobatSDIWindow", " AcrobatSDIWindow ,AdobeAcrobat", true},
      {"Afx:400000:8", "Afx:%", true},
      {"anything", "", false},
      {"anything", "   ", false},
      {"anything", "Other, ,More", true},  // an empty item inside a list
      {"Word", "(Word|Excel)", true},
      {"Excel", "(Word|Excel)", true},
      {"Works", "(Word|Excel)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NatMatchPatternList(c.text, c.patterns), c.match) << c.text << " / " << c.patterns;
  EXPECT_EQ(NatBracketList("AfxMDIFrame%, Afx:%", "Autodesk AutoCAD%"),
            AnsiStr("[AfxMDIFrame%][Afx:%]<Autodesk AutoCAD%>"));
  EXPECT_EQ(NatBracketList("", " %KeePass "), AnsiStr("<%KeePass>"));
  EXPECT_TRUE(NatIsChainEnd(""));
  EXPECT_TRUE(NatIsChainEnd(" null "));
  EXPECT_FALSE(NatIsChainEnd("MDIClient"));
}

TEST(NatWindowTitles, CaptionsOfTheReportAtEachLevel) {
  struct Case {
    const char* caption;
    bool level0;
    bool level1;
  } cases[] = {
      {"Report.docx - Word", false, true},
      {"Report.docx", true, true},
      {"report.DOCX", true, true},
      {"Report", true, true},
      {"C:\\Docs\\Report.docx", true, true},
      {"Report (Compatibility Mode)", false, true},
      {"Report_old", false, false},
      {"Reports", false, false},
      {"Report-2", false, false},
      {"*Report.docx - Word", false, true},
      {"Microsoft Word - Report : 1", false, true},
      {"Microsoft Word - Report.docx : 1", false, false},
      {"Word", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NatIsDocumentCaption(c.caption, kDocument, "", 0), c.level0) << c.caption;
    EXPECT_EQ(NatIsDocumentCaption(c.caption, kDocument, "", 1), c.level1) << c.caption;
  }
  // The level test on its own: level 1 does not include level 0's plain equality of the path.
  EXPECT_TRUE(NatMatchTitleToFile("Report.docx - Word", kDocument, "Report.docx", "Report", 1));
  EXPECT_FALSE(NatMatchTitleToFile("Report.docx - Word", kDocument, "Report.docx", "Report", 0));
  // A multi-byte character after the base name is no part of a name, so the cut applies.
  EXPECT_TRUE(NatMatchTitleToFile("Report\xC2\xA0(1)", kDocument, "Report.docx", "Report", 1));
}

TEST(NatWindowTitles, ACaptionEqualToTheTitleMatchesEvenWithoutAFileName) {
  const AnsiStr doc = "C:\\Docs\\x1234.tmp";
  EXPECT_TRUE(NatIsDocumentCaption("Quarterly figures", doc, "Quarterly figures", 0));
  EXPECT_FALSE(NatIsDocumentCaption("quarterly figures", doc, "Quarterly figures", 0));  // exact, byte for byte
  EXPECT_FALSE(NatIsDocumentCaption("Quarterly figures - Word", doc, "Quarterly figures", 0));
  EXPECT_TRUE(NatIsDocumentCaption("Quarterly figures - Word", doc, "Quarterly figures", 1));
  EXPECT_FALSE(NatIsDocumentCaption("Quarterly figures - Word", doc, "", 1));
}

TEST(NatWindowTitles, EncodedTitlesTravelAsTheDocumentText) {
  AnsiStr command = "left over";
  EXPECT_EQ(NatEncodeTitle(command, kDocument, ""), AnsiStr(kDocument));
  EXPECT_EQ(command.GetLen(), 0u);
  const AnsiStr text = NatEncodeTitle(command, kDocument, "Quarterly figures");
  EXPECT_EQ(text, AnsiStr("*Quarterly figures"));
  EXPECT_EQ(command, AnsiStr("\"C:\\Docs\\Report.docx\""));
  AnsiStr title = "stale";
  EXPECT_EQ(NatDecodeTitle(text, title).GetLen(), 0u);
  EXPECT_EQ(title, AnsiStr("Quarterly figures"));
  EXPECT_EQ(NatDecodeTitle(kDocument, title), AnsiStr(kDocument));
  EXPECT_EQ(title.GetLen(), 0u);
}

TEST(NatWindowTables, TheBuiltInRowsAreThere) {
  unsigned snapshot = 0, plain = 0, chains = 0;
  const NatKnownAppWindow* snap = NatKnownAppWindows(true, snapshot);
  const NatKnownAppWindow* rows = NatKnownAppWindows(false, plain);
  const NatKnownDocWindowClass* doc = NatKnownDocWindowClasses(chains);
  EXPECT_EQ(snapshot, 29u);
  EXPECT_EQ(plain, 46u);
  EXPECT_EQ(chains, 80u);
  EXPECT_STREQ(snap[26].configId, "ROAMER");
  EXPECT_STREQ(snap[26].windowPatterns, "%Autodesk Navisworks%");
  EXPECT_STREQ(rows[0].configId, "WINWORD");
  EXPECT_STREQ(rows[0].classPatterns, "OpusApp");
  EXPECT_STREQ(doc[5].levels[1], "_Ww[BF]");
  EXPECT_STREQ(doc[51].levels[4], "OWL.Document");
  const NatClassChain fallback = NatFallbackDocChain();
  EXPECT_EQ(fallback.levels[1], AnsiStr("MDIClient"));
  EXPECT_TRUE(NatIsChainEnd(fallback.levels[3]));
}

// Records how often the search asked; a process that has ended after limit asks.
class CountingAlive final : public NatAliveTest {
 public:
  explicit CountingAlive(unsigned limit = 0xFFFFFFFFu) : limit_(limit) {}
  bool IsAlive() override { return ++asked <= limit_; }
  unsigned asked = 0;

 private:
  unsigned limit_;
};

class NatWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry(kParameters).RemoveKey();
    for (const char16_t* name : {u"QivMain", u"QivDesk", u"QivDoc", u"XLMAIN", u"XLDESK", u"EXCEL7", u"Afx:1",
                                 u"MDIClient", u"Afx:2", u"QivOther"}) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = name;
      RegisterClassW(&wc);
    }
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    Registry(kParameters).RemoveKey();
  }
  HWND Make(const char16_t* cls, const char16_t* caption, HWND parent = nullptr) {
    const DWORD style = (parent != nullptr ? WS_CHILD : WS_POPUP) | WS_VISIBLE;
    HWND w = CreateWindowExW(0, cls, caption, style, 0, 0, 50, 50, parent, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    if (parent == nullptr) windows_.push_back(w);
    return w;
  }
  void Set(const char* app, const char* name, const char* value) {
    ASSERT_TRUE(Registry(kParameters).Write(app, name, AnsiStr(value)));
  }
  // A search with room for limit steps from position 0.
  bool Search(const char* app, unsigned limit, CountingAlive& alive, HWND& found, AnsiStr& cls, NatClassChain& chain,
              const char* document = kDocument) {
    NatNotify notify;
    notify.SetLimit(limit);
    return NatSearchDocWindow(GetCurrentProcessId(), app, document, "", notify, alive, true, found, cls, chain);
  }
  std::vector<HWND> windows_;
};

TEST_F(NatWindowTest, TheSnapshotPassSkipsWindowsThatExistedBefore) {
  HWND main = Make(u"QivMain", u"Report.docx - Quiv");
  QivGuiBase::PtrQueue<HWND__> before;
  ASSERT_TRUE(before.PushFront(main));
  EXPECT_FALSE(NatIsMatchingAppWindow(main, "QivMain", "", "QIVAPP", true, before));
  EXPECT_TRUE(NatIsMatchingAppWindow(main, "QivMain", "", "QIVAPP", false, before));
  QivGuiBase::PtrQueue<HWND__> none;
  EXPECT_TRUE(NatIsMatchingAppWindow(main, "QivMain", "", "QIVAPP", true, none));
  EXPECT_TRUE(NatMatchAppWindowPatterns(main, "QivMain", "%Quiv"));
  EXPECT_FALSE(NatMatchAppWindowPatterns(main, "QivMain", "%Word"));
  EXPECT_FALSE(NatMatchAppWindowPatterns(main, "XLMAIN", ""));
  // Hidden windows and children are no application windows.
  HWND child = Make(u"QivDesk", u"desk", main);
  EXPECT_FALSE(NatMatchAppWindowPatterns(child, "QivDesk", ""));
  ShowWindow(main, SW_HIDE);
  EXPECT_FALSE(NatMatchAppWindowPatterns(main, "QivMain", ""));
}

TEST_F(NatWindowTest, AnUnknownApplicationIsSearchedInThePassItsSnapSettingNames) {
  HWND main = Make(u"QivMain", u"Report.docx - Quiv");
  Set("QIVAPP", "Class", "QivMain");
  QivGuiBase::PtrQueue<HWND__> before;
  AnsiStr cls, win;
  HWND found = nullptr;
  NatNotify notify;
  NatFindAppWindow(found, cls, win, "QIVAPP", before, true, notify, true);  // Snap 0: not this pass
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(cls.GetLen(), 0u);
  NatFindAppWindow(found, cls, win, "qivapp", before, false, notify, true);
  EXPECT_EQ(found, main);
  EXPECT_EQ(cls, AnsiStr("QivMain"));
  ASSERT_TRUE(Registry(kParameters).Write("QIVAPP", "Snap", 1u, true));
  found = nullptr;
  NatFindAppWindow(found, cls, win, "QIVAPP", before, false, notify, true);
  EXPECT_EQ(found, nullptr);
  NatFindAppWindow(found, cls, win, "QIVAPP", before, true, notify, true);
  EXPECT_EQ(found, main);
  // Neither patterns nor a row: nothing to look for.
  found = nullptr;
  NatFindAppWindow(found, cls, win, "NOSUCHAPP", before, false, notify, true);
  EXPECT_EQ(found, nullptr);
}

TEST_F(NatWindowTest, TheBuiltInRowOfAKnownApplicationFindsItsWindowInThePlainPass) {
  HWND main = Make(u"XLMAIN", u"Report.docx - Excel");
  QivGuiBase::PtrQueue<HWND__> before;
  AnsiStr cls, win;
  HWND found = nullptr;
  NatNotify notify;
  NatFindAppWindow(found, cls, win, "excel", before, false, notify, true);
  EXPECT_EQ(found, main);
  EXPECT_EQ(cls, AnsiStr("XLMAIN"));
  // A "Class" setting overrides the row.
  Set("EXCEL", "Class", "QivMain");
  HWND other = Make(u"QivMain", u"other");
  found = nullptr;
  NatFindAppWindow(found, cls, win, "EXCEL", before, false, notify, true);
  EXPECT_EQ(found, other);
}

TEST_F(NatWindowTest, TheDocumentWindowIsFoundAlongTheChainOfAKnownApplication) {
  HWND main = Make(u"XLMAIN", u"Microsoft Excel");
  HWND desk = Make(u"XLDESK", u"", main);
  Make(u"EXCEL7", u"Other.xlsx", desk);
  HWND sheet = Make(u"EXCEL7", u"Report.xlsx", desk);
  CountingAlive alive;
  HWND found = nullptr;
  AnsiStr cls;
  NatClassChain chain;
  ASSERT_TRUE(Search("EXCEL", 1000, alive, found, cls, chain, "C:\\Docs\\Report.xlsx"));
  EXPECT_EQ(found, sheet);
  EXPECT_EQ(cls, AnsiStr("EXCEL7"));
  EXPECT_EQ(chain.levels[0], AnsiStr("XLMAIN"));
  EXPECT_EQ(chain.levels[2], AnsiStr("EXCEL%"));
}

TEST_F(NatWindowTest, AConfiguredChainReplacesTheBuiltInRows) {
  HWND main = Make(u"XLMAIN", u"Microsoft Excel");
  HWND desk = Make(u"XLDESK", u"", main);
  Make(u"EXCEL7", u"Report.docx", desk);
  HWND own = Make(u"QivMain", u"Quiv");
  HWND ownDesk = Make(u"QivDesk", u"", own);
  HWND ownDoc = Make(u"QivDoc", u"Report.docx", ownDesk);
  Set("EXCEL", "Class-0-0", "QivMain");
  Set("EXCEL", "Class-0-1", "QivDesk");
  Set("EXCEL", "Class2", "QivDoc");  // level 3 of chain 0 falls back to Class2
  CountingAlive alive;
  HWND found = nullptr;
  AnsiStr cls;
  NatClassChain chain;
  ASSERT_TRUE(Search("EXCEL", 1000, alive, found, cls, chain));
  EXPECT_EQ(found, ownDoc);
  EXPECT_EQ(chain.levels[2], AnsiStr("QivDoc"));
  // "NULL" ends the chain at the desk, whose caption names no document: the configured chain finds
  // nothing, and the built-in rows are not tried in its place.
  Set("EXCEL", "Class-0-2", "NULL");
  Set("EXCEL", "Class-0-1", "QivDesk");
  Set("EXCEL", "Class2", "");
  CountingAlive ended(30);
  EXPECT_FALSE(Search("EXCEL", 1000, ended, found, cls, chain));
  // With the desk named like the document the shortened chain ends there.
  SetWindowTextW(ownDesk, u"Report.docx");
  CountingAlive again;
  ASSERT_TRUE(Search("EXCEL", 1000, again, found, cls, chain));
  EXPECT_EQ(found, ownDesk);
}

TEST_F(NatWindowTest, UnknownApplicationsGetTheFallbackChain) {
  HWND frame = Make(u"Afx:1", u"Tool");
  HWND client = Make(u"MDIClient", u"", frame);
  HWND doc = Make(u"Afx:2", u"Report.docx", client);
  CountingAlive alive;
  HWND found = nullptr;
  AnsiStr cls;
  NatClassChain chain;
  ASSERT_TRUE(Search("SOMETOOL", 1000, alive, found, cls, chain));
  EXPECT_EQ(found, doc);
  EXPECT_EQ(cls, AnsiStr("Afx:2"));
}

TEST_F(NatWindowTest, WithoutWindowsOfTheExpectedClassesTheSearchEndsEarly) {
  Make(u"QivOther", u"Report.docx");
  CountingAlive alive;
  HWND found = nullptr;
  AnsiStr cls;
  NatClassChain chain;
  EXPECT_FALSE(Search("EXCEL", 30000, alive, found, cls, chain));
  // Steps cut a tenth, then a twentieth and a fortieth of the main rounds off the range while that
  // keeps the limit ahead: some hundred steps of the 30000, a few seconds.
  EXPECT_LT(alive.asked, 400u);
  EXPECT_GT(alive.asked, 30u);
}

TEST_F(NatWindowTest, WindowsThatNeverShowTheDocumentKeepTheSearchGoing) {
  HWND main = Make(u"XLMAIN", u"Microsoft Excel");
  HWND desk = Make(u"XLDESK", u"", main);
  Make(u"EXCEL7", u"Other.xlsx", desk);
  CountingAlive alive;
  HWND found = nullptr;
  AnsiStr cls;
  NatClassChain chain;
  EXPECT_FALSE(Search("EXCEL", 150, alive, found, cls, chain, "C:\\Docs\\Report.xlsx"));
  EXPECT_GE(alive.asked, 148u);  // the whole range is used up
}

TEST_F(NatWindowTest, AfterTheSecureRoundsLenientCaptionsMatchToo) {
  HWND main = Make(u"XLMAIN", u"Microsoft Excel");
  HWND desk = Make(u"XLDESK", u"", main);
  HWND sheet = Make(u"EXCEL7", u"Report.xlsx - Excel", desk);
  CountingAlive alive;
  HWND found = nullptr;
  AnsiStr cls;
  NatClassChain chain;
  ASSERT_TRUE(Search("EXCEL", 1000, alive, found, cls, chain, "C:\\Docs\\Report.xlsx"));
  EXPECT_EQ(found, sheet);
  EXPECT_GT(alive.asked, 100u);  // strict matching during the secure rounds first
}

TEST_F(NatWindowTest, AProcessThatEndsStopsTheSearch) {
  CountingAlive alive(3);
  HWND found = nullptr;
  AnsiStr cls;
  NatClassChain chain;
  EXPECT_FALSE(Search("EXCEL", 1000, alive, found, cls, chain));
  EXPECT_EQ(alive.asked, 4u);
}

TEST_F(NatWindowTest, WindowsOfOtherProcessesAreNoDocumentWindows) {
  HWND main = Make(u"QivMain", u"Report.docx");
  EXPECT_TRUE(NatIsProcessWindow(main, GetCurrentProcessId()));
  EXPECT_TRUE(NatIsProcessWindow(main, 0));
  EXPECT_FALSE(NatIsProcessWindow(main, GetCurrentProcessId() + 1));
  EXPECT_TRUE(NatHasWindowClass(main, "qivmain"));
  EXPECT_FALSE(NatHasWindowClass(main, ""));
  NatClassChain chain;
  chain.levels[0] = "QivMain";
  AnsiStr cls;
  EXPECT_EQ(NatFindDocWindow(GetCurrentProcessId(), cls, chain, 0, kDocument, "", 0, nullptr), main);
  cls.Clear();
  EXPECT_EQ(NatFindDocWindow(GetCurrentProcessId() + 1, cls, chain, 0, kDocument, "", 0, nullptr), nullptr);
  EXPECT_EQ(cls.GetLen(), 0u);
  DestroyWindow(main);
  windows_.clear();
  EXPECT_FALSE(NatIsProcessWindow(main, 0));
  EXPECT_FALSE(NatHasWindowClass(main, "QivMain"));
}

// The stand-in application in a process of its own: its top-level window is found across processes
// by the application-window pass and by a one-level document chain, and is skipped in the snapshot
// pass when it was there before.
TEST_F(NatWindowTest, AnotherProcessWindowIsFoundAndAnswersItsClose) {
  ASSERT_NE(std::getenv("QIVPLAT_TEST_PLACES"), nullptr);
  HANDLE process = nullptr;
  const unsigned long pid = QivNatTest::WithEarlyRuntime([&process] {
    return NatCreateProcess(AnsiStr(QIVAPP_TOOL) + " \"QivTrackFrame=Report.txt - Stand-in\"", nullptr, false, false,
                            &process);
  });
  ASSERT_NE(pid, 0u);
  struct Ender {
    HANDLE process;
    ~Ender() {
      if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 1);
      CloseHandle(process);
    }
  } ender{process};
  HWND frame = nullptr;
  for (int i = 0; i < 500 && frame == nullptr; ++i) {
    frame = FindWindowW(u"QivTrackFrame", nullptr);
    if (frame == nullptr) Sleep(20);
  }
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(NatIsProcessWindow(frame, pid));
  EXPECT_FALSE(NatIsProcessWindow(frame, GetCurrentProcessId()));
  Set("QIVSTANDIN", "Class", "QivTrackFrame");
  QivGuiBase::PtrQueue<HWND__> before;
  AnsiStr cls, win;
  HWND found = nullptr;
  NatNotify notify;
  NatFindAppWindow(found, cls, win, "QIVSTANDIN", before, false, notify, true);
  EXPECT_EQ(found, frame);
  ASSERT_TRUE(before.PushFront(frame));
  EXPECT_FALSE(NatIsMatchingAppWindow(frame, "QivTrackFrame", "", "QIVSTANDIN", true, before));
  Set("QIVSTANDIN", "Class-0-0", "QivTrackFrame");
  CountingAlive alive;
  NatClassChain chain;
  NatNotify search;
  search.SetLimit(1000);
  found = nullptr;
  ASSERT_TRUE(NatSearchDocWindow(pid, "QIVSTANDIN", "C:\\Docs\\Report.txt", "", search, alive, true, found, cls,
                                 chain));
  EXPECT_EQ(found, frame);
  EXPECT_GT(alive.asked, 100u);  // "Report.txt - Stand-in" matches only leniently
  // Answering WM_CLOSE with 0 ends the stand-in.
  EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(NatIsProcessWindow(frame, pid));
}

// The stand-in's commands on its document: each save appends a line, a lock holds the file open for
// writing until the unlock, so the in-use test sees it.
TEST_F(NatWindowTest, TheStandInSavesAndLocksItsDocumentOnCommand) {
  const std::string host = QivTest::Places().disk + "/StandIn.txt";
  std::remove(host.c_str());
  ASSERT_NE(std::getenv("QIVPLAT_TEST_PLACES"), nullptr);
  FILE* app = QivNatTest::WithEarlyRuntime([] {
    return popen((std::string(QIVAPP_TOOL) + " --document 'D:\\StandIn.txt' 'QivSaveFrame=StandIn.txt'").c_str(), "w");
  });
  ASSERT_NE(app, nullptr);
  // Read on the host, so that the watching itself holds no open file the stand-in could run into.
  auto lines = [&host](const char* mark) {
    std::ifstream in(host);
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line)) n += line == mark ? 1 : 0;
    return n;
  };
  fputs("save\nsave\n", app);
  fflush(app);
  for (int i = 0; i < 500 && lines("saved") < 2; ++i) Sleep(20);
  EXPECT_EQ(lines("saved"), 2u);
  fputs("lock\n", app);
  fflush(app);
  for (int i = 0; i < 500 && lines("locked") < 1; ++i) Sleep(20);
  EXPECT_EQ(lines("locked"), 1u);
  bool inUse = NatFileInUse(QivGuiBase::File("D:\\StandIn.txt"), "", "", "");
  EXPECT_TRUE(inUse);
  fputs("unlock\n", app);
  fflush(app);
  for (int i = 0; i < 500 && inUse; ++i) {
    inUse = NatFileInUse(QivGuiBase::File("D:\\StandIn.txt"), "", "", "");
    if (inUse) Sleep(20);
  }
  EXPECT_FALSE(inUse);
  fputs("quit\n", app);
  fflush(app);
  EXPECT_EQ(pclose(app), 0);
}

}  // namespace
