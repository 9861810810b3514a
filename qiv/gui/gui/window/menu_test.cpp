// Menus of the library: copies that change get their own Windows menu, items chosen in a tracked
// pop-up reach MenuCommand, free identifiers, defaults and the window's menu operations.
#include "qiv/gui/gui/window/menu.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family.h"

namespace {

using namespace QivGuiGui;

MenuItem Item(ID id, const char* text) {
  MenuItem item;
  item.id = id;
  item.text = text;
  return item;
}

std::u16string TextAt(const Menu& menu, UINT position) {
  char16_t buffer[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = buffer;
  info.cch = 64;
  if (!GetMenuItemInfoW(menu.GetHandle(), position, TRUE, &info)) return u"<none>";
  return buffer;
}

class LibraryMenu : public ::testing::Test {
 protected:
  void SetUp() override { GuiApplicationInit(); }
};

TEST_F(LibraryMenu, AppendingToACopyLeavesTheOriginalsItems) {
  Menu original(false);
  ASSERT_TRUE(original.Append(Item(1, "one")));
  Menu copy(original);
  EXPECT_EQ(copy.GetHandle(), original.GetHandle());  // shared until a change
  ASSERT_TRUE(copy.Append(Item(2, "two")));
  EXPECT_NE(copy.GetHandle(), original.GetHandle());
  EXPECT_EQ(GetMenuItemCount(original.GetHandle()), 1);
  EXPECT_EQ(GetMenuItemCount(copy.GetHandle()), 2);
  EXPECT_EQ(TextAt(copy, 0), u"one");
  // The same for a sub-menu, which is copied too.
  Menu sub(false);
  sub.Append(Item(10, "inner"));
  Menu withSub(false);
  MenuItem popup = Item(0, "sub");
  popup.subMenu = &sub;
  ASSERT_TRUE(withSub.Append(popup));
  Menu other = withSub;
  other.Check(10, true);
  EXPECT_TRUE(other.IsChecked(10));
  EXPECT_FALSE(withSub.IsChecked(10));
  EXPECT_NE(GetSubMenu(other.GetHandle(), 0), GetSubMenu(withSub.GetHandle(), 0));
  // Clearing a shared body leaves the other holder's items.
  Menu third = original;
  third.Clear();
  EXPECT_EQ(GetMenuItemCount(third.GetHandle()), 0);
  EXPECT_EQ(GetMenuItemCount(original.GetHandle()), 1);
}

TEST_F(LibraryMenu, AppendBuildsTheTextAndRefusesWhatItCannotHold) {
  struct Case {
    const char* text;
    const char* shortcut;
    unsigned mnemonic;
    const char16_t* want;
  } cases[] = {
      {"Open", "", 0, u"Open"},
      {"Open", "", 1, u"&Open"},
      {"Open", "", 3, u"Op&en"},
      {"Save", "Ctrl+S", 0, u"Save\tCtrl+S"},
      {"Grüße", "", 3, u"Gr&üße"},
  };
  Menu menu(false);
  UINT position = 0;
  for (const Case& c : cases) {
    MenuItem item = Item(100 + position, c.text);
    item.shortcut = c.shortcut;
    item.mnemonic = c.mnemonic;
    ASSERT_TRUE(menu.Append(item));
    EXPECT_EQ(TextAt(menu, position), c.want);
    ++position;
  }
  EXPECT_FALSE(menu.Append(Item(200, "")));
  // A wrapped menu's items are not removable: no sub-menu may go in.
  HMENU raw = CreatePopupMenu();
  Menu wrapped(raw, false, true);
  Menu sub(false);
  MenuItem popup = Item(0, "sub");
  popup.subMenu = &sub;
  EXPECT_FALSE(wrapped.Append(popup));
  EXPECT_TRUE(wrapped.Append(Item(1, "plain")));
  Menu none(static_cast<HMENU>(nullptr), false, false);
  EXPECT_FALSE(none.Append(Item(1, "x")));
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.Exec(nullptr, 0, 0), 0);
}

TEST_F(LibraryMenu, FreeIdentifiersDefaultsAndStates) {
  Menu menu(false);
  for (ID id = 5000; id < 5100; ++id) menu.Append(Item(id, "taken"));
  for (int i = 0; i < 20; ++i) {
    const ID free = menu.GetFreeItemID();
    EXPECT_GE(free, 5100u);
    EXPECT_LE(free, 5000u + 24998u);
  }
  EXPECT_EQ(menu.GetDefault(), 0u);
  menu.Enable(5003, false);
  EXPECT_FALSE(menu.IsEnabled(5003));
  EXPECT_TRUE(menu.IsEnabled(5004));
  EXPECT_FALSE(menu.IsEnabled(4));  // no such item
  ASSERT_TRUE(menu.SetDefault(5003));
  EXPECT_EQ(menu.GetDefault(), 5003u);  // disabled ones count
}

// A window that chooses an item of its tracked pop-up as soon as the menu waits, and records the
// commands it gets.
class Chooser final : public AppWindow {
 public:
  UINT choose = 0;
  std::vector<ID> commands;
  std::vector<Menu*> menus;

 protected:
  long long GenericEvent(Event& e) override {
    if (e.GetCode() == WM_ENTERIDLE && e.GetParameter1() == MSGF_MENU) {
      SendMessageW(reinterpret_cast<HWND>(e.GetParameter2()), choose ? WM_COMMAND : WM_CANCELMODE, choose, 0);
      return 0;
    }
    e.DoDefault();
    return 0;
  }
  void MenuCommand(MenuEvt& e) override {
    commands.push_back(e.GetID());
    menus.push_back(e.GetMenu());
  }
};

TEST_F(LibraryMenu, AnItemChosenInTheTrackedPopUpReachesMenuCommand) {
  Chooser w;
  w.Show(true);
  Menu menu(false);
  menu.Append(Item(5001, "first"));
  menu.Append(Item(5002, "second"));
  Menu bar;
  w.SetMenu(&bar);
  w.choose = 5002;
  EXPECT_TRUE(w.Track(menu, QivGuiBase::Point(5, 5), AlignCenter, ButtonRight));
  ASSERT_EQ(w.commands, std::vector<ID>{5002});
  EXPECT_EQ(w.menus.front(), &menu);  // the tracked menu, not the window's
  EXPECT_EQ(w.GetMenu(), &bar);       // given back afterwards
  w.choose = 0;
  EXPECT_FALSE(w.Track(menu, QivGuiBase::Point(5, 5), AlignLeft, ButtonLeft));
  EXPECT_EQ(w.commands.size(), 1u);
  w.SetMenu(nullptr);
}

TEST_F(LibraryMenu, ExecReturnsTheChosenCommand) {
  AppWindow w;
  w.Show(true);
  Menu menu(false);
  menu.Append(Item(5007, "seven"));
  std::thread chooser([] {
    HWND popup = nullptr;
    while (!(popup = FindWindowW(u"#32768", nullptr))) Sleep(1);
    SendMessageW(popup, WM_COMMAND, 5007, 0);
  });
  EXPECT_EQ(menu.Exec(w.GetHandle(), 10, 10), 5007);
  chooser.join();
}

TEST_F(LibraryMenu, TheWindowsMenuOperationsSendTheirMessages) {
  Chooser w;
  Menu bar;
  bar.Append(Item(7, "on"));
  bar.Append(Item(8, "off"));
  bar.Enable(8, false);
  w.SetMenu(&bar);
  EXPECT_EQ(GetMenu(w.GetHandle()), bar.GetHandle());
  w.CommandMenu(8);  // disabled: nothing
  w.CommandMenu(7);
  EXPECT_EQ(w.commands, std::vector<ID>{7});
  {
    Menu temporary;
    w.SetMenu(&temporary);
  }
  // The menu's end took it from the window.
  EXPECT_EQ(w.GetMenu(), nullptr);
  EXPECT_EQ(GetMenu(w.GetHandle()), nullptr);
}

}  // namespace
