// Brushes, pens and fonts: the defaults, fonts described directly and standard fonts with their
// registry redefinitions, the objects that follow the system's colours and fonts, and detaching from
// windows; palettes that read and write no files.
#include "qiv/gui/gui/graphics/drawtools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/gui/graphics/palette.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Color;
using QivGuiBase::Dimension;
using QivGuiBase::Registry;

LOGFONTW Described(const Font& font) {
  LOGFONTW lf{};
  EXPECT_EQ(GetObjectW(font.GetHandle(), sizeof lf, &lf), static_cast<int>(sizeof lf));
  return lf;
}

bool SameColor(const Color& a, const Color& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// A top-level window that records the fonts and icons it is given.
class Recording : public AppWindow {
 public:
  std::vector<std::pair<unsigned, long long>> seen;  // (message, first parameter)

 protected:
  long long GenericEvent(Event& e) override {
    if (e.GetCode() == WM_SETFONT || e.GetCode() == WM_SETICON)
      seen.emplace_back(e.GetCode(), static_cast<long long>(e.GetParameter1()));
    e.DoDefault();
    return 0;
  }
};

// A child window that counts the colour notices it hears.
class Child : public BorderWindow {
 public:
  explicit Child(Window* parent) : BorderWindow(parent) {}
  int colourNotices = 0;

 protected:
  long long GenericEvent(Event& e) override {
    if (e.GetCode() == WM_SYSCOLORCHANGE) ++colourNotices;
    e.DoDefault();
    return 0;
  }
};

// The font keys are the company's, made and removed by every test: each test process has a registry
// of its own (earlyplaces.h), so tests running at once never remove each other's.
class DrawTools : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplicationInit();
    QivPlat::ResetSystemParameters();
    fonts_.RemoveKey();
    appFonts_.RemoveKey();
  }
  void TearDown() override {
    fonts_.RemoveKey();
    appFonts_.RemoveKey();
    QivPlat::ResetSystemParameters();
  }
  Registry fonts_{QivGuiBase::RegistryCompany, "Fonts"};
  Registry appFonts_{QivGuiBase::RegistryApplication, "Fonts"};
};

TEST_F(DrawTools, DefaultsOfEmptyAndStandardObjects) {
  const Brush brush;
  EXPECT_FALSE(brush);
  EXPECT_TRUE(brush.IsSolidBrush());
  EXPECT_FALSE(brush.IsNullBrush());
  EXPECT_TRUE(SameColor(brush.GetColor(), Color(255, 255, 255)));
  const Pen pen;
  EXPECT_EQ(pen.GetWidth(), 1);
  EXPECT_EQ(pen.GetLineStyle(), StdLineSolid);
  EXPECT_TRUE(SameColor(pen.GetColor(), Color(0, 0, 0)));
  const Font font;
  EXPECT_EQ(font.GetWeight(), StdWeightLight);
  EXPECT_EQ(font.GetEffect(), 0u);
  EXPECT_EQ(font.GetFaceName().GetLen(), 0u);

  // Hatch styles: 1 and every unknown value hatch horizontally; solid ones have no hatch.
  const Color red(255, 0, 0);
  struct {
    int style;
    StdHatchStyle hatch;
  } hatches[] = {{0, StdHatchSolid}, {1, StdHatchHorizontal}, {2, StdHatchVertical}, {6, StdHatchDiagonalCross},
                 {7, StdHatchHorizontal}, {99, StdHatchHorizontal}};
  for (const auto& c : hatches) {
    SCOPED_TRACE(c.style);
    const Brush b(red, static_cast<StdHatchStyle>(c.style));
    ASSERT_TRUE(b);
    EXPECT_EQ(b.GetHatchStyle(), c.hatch);
    EXPECT_EQ(b.IsHatchedBrush(), c.hatch != StdHatchSolid);
    EXPECT_TRUE(SameColor(b.GetColor(), red));
  }

  // Pen 9 is no pen of the table: the stock white pen. Pen 0 is a white pen of its own, width 0.
  const Pen stock(static_cast<StdPen>(9));
  EXPECT_EQ(stock.GetHandle(), GetStockObject(WHITE_PEN));
  const Pen white(StdPenWhite);
  ASSERT_TRUE(white);
  EXPECT_NE(white.GetHandle(), GetStockObject(WHITE_PEN));
  EXPECT_EQ(white.GetWidth(), 0);
  EXPECT_TRUE(SameColor(white.GetColor(), Color(255, 255, 255)));
  EXPECT_EQ(Pen(StdPenInvisible).GetLineStyle(), StdLineInvisible);
  EXPECT_TRUE(Brush(StdBrushHollow).IsNullBrush());
  EXPECT_EQ(Brush(StdBrushBlack).GetHandle(), GetStockObject(BLACK_BRUSH));
}

TEST_F(DrawTools, PseudoHandlesStandForSystemColoursAndAreNeverDeleted) {
  const DWORD highlight = GetSysColor(COLOR_HIGHLIGHT);
  {
    const Brush brush(reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1), false);
    EXPECT_TRUE(brush.IsSolidBrush());
    EXPECT_FALSE(brush.IsHatchedBrush());
    EXPECT_TRUE(SameColor(brush.GetColor(), Color(GetRValue(highlight), GetGValue(highlight), GetBValue(highlight))));
    const Pen pen(reinterpret_cast<HPEN>(COLOR_HIGHLIGHT + 1), false);
    EXPECT_EQ(pen.GetWidth(), 1);
    EXPECT_EQ(pen.GetLineStyle(), StdLineSolid);
    // A copy needs a description, which a pseudo handle has not.
    EXPECT_FALSE(Brush(reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1), true));
  }
  // Copies of real handles are new objects with the same description.
  const Brush hatched(Color(1, 2, 3), StdHatchCross);
  const Brush copy(hatched.GetHandle(), true);
  EXPECT_NE(copy.GetHandle(), hatched.GetHandle());
  EXPECT_EQ(copy.GetHatchStyle(), StdHatchCross);
  const Pen dashed(Color(9, 8, 7), StdLineDash, 3);
  const Pen penCopy(dashed.GetHandle(), true);
  EXPECT_EQ(penCopy.GetLineStyle(), StdLineDash);
  EXPECT_EQ(penCopy.GetWidth(), 3);
}

TEST_F(DrawTools, FontsDescribedDirectly) {
  struct Case {
    const char* face;
    Dimension size;
    LONG width;
    LONG height;
  } cases[] = {
      {"Arial", Dimension(0, 12), 0, -16},  // 12 points at 96 dots per inch
      {"Arial", Dimension(0, -16), 0, -16},  // a character height in pixels stays
      {"Arial", Dimension(6, 9), 8, -12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.height);
    const Font font(c.face, StdFamilyAny, c.size, StdWeightNormal, 0, StdPitchDefault);
    ASSERT_TRUE(font);
    EXPECT_EQ(font.GetSize().width, c.width);
    EXPECT_EQ(font.GetSize().height, c.height);
  }
  const std::string forty(40, 'x');
  const Font longFace(AnsiStr(forty.c_str()), StdFamilyAny, Dimension(0, 10), StdWeightAny, 0, StdPitchDefault);
  EXPECT_EQ(std::string(longFace.GetFaceName().GetStr()), std::string(31, 'x'));

  const Font styled("Consolas", StdFamilyModern, Dimension(0, 10), StdWeightBold, kFontItalic | kFontStrikeOut,
                    StdPitchFixed);
  const LOGFONTW lf = Described(styled);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfUnderline, 0);
  EXPECT_EQ(lf.lfStrikeOut, 1);
  EXPECT_EQ(lf.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
  EXPECT_EQ(styled.GetFamily(), StdFamilyModern);
  EXPECT_EQ(styled.GetPitch(), StdPitchFixed);
  EXPECT_EQ(styled.GetWeight(), StdWeightBold);
  EXPECT_EQ(styled.GetEffect(), kFontItalic | kFontStrikeOut);
  const Font symbol("Symbol", StdFamilySymbol, Dimension(0, 10), StdWeightAny, 0, StdPitchDefault);
  EXPECT_EQ(Described(symbol).lfCharSet, SYMBOL_CHARSET);
  EXPECT_EQ(symbol.GetFamily(), StdFamilySymbol);
}

TEST_F(DrawTools, StandardFontsAndTheirRedefinitions) {
  const Font helvetica("", StdFontHelvetica10, StdWeightAny, kFontKeepEffect, StdPitchDefault);
  EXPECT_STREQ(helvetica.GetFaceName().GetStr(), "Segoe UI");
  LOGFONTW lf = Described(helvetica);
  EXPECT_EQ(lf.lfHeight, -13);  // 10 points
  EXPECT_EQ(lf.lfWidth, 0);
  EXPECT_EQ(lf.lfWeight, 400);
  EXPECT_EQ(lf.lfPitchAndFamily, 0x22);

  // The requested styling replaces weight, effects and pitch but keeps the family.
  const Font bold("", StdFontHelvetica10, StdWeightBold, kFontUnderline, StdPitchFixed);
  lf = Described(bold);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfUnderline, 1);
  EXPECT_EQ(lf.lfPitchAndFamily, FF_SWISS | FIXED_PITCH);

  // A standard key redefines face and the values it has; the width stays as the table gave it.
  ASSERT_TRUE(fonts_.Write("Courier12", "Mono Face"));
  ASSERT_TRUE(fonts_.Write("Courier12", "Height", 15, false));
  ASSERT_TRUE(fonts_.Write("Courier12", "Weight", 600, false));
  lf = Described(Font("", StdFontCourier12, StdWeightAny, kFontKeepEffect, StdPitchDefault));
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Mono Face");
  EXPECT_EQ(lf.lfHeight, -20);
  EXPECT_EQ(lf.lfWidth, 0);
  EXPECT_EQ(lf.lfWeight, 600);
  EXPECT_EQ(lf.lfPitchAndFamily, 0x31);

  // A value above 26 has no table row and no standard key; only the named keys apply, the
  // application's after the company's. The name is never the face.
  ASSERT_TRUE(fonts_.Write("Default", "Not This"));
  ASSERT_TRUE(fonts_.Write("Titles", "Company Face"));
  ASSERT_TRUE(fonts_.Write("Titles", "Height", 9, false));
  ASSERT_TRUE(appFonts_.Write("Titles", "Width", 5, false));
  const Font named("Titles", static_cast<StdFont>(30), StdWeightAny, kFontKeepEffect, StdPitchDefault);
  lf = Described(named);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Company Face");
  EXPECT_EQ(lf.lfHeight, -12);
  EXPECT_EQ(lf.lfWidth, 7);
  EXPECT_EQ(lf.lfWeight, 0);
  EXPECT_EQ(std::u16string(Described(Font("Nowhere", static_cast<StdFont>(30), StdWeightAny, kFontKeepEffect,
                                          StdPitchDefault)).lfFaceName),
            u"");
}

TEST_F(DrawTools, CaptionFontFollowsTheSystemUntilRedefined) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  Font caption("", StdFontCaption, StdWeightBold, kFontKeepEffect, StdPitchDefault);
  EXPECT_EQ(std::u16string(Described(caption).lfFaceName), std::u16string(metrics.lfCaptionFont.lfFaceName));
  EXPECT_EQ(caption.GetSize().height, metrics.lfCaptionFont.lfHeight);

  ASSERT_TRUE(fonts_.Write("CaptionFont", "Fixed Caption"));
  ASSERT_TRUE(fonts_.Write("CaptionFont", "Height", 12, false));
  Font redefined("", StdFontCaption, StdWeightAny, kFontKeepEffect, StdPitchDefault);
  EXPECT_EQ(std::u16string(Described(redefined).lfFaceName), u"Fixed Caption");
  EXPECT_EQ(redefined.GetSize().height, -16);

  Recording window;
  window.GetImp()->font = &caption;
  Recording other;
  other.GetImp()->font = &redefined;
  const HFONT fixed = redefined.GetHandle();
  const Font shared(caption);
  window.seen.clear();

  const char16_t face[] = u"QivPlat Fixed";
  std::memcpy(metrics.lfCaptionFont.lfFaceName, face, sizeof face);
  metrics.lfCaptionFont.lfHeight = -30;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, SPIF_SENDCHANGE));

  // The following font got a new handle in place, with its own styling kept; the window was given it.
  // (The new handle may have the old one's value: the old font is gone and its address free again.)
  EXPECT_EQ(shared.GetHandle(), caption.GetHandle());
  const LOGFONTW lf = Described(caption);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"QivPlat Fixed");
  EXPECT_EQ(lf.lfHeight, -30);
  EXPECT_EQ(lf.lfWeight, 700);
  ASSERT_FALSE(window.seen.empty());
  EXPECT_EQ(window.seen.back(), std::make_pair(static_cast<unsigned>(WM_SETFONT),
                                               static_cast<long long>(reinterpret_cast<uintptr_t>(caption.GetHandle()))));
  // The redefined one stays.
  EXPECT_EQ(redefined.GetHandle(), fixed);
  window.GetImp()->font = nullptr;
  other.GetImp()->font = nullptr;
}

TEST_F(DrawTools, StandardColourBrushesAndPensFollowTheSystemColours) {
  Brush window(StdColorWindow, StdHatchSolid);
  Brush hatched(StdColorWindow, StdHatchCross);
  Brush plain(Color(255, 255, 255), StdHatchSolid);
  Pen pen(StdColorWindow, StdLineDot, 2);
  Recording shown;
  Child child(&shown);
  shown.GetImp()->background = &window;
  const HBRUSH plainBefore = plain.GetHandle();

  const INT which[] = {COLOR_WINDOW};
  const COLORREF red[] = {RGB(200, 10, 20)};
  ASSERT_TRUE(SetSysColors(1, which, red));

  // The rebuilt objects' handles describe the new colour (their values may be the old ones again).
  LOGBRUSH drawn{};
  ASSERT_EQ(GetObjectW(window.GetHandle(), sizeof drawn, &drawn), static_cast<int>(sizeof drawn));
  EXPECT_EQ(drawn.lbStyle, static_cast<UINT>(BS_SOLID));
  EXPECT_EQ(drawn.lbColor & 0xFFFFFFu, RGB(200, 10, 20));
  EXPECT_TRUE(SameColor(shown.GetImp()->background->GetColor(), Color(200, 10, 20)));
  EXPECT_EQ(shown.GetImp()->background->GetHandle(), window.GetHandle());
  EXPECT_EQ(hatched.GetHatchStyle(), StdHatchCross);
  EXPECT_TRUE(SameColor(hatched.GetColor(), Color(200, 10, 20)));
  EXPECT_TRUE(SameColor(pen.GetColor(), Color(200, 10, 20)));
  LOGPEN line{};
  ASSERT_EQ(GetObjectW(pen.GetHandle(), sizeof line, &line), static_cast<int>(sizeof line));
  EXPECT_EQ(line.lopnColor & 0xFFFFFFu, RGB(200, 10, 20));
  EXPECT_EQ(line.lopnStyle, static_cast<UINT>(PS_DOT));
  EXPECT_EQ(line.lopnWidth.x, 2);
  EXPECT_EQ(pen.GetLineStyle(), StdLineDot);
  EXPECT_EQ(pen.GetWidth(), 2);
  EXPECT_EQ(plain.GetHandle(), plainBefore);
  EXPECT_TRUE(SameColor(plain.GetColor(), Color(255, 255, 255)));
  // The top-level window passed the notice on to its child, which rebuilt nothing more.
  EXPECT_EQ(child.colourNotices, 1);
  shown.GetImp()->background = nullptr;
}

TEST_F(DrawTools, DestroyingAnObjectDetachesItFromWindowsButACopyDoesNot) {
  Recording window;
  WindowImp* imp = window.GetImp();
  auto* font = new Font("Arial", StdFamilyAny, Dimension(0, 10), StdWeightAny, 0, StdPitchDefault);
  auto* brush = new Brush(Color(1, 2, 3), StdHatchSolid);
  auto* pen = new Pen(Color(1, 2, 3), StdLineSolid, 1);
  imp->font = font;
  imp->background = brush;
  imp->brush = brush;
  imp->pen = pen;
  {
    const Font copy(*font);
    const Brush brushCopy(*brush);
    const Pen penCopy(*pen);
  }
  EXPECT_EQ(imp->font, font);
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font->GetHandle()));
  EXPECT_EQ(imp->background, brush);
  EXPECT_EQ(imp->pen, pen);
  EXPECT_TRUE(window.seen.empty());
  const Font survivor(*font);
  delete font;
  delete brush;
  delete pen;
  EXPECT_EQ(imp->font, nullptr);
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_GETFONT, 0, 0), 0);
  EXPECT_EQ(imp->background, nullptr);
  EXPECT_EQ(imp->brush, nullptr);
  EXPECT_EQ(imp->pen, nullptr);
  ASSERT_EQ(window.seen.size(), 1u);
  EXPECT_EQ(window.seen[0], std::make_pair(static_cast<unsigned>(WM_SETFONT), 0LL));
  // The body lives on in the copy.
  EXPECT_TRUE(survivor);
  EXPECT_STREQ(survivor.GetFaceName().GetStr(), "Arial");
}

TEST_F(DrawTools, TextMeasuresOfTheFixedTestFontAreExact) {
  const Font font("QivPlat Fixed", StdFamilyAny, Dimension(0, -20), StdWeightAny, 0, StdPitchDefault);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font.GetHandle());
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 20);
  EXPECT_EQ(tm.tmAscent, 15);
  EXPECT_EQ(tm.tmDescent, 5);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"abcde", 5, &size));
  EXPECT_EQ(size.cx, 50);
  EXPECT_EQ(size.cy, 20);
  int fit = 0;
  int dx[5] = {};
  ASSERT_TRUE(GetTextExtentExPointW(dc, u"abcde", 5, 35, &fit, dx, &size));
  EXPECT_EQ(fit, 3);
  EXPECT_EQ(dx[4], 50);
  SelectObject(dc, old);
  DeleteDC(dc);
}

TEST_F(DrawTools, PaletteFilesAreNeitherReadNorWritten) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("palette-" + std::to_string(getpid()));
  const std::string content = "JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 255 255\r\n";
  { std::ofstream(file, std::ios::binary) << content; }
  const Palette palette(StdPaletteDefault);
  EXPECT_FALSE(palette.Save(AnsiStr(file.string().c_str())));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  Palette loaded(StdPaletteDefault);
  EXPECT_FALSE(loaded.Load(AnsiStr(file.string().c_str())));
  EXPECT_FALSE(loaded);
  std::filesystem::remove(file);
}

}  // namespace
