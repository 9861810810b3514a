// Figures and text on memory bitmaps, checked by pixel: the pixel conventions of lines, rectangles
// and ellipses, fills with solid, system-colour and hatched brushes, mix and background modes,
// inverting, text of the fixed test face and laid-out text, image lists, and metafile recordings that
// play back to the very pixels drawn directly.
#include "plat/draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/screen.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A white 32-bit bitmap in a memory context.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateBitmap(width, height, 1, 32, nullptr);
    old_ = SelectObject(dc_, bitmap_);
    PatBlt(dc_, 0, 0, width, height, WHITENESS);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // The pixels as text, one line a row: "#" for black, "." for white, "r" red, "b" blue, "?" other.
  std::string Picture(int left, int top, int right, int bottom) const {
    std::string out;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const COLORREF c = GetPixel(dc_, x, y);
        out += c == kBlack ? '#' : c == kWhite ? '.' : c == kRed ? 'r' : c == kBlue ? 'b' : '?';
      }
      out += '\n';
    }
    return out;
  }
  std::vector<COLORREF> Pixels() const {
    std::vector<COLORREF> out;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) out.push_back(GetPixel(dc_, x, y));
    return out;
  }
  // The box holding every pixel that is not white; empty when there is none.
  RECT Inked() const {
    RECT r{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (GetPixel(dc_, x, y) != kWhite)
          r = RECT{std::min<LONG>(r.left, x), std::min<LONG>(r.top, y), std::max<LONG>(r.right, x + 1),
                   std::max<LONG>(r.bottom, y + 1)};
    return r.right > r.left ? r : RECT{0, 0, 0, 0};
  }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

HFONT FixedFont(int height, int width) {
  LOGFONTW f{};
  f.lfHeight = -height;
  f.lfWidth = width;
  std::u16string face = u"QivPlat Fixed";
  face.copy(f.lfFaceName, face.size());
  return CreateFontIndirectW(&f);
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Figures, LinesLeaveOutTheirLastPixel) {
  struct Case {
    POINT from, to;
    const char* picture;  // the 5 x 3 area from (0, 0)
  } cases[] = {
      {{0, 1}, {4, 1}, ".....\n####.\n.....\n"},
      {{4, 1}, {0, 1}, ".....\n.####\n.....\n"},
      {{1, 0}, {1, 3}, ".#...\n.#...\n.#...\n"},
      {{0, 0}, {3, 3}, "#....\n.#...\n..#..\n"},
      {{2, 2}, {2, 2}, ".....\n.....\n.....\n"},
  };
  for (const Case& c : cases) {
    Canvas canvas(5, 3);
    POINT points[2] = {c.from, c.to};
    EXPECT_TRUE(Polyline(canvas.dc(), points, 2));
    EXPECT_EQ(canvas.Picture(0, 0, 5, 3), c.picture) << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y;
  }
  Canvas canvas(5, 3);
  POINT one[1] = {{1, 1}};
  EXPECT_FALSE(Polyline(canvas.dc(), one, 1));
  EXPECT_EQ(canvas.Inked().right, 0);
}

TEST(Figures, RectanglesHoldTheirLeftAndTopEdgeButNotTheirRightAndBottomOne) {
  Canvas canvas(6, 5);
  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ oldBrush = SelectObject(canvas.dc(), red);
  EXPECT_TRUE(Rectangle(canvas.dc(), 5, 4, 1, 0));  // corners in either order
  EXPECT_EQ(canvas.Picture(0, 0, 6, 5), ".####.\n.#rr#.\n.#rr#.\n.####.\n......\n");
  // Without a pen the fill alone, one pixel short on the right and at the bottom.
  Canvas bare(6, 5);
  SelectObject(bare.dc(), red);
  SelectObject(bare.dc(), GetStockObject(NULL_PEN));
  EXPECT_TRUE(Rectangle(bare.dc(), 1, 0, 5, 4));
  EXPECT_EQ(bare.Picture(0, 0, 6, 5), ".rrr..\n.rrr..\n.rrr..\n......\n......\n");
  SelectObject(canvas.dc(), oldBrush);
  SelectObject(bare.dc(), oldBrush);
  DeleteObject(red);
}

TEST(Figures, AnEllipseFillsTheBoxItIsInscribedIn) {
  Canvas canvas(20, 20);
  SelectObject(canvas.dc(), GetStockObject(BLACK_BRUSH));
  EXPECT_TRUE(Ellipse(canvas.dc(), 8, 8, 13, 13));
  EXPECT_TRUE(SameRect(canvas.Inked(), RECT{8, 8, 13, 13}));
  EXPECT_EQ(canvas.Picture(8, 8, 13, 13), ".###.\n#####\n#####\n#####\n.###.\n");
}

TEST(Figures, HatchedFillsFollowTheBackgroundMode) {
  Canvas canvas(8, 8);
  HBRUSH hatch = CreateHatchBrush(HS_HORIZONTAL, kRed);
  SetBkColor(canvas.dc(), kBlue);
  RECT all{0, 0, 8, 8};
  EXPECT_EQ(FillRect(canvas.dc(), &all, hatch), 1);
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 7), kRed);
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 2), kBlue);
  PatBlt(canvas.dc(), 0, 0, 8, 8, WHITENESS);
  SetBkMode(canvas.dc(), TRANSPARENT);
  FillRect(canvas.dc(), &all, hatch);
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 7), kRed);
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 2), kWhite);
  DeleteObject(hatch);
  // A brush handle of 1 to 29 is the system colour of the handle minus one, and the selected brush stays.
  HGDIOBJ selected = GetCurrentObject(canvas.dc(), OBJ_BRUSH);
  FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_HIGHLIGHT + 1)));
  EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), GetSysColor(COLOR_HIGHLIGHT) & 0xFFFFFF);
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_BRUSH), selected);
}

TEST(Figures, XorLinesInvertingAndFocusFramesUndoThemselves) {
  Canvas canvas(10, 6);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT part{2, 1, 8, 5};
  FillRect(canvas.dc(), &part, red);
  const std::vector<COLORREF> before = canvas.Pixels();
  HPEN pen = CreatePen(PS_SOLID, 1, kBlue);
  HGDIOBJ oldPen = SelectObject(canvas.dc(), pen);
  EXPECT_EQ(SetROP2(canvas.dc(), R2_XORPEN), R2_COPYPEN);
  POINT line[2] = {{0, 2}, {10, 2}};
  Polyline(canvas.dc(), line, 2);
  EXPECT_EQ(GetPixel(canvas.dc(), 0, 2), RGB(255, 255, 0));  // white xor blue
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 2), RGB(0, 0, 255) ^ RGB(255, 0, 0));
  Polyline(canvas.dc(), line, 2);
  EXPECT_EQ(canvas.Pixels(), before);
  RECT all{0, 0, 10, 6};
  InvertRect(canvas.dc(), &all);
  EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), kBlack);
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 3), RGB(0, 255, 255));
  InvertRect(canvas.dc(), &all);
  DrawFocusRect(canvas.dc(), &all);
  EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), kBlack);
  EXPECT_EQ(GetPixel(canvas.dc(), 1, 0), kWhite);
  DrawFocusRect(canvas.dc(), &all);
  EXPECT_EQ(canvas.Pixels(), before);
  SelectObject(canvas.dc(), oldPen);
  DeleteObject(pen);
  DeleteObject(red);
}

TEST(Figures, DashedPenGapsTakeTheBackgroundColourWhenOpaque) {
  Canvas canvas(30, 2);
  HPEN dashed = CreatePen(PS_DASH, 1, kBlack);
  SelectObject(canvas.dc(), dashed);
  SetBkColor(canvas.dc(), kRed);
  POINT line[2] = {{0, 0}, {30, 0}};
  Polyline(canvas.dc(), line, 2);
  EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), kBlack);
  EXPECT_EQ(GetPixel(canvas.dc(), 17, 0), kBlack);
  EXPECT_EQ(GetPixel(canvas.dc(), 18, 0), kRed);
  SetBkMode(canvas.dc(), TRANSPARENT);
  POINT second[2] = {{0, 1}, {30, 1}};
  Polyline(canvas.dc(), second, 2);
  EXPECT_EQ(GetPixel(canvas.dc(), 18, 1), kWhite);
  SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
  DeleteObject(dashed);
}

TEST(Figures, PixelsOutsideReadAsInvalidAndTheClipBoxIsTheBitmap) {
  Canvas canvas(7, 4);
  EXPECT_TRUE(SetPixelV(canvas.dc(), 6, 3, kRed));
  EXPECT_EQ(GetPixel(canvas.dc(), 6, 3), kRed);
  EXPECT_FALSE(SetPixelV(canvas.dc(), 7, 3, kRed));
  EXPECT_EQ(GetPixel(canvas.dc(), 7, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(canvas.dc(), -1, 0), CLR_INVALID);
  RECT box{};
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
  EXPECT_TRUE(SameRect(box, RECT{0, 0, 7, 4}));
}

TEST(Figures, VisibilityIsTheClipBox) {
  Canvas canvas(7, 4);
  struct PointCase {
    int x, y;
    bool visible;
  } points[] = {{0, 0, true}, {6, 3, true}, {7, 3, false}, {6, 4, false}, {-1, 0, false}};
  for (const PointCase& c : points) EXPECT_EQ(PtVisible(canvas.dc(), c.x, c.y) != FALSE, c.visible) << c.x << "," << c.y;
  struct RectCase {
    RECT r;
    bool visible;
  } rects[] = {{{-5, -5, 1, 1}, true}, {{6, 3, 20, 20}, true}, {{7, 0, 9, 4}, false},
               {{-3, -3, 0, 0}, false}, {{9, 9, 3, 2}, true}, {{2, 2, 2, 3}, false}};
  for (const RectCase& c : rects)
    EXPECT_EQ(RectVisible(canvas.dc(), &c.r) != FALSE, c.visible) << c.r.left << "," << c.r.top << "," << c.r.right;
  EXPECT_FALSE(PtVisible(nullptr, 0, 0));
  EXPECT_FALSE(RectVisible(canvas.dc(), nullptr));
}

TEST(Figures, FarReachingLinesAndWidePensDrawOnlyTheirPartOnTheBitmap) {
  Canvas canvas(5, 3);
  POINT across[2] = {{-1000000000, 1}, {1000000000, 1}};
  EXPECT_TRUE(Polyline(canvas.dc(), across, 2));
  EXPECT_EQ(canvas.Picture(0, 0, 5, 3), ".....\n#####\n.....\n");
  POINT down[2] = {{2, -1000000000}, {2, 1000000000}};
  EXPECT_TRUE(Polyline(canvas.dc(), down, 2));
  EXPECT_EQ(canvas.Picture(0, 0, 5, 3), "..#..\n#####\n..#..\n");
  // A line that passes the bitmap by draws nothing.
  POINT past[2] = {{-1000000000, -50}, {1000000000, -40}};
  EXPECT_TRUE(Polyline(canvas.dc(), past, 2));
  EXPECT_EQ(canvas.Picture(0, 0, 5, 3), "..#..\n#####\n..#..\n");
  // The widest pen covers the whole bitmap from one point near it.
  HPEN wide = CreatePen(PS_SOLID, 100000, kRed);
  HGDIOBJ old = SelectObject(canvas.dc(), wide);
  POINT dot[2] = {{40, 40}, {41, 40}};
  EXPECT_TRUE(Polyline(canvas.dc(), dot, 2));
  EXPECT_EQ(canvas.Picture(0, 0, 5, 3), "rrrrr\nrrrrr\nrrrrr\n");
  SelectObject(canvas.dc(), old);
  DeleteObject(wide);
  // Blits reaching to the ends of the coordinates fill only their part on the bitmap.
  Canvas blits(5, 3);
  EXPECT_TRUE(PatBlt(blits.dc(), 2, 0, 2147483647, 1, BLACKNESS));
  EXPECT_TRUE(PatBlt(blits.dc(), -2147483647, 2, -10, 1, BLACKNESS));
  Canvas source(4, 4);
  PatBlt(source.dc(), 0, 0, 4, 4, BLACKNESS);
  // The bitmap's pixels map to source pixels far beyond the source's 4 x 4: nothing is copied.
  EXPECT_TRUE(StretchBlt(blits.dc(), -2147483600, 1, 2147483647, 1, source.dc(), 0, 0, 2147483647, 1, SRCCOPY));
  EXPECT_EQ(blits.Picture(0, 0, 5, 3), "..###\n.....\n.....\n");
}

// Sides longer than an int holds: the figures still draw what of them lies on the bitmap, or refuse
// what they would have to draw pixel by pixel.
TEST(Figures, FiguresAcrossTheWholeCoordinateRangeDrawTheirPartOnTheBitmap) {
  constexpr int kFar = 2147483600;
  const RECT all{-kFar, -kFar, kFar, kFar};
  HBRUSH red = CreateSolidBrush(kRed);
  struct Case {
    const char* what;
    std::function<BOOL(HDC)> draw;
    BOOL result;
    const char* picture;
  } cases[] = {
      {"rectangle", [](HDC dc) { return Rectangle(dc, -kFar, -kFar, kFar, kFar); }, TRUE, "rrrrr\nrrrrr\nrrrrr\n"},
      {"rectangle without pen",
       [](HDC dc) {
         SelectObject(dc, GetStockObject(NULL_PEN));
         return Rectangle(dc, kFar, kFar, -kFar, -kFar);
       },
       TRUE, "rrrrr\nrrrrr\nrrrrr\n"},
      {"filled rectangle", [&](HDC dc) { return static_cast<BOOL>(FillRect(dc, &all, red)); }, TRUE, "rrrrr\nrrrrr\nrrrrr\n"},
      {"inverted rectangle", [&](HDC dc) { return InvertRect(dc, &all); }, TRUE, "#####\n#####\n#####\n"},
      {"focus frame", [&](HDC dc) { return DrawFocusRect(dc, &all); }, FALSE, ".....\n.....\n.....\n"},
      {"ellipse", [](HDC dc) { return Ellipse(dc, -kFar, -kFar, kFar, kFar); }, FALSE, ".....\n.....\n.....\n"},
  };
  for (const Case& c : cases) {
    Canvas canvas(5, 3);
    HGDIOBJ oldBrush = SelectObject(canvas.dc(), red);
    HGDIOBJ oldPen = SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
    SetLastError(0);
    EXPECT_EQ(c.draw(canvas.dc()), c.result) << c.what;
    if (!c.result) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }
    EXPECT_EQ(canvas.Picture(0, 0, 5, 3), c.picture) << c.what;
    SelectObject(canvas.dc(), oldPen);
    SelectObject(canvas.dc(), oldBrush);
  }
  DeleteObject(red);
}

TEST(Text, TheFixedFaceDrawsBlocksInItsCells) {
  Canvas canvas(20, 10);
  HFONT font = FixedFont(8, 4);
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  SetBkMode(canvas.dc(), TRANSPARENT);
  EXPECT_TRUE(ExtTextOutW(canvas.dc(), 1, 1, 0, nullptr, u"a b", 3, nullptr));
  // Cells of 4 x 8 at x = 1, 5, 9; ascent 6: blocks from the cell's second row and column up to the
  // baseline and the last column, both left out; the space is empty.
  EXPECT_EQ(canvas.Picture(0, 0, 14, 9),
            "..............\n"
            "..............\n"
            "..##......##..\n"
            "..##......##..\n"
            "..##......##..\n"
            "..##......##..\n"
            "..##......##..\n"
            "..............\n"
            "..............\n");
  // Opaque: the cell takes the background colour; clipped: nothing leaves the rectangle.
  Canvas second(20, 10);
  SelectObject(second.dc(), font);
  SetBkColor(second.dc(), kRed);
  RECT clip{0, 0, 3, 10};
  EXPECT_TRUE(ExtTextOutW(second.dc(), 0, 0, ETO_CLIPPED, &clip, u"ab", 2, nullptr));
  EXPECT_TRUE(SameRect(second.Inked(), RECT{0, 0, 3, 8}));
  EXPECT_EQ(GetPixel(second.dc(), 0, 0), kRed);
  EXPECT_EQ(GetPixel(second.dc(), 1, 1), kBlack);
  RECT fill{10, 0, 20, 10};
  EXPECT_TRUE(ExtTextOutW(second.dc(), 0, 0, ETO_OPAQUE, &fill, nullptr, 0, nullptr));
  EXPECT_EQ(GetPixel(second.dc(), 15, 9), kRed);
  SelectObject(canvas.dc(), old);
  SelectObject(second.dc(), old);
  DeleteObject(font);
}

TEST(Text, AnInstalledFaceDrawsGlyphsInsideItsCell) {
  Canvas canvas(60, 30);
  LOGFONTW f{};
  f.lfHeight = -16;
  std::u16string face = u"DejaVu Sans";
  face.copy(f.lfFaceName, face.size());
  HFONT font = CreateFontIndirectW(&f);
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  SetBkMode(canvas.dc(), TRANSPARENT);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc(), u"Hi", 2, &size));
  ASSERT_TRUE(ExtTextOutW(canvas.dc(), 5, 5, 0, nullptr, u"Hi", 2, nullptr));
  const RECT inked = canvas.Inked();
  EXPECT_GT(inked.right, inked.left);
  EXPECT_GE(inked.left, 5);
  EXPECT_GE(inked.top, 5);
  EXPECT_LE(inked.right, 5 + size.cx);
  EXPECT_LE(inked.bottom, 5 + size.cy);
  SelectObject(canvas.dc(), old);
  DeleteObject(font);
}

TEST(Text, LaidOutTextBreaksBetweenWordsAlignsAndMeasures) {
  Canvas canvas(40, 40);
  HFONT font = FixedFont(8, 4);
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  std::u16string text = u"ab cd efgh";
  // Ten units of 4 pixels: "ab cd" fits 20 pixels, "efgh" goes to the next line.
  RECT measure{0, 0, 20, 0};
  EXPECT_EQ(DrawTextExW(canvas.dc(), text.data(), -1, &measure, DT_WORDBREAK | DT_CALCRECT, nullptr), 16);
  EXPECT_EQ(measure.bottom, 16);
  EXPECT_EQ(canvas.Inked().right, 0);  // measuring draws nothing
  RECT area{0, 0, 24, 40};
  EXPECT_EQ(DrawTextExW(canvas.dc(), text.data(), -1, &area, DT_WORDBREAK | DT_RIGHT, nullptr), 16);
  // The second line, "efgh", ends at the right edge: its last block ends a pixel short of it.
  EXPECT_EQ(GetPixel(canvas.dc(), 22, 9), kBlack);
  EXPECT_EQ(GetPixel(canvas.dc(), 9, 9), kBlack);
  EXPECT_EQ(GetPixel(canvas.dc(), 7, 9), kWhite);
  // A word wider than the line is shortened with "..." to fit.
  Canvas narrow(40, 20);
  SelectObject(narrow.dc(), font);
  std::u16string word = u"abcdefgh";
  RECT box{0, 0, 22, 20};
  DrawTextExW(narrow.dc(), word.data(), -1, &box, DT_WORDBREAK | DT_WORD_ELLIPSIS | DT_NOPREFIX, nullptr);
  EXPECT_LE(narrow.Inked().right, 22);
  // Prefix marks are left out unless asked to stay.
  RECT calc{0, 0, 100, 0};
  std::u16string marked = u"&File";
  DrawTextExW(narrow.dc(), marked.data(), -1, &calc, DT_CALCRECT, nullptr);
  EXPECT_EQ(calc.right, 16);
  calc = RECT{0, 0, 100, 0};
  DrawTextExW(narrow.dc(), marked.data(), -1, &calc, DT_CALCRECT | DT_NOPREFIX, nullptr);
  EXPECT_EQ(calc.right, 20);
  SelectObject(canvas.dc(), old);
  SelectObject(narrow.dc(), old);
  DeleteObject(font);
}

TEST(ImageLists, DrawnThroughTheirMaskAndBlended) {
  HIMAGELIST list = ImageList_Create(2, 1, ILC_COLOR24 | ILC_MASK, 1, 1);
  // A red pixel and a white one that the mask makes transparent.
  Canvas strip(2, 1);
  SetPixelV(strip.dc(), 0, 0, kRed);
  HBITMAP image = CreateBitmap(2, 1, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, image);
  BitBlt(dc, 0, 0, 2, 1, strip.dc(), 0, 0, SRCCOPY);
  SelectObject(dc, old);
  DeleteDC(dc);
  ASSERT_EQ(ImageList_AddMasked(list, image, kWhite), 0);
  Canvas target(4, 1);
  SetPixelV(target.dc(), 1, 0, kBlue);
  SetPixelV(target.dc(), 2, 0, kBlue);
  EXPECT_TRUE(ImageList_Draw(list, 0, target.dc(), 1, 0, ILD_TRANSPARENT));
  EXPECT_EQ(target.Picture(0, 0, 4, 1), ".rb.\n");
  EXPECT_TRUE(ImageList_Draw(list, 0, target.dc(), 1, 0, ILD_BLEND50));
  const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_EQ(GetPixel(target.dc(), 1, 0), RGB((255 + GetRValue(h)) / 2, GetGValue(h) / 2, GetBValue(h) / 2));
  EXPECT_EQ(GetPixel(target.dc(), 2, 0), kBlue);
  EXPECT_FALSE(ImageList_Draw(list, 1, target.dc(), 0, 0, 0));
  DeleteObject(image);
  ImageList_Destroy(list);
}

// The same drawing once into a bitmap and once into a recording that is then played into a bitmap of
// the same size at the recorded bounds.
void ExpectSameWhenRecorded(const std::function<void(HDC)>& draw) {
  Canvas direct(40, 30);
  draw(direct.dc());
  HDC recording = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(recording, nullptr);
  draw(recording);
  HENHMETAFILE metafile = CloseEnhMetaFile(recording);
  ASSERT_NE(metafile, nullptr);
  ENHMETAHEADER header{};
  GetEnhMetaFileHeader(metafile, sizeof header, &header);
  const RECT bounds{header.rclBounds.left, header.rclBounds.top, header.rclBounds.right + 1, header.rclBounds.bottom + 1};
  Canvas played(40, 30);
  EXPECT_TRUE(PlayEnhMetaFile(played.dc(), metafile, &bounds));
  EXPECT_EQ(played.Picture(0, 0, 40, 30), direct.Picture(0, 0, 40, 30));
  EXPECT_GT(bounds.right, bounds.left);
  DeleteEnhMetaFile(metafile);
}

// A metafile of one pixel whose rectangle reaches far beyond it: played 32 times larger, the
// rectangle's sides no longer fit an int.
TEST(Recordings, AFigureScaledPastTheEndsOfTheCoordinatesPlaysItsPartOnTheBitmap) {
  HDC recording = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(recording, nullptr);
  Rectangle(recording, 0, 0, 1, 1);
  HENHMETAFILE recorded = CloseEnhMetaFile(recording);
  ASSERT_NE(recorded, nullptr);
  std::vector<unsigned char> bytes(GetEnhMetaFileBits(recorded, 0, nullptr));
  ASSERT_EQ(GetEnhMetaFileBits(recorded, static_cast<UINT>(bytes.size()), bytes.data()), bytes.size());
  DeleteEnhMetaFile(recorded);
  auto put = [&bytes](size_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
  for (size_t at : {8, 12, 16, 20}) put(at, 0);  // the bounds: one pixel
  bool found = false;
  for (size_t at = bytes[4] | bytes[5] << 8; at + 24 <= bytes.size();) {
    uint32_t type, size;
    std::memcpy(&type, bytes.data() + at, 4);
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (type == 43) {  // the rectangle's record
      put(at + 8, -0x03FFFFFF);
      put(at + 12, -0x03FFFFFF);
      put(at + 16, 0x03FFFFFF);
      put(at + 20, 0x03FFFFFF);
      found = true;
    }
    if (size == 0) break;
    at += size;
  }
  ASSERT_TRUE(found);
  HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
  ASSERT_NE(metafile, nullptr);
  Canvas played(32, 32);
  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ old = SelectObject(played.dc(), red);
  const RECT area{0, 0, 32, 32};
  EXPECT_TRUE(PlayEnhMetaFile(played.dc(), metafile, &area));
  std::string allRed;
  for (int y = 0; y < 32; ++y) allRed += std::string(32, 'r') + "\n";
  EXPECT_EQ(played.Picture(0, 0, 32, 32), allRed);
  SelectObject(played.dc(), old);
  DeleteObject(red);
  DeleteEnhMetaFile(metafile);
}

TEST(Recordings, FiguresTextAndImagesPlayBackAsDrawn) {
  ExpectSameWhenRecorded([](HDC dc) {
    HBRUSH red = CreateSolidBrush(kRed);
    HPEN blue = CreatePen(PS_SOLID, 1, kBlue);
    HGDIOBJ oldBrush = SelectObject(dc, red);
    HGDIOBJ oldPen = SelectObject(dc, blue);
    Rectangle(dc, 2, 2, 12, 9);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Ellipse(dc, 14, 3, 19, 8);
    POINT line[3] = {{2, 20}, {20, 20}, {20, 28}};
    Polyline(dc, line, 3);
    SetPixelV(dc, 30, 2, kRed);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(blue);
    DeleteObject(red);
  });
  ExpectSameWhenRecorded([](HDC dc) {
    HFONT font = FixedFont(8, 4);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkColor(dc, kRed);
    RECT clip{3, 10, 20, 18};
    ExtTextOutW(dc, 3, 10, ETO_OPAQUE | ETO_CLIPPED, &clip, u"xy z", 4, nullptr);
    SelectObject(dc, old);
    DeleteObject(font);
  });
  // A blit with a source: a small image copied in, and inverted.
  Canvas source(3, 2);
  SetPixelV(source.dc(), 0, 0, kBlue);
  SetPixelV(source.dc(), 2, 1, kRed);
  ExpectSameWhenRecorded([&](HDC dc) {
    BitBlt(dc, 5, 5, 3, 2, source.dc(), 0, 0, NOTSRCCOPY);
    StretchBlt(dc, 10, 5, 6, 4, source.dc(), 0, 0, 3, 2, SRCCOPY);
  });
}

}  // namespace
