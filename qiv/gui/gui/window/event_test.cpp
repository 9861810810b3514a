// Event classes: key tests against the key state, the character of a key, scroll positions, menu
// identifiers and focus changes inside a window.
#include "qiv/gui/gui/window/event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/control_internal.h"

namespace {

using namespace QivGuiGui;

void Press(WORD key, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = key;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof in);
}

// Holds modifier keys down for the scope.
struct Held {
  std::vector<WORD> keys;
  explicit Held(std::vector<WORD> k) : keys(std::move(k)) {
    for (WORD key : keys) Press(key, true);
  }
  // Releases the keys first and then empties the thread's queue, so leftover key messages cannot
  // reach the next case.
  ~Held() {
    for (WORD key : keys) Press(key, false);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

// The record has no window and no scan code, which is enough for the key tests and for the key-up
// path of GetCharByte.
EventRecord KeyRecord(UINT message, unsigned key) {
  EventRecord r;
  r.message = message;
  r.p1 = key;
  return r;
}

TEST(KeyEvents, ClipboardAndEditingKeysNeedExactlyTheirModifier) {
  enum Test { Copy, Cut, Paste, Undo, Delete, Help };
  struct Case {
    std::vector<WORD> held;
    unsigned key;
    Test test;
    // The pairs show that an extra modifier spoils copy, cut and undo, while delete tolerates Ctrl
    // but not Shift.
    bool expected;
  } cases[] = {
      {{VK_CONTROL}, VK_INSERT, Copy, true},     {{VK_CONTROL, VK_SHIFT}, VK_INSERT, Copy, false},
      {{VK_CONTROL}, 'C', Copy, true},           {{}, 'C', Copy, false},
      {{VK_SHIFT}, VK_DELETE, Cut, true},        {{VK_CONTROL}, 'X', Cut, true},
      {{VK_SHIFT, VK_MENU}, VK_DELETE, Cut, false}, {{VK_SHIFT}, VK_INSERT, Paste, true},
      {{VK_CONTROL}, 'v', Paste, true},          {{VK_MENU}, VK_BACK, Undo, true},
      {{VK_CONTROL}, 'Z', Undo, true},           {{VK_CONTROL, VK_MENU}, 'Z', Undo, false},
      {{}, VK_DELETE, Delete, true},             {{VK_CONTROL}, VK_DELETE, Delete, true},
      {{VK_SHIFT}, VK_DELETE, Delete, false},    {{}, VK_F1, Help, true},
      {{}, 0x2F, Help, true},                    {{}, 'H', Help, false},
  };
  for (const Case& c : cases) {
    // Must live until the checks are done, since the key tests read the key state when they are
    // called. Its destructor runs at the end of each pass.
    Held held(c.held);
    EventRecord r = KeyRecord(WM_KEYDOWN, c.key);
    KeyEvt e(&r);
    bool got = false;
    switch (c.test) {
      case Copy: got = e.IsCopyKey(); break;
      case Cut: got = e.IsCutKey(); break;
      case Paste: got = e.IsPasteKey(); break;
      case Undo: got = e.IsUndoKey(); break;
      case Delete: got = e.IsDeleteKey(); break;
      case Help: got = e.IsHelpKey(); break;
    }
    EXPECT_EQ(got, c.expected) << "test " << c.test << " key " << std::hex << c.key << " with " << c.held.size();
  }
}

TEST(KeyEvents, CharacterOfAKeyUpFollowsTheKeyState) {
  {
    EventRecord r = KeyRecord(WM_KEYUP, 'A');
    EXPECT_EQ(KeyEvt(&r).GetCharByte(), 'a');
  }
  {
    Held shift({VK_SHIFT});
    // A fresh record is needed here: the one above already stores 'a' and would return it whatever
    // keys are held.
    EventRecord r = KeyRecord(WM_KEYUP, 'A');
    KeyEvt e(&r);
    EXPECT_EQ(e.GetCharByte(), 'A');
    // Shows that the character was stored in the record itself, where another event object would
    // find it.
    EXPECT_TRUE(r.keyCharKnown);
  }
  // VK_SHIFT lies below 0x30, so GetCharByte returns 0 before it reads any key state.
  EventRecord r = KeyRecord(WM_KEYUP, VK_SHIFT);
  EXPECT_EQ(KeyEvt(&r).GetCharByte(), 0);
}

TEST(KeyEvents, CharacterOfAKeyDownIsTheNextCharacterMessageLeftInTheQueue) {
  GuiApplicationInit();
  HWND w = CreateWindowExW(0, u"window", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // Posted by hand in place of the message that TranslateMessage would produce, so the expected
  // 'q' can come from the queue alone.
  PostMessageW(w, WM_CHAR, 'q', 0);
  EventRecord r = KeyRecord(WM_KEYDOWN, 'Q');
  r.window = w;
  EXPECT_EQ(KeyEvt(&r).GetCharByte(), 'q');
  MSG m;
  // The message must still be there, as GetCharByte may only look at it. This call also removes
  // it.
  EXPECT_TRUE(PeekMessageW(&m, w, WM_CHAR, WM_CHAR, PM_REMOVE));
  DestroyWindow(w);
}

// A control that answers the scroll questions with fixed values: range 0 to 90, line step 5, page
// step 20. A track of -1 makes GetNewPos take the thumb position from the message.
class Bar : public ControlImp {
 public:
  Control* GetOwner() override { return nullptr; }
  HWND GetHandle() const override { return nullptr; }
  unsigned TypeCode() const override { return 2; }
  unsigned Identifier() const override { return 0; }
  bool NotifySuppressed() const override { return false; }
  bool IsEnabled() const override { return true; }
  HWND ParentHandle() const override { return nullptr; }
  int ScrollPos() const override { return position; }
  void ScrollRange(int& minimum, int& maximum) const override {
    minimum = 0;
    maximum = 90;
  }
  int LineStep() const override { return 5; }
  int PageStep() const override { return 20; }
  int TrackPos() const override { return track; }
  int position = 50;
  int track = -1;
};

TEST(ScrollEvents, NewPositionOfEachRequest) {
  // Each row gives the request, the thumb position in the message, the current position and the
  // expected result. Thumb 31 is rounded up to 35, thumb 200 is cut to 90, a page back from 10
  // stops at 0, and the unknown request 9 stays at 50.
  struct Case {
    WORD request;
    WORD thumb;
    int position;
    int expected;
  } cases[] = {
      {0, 0, 50, 45}, {1, 0, 50, 55}, {2, 0, 50, 30}, {3, 0, 50, 70}, {2, 0, 10, 0}, {3, 0, 80, 90},
      {4, 31, 50, 35}, {5, 30, 50, 30}, {5, 200, 50, 90}, {6, 0, 50, 0}, {7, 0, 50, 90}, {9, 0, 50, 50},
  };
  for (const Case& c : cases) {
    Bar bar;
    bar.position = c.position;
    EventRecord r;
    r.message = WM_VSCROLL;
    r.p1 = MAKEWPARAM(c.request, c.thumb);
    r.control = &bar;
    ScrollEvt e(&r);
    EXPECT_EQ(e.GetNewPos(), c.expected) << c.request << " " << c.thumb;
    EXPECT_EQ(e.GetOldPos(), c.position);
    // p2 was left at 0, which marks a scroll by the window's own bar even though a control is set.
    EXPECT_TRUE(e.IsWindowScroll());
  }
}

TEST(MenuEvents, PopupItemsHaveNoIdentifier) {
  EventRecord r;
  r.message = 0x011F;
  // 0x0010 is one of the bits in GetID's mask 0x2810, so the 12 must not be reported as an
  // identifier.
  r.p1 = MAKEWPARAM(12, 0x0010);  // a pop-up
  EXPECT_EQ(MenuEvt(&r).GetID(), 0u);
  r.p1 = MAKEWPARAM(12, 0);
  EXPECT_EQ(MenuEvt(&r).GetID(), 12u);
  r.message = WM_COMMAND;
  r.p1 = MAKEWPARAM(44, 0);
  EXPECT_EQ(MenuEvt(&r).GetID(), 44u);
}

TEST(FocusEvents, OtherWindowInsideThisOne) {
  GuiApplicationInit();
  HWND top = CreateWindowExW(0, u"window", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, u"window", u"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  HWND grandchild = CreateWindowExW(0, u"window", u"", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExW(0, u"window", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EventRecord r;
  r.window = top;
  r.message = WM_SETFOCUS;
  // Two levels down, so the climb has to pass through the child before it meets the top window.
  r.p1 = reinterpret_cast<WPARAM>(grandchild);
  EXPECT_TRUE(FocusEvt(&r).IsChild());
  r.p1 = reinterpret_cast<WPARAM>(other);
  EXPECT_FALSE(FocusEvt(&r).IsChild());
  // The reverse direction: a parent does not lie inside its child. The climb starts at the top
  // window, which is not a child, and ends there.
  r.window = child;
  r.p1 = reinterpret_cast<WPARAM>(top);
  EXPECT_FALSE(FocusEvt(&r).IsChild());
  // Destroys the child and grandchild along with it, so only the unrelated window is left to
  // destroy.
  DestroyWindow(top);
  DestroyWindow(other);
}

}  // namespace
