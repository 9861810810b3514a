// Edit controls through their messages: selection, lines, limits, undo, the clipboard and typed
// input, with the notifications their parent window sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plat/clipboard.h"
#include "plat/dialog.h"
#include "plat/module.h"
#include "plat/msgqueue.h"
#include "plat/richedit.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

// The WM_COMMAND notifications the parent heard, as (identifier, code) pairs.
std::vector<std::pair<int, int>> g_heard;

// A control sends WM_COMMAND with its own window handle in lParam, so the non-zero test leaves out
// menu and accelerator commands. The message still goes on to DefWindowProcW, so recording it
// changes nothing for the sender.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && lParam != 0) g_heard.emplace_back(LOWORD(wParam), HIWORD(wParam));
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Gives each test a fresh parent window and an empty record of notifications. The record is a
// global because the window procedure is a plain function with no access to the fixture.
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static runs its initializer once per process, while SetUp runs before each
    // test. Registering the same class name a second time would fail, so later tests reuse the
    // stored result.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &ParentProc;
      wc.lpszClassName = u"EditTestParent";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    parent_ = CreateWindowExW(0, u"EditTestParent", u"edits", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    // Cleared last, so a test's record begins with what its own edits send. Notifications caused
    // by a test's preparation still count, which is why several tests clear the record again just
    // before the step they check.
    g_heard.clear();
  }
  // Destroying the parent destroys its child windows too, so the tests never destroy their edits
  // themselves.
  void TearDown() override { DestroyWindow(parent_); }

  // For a child window the menu parameter carries the control identifier, which comes back in the
  // low word of WM_COMMAND. That is why the expected notifications name 7, the default; tests that
  // make further edits pass 8 or 9 to keep them apart.
  HWND Make(DWORD style, int id = 7, const char16_t* cls = u"edit", int height = 20) {
    return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 10, 10, 200, height, parent_,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }

  static std::u16string Text(HWND edit) {
    // GetWindowTextW needs room for a terminator that the length does not count, and returns the
    // number of characters without it. For "hello" the string starts at 6 units and is cut back to
    // 5.
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    return text;
  }

  // Reads the positions through the two pointers, which gives full 32-bit values; the message's
  // return value packs both into 16-bit halves.
  static std::pair<int, int> Selection(HWND edit) {
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
  }

  static void Replace(HWND edit, const char16_t* text, bool undo = true) {
    SendMessageW(edit, EM_REPLACESEL, undo, reinterpret_cast<LPARAM>(text));
  }

  // Handles what is queued and returns once the queue is empty, where GetMessageW would block.
  // TranslateMessage posts the WM_CHAR for a key press to the same queue, so a later turn of the
  // loop delivers it.
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // Presses and releases each key, as a user typing.
  static void Type(const std::vector<WORD>& keys) {
    // The input goes to whichever window has the focus, so callers call SetFocus on the edit
    // first. A failed assertion here leaves only this helper, and the calling test goes on.
    for (WORD key : keys) {
      INPUT in[2] = {};
      in[0].type = in[1].type = INPUT_KEYBOARD;
      in[0].ki.wVk = in[1].ki.wVk = key;
      in[1].ki.dwFlags = KEYEVENTF_KEYUP;
      ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
    }
    Pump();
  }

  static void PutOnClipboard(const std::u16string& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The size is in bytes: two for each UTF-16 unit, plus one unit for the terminator. Once
    // SetClipboardData accepts the block the system owns it, so it is not freed here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * 2);
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
  }

  // Returns an empty string when the clipboard holds no Unicode text, and the marker when it
  // cannot be opened, so the two cases read differently in a failure. The block still belongs to
  // the clipboard: its text is copied out before the unlock, and it is not freed.
  static std::u16string FromClipboard() {
    std::u16string text;
    if (!OpenClipboard(nullptr)) return u"<busy>";
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
      text = static_cast<const char16_t*>(GlobalLock(block));
      GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
  }

  HWND parent_ = nullptr;
};

TEST_F(EditTest, SettingTheTextNotifiesAndClearsTheModifyFlagAndUndo) {
  HWND edit = Make(ES_AUTOHSCROLL);
  ASSERT_NE(edit, nullptr);
  // The replacement sets up both the modify flag and an undo step, so the later checks show that
  // SetWindowTextW cleared them and not that they were never set.
  Replace(edit, u"typed");
  EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
  EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  g_heard.clear();
  EXPECT_TRUE(SetWindowTextW(edit, u"hello"));
  EXPECT_EQ(Text(edit), u"hello");
  EXPECT_EQ(GetWindowTextLengthW(edit), 5);
  // Comparing whole vectors checks the order and the number of notifications as well as their
  // codes.
  EXPECT_EQ(g_heard, (std::vector<std::pair<int, int>>{{7, EN_UPDATE}, {7, EN_CHANGE}}));
  EXPECT_FALSE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
  EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  SendMessageW(edit, EM_SETMODIFY, TRUE, 0);
  EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
  // A window title given at creation is the first text.
  HWND titled = CreateWindowExW(0, u"edit", u"first", WS_CHILD, 0, 0, 50, 20, parent_, nullptr, nullptr, nullptr);
  EXPECT_EQ(Text(titled), u"first");
}

TEST_F(EditTest, SelectionsFollowTheRulesOfStartAndEnd) {
  HWND edit = Make(0);
  SetWindowTextW(edit, u"abcdef");
  struct Case {
    int start, end;
    std::pair<int, int> selection;
  };
  // Reversed ends are swapped, an end of -1 means the end of the text, and 100 is cut to the
  // length, 6. The order matters: the last case expects the caret at 6, where the case before it
  // left it.
  const Case cases[] = {
      {1, 3, {1, 3}}, {4, 2, {2, 4}},   {0, -1, {0, 6}},  {2, 100, {2, 6}},
      {-1, 0, {6, 6}},  // -1 drops the selection, leaving the caret where it was (the end of the last)
  };
  for (const Case& c : cases) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.start), c.end);
    EXPECT_EQ(Selection(edit), c.selection) << c.start << "," << c.end;
  }
  SendMessageW(edit, EM_SETSEL, 2, 5);
  EXPECT_EQ(SendMessageW(edit, EM_GETSEL, 0, 0), MAKELONG(2, 5));
  // The selection 2 to 5 covers "cde". Two characters take its place, so the caret ends up after
  // them at 2 + 2 = 4, with nothing selected.
  Replace(edit, u"XY");
  EXPECT_EQ(Text(edit), u"abXYf");
  EXPECT_EQ(Selection(edit), std::make_pair(4, 4));
}

TEST_F(EditTest, MultiLineEditsCountAndReadTheirLines) {
  HWND edit = Make(ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 7, u"edit", 100);
  SetWindowTextW(edit, u"one\r\ntwo2\r\n\r\nfour");
  EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 4);
  struct Case {
    int line, index, length;
  };
  const Case cases[] = {{0, 0, 3}, {1, 5, 4}, {2, 11, 0}, {3, 13, 4}, {4, -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(c.line), 0), c.index) << c.line;
    if (c.index >= 0) {
      EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(c.index), 0), c.length) << c.line;
      EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(c.index), 0), c.line);
    }
  }
  char16_t buffer[16] = {};
  // EM_GETLINE reads the buffer's capacity from its first element, and the text it copies
  // overwrites that. The capacity therefore has to be written again before the next read.
  buffer[0] = 16;
  EXPECT_EQ(SendMessageW(edit, EM_GETLINE, 1, reinterpret_cast<LPARAM>(buffer)), 4);
  EXPECT_EQ(std::u16string(buffer, 4), u"two2");
  buffer[0] = 2;  // a short buffer takes what fits, without a terminator
  EXPECT_EQ(SendMessageW(edit, EM_GETLINE, 3, reinterpret_cast<LPARAM>(buffer)), 2);
  EXPECT_EQ(std::u16string(buffer, 2), u"fo");
  EXPECT_EQ(SendMessageW(edit, EM_GETLINE, 9, reinterpret_cast<LPARAM>(buffer)), 0);
  // -1 is the caret's line; the caret's line length with a selection spanning two lines counts what
  // is left unselected on them.
  SendMessageW(edit, EM_SETSEL, 6, 6);
  EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(-1), 0), 5);
  EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 1);
  SendMessageW(edit, EM_SETSEL, 1, 7);
  // The selection 1 to 7 leaves "o" before it on the first line and "o2" after it on the second,
  // hence 1 + 2.
  EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(-1), 0), 1 + 2);
  // A single-line edit has one line, whatever its text.
  HWND single = Make(0, 8);
  SetWindowTextW(single, u"a\r\nb");
  EXPECT_EQ(SendMessageW(single, EM_GETLINECOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(single, EM_LINEINDEX, 1, 0), -1);
}

TEST_F(EditTest, TypedKeysChangeTheTextAndNotifyAsTheUsersChanges) {
  HWND edit = Make(ES_AUTOHSCROLL);
  SetFocus(edit);
  EXPECT_EQ(g_heard, (std::vector<std::pair<int, int>>{{7, EN_SETFOCUS}}));
  g_heard.clear();
  // These are virtual key codes, not characters: pressed without Shift they give lower-case
  // letters. Each key makes its own update and change pair, so two keys give four notifications.
  Type({'H', 'I'});
  EXPECT_EQ(Text(edit), u"hi");
  EXPECT_EQ(g_heard, (std::vector<std::pair<int, int>>{{7, EN_UPDATE}, {7, EN_CHANGE}, {7, EN_UPDATE}, {7, EN_CHANGE}}));
  EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
  // From the end of "hi", Left puts the caret between the letters, Backspace removes the "h", and
  // the new letter goes in before the "i".
  Type({VK_LEFT, VK_BACK, 'X'});
  EXPECT_EQ(Text(edit), u"xi");
  Type({VK_END, VK_RETURN});  // Enter is nothing to a single-line edit
  EXPECT_EQ(Text(edit), u"xi");
  // Undo takes back the typing since the caret moved; a second undo brings it back.
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
  // Only the typed "x" goes; the Backspace before it stays done. Pressing End and Enter in between
  // has not emptied the undo.
  EXPECT_EQ(Text(edit), u"i");
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(Text(edit), u"xi");
  g_heard.clear();
  SetFocus(parent_);
  EXPECT_EQ(g_heard, (std::vector<std::pair<int, int>>{{7, EN_KILLFOCUS}}));
}

TEST_F(EditTest, MultiLineEditsTakeEnterAndTheDialogKeepsEscape) {
  HWND edit = Make(ES_MULTILINE | ES_WANTRETURN, 7, u"edit", 100);
  SetFocus(edit);
  Type({'A', VK_RETURN, 'B'});
  EXPECT_EQ(Text(edit), u"a\r\nb");
  EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 2);
  // The first Backspace removes "b" and the second removes both "\r" and "\n"; taking one
  // character would leave "a\r".
  Type({VK_BACK, VK_BACK});  // the line break goes as one
  EXPECT_EQ(Text(edit), u"a");
  MSG escape{edit, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
  MSG enter{edit, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  // WM_GETDLGCODE may carry the message being handled in lParam, so the answer can differ by key:
  // this edit claims Enter and leaves Escape to the dialog.
  EXPECT_FALSE(SendMessageW(edit, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(&escape)) & DLGC_WANTALLKEYS);
  EXPECT_TRUE(SendMessageW(edit, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS);
  HWND plain = Make(ES_MULTILINE, 8, u"edit", 100);
  // Without ES_WANTRETURN even a multi-line edit leaves Enter to the dialog.
  EXPECT_FALSE(SendMessageW(plain, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS);
  HWND single = Make(0, 9);
  EXPECT_EQ(SendMessageW(single, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);
}

TEST_F(EditTest, TheLimitCutsWhatGoesBeyondItAndSaysSo) {
  HWND edit = Make(0);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 30000);
  SendMessageW(edit, EM_LIMITTEXT, 5, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 5);
  Replace(edit, u"abcdefg");
  EXPECT_EQ(Text(edit), u"abcde");
  // EN_MAXTEXT is the first notification heard, ahead of those for the part that did fit.
  EXPECT_EQ(g_heard.front(), std::make_pair(7, EN_MAXTEXT));
  // A selection replaced makes room; a full edit takes no more typing.
  SendMessageW(edit, EM_SETSEL, 0, 2);
  // Replacing two of the five characters leaves three, so two more fit under the limit and "Z" is
  // cut.
  Replace(edit, u"XYZ");
  EXPECT_EQ(Text(edit), u"XYcde");
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 5, 5);
  Type({'Q'});
  EXPECT_EQ(Text(edit), u"XYcde");
  // A limit of zero does not forbid text; it asks for the largest limit.
  SendMessageW(edit, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
}

TEST_F(EditTest, ReadOnlyEditsRefuseTheUserButNotTheProgram) {
  HWND edit = Make(0);
  SetWindowTextW(edit, u"keep");
  EXPECT_TRUE(SendMessageW(edit, EM_SETREADONLY, TRUE, 0));
  EXPECT_TRUE(GetWindowLongPtrW(edit, GWL_STYLE) & ES_READONLY);
  SetFocus(edit);
  // With everything selected, a typed key, Delete, a paste or a cut would each alter the text if
  // let through, so the one comparison below covers them all.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  Type({'Z', VK_DELETE});
  PutOnClipboard(u"pasted");
  SendMessageW(edit, WM_PASTE, 0, 0);
  SendMessageW(edit, WM_CUT, 0, 0);
  EXPECT_EQ(Text(edit), u"keep");
  // The selection still spans the whole text, so the program's replacement takes the place of
  // "keep" entirely.
  Replace(edit, u"program");
  EXPECT_EQ(Text(edit), u"program");
  SendMessageW(edit, EM_SETREADONLY, FALSE, 0);
  EXPECT_FALSE(GetWindowLongPtrW(edit, GWL_STYLE) & ES_READONLY);
}

TEST_F(EditTest, CopyCutAndPasteGoThroughTheClipboard) {
  HWND edit = Make(0);
  SetWindowTextW(edit, u"one two");
  SendMessageW(edit, EM_SETSEL, 4, 7);
  SendMessageW(edit, WM_COPY, 0, 0);
  EXPECT_EQ(FromClipboard(), u"two");
  SendMessageW(edit, EM_SETSEL, 0, 4);
  SendMessageW(edit, WM_CUT, 0, 0);
  EXPECT_EQ(Text(edit), u"two");
  EXPECT_EQ(FromClipboard(), u"one ");
  // The cut left the caret at the start, so it is moved to the end for the paste to append.
  SendMessageW(edit, EM_SETSEL, 3, 3);
  g_heard.clear();
  SendMessageW(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(edit), u"twoone ");
  EXPECT_EQ(g_heard, (std::vector<std::pair<int, int>>{{7, EN_UPDATE}, {7, EN_CHANGE}}));
  SendMessageW(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(Text(edit), u"two");
  // Ctrl+V typed by the user pastes too; a single-line edit takes the first line only.
  PutOnClipboard(u"first\r\nsecond");
  SetFocus(edit);
  // 0x16 is the control character that Ctrl+V produces, sent directly instead of through the
  // keyboard. The undo left the caret after "two", so the paste lands there.
  SendMessageW(edit, WM_CHAR, 0x16, 0);
  EXPECT_EQ(Text(edit), u"twofirst");
  HWND multi = Make(ES_MULTILINE, 8, u"edit", 100);
  SendMessageW(multi, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(multi), u"first\r\nsecond");
  // WM_CLEAR deletes without the clipboard.
  SendMessageW(multi, EM_SETSEL, 0, 7);
  SendMessageW(multi, WM_CLEAR, 0, 0);
  EXPECT_EQ(Text(multi), u"second");
  EXPECT_EQ(FromClipboard(), u"first\r\nsecond");
}

TEST_F(EditTest, PasswordEditsHideTheirCharacterAndNeverCopy) {
  HWND edit = Make(ES_PASSWORD);
  EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), u'*');
  SetWindowTextW(edit, u"secret");
  // A known text goes on the clipboard first, so a copy or cut that got through would show as a
  // change to it.
  PutOnClipboard(u"before");
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_COPY, 0, 0);
  SendMessageW(edit, WM_CUT, 0, 0);
  EXPECT_EQ(FromClipboard(), u"before");
  EXPECT_EQ(Text(edit), u"secret");
  SendMessageW(edit, EM_SETPASSWORDCHAR, u'#', 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), u'#');
  // Zero turns the masking off and also takes ES_PASSWORD out of the window style.
  SendMessageW(edit, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_FALSE(GetWindowLongPtrW(edit, GWL_STYLE) & ES_PASSWORD);
  EXPECT_EQ(SendMessageW(Make(0, 8), EM_GETPASSWORDCHAR, 0, 0), 0);
}

TEST_F(EditTest, CueBannersBelongToSingleLineEdits) {
  HWND edit = Make(0);
  char16_t buffer[32] = {};
  EXPECT_TRUE(SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(u"Search")));
  EXPECT_TRUE(SendMessageW(edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buffer), 32));
  EXPECT_EQ(std::u16string(buffer), u"Search");
  // The size counts the terminator, so a buffer of 4 receives three characters.
  EXPECT_TRUE(SendMessageW(edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buffer), 4));
  EXPECT_EQ(std::u16string(buffer), u"Sea");
  HWND multi = Make(ES_MULTILINE, 8, u"edit", 100);
  EXPECT_FALSE(SendMessageW(multi, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(u"Search")));
  EXPECT_FALSE(SendMessageW(multi, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buffer), 32));
}

TEST_F(EditTest, LinesScrollWithinTheText) {
  // The edit is only 20 high, so the 11 lines set below, numbered 0 to 10, cannot all be visible
  // and there is something to scroll.
  HWND edit = Make(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 7, u"edit", 20);
  std::u16string text;
  for (int i = 0; i < 10; ++i) text += u"line\r\n";
  text += u"last";
  SetWindowTextW(edit, text.c_str());
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  EXPECT_TRUE(SendMessageW(edit, EM_LINESCROLL, 0, 1));
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
  // The count is relative to the present position: 1 + 3 = 4. Amounts that go too far, such as the
  // -100 and 100 below, stop at the ends of the text.
  SendMessageW(edit, EM_LINESCROLL, 0, 3);
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 4);
  SendMessageW(edit, EM_LINESCROLL, 0, -100);
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  SendMessageW(edit, EM_LINESCROLL, 0, 100);
  // How far down the first visible line can go depends on how many lines fit, so it is only
  // bounded here and then kept for the comparisons that follow.
  const auto last = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(last, 0);
  EXPECT_LE(last, 10);
  // The edit's own scroll bar follows, and scrolling it moves the lines.
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &info));
  // The range ends at the number of the last line, 10, not at the count of 11.
  EXPECT_EQ(info.nMax, 10);
  EXPECT_EQ(info.nPos, last);
  EXPECT_TRUE(GetWindowLongPtrW(edit, GWL_STYLE) & WS_VSCROLL);
  SendMessageW(edit, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  g_heard.clear();
  SendMessageW(edit, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
  EXPECT_EQ(g_heard, (std::vector<std::pair<int, int>>{{7, EN_VSCROLL}}));
  // A caret placed beyond the visible lines by typing is scrolled into view.
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(text.size()), static_cast<LPARAM>(text.size()));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  // Scrolling the caret at the very end into view gives the same first line as scrolling down as
  // far as possible.
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), last);
  EXPECT_FALSE(SendMessageW(Make(0, 8), EM_LINESCROLL, 0, 1));
}

TEST_F(EditTest, UndoTakesBackOneChangeAndThenItsUndo) {
  HWND edit = Make(0);
  EXPECT_FALSE(SendMessageW(edit, EM_UNDO, 0, 0));
  Replace(edit, u"first");
  Replace(edit, u" second");
  EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(Text(edit), u"first");
  // WM_UNDO acts on the same single step as EM_UNDO, so here it reverses the undo just made.
  EXPECT_TRUE(SendMessageW(edit, WM_UNDO, 0, 0));
  EXPECT_EQ(Text(edit), u"first second");
  // A replacement that may not be undone leaves nothing to undo.
  Replace(edit, u"!", false);
  EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  Replace(edit, u"?");
  SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
  EXPECT_FALSE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(Text(edit), u"first second!?");
}

TEST_F(EditTest, RichEditsTakeTheirSelectionAsACharacterRange) {
  HWND rich = Make(ES_MULTILINE, 7, RICHEDIT_CLASSW, 60);
  ASSERT_NE(rich, nullptr);
  SetWindowTextW(rich, u"rich text");
  CHARRANGE range{2, 6};
  // The return value is the end of the selection actually set.
  EXPECT_EQ(SendMessageW(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range)), 6);
  EXPECT_EQ(Selection(rich), std::make_pair(2, 6));
  CHARRANGE got{};
  SendMessageW(rich, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.cpMin, 2);
  EXPECT_EQ(got.cpMax, 6);
  // As with EM_SETSEL, an end of -1 selects to the end of the text, here 9.
  range = CHARRANGE{0, -1};
  SendMessageW(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(Selection(rich), std::make_pair(0, 9));
  EXPECT_EQ(SendMessageW(rich, EM_GETLIMITTEXT, 0, 0), 32767);
  // A plain edit knows nothing of character ranges.
  HWND plain = Make(0, 8);
  // The range starts with values no selection could have, so finding them unchanged shows the
  // plain edit did not write to it.
  got = CHARRANGE{-5, -5};
  SendMessageW(plain, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.cpMax, -5);
  // The library that holds the class is the layer itself.
  EXPECT_NE(LoadLibraryW(u"riched20.dll"), nullptr);
}

TEST_F(EditTest, NumberEditsRefuseOtherCharacters) {
  HWND edit = Make(ES_NUMBER);
  SetFocus(edit);
  // The refused letter stands between two digits, which shows that it is dropped alone and the
  // typing after it still arrives.
  Type({'1', 'A', '2'});
  EXPECT_EQ(Text(edit), u"12");
}

}  // namespace
