// Menus: items by command and by position, states, defaults into pop-ups, removal against deletion,
// and a tracked pop-up menu driven by messages as an automation client would.
#include "plat/menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/msgqueue.h"
#include "plat/screen.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"

namespace {

// Drives the menu calls from the outside and checks their return values, the last error and the
// state read back. The tracking test relies on the three globals: it stores a choice,
// TrackPopupMenu runs its own loop, and OwnerProc, called from inside that loop, sends the choice
// or Escape to the menu window. The other tests need no script; they build small menus, change
// them and free them again.
HWND g_popupSeen = nullptr;
// Set before TrackPopupMenu is called. Zero makes OwnerProc send Escape, so a command numbered
// zero cannot be scripted.
UINT g_chooseOnIdle = 0;
int g_idleCalls = 0;

// TrackPopupMenu does not return until the menu closes, so the test can act on this thread only
// from a message sent during tracking. With MSGF_MENU, WM_ENTERIDLE carries the menu window in
// lParam, which saves a search for it.
LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == MSGF_MENU) {
    ++g_idleCalls;
    g_popupSeen = reinterpret_cast<HWND>(lParam);
    if (g_chooseOnIdle != 0) SendMessageW(g_popupSeen, WM_COMMAND, g_chooseOnIdle, 0);
    else SendMessageW(g_popupSeen, WM_KEYDOWN, VK_ESCAPE, 0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeOwner() {
  // The static initializer runs once per process; registering the same class name a second time
  // would fail. Later calls only create another window.
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = u"MenuOwner";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, u"MenuOwner", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                         nullptr, nullptr, nullptr);
}

std::u16string ItemText(HMENU menu, UINT item, BOOL byPosition) {
  char16_t buffer[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = buffer;
  // cch goes in as the buffer's size in characters and comes back as the text's length, which the
  // return line uses.
  info.cch = 64;
  if (!GetMenuItemInfoW(menu, item, byPosition, &info)) return u"<none>";
  return std::u16string(buffer, info.cch);
}

TEST(Menu, ItemsAreFoundByCommandInsideSubMenusAndByPosition) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(file, MF_STRING, 101, u"&Open"));
  ASSERT_TRUE(AppendMenuW(file, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuW(file, MF_STRING | MF_GRAYED, 102, u"Save"));
  ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"File"));
  EXPECT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(GetSubMenu(bar, 0), file);
  EXPECT_EQ(ItemText(bar, 101, FALSE), u"&Open");
  EXPECT_EQ(ItemText(bar, 0, TRUE), u"File");
  // Item 102 belongs to file but is looked up from bar, so the search has to descend into the
  // pop-up. The mask also shows that the item is not checked.
  EXPECT_EQ(GetMenuState(bar, 102, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED), MF_GRAYED);
  // CheckMenuItem answers with the state before the change, so a first check gives MF_UNCHECKED.
  // The next line reads the same item through file to see the new state.
  EXPECT_EQ(CheckMenuItem(bar, 101, MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(GetMenuState(file, 101, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) & MF_POPUP, MF_POPUP);
  EXPECT_EQ(GetMenuState(bar, 999, MF_BYCOMMAND), 0xFFFFFFFFu);
  // A text longer than the buffer is cut, and the length alone can be asked for.
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  char16_t tiny[3];
  info.dwTypeData = tiny;
  // Three characters hold "&O" and the closing zero, so "&Open" loses its last three letters.
  info.cch = 3;
  ASSERT_TRUE(GetMenuItemInfoW(file, 101, FALSE, &info));
  EXPECT_EQ(std::u16string(tiny), u"&O");
  info.dwTypeData = nullptr;
  ASSERT_TRUE(GetMenuItemInfoW(file, 101, FALSE, &info));
  // The length counts the ampersand and leaves out the closing zero: "&Open" gives 5.
  EXPECT_EQ(info.cch, 5u);
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(file));  // destroyed with its parent
}

TEST(Menu, RemovingKeepsTheSubMenuAndDeletingDestroysIt) {
  HMENU menu = CreatePopupMenu();
  HMENU kept = CreatePopupMenu();
  HMENU gone = CreatePopupMenu();
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(kept), u"kept");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(gone), u"gone");
  ASSERT_TRUE(RemoveMenu(menu, 0, MF_BYPOSITION));
  // Position 0 again: once "kept" is removed, "gone" has moved up from position 1.
  ASSERT_TRUE(DeleteMenu(menu, 0, MF_BYPOSITION));
  EXPECT_EQ(GetMenuItemCount(menu), 0);
  EXPECT_TRUE(IsMenu(kept));
  EXPECT_FALSE(IsMenu(gone));
  EXPECT_FALSE(RemoveMenu(menu, 0, MF_BYPOSITION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));
  // After RemoveMenu nothing owns this menu, so destroying the parent would not free it.
  DestroyMenu(kept);
  DestroyMenu(menu);
}

TEST(Menu, TheDefaultItemIsSearchedIntoPopUpsAndDisabledOnesOnlyWhenAsked) {
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 7, u"inner");
  AppendMenuW(sub, MF_STRING | MF_GRAYED, 8, u"inner grey");
  AppendMenuW(menu, MF_STRING, 5, u"outer");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"sub");
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 0xFFFFFFFFu);
  ASSERT_TRUE(SetMenuDefaultItem(menu, 5, FALSE));
  // The default is a plain command here, so going into pop-ups changes nothing and 5 comes back.
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, GMDI_GOINTOPOPUPS), 5u);
  // By position this time: 1 is the item that opens sub, and it takes over as default from command
  // 5.
  ASSERT_TRUE(SetMenuDefaultItem(menu, 1, TRUE));
  ASSERT_TRUE(SetMenuDefaultItem(sub, 8, FALSE));
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, GMDI_GOINTOPOPUPS), 0xFFFFFFFFu);  // the inner one is grey
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, GMDI_GOINTOPOPUPS | GMDI_USEDISABLED), 8u);
  // Without GMDI_GOINTOPOPUPS the search stops at the item that opens the pop-up and reports its
  // position, 1.
  EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 1u);
  DestroyMenu(menu);
}

TEST(Menu, AWindowsMenuBarIsTakenFromItsClientAreaAndGoesWithIt) {
  HWND owner = MakeOwner();
  RECT before{};
  GetClientRect(owner, &before);
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_STRING, 1, u"x");
  ASSERT_TRUE(SetMenu(owner, bar));
  EXPECT_EQ(GetMenu(owner), bar);
  RECT after{};
  GetClientRect(owner, &after);
  // Client coordinates start at (0, 0), so the height lost to the bar shows up in bottom alone.
  EXPECT_EQ(before.bottom - after.bottom, GetSystemMetrics(SM_CYMENU));
  DestroyWindow(owner);
  EXPECT_FALSE(IsMenu(bar));
}

struct TrackCase {
  const char* name;
  UINT choose;      // 0: escape
  UINT flags;
  // With TPM_RETURNCMD the BOOL carries the chosen identifier, such as 11; without it, only
  // whether something was chosen.
  BOOL result;
  UINT posted;      // the WM_COMMAND identifier the owner finds afterwards, 0 for none
};

TEST(Menu, ATrackedPopUpIsChosenOrDismissedByMessages) {
  const TrackCase cases[] = {
      {"returned", 11, TPM_RETURNCMD, 11, 0},
      {"posted", 12, 0, TRUE, 12},
      {"inside a sub-menu", 21, TPM_RETURNCMD, 21, 0},
      {"grey item refused, then escape", 13, TPM_RETURNCMD, 0, 0},
      {"escape", 0, 0, FALSE, 0},
  };
  HWND owner = MakeOwner();
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 21, u"deep");
  AppendMenuW(menu, MF_STRING, 11, u"one");
  AppendMenuW(menu, MF_STRING, 12, u"two");
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 13, u"grey");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"more");
  // The cases share one menu, so each has to leave it closed and the owner's queue free of
  // WM_COMMAND for the next.
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_chooseOnIdle = c.choose;
    g_idleCalls = 0;
    std::thread escaper;
    BOOL result;
    if (c.choose == 13) {
      // From another thread, without notifications: the window is found by its class, the refused
      // choice answers FALSE and leaves the menu open until it is cancelled.
      std::atomic<LRESULT> answer{-1};
      escaper = std::thread([&] {
        // The thread may start before the menu window exists, so it polls until the class is
        // found.
        HWND popup = nullptr;
        while (!(popup = FindWindowW(u"#32768", nullptr))) Sleep(1);
        // SendMessageW waits for the tracking thread to handle the message, so the answer is
        // stored before the menu is cancelled.
        answer = SendMessageW(popup, WM_COMMAND, 13, 0);
        EXPECT_EQ(reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)), menu);
        // This ends the loop on the main thread; without it TrackPopupMenu would not return and
        // join would not be reached.
        SendMessageW(popup, WM_CANCELMODE, 0, 0);
      });
      // TPM_NONOTIFY keeps WM_ENTERIDLE from the owner, so OwnerProc cannot close the menu before
      // the helper thread has tried the grey item.
      result = TrackPopupMenu(menu, c.flags | TPM_NONOTIFY, 50, 50, 0, owner, nullptr);
      escaper.join();
      EXPECT_EQ(answer.load(), FALSE);
    } else {
      result = TrackPopupMenu(menu, c.flags, 50, 50, 0, owner, nullptr);
      EXPECT_GE(g_idleCalls, 1);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(FindWindowW(u"#32768", nullptr), nullptr);  // the menu window is gone
    MSG msg{};
    // A choice without TPM_RETURNCMD arrives as a posted message. Removing it here keeps command
    // 12 from being found by a later case.
    const bool posted = PeekMessageW(&msg, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE) != FALSE;
    EXPECT_EQ(posted ? static_cast<UINT>(msg.wParam) : 0u, c.posted);
    if (posted) {
      EXPECT_EQ(msg.lParam, 0);
    }
  }
  DestroyMenu(menu);
  DestroyWindow(owner);
}

TEST(Menu, AQuitMetWhileTrackingEndsTheMenuAndIsPostedAgain) {
  HWND owner = MakeOwner();
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"one");
  // The quit is already pending when tracking starts, so the menu's loop meets it without a helper
  // thread.
  PostQuitMessage(9);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, owner, nullptr), 0);
  MSG msg{};
  // Taking the quit out of the queue also keeps it from reaching later tests on this thread.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 9u);
  DestroyMenu(menu);
  DestroyWindow(owner);
}

}  // namespace
