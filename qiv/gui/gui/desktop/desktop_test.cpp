// Clipboard text across processes, key names, dropped key messages, timeouts and the pointer scope.
#include <gtest/gtest.h>

#include <string>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/gui/desktop/clipboard.h"
#include "qiv/gui/gui/desktop/keyboard.h"
#include "qiv/gui/gui/desktop/mousecontext.h"
#include "qiv/gui/gui/desktop/timeout.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;

// Exercises the desktop helpers against real windows, the real clipboard and the thread's message
// queue. The fixture initialises the GUI application before each test, which then creates the
// windows it needs. The cross-process test starts this program again to run one named test as its
// child. Timeout tests pump messages until a second timeout has fired often enough to serve as a
// clock.
class DesktopServices : public ::testing::Test {
 protected:
  void SetUp() override { GuiApplicationInit(); }
};

// Shared by parent and child, so both sides compare the same text; it holds characters that differ
// between UTF-8 and the ANSI code page.
const char* const kChildText = "Grüße aus dem Kind – 42";

// In a normal run this test skips itself; it does its work only when the next test starts it as a
// child.
TEST_F(DesktopServices, ClipboardChildSetsText) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of the clipboard test";
  AppWindow w;
  ASSERT_TRUE(Clipboard::SetText(&w, kChildText));
}

TEST_F(DesktopServices, ATextSetInOneProcessIsReadInAnother) {
  AppWindow w;
  ASSERT_TRUE(Clipboard::SetText(&w, "mine"));
  // The name must match the child test above. The text "mine" set before shows that the child
  // really replaced it.
  const respawn::Result child = respawn::Run("DesktopServices.ClipboardChildSetsText", {}, {});
  ASSERT_EQ(child.exitStatus, 0) << child.output;
  EXPECT_TRUE(Clipboard::IsTextAvailable(&w));
  EXPECT_EQ(std::string(Clipboard::GetText(&w).GetStr()), kChildText);
  // Other programs read the ANSI form: what the code page holds of the text.
  ASSERT_TRUE(OpenClipboard(w.GetHandle()));
  HANDLE narrow = GetClipboardData(CF_TEXT);
  ASSERT_NE(narrow, nullptr);
  // In code page 1252 ü is FC, ß is DF and the dash is 96. The literal is split after DF because
  // the following e is a hex digit and would join the escape.
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(narrow))), "Gr\xFC\xDF" "e aus dem Kind \x96 42");
  GlobalUnlock(narrow);
  CloseClipboard();
}

TEST_F(DesktopServices, SettingAnEmptyTextEmptiesTheClipboardAndFails) {
  AppWindow w;
  ASSERT_TRUE(Clipboard::SetText(&w, "something"));
  EXPECT_FALSE(Clipboard::SetText(&w, ""));
  EXPECT_FALSE(Clipboard::IsTextAvailable(&w));
  EXPECT_EQ(Clipboard::GetText(&w).GetLen(), 0u);
  EXPECT_FALSE(Clipboard::SetText(nullptr, "x"));  // no window to open it with
  // Only the ANSI form there: read through a wide text.
  ASSERT_TRUE(OpenClipboard(w.GetHandle()));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6);
  // Six bytes are the five characters and the terminator.
  std::memcpy(GlobalLock(block), "caf\xE9!", 6);
  GlobalUnlock(block);
  ASSERT_NE(SetClipboardData(CF_TEXT, block), nullptr);
  CloseClipboard();
  EXPECT_EQ(std::string(Clipboard::GetText(&w).GetStr()), "café!");
}

TEST_F(DesktopServices, KeyNamesOfTheNumberPadOperatorsAndOthers) {
  struct Case {
    unsigned key;
    const char* name;
  } cases[] = {
      {VK_ADD, "+"}, {VK_MULTIPLY, "*"}, {VK_SUBTRACT, "-"}, {VK_DIVIDE, "/"},
      {VK_RETURN, "Enter"}, {'Q', "Q"}, {VK_F1, "F1"}, {VK_LBUTTON, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(Keyboard::GetKeyName(c.key).GetStr()), c.name) << c.key;
}

// The first ResetAndTest drains both key messages, so Reset then finds nothing. Later B is removed
// as well, but the answer is false because A was asked for.
TEST_F(DesktopServices, ResettingDropsPendingKeysAndTellsWhetherOneWasTheKey) {
  AppWindow w;
  PostMessageW(w.GetHandle(), WM_KEYDOWN, 'A', 0);
  PostMessageW(w.GetHandle(), WM_CHAR, 'a', 0);
  PostMessageW(w.GetHandle(), WM_TIMER + 1, 0, 0);  // not a key: stays
  EXPECT_TRUE(Keyboard::ResetAndTest('A'));
  EXPECT_FALSE(Keyboard::Reset());
  PostMessageW(w.GetHandle(), WM_KEYDOWN, 'B', 0);
  EXPECT_FALSE(Keyboard::ResetAndTest('A'));
  MSG msg;
  // The posted message outside the key range has survived all three drains.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER + 1, WM_TIMER + 1, PM_REMOVE));
  INPUT down{};
  down.type = INPUT_KEYBOARD;
  down.ki.wVk = VK_SHIFT;
  SendInput(1, &down, sizeof down);
  EXPECT_TRUE(Keyboard::IsShiftDown());
  EXPECT_FALSE(Keyboard::IsControlDown());
  // Releases Shift again, so that the key does not stay down for later tests.
  down.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &down, sizeof down);
  EXPECT_FALSE(Keyboard::IsShiftDown());
}

class Counting final : public Timeout {
 public:
  Counting(unsigned ms, int stopAt) : Timeout(ms), stopAt_(stopAt) {}
  int fired = 0;

 protected:
  // With stopAt_ 2 the first call compares 1 and returns false, the second compares 2 and returns
  // true, which ends the timeout.
  bool Expire() override { return ++fired >= stopAt_; }

 private:
  int stopAt_;
};

TEST_F(DesktopServices, ATimeoutThatReturnsTrueStopsFiring) {
  Counting stops(10, 2);
  Counting keeps(10, 1000);
  EXPECT_TRUE(stops.IsRunning());
  // The second timeout is the clock: once it fired often, the first one had every chance to go on.
  while (keeps.fired < 6) QivGuiBase::PumpMessage(true, true);
  EXPECT_EQ(stops.fired, 2);
  EXPECT_FALSE(stops.IsRunning());
  EXPECT_TRUE(keeps.IsRunning());
}

class SelfEnding final : public Timeout {
 public:
  explicit SelfEnding(bool* ended) : Timeout(10), ended_(ended) {}

 protected:
  bool Expire() override {
    *ended_ = true;
    // The flag is set before this line because ended_ is gone afterwards; the return that follows
    // touches no member.
    delete this;  // destroyed by its own operation
    return false;
  }

 private:
  bool* ended_;
};

TEST_F(DesktopServices, ATimeoutMayEndItselfFromItsOperation) {
  bool ended = false;
  // No pointer is kept since the object deletes itself. It must come from new, and ended must
  // outlive it.
  new SelfEnding(&ended);
  Counting clock(10, 1000);
  while (clock.fired < 4) QivGuiBase::PumpMessage(true, true);
  EXPECT_TRUE(ended);
}

TEST_F(DesktopServices, APointerScopeGivesThePreviousPointerBack) {
  AppWindow w;
  auto* marker = reinterpret_cast<Pointer*>(&w);  // any pointer value: the window only keeps it
  w.SetPointer(marker);
  {
    QivGuiTools::MouseContext busy(2, &w, true);
    EXPECT_TRUE(busy.IsActive());
    EXPECT_NE(w.GetPointer(), marker);
  }
  EXPECT_EQ(w.GetPointer(), marker);
  BorderWindow child(&w);
  {
    QivGuiTools::MouseContext busy(3, &child, true);
    // The scope was given the child but acts on its parent, the application window.
    EXPECT_EQ(busy.GetWindow(), &w);  // up to the application window
  }
  // The marker is no real Pointer, so it is taken out before the window is destroyed.
  w.SetPointer(nullptr);
  // A window of another thread is left alone.
  QivGuiTools::MouseContext* other = nullptr;
  // The join makes sure that other is set before it is read. The scope is inactive, so deleting it
  // on this thread leaves the window's pointer alone.
  std::thread([&] { other = new QivGuiTools::MouseContext(2, &w, false); }).join();
  EXPECT_FALSE(other->IsActive());
  delete other;
}

}  // namespace
