// Drawers checked by pixel with the layer's fixed test face: shortening and measuring text, the
// degenerate figures, circles, flowing paragraphs, inverse text, mask painting and the disabled form
// of bitmaps, and metafile recordings that play back as drawn.
#include "qiv/gui/gui/drawer/drawer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plat/windows.h"
#include "qiv/gui/gui/desktop/screen.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/graphics/icon.h"
#include "qiv/gui/gui/graphics/metafile.h"

namespace QivGuiGui {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Color;
using QivGuiBase::Dimension;
using QivGuiBase::Point;
using QivGuiBase::Rect;

// Drawers that supply the three operations a drawer leaves open, with Drawer's own bodies.
class TestBitmapDrawer : public BitmapDrawer {
 public:
  using BitmapDrawer::BitmapDrawer;
  using BitmapDrawer::Draw;
  // The body goes to the base class, which measures the paragraph, moves the top of the area and
  // then draws through the wrapped overload below.
  void Draw(const AnsiStr& text, int spacing, Rect& area, AlignType align, bool inverse) override {
    Drawer::Draw(text, spacing, area, align, inverse);
  }
  void Draw(const AnsiStr& text, const Rect& area, AlignType align, bool inverse) override {
    Drawer::Draw(text, area, align, inverse);
  }
  void Draw(const Icon& icon, const Rect& area, bool invert) override { DrawStretched(icon, area, invert); }
};

// Repeats the same three overrides over a metafile, so that one scene can go through either
// drawer.
class TestMetafileDrawer : public MetafileDrawer {
 public:
  using MetafileDrawer::MetafileDrawer;
  using MetafileDrawer::Draw;
  void Draw(const AnsiStr& text, int spacing, Rect& area, AlignType align, bool inverse) override {
    Drawer::Draw(text, spacing, area, align, inverse);
  }
  void Draw(const AnsiStr& text, const Rect& area, AlignType align, bool inverse) override {
    Drawer::Draw(text, area, align, inverse);
  }
  void Draw(const Icon& icon, const Rect& area, bool invert) override { DrawStretched(icon, area, invert); }
};

// The tests' numbers rest on this face: 4 pixels of width and 8 of height for a character, so
// "abc" measures 12 x 8. The structure starts zeroed, which leaves the copied face name
// terminated. The caller takes the handle.
HFONT FixedFontHandle() {
  LOGFONTW f{};
  f.lfHeight = -8;
  f.lfWidth = 4;
  const std::u16string face = u"QivPlat Fixed";
  face.copy(f.lfFaceName, face.size());
  return CreateFontIndirectW(&f);
}

// A white 32-bit bitmap.
Bitmap White(int width, int height) {
  // A bitmap made without bits has undefined contents, so it is painted white before use.
  HBITMAP image = CreateBitmap(width, height, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, image);
  PatBlt(dc, 0, 0, width, height, WHITENESS);
  // The bitmap must leave this context before it is handed on, because GDI lets a bitmap be
  // selected into one context at a time.
  SelectObject(dc, old);
  DeleteDC(dc);
  return Bitmap(image, nullptr, nullptr, false);
}

// Exact match of the three channels, with no tolerance for rounding.
bool Is(const Color& c, BYTE r, BYTE g, BYTE b) { return c.red == r && c.green == g && c.blue == b; }
bool IsBlack(const Color& c) { return Is(c, 0, 0, 0); }
bool IsWhite(const Color& c) { return Is(c, 255, 255, 255); }

// The drawer's pixels as text: "#" black, "." white, "?" any other colour.
std::string Picture(const Output& out, int left, int top, int right, int bottom) {
  // Rows run from top to bottom with a line break after each; right and bottom are left out. Since
  // "?" stands for many colours, equal pictures do not prove equal colours.
  std::string s;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const Color c = out.GetPixel(Point(x, y));
      s += IsBlack(c) ? '#' : IsWhite(c) ? '.' : '?';
    }
    s += '\n';
  }
  return s;
}

// Counts the pixels of the area from (0, 0) that are not white, whatever their colour. Positions
// outside the bitmap read as white and so add nothing.
int Inked(const Output& out, int width, int height) {
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) n += IsWhite(out.GetPixel(Point(x, y))) ? 0 : 1;
  return n;
}

// Gives each test a fresh white 60 x 60 bitmap and a drawer with the fixed font. The member order
// matters: the drawer is built last and destroyed first, while the bitmap and the font it was
// given still exist.
class Drawing : public ::testing::Test {
 protected:
  Drawing() : font_(FixedFontHandle(), false), bitmap_(White(60, 60)), drawer_(bitmap_) { drawer_.SetFont(&font_); }
  Font font_;
  Bitmap bitmap_;
  TestBitmapDrawer drawer_;
};

TEST_F(Drawing, AdjustTextEmptiesKeepsOrCutsWithTheEllipsis) {
  AnsiStr text("abcdefgh");
  // Widths below 4 empty the text before anything is measured.
  Dimension size = drawer_.AdjustText(text, 3);
  EXPECT_STREQ(text.GetStr(), "");
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
  AnsiStr fits("abc");
  size = drawer_.AdjustText(fits, 100);
  EXPECT_STREQ(fits.GetStr(), "abc");
  EXPECT_EQ(size.width, 12);
  EXPECT_EQ(size.height, 8);
  AnsiStr cut("abcdefgh");
  // 22 pixels hold 5 characters, so the cut starts from 4: "abcd..." is 28 wide, "abc..." 24, and
  // "ab..." at 20 is the first to fit.
  size = drawer_.AdjustText(cut, 22);
  EXPECT_STREQ(cut.GetStr(), "ab...");
  EXPECT_EQ(size.width, 20);
  // Whatever the width, a cut text is a beginning of the text and all or part of "...", never wider.
  const std::string whole = "abcdefgh", dots = "...";
  // Starts at the smallest width that is measured at all. At 4 the letters are used up and two
  // dots dropped, leaving "."; from 32 on the eight characters fit uncut.
  for (int width = 4; width <= 40; ++width) {
    AnsiStr t(whole.c_str());
    const Dimension d = drawer_.AdjustText(t, width);
    const std::string r = t.GetStr();
    EXPECT_LE(d.width, width) << width;
    // An uncut text has no dots to check.
    if (r == whole) continue;
    const size_t dot = r.find('.');
    ASSERT_NE(dot, std::string::npos) << r;
    // The part before the first dot must match the beginning of the text.
    EXPECT_EQ(whole.compare(0, dot, r, 0, dot), 0) << r;
    // The rest must be a beginning of the dots. A tail longer than three characters would fail
    // too, since the comparison has just three to offer.
    EXPECT_EQ(dots.compare(0, r.size() - dot, r, dot, r.size() - dot), 0) << r;
  }
}

TEST_F(Drawing, WrappedTextSizeKeepsTheWidthGiven) {
  for (const char* text : {"", "a", "ab cd ef gh ij kl mn", "averyveryverylongword"})
    for (AlignType align : {AlignLeft, AlignCenter, AlignRight}) {
      const Dimension d = drawer_.GetTextSize(AnsiStr(text), 100, align);
      EXPECT_EQ(d.width, 100) << text;
    }
  // 24 pixels hold 6 characters. "ab cd" takes 5, and a third word would make 8, so the seven
  // words lie two to a line on 4 lines of 8 pixels.
  EXPECT_EQ(drawer_.GetTextSize(AnsiStr("ab cd ef gh ij kl mn"), 24, AlignLeft).height, 8 * 4);
  const Dimension one = drawer_.GetTextSize(AnsiStr("abc"));
  EXPECT_EQ(one.width, 12);
  EXPECT_EQ(one.height, 8);
}

// The cases are, in order, no width, one pixel wide, the same with reversed corners, one pixel
// high, and no height. The one-pixel shapes become lines that leave their end point out, so rows
// 10 to 49 give 40 pixels.
TEST_F(Drawing, DegenerateRectanglesDrawLinesOrNothing) {
  struct Case {
    Rect rect;
    int inked;
    Point first, beyond;  // a pixel drawn and one just past the end, left out
  } cases[] = {
      {Rect(10, 10, 10, 50), 0, Point(), Point()},
      {Rect(10, 10, 11, 50), 40, Point(10, 10), Point(10, 50)},
      {Rect(11, 50, 10, 10), 40, Point(10, 49), Point(10, 50)},
      {Rect(10, 10, 50, 11), 40, Point(10, 10), Point(50, 10)},
      {Rect(10, 10, 50, 10), 0, Point(), Point()},
  };
  // A new bitmap for each case keeps the count free of earlier drawing.
  for (const Case& c : cases) {
    Bitmap b = White(60, 60);
    {
      TestBitmapDrawer d(b);
      d.Draw(c.rect, false, false);
      EXPECT_EQ(Inked(d, 60, 60), c.inked) << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
      // The empty cases have no pixels to look at, so their points stay unset.
      if (c.inked > 0) {
        EXPECT_TRUE(IsBlack(d.GetPixel(c.first)));
        EXPECT_TRUE(IsWhite(d.GetPixel(c.beyond)));
      }
    }
  }
  // Reversed corners draw as the ordered ones; filled without a brush is black.
  Bitmap ordered = White(20, 20), reversed = White(20, 20);
  TestBitmapDrawer a(ordered), b(reversed);
  a.Draw(Rect(2, 3, 12, 9), false, true);
  b.Draw(Rect(12, 9, 2, 3), false, true);
  EXPECT_EQ(Picture(a, 0, 0, 20, 20), Picture(b, 0, 0, 20, 20));
  // Columns 2 to 11 and rows 3 to 8 are covered; right and bottom are outside the figure.
  EXPECT_EQ(Inked(a, 20, 20), 10 * 6);
  // This pixel is inside the border, so it shows the fill and not the pen.
  EXPECT_TRUE(IsBlack(a.GetPixel(Point(5, 5))));
}

TEST_F(Drawing, ACircleCoversItsBoxAndFillsBlackWithoutABrush) {
  // For diameter 5 the box runs from 10 - 2 = 8 to 10 + 3 = 13, with the end left out: pixels 8 to
  // 12 both ways.
  drawer_.Draw(Circle(Point(10, 10), 5), false, true);
  for (int y = 7; y <= 13; ++y) {
    for (int x = 7; x <= 13; ++x) {
      const bool inside = x >= 8 && x < 13 && y >= 8 && y < 13;
      // The scan goes one pixel beyond the box on each side to catch a figure that is too large.
      // Corners inside the box are not checked, as their colour depends on how the curve is
      // rasterised.
      if (!inside) {
        EXPECT_TRUE(IsWhite(drawer_.GetPixel(Point(x, y)))) << x << "," << y;
      }
    }
  }
  // The middle of each side and the centre: the figure reaches the box on four sides and is
  // filled.
  for (const Point& p : {Point(8, 10), Point(12, 10), Point(10, 8), Point(10, 12), Point(10, 10)})
    EXPECT_TRUE(IsBlack(drawer_.GetPixel(p))) << p.x << "," << p.y;
}

TEST_F(Drawing, OnePointAndEqualEndsDrawNothingAndLinesMoveTheLastPoint) {
  const Point one[1] = {Point(5, 5)};
  // A polyline needs two points, and a line whose ends are equal returns before a context is even
  // taken.
  drawer_.Draw(one, 1, false);
  drawer_.Draw(QivGuiBase::Line(Point(7, 7), Point(7, 7)), false);
  EXPECT_EQ(Inked(drawer_, 60, 60), 0);
  drawer_.MoveTo(Point(3, 4));
  EXPECT_EQ(drawer_.GetLastPoint().x, 3);
  EXPECT_EQ(Inked(drawer_, 60, 60), 0);
  drawer_.LineTo(Point(8, 4));
  EXPECT_EQ(drawer_.GetLastPoint().x, 8);
  // The line from 3 to 8 covers columns 3 to 7. Its end is left out, though it becomes the last
  // point.
  EXPECT_EQ(Inked(drawer_, 60, 60), 5);
}

TEST_F(Drawing, ParagraphsStackAndUseTheAreaUp) {
  // 40 pixels hold 10 characters, so the short texts stay on one line. Each call uses 8 pixels of
  // text plus 2 of spacing, moving the top from 0 to 10 and then to 20.
  Rect area(0, 0, 40, 20);
  drawer_.Draw(AnsiStr("ab cd"), 2, area, AlignLeft, false);
  EXPECT_EQ(area.top, 10);
  drawer_.Draw(AnsiStr("ef"), 2, area, AlignLeft, false);
  EXPECT_EQ(area.top, 20);
  // The second paragraph stands below the first: its first block at row 11.
  EXPECT_TRUE(IsBlack(drawer_.GetPixel(Point(1, 11))));
  // Row 9 belongs to the spacing under the first paragraph, whose text ends at row 7.
  EXPECT_TRUE(IsWhite(drawer_.GetPixel(Point(1, 9))));
  // No room is left: the top stays at the bottom.
  drawer_.Draw(AnsiStr("gh"), 2, area, AlignLeft, false);
  // 20 + 10 would pass the bottom, so the top is held at 20.
  EXPECT_EQ(area.top, 20);
  // The area is 4 pixels high, less than one line of 8, so the top must stop at 34.
  Rect tall(0, 30, 40, 34);
  drawer_.Draw(AnsiStr("ab cd ef gh ij kl"), 0, tall, AlignLeft, false);
  EXPECT_EQ(tall.top, tall.bottom);
}

TEST_F(Drawing, InverseTextSwapsPenAndBrushColours) {
  Brush red(Color(255, 0, 0), StdHatchSolid);
  Pen blue(Color(0, 0, 255), StdLineSolid, 0);
  drawer_.SetBackground(&red);
  drawer_.SetPen(&blue);
  drawer_.Draw(AnsiStr("a"), Point(0, 0), true);
  EXPECT_TRUE(Is(drawer_.GetPixel(Point(0, 0)), 0, 0, 255));  // the cell takes the pen's colour
  EXPECT_TRUE(Is(drawer_.GetPixel(Point(1, 1)), 255, 0, 0));  // the glyph the brush's
  // Ten pixels to the right, clear of the first cell, the same text without inversion gives the
  // reverse colours.
  drawer_.Draw(AnsiStr("a"), Point(10, 0), false);
  EXPECT_TRUE(Is(drawer_.GetPixel(Point(10, 0)), 255, 0, 0));
  EXPECT_TRUE(Is(drawer_.GetPixel(Point(11, 1)), 0, 0, 255));
  // The brush and the pen are locals and end before the fixture's drawer, so the drawer must let
  // go of them here.
  drawer_.SetBackground(nullptr);
  drawer_.SetPen(nullptr);
}

TEST_F(Drawing, PixelsOutsideReadAsWhite) {
  drawer_.SetPixel(Point(59, 59), Color(255, 0, 0));
  EXPECT_TRUE(Is(drawer_.GetPixel(Point(59, 59)), 255, 0, 0));
  // Outside the bitmap GDI answers with CLR_INVALID, whose bytes are all 255, and that reads as
  // white.
  EXPECT_TRUE(IsWhite(drawer_.GetPixel(Point(60, 0))));
  EXPECT_TRUE(IsWhite(drawer_.GetPixel(Point(-1, -1))));
}

// A 3 x 3 fixture: white with a black centre and a red corner.
Bitmap Fixture() {
  Bitmap b = White(3, 3);
  {
    // The drawer's scope closes before the bitmap is returned, so nothing is still drawing on it.
    TestBitmapDrawer d(b);
    d.SetPixel(Point(1, 1), Color(0, 0, 0));
    d.SetPixel(Point(2, 2), Color(255, 0, 0));
  }
  return b;
}

TEST(BitmapOutput, MasksTakeThePenAndTheBackgroundColour) {
  Bitmap image = Fixture();
  // The masks are made for black and for red, so the centre should follow the pen and the corner
  // the background brush, while white stays untouched.
  ASSERT_TRUE(image.GenerateForegroundMask(Color(0, 0, 0)));
  ASSERT_TRUE(image.GenerateBackgroundMask(Color(255, 0, 0)));
  Brush green(Color(0, 255, 0), StdHatchSolid);
  Pen blue(Color(0, 0, 255), StdLineSolid, 0);
  Bitmap target = White(5, 5);
  TestBitmapDrawer d(target);
  d.SetBackground(&green);
  d.SetPen(&blue);
  // At (1, 1) the 3 x 3 image covers pixels 1 to 3 of the target, so its centre lands on (2, 2)
  // and its corner on (3, 3).
  d.Draw(image, Point(1, 1), false, false);
  EXPECT_TRUE(Is(d.GetPixel(Point(2, 2)), 0, 0, 255));   // black centre: the pen
  EXPECT_TRUE(Is(d.GetPixel(Point(3, 3)), 0, 255, 0));   // red corner: the background
  EXPECT_TRUE(IsWhite(d.GetPixel(Point(1, 1))));
  EXPECT_TRUE(IsWhite(d.GetPixel(Point(0, 0))));          // outside the image
  // The bitmap itself keeps its colours.
  Bitmap again = White(5, 5);
  // A second drawer without pen or brush; the pixel looked at is white in the image and belongs to
  // neither mask.
  TestBitmapDrawer plain(again);
  plain.Draw(image, Point(0, 0), true, false);
  EXPECT_TRUE(Is(plain.GetPixel(Point(0, 0)), 0, 0, 0));  // inverse: white becomes black
}

TEST(BitmapOutput, TheDisabledFormShowsHighlightAndShadowOnTheButtonFace) {
  Bitmap image = Fixture();
  Bitmap target = White(3, 3);
  TestBitmapDrawer d(target);
  // No background brush is set, so white counts as the background when the image is split into
  // background and the rest.
  d.Draw(image, Point(0, 0), false, true);
  const Color face = Screen::GetColor(StdColorButtonFace), light = Screen::GetColor(StdColorButtonHighlight),
              shadow = Screen::GetColor(StdColorButtonShadow);
  auto is = [&](int x, int y, const Color& c) { return Is(d.GetPixel(Point(x, y)), c.red, c.green, c.blue); };
  // Not the background (white): the centre and the corner. A pixel whose lower right neighbour is
  // such a pixel, and which is background itself, takes the shadow; such a pixel whose upper left
  // neighbour is background takes the highlight; the centre, a corner's neighbour, keeps the face.
  EXPECT_TRUE(is(0, 0, shadow));
  EXPECT_TRUE(is(2, 2, light));
  for (const Point& p : {Point(1, 0), Point(2, 0), Point(0, 1), Point(1, 1), Point(2, 1), Point(0, 2), Point(1, 2)})
    EXPECT_TRUE(is(p.x, p.y, face)) << p.x << "," << p.y;
}

// Run once for the recording and once directly. It touches the pen, the filled and the outlined
// figure, clipped text and a bitmap, so a difference in one of them shows up in the comparison.
void DrawScene(Output& out, const Bitmap& image, Font* font) {
  Brush red(Color(255, 0, 0), StdHatchSolid);
  out.SetFont(font);
  out.SetBrush(&red);
  out.Draw(Rect(2, 2, 14, 10), false, true);
  out.Draw(Circle(Point(20, 6), 7), false, false);
  out.Draw(QivGuiBase::Line(Point(2, 14), Point(30, 14)), false);
  // The clip is 28 wide and the text 16, so aligned right it starts at 30 - 16 = 14.
  out.Draw(AnsiStr("ab c"), Point(2, 18), Rect(2, 18, 30, 26), AlignRight, false);
  out.Draw(image, Point(32, 2), true, false);
  // The brush is about to go out of scope and the output lives on, so it must not keep the
  // pointer. The font belongs to the caller and may stay.
  out.SetBrush(nullptr);
}

TEST(MetafileOutput, ARecordingPlaysBackToTheSamePixels) {
  Font font(FixedFontHandle(), false);
  const Bitmap image = Fixture();
  Bitmap direct = White(40, 30);
  Metafile metafile;
  {
    // The recorder's scope ends before the metafile is examined; the handle is expected to be
    // there once the recorder is gone.
    TestMetafileDrawer recorder(metafile, Rect(0, 0, 1000, 800), AnsiStr("scene"));
    DrawScene(recorder, image, &font);
  }
  ASSERT_TRUE(static_cast<bool>(metafile));
  ENHMETAHEADER header{};
  ASSERT_EQ(GetEnhMetaFileHeader(metafile.GetHandle(), sizeof header, &header), sizeof header);
  // The header's bounds include their last column and row, while a Rect leaves them out, hence the
  // added 1.
  const Rect bounds(header.rclBounds.left, header.rclBounds.top, header.rclBounds.right + 1, header.rclBounds.bottom + 1);
  Bitmap played = White(40, 30);
  TestBitmapDrawer a(direct), b(played);
  DrawScene(a, image, &font);
  b.Draw(metafile, bounds);
  // Compared first as text, which shows the shape of a difference; the loop below then compares
  // the channels, as "?" hides which colour a pixel has.
  EXPECT_EQ(Picture(b, 0, 0, 40, 30), Picture(a, 0, 0, 40, 30));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const Color p = a.GetPixel(Point(x, y)), q = b.GetPixel(Point(x, y));
      ASSERT_TRUE(p.red == q.red && p.green == q.green && p.blue == q.blue) << x << "," << y;
    }
}

}  // namespace
}  // namespace QivGuiGui
