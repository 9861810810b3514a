// The bulletin item windows in the list inside the client UI process's stand-in (another process):
// the link by the entry's state and its colours, the interruption of running work, the bar beside
// the link and paused when marked, the details box shown without the list lock, the keys the UI
// process follows, the tasks of Ctrl+C and a double click, and the context menu.
#include "clients/online/wincx/context/bulletinitems.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/worktests.h"
#include "clients/common/testing/frozenclock.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/commandargs.h"
#include "plat/clock.h"
#include "plat/commctrl.h"
#include "plat/msgqueue.h"
#include "plat/snapshot.h"

namespace {

using CX::BulletinEntry;
using CX::BulletinWin;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
// The expected texts go through the same CX::GetText lookup as a row number with a fallback, so a
// comparison holds for whatever the text table gives and not only for the English words written in
// the test.
std::string T(int row, const char* fallback) { return S(CX::GetText(row, AnsiStr(fallback))); }

// Reads at most 255 characters and the final zero; a longer window text comes back cut.
std::string TextOf(HWND window) {
  char16_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return S(AnsiStr(QivGuiBase::WideStr(text)));
}

// Drains this thread's queue and returns as soon as it is empty. Posted messages reach ContextProc
// only when they are dispatched here, so a test must pump before it looks at g_contextPosts.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The posts to the user context's main window: "message lParam", or "1059 <text>".
std::vector<std::string> g_contextPosts;

LRESULT CALLBACK ContextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // This message is tested before the range below because its lParam is a pointer to a heap
  // object, not a number. The receiver of the post owns the arguments, so they are deleted here
  // once their text is recorded.
  if (message == CX::kBulletinCommandPost) {
    auto* arguments = reinterpret_cast<CX::CommandArguments*>(lParam);
    g_contextPosts.push_back("1059 " + S(arguments->GetRest()));
    delete arguments;
    return 1;
  }
  // The other posts of the context window are kept as numbers: message 1052 with lParam 87 becomes
  // "1052 87".
  if (message >= 1051 && message <= 1063) {
    g_contextPosts.push_back(std::to_string(message) + " " + std::to_string(lParam));
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class BulletinItems : public ::testing::Test {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install();
    ASSERT_NE(ui_.ReadWindow(), nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ContextProc;
    wc.lpszClassName = u"BulletinItemsTestContext";
    // When several tests run in one process, the class is already registered from the second test
    // on. The call then fails, and the first registration, with the same procedure, serves on.
    RegisterClassW(&wc);
    context_ = CreateWindowExW(0, wc.lpszClassName, u"context", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    g_contextPosts.clear();
    // Attach loads the operations stored under this key, so a key left by an earlier run would
    // fill slots before the test begins.
    root_.RemoveKey();
    list_.Attach(root_, context_, nullptr);
    // Without a host window Attach still completes, but it makes no list window; the tests on item
    // windows would then have nothing to work on.
    ASSERT_NE(list_.GetListWindow(), nullptr);
  }
  // The list is detached while its context window still exists, and the key goes after that, when
  // the list no longer uses it.
  void TearDown() override {
    list_.Detach();
    DestroyWindow(context_);
    root_.RemoveKey();
    QivPlat::ManualClock::Uninstall();
  }
  // An empty wsid declares an entry that has no stored key. The slot comes back by reference and
  // starts as 0, which is no valid slot, so a caller can tell that none was given.
  unsigned Transient(const char* title) {
    unsigned slot = 0;
    list_.DeclareEntry(AnsiStr(""), slot, AnsiStr(title));
    return slot;
  }
  // Builds the path root, "objs", key of the wsid: the place where LoadPersistedOperands looks for
  // stored operations.
  Registry Key(const std::string& wsid) const {
    return Registry(root_).Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(AnsiStr(wsid.c_str())));
  }
  // Writes the stored values first and declares the entry afterwards, so that the key is already
  // there when the list takes the slot.
  unsigned Persisted(const std::string& wsid) {
    const Registry key = Key(wsid);
    EXPECT_TRUE(key.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr(wsid.c_str())));
    EXPECT_TRUE(key.Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr("report.docx")));
    unsigned slot = 0;
    list_.DeclareEntry(AnsiStr(wsid.c_str()), slot, AnsiStr("report.docx"));
    return slot;
  }
  HWND Item(unsigned slot) { return list_.GetEntry(slot).itemWindow; }
  HWND Control(unsigned slot, int id) { return GetDlgItem(Item(slot), id); }
  void Refresh() {
    list_.Refresh(false, false);
    Pump();
  }
  // Taking the posts also empties the record. Each expectation therefore sees just what arrived
  // since the previous call, and an empty result proves that the step in between posted nothing.
  std::vector<std::string> Posts() {
    Pump();
    return std::exchange(g_contextPosts, {});
  }
  // The stand-in's next line that starts so; the others before it are skipped.
  std::string Next(const std::string& start) {
    std::string line;
    while (ui_.ReadLine(line))
      if (line.rfind(start, 0) == 0) return line;
    return "(none)";
  }
  static std::string Handle(HWND window) {
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  }
  // Reads the control's own style bit. IsWindowVisible would also require visible parents, and a
  // refresh shows the list window only while the list is open.
  static bool Visible(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

  cxtest::ToolProcess ui_{QIVUI_TOOL, {}};
  Registry root_{AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\BulletinItemsTest")};
  HWND context_ = nullptr;
  // Has to stand before list_, whose constructor takes it.
  bool unbuilt_ = false;
  BulletinWin list_{unbuilt_};
};

TEST_F(BulletinItems, TheLinkAndTheColoursFollowTheEntrysState) {
  struct Case {
    // Also the title of the entry; the loop at the end of the test finds its two slots again by
    // this name.
    const char* name;
    std::function<void(BulletinWin&, unsigned)> set;
    std::string link;  // empty: hidden
    bool enabled;
    CX::BulletinColor background;
  };
  const Case cases[] = {
      {"error details",
       [](BulletinWin& l, unsigned s) { l.FeedEntry(s, 100, AnsiStr("Upload failed"), AnsiStr("A"), AnsiStr("B"), false); },
       T(735, "Details"), true, CX::kErrorBackground},
      {"warning",
       [](BulletinWin& l, unsigned s) { l.FeedEntry(s, 100, AnsiStr("Upload late"), AnsiStr("A"), AnsiStr("B"), true); },
       T(735, "Details"), true, CX::kAttentionBackground},
      {"user action", [](BulletinWin& l, unsigned s) { l.SetConflictAction(s, AnsiStr("cp"), AnsiStr("msg")); },
       T(529, "Resolve conflict"), true, CX::kAttentionBackground},
      {"cancellable", [](BulletinWin& l, unsigned s) { l.UpdateMeter(s, 10, 1, true, false); }, T(5, "Cancel"), true,
       CX::kNormalBackground},
      {"cancellable with the flag", [](BulletinWin& l, unsigned s) { l.UpdateMeter(s, 10, 1, true, true); },
       T(735, "Details"), true, CX::kNormalBackground},
      {"a plain note",
       [](BulletinWin& l, unsigned s) { l.FeedEntry(s, 100, AnsiStr("Uploaded"), AnsiStr(""), AnsiStr(""), false); }, "",
       false, CX::kNormalBackground},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned slot = Transient(c.name);
    ASSERT_NE(slot, 0u);
    c.set(list_, slot);
    Refresh();
    HWND link = Control(slot, CX::kBulletinLink);
    EXPECT_EQ(Visible(link), !c.link.empty());
    // A hidden link has neither its text nor its enabled state compared, so the values of the
    // plain note's row for these are not used.
    if (!c.link.empty()) {
      EXPECT_EQ(TextOf(link), "<A>" + c.link + "</A>");
      EXPECT_EQ(IsWindowEnabled(link) != FALSE, c.enabled);
    }
    EXPECT_EQ(list_.GetItemColors(Item(slot)).background, list_.GetColor(c.background));
    // The icon area paints the same background (this entry has no icon).
    QivPlat::WindowPicture picture;
    ASSERT_TRUE(QivPlat::PictureWindow(Control(slot, CX::kBulletinIconArea), picture));
    ASSERT_GT(picture.width, 0);
    const COLORREF expected = list_.GetColor(c.background);
    // A COLORREF keeps red in its lowest byte, while the picture's pixels keep it in the highest
    // of the three. For example 0xC2C2F7 has red F7, green C2 and blue C2, and becomes 0xF7C2C2.
    const uint32_t rgb = (GetRValue(expected) << 16) | (GetGValue(expected) << 8) | GetBValue(expected);
    EXPECT_EQ(picture.pixels[0], rgb);
    EXPECT_TRUE(Posts().empty());
  }
  // The warning's link opens the details with the warning icon, the error's with the error icon: both
  // show a box whose caption is the title; it is closed here from another thread.
  for (const char* title : {"error details", "warning"}) {
    // Slots count from 1, so the loop includes kBulletinSlotCount and 0 can mean that no entry has
    // the title.
    unsigned found = 0;
    for (unsigned slot = CX::kBulletinFirstTransient; slot <= CX::kBulletinSlotCount; ++slot)
      if (S(list_.GetEntry(slot).title) == title) found = slot;
    ASSERT_NE(found, 0u);
    // The box is modal: the click sent below does not return until it is closed. The closing
    // thread therefore has to be started first, and it polls for a window of the dialog class with
    // the entry's title.
    std::thread closer([title] {
      const QivGuiBase::WideStr caption{AnsiStr(title)};
      HWND box = nullptr;
      while ((box = FindWindowW(u"#32770", caption.GetStr())) == nullptr) std::this_thread::yield();
      PostMessageW(box, WM_CLOSE, 0, 0);
    });
    SendMessageW(Control(found, CX::kBulletinLink), LM_CLICKLINK, 0, 0);
    closer.join();
  }
  EXPECT_TRUE(Posts().empty());
}

TEST_F(BulletinItems, CancelMarksTheEntryOncePausesItsBarAndTheBarEndsFivePixelsLeftOfTheLink) {
  const unsigned slot = Transient("sync");
  list_.UpdateMeter(slot, 10000, 2500, true, false);
  Refresh();
  HWND meter = Control(slot, CX::kBulletinMeter), link = Control(slot, CX::kBulletinLink);
  ASSERT_TRUE(Visible(meter));
  ASSERT_TRUE(Visible(link));
  RECT bar{}, linkRect{};
  GetWindowRect(meter, &bar);
  GetWindowRect(link, &linkRect);
  // The right edge of a RECT is exclusive, so a difference of 5 is a gap of exactly five pixels.
  EXPECT_EQ(bar.right, linkRect.left - 5);
  EXPECT_EQ(SendMessageW(meter, PBM_GETPOS, 0, 0), 2500);
  EXPECT_EQ(SendMessageW(meter, PBM_GETSTATE, 0, 0), PBST_NORMAL);

  SendMessageW(link, LM_CLICKLINK, 0, 0);
  EXPECT_EQ(Posts(), std::vector<std::string>{"1063 1"});
  EXPECT_TRUE(list_.TestMark(slot, false));
  // The link is still enabled here, because no refresh has run since the first click. What stops a
  // second post is the mark on the entry.
  SendMessageW(link, LM_CLICKLINK, 0, 0);
  EXPECT_TRUE(Posts().empty()) << "a second click before the next refresh";
  Refresh();
  EXPECT_EQ(SendMessageW(meter, PBM_GETSTATE, 0, 0), PBST_PAUSED);
  EXPECT_FALSE(IsWindowEnabled(link));
  // Disabling a window keeps out the user's mouse and keys but not a message sent by code. This
  // click still arrives at the link, so the absence of a post again depends on the mark.
  SendMessageW(link, LM_CLICKLINK, 0, 0);
  EXPECT_TRUE(Posts().empty()) << "a second click after it";

  // The next feed clears the mark: running work may be interrupted again.
  list_.FeedEntry(slot, 100, AnsiStr("Continuing"), AnsiStr(""), AnsiStr(""), false);
  list_.UpdateMeter(slot, 10000, 3000, true, false);
  Refresh();
  EXPECT_TRUE(IsWindowEnabled(link));
  EXPECT_EQ(SendMessageW(meter, PBM_GETSTATE, 0, 0), PBST_NORMAL);
  SendMessageW(link, LM_CLICKLINK, 0, 0);
  EXPECT_EQ(Posts(), std::vector<std::string>{"1063 1"});

  // Without progress the bar goes and the link keeps its place: the bar ends at its right edge.
  list_.UpdateMeter(slot, -1, -1, false, false);
  Refresh();
  EXPECT_FALSE(Visible(meter));
  EXPECT_FALSE(Visible(link));
  GetWindowRect(meter, &bar);
  // linkRect was measured while the link was visible. The bar has now grown by the link's width
  // and the gap of five pixels.
  EXPECT_EQ(bar.right, linkRect.right);
}

TEST_F(BulletinItems, WhileADetailsBoxIsOpenAWorkersOperationOnAnotherSlotReturns) {
  const unsigned failed = Transient("failed");
  const unsigned running = Transient("running");
  list_.FeedEntry(failed, 100, AnsiStr("Upload failed"), AnsiStr("The server refused it."), AnsiStr(""), false);
  Refresh();
  std::atomic<bool> updatedWhileOpen{false};
  std::string boxText;
  std::thread worker([&] {
    // The box shows once its texts are in place (it is made before its controls are).
    HWND box = nullptr;
    while ((box = FindWindowW(u"#32770", u"failed")) == nullptr || !IsWindowVisible(box)) std::this_thread::yield();
    // The box is open on the window thread; the list lock is free.
    list_.UpdateNote(running, AnsiStr("Uploading 4 of 9"));
    // Reaching this line is already part of the proof. If the list lock were held while the box is
    // open, the update above would wait for the box to close, and only this thread closes it, so
    // the test would hang.
    updatedWhileOpen = FindWindowW(u"#32770", u"failed") != nullptr;
    char16_t text[512] = {};
    // 0xFFFF is the id of the text control in a standard message box. Reading it from this thread
    // works because the box's own message loop answers.
    GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 512);
    boxText = S(AnsiStr(QivGuiBase::WideStr(text)));
    PostMessageW(box, WM_CLOSE, 0, 0);
  });
  SendMessageW(Control(failed, CX::kBulletinLink), LM_CLICKLINK, 0, 0);
  // boxText is a plain string written by the worker; it may be read only after the join.
  worker.join();
  EXPECT_TRUE(updatedWhileOpen);
  EXPECT_EQ(S(list_.GetEntry(running).GetNote()), "Uploading 4 of 9");
  EXPECT_NE(boxText.find("Upload failed"), std::string::npos) << boxText;
  EXPECT_NE(boxText.find("The server refused it."), std::string::npos) << boxText;
}

TEST_F(BulletinItems, TheKeysPostToTheUIProcessAndMoveTheFocusInTheShownOrder) {
  const unsigned a = Transient("A");
  const unsigned b = Transient("B");
  list_.FeedEntry(a, 100, AnsiStr("a"), AnsiStr(""), AnsiStr(""), false);
  list_.FeedEntry(b, 100, AnsiStr("b"), AnsiStr(""), AnsiStr(""), false);
  Refresh();
  ASSERT_EQ(list_.GetShown().size(), 2u);
  // Both windows are taken from the shown order, so the test does not depend on which of the two
  // entries the list puts first.
  HWND first = list_.GetShown()[0].itemWindow, second = list_.GetShown()[1].itemWindow;
  // Without a selected item Up and Down do nothing.
  SendMessageW(first, WM_KEYDOWN, VK_DOWN, 0);
  list_.SelectItem(first);
  SendMessageW(first, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Next("posted 1107"), "posted 1107 0 " + Handle(second));
  EXPECT_EQ(list_.GetSelected(), second);
  // The post is sent again although the selection cannot move any further.
  SendMessageW(second, WM_KEYDOWN, VK_DOWN, 0);  // the last stays last
  EXPECT_EQ(Next("posted 1107"), "posted 1107 0 " + Handle(second));
  SendMessageW(second, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(Next("posted 1107"), "posted 1107 0 " + Handle(first));
  // Tab and Escape post no window, while Page Down below names the item that got the key.
  SendMessageW(first, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(Next("posted 1111"), "posted 1111 0 0");
  SendMessageW(first, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(Next("posted 1110"), "posted 1110 0 0");
  SendMessageW(first, WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_EQ(Next("posted 1109"), "posted 1109 0 " + Handle(first));
  EXPECT_TRUE(Posts().empty());
}

TEST_F(BulletinItems, CtrlCAndADoubleClickWriteTheirTasksUnlessTheDocumentsActivationIsPending) {
  const std::string wsid = "QOZ.1.1001.1.115747";
  const unsigned slot = Persisted(wsid);
  ASSERT_GE(slot, 1u);
  ASSERT_LE(slot, 30u);
  list_.FeedEntry(slot, 100, AnsiStr("Opened"), AnsiStr(""), AnsiStr(""), false);
  Refresh();
  const Registry tasks = Registry(Key(wsid)).Append(AnsiStr("tasks"));

  // Ctrl+C arrives as character 3. The number in the post is the code of the letter that begins
  // the task: 87 is "W" and, for the double click below, 70 is "F".
  SendMessageW(Item(slot), WM_CHAR, 3, 0);
  EXPECT_EQ(Posts(), std::vector<std::string>{"1052 87"});
  const std::string copy = S(tasks.Read(AnsiStr(""), AnsiStr("copy"), AnsiStr("")));
  ASSERT_EQ(copy.substr(0, 2), "W ") << copy;
  datetime at{};
  // The task is the letter, a blank and a time, so the time is parsed from the third character on;
  // a result of 0 means that it was readable.
  EXPECT_EQ(QivGuiBase::ISOStr2DateTime(copy.c_str() + 2, at, nullptr, nullptr, nullptr), 0) << copy;

  // The document is active for this user and its activation is pending: no "select" task.
  CX::ActiveDocumentsRoot().RemoveKey();
  // The activation is looked up by user and wsid, so the user id under the list's root has to
  // match the one in the document's reference.
  ASSERT_TRUE(root_.Write(AnsiStr(""), AnsiStr("UserId"), AnsiStr("anna")));
  worktest::WorkFolder work("bulletinitems");
  CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false,
                                                        AnsiStr("https://srv.example/qrndav/x?mx=QOZ.1.1001.1.115747"
                                                                "&name=report.docx"),
                                                        AnsiStr("anna")));
  entry.file = work.Write("report.docx");
  worktest::Touch(entry.file, worktest::Plus(worktest::UniversalNow(), -300));
  entry.readAt = worktest::Plus(CXTest::FrozenClock::LocalNow(), -200);
  entry.RegisterActiveDocument();
  entry.SetFlags(CX::kDocGroupReadAt);
  ASSERT_GT(entry.keyName.GetLen(), 0u);
  // Checks the premise of the next step: the lookup by user and wsid has to lead to this very key,
  // or marking it as pending would have no effect on the double click.
  ASSERT_EQ(S(CX::RegFindLegacyDocumentActivationKey(AnsiStr("anna"), AnsiStr(wsid.c_str()))), S(entry.keyName));
  ASSERT_TRUE(CX::RegRequestActivation(entry.keyName, AnsiStr("pending")));
  // The post goes out either way; a pending activation holds back just the "select" value.
  SendMessageW(Item(slot), WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(Posts(), std::vector<std::string>{"1051 70"});
  EXPECT_FALSE(tasks.IsValueName(AnsiStr("select")));
  // Once the activation is no longer pending the double click writes the task.
  ASSERT_TRUE(CX::RegRequestActivation(entry.keyName, AnsiStr("")));
  SendMessageW(Item(slot), WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(Posts(), std::vector<std::string>{"1051 70"});
  EXPECT_EQ(S(tasks.Read(AnsiStr(""), AnsiStr("select"), AnsiStr(""))).substr(0, 2), "F ");
  CX::ActiveDocumentsRoot().RemoveKey();
}

TEST_F(BulletinItems, TheContextMenuOfferedByTheEntryAndItsCommands) {
  // A transient entry without a details action has no menu.
  const unsigned transient = Transient("note");
  list_.FeedEntry(transient, 100, AnsiStr("Uploaded"), AnsiStr(""), AnsiStr(""), false);
  const std::string wsid = "QOZ.1.55";
  const unsigned slot = Persisted(wsid);
  list_.FeedEntry(slot, 100, AnsiStr("Uploaded"), AnsiStr(""), AnsiStr(""), false);
  list_.SetConflictAction(slot, AnsiStr("v7"), AnsiStr("changed on the server"));
  // The entry's "menu" value names a group under "cmds", and that group holds one command whose
  // name has no text. This gives the menu a custom command to leave out.
  ASSERT_TRUE(Key(wsid).Write(AnsiStr(""), AnsiStr("menu"), AnsiStr("docmenu")));
  ASSERT_TRUE(Registry(root_).Append(AnsiStr("cmds")).Write(AnsiStr("docmenu"), AnsiStr("NoSuchText"), AnsiStr("")));
  Refresh();
  EXPECT_TRUE(CX::BuildBulletinMenu(list_, list_.GetEntry(transient)).empty());

  const std::vector<CX::BulletinMenuItem> items = CX::BuildBulletinMenu(list_, list_.GetEntry(slot));
  std::vector<std::string> commands;
  for (const CX::BulletinMenuItem& item : items) commands.push_back(S(item.command));
  EXPECT_EQ(commands, (std::vector<std::string>{"resconf", "default", "show_ws", "copy_ws"}))
      << "a custom command without a text is left out";
  HWND item = Item(slot);
  // The commands run in menu order, which fixes the order of the posts expected below. For
  // "resconf" the arguments are the slot, the command, the wsid, and the two conflict texts joined
  // by a bar.
  for (const CX::BulletinMenuItem& choice : items) CX::RunBulletinMenuCommand(list_, item, choice);
  EXPECT_EQ(Posts(), (std::vector<std::string>{"1059 \"" + std::to_string(slot) + "\" \"resconf\" \"" + wsid +
                                                    "\" \"v7|changed on the server\"",
                                                "1051 70", "1051 87", "1052 87"}));
  const Registry tasks = Registry(Key(wsid)).Append(AnsiStr("tasks"));
  // "default" and "show_ws" both post 1051. "show_ws" runs later, so the value found here is the
  // one with its letter.
  EXPECT_EQ(S(tasks.Read(AnsiStr(""), AnsiStr("select"), AnsiStr(""))).substr(0, 2), "W ");
  EXPECT_EQ(S(tasks.Read(AnsiStr(""), AnsiStr("copy"), AnsiStr(""))).substr(0, 2), "W ");
}

}  // namespace
