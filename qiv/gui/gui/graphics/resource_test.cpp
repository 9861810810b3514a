// Resource modules and resource strings: texts with and without byte-order marks, names recorded in
// the shared body, modules loaded as data, and menus from menu resources.
#include "qiv/gui/gui/graphics/resource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/windows.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/menu.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;

std::string Text(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(ResStr, TextsOfRawDataResources) {
  const ResFile helper{AnsiStr(RESOURCE_HELPER)};
  ASSERT_NE(helper.GetHandle(), nullptr);
  struct Case {
    unsigned short number;
    std::string text;
  } cases[] = {
      {1, "abc"},                      // three bytes
      {2, "abc"},                      // after a UTF-8 mark
      {3, ""},                         // a UTF-16 mark: no text
      {4, "\xFF"},                     // one byte, taken as it is
      {5, ""},                         // empty
      {6, std::string("ab\0", 3)},     // a stored zero byte stays
      {99, ""},                        // missing
  };
  for (const Case& c : cases) EXPECT_EQ(Text(ResStr(ResID(c.number, helper))), c.text) << c.number;
}

TEST(ResFile, ANameIsSeenByEveryCopyOfTheFile) {
  const ResFile file{AnsiStr(RESOURCE_HELPER)};
  const ResFile copy = file;
  ResFile assigned;
  assigned = file;
  EXPECT_STREQ(file.GetResName().GetStr(), "");
  const ResID id(AnsiStr("IDR_MAIN"), file);
  EXPECT_EQ(id.number, 0);
  EXPECT_STREQ(file.GetResName().GetStr(), "IDR_MAIN");
  EXPECT_STREQ(copy.GetResName().GetStr(), "IDR_MAIN");
  EXPECT_STREQ(assigned.GetResName().GetStr(), "IDR_MAIN");
  EXPECT_STREQ(id.file.GetResName().GetStr(), "IDR_MAIN");
  // Another file of the same module has a body of its own.
  EXPECT_STREQ(ResFile(file.GetHandle()).GetResName().GetStr(), "");
  // A name finds no resource: lookups go by number, and this one is 0.
  EXPECT_EQ(Text(ResStr(id)), "");
}

TEST(ResFile, OfTheProgramAndOfAMissingPath) {
  EXPECT_EQ(ResFile().GetHandle(), GetModuleHandleA(nullptr));
  const ResFile missing{AnsiStr("/nonexistent/libnothing.so")};
  EXPECT_EQ(missing.GetHandle(), nullptr);
  EXPECT_EQ(Text(ResStr(ResID(1, missing))), "");
  // Its last holder goes without freeing anything; the thread's error mode is back as it was.
  DWORD mode = 0;
  SetThreadErrorMode(0, &mode);
  { const ResFile another{AnsiStr("/nonexistent/libnothing.so")}; }
  EXPECT_EQ(GetThreadErrorMode(), 0u);
  SetThreadErrorMode(mode, nullptr);
}

TEST(ResFile, LoadsTheModuleAsDataWithoutRunningItsConstructor) {
  const std::string marker = std::filesystem::temp_directory_path() / ("qivres-marker-" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  setenv("RESOURCE_HELPER_MARKER", marker.c_str(), 1);
  {
    const ResFile helper{AnsiStr(RESOURCE_HELPER)};
    ASSERT_NE(helper.GetHandle(), nullptr);
    EXPECT_EQ(Text(ResStr(ResID(1, helper))), "abc");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  unsetenv("RESOURCE_HELPER_MARKER");
}

TEST(ResFile, TheLastHolderFreesTheModuleItLoaded) {
  HINSTANCE module;
  {
    const ResFile helper{AnsiStr(RESOURCE_HELPER)};
    module = helper.GetHandle();
    ASSERT_NE(module, nullptr);
    const ResFile copy = helper;
    { const ResID id(1, copy); }
    // Still loaded while a holder remains.
    EXPECT_NE(FindResourceA(module, MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
  }
  // Freed: the handle is no longer a module.
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(module));
}

TEST(MenuResource, AMenuResourceLoadsWithItsItems) {
  GuiApplicationInit();
  const ResFile helper{AnsiStr(RESOURCE_HELPER)};
  const Menu menu{ResID(100, helper)};
  ASSERT_NE(menu.GetHandle(), nullptr);
  ASSERT_EQ(GetMenuItemCount(menu.GetHandle()), 2);
  HMENU file = GetSubMenu(menu.GetHandle(), 0);
  ASSERT_EQ(GetMenuItemCount(file), 4);
  EXPECT_EQ(GetMenuItemID(file, 0), 101u);
  EXPECT_TRUE(menu.IsChecked(102));
  EXPECT_FALSE(menu.IsEnabled(201));
  EXPECT_TRUE(menu.IsEnabled(103));
  // A damaged or missing menu resource gives an empty handle.
  EXPECT_EQ(Menu(ResID(101, helper)).GetHandle(), nullptr);
  EXPECT_EQ(Menu(ResID(100)).GetHandle(), nullptr);
}

}  // namespace
