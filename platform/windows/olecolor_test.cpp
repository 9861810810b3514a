// OLE colours as drawing takes them: RGB colours as they are, system colours from the session's
// table, palette forms only with a palette, everything else refused with the colour left alone.
#include <gtest/gtest.h>

#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/oledoc.h"
#include "plat/screen.h"

namespace {

TEST(OleTranslateColor, EachFormGivesItsColourOrIsRefused) {
  struct {
    LOGPALETTE header;
    PALETTEENTRY more[2];
  } table{{0x300, 3, {{1, 2, 3, 0}}}, {{4, 5, 6, 0}, {7, 8, 9, 0}}};
  HPALETTE palette = CreatePalette(&table.header);
  ASSERT_NE(palette, nullptr);
  const struct {
    OLE_COLOR color;
    bool withPalette;
    HRESULT result;
    COLORREF translated;  // when it succeeds
  } cases[] = {
      {0x00C67200u, false, S_OK, 0x00C67200u},
      {0x00FFFFFFu, true, S_OK, 0x00FFFFFFu},
      {0x80000000u | COLOR_WINDOW, false, S_OK, GetSysColor(COLOR_WINDOW)},
      {0x80000000u | COLOR_BTNFACE, false, S_OK, GetSysColor(COLOR_BTNFACE)},
      {0x80000000u | COLOR_MENUBAR, false, S_OK, GetSysColor(COLOR_MENUBAR)},
      {0x80000000u | (COLOR_MENUBAR + 1), false, E_INVALIDARG, 0},
      {0x01000002u, true, S_OK, 0x01000002u},
      {0x01000003u, true, E_INVALIDARG, 0},
      {0x01000000u, false, E_INVALIDARG, 0},
      {0x02102030u, true, S_OK, 0x02102030u},
      {0x02102030u, false, E_INVALIDARG, 0},
      {0x03000000u, false, E_INVALIDARG, 0},
      {0xFF000000u, false, E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.color << (c.withPalette ? " with palette" : ""));
    COLORREF out = 0xABCDEFu;
    EXPECT_EQ(OleTranslateColor(c.color, c.withPalette ? palette : nullptr, &out), c.result);
    EXPECT_EQ(out, c.result == S_OK ? c.translated : 0xABCDEFu);
    EXPECT_EQ(OleTranslateColor(c.color, c.withPalette ? palette : nullptr, nullptr), c.result) << "only checks";
  }
  DeleteObject(palette);
}

}  // namespace
