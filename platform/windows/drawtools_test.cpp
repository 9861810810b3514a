// Pens, hatched and pattern brushes, fonts and their measures, and the system parameters of
// interface fonts and colours with the notices they send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/desktop.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "plat/thread.h"
#include "plat/winuser.h"

namespace {

LOGFONTW Face(const char16_t* face, LONG height, LONG weight = FW_NORMAL) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * 2);
  return lf;
}

struct Measured {
  TEXTMETRICW metrics{};
  SIZE extent{};
};

Measured Measure(const LOGFONTW& lf, const char16_t* text) {
  Measured m;
  HFONT font = CreateFontIndirectW(&lf);
  EXPECT_NE(font, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  EXPECT_TRUE(GetTextMetricsW(dc, &m.metrics));
  EXPECT_TRUE(GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &m.extent));
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(font));
  return m;
}

TEST(DrawingTools, PensAndBrushesAreDescribedAsCreated) {
  HPEN pen = CreatePen(PS_DASHDOT, 3, RGB(1, 2, 3));
  LOGPEN lp{};
  ASSERT_EQ(GetObjectW(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DASHDOT));
  EXPECT_EQ(lp.lopnWidth.x, 3);
  EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
  EXPECT_EQ(CreatePen(9, 1, 0), nullptr);
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(9, 9, 9));
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectW(hatch, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbStyle, BS_HATCHED);
  EXPECT_EQ(lb.lbHatch, static_cast<ULONG_PTR>(HS_DIAGCROSS));
  EXPECT_EQ(CreateHatchBrush(6, 0), nullptr);
  // A pattern brush keeps a bitmap of its own: deleting the caller's leaves it whole.
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, nullptr);
  HBRUSH pattern = CreatePatternBrush(bitmap);
  ASSERT_TRUE(DeleteObject(bitmap));
  ASSERT_EQ(GetObjectW(pattern, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbStyle, BS_PATTERN);
  BITMAP b{};
  EXPECT_EQ(GetObjectW(reinterpret_cast<HGDIOBJ>(lb.lbHatch), sizeof b, &b), static_cast<int>(sizeof b));
  EXPECT_EQ(b.bmWidth, 8);
  LOGBRUSH again{BS_HATCHED, RGB(5, 5, 5), HS_CROSS};
  HBRUSH indirect = CreateBrushIndirect(&again);
  ASSERT_EQ(GetObjectW(indirect, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbHatch, static_cast<ULONG_PTR>(HS_CROSS));
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(hatch), static_cast<HGDIOBJ>(pattern),
                    static_cast<HGDIOBJ>(indirect)})
    EXPECT_TRUE(DeleteObject(o));
  // The system-colour values of class brushes are no objects.
  EXPECT_EQ(GetObjectW(reinterpret_cast<HGDIOBJ>(COLOR_WINDOW + 1), sizeof lb, &lb), 0);
  // Stock pens and fonts stay when deleted.
  HGDIOBJ white = GetStockObject(WHITE_PEN);
  ASSERT_EQ(GetObjectW(white, sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnColor, RGB(255, 255, 255));
  EXPECT_TRUE(DeleteObject(white));
  EXPECT_EQ(GetObjectW(white, sizeof lp, &lp), static_cast<int>(sizeof lp));
  LOGFONTW lf{};
  EXPECT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), static_cast<int>(sizeof lf));
}

TEST(DrawingTools, FontsGiveBackTheirDescriptionAndSelectedObjectsStay) {
  LOGFONTW lf = Face(u"Consolas", -14, FW_BOLD);
  lf.lfItalic = 1;
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  HFONT font = CreateFontIndirectW(&lf);
  LOGFONTW back{};
  ASSERT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(std::memcmp(&lf, &back, sizeof lf), 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font);
  EXPECT_FALSE(DeleteObject(font)) << "a selected font stays";
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(font));
}

TEST(DrawingTools, MeasuresComeFromTheInstalledFaces) {
  // The fixed test face: exact numbers.
  const Measured fixed = Measure(Face(u"QivPlat Fixed", 24), u"12345");
  EXPECT_EQ(fixed.metrics.tmHeight, 24);
  EXPECT_EQ(fixed.metrics.tmAscent, 18);
  EXPECT_EQ(fixed.extent.cx, 60);
  // Real faces: the character height is the em, a larger height measures wider, the monospaced face
  // gives every character one advance, and the substituted faces all resolve.
  const Measured small = Measure(Face(u"Arial", -12), u"Hello, world");
  const Measured large = Measure(Face(u"Arial", -24), u"Hello, world");
  EXPECT_GE(small.metrics.tmHeight, 12);
  EXPECT_LE(small.metrics.tmHeight, 16);
  EXPECT_GT(large.extent.cx, small.extent.cx * 3 / 2);
  EXPECT_EQ(small.extent.cy, small.metrics.tmHeight);
  const Measured ii = Measure(Face(u"Consolas", -16), u"iiii");
  const Measured ww = Measure(Face(u"Consolas", -16), u"wwww");
  EXPECT_EQ(ii.extent.cx, ww.extent.cx);
  EXPECT_EQ(ii.metrics.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the flag is set for variable pitch";
  const Measured proportional = Measure(Face(u"Segoe UI", -16), u"iiii");
  EXPECT_LT(proportional.extent.cx, Measure(Face(u"Segoe UI", -16), u"wwww").extent.cx);
  for (const char16_t* face : {u"Calibri", u"Symbol", u"System", u""}) {
    const Measured m = Measure(Face(face, -16), u"x");
    EXPECT_GT(m.extent.cx, 0);
  }
  // A positive height is the cell's height.
  EXPECT_EQ(Measure(Face(u"Arial", 20), u"x").metrics.tmHeight, 20);
  // The fit and the running extents.
  const LOGFONTW tenPixels = Face(u"QivPlat Fixed", -10);
  HFONT font = CreateFontIndirectW(&tenPixels);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  int fit = -1, dx[3] = {};
  SIZE size{};
  ASSERT_TRUE(GetTextExtentExPointW(dc, u"abc", 3, 9, &fit, dx, &size));
  EXPECT_EQ(fit, 1);
  EXPECT_EQ(dx[0], 5);
  EXPECT_EQ(dx[2], 15);
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"", 0, &size));
  EXPECT_EQ(size.cx, 0);
  EXPECT_FALSE(GetTextExtentPoint32W(dc, u"a", -1, &size));
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteDC(dc);
  DeleteObject(font);
}

struct Heard {
  std::vector<std::pair<UINT, WPARAM>> messages;
};
Heard* g_heard = nullptr;

LRESULT CALLBACK Listener(HWND window, UINT message, WPARAM p1, LPARAM p2) {
  if (g_heard != nullptr && (message == WM_SETTINGCHANGE || message == WM_SYSCOLORCHANGE))
    g_heard->messages.emplace_back(message, p1);
  return DefWindowProcW(window, message, p1, p2);
}

HWND MakeListener() {
  static ATOM atom = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = Listener;
    c.lpszClassName = u"SettingsListener";
    return RegisterClassExW(&c);
  }();
  EXPECT_NE(atom, 0);
  return CreateWindowExW(0, u"SettingsListener", u"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// A metafile may ask for any size: the largest heights and widths still measure in whole, ordered
// numbers instead of wrapping around.
TEST(DrawingTools, TheLargestSizesAskedForMeasureWithoutWrappingAround) {
  for (LONG height : {-2147483647L, 2147483647L}) {
    LOGFONTW lf = Face(u"Arial", height);
    lf.lfWidth = 2147483647L;
    const Measured m = Measure(lf, u"Hello");
    EXPECT_GT(m.metrics.tmHeight, 0) << height;
    EXPECT_GE(m.metrics.tmAscent, 0) << height;
    EXPECT_GE(m.metrics.tmDescent, 0) << height;
    EXPECT_EQ(m.metrics.tmHeight, m.metrics.tmAscent + m.metrics.tmDescent) << height;
    EXPECT_GT(m.metrics.tmMaxCharWidth, 0) << height;
    EXPECT_GT(m.extent.cx, 0) << height;
  }
}

TEST(SystemParameters, InterfaceFontsAndHighContrastShareOneStoreAndNotify) {
  QivPlat::ResetSystemParameters();
  Heard heard;
  g_heard = &heard;
  HWND window = MakeListener();
  ASSERT_NE(window, nullptr);

  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
  EXPECT_EQ(std::u16string(m.lfCaptionFont.lfFaceName), u"Segoe UI");
  m.cbSize = 500;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 0, &m, 0));
  m.cbSize = sizeof m;
  m.lfMenuFont.lfHeight = -20;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof m, &m, 0));
  EXPECT_TRUE(heard.messages.empty()) << "no notice without SPIF_SENDCHANGE";
  NONCLIENTMETRICSW read{};
  read.cbSize = sizeof read;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 0, &read, 0));
  EXPECT_EQ(read.lfMenuFont.lfHeight, -20);

  LOGFONTW title = Face(u"QivPlat Fixed", -9);
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETICONTITLELOGFONT, sizeof title, &title, SPIF_SENDCHANGE));
  LOGFONTW titleBack{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof titleBack, &titleBack, 0));
  EXPECT_EQ(titleBack.lfHeight, -9);

  // High contrast set through the UTF-16 form is what the 8-bit form and the desktop state read.
  HIGHCONTRASTW contrast{sizeof contrast, HCF_HIGHCONTRASTON, nullptr};
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof contrast, &contrast, SPIF_SENDCHANGE));
  EXPECT_TRUE(QivPlat::GetDesktopState().highContrast);
  HIGHCONTRASTA narrow{sizeof narrow, 0, nullptr};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof narrow, &narrow, 0));
  EXPECT_EQ(narrow.dwFlags & HCF_HIGHCONTRASTON, HCF_HIGHCONTRASTON);
  contrast.dwFlags = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof contrast, &contrast, 0));
  EXPECT_FALSE(QivPlat::GetDesktopState().highContrast);

  // Colours: set, read back, noticed.
  const INT which[] = {COLOR_HIGHLIGHT, 999};
  const COLORREF colours[] = {RGB(1, 2, 3), RGB(4, 5, 6)};
  ASSERT_TRUE(SetSysColors(2, which, colours));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(1, 2, 3));
  const std::vector<std::pair<UINT, WPARAM>> want = {
      {WM_SETTINGCHANGE, SPI_SETICONTITLELOGFONT}, {WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST}, {WM_SYSCOLORCHANGE, 0}};
  EXPECT_EQ(heard.messages, want);
  QivPlat::ResetSystemParameters();
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 120, 215));
  DestroyWindow(window);
  g_heard = nullptr;
}

}  // namespace
