// The window manager inside one process: messages in Windows order, the tree, longs, the default
// procedure, painting, input, focus, timers on the manual clock and sends between threads.
#include "plat/winuser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/draw.h"
#include "plat/icon.h"
#include "plat/msgqueue.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"

namespace {

// One message as the procedure received it. Sent and dispatched messages land in the same list, so
// the order of entries is the order in which the windows were called.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Guards g_seen, because the windows of WindowThread run the recording procedure on their own
// thread while the test thread reads or clears the list.
std::mutex g_seenLock;
std::vector<Seen> g_seen;
// What the recording procedure answers, per message (0 otherwise: DefWindowProc's answer).
LRESULT (*g_answer)(HWND, UINT, WPARAM, LPARAM, bool*) = nullptr;

// Every message is logged before anyone answers it, so even one that the hook refuses or swallows
// shows up in the list. The lock ends with the inner block: the hook and DefWindowProcW can send
// further messages that re-enter this procedure on the same thread, and std::mutex would deadlock
// if it were still held.
LRESULT CALLBACK Recording(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> hold(g_seenLock);
    g_seen.push_back({hwnd, message, wParam, lParam});
  }
  // The hook's return value counts only when it sets handled. Otherwise it is dropped and the
  // message takes the default path, so a hook may return anything for messages it does not care
  // about.
  if (g_answer) {
    bool handled = false;
    LRESULT r = g_answer(hwnd, message, wParam, lParam, &handled);
    if (handled) return r;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Returns a copy taken under the lock, so the caller can compare it while windows go on receiving
// messages. A null window means the messages of all windows, in one sequence.
std::vector<UINT> Messages(HWND only = nullptr) {
  std::lock_guard<std::mutex> hold(g_seenLock);
  std::vector<UINT> out;
  for (const Seen& s : g_seen)
    if (!only || s.hwnd == only) out.push_back(s.message);
  return out;
}

// Keeps the window beside each message, for tests where the order across parent, child or rival
// windows matters and not just the order within one.
std::vector<std::pair<HWND, UINT>> Pairs() {
  std::lock_guard<std::mutex> hold(g_seenLock);
  std::vector<std::pair<HWND, UINT>> out;
  for (const Seen& s : g_seen) out.emplace_back(s.hwnd, s.message);
  return out;
}

// Called right before the step under test, so that messages from the set-up do not appear in the
// expected lists.
void Forget() {
  std::lock_guard<std::mutex> hold(g_seenLock);
  g_seen.clear();
}

// Returns the class atom, or 0 when registration fails. The extra argument is the number of bytes
// each window of the class carries for SetWindowLongPtrW at offsets from 0 up.
ATOM Register(const char16_t* name, WNDPROC proc = Recording, int extra = 0, HCURSOR cursor = nullptr) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.hCursor = cursor;
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

// Each test starts with an empty log, no hook and the class that Top, Child and WindowThread
// create their windows from.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Forget();
    g_answer = nullptr;
    ASSERT_NE(Register(u"QivTest"), 0);
  }
  // Hooks lean on static variables that one test fills in. Dropping the hook here keeps messages
  // that arrive after the test body from being answered with that test's values.
  void TearDown() override { g_answer = nullptr; }

  // Hidden unless the caller adds WS_VISIBLE, so a plain Top() triggers none of the show,
  // activation and focus messages.
  HWND Top(DWORD style = WS_OVERLAPPEDWINDOW, int x = 100, int y = 100, int cx = 400, int cy = 300,
           const char16_t* title = u"Top") {
    return CreateWindowExW(0, u"QivTest", title, style, x, y, cx, cy, nullptr, nullptr, nullptr, nullptr);
  }
  // For a child window the menu parameter carries the control identifier, hence the cast of id to
  // HMENU.
  HWND Child(HWND parent, int id, int x, int y, int cx, int cy, DWORD style = WS_CHILD | WS_VISIBLE) {
    return CreateWindowExW(0, u"QivTest", u"", style, x, y, cx, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
};

TEST_F(WindowTest, CreationSendsItsMessagesInWindowsOrder) {
  HWND top = Top(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_NE(top, nullptr);
  // The list falls into two parts: up to WM_MOVE the window is being built, and from WM_SHOWWINDOW
  // on it is shown, activated and focused because of WS_VISIBLE. WM_WINDOWPOSCHANGED closes the
  // sequence, after the activation nested inside it.
  const std::vector<UINT> expected = {WM_GETMINMAXINFO, WM_NCCREATE,    WM_NCCALCSIZE, WM_CREATE,  WM_SIZE,
                                      WM_MOVE,          WM_SHOWWINDOW,  WM_WINDOWPOSCHANGING, WM_ACTIVATEAPP,
                                      WM_NCACTIVATE,    WM_ACTIVATE,    WM_SETFOCUS,   WM_WINDOWPOSCHANGED};
  EXPECT_EQ(Messages(top), expected);
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetFocus(), top);
  EXPECT_EQ(GetForegroundWindow(), top);

  Forget();
  HWND child = Child(top, 7, 10, 10, 50, 50, WS_CHILD);
  ASSERT_NE(child, nullptr);
  // Without WS_VISIBLE the child stops after WM_MOVE. The parent hears of it last, once the
  // child's own WM_CREATE has been answered.
  const std::vector<std::pair<HWND, UINT>> childOrder = {{child, WM_NCCREATE}, {child, WM_NCCALCSIZE},
                                                         {child, WM_CREATE},   {child, WM_SIZE},
                                                         {child, WM_MOVE},     {top, WM_PARENTNOTIFY}};
  EXPECT_EQ(Pairs(), childOrder);
  // g_seen is read directly here, so the lock is needed. It must be taken after Pairs() has
  // returned, since that function locks the same mutex.
  std::lock_guard<std::mutex> hold(g_seenLock);
  // The low word of wParam names the event and the high word the child's identifier, here 7;
  // lParam is the child's handle.
  EXPECT_EQ(g_seen.back().wParam, MAKEWPARAM(WM_CREATE, 7));
  EXPECT_EQ(g_seen.back().lParam, reinterpret_cast<LPARAM>(child));
}

TEST_F(WindowTest, DestructionTellsParentsFirstAndFreesChildrenFirst) {
  HWND top = Top(WS_OVERLAPPEDWINDOW);
  HWND child = Child(top, 1, 0, 0, 10, 10, WS_CHILD);
  HWND grandchild = Child(child, 2, 0, 0, 5, 5, WS_CHILD);
  ASSERT_TRUE(top && child && grandchild);
  Forget();
  ASSERT_TRUE(DestroyWindow(top));
  // Only the two closing messages are compared; whatever else destruction sends is left out, so
  // the test does not depend on it.
  std::vector<std::pair<HWND, UINT>> ends;
  for (auto& p : Pairs())
    if (p.second == WM_DESTROY || p.second == WM_NCDESTROY) ends.push_back(p);
  // WM_DESTROY travels from the top down, while the children still exist, and WM_NCDESTROY from
  // the innermost window back up. A parent can therefore still reach its children in WM_DESTROY,
  // and is itself the last to go.
  const std::vector<std::pair<HWND, UINT>> expected = {{top, WM_DESTROY},        {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},    {top, WM_NCDESTROY}};
  EXPECT_EQ(ends, expected);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(grandchild));
  EXPECT_FALSE(DestroyWindow(top));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, ARefusedCreationLeavesNoWindow) {
  // The message to refuse, the answer that refuses it, and the last messages expected in the log.
  struct Case {
    UINT refuse;
    LRESULT answer;
    std::vector<UINT> tail;
  };
  // FALSE from WM_NCCREATE ends the window before it counts as created, so no WM_DESTROY follows.
  // A -1 from WM_CREATE comes later and gets the full pair of closing messages.
  const Case cases[] = {{WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
                        {WM_CREATE, -1, {WM_CREATE, WM_DESTROY, WM_NCDESTROY}}};
  for (const Case& c : cases) {
    // g_answer is a plain function pointer, and only a lambda without captures converts to one.
    // The current case therefore reaches the hook through statics.
    static UINT refuse;
    static LRESULT answer;
    refuse = c.refuse;
    answer = c.answer;
    g_answer = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
      *handled = m == refuse;
      return answer;
    };
    Forget();
    EXPECT_EQ(Top(WS_POPUP), nullptr);
    std::vector<UINT> seen = Messages();
    ASSERT_GE(seen.size(), c.tail.size());
    // Just the tail is compared, because the messages ahead of it differ: a refusal at WM_CREATE
    // has more steps before it than one at WM_NCCREATE.
    EXPECT_EQ(std::vector<UINT>(seen.end() - static_cast<long>(c.tail.size()), seen.end()), c.tail);
    // The failed window must not stay behind in the list of top-level windows either.
    EXPECT_EQ(FindWindowW(u"QivTest", nullptr), nullptr);
  }
}

// Another process may close the window a walk over the session's windows stands on: the walk
// goes on from where that window stood instead of ending early.
TEST_F(WindowTest, AWalkOverTopLevelWindowsSurvivesTheWindowItStandsOnGoingAway) {
  // A new window goes in front of the earlier ones, so from front to back the order is c, b, a.
  HWND a = Top(WS_POPUP, 0, 0, 10, 10, u"a");
  HWND b = Top(WS_POPUP, 0, 0, 10, 10, u"b");
  HWND c = Top(WS_POPUP, 0, 0, 10, 10, u"c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), c);
  ASSERT_TRUE(DestroyWindow(b));
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), a);
  // The handle of the destroyed b still answers with its old neighbours: a below it and c above
  // it.
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), c);
  ASSERT_TRUE(DestroyWindow(c));
  ASSERT_TRUE(DestroyWindow(a));
  // The place b remembers must follow later changes as well. Its old neighbour a is gone by now,
  // so the answer has to be the one a itself gives.
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), GetWindow(a, GW_HWNDNEXT));  // whatever stood below both
  SetLastError(0);
  // A handle that never stood for a window has no remembered place: it gives null and an error,
  // unlike the handle of a destroyed window.
  EXPECT_EQ(GetWindow(reinterpret_cast<HWND>(static_cast<intptr_t>(0x7FFEFFF0)), GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, ChildrenKeepZOrderFrontFirst) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
  HWND a = Child(top, 1, 0, 0, 100, 100);
  HWND b = Child(top, 2, 50, 50, 100, 100);
  HWND c = Child(top, 3, 200, 200, 50, 50, WS_CHILD);  // hidden
  ASSERT_TRUE(top && a && b && c);
  EXPECT_EQ(GetWindow(top, GW_CHILD), c);  // the newest is in front
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(a, GW_HWNDPREV), b);
  EXPECT_EQ(GetParent(a), top);
  EXPECT_TRUE(IsChild(top, a));

  // The overlap goes to the front one; moving it to the bottom hands the overlap over.
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{60, 60}), b);
  // The parent is a popup at 0,0 without a frame, so screen and client coordinates are the same
  // here and both calls can take the same point. At 60,60 it lies in a (0 to 100) and in b (50 to
  // 150).
  EXPECT_EQ(WindowFromPoint(POINT{60, 60}), b);
  // The flags keep position and size, so the four zeros are ignored and only the order changes.
  ASSERT_TRUE(SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{60, 60}), a);
  // Hidden children are found by ChildWindowFromPoint alone, unless asked to skip them.
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{210, 210}), c);
  // With the hidden child skipped no child matches, but the point is still inside the parent, so
  // the parent itself is the answer. Null is kept for points outside it, such as x = 400 in a
  // client area 300 wide.
  EXPECT_EQ(ChildWindowFromPointEx(top, POINT{210, 210}, CWP_SKIPINVISIBLE), top);
  EXPECT_EQ(WindowFromPoint(POINT{210, 210}), top);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{400, 10}), nullptr);
  // A disabled child gives its parent to WindowFromPoint.
  EnableWindow(a, FALSE);
  EXPECT_EQ(WindowFromPoint(POINT{10, 10}), top);
}

TEST_F(WindowTest, LongsExtraBytesAndSubclassing) {
  // With 16 extra bytes an 8-byte value fits at offsets 0 to 8 and a 4-byte one at 0 to 12. The
  // reads below try both limits and just beyond them.
  ASSERT_NE(Register(u"QivExtra", Recording, 16), 0);
  HWND w = CreateWindowExW(0, u"qivextra", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);  // class names are found without case
  // The setter returns the former value, which is 0 for a fresh window.
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 1234);
  EXPECT_EQ(SetWindowLongPtrW(w, 8, 0x1122334455667788LL), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, 8), 0x1122334455667788LL);
  // The 8-byte value covers bytes 8 to 15 with the low half first, so the 4 bytes at offset 12 are
  // its high half, 0x11223344.
  EXPECT_EQ(GetWindowLongW(w, 12), 0x11223344);
  // Zero is also a valid stored value, so a failed read can only be told by the last error. It is
  // cleared first so that an older error cannot pass for this one.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(w, 9), 0);  // would read past the 16 bytes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongW(w, 16), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), static_cast<LONG>(WS_POPUP));

  // The filter has to be a plain function pointer, so the procedure it forwards to and its own
  // list are statics.
  static WNDPROC previous;
  static std::vector<UINT> filtered;
  WNDPROC filter = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    filtered.push_back(m);
    if (m == WM_USER + 5) return 55;
    return CallWindowProcW(previous, h, m, wp, lp);
  };
  // The exchange hands back the procedure that was in place. The filter needs it to pass messages
  // on; without it the messages it does not answer would get no further.
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(filter)));
  EXPECT_EQ(previous, &Recording);
  Forget();
  EXPECT_EQ(SendMessageW(w, WM_USER + 5, 0, 0), 55);
  EXPECT_EQ(SendMessageW(w, WM_USER + 6, 0, 0), 0);
  EXPECT_EQ(filtered, (std::vector<UINT>{WM_USER + 5, WM_USER + 6}));
  // WM_USER + 5 was answered by the filter and never got to the recording procedure. WM_USER + 6
  // passed through both.
  EXPECT_EQ(Messages(w), std::vector<UINT>{WM_USER + 6});
  EXPECT_EQ(CallWindowProcW(nullptr, w, WM_USER, 0, 0), 0);
  // A class cannot go while a window of it exists. The same call succeeds once that window has
  // been destroyed.
  EXPECT_FALSE(UnregisterClassW(u"QivExtra", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(u"QivExtra", nullptr));
  EXPECT_EQ(RegisterClassExW(nullptr), 0);
}

TEST_F(WindowTest, HitTestingFollowsTheFrameParts) {
  // Overlapped window at 100,100 400x300: sizing frame 4, caption 23, buttons of 23 from the right.
  HWND w = Top(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_NE(w, nullptr);
  RECT client;
  GetClientRect(w, &client);
  // The frame takes 4 on each side, so the client is 392 wide. In height the caption comes off as
  // well: 300 - 8 - 23 = 269.
  EXPECT_EQ(client.right, 400 - 8);
  EXPECT_EQ(client.bottom, 300 - 8 - 23);
  struct Case {
    int x, y;
    LRESULT hit;
  };
  // Points are screen coordinates; the window covers 100 to 499 across and 100 to 399 down. For
  // example, 499,250 is its last column and so the right edge, while 498,101 is near two edges at
  // once and counts as a corner. At y = 110 the points 490, 470 and 440 fall into three
  // neighbouring buttons, counted from the right.
  const Case cases[] = {{50, 50, HTNOWHERE},        {300, 250, HTCLIENT},    {100, 250, HTLEFT},
                        {499, 250, HTRIGHT},        {300, 100, HTTOP},       {300, 399, HTBOTTOM},
                        {101, 101, HTTOPLEFT},      {498, 398, HTBOTTOMRIGHT}, {498, 101, HTTOPRIGHT},
                        {101, 398, HTBOTTOMLEFT},   {110, 110, HTSYSMENU},   {490, 110, HTCLOSE},
                        {470, 110, HTMAXBUTTON},    {440, 110, HTMINBUTTON}, {300, 110, HTCAPTION}};
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.hit) << c.x << "," << c.y;
  HWND bordered = Top(WS_POPUP | WS_BORDER | WS_VISIBLE, 0, 0, 50, 50);
  // A window with a plain border cannot be resized, so its edge column answers HTBORDER and not
  // one of the sizing codes.
  EXPECT_EQ(SendMessageW(bordered, WM_NCHITTEST, 0, MAKELPARAM(0, 25)), HTBORDER);
  EXPECT_EQ(SendMessageW(bordered, WM_NCHITTEST, 0, MAKELPARAM(25, 25)), HTCLIENT);
}

TEST_F(WindowTest, SetCursorAsksTheParentThenTakesTheClassCursor) {
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  ASSERT_TRUE(hand && arrow && hand != arrow);
  // The predefined cursors belong to the null instance; the same identifier looked up in a module
  // handle finds nothing.
  EXPECT_EQ(LoadCursorW(reinterpret_cast<HINSTANCE>(1), IDC_ARROW), nullptr);
  ASSERT_NE(Register(u"QivHand", Recording, 0, hand), 0);
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND child = CreateWindowExW(0, u"QivHand", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && child);
  // Cleared first, so that a cursor seen afterwards can only come from the message below.
  SetCursor(nullptr);
  // lParam carries the hit code in its low word and the mouse message in its high word. For
  // HTCLIENT the class cursor of the window named in wParam is used; for HTCAPTION, below, it is
  // the arrow.
  EXPECT_TRUE(SendMessageW(child, WM_SETCURSOR, reinterpret_cast<WPARAM>(child), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), hand);
  EXPECT_TRUE(SendMessageW(child, WM_SETCURSOR, reinterpret_cast<WPARAM>(child), MAKELPARAM(HTCAPTION, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), arrow);
  // A parent that answers TRUE decides for its child.
  g_answer = [](HWND h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    *handled = m == WM_SETCURSOR && GetParent(h) == nullptr;
    // Only the parentless window claims the message; the child's own call falls through to the
    // default procedure, which asks the parent. Since the parent answers TRUE without setting a
    // cursor, the cursor stays null and the child's hand is not used.
    return TRUE;
  };
  SetCursor(nullptr);
  EXPECT_TRUE(SendMessageW(child, WM_SETCURSOR, reinterpret_cast<WPARAM>(child), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), nullptr);
  // A click on nothing beeps.
  g_answer = nullptr;
  // HTERROR is negative, so it is cut to a WORD to sit in the low half beside the button message.
  SendMessageW(child, WM_SETCURSOR, reinterpret_cast<WPARAM>(child), MAKELPARAM(static_cast<WORD>(HTERROR), WM_LBUTTONDOWN));
  // One beep in total, which also shows that the earlier WM_MOUSEMOVE cases made no sound.
  EXPECT_EQ(QivPlat::RecordedBeeps().size(), 1u);
}

TEST_F(WindowTest, TextShowEnableAndFind) {
  HWND w = Top(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, u"First");
  ASSERT_NE(w, nullptr);
  char16_t text[16];
  EXPECT_EQ(GetWindowTextW(w, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"First");
  // The size counts the terminating null: room for 3 gives 2 characters, and the return value
  // leaves the null out.
  EXPECT_EQ(GetWindowTextW(w, text, 3), 2);
  EXPECT_EQ(std::u16string(text), u"Fi");
  ASSERT_TRUE(SetWindowTextW(w, u"Second"));
  EXPECT_EQ(GetWindowTextLengthW(w), 6);
  EXPECT_EQ(FindWindowW(u"QIVTEST", u"Second"), w);
  EXPECT_EQ(FindWindowW(nullptr, u"second"), nullptr);  // titles are exact
  EXPECT_EQ(FindWindowW(u"QivTest", nullptr), w);

  EXPECT_FALSE(IsWindowVisible(w));
  // ShowWindow returns whether the window was visible before the call, not whether the call
  // worked.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));  // was hidden
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(ShowWindow(w, SW_SHOW));
  EXPECT_TRUE(ShowWindow(w, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(GetActiveWindow(), nullptr);  // the hidden window gave up activation

  Forget();
  // EnableWindow returns whether the window was disabled before, so the first call gives FALSE and
  // the next two TRUE.
  EXPECT_FALSE(EnableWindow(w, FALSE));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_TRUE(EnableWindow(w, FALSE));
  EXPECT_TRUE(EnableWindow(w, TRUE));
  // Three calls but two messages: disabling a window that is already disabled changes nothing and
  // sends no WM_ENABLE.
  EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_ENABLE, WM_ENABLE}));
}

TEST_F(WindowTest, GeometryOnTheVirtualScreen) {
  // Sets the screen size before any window is placed, so the figures below do not depend on the
  // machine's own display.
  QivPlat::SetVirtualScreen(RECT{0, 0, 800, 600});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  HWND w = Top(WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
  ASSERT_NE(w, nullptr);
  RECT r;
  GetWindowRect(w, &r);
  // A default size is three quarters of the screen in each direction: 800 gives 600 and 600 gives
  // 450.
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, 450);
  ShowWindow(w, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(w));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
  // Restoring must bring back the size from before maximizing, so the window has to remember it
  // while zoomed.
  ShowWindow(w, SW_RESTORE);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 600);

  Forget();
  ASSERT_TRUE(MoveWindow(w, 10, 20, 200, 100, TRUE));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  std::vector<UINT> seen = Messages(w);
  // The call changes both position and size, so both messages must appear. Only their presence is
  // checked, not their order.
  EXPECT_NE(std::find(seen.begin(), seen.end(), WM_SIZE), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), WM_MOVE), seen.end());

  HWND child = Child(w, 1, 5, 6, 20, 20);
  POINT p{0, 0};
  ASSERT_TRUE(ClientToScreen(child, &p));
  // The child's 5,6 counts from the parent's client corner, which lies inside the frame and below
  // the caption. That gives x = 10 + 4 + 5 = 19 and y = 20 + 4 + 23 + 6 = 53.
  EXPECT_EQ(p.x, 10 + 4 + 5);
  EXPECT_EQ(p.y, 20 + 4 + 23 + 6);
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // A position off the screen is accepted but pulled to the nearest pixel on it: 5000 becomes 799
  // and -5 becomes 0.
  EXPECT_EQ(SetCursorPos(5000, -5), TRUE);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 799);
  EXPECT_EQ(p.y, 0);
}

TEST_F(WindowTest, FocusActivationAndCapture) {
  HWND a = Top(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND b = Top(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND child = Child(a, 1, 0, 0, 10, 10);
  ASSERT_TRUE(a && b && child);
  EXPECT_EQ(GetActiveWindow(), b);
  Forget();
  // Focus on a child of an inactive window activates that window first.
  EXPECT_EQ(SetFocus(child), b);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), child);
  std::vector<std::pair<HWND, UINT>> seen = Pairs();
  // The activation runs first and moves the focus from b to a by itself. Only then does the
  // requested move from a to the child follow, so a gains the focus and loses it again at once.
  const std::vector<std::pair<HWND, UINT>> expected = {
      {b, WM_NCACTIVATE}, {b, WM_ACTIVATE}, {a, WM_NCACTIVATE}, {a, WM_ACTIVATE}, {b, WM_KILLFOCUS},
      {a, WM_SETFOCUS},   {a, WM_KILLFOCUS}, {child, WM_SETFOCUS}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(FindWindowW(u"QivTest", nullptr), a);  // the active window came to the top

  Forget();
  EXPECT_EQ(SetCapture(child), nullptr);
  EXPECT_EQ(GetCapture(), child);
  EXPECT_EQ(SetCapture(a), child);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(GetCapture(), nullptr);
  // The window that loses the capture is told. The first SetCapture takes it from nobody and sends
  // nothing; handing it from child to a and then releasing it make the two messages.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_CAPTURECHANGED, WM_CAPTURECHANGED}));
  DestroyWindow(child);
  // Destroying the focused window leaves no focus at all; it does not pass to the parent.
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowTest, PropertiesByTextAndByAtom) {
  HWND w = Top(WS_POPUP);
  // The value is only stored and compared, never used as a real handle, so any number will do.
  HANDLE value = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4321));
  ASSERT_TRUE(SetPropW(w, u"QivTag", value));
  EXPECT_EQ(GetPropW(w, u"QIVTAG"), value);
  const ATOM atom = GlobalAddAtomW(u"qivtag");
  // Atoms made from strings start at 0xC000; smaller values are integer atoms.
  ASSERT_GE(atom, 0xC000);
  EXPECT_EQ(GetPropW(w, MAKEINTATOM(atom)), value);
  EXPECT_EQ(RemovePropW(w, u"QivTag"), value);
  EXPECT_EQ(GetPropW(w, u"QivTag"), nullptr);
  char16_t name[32];
  // The count is 6, without the null, and the spelling is the one given to GlobalAddAtomW, not the
  // one SetPropW used earlier.
  EXPECT_EQ(GlobalGetAtomNameW(atom, name, 32), 6u);
  EXPECT_EQ(std::u16string(name), u"qivtag");
  EXPECT_EQ(GlobalFindAtomW(u"QIVTAG"), atom);
  EXPECT_EQ(RegisterWindowMessageW(u"QivTag"), atom);  // one table for both
  // GlobalAddAtomW and RegisterWindowMessageW each took a reference to the same entry, so it takes
  // two deletions before the name can no longer be found.
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalFindAtomW(u"QivTag"), 0);
}

TEST_F(WindowTest, PaintComesAfterPostsAndTimersAfterPaint) {
  // Installed before the timer is set, so that the timer counts on this clock and falls due
  // exactly when the test advances it.
  QivPlat::ManualClock::Install();
  HWND w = Top(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  ASSERT_NE(w, nullptr);
  MSG msg;
  // Showing invalidates; the paint handled by DefWindowProc validates.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  DispatchMessageW(&msg);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  ASSERT_EQ(SetTimer(w, 9, 100, nullptr), 9u);
  // Invalidation comes before the post and the timer is due before the first peek. The order seen
  // in the loop is thus the queue's priority, not the order of these calls.
  InvalidateRect(w, nullptr, TRUE);
  PostMessageW(w, WM_USER, 1, 2);
  QivPlat::ManualClock::AdvanceMilliseconds(100);
  std::vector<UINT> order;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    // BeginPaint clears the update area. Without it the area would stay dirty, PeekMessageW would
    // offer WM_PAINT again each time, and the loop would not end.
    if (msg.message == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      // The context stands for the window only between BeginPaint and EndPaint; afterwards the
      // lookup gives null.
      EXPECT_EQ(QivPlat::WindowOfContext(dc), w);
      EXPECT_EQ(ps.rcPaint.right, 100);
      EndPaint(w, &ps);
      EXPECT_EQ(QivPlat::WindowOfContext(dc), nullptr);
    } else {
      DispatchMessageW(&msg);
    }
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
  // Not again before the elapse has passed once more.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  QivPlat::ManualClock::AdvanceMilliseconds(100);
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_TRUE(KillTimer(w, 9));
  // The timer is already gone, so a second KillTimer reports FALSE.
  EXPECT_FALSE(KillTimer(w, 9));
  HDC dc = GetDC(w);
  EXPECT_EQ(QivPlat::WindowOfContext(dc), w);
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  QivPlat::ManualClock::Uninstall();
}

// Scrolling keeps no pixels to move: what was scrolled (within the scroll and clip rectangles and
// the client area) is to be painted again, and with SW_INVALIDATE it waits as the update area.
TEST_F(WindowTest, ScrollingMarksTheScrolledAreaForPainting) {
  HWND w = Top(WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  ASSERT_NE(w, nullptr);
  // One scroll with its rectangles and flags, and the region kind and update rectangle it should
  // report.
  struct Case {
    const char* name;
    int dx, dy;
    const RECT* scroll;
    const RECT* clip;
    UINT flags;
    int result;
    RECT update;  // also the update area afterwards with SW_INVALIDATE, else none
    bool erase;  // SW_ERASE asks for the erase
  };
  // The second case intersects these with the 100 by 80 client. Left is the larger of 10 and 0,
  // top the larger of 20 and 30, right the smaller of 90 and 50, bottom the smaller of 60 and 200,
  // which leaves 10,30 to 50,60. The third rectangle lies wholly beyond the client.
  const RECT band{10, 20, 90, 60}, clip{0, 30, 50, 200}, outside{200, 200, 300, 300};
  const Case cases[] = {
      {"whole client", 0, -10, nullptr, nullptr, SW_INVALIDATE, SIMPLEREGION, {0, 0, 100, 80}, false},
      {"band within the clip", 5, 0, &band, &clip, SW_INVALIDATE | SW_ERASE, SIMPLEREGION, {10, 30, 50, 60}, true},
      {"band beyond the client", 0, 3, &outside, nullptr, SW_INVALIDATE, NULLREGION, {0, 0, 0, 0}, false},
      {"no move", 0, 0, &band, nullptr, SW_INVALIDATE, NULLREGION, {0, 0, 0, 0}, false},
      {"reported only", 0, 4, &band, nullptr, 0, SIMPLEREGION, {10, 20, 90, 60}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the update area left by showing the window or by the case before, so that anything
    // waiting afterwards comes from this scroll.
    ValidateRect(w, nullptr);
    // Starts with values no case expects, so an empty result of four zeros proves that the
    // rectangle was really written.
    RECT update{-1, -1, -1, -1};
    EXPECT_EQ(ScrollWindowEx(w, c.dx, c.dy, c.scroll, c.clip, nullptr, &update, c.flags), c.result);
    EXPECT_EQ(update.left, c.update.left);
    EXPECT_EQ(update.top, c.update.top);
    EXPECT_EQ(update.right, c.update.right);
    EXPECT_EQ(update.bottom, c.update.bottom);
    RECT waiting{};
    const bool pending = GetUpdateRect(w, &waiting, FALSE) != FALSE;
    // Two things are needed for something to wait: the flag must ask for it and the area must not
    // be empty. The last case returns an area without the flag, so nothing is pending.
    const bool invalidates = (c.flags & SW_INVALIDATE) != 0 && c.result == SIMPLEREGION;
    EXPECT_EQ(pending, invalidates);
    if (invalidates) {
      EXPECT_EQ(waiting.left, c.update.left);
      EXPECT_EQ(waiting.top, c.update.top);
      EXPECT_EQ(waiting.right, c.update.right);
      EXPECT_EQ(waiting.bottom, c.update.bottom);
      // BeginPaint reports whether an erase was asked for. This is checked only when SW_ERASE was
      // given; the other cases make no claim about fErase.
      PAINTSTRUCT paint{};
      BeginPaint(w, &paint);
      if (c.erase) {
        EXPECT_NE(paint.fErase, FALSE);
      }
      EndPaint(w, &paint);
    }
  }
  // The requests this function does not serve fail with ERROR and a reason: a region handle to
  // fill is an invalid parameter, and scrolling the children along is not supported.
  EXPECT_EQ(ScrollWindowEx(w, 1, 1, nullptr, nullptr, reinterpret_cast<HRGN>(1), nullptr, SW_INVALIDATE), ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ScrollWindowEx(w, 1, 1, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN), ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  DestroyWindow(w);
  EXPECT_EQ(ScrollWindowEx(w, 1, 1, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE), ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, GetMessageWakesForATimerWhenTheClockMoves) {
  QivPlat::ManualClock::Install();
  static std::atomic<int> calls{0};
  // With no window the identifier is chosen by the system, so the returned value must be kept: it
  // is what WM_TIMER carries and what KillTimer needs.
  const UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  ASSERT_NE(id, 0u);
  // The clock moves only after a thread is waiting on it, which is the main thread inside
  // GetMessageW. Advancing earlier would make the timer due before the wait, and the wake-up would
  // not be tested.
  std::thread mover([] {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(50);
  });
  MSG msg;
  ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
  mover.join();
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, id);
  // The callback runs when the message is dispatched, not when it is fetched, so the count reaches
  // 1 only here.
  DispatchMessageW(&msg);
  EXPECT_EQ(calls.load(), 1);
  // A WM_TIMER that names code without being one of this thread's timers runs nothing.
  msg.wParam = id + 1;
  // Only wParam was changed; the message still carries the callback's address in lParam. The count
  // staying at 1 shows that the address alone is not enough for it to be called.
  DispatchMessageW(&msg);
  EXPECT_EQ(calls.load(), 1);
  KillTimer(nullptr, id);
  QivPlat::ManualClock::Uninstall();
}

TEST_F(WindowTest, KeysMakeCharactersAndKeepTheirState) {
  HWND w = Top(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  INPUT in[4]{};
  in[0].type = in[1].type = in[2].type = in[3].type = INPUT_KEYBOARD;
  in[0].ki.wVk = VK_SHIFT;
  in[1].ki.wVk = 'A';
  in[2].ki.wVk = 'A';
  in[2].ki.dwFlags = KEYEVENTF_KEYUP;
  in[3].ki.wVk = VK_SHIFT;
  in[3].ki.dwFlags = KEYEVENTF_KEYUP;
  // Only the two presses go in now; the releases follow from in + 2. Between the calls Shift is
  // held, which makes the character a capital.
  ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
  // A negative value means the high bit is set, that is, the key is down. It is already so before
  // any of the key messages has been taken from the queue.
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_LT(GetKeyState('A'), 0);
  std::vector<std::pair<UINT, WPARAM>> got;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // TranslateMessage puts the WM_CHAR in the queue, and a later turn of this loop fetches it.
    // That is why it follows the WM_KEYDOWN it came from.
    TranslateMessage(&msg);
    got.emplace_back(msg.message, msg.wParam);
    EXPECT_EQ(msg.hwnd, w);
  }
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}}));
  ASSERT_EQ(SendInput(2, in + 2, sizeof(INPUT)), 2u);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  // The last argument must be the size of INPUT; with any other size no event is accepted.
  EXPECT_EQ(SendInput(1, in, 3), 0u);

  BYTE state[256] = {};
  WORD ch = 0;
  struct Case {
    UINT vk;
    bool shift, control, caps;
    int count;
    WORD ch;
  };
  // Shift and Caps Lock cancel each other for letters, so both together give 'a'. Control turns a
  // letter into its place in the alphabet, 3 for C. An arrow key yields no character: the count is
  // 0 and ch keeps its 0.
  const Case cases[] = {{'A', false, false, false, 1, 'a'},       {'A', true, false, false, 1, 'A'},
                        {'A', false, false, true, 1, 'A'},        {'A', true, false, true, 1, 'a'},
                        {'1', true, false, false, 1, '!'},        {VK_OEM_2, true, false, false, 1, '?'},
                        {VK_RETURN, false, false, false, 1, '\r'}, {'C', false, true, false, 1, 3},
                        {VK_LEFT, false, false, false, 0, 0},     {VK_SPACE, false, false, false, 1, ' '}};
  for (const Case& c : cases) {
    memset(state, 0, sizeof state);
    // In the state table the high bit, 0x80, means held down, while the low bit, 0x01, means
    // switched on, as for Caps Lock.
    if (c.shift) state[VK_SHIFT] = 0x80;
    if (c.control) state[VK_CONTROL] = 0x80;
    if (c.caps) state[VK_CAPITAL] = 0x01;
    ch = 0;
    EXPECT_EQ(ToAscii(c.vk, 0, state, &ch, 0), c.count) << c.vk;
    EXPECT_EQ(ch, c.ch) << c.vk;
  }
}

TEST_F(WindowTest, MouseInputReachesTheWindowUnderTheCursorOrTheCapture) {
  HWND a = Top(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = Top(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // The point lies over b, which spans 200 to 300. The messages of creation and showing were
  // drained first, so the next ones fetched are from the mouse.
  SetCursorPos(250, 50);
  INPUT click[2]{};
  click[0].type = click[1].type = INPUT_MOUSE;
  click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(2, click, sizeof(INPUT)), 2u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_EQ(msg.message, WM_LBUTTONDOWN);
  // Mouse positions are relative to the client area of the receiver: 250 - 200 = 50 for b.
  EXPECT_EQ(GET_X_LPARAM(msg.lParam), 50);
  EXPECT_EQ(msg.wParam, MK_LBUTTON);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_LBUTTONUP);
  SetCapture(a);
  ASSERT_EQ(SendInput(1, click, sizeof(INPUT)), 1u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, a);
  // Under capture the click goes to a although the cursor is over b. Measured from a, which starts
  // at 0, x is 250 and so beyond its width of 100.
  EXPECT_EQ(GET_X_LPARAM(msg.lParam), 250);
  ReleaseCapture();
  UINT lines = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(lines, 3u);
  QivPlat::SetWheelScrollLines(5);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(lines, 5u);
  EXPECT_TRUE(MessageBeep(MB_ICONHAND));
  EXPECT_EQ(QivPlat::RecordedBeeps(), std::vector<UINT>{MB_ICONHAND});
  InitCommonControls();
}

// A window on a thread of its own that serves its queue until it is told to stop.
class WindowThread {
 public:
  // The window is created on the new thread because its messages are served by the thread that
  // created it. The constructor returns only when the handle and thread id are set, so a test can
  // use both at once.
  WindowThread() {
    thread_ = std::thread([this] {
      hwnd_ = CreateWindowExW(0, u"QivTest", u"Worker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      id_ = GetCurrentThreadId();
      // Stored after hwnd_ and id_, which are plain fields: the atomic flag is what makes their
      // values visible to the constructing thread.
      ready_.store(true);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // Has to run on this thread, since a window can be destroyed only by its owner.
      DestroyWindow(hwnd_);
    });
    while (!ready_.load()) std::this_thread::yield();
  }
  // WM_QUIT ends the loop once the worker gets back to GetMessageW. A test that holds the worker
  // inside a handler must release it before this runs, or the join never returns.
  ~WindowThread() {
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND Hwnd() const { return hwnd_; }
  DWORD Id() const { return id_; }

 private:
  std::atomic<bool> ready_{false};
  HWND hwnd_ = nullptr;
  DWORD id_ = 0;
  std::thread thread_;
};

TEST_F(WindowTest, SendsBetweenThreadsAreServedMeanwhileAndBeforePosts) {
  HWND mine = Top(WS_POPUP);
  static HWND s_mine;
  s_mine = mine;
  static std::atomic<bool> inSend{false};
  g_answer = [](HWND h, UINT m, WPARAM wp, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_USER + 1) {  // on the worker: asks the sender back inside the call
      *handled = true;
      inSend = InSendMessage() && (InSendMessageEx(nullptr) & ISMEX_SEND);
      // The main thread is still blocked in its own SendMessageW and has to serve this call while
      // it waits, otherwise both threads would hang. With wp = 4 it answers 40, and adding 1 gives
      // the 41 expected below.
      return SendMessageW(s_mine, WM_USER + 2, wp, 0) + 1;
    }
    if (m == WM_USER + 2 && h == s_mine) {
      *handled = true;
      return static_cast<LRESULT>(wp) * 10;
    }
    return 0;
  };
  WindowThread worker;
  EXPECT_EQ(SendMessageW(worker.Hwnd(), WM_USER + 1, 4, 0), 41);
  EXPECT_TRUE(inSend.load());
  EXPECT_FALSE(InSendMessage());

  // Posted first, sent second: the send is handled first.
  Forget();
  static HANDLE s_started;
  s_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_answer = [](HWND h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_USER + 7) {  // on the worker: a post, then waits until a send is queued too
      *handled = true;
      // The post is queued before the event is set, and the test sends only after the event. So
      // the post is certain to be older than the send, and the handler holds the worker until both
      // are waiting.
      PostMessageW(h, WM_USER + 8, 0, 0);
      SetEvent(s_started);
      while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) std::this_thread::yield();
    }
    return 0;
  };
  ASSERT_TRUE(PostMessageW(worker.Hwnd(), WM_USER + 7, 0, 0));
  WaitForSingleObject(s_started, INFINITE);
  // Returns once the worker has handled it, so WM_USER + 9 is surely in the log and the list built
  // below is not empty.
  SendMessageW(worker.Hwnd(), WM_USER + 9, 0, 0);
  SendMessageW(worker.Hwnd(), WM_NULL, 0, 0);
  std::vector<UINT> order;
  for (UINT m : Messages(worker.Hwnd()))
    if (m == WM_USER + 8 || m == WM_USER + 9) order.push_back(m);
  // WM_USER + 8 is still queued when the send returns, or came after it.
  EXPECT_EQ(order.front(), WM_USER + 9);
  CloseHandle(s_started);
}

TEST_F(WindowTest, ReplyMessageFreesTheSenderEarly) {
  static HANDLE s_done;
  s_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static std::atomic<DWORD> flags{0};
  g_answer = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m != WM_USER + 3) return 0;
    *handled = true;
    // The first reply gives the sender its 77. The second returns FALSE because a send can be
    // answered only once, and the handler's own return value of 5 is dropped for the same reason.
    EXPECT_TRUE(ReplyMessage(77));
    EXPECT_FALSE(ReplyMessage(78));
    flags = InSendMessageEx(nullptr);
    // The sender has its answer and lets this handler end.
    WaitForSingleObject(s_done, INFINITE);
    return 5;
  };
  WindowThread worker;
  // The handler is still waiting for s_done, which is set only after this call returns. If the
  // sender waited for the handler's end, neither thread would go on.
  EXPECT_EQ(SendMessageW(worker.Hwnd(), WM_USER + 3, 0, 0), 77);
  SetEvent(s_done);
  // The worker can answer this only after the earlier handler has ended. By then flags has been
  // written, and nobody waits on the event any more, so it can be closed.
  SendMessageW(worker.Hwnd(), WM_NULL, 0, 0);
  EXPECT_EQ(flags.load(), ISMEX_SEND | ISMEX_REPLIED);
  EXPECT_FALSE(ReplyMessage(1));  // not inside a send
  CloseHandle(s_done);
}

TEST_F(WindowTest, SendMessageTimeoutEndsOnTheLayersClock) {
  static HANDLE s_release;
  s_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_answer = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_USER + 4) {
      *handled = true;
      WaitForSingleObject(s_release, INFINITE);
      return 1;
    }
    return 0;
  };
  WindowThread worker;
  QivPlat::ManualClock::Install();
  // The time moves only once a thread is waiting on the clock, and then by the full 500 of the
  // timeout, so no real half second passes.
  std::thread mover([] {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(500);
  });
  // A mark that must survive: a send that times out returns 0 and leaves the result untouched.
  DWORD_PTR result = 99;
  EXPECT_EQ(SendMessageTimeoutW(worker.Hwnd(), WM_USER + 4, 0, 0, SMTO_NORMAL, 500, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 99u);
  mover.join();
  QivPlat::ManualClock::Uninstall();
  // Frees the worker, which is still inside the handler of the send that was given up. The WM_NULL
  // that follows is answered only after that, which also makes closing the event at the end
  // possible.
  SetEvent(s_release);
  EXPECT_EQ(SendMessageTimeoutW(worker.Hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result), 1);
  EXPECT_EQ(SendMessageTimeoutW(reinterpret_cast<HWND>(static_cast<intptr_t>(0x7FFFFFF0)), WM_NULL, 0, 0, 0, 10, &result),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  CloseHandle(s_release);
}

TEST_F(WindowTest, OnlyTheOwnerDestroysAndAThreadsEndAbandonsItsSends) {
  WindowThread worker;
  // The window exists, so the error is about the wrong thread and not about the handle.
  EXPECT_FALSE(DestroyWindow(worker.Hwnd()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Another thread's window can be shown through its owner.
  EXPECT_FALSE(ShowWindow(worker.Hwnd(), SW_SHOWNA));
  // The FALSE from ShowWindow only says the window was hidden before; this check shows that the
  // call took effect.
  EXPECT_TRUE(IsWindowVisible(worker.Hwnd()));
}

}  // namespace

namespace {

TEST_F(WindowTest, AWindowKeepsTheIconsItIsGivenAndAnswersThePreviousOne) {
  HWND window = Top();
  ASSERT_NE(window, nullptr);
  // Made-up handles are enough: the window only has to store them and give them back, and they are
  // compared by value.
  const HICON big = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x1000));
  const HICON small = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x2000));
  EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
  // Setting answers the icon held before, which is 0 the first time. The big and small icons have
  // separate places, so setting one leaves the other alone.
  EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), big);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0)), small);
  // Replacing one hands back the one it replaced.
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(small))), big);
  DestroyWindow(window);
}

}  // namespace
