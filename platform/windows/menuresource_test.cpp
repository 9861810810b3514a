// Menus read from a module's menu resource, with their pop-ups, states and separators.
#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"
#include "plat/menu.h"
#include "plat/module.h"
#include "plat/resource.h"
#include "platform/testing/earlyplaces.h"

namespace {

// Loads menus by number from a helper module and compares them with the contents expected there.
// The fixture opens the module for each test and frees it afterwards; Wide converts its path, and
// Text reads an item's caption by position.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Text(HMENU menu, int position) {
  char16_t buffer[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = buffer;
  info.cch = 64;
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) return u"<none>";
  return std::u16string(buffer, info.cch);
}

class MenuResource : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as a data file, the module offers its resources without its code being run.
    module_ = LoadLibraryExW(Wide(RESOURCE_HELPER).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A fatal failure in SetUp skips the test body, so no test works with a null module.
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(MenuResource, LoadsWithItsItems) {
  HMENU menu = LoadMenuA(module_, MAKEINTRESOURCE(100));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(Text(menu, 0), u"&File");
  EXPECT_EQ(Text(menu, 1), u"&Help");
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_NE(file, nullptr);
  // The separator counts as an item, so "E&xit" stands at position 3.
  ASSERT_EQ(GetMenuItemCount(file), 4);
  EXPECT_EQ(GetMenuItemID(file, 0), 101u);
  EXPECT_EQ(Text(file, 0), u"&Open");
  EXPECT_EQ(GetMenuState(file, 102, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(Text(file, 3), u"E&xit");
  HMENU help = GetSubMenu(menu, 1);
  ASSERT_NE(help, nullptr);
  ASSERT_EQ(GetMenuItemCount(help), 1);
  EXPECT_EQ(GetMenuItemID(help, 0), 201u);
  // Found by command from the bar, into the pop-up.
  EXPECT_EQ(GetMenuState(menu, 201, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  EXPECT_TRUE(DestroyMenu(menu));
}

TEST_F(MenuResource, CutOrMissingTemplatesGiveNoMenu) {
  // Cleared first, so that the code read below comes from this load and not from an earlier call.
  SetLastError(0);
  EXPECT_EQ(LoadMenuA(module_, MAKEINTRESOURCE(101)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  SetLastError(0);
  // Number 999 is not found at all, while 101 is found but refused when parsed; the two error
  // codes keep these apart.
  EXPECT_EQ(LoadMenuA(module_, MAKEINTRESOURCE(999)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
