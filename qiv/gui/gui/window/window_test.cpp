// Window dispatch: scripted messages through the base library's message pump reach the event
// operations, and the base operations leave the system's default handling as it should be.
#include "qiv/gui/gui/window/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/control_internal.h"
#include "qiv/gui/gui/window/wintable.h"

namespace {

using namespace QivGuiGui;

void PumpAll() {
  while (QivGuiBase::PumpMessage(true, false)) {
  }
}

// A top-level window of the library that records the operations it sees.
class TestWindow final : public Window {
 public:
  explicit TestWindow(DWORD style = WS_OVERLAPPEDWINDOW, Window* parent = nullptr)
      : Window(parent, style, nullptr, ProcKind::Created) {}
  ~TestWindow() = default;

  std::vector<std::string> seen;
  UINT genericTakes = 0;        // a message GenericEvent handles itself
  long long genericResult = 0;
  bool takeKeyDown = false;     // KeyDown handles the key
  bool takeWheel = false;
  bool textDefault = false;
  std::string text;
  std::vector<UINT> chars;

 protected:
  long long GenericEvent(Event& e) override {
    if (e.GetCode() == WM_CHAR) chars.push_back(static_cast<UINT>(e.GetParameter1()));
    if (e.GetCode() == genericTakes) return genericResult;
    e.DoDefault();
    return 0;
  }
  void Move(Event& e) override {
    seen.push_back("Move");
    e.DoDefault();
  }
  void SysMenuCommand(SysMenuEvt& e) override {
    seen.push_back("SysMenuCommand");
    e.DoDefault();
  }
  void KeyDown(KeyEvt& e) override {
    seen.push_back("KeyDown");
    if (!takeKeyDown) e.DoDefault();
  }
  void WheelRotate(WheelEvt& e) override {
    seen.push_back("WheelRotate");
    if (!takeWheel) e.DoDefault();
  }
  void EditEnter(ControlEvt& e) override { seen.push_back("EditEnter " + std::to_string(e.GetID())); }
  void EditChange(ControlEvt&) override { seen.push_back("EditChange"); }
  void ButtonClk(ControlEvt&) override { seen.push_back("ButtonClk"); }
  void ListBoxSel(ControlEvt&) override { seen.push_back("ListBoxSel"); }
  void TextCommand(TextEvt& e) override {
    text = e.GetText().GetStr();
    if (textDefault) e.DoDefault();
  }
};

// A stand-in control for the table (the controls themselves come later).
class StandInControl : public ControlImp {
 public:
  StandInControl(HWND handle, unsigned type, unsigned id, HWND parent) : handle_(handle), type_(type), id_(id), parent_(parent) {}
  Control* GetOwner() override { return nullptr; }
  HWND GetHandle() const override { return handle_; }
  unsigned TypeCode() const override { return type_; }
  unsigned Identifier() const override { return id_; }
  bool NotifySuppressed() const override { return suppressed; }
  bool IsEnabled() const override { return enabled; }
  HWND ParentHandle() const override { return parent_; }
  int ScrollPos() const override { return position; }
  void ScrollRange(int& minimum, int& maximum) const override {
    minimum = 0;
    maximum = 100;
  }
  int LineStep() const override { return 1; }
  int PageStep() const override { return 10; }
  void ScrollTo(int to) override { position = to; }

  bool suppressed = false;
  bool enabled = true;
  int position = 50;

 private:
  HWND handle_;
  unsigned type_, id_;
  HWND parent_;
};

HWND MakeChild(HWND parent, int id) {
  return CreateWindowExW(0, u"window", u"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), GetModuleHandleA(nullptr), nullptr);
}

class WindowDispatch : public ::testing::Test {
 protected:
  void SetUp() override { GuiApplicationInit(); }
};

TEST_F(WindowDispatch, GenericEventWithoutDefaultEndsRouting) {
  TestWindow w;
  ASSERT_NE(w.GetHandle(), nullptr);
  w.genericTakes = WM_MOVE;
  w.genericResult = 42;
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_MOVE, 0, 0), 42);
  EXPECT_TRUE(w.seen.empty());
  w.genericTakes = 0;
  PostMessageW(w.GetHandle(), WM_MOVE, 0, 0);
  PumpAll();
  EXPECT_EQ(w.seen, std::vector<std::string>{"Move"});
}

TEST_F(WindowDispatch, SystemCommandsNeedTheirFrameButton) {
  struct Case {
    DWORD style;
    UINT command;
    bool routed;
  } cases[] = {
      {WS_CAPTION | WS_SYSMENU, SC_MAXIMIZE, false},
      {WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX, SC_MAXIMIZE, true},
      {WS_CAPTION | WS_SYSMENU, SC_MINIMIZE, false},
      {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, SC_MINIMIZE, true},
      {WS_CAPTION, SC_CLOSE, false},
      {WS_CAPTION | WS_SYSMENU, SC_RESTORE, true},
  };
  for (const Case& c : cases) {
    TestWindow w(c.style | WS_VISIBLE);
    RECT before{};
    GetWindowRect(w.GetHandle(), &before);
    EXPECT_EQ(SendMessageW(w.GetHandle(), WM_SYSCOMMAND, c.command, 0), 0);
    EXPECT_EQ(!w.seen.empty(), c.routed) << std::hex << c.command << " style " << c.style;
    if (!c.routed) {
      RECT after{};
      GetWindowRect(w.GetHandle(), &after);
      EXPECT_EQ(before.right - before.left, after.right - after.left);
      EXPECT_FALSE(IsZoomed(w.GetHandle()));
      EXPECT_FALSE(IsIconic(w.GetHandle()));
    }
  }
}

TEST_F(WindowDispatch, BaseCloseHidesAndDestroysNothing) {
  TestWindow w(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_TRUE(IsWindowVisible(w.GetHandle()));
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(w.GetHandle()));
  EXPECT_FALSE(IsWindowVisible(w.GetHandle()));
  EXPECT_EQ(w.GetDialogResult(), 0);
  EXPECT_EQ(GuiApp::FindWindowA(w.GetHandle()), &w);
}

void TypeKey(WORD key) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = key;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

TEST_F(WindowDispatch, AHandledKeyDownEatsItsCharacters) {
  TestWindow w(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  SetFocus(w.GetHandle());
  ASSERT_EQ(GetFocus(), w.GetHandle());
  TypeKey('B');
  PumpAll();
  EXPECT_EQ(w.chars, std::vector<UINT>{'b'});
  w.chars.clear();
  w.takeKeyDown = true;
  TypeKey('A');
  PumpAll();
  EXPECT_EQ(w.seen, (std::vector<std::string>{"KeyDown", "KeyDown"}));
  EXPECT_TRUE(w.chars.empty());
}

TEST_F(WindowDispatch, KeyCode255IsIgnored) {
  TestWindow w;
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_KEYDOWN, 255, 0), 0);
  EXPECT_TRUE(w.seen.empty());
}

TEST_F(WindowDispatch, EditFocusComesBackAsPostedEnter) {
  TestWindow w;
  HWND edit = MakeChild(w.GetHandle(), 7);
  StandInControl control(edit, 13, 7, w.GetHandle());
  ControlTable().Insert(edit, &control);
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_COMMAND, MAKEWPARAM(7, 0x100), reinterpret_cast<LPARAM>(edit)), 0);
  EXPECT_TRUE(w.seen.empty());  // not while the focus moves
  PumpAll();
  EXPECT_EQ(w.seen, std::vector<std::string>{"EditEnter 7"});
  // A suppressed control's notifications take the default.
  control.suppressed = true;
  SendMessageW(w.GetHandle(), WM_COMMAND, MAKEWPARAM(7, 0x300), reinterpret_cast<LPARAM>(edit));
  EXPECT_EQ(w.seen.size(), 1u);
  ControlTable().RemoveValue(&control);
}

TEST_F(WindowDispatch, CommandRoutingByControlType) {
  struct Case {
    unsigned type;
    WORD code;
    const char* op;  // null: no operation
  } cases[] = {
      {6, 0, "ButtonClk"}, {11, 0, "ButtonClk"}, {13, 0x300, "EditChange"}, {18, 1, "ListBoxSel"},
      {20, 1, "ListBoxSel"}, {18, 5, "EditChange"}, {99, 0, nullptr},
  };
  for (const Case& c : cases) {
    TestWindow w;
    HWND child = MakeChild(w.GetHandle(), 9);
    StandInControl control(child, c.type, 9, w.GetHandle());
    ControlTable().Insert(child, &control);
    EXPECT_EQ(SendMessageW(w.GetHandle(), WM_COMMAND, MAKEWPARAM(9, c.code), reinterpret_cast<LPARAM>(child)), 0);
    if (c.op)
      EXPECT_EQ(w.seen, std::vector<std::string>{c.op}) << c.type << " " << c.code;
    else
      EXPECT_TRUE(w.seen.empty());
    ControlTable().RemoveValue(&control);
  }
}

TEST_F(WindowDispatch, WheelScrollsTheWindowsScrollBarByWholeSteps) {
  struct Case {
    short delta;
    int position;
  } cases[] = {{60, 47}, {59, 50}, {-120, 53}, {-60, 53}, {240, 44}};
  for (const Case& c : cases) {
    TestWindow w;
    StandInControl bar(nullptr, 2, 0, w.GetHandle());
    w.GetImp()->vertScroll = &bar;
    EXPECT_EQ(SendMessageW(w.GetHandle(), WM_MOUSEWHEEL, MAKEWPARAM(0, c.delta), 0), 0);
    EXPECT_EQ(bar.position, c.position) << c.delta;
    w.GetImp()->vertScroll = nullptr;
  }
}

TEST_F(WindowDispatch, AHandledWheelScrollsNothing) {
  TestWindow w;
  w.takeWheel = true;
  StandInControl bar(nullptr, 2, 0, w.GetHandle());
  w.GetImp()->vertScroll = &bar;
  SendMessageW(w.GetHandle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
  EXPECT_EQ(bar.position, 50);
  // A disabled bar of the window gives way to an enabled scroll-bar control inside it.
  w.takeWheel = false;
  bar.enabled = false;
  HWND child = MakeChild(w.GetHandle(), 3);
  StandInControl inner(child, 3, 3, w.GetHandle());
  ControlTable().Insert(child, &inner);
  SendMessageW(w.GetHandle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
  EXPECT_EQ(bar.position, 50);
  EXPECT_EQ(inner.position, 53);
  ControlTable().RemoveValue(&inner);
  w.GetImp()->vertScroll = nullptr;
}

TEST_F(WindowDispatch, TextCommandsAnswerWhetherTheyWereTaken) {
  TestWindow w;
  EXPECT_TRUE(w.CommandText("open report"));
  EXPECT_EQ(w.text, "open report");
  w.textDefault = true;
  EXPECT_FALSE(w.CommandText("again"));
  EXPECT_EQ(w.text, "again");
}

TEST_F(WindowDispatch, DestroyedWindowsLeaveTheTable) {
  auto* w = new TestWindow;
  HWND handle = w->GetHandle();
  EXPECT_EQ(GuiApp::FindWindowA(handle), w);
  DestroyWindow(handle);  // Windows destroys it first
  EXPECT_EQ(GuiApp::FindWindowA(handle), nullptr);
  delete w;
  auto* v = new TestWindow;
  HWND second = v->GetHandle();
  delete v;
  EXPECT_FALSE(IsWindow(second));
  EXPECT_EQ(GuiApp::FindWindowA(second), nullptr);
}

TEST_F(WindowDispatch, LookupsByParentTestAndPosition) {
  TestWindow top(WS_POPUP | WS_VISIBLE);
  MoveWindow(top.GetHandle(), 100, 100, 300, 200, FALSE);
  TestWindow child(WS_CHILD | WS_VISIBLE, &top);
  MoveWindow(child.GetHandle(), 10, 10, 50, 50, FALSE);
  TestWindow other(WS_POPUP);
  EXPECT_EQ(GuiApp::FindWindowA(&top, child.GetHandle()), &child);
  EXPECT_EQ(GuiApp::FindWindowA(&other, child.GetHandle()), nullptr);
  EXPECT_EQ(GuiApp::FindWindowA(nullptr, child.GetHandle()), nullptr);
  auto isChild = [](const Window* w, void*) { return w->GetParent() != nullptr; };
  EXPECT_EQ(GuiApp::FindWindowA(isChild, nullptr), &child);
  EXPECT_EQ(GuiApp::FindWindowA(&top, isChild, nullptr), &child);
  EXPECT_EQ(GuiApp::GetWindow(POINT{120, 120}), &child);
  EXPECT_EQ(GuiApp::GetWindow(POINT{300, 250}), &top);
  EXPECT_EQ(GuiApp::GetWindow(&top, POINT{20, 20}), &child);
  SetActiveWindow(top.GetHandle());
  EXPECT_EQ(GuiApp::GetTopWindow(), &top);
}

TEST_F(WindowDispatch, ActivateWindowSkipsTheExceptedWindow) {
  TestWindow first(WS_POPUP | WS_VISIBLE);
  TestWindow second(WS_POPUP | WS_VISIBLE);
  SetForegroundWindow(second.GetHandle());
  EXPECT_TRUE(GuiApp::ActivateWindow(&second));
  EXPECT_EQ(GetForegroundWindow(), first.GetHandle());
  EXPECT_TRUE(GuiApp::ActivateWindow(nullptr));
  EXPECT_EQ(GetForegroundWindow(), first.GetHandle());
}

TEST_F(WindowDispatch, ExecOfAWindowEndsWhenItIsHidden) {
  GuiApp::Exec(nullptr);  // returns at once
  TestWindow w(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  PostMessageW(w.GetHandle(), WM_CLOSE, 0, 0);  // the base Close hides it
  GuiApp::Exec(&w);
  EXPECT_FALSE(IsWindowVisible(w.GetHandle()));
}

TEST_F(WindowDispatch, SetPointerWithoutShapesShowsTheArrow) {
  EXPECT_EQ(GuiApp::SetPointer(nullptr), nullptr);
  EXPECT_EQ(GuiApp::GetPointer(), nullptr);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
}

}  // namespace
