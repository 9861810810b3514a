// List boxes and combo boxes through their messages: items, single and extended selection, owner
// drawing, extents and scrolling, keys and clicks, and the notifications their parent sees.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plat/dialog.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

// What the parent window has heard from its list and combo boxes since the test began. ParentProc
// fills it and SetUp empties it. giveHeight goes the other way: a test sets it to choose the
// parent's answer to WM_MEASUREITEM, and 0 leaves the height the control proposed.
struct Heard {
  std::vector<std::pair<int, int>> commands;  // (identifier, code)
  std::vector<UINT> drawn;                     // item identifiers of WM_DRAWITEM
  std::vector<UINT> drawnStates;
  std::vector<ULONG_PTR> deleted;              // item data of WM_DELETEITEM
  UINT measureType = 0;
  UINT giveHeight = 0;
};
Heard g_heard;

// Window procedure of the parent. It records in arrival order what the controls send, so a test
// can compare whole sequences, including notifications that should not be there.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // A control's WM_COMMAND carries its window in lParam, while a menu's has 0 there. The code
      // is read as a signed short because some are negative: LBN_ERRSPACE, -2, would otherwise be
      // recorded as 65534.
      if (lParam != 0) g_heard.commands.emplace_back(LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
      return 0;
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      g_heard.measureType = measure->CtlType;
      if (g_heard.giveHeight != 0) measure->itemHeight = g_heard.giveHeight;
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      g_heard.drawn.push_back(draw->itemID);
      g_heard.drawnStates.push_back(draw->itemState);
      EXPECT_NE(draw->hDC, nullptr);
      // Item -1 is the call for an empty list with the focus, whose rectangle is not checked. The
      // owner-drawn lists of these tests give their items a height of 20, which real items must
      // show here.
      if (draw->itemID != static_cast<UINT>(-1)) {
        EXPECT_EQ(draw->rcItem.bottom - draw->rcItem.top, 20);
      }
      return TRUE;
    }
    case WM_DELETEITEM:
      g_heard.deleted.push_back(reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->itemData);
      return TRUE;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Fixture that gives each test a visible parent window and an empty record. The helpers send
// messages directly, except Press, which goes through the input queue and needs the focus set
// beforehand.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name can be registered once in a process, so the function-local static keeps the
    // result for the later tests, which would otherwise fail on the second registration.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &ParentProc;
      wc.lpszClassName = u"ListTestParent";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    // Cleared before the parent is made. Destroying the previous parent may have added
    // WM_DELETEITEM records after the last test's checks.
    g_heard = Heard{};
    parent_ = CreateWindowExW(0, u"ListTestParent", u"lists", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  // Destroying the parent destroys its children as well, so the tests need not destroy the boxes
  // they make.
  void TearDown() override { DestroyWindow(parent_); }

  // The id travels in the menu argument, as it does for child windows, and comes back as the first
  // number of a recorded command. No border style is added, so for a list with
  // LBS_NOINTEGRALHEIGHT the height is also the height of the client area.
  HWND Make(const char16_t* cls, DWORD style, int height = 100, int id = 5) {
    return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 10, 10, 150, height, parent_,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }

  // For a combo box pass CB_ADDSTRING, because the two kinds of control use different message
  // numbers.
  static void Add(HWND box, std::initializer_list<const char16_t*> texts, UINT message = LB_ADDSTRING) {
    for (const char16_t* text : texts) SendMessageW(box, message, 0, reinterpret_cast<LPARAM>(text));
  }

  static std::u16string TextOf(HWND box, int index, UINT get = LB_GETTEXT, UINT length = LB_GETTEXTLEN) {
    const auto n = SendMessageW(box, length, static_cast<WPARAM>(index), 0);
    if (n < 0) return u"<none>";
    std::u16string text(static_cast<size_t>(n) + 1, u'\0');
    SendMessageW(box, get, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(n));
    return text;
  }

  // Texts longer than 63 characters come back cut, which is enough for the short words used here.
  static std::u16string WindowText(HWND hwnd) {
    char16_t text[64] = {};
    GetWindowTextW(hwnd, text, 64);
    return text;
  }

  // Empties the thread's queue without waiting. TranslateMessage is needed for typed letters: it
  // posts the WM_CHAR that selects by first letter or writes into an edit.
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // SendInput only queues the keys, and Pump then delivers them to the window with the focus, so
  // their effects and notifications are complete on return. The ASSERT leaves this helper alone,
  // not the calling test.
  static void Press(std::initializer_list<WORD> keys) {
    for (WORD key : keys) {
      INPUT in[2] = {};
      in[0].type = in[1].type = INPUT_KEYBOARD;
      in[0].ki.wVk = in[1].ki.wVk = key;
      in[1].ki.dwFlags = KEYEVENTF_KEYUP;
      ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
    }
    Pump();
  }

  // Sends both halves of a click directly, so it works without a cursor position. The height y
  // decides the item, and keys adds MK_SHIFT or MK_CONTROL.
  static void Click(HWND box, int y, WPARAM keys = 0) {
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(5, y));
    SendMessageW(box, WM_LBUTTONUP, keys, MAKELPARAM(5, y));
  }

  HWND parent_ = nullptr;
};

TEST_F(ListTest, ItemsGoWhereTheyAreAskedAndAreFoundByTheirStart) {
  HWND list = Make(u"listbox", LBS_NOTIFY);
  ASSERT_NE(list, nullptr);
  Add(list, {u"pear", u"Apple", u"plum"});
  // Inserting at 1 pushes Apple and plum down. Position -1 appends, here at 4, while 9 lies beyond
  // the five items and is refused rather than moved to the end.
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(u"fig")), 1);
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"kiwi")), 4);
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(u"far")), LB_ERR);
  const std::vector<std::u16string> order = {u"pear", u"fig", u"Apple", u"plum", u"kiwi"};
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TextOf(list, i), order[static_cast<size_t>(i)]);
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 7, 0), LB_ERR);
  struct Case {
    UINT message;
    int after;
    const char16_t* text;
    LRESULT found;
  };
  // A search starts after the given index and wraps. From 0, "p" passes pear and finds plum at 3;
  // from 3 it tries kiwi and then comes round to pear at 0. Case does not matter, and the exact
  // form wants the whole text, so "app" does not find Apple.
  const Case cases[] = {
      {LB_FINDSTRING, -1, u"p", 0},     {LB_FINDSTRING, 0, u"p", 3},      {LB_FINDSTRING, 3, u"P", 0},  // round the end
      {LB_FINDSTRING, -1, u"apP", 2},   {LB_FINDSTRINGEXACT, -1, u"app", LB_ERR},
      {LB_FINDSTRINGEXACT, -1, u"APPLE", 2}, {LB_FINDSTRING, -1, u"x", LB_ERR},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(list, c.message, static_cast<WPARAM>(c.after), reinterpret_cast<LPARAM>(c.text)), c.found)
        << c.after;
  EXPECT_EQ(SendMessageW(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"ki")), 4);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 4);
  // The result is the number of items left, not an index.
  EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 0, 0), 4);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 3);  // the selection moved with its item
  // This removes the selected item itself, kiwi, now at 3. No neighbour inherits the selection, so
  // there is none afterwards. The same index then lies past the three items left and is refused.
  EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 3, 0), 3);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 3, 0), LB_ERR);
  // The program's own changes are not the user's: nothing was told.
  EXPECT_TRUE(g_heard.commands.empty());
  // A sorted list puts its texts in order, without regard to case.
  HWND sorted = Make(u"listbox", LBS_SORT, 100, 6);
  // Added as b, C, a. An order by character code would put the capital C first.
  Add(sorted, {u"b", u"C", u"a"});
  EXPECT_EQ(TextOf(sorted, 0) + TextOf(sorted, 1) + TextOf(sorted, 2), u"abC");
}

TEST_F(ListTest, SingleSelectionListsHaveOneCurrentItem) {
  HWND list = Make(u"listbox", 0);
  Add(list, {u"a", u"b", u"c"});
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETSEL, 0, 0), 0);
  // Index 3 is one past the last of three items. The refused call leaves the earlier selection in
  // place.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 3, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
  // The selection belongs to the item, not to the index: inserting above "b" moves it from 1 to 2.
  SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  // Clearing the selection returns LB_ERR even on success, so the next line must ask for the state
  // to tell the two apart.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);  // and yet it worked
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  // The selection messages of multiple selection are refused.
  EXPECT_EQ(SendMessageW(list, LB_SETSEL, TRUE, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), LB_ERR);
}

TEST_F(ListTest, ExtendedSelectionsFollowClicksWithShiftAndControl) {
  HWND list = Make(u"listbox", LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
  // Items of 20 pixels in a box 100 high show all five, and make the clicks below easy to place: y
  // of 10, 30, 50 and 90 are items 0, 1, 2 and 4.
  ASSERT_EQ(SendMessageW(list, LB_SETITEMHEIGHT, 0, 20), 0);
  Add(list, {u"0", u"1", u"2", u"3", u"4"});
  // LB_SETCURSEL belongs to single selection and is refused here; selections are made with
  // LB_SETSEL, whose index is in lParam.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 1, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_SETSEL, TRUE, 1), LB_OKAY);
  EXPECT_EQ(SendMessageW(list, LB_SETSEL, TRUE, 2), LB_OKAY);
  EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), 2);
  // Leaving only item 3: the caret there, everything off, then item 3 on.
  EXPECT_EQ(SendMessageW(list, LB_SETCARETINDEX, 3, 0), LB_OKAY);
  // An index of -1 addresses all items at once, which takes off items 1 and 2.
  SendMessageW(list, LB_SETSEL, FALSE, -1);
  SendMessageW(list, LB_SETSEL, TRUE, 3);
  int items[5] = {};
  // Returns how many indices were written, at most the 5 that fit. The array is used again below.
  EXPECT_EQ(SendMessageW(list, LB_GETSELITEMS, 5, reinterpret_cast<LPARAM>(items)), 1);
  EXPECT_EQ(items[0], 3);
  EXPECT_EQ(SendMessageW(list, LB_GETCARETINDEX, 0, 0), 3);
  // In a multiple-selection list LB_GETCURSEL reports the caret item, so it agrees with
  // LB_GETCARETINDEX.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SendMessageW(list, LB_SETCARETINDEX, 9, 0), LB_ERR);

  g_heard.commands.clear();
  Click(list, 10);                 // item 0 alone
  // Shift selects from the anchor, set by the plain click on item 0, to the item clicked. Control
  // then switches one item and leaves the others, giving 0, 1, 2 and 4.
  Click(list, 50, MK_SHIFT);       // 0 to 2
  Click(list, 90, MK_CONTROL);     // and 4
  EXPECT_EQ(SendMessageW(list, LB_GETSELITEMS, 5, reinterpret_cast<LPARAM>(items)), 4);
  EXPECT_EQ(std::vector<int>(items, items + 4), (std::vector<int>{0, 1, 2, 4}));
  // Control on a selected item takes it out, and the caret follows the click although the item is
  // no longer selected.
  Click(list, 30, MK_CONTROL);     // 1 off again
  EXPECT_EQ(SendMessageW(list, LB_GETSEL, 1, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCARETINDEX, 0, 0), 1);
  std::vector<std::pair<int, int>> expected{{5, LBN_SETFOCUS}};  // the first click took the focus
  // One LBN_SELCHANGE for each of the four clicks, including the one that deselected. The
  // LB_SETSEL calls before were made by the program and are not notified.
  expected.insert(expected.end(), 4, {5, LBN_SELCHANGE});
  EXPECT_EQ(g_heard.commands, expected);
}

TEST_F(ListTest, OwnerDrawnListsAskTheirParentToMeasureAndDraw) {
  // Must be set before the list is made, since a list of fixed item height asks its parent while
  // it is being created.
  g_heard.giveHeight = 20;
  HWND list = Make(u"listbox", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT, 50);
  EXPECT_EQ(g_heard.measureType, ODT_LISTBOX);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 20);
  // An empty list with the focus draws only the focus.
  SetFocus(list);
  // Painting normally waits for an idle queue. UpdateWindow sends it now, so the record is ready
  // for the next line.
  UpdateWindow(list);
  EXPECT_EQ(g_heard.drawn, std::vector<UINT>{static_cast<UINT>(-1)});
  Add(list, {u"a", u"b", u"c", u"d"});
  EXPECT_EQ(TextOf(list, 2), u"c");  // the strings are kept for the owner
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  // Both records are emptied together, as their entries belong in pairs: drawnStates[i] is the
  // state for drawn[i].
  g_heard.drawn.clear();
  g_heard.drawnStates.clear();
  UpdateWindow(list);
  // 50 pixels show items 0, 1 and part of 2.
  EXPECT_EQ(g_heard.drawn, (std::vector<UINT>{0, 1, 2}));
  // Only item 1 carries flags: it is the selected one, and the focus rectangle goes with it.
  EXPECT_EQ(g_heard.drawnStates, (std::vector<UINT>{0, ODS_SELECTED | ODS_FOCUS, 0}));
  SendMessageW(list, LB_SETTOPINDEX, 2, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 2);
  g_heard.drawn.clear();
  UpdateWindow(list);
  // From top index 2 just two of the four items remain, so the last 10 pixels draw no item.
  EXPECT_EQ(g_heard.drawn, (std::vector<UINT>{2, 3}));
  RECT rect{};
  SendMessageW(list, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&rect));
  // Rectangles count from the visible top: item 3 is one row below item 2, so it starts at 20. The
  // point at y 25 falls in that same row, and the zero high word of the result says it was inside
  // the client area.
  EXPECT_EQ(rect.top, 20);
  EXPECT_EQ(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(3, 25)), 3);
}

TEST_F(ListTest, TopIndexAndSelectionKeepTheItemsInView) {
  HWND list = Make(u"listbox", LBS_NOINTEGRALHEIGHT | WS_VSCROLL | LBS_DISABLENOSCROLL, 40);
  SendMessageW(list, LB_SETITEMHEIGHT, 0, 20);  // two items show
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  // With LBS_DISABLENOSCROLL the bar stays when there is nothing to scroll and is disabled instead
  // of hidden, so its values can be read on an empty list.
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(QivPlat::ScrollBarArrows(list, SB_VERT), ESB_DISABLE_BOTH);  // nothing to scroll yet
  EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);
  Add(list, {u"0", u"1", u"2", u"3", u"4", u"5"});
  EXPECT_EQ(QivPlat::ScrollBarArrows(list, SB_VERT), ESB_ENABLE_BOTH);
  SendMessageW(list, LB_SETCURSEL, 4, 0);
  // The list scrolls just far enough: with two rows showing, item 4 becomes the lower one and item
  // 3 the top.
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 3);
  // An existing index is accepted but limited to the last full page, 6 - 2 = 4. Index 6 below
  // names no item and is an error.
  EXPECT_EQ(SendMessageW(list, LB_SETTOPINDEX, 5, 0), LB_OKAY);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 4);  // the last two show, no further
  EXPECT_EQ(SendMessageW(list, LB_SETTOPINDEX, 6, 0), LB_ERR);
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  // The range is that of the item indices, 0 to 5. With a page of 2 the greatest position is 5 - 2
  // + 1 = 4, the same limit as for the top index.
  EXPECT_EQ(info.nMax, 5);
  EXPECT_EQ(info.nPage, 2u);
  EXPECT_EQ(info.nPos, 4);
  SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
}

TEST_F(ListTest, TheHorizontalExtentSetsTheHorizontalBar) {
  HWND list = Make(u"listbox", WS_HSCROLL | LBS_DISABLENOSCROLL);
  EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), 0);
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 400, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), 400);
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &info));
  // The range counts from 0, so an extent of 400 pixels ends at 399. The list is 150 wide, which
  // leaves something to scroll.
  EXPECT_EQ(info.nMax, 399);
  EXPECT_EQ(QivPlat::ScrollBarArrows(list, SB_HORZ), ESB_ENABLE_BOTH);
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 20, 0);  // narrower than the list: nothing to scroll
  EXPECT_EQ(QivPlat::ScrollBarArrows(list, SB_HORZ), ESB_DISABLE_BOTH);
}

TEST_F(ListTest, KeysAndDoubleClicksNotifyOnlyWithTheNotifyStyle) {
  HWND list = Make(u"listbox", LBS_NOTIFY);
  SendMessageW(list, LB_SETITEMHEIGHT, 0, 20);
  Add(list, {u"alpha", u"beta", u"gamma"});
  SetFocus(list);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{5, LBN_SETFOCUS}}));
  g_heard.commands.clear();
  // Nothing is selected at first, so the first press selects item 0 and the second item 1.
  Press({VK_DOWN, VK_DOWN});
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
  Press({'G'});  // the first item starting with the letter typed
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
  // The three selection changes come from the three keys. The double click adds LBN_DBLCLK alone.
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{
                                  {5, LBN_SELCHANGE}, {5, LBN_SELCHANGE}, {5, LBN_SELCHANGE}, {5, LBN_DBLCLK}}));
  g_heard.commands.clear();
  SetFocus(parent_);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{5, LBN_KILLFOCUS}}));

  HWND quiet = Make(u"listbox", 0, 100, 6);
  Add(quiet, {u"a", u"b"});
  SetFocus(quiet);
  // Dropped here so that what follows counts only the key and the click.
  g_heard.commands.clear();
  Press({VK_DOWN});
  Click(quiet, 1);
  EXPECT_TRUE(g_heard.commands.empty());
  // Shows that the input did reach the list, so the silence above comes from the missing
  // LBS_NOTIFY.
  EXPECT_EQ(SendMessageW(quiet, LB_GETCURSEL, 0, 0), 0);
}

TEST_F(ListTest, ItemsWithDataAreToldToTheParentAsTheyGo) {
  HWND list = Make(u"listbox", 0);
  Add(list, {u"a", u"b", u"c"});
  // Item 1 keeps its data of 0, and the expected records below show that such an item goes without
  // a WM_DELETEITEM.
  SendMessageW(list, LB_SETITEMDATA, 0, 11);
  SendMessageW(list, LB_SETITEMDATA, 2, 33);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 2, 0), 33);
  SendMessageW(list, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(g_heard.deleted, std::vector<ULONG_PTR>{11});
  // After the deletion "c" sits at index 1 but still has its 33. Destroying the list reports it,
  // and the messages are sent, so the record is complete when DestroyWindow returns.
  DestroyWindow(list);
  EXPECT_EQ(g_heard.deleted, (std::vector<ULONG_PTR>{11, 33}));
}

TEST_F(ListTest, TheRedrawFlagOfAListIsItsNoRedrawStyle) {
  HWND list = Make(u"listbox", 0);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  // The flag is visible to the program as a style bit, set while drawing is off and cleared when
  // it is turned on again.
  EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & LBS_NOREDRAW);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  EXPECT_FALSE(GetWindowLongPtrW(list, GWL_STYLE) & LBS_NOREDRAW);
}

TEST_F(ListTest, DropDownListsShowTheirSelectionAsTheirText) {
  HWND combo = Make(u"combobox", CBS_DROPDOWNLIST | WS_VSCROLL, 100, 8);
  ASSERT_NE(combo, nullptr);
  // This style has no edit child; the text of the combo box is that of its selected item.
  EXPECT_EQ(FindWindowExW(combo, nullptr, u"edit", nullptr), nullptr);
  Add(combo, {u"red", u"green", u"blue"}, CB_ADDSTRING);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
  // The items are now black, red, green, blue, which the indices below rely on.
  EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"black")), 0);
  EXPECT_EQ(TextOf(combo, 2, CB_GETLBTEXT, CB_GETLBTEXTLEN), u"green");
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 3, 0), 3);
  EXPECT_EQ(WindowText(combo), u"blue");
  EXPECT_EQ(GetWindowTextLengthW(combo), 4);
  EXPECT_TRUE(SetWindowTextW(combo, u"RED"));  // picks the item of that text
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  // No item has this text, so the call fails and "red" stays selected; the box cannot show a text
  // outside its list.
  EXPECT_EQ(SendMessageW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"pink")), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"Green")), 2);
  // Both black and blue start with "bl"; the search from the top meets black first.
  EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"bl")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0), CB_ERR);
  EXPECT_EQ(WindowText(combo), u"");
  EXPECT_EQ(SendMessageW(combo, CB_GETEDITSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(g_heard.commands.empty());
}

TEST_F(ListTest, ComboBoxListsOpenMoveAndCloseWithTheirNotifications) {
  HWND combo = Make(u"combobox", CBS_DROPDOWNLIST, 100, 8);
  Add(combo, {u"one", u"two", u"three"}, CB_ADDSTRING);
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  SetFocus(combo);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{8, CBN_SETFOCUS}}));
  g_heard.commands.clear();
  EXPECT_TRUE(SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0));
  EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  // Down moves within the open list and Return accepts the item and closes it, hence CBN_SELENDOK
  // before CBN_CLOSEUP.
  Press({VK_DOWN, VK_RETURN});
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{
                                  {8, CBN_DROPDOWN}, {8, CBN_SELCHANGE}, {8, CBN_SELENDOK}, {8, CBN_CLOSEUP}}));
  // Escape takes the list back to the item it had when it opened.
  g_heard.commands.clear();
  // F4 opens the list and Down moves to item 2, which is notified. Going back to item 1 on Escape
  // is not reported as another change; the parent learns of it from CBN_SELENDCANCEL.
  Press({VK_F4, VK_DOWN, VK_ESCAPE});
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{
                                  {8, CBN_DROPDOWN}, {8, CBN_SELCHANGE}, {8, CBN_SELENDCANCEL}, {8, CBN_CLOSEUP}}));
  g_heard.commands.clear();
  Press({VK_END});  // a closed list moves too
  EXPECT_EQ(WindowText(combo), u"three");
  SetFocus(parent_);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{8, CBN_SELCHANGE}, {8, CBN_KILLFOCUS}}));
}

TEST_F(ListTest, DropDownsKeepTheirTextInAnEditChild) {
  HWND combo = Make(u"combobox", CBS_DROPDOWN | CBS_AUTOHSCROLL, 100, 9);
  HWND edit = FindWindowExW(combo, nullptr, u"edit", nullptr);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetDlgCtrlID(edit), 1001);
  Add(combo, {u"north", u"south"}, CB_ADDSTRING);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(WindowText(edit), u"south");
  EXPECT_EQ(WindowText(combo), u"south");
  // Unlike a drop-down list, this style takes a text that is not among the items.
  SetWindowTextW(combo, u"west");
  EXPECT_EQ(WindowText(edit), u"west");
  EXPECT_TRUE(g_heard.commands.empty());  // the program's changes are not edits

  // The combo box hands the focus to its edit. The parent still hears a single CBN_SETFOCUS, under
  // the identifier of the combo box.
  SetFocus(combo);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{9, CBN_SETFOCUS}}));
  g_heard.commands.clear();
  // The low word is the start and the high word the end, so 4 and 4 put the caret after "west"
  // with nothing selected and the next letter is appended.
  SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(4, 4));
  DWORD start = 0, end = 0;
  SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 4u);
  Press({'Y'});
  EXPECT_EQ(WindowText(combo), u"westy");
  // A typed letter gives two notifications in a fixed order, CBN_EDITUPDATE and then
  // CBN_EDITCHANGE.
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{9, CBN_EDITUPDATE}, {9, CBN_EDITCHANGE}}));
  // The keys of the list reach the combo box from its edit.
  g_heard.commands.clear();
  Press({VK_F4, VK_DOWN, VK_RETURN});
  // Down picks item 0, not the one after "south": the free text set since then stands for no item.
  // Copying the item into the edit is not reported as an edit.
  EXPECT_EQ(WindowText(combo), u"north");
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{
                                  {9, CBN_DROPDOWN}, {9, CBN_SELCHANGE}, {9, CBN_SELENDOK}, {9, CBN_CLOSEUP}}));
  g_heard.commands.clear();
  SetFocus(parent_);
  EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{9, CBN_KILLFOCUS}}));
  // The limit is passed on to the edit child, where the next line reads it back.
  SendMessageW(combo, CB_LIMITTEXT, 3, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 3);
  // Emptying the list clears the text of the edit as well.
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(WindowText(combo), u"");
}

}  // namespace
