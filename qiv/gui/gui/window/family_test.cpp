// The window family: kinds, the visible-window count, the modal loop with its result and the quit
// posted again, the start-up show of a program started minimised, and frame operations.
#include "qiv/gui/gui/window/family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/userevent.h"

namespace {

using namespace QivGuiGui;

class Family : public ::testing::Test {
 protected:
  void SetUp() override { GuiApplicationInit(); }
};

TEST_F(Family, KindsAndTheirIsKindOfSets) {
  Window* owner = nullptr;
  BorderWindow* bw = nullptr;
  AppWindow top;
  owner = &top;
  BorderWindow border(owner);
  ScrollBarWindow scroll(owner);
  PopupWindow popup;
  DialogWindow dialog(nullptr);
  DocWindow doc;
  HtmlWindow html;
  StatusItem item;
  CloneWindow clone(top.GetHandle(), false);
  bw = &border;
  struct Case {
    const char* name;
    const Window* window;
    unsigned kind;
    std::vector<unsigned> set;
  } cases[] = {
      {"BorderWindow", bw, 20, {10, 20}},
      {"ScrollBarWindow", &scroll, 40, {10, 20, 40}},
      {"PopupWindow", &popup, 30, {10, 20, 30, 40}},
      {"AppWindow", &top, 50, {10, 20, 40, 50}},
      {"DialogWindow", &dialog, 60, {10, 20, 40, 50, 60}},
      {"DocWindow", &doc, 110, {10, 20, 40, 50, 110}},
      {"HtmlWindow", &html, 120, {10, 20, 40, 50, 110, 120}},
      {"StatusItem", &item, 100, {10, 100}},
      {"CloneWindow", &clone, 90, {10, 90}},
  };
  const unsigned all[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.window->GetKind(), c.kind);
    for (unsigned k : all) {
      const bool want = std::find(c.set.begin(), c.set.end(), k) != c.set.end();
      EXPECT_EQ(c.window->IsKindOf(k), want) << k;
    }
  }
  EXPECT_EQ(item.GetHandle(), nullptr);
  EXPECT_EQ(html.EvaluateScript("1+1").GetLen(), 0u);
  // The styles the windows are made with.
  EXPECT_EQ(GetWindowLongW(popup.GetHandle(), GWL_STYLE) & 0x80880000u, 0x80880000u);
  EXPECT_EQ(GetWindowLongW(dialog.GetHandle(), GWL_STYLE) & 0x80CF0000u, 0x80CF0000u);
  char16_t cls[16];
  GetClassNameW(dialog.GetHandle(), cls, 16);
  EXPECT_EQ(std::u16string(cls), u"#32770");
  EXPECT_TRUE(GetWindowLongW(border.GetHandle(), GWL_STYLE) & WS_CHILD);
}

TEST_F(Family, TheVisibleCountHasTopLevelWindowsOnly) {
  AppWindow a, b;
  BorderWindow child(&a);
  EXPECT_FALSE(GuiApp::IsVisible());
  child.Show();  // a child with a parent Window counts for nothing
  EXPECT_FALSE(GuiApp::IsVisible());
  a.Show(true);
  b.Show(true);
  b.Show(true);  // shown again: counted once
  b.Hide();
  EXPECT_TRUE(GuiApp::IsVisible());
  a.Hide();
  EXPECT_FALSE(GuiApp::IsVisible());
  a.Hide();  // hidden twice: no count below zero
  b.Show(true);
  EXPECT_TRUE(GuiApp::IsVisible());
  {
    AppWindow gone;
    gone.Show(true);
  }
  b.Hide();
  EXPECT_FALSE(GuiApp::IsVisible());  // a shown window destroyed leaves the count
}

// A dialog that ends itself from an event operation with a result, or lets a quit come in first.
class EndingDialog final : public DialogWindow {
 public:
  explicit EndingDialog(Window* parent) : DialogWindow(parent) {}
  int result = 7;
  bool postQuit = false;
  bool close = false;

 protected:
  void Timer(TimerEvt& e) override {
    DestroyTimer(e.GetID());
    if (postQuit) PostQuitMessage(5);
    if (close) {
      SendMessageW(GetHandle(), WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    }
    Hide(result);
  }
};

TEST_F(Family, AModalDialogReturnsTheResultOfHideAndEnablesItsParentAgain) {
  AppWindow parent;
  parent.Show(true);
  {
    EndingDialog dialog(&parent);
    dialog.CreateTimer(1, 10);
    EXPECT_EQ(dialog.Show(), 7);
    EXPECT_TRUE(IsWindowEnabled(parent.GetHandle()));
    EXPECT_FALSE(IsWindowVisible(dialog.GetHandle()));
    EXPECT_EQ(dialog.GetResult(), 7);
  }
  {
    EndingDialog dialog(&parent);
    dialog.close = true;  // the system close box
    dialog.CreateTimer(1, 10);
    EXPECT_EQ(dialog.Show(), 0);
    EXPECT_TRUE(IsWindowEnabled(parent.GetHandle()));
    EXPECT_FALSE(IsWindowVisible(dialog.GetHandle()));
  }
  // A parent that was disabled before stays disabled.
  EnableWindow(parent.GetHandle(), FALSE);
  {
    EndingDialog dialog(&parent);
    dialog.CreateTimer(1, 10);
    EXPECT_EQ(dialog.Show(), 7);
    EXPECT_FALSE(IsWindowEnabled(parent.GetHandle()));
  }
  EnableWindow(parent.GetHandle(), TRUE);
  DialogWindow none(nullptr);
  DestroyWindow(none.GetHandle());
  EXPECT_EQ(none.Show(), 0);  // a dialog without window returns at once
}

// The outer loop ends only by the quit: a modeless window stays shown the whole time.
class StartsDialog final : public AppWindow {
 public:
  int dialogResult = -1;

 protected:
  void Timer(TimerEvt& e) override {
    DestroyTimer(e.GetID());
    EndingDialog dialog(this);
    dialog.postQuit = true;
    dialog.CreateTimer(2, 10);
    dialogResult = dialog.Show();
    MSG quit{};
    if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) quitCode = static_cast<int>(quit.wParam);
  }

 public:
  int quitCode = -1;
};

TEST_F(Family, AQuitDuringTheModalLoopEndsTheOuterLoopAfterTheDialogWithItsCode) {
  StartsDialog main;
  main.Show(true);
  main.CreateTimer(1, 10);
  GuiApp::Exec();
  EXPECT_EQ(main.dialogResult, 7);
  EXPECT_EQ(main.quitCode, 5);       // waiting after the dialog, with its code
  EXPECT_TRUE(GuiApp::IsVisible());  // only the quit ended Exec
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // Exec took it
}

// A quit re-posted after the modal loop keeps its code.
TEST_F(Family, TheQuitTakenInTheModalLoopIsPostedAgainWithItsCode) {
  AppWindow parent;
  EndingDialog dialog(&parent);
  dialog.postQuit = true;
  dialog.CreateTimer(1, 10);
  EXPECT_EQ(dialog.Show(), 7);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
}

TEST_F(Family, FrameOperationsKeepAChildWithoutADialogFrame) {
  class ChildApp final : public AppWindow {
   public:
    explicit ChildApp(Window* parent) : AppWindow(parent, WS_CHILD | WS_OVERLAPPEDWINDOW, nullptr, ProcKind::Created) {}
  };
  AppWindow top;
  ChildApp child(&top);
  child.EnableBorder(BorderDialog);
  EXPECT_EQ(GetWindowLongW(child.GetHandle(), GWL_STYLE) & WS_DLGFRAME, 0u);
  top.EnableBorder(BorderDialog);
  EXPECT_EQ(top.GetBorderType(), BorderDialog);
  RECT client{};
  GetClientRect(top.GetHandle(), &client);
  RECT window{};
  GetWindowRect(top.GetHandle(), &window);
  // The frame was recomputed: a dialog frame is narrower than a sizing frame.
  EXPECT_EQ((window.right - window.left) - client.right, 2 * GetSystemMetrics(SM_CXDLGFRAME));
  struct Case {
    BorderType type;
    BorderType back;
  } cases[] = {{BorderNone, BorderSingle}, {BorderSingle, BorderSingle}, {BorderSizing, BorderSizing}};
  // Clearing the caption leaves WS_BORDER's half of it only when set again; none here.
  top.EnableBorder(BorderNone);
  EXPECT_EQ(top.GetBorderType(), BorderNone);
  for (const Case& c : cases) {
    if (c.type == BorderNone) continue;
    top.EnableBorder(c.type);
    EXPECT_EQ(top.GetBorderType(), c.back) << c.type;
  }
  top.EnableMaxBox(false);
  EXPECT_FALSE(top.IsMaxBoxEnabled());
  EXPECT_TRUE(top.IsMinBoxEnabled());
  top.SetCaption("Grüße");
  EXPECT_EQ(std::string(top.GetCaption().GetStr()), "Grüße");
  EXPECT_EQ(top.GetCaptionLen(), 5u);
  top.SetNormalRect(QivGuiBase::Rect(30, 40, 330, 240));
  QivGuiBase::Rect normal = top.GetNormalRect();
  EXPECT_EQ(normal.left, 30);
  EXPECT_EQ(normal.bottom, 240);
  EXPECT_FALSE(IsWindowVisible(top.GetHandle()));  // a hidden window stays hidden
  top.Zoom(true);
  EXPECT_TRUE(top.IsZoomed());
  EXPECT_EQ(top.GetNormalRect().left, 30);
}

TEST_F(Family, AnApplicationWindowRegistersForUserEvents) {
  UserEvtName name("FamilyTestEvent");
  AppWindow w;
  EXPECT_EQ(name.GetCount(), 0u);
  ASSERT_TRUE(w.Register(name));
  EXPECT_EQ(name.GetCount(), 1u);
  EXPECT_TRUE(w.Deregister(name));
  EXPECT_EQ(name.GetCount(), 0u);
}

// Runs as the child of the start-up test: started minimised through the layer's CreateProcessW.
TEST_F(Family, StartedMinimisedChild) {
  if (std::getenv("QIV_FAMILY_CHILD") == nullptr) GTEST_SKIP() << "runs as a child of the start-up test";
  AppWindow first, second;
  PopupWindow popup;
  popup.Show(true, true);  // a pop-up does not take the start-up show
  EXPECT_FALSE(IsIconic(popup.GetHandle()));
  first.Show(true);
  EXPECT_TRUE(first.IsIconic());
  second.Show(true);
  EXPECT_FALSE(second.IsIconic());
  second.Iconize(true);
  EXPECT_TRUE(second.IsIconic());
  // The system's default show is the start-up show too.
  AppWindow third;
  ShowWindow(third.GetHandle(), SW_SHOWDEFAULT);
  EXPECT_TRUE(third.IsIconic());
}

TEST_F(Family, AProgramStartedMinimisedShowsItsFirstOverlappedWindowMinimised) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::u16string commandLine;
  for (char c : "\"" + self + "\" --gtest_filter=Family.StartedMinimisedChild") commandLine.push_back(static_cast<char16_t>(c));
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIV_FAMILY_CHILD", u"1"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWMINIMIZED;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  SetEnvironmentVariableW(u"QIV_FAMILY_CHILD", nullptr);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // This process was not started minimised: its first window shows as asked.
  AppWindow mine;
  mine.Show(true);
  EXPECT_FALSE(mine.IsIconic());
}

}  // namespace
