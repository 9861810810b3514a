// Drawing over memory bitmaps: the raster operations' truth tables on monochrome and colour bitmaps,
// the colour and monochrome conversions, DIB rows in and out, stretching, palettes and the rules of
// selecting and deleting objects.
#include "plat/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plat/draw.h"
#include "plat/error.h"
#include "plat/screen.h"
#include "plat/winuser.h"

namespace {

// Checks GDI calls by drawing into small bitmaps and reading the pixels back, mainly with
// GetPixel, against values worked out by hand or by plain C++ functions. Canvas owns a context and
// its bitmap for one scope, the kRops table supplies each raster operation's code with a reference
// function, and FourBit supplies a header with its colour table. The tests share no mutable state,
// so they can run in any order. Within a test, order matters: an object is selected, drawn with,
// replaced by the previous object and only then deleted.
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A memory context with a bitmap of its own selected; both go at the end of the scope.
class Canvas {
 public:
  // Takes ownership of the bitmap. SelectObject returns the object it replaces, which has to be
  // kept because the destructor needs something to put back in the bitmap's place.
  explicit Canvas(HBITMAP bitmap) : dc_(CreateCompatibleDC(nullptr)), bitmap_(bitmap) {
    old_ = SelectObject(dc_, bitmap_);
  }
  Canvas(int width, int height, UINT bpp) : Canvas(CreateBitmap(width, height, 1, bpp, nullptr)) {}
  // The order is needed: DeleteObject refuses a bitmap that is still selected, so the old one goes
  // back in before the canvas's own is deleted.
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  // The bitmap that a new memory context starts with, not owned by the canvas.
  HGDIOBJ old_;
};

// The reference function works on whole words, bit by bit, so the same one serves monochrome
// pixels (one bit taken from the result) and colour pixels (24 bits taken).
struct Rop {
  DWORD code;
  const char* name;
  uint32_t (*f)(uint32_t p, uint32_t s, uint32_t d);
};

// The operations as their names define them, not through their index bytes.
const Rop kRops[] = {
    {SRCCOPY, "SRCCOPY", [](uint32_t, uint32_t s, uint32_t) { return s; }},
    {NOTSRCCOPY, "NOTSRCCOPY", [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
    {SRCAND, "SRCAND", [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
    {SRCERASE, "SRCERASE", [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
    {MERGEPAINT, "MERGEPAINT", [](uint32_t, uint32_t s, uint32_t d) { return ~s | d; }},
    {WHITENESS, "WHITENESS", [](uint32_t, uint32_t, uint32_t) { return ~0u; }},
    {0x7700E6, "DSan", [](uint32_t, uint32_t s, uint32_t d) { return ~(s & d); }},
    {0xE20746, "DSPDxax", [](uint32_t p, uint32_t s, uint32_t d) { return (s & p) | (~s & d); }},
    {0xB8074A, "PSDPxax", [](uint32_t p, uint32_t s, uint32_t d) { return (s & d) | (~s & p); }},
    // A sample of the rest.
    {BLACKNESS, "BLACKNESS", [](uint32_t, uint32_t, uint32_t) { return 0u; }},
    {SRCPAINT, "SRCPAINT", [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
    {SRCINVERT, "SRCINVERT", [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
    {NOTSRCERASE, "NOTSRCERASE", [](uint32_t, uint32_t s, uint32_t d) { return ~(s | d); }},
    {MERGECOPY, "MERGECOPY", [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
    {PATCOPY, "PATCOPY", [](uint32_t p, uint32_t, uint32_t) { return p; }},
    {PATPAINT, "PATPAINT", [](uint32_t p, uint32_t s, uint32_t d) { return p | ~s | d; }},
    {PATINVERT, "PATINVERT", [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
    {DSTINVERT, "DSTINVERT", [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
    {0x00AA0029, "D", [](uint32_t, uint32_t, uint32_t d) { return d; }},
    {0x00960169, "DSPxx", [](uint32_t p, uint32_t s, uint32_t d) { return d ^ s ^ p; }},
};

// Monochrome rows of 2 x 2 pixels, as CreateBitmap takes them (2 bytes a row): the top row's bits,
// then the bottom row's.
HBITMAP Mono2x2(bool a, bool b, bool c, bool d) {
  // The leftmost pixel is the highest bit of a byte, and the second byte of each row is padding to
  // 16 bits. Mono2x2(true, false, false, false) gives 80 00 00 00: only the top-left pixel is set.
  const unsigned char rows[4] = {static_cast<unsigned char>((a ? 0x80 : 0) | (b ? 0x40 : 0)), 0,
                                 static_cast<unsigned char>((c ? 0x80 : 0) | (d ? 0x40 : 0)), 0};
  return CreateBitmap(2, 2, 1, 1, rows);
}

// Eight cases per operation: four pixels, each with another pair of source and destination bits,
// times two brushes. That is the complete truth table of a three-input operation.
TEST(RasterOperations, EveryOperationFollowsItsTruthTableOnMonochromeBitmaps) {
  // Source and destination together give the four combinations; the brush gives the pattern bit.
  const bool s[4] = {true, true, false, false};
  // Paired with the source row above, pixels 0 to 3 hold (s, d) = (1,1), (1,0), (0,1), (0,0).
  const bool d[4] = {true, false, true, false};
  for (const Rop& rop : kRops) {
    for (int p = 0; p < 2; ++p) {
      // Both bitmaps are built anew for each brush, since the blit overwrites the target that the
      // next case would need as input.
      Canvas source(Mono2x2(s[0], s[1], s[2], s[3]));
      Canvas target(Mono2x2(d[0], d[1], d[2], d[3]));
      HBRUSH brush = CreateSolidBrush(p ? kWhite : 0);
      HGDIOBJ old = SelectObject(target.dc(), brush);
      ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 2, 2, source.dc(), 0, 0, rop.code)) << rop.name;
      for (int i = 0; i < 4; ++i) {
        // Each input bit is widened to a word of all ones or all zeros, and one bit of the result
        // is kept. For SRCERASE, pixel 1 has s=1 and d=0, so s & ~d is 1 and white is expected;
        // pixel 0 has d=1 and must be black.
        const bool expected = rop.f(p ? ~0u : 0u, s[i] ? ~0u : 0u, d[i] ? ~0u : 0u) & 1u;
        EXPECT_EQ(GetPixel(target.dc(), i % 2, i / 2), expected ? kWhite : 0u) << rop.name << " p=" << p << " i=" << i;
      }
      // The brush leaves the context before it is deleted, as the next round creates another.
      SelectObject(target.dc(), old);
      DeleteObject(brush);
    }
  }
}

// The channels hold mixed bit patterns, so an operation that treats a pixel as merely black or
// white, or swaps channels, shows up as a wrong colour.
TEST(RasterOperations, ColourBitmapsCombineTheBitsOfEveryChannel) {
  const COLORREF source[4] = {RGB(0x12, 0x34, 0x56), RGB(0xFF, 0x00, 0x80), RGB(0x0F, 0xF0, 0x3C), 0};
  const COLORREF target[4] = {RGB(0xA5, 0x5A, 0x0F), RGB(0x33, 0xCC, 0x99), kWhite, RGB(0x01, 0x02, 0x03)};
  const COLORREF pattern = RGB(0xC3, 0x3C, 0x81);
  for (const Rop& rop : kRops) {
    Canvas s(2, 2, 32), t(2, 2, 32);
    for (int i = 0; i < 4; ++i) {
      SetPixel(s.dc(), i % 2, i / 2, source[i]);
      SetPixel(t.dc(), i % 2, i / 2, target[i]);
    }
    HBRUSH brush = CreateSolidBrush(pattern);
    HGDIOBJ old = SelectObject(t.dc(), brush);
    ASSERT_TRUE(BitBlt(t.dc(), 0, 0, 2, 2, s.dc(), 0, 0, rop.code)) << rop.name;
    // The mask in the check drops the top byte, which the inverting operations set but a COLORREF
    // from GetPixel leaves zero. NOTSRCCOPY on pixel 3 computes ~0 = 0xFFFFFFFF, and the mask
    // makes it 0xFFFFFF, white.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(GetPixel(t.dc(), i % 2, i / 2), rop.f(pattern, source[i], target[i]) & 0xFFFFFFu) << rop.name << " " << i;
    SelectObject(t.dc(), old);
    DeleteObject(brush);
  }
}

// The second half depends on the first: the monochrome bitmap filled by the first blit, bits 1 and
// 0, is the source of the second.
TEST(RasterOperations, ColourToMonochromeAndBack) {
  Canvas colour(2, 1, 32), mono(2, 1, 1);
  SetPixel(colour.dc(), 0, 0, RGB(255, 0, 0));
  SetPixel(colour.dc(), 1, 0, RGB(0, 0, 255));
  // To monochrome: the source's background colour gives 1 (white), all else 0.
  SetBkColor(colour.dc(), RGB(255, 0, 0));
  // The background colour that decides is the one of the source context. Red equals it and becomes
  // 1; blue does not and becomes 0.
  ASSERT_TRUE(BitBlt(mono.dc(), 0, 0, 2, 1, colour.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(mono.dc(), 0, 0), kWhite);
  EXPECT_EQ(GetPixel(mono.dc(), 1, 0), 0u);
  // From monochrome: 1 takes the target's background colour, 0 its text colour.
  SetBkColor(colour.dc(), RGB(0, 255, 0));
  SetTextColor(colour.dc(), RGB(10, 20, 30));
  // Here the colours come from the target context, so the former red pixel turns green and the
  // former blue one takes the text colour.
  ASSERT_TRUE(BitBlt(colour.dc(), 0, 0, 2, 1, mono.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(colour.dc(), 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(colour.dc(), 1, 0), RGB(10, 20, 30));
}

TEST(RasterOperations, MaskPaintingTakesTheBrushWhereTheMaskIsSet) {
  Canvas image(2, 1, 32);
  SetPixel(image.dc(), 0, 0, RGB(1, 2, 3));
  SetPixel(image.dc(), 1, 0, RGB(4, 5, 6));
  Canvas mask(Mono2x2(true, false, false, false));
  // White and black make the mask expand to all ones and all zeros in every channel. With other
  // colours the operation would mix brush and image bits inside a pixel.
  SetBkColor(image.dc(), kWhite);
  SetTextColor(image.dc(), 0);
  HBRUSH brush = CreateSolidBrush(RGB(200, 100, 50));
  HGDIOBJ old = SelectObject(image.dc(), brush);
  // The operation is (s & p) | (~s & d). Pixel 0 has s = 0xFFFFFF and takes the brush, (200, 100,
  // 50); pixel 1 has s = 0 and keeps (4, 5, 6). Only the mask's top row is read, as the blit is
  // one row high.
  ASSERT_TRUE(BitBlt(image.dc(), 0, 0, 2, 1, mask.dc(), 0, 0, 0xE20746));
  EXPECT_EQ(GetPixel(image.dc(), 0, 0), RGB(200, 100, 50));
  EXPECT_EQ(GetPixel(image.dc(), 1, 0), RGB(4, 5, 6));
  SelectObject(image.dc(), old);
  DeleteObject(brush);
}

TEST(RasterOperations, StretchingSamplesTheNearestPixelAndMirrors) {
  Canvas small(2, 2, 32), large(4, 4, 32);
  // The red value numbers the pixels 1 to 4, row by row, so a wrong sample tells where it came
  // from.
  const COLORREF c[4] = {RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0)};
  for (int i = 0; i < 4; ++i) SetPixel(small.dc(), i % 2, i / 2, c[i]);
  ASSERT_TRUE(StretchBlt(large.dc(), 0, 0, 4, 4, small.dc(), 0, 0, 2, 2, SRCCOPY));
  // Each source pixel becomes a 2 x 2 block. The integer divisions pick it: x=3, y=1 gives (1 / 2)
  // * 2 + 3 / 2 = 1, the top-right source pixel.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(large.dc(), x, y), c[(y / 2) * 2 + x / 2]) << x << "," << y;
  // A negative target width mirrors left and right.
  ASSERT_TRUE(StretchBlt(small.dc(), 1, 0, -2, 2, large.dc(), 0, 0, 4, 4, SRCCOPY));
  // The target starts at x=1 and runs leftwards, so the source's left half lands in column 1 and
  // its right half in column 0. Shrinking is exact here, because each sampled 2 x 2 block has a
  // single colour.
  EXPECT_EQ(GetPixel(small.dc(), 0, 0), c[1]);
  EXPECT_EQ(GetPixel(small.dc(), 1, 0), c[0]);
  // Clipped at the bitmap's edges: nothing outside is touched and nothing fails.
  EXPECT_TRUE(BitBlt(small.dc(), -5, -5, 100, 100, large.dc(), 0, 0, WHITENESS));
  // The rectangle from (-5, -5), 100 pixels wide and high, covers the whole 2 x 2 bitmap, so its
  // last pixel must be white too.
  EXPECT_EQ(GetPixel(small.dc(), 1, 1), kWhite);
}

// 4-bit rows of 4 x 2 pixels with the 16-colour table, bottom row first.
struct FourBit {
  // Zeroed first, so fields not set below stay 0: no compression, and no explicit colour count,
  // which for 4 bits means a full table of 16.
  BITMAPINFOHEADER header{};
  // Must directly follow the header: info() passes the struct off as a BITMAPINFO, whose colour
  // table starts there.
  RGBQUAD colors[16];
  FourBit() {
    header.biSize = sizeof header;
    header.biWidth = 4;
    // Positive, so the rows run from the bottom up.
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 4;
    const COLORREF vga[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
                              0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    // A COLORREF has red in its low byte while RGBQUAD stores blue first, so the channels are
    // taken out one by one. Entry 1, 0x000080, becomes blue 0, green 0, red 0x80.
    for (int i = 0; i < 16; ++i) colors[i] = RGBQUAD{GetBValue(vga[i]), GetGValue(vga[i]), GetRValue(vga[i]), 0};
  }
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
  BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(this); }
};

TEST(DeviceIndependentRows, FourBitRowsGoInAndComeBackAsTheyWere) {
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  FourBit format;
  // Four 4-bit pixels fill 2 bytes, and each row is padded to 4. The high half of a byte is the
  // left pixel, so the bottom row holds indices 9, 12, 0, 15 and the top row 1, 2, 7, 8.
  const unsigned char rows[8] = {0x9C, 0x0F, 0, 0, 0x12, 0x78, 0, 0};  // bottom row, then top row
  HBITMAP bitmap = CreateDIBitmap(screen, &format.header, CBM_INIT, rows, format.info(), DIB_RGB_COLORS);
  ASSERT_NE(bitmap, nullptr);
  BITMAP facts{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof facts, &facts), static_cast<int>(sizeof facts));
  EXPECT_EQ(facts.bmBitsPixel, 32);  // compatible with the screen
  EXPECT_EQ(facts.bmWidth, 4);
  EXPECT_EQ(facts.bmHeight, 2);
  FourBit out;
  // Filled with a marker so that the comparison of the tables below passes only if GetDIBits has
  // written the table itself.
  std::memset(out.colors, 0xEE, sizeof out.colors);
  unsigned char back[8] = {};
  ASSERT_EQ(GetDIBits(screen, bitmap, 0, 2, back, out.info(), DIB_RGB_COLORS), 2);
  // The trip through a 32-bit bitmap loses nothing, because the 16 table colours are all different
  // and each maps back to its own index.
  EXPECT_EQ(std::vector<unsigned char>(back, back + 8), std::vector<unsigned char>(rows, rows + 8));
  // The constructor leaves this field 0, so the value comes from GetDIBits: 2 rows of 4 bytes.
  EXPECT_EQ(out.header.biSizeImage, 8u);
  EXPECT_EQ(std::memcmp(out.colors, format.colors, sizeof out.colors), 0);
  // Through a context: the top-left pixel is the top row's first (1: dark red).
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x80, 0, 0));
  // The bottom row's first pixel, index 9, is full red; had the rows been flipped, this and the
  // check above would trade places.
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0xFF, 0, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteDC(screen);
}

TEST(DeviceIndependentRows, DibSectionsKeepTheirFormatAndRowOrder) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 3;
  info.bmiHeader.biHeight = -2;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  // With top-down rows, the first word in memory is the top-left pixel. It is written directly and
  // must be seen by GetPixel without any further copying call.
  static_cast<uint32_t*>(bits)[0] = 0x00112233;  // blue 0x33, green 0x22, red 0x11
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, section);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x11, 0x22, 0x33));
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectW(section, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  // 3 pixels of 4 bytes; 32-bit rows need no padding.
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 12);
  // The sign survives, so a caller can still tell the row order from the object.
  EXPECT_EQ(ds.dsBmih.biHeight, -2);
  // Selected, it is not deleted; deselected, it is.
  EXPECT_FALSE(DeleteObject(section));
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(section));
  DeleteDC(dc);
}

TEST(DrawingObjects, ContextsAndTheirObjects) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // A new memory context holds a 1 x 1 monochrome bitmap, so compatible bitmaps are monochrome.
  HBITMAP mono = CreateCompatibleBitmap(dc, 33, 2);
  BITMAP facts{};
  ASSERT_EQ(GetObjectW(mono, sizeof facts, &facts), static_cast<int>(sizeof facts));
  EXPECT_EQ(facts.bmBitsPixel, 1);
  // 33 one-bit pixels need 5 bytes, rounded up to 6.
  EXPECT_EQ(facts.bmWidthBytes, 6);  // rows padded to 2 bytes
  // A null buffer asks for the size: 2 rows of 6 bytes, whatever count is passed.
  EXPECT_EQ(GetBitmapBits(mono, 1000, nullptr), 12);
  // The depth reported is the device's, even though the bitmap selected is monochrome.
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  // A bitmap is selected into one context at a time.
  HDC other = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, mono);
  ASSERT_NE(old, nullptr);
  // The refused selection returns null and leaves the bitmap where it was, which the next check
  // confirms.
  EXPECT_EQ(SelectObject(other, mono), nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), static_cast<HGDIOBJ>(mono));
  SelectObject(dc, old);
  DeleteDC(other);
  EXPECT_TRUE(DeleteObject(mono));
  EXPECT_FALSE(DeleteObject(mono));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Colours of the context.
  EXPECT_EQ(GetBkColor(dc), kWhite);
  // The setters return the previous value, so these calls also check the defaults: white
  // background and, below, black text.
  EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), kWhite);
  EXPECT_EQ(GetBkColor(dc), RGB(1, 2, 3));
  EXPECT_EQ(SetTextColor(dc, RGB(4, 5, 6)), 0u);
  // Stock objects stay.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(CreateBitmap(0, 1, 1, 1, nullptr), nullptr);
  // 70000 x 70000 x 4 bytes is 19.6 billion, more than 32 bits can count; the call must report
  // lack of memory rather than work with a wrapped size.
  EXPECT_EQ(CreateBitmap(70000, 70000, 1, 32, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(DrawingObjects, Palettes) {
  HPALETTE stock = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
  ASSERT_NE(stock, nullptr);
  // With a null buffer the call returns the number of entries.
  EXPECT_EQ(GetPaletteEntries(stock, 0, 0, nullptr), 20u);
  PALETTEENTRY entries[20];
  ASSERT_EQ(GetPaletteEntries(stock, 0, 20, entries), 20u);
  EXPECT_EQ(RGB(entries[19].peRed, entries[19].peGreen, entries[19].peBlue), kWhite);
  EXPECT_EQ(RGB(entries[1].peRed, entries[1].peGreen, entries[1].peBlue), RGB(0x80, 0, 0));
  // LOGPALETTE already contains one entry, so room for two more makes three.
  std::vector<unsigned char> block(sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY));
  auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = 3;
  logical->palPalEntry[0] = {1, 2, 3, 0};
  logical->palPalEntry[1] = {4, 5, 6, 0};
  logical->palPalEntry[2] = {7, 8, 9, 0};
  HPALETTE palette = CreatePalette(logical);
  ASSERT_NE(palette, nullptr);
  WORD count = 0;
  // For a palette GetObjectW yields just its entry count as a WORD, hence 2 bytes.
  EXPECT_EQ(GetObjectW(palette, sizeof count, &count), 2);
  EXPECT_EQ(count, 3);
  PALETTEENTRY got[3];
  // Five entries are asked for from index 1 of a three-entry palette, so only entries 1 and 2 come
  // back and got[1] is the last one, (7, 8, 9).
  EXPECT_EQ(GetPaletteEntries(palette, 1, 5, got), 2u);
  EXPECT_EQ(got[1].peBlue, 9);
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_EQ(SelectPalette(screen, palette, FALSE), stock);
  EXPECT_EQ(RealizePalette(screen), 0u);
  EXPECT_FALSE(DeleteObject(palette));  // still selected
  // Selecting the stock palette again is what frees the other one for deletion.
  EXPECT_EQ(SelectPalette(screen, stock, FALSE), palette);
  EXPECT_TRUE(DeleteObject(palette));
  // The screen draws every colour as it is; a 4-bit bitmap only the nearest of its table.
  EXPECT_EQ(GetNearestColor(screen, RGB(1, 2, 3)), RGB(1, 2, 3));
  DeleteDC(screen);
  Canvas four(2, 2, 4);
  EXPECT_EQ(GetNearestColor(four.dc(), RGB(250, 10, 5)), RGB(255, 0, 0));
  // The block is otherwise the one accepted above, so the version alone causes the refusal.
  logical->palVersion = 0x200;
  EXPECT_EQ(CreatePalette(logical), nullptr);
}

TEST(DrawingObjects, WindowAndScreenContextsDrawIntoSurfacesOfTheirOwn) {
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(PatBlt(screen, 10, 10, 5, 5, BLACKNESS));
  // The filled square covers 10 to 14 in both directions, so (12, 12) lies inside it.
  EXPECT_EQ(GetPixel(screen, 12, 12), 0u);
  EXPECT_TRUE(DeleteDC(screen));
  HDC desktop = GetDC(nullptr);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(GetBkColor(desktop), kWhite);
  EXPECT_TRUE(PatBlt(desktop, 0, 0, 1, 1, WHITENESS));
  EXPECT_EQ(GetPixel(desktop, 0, 0), kWhite);
  EXPECT_EQ(ReleaseDC(nullptr, desktop), 1);
  // Once released, the handle no longer names a context, and the getter answers with its error
  // value.
  EXPECT_EQ(GetBkColor(desktop), CLR_INVALID);
}

}  // namespace

namespace {

// Every kind of object, stock ones included, answers to a number below 2^31 that survives a trip
// through 32 bits; a deleted object's number stops answering.
TEST(GdiHandles, ObjectsHaveNumbersBelowTwoToTheThirtyFirst) {
  LOGBRUSH hatched{BS_HATCHED, RGB(1, 2, 3), HS_CROSS};
  const LOGPALETTE palette{0x300, 1, {{1, 2, 3, 0}}};
  HBITMAP pattern = CreateBitmap(8, 8, 1, 1, nullptr);
  // The six created objects come first and the stock ones last; the deleting loop below relies on
  // that order and stops after index 5.
  const HGDIOBJ objects[] = {
      CreateBitmap(4, 4, 1, 24, nullptr), CreateSolidBrush(RGB(9, 9, 9)), CreateBrushIndirect(&hatched),
      CreatePatternBrush(pattern),        CreatePen(PS_SOLID, 1, 0),       CreatePalette(&palette),
      GetStockObject(WHITE_BRUSH),        GetStockObject(BLACK_PEN),       GetStockObject(DEFAULT_GUI_FONT),
      GetStockObject(DEFAULT_PALETTE),
  };
  for (HGDIOBJ object : objects) {
    ASSERT_NE(object, nullptr);
    const uintptr_t value = reinterpret_cast<uintptr_t>(object);
    EXPECT_LT(value, uintptr_t{1} << 31);
    // Cuts the handle to 32 bits and widens it again. GetObjectW with a null buffer then returns
    // the object's size, which is nonzero only if the shortened number still finds the object.
    const HGDIOBJ back = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
    EXPECT_NE(GetObjectW(back, 0, nullptr), 0);
  }
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(DeleteObject(objects[i]));
  EXPECT_EQ(GetObjectW(objects[0], 0, nullptr), 0);
  EXPECT_FALSE(DeleteObject(objects[0]));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A new object takes another number than the one just freed.
  HBITMAP next = CreateBitmap(4, 4, 1, 1, nullptr);
  // Were the number reused at once, a stale copy of the old handle would silently refer to the new
  // bitmap.
  EXPECT_NE(reinterpret_cast<HGDIOBJ>(next), objects[0]);
  EXPECT_TRUE(DeleteObject(next));
  EXPECT_TRUE(DeleteObject(pattern));
}

TEST(DcBrush, EachContextPaintsTheStockDcBrushInItsOwnColour) {
  Canvas first(4, 4, 32);
  Canvas second(4, 4, 32);
  EXPECT_EQ(GetDCBrushColor(first.dc()), kWhite);
  EXPECT_EQ(SetDCBrushColor(first.dc(), RGB(0, 114, 198)), kWhite);
  EXPECT_EQ(SetDCBrushColor(second.dc(), RGB(9, 8, 7)), kWhite);
  const HGDIOBJ brush = GetStockObject(DC_BRUSH);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush, GetStockObject(DC_BRUSH));
  // Both contexts select the same stock handle, so the different results can only come from the
  // colour each context holds.
  for (HDC dc : {first.dc(), second.dc()}) {
    const HGDIOBJ oldBrush = SelectObject(dc, brush);
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    // Without a pen there is no outline, and GDI fills one pixel less at the right and bottom; 5
    // therefore covers pixels 0 to 3, the whole canvas.
    EXPECT_TRUE(Rectangle(dc, 0, 0, 5, 5));
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }
  EXPECT_EQ(GetPixel(first.dc(), 0, 0), RGB(0, 114, 198));
  EXPECT_EQ(GetPixel(first.dc(), 3, 3), RGB(0, 114, 198));
  EXPECT_EQ(GetPixel(second.dc(), 2, 1), RGB(9, 8, 7));
  // A colour set later applies to the brush while it is selected; the stock brush is not deleted.
  const HGDIOBJ old = SelectObject(first.dc(), brush);
  SetDCBrushColor(first.dc(), RGB(1, 2, 3));
  RECT all{0, 0, 4, 4};
  // The brush is fetched from the context after the colour change, and it is still the shared
  // stock handle; the fill must look up the context's current colour, (1, 2, 3).
  FillRect(first.dc(), &all, static_cast<HBRUSH>(GetCurrentObject(first.dc(), OBJ_BRUSH)));
  SelectObject(first.dc(), old);
  EXPECT_EQ(GetPixel(first.dc(), 1, 1), RGB(1, 2, 3));
  // Deleting a stock object reports success but does nothing, so the same handle is returned
  // afterwards.
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(GetStockObject(DC_BRUSH), brush);
  EXPECT_EQ(GetDCBrushColor(nullptr), CLR_INVALID);
}

}  // namespace
