// Points, segments, rectangles and colours.
#include "qiv/gui/base/system/geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

using namespace QivGuiBase;

namespace {

using Edges = std::array<LONG, 4>;
using Rgb = std::array<unsigned, 3>;

// Packs the edges in the order left, top, right, bottom, so one EXPECT_EQ compares all four and
// the tables can give the expected result as one braced list.
Edges EdgesOf(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
Rgb RgbOf(const Color& c) { return {c.red, c.green, c.blue}; }

// Each pair goes through Line's operator[] for another Line, where touching counts as crossing: a
// shared end point, an end on the other segment and an overlap along one line all give true.
TEST(LineCrossing, SegmentsThatCrossOrTouch) {
  struct Case {
    Line a;
    Line b;
    bool cross;
  };
  // The full-range cases span INT_MIN to INT_MAX, a difference of 2^32 - 1, and the product of two
  // such differences is just under 2^64, past a signed 64-bit number. In the last case both
  // segments rise by 1 over the whole width and stay 1 apart, so they never meet.
  const Case cases[] = {
      {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, true},
      {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}, false},    // one line, apart
      {{{0, 0}, {2, 2}}, {{2, 2}, {4, 0}}, true},     // a shared end point
      {{{0, 0}, {4, 4}}, {{2, 2}, {6, 6}}, true},     // one line, overlapping
      {{{0, 0}, {4, 0}}, {{2, 0}, {2, 5}}, true},     // an end on the other segment
      {{{0, 0}, {4, 0}}, {{2, 1}, {2, 5}}, false},
      {{{0, 0}, {4, 0}}, {{0, 1}, {4, 1}}, false},    // parallel
      {{{0, 0}, {4, 0}}, {{5, 0}, {9, 0}}, false},    // one line, a gap
      {{{3, 3}, {3, 3}}, {{0, 0}, {6, 6}}, true},     // a point segment on the other
      {{{3, 4}, {3, 4}}, {{0, 0}, {6, 6}}, false},
      {{{3, 3}, {3, 3}}, {{3, 3}, {3, 3}}, true},
      {{{3, 3}, {3, 3}}, {{3, 4}, {3, 4}}, false},
      // Coordinates at the ends of the range: the products need more than 64 bits.
      {{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}, {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}}, true},
      {{{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}}, {{INT_MIN, INT_MAX}, {INT_MAX, INT_MAX}}, false},
      {{{INT_MIN, 0}, {INT_MAX, 1}}, {{INT_MIN, 1}, {INT_MAX, 2}}, false},
  };
  for (const Case& c : cases) {
    // The case number is the distance from the start of the table. This works only because c is a
    // reference into the table; the address of a copy would say nothing.
    const size_t at = static_cast<size_t>(&c - cases);
    EXPECT_EQ(c.a[c.b], c.cross) << "case " << at;
    // Crossing must not depend on which segment asks, nor, with the reversed line below, on the
    // direction in which a segment was drawn.
    EXPECT_EQ(c.b[c.a], c.cross) << "case " << at;
    const Line reversed(c.a.end, c.a.start);
    EXPECT_EQ(reversed[c.b], c.cross) << "case " << at;
  }
}

TEST(LinePoint, OnTheSegmentEndsIncluded) {
  struct Case {
    Line line;
    Point p;
    bool on;
  };
  // For the box case, the line from (0, 0) to (3, 1) and the point (1, 0) give the cross product
  // 3*0 - 1*1 = -1; only 0 would put the point on the line. On the full diagonal, (0, 1) is one
  // unit off, and one of the products is 2^63 + 2^31 - 1, just beyond signed 64 bits.
  const Case cases[] = {
      {{{0, 0}, {10, 10}}, {5, 5}, true},
      {{{0, 0}, {10, 10}}, {11, 11}, false},  // on the line, beyond the end
      {{{0, 0}, {10, 10}}, {5, 6}, false},
      {{{0, 0}, {10, 10}}, {0, 0}, true},
      {{{0, 0}, {10, 10}}, {10, 10}, true},
      {{{10, 0}, {0, 10}}, {3, 7}, true},
      {{{0, 5}, {8, 5}}, {8, 5}, true},
      {{{0, 0}, {3, 1}}, {1, 0}, false},      // within the box, off the line
      {{{2, 2}, {2, 2}}, {2, 2}, true},
      {{{2, 2}, {2, 2}}, {2, 3}, false},
      {{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}, {0, 0}, true},
      {{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}, {0, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line[c.p], c.on) << "case " << (&c - cases);
  }
}

TEST(RectTests, OverlapPointAndSegment) {
  // Left 10, top 20, right 30, bottom 40, with y growing downwards. All four edges belong to the
  // rectangle in each of the tests below.
  const Rect r(10, 20, 30, 40);
  struct RectCase {
    Rect other;
    bool overlap;
    Edges intersection;
  };
  // An intersection takes the larger left and top and the smaller right and bottom: with {15, 25,
  // 35, 45} that is {15, 25, 30, 40}. Rectangles that are apart give four zeros instead of crossed
  // edges such as left 31 and right 30, so the overlap flag, not the edges, tells whether they
  // met.
  const RectCase rects[] = {
      {{15, 25, 35, 45}, true, {15, 25, 30, 40}},
      {{0, 0, 100, 100}, true, {10, 20, 30, 40}},
      {{30, 20, 50, 40}, true, {30, 20, 30, 40}},  // a shared edge: width 0
      {{10, 0, 30, 20}, true, {10, 20, 30, 20}},   // height 0
      {{30, 40, 31, 41}, true, {30, 40, 30, 40}},  // a shared corner
      {{31, 20, 50, 40}, false, {0, 0, 0, 0}},
      {{10, 41, 30, 50}, false, {0, 0, 0, 0}},
      {{0, 0, 9, 100}, false, {0, 0, 0, 0}},
      {{0, 0, 100, 19}, false, {0, 0, 0, 0}},
  };
  for (const RectCase& c : rects) {
    EXPECT_EQ(r[c.other], c.overlap) << "case " << (&c - rects);
    EXPECT_EQ(c.other[r], c.overlap) << "case " << (&c - rects);
    EXPECT_EQ(EdgesOf(r.GetIntersection(c.other)), c.intersection) << "case " << (&c - rects);
  }

  struct PointCase {
    Rect rect;
    Point p;
    bool inside;
  };
  // Each side is tried on the edge and one step beyond it: 10 and 30 are inside, 9 and 31 outside.
  // The flipped {30, 40, 10, 20} covers the same area as r.
  const PointCase points[] = {
      {r, {10, 20}, true},  {r, {30, 40}, true},  {r, {20, 30}, true},  {r, {9, 30}, false},
      {r, {31, 30}, false}, {r, {20, 19}, false}, {r, {20, 41}, false},
      // Not normalised: the point test takes the smaller and larger edges.
      {{30, 40, 10, 20}, {20, 30}, true},
      {{30, 40, 10, 20}, {31, 30}, false},
  };
  for (const PointCase& c : points) {
    EXPECT_EQ(c.rect[c.p], c.inside) << "case " << (&c - points);
  }

  struct LineCase {
    Rect rect;
    Line line;
    bool touches;
  };
  // Having no end inside does not settle the matter. The segment from (0, 45) to (45, 0) follows x
  // + y = 45, so it enters the left edge at (10, 35) and leaves through the top edge at (25, 20).
  // The one from (0, 0) to (40, 10) has only reached y = 10 at its end, above the top edge at 20.
  const LineCase lines[] = {
      {r, {{15, 25}, {100, 100}}, true},  // one end inside
      {r, {{0, 30}, {100, 30}}, true},    // through the left and right edges
      {r, {{20, 0}, {20, 100}}, true},    // through the top and bottom edges
      {r, {{0, 0}, {10, 20}}, true},      // ends on a corner
      {r, {{0, 45}, {45, 0}}, true},      // cuts the left and the top edge
      {r, {{0, 0}, {40, 10}}, false},     // passes above
      {r, {{31, 0}, {31, 100}}, false},
      {r, {{0, 45}, {45, 45}}, false},
      {r, {{30, 0}, {30, 100}}, true},    // along the right edge
      {{30, 40, 10, 20}, {{0, 30}, {100, 30}}, true},
      {{30, 40, 10, 20}, {{20, 30}, {20, 30}}, true},
  };
  // A rectangle of no size is its one point: an edge that is a point still meets a segment through it.
  const LineCase degenerate[] = {
      {{5, 5, 5, 5}, {{0, 0}, {10, 10}}, true},
      {{5, 5, 5, 5}, {{0, 1}, {10, 11}}, false},
  };
  // The second segment passes x = 5 at y = 6 and so misses the point (5, 5) by one.
  for (const LineCase& c : degenerate) {
    EXPECT_EQ(c.rect[c.line], c.touches) << "degenerate case " << (&c - degenerate);
  }
  for (const LineCase& c : lines) {
    EXPECT_EQ(c.rect[c.line], c.touches) << "case " << (&c - lines);
    // Swapping the ends of the segment must not change the answer, whichever edge it meets first.
    EXPECT_EQ(c.rect[Line(c.line.end, c.line.start)], c.touches) << "case " << (&c - lines);
  }
}

// The union is the smallest upright box around both rectangles, gaps included, and comes out
// normalised even when an input is not.
TEST(RectUnion, HoldsEveryCornerOfBoth) {
  struct Case {
    Rect a;
    Rect b;
    Edges result;
  };
  // In the flipped case left is the smallest of 30, 10, 0 and 5, and right the largest, 30. The
  // all-zero rectangle is not skipped as empty: it counts as the point (0, 0) and pulls right and
  // bottom up from -1 and -2 to 0.
  const Case cases[] = {
      {{10, 20, 30, 40}, {15, 25, 35, 45}, {10, 20, 35, 45}},
      {{10, 20, 30, 40}, {100, 200, 300, 400}, {10, 20, 300, 400}},
      {{30, 40, 10, 20}, {0, 0, 5, 5}, {0, 0, 30, 40}},  // not normalised
      {{0, 0, 0, 0}, {-5, -6, -1, -2}, {-5, -6, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EdgesOf(c.a.GetUnion(c.b)), c.result) << "case " << (&c - cases);
    EXPECT_EQ(EdgesOf(c.b.GetUnion(c.a)), c.result) << "case " << (&c - cases);
  }
}

TEST(RectLayout, IsTheRecordOfThePlatform) {
  Rect r(1, 2, 3, 4);
  // The implicit conversion to RECT* compiles only while Rect derives from the platform's record,
  // and the write through that pointer must show in r itself. Code that hands a Rect to platform
  // calls depends on both.
  RECT* platform = &r;
  platform->right = 7;
  EXPECT_EQ(r.right, 7);
  EXPECT_EQ(EdgesOf(Rect()), (Edges{0, 0, 0, 0}));
  Point p(5, 6);
  POINT* platformPoint = &p;
  EXPECT_EQ(platformPoint->y, 6);
}

TEST(ColorText, ReadsSixHexadecimalDigits) {
  struct Case {
    const char* text;
    Rgb rgb;
  };
  // The text is read as one number and then split: #123 is 0x000123, so red is 0x00, green 0x01
  // and blue 0x23 = 35. Signs, blanks and a second # are refused, although a general number parser
  // such as strtoul would skip a blank or take a sign. The text of twenty digits does not even fit
  // 64 bits.
  const Case cases[] = {
      {"#FF8000", {255, 128, 0}},
      {"FF8000", {255, 128, 0}},
      {"#ff8000", {255, 128, 0}},
      {"#000000", {0, 0, 0}},
      {"#FFFFFF", {255, 255, 255}},
      {"#123", {0, 1, 35}},  // a shorter number fills from blue upwards
      // Texts that make no colour leave it black.
      {"", {0, 0, 0}},
      {"#", {0, 0, 0}},
      {"#FF800G", {0, 0, 0}},
      {"#FF8000 ", {0, 0, 0}},
      {"# FF8000", {0, 0, 0}},
      {"#-1", {0, 0, 0}},
      {"#+FF", {0, 0, 0}},
      {"#1FF8000", {0, 0, 0}},  // beyond 24 bits
      {"FFFFFFFFFFFFFFFFFFFF", {0, 0, 0}},
      {"##FF8000", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RgbOf(Color(AnsiStr(c.text))), c.rgb) << c.text;
  }
  // Writing pads each channel to two upper-case digits, so 10 becomes 0A and 171 becomes AB. The
  // temporary strings live until the end of the statement, long enough for the comparison.
  EXPECT_STREQ(Color(AnsiStr("#FF8000")).GetCSSString().GetStr(), "#FF8000");
  EXPECT_STREQ(Color(10, 171, 255).GetCSSString().GetStr(), "#0AABFF");
  EXPECT_STREQ(Color().GetCSSString().GetStr(), "#000000");
}

TEST(ColorShade, DarkensAndLightensByPercent) {
  struct Case {
    Color start;
    bool shade;
    unsigned percent;
    Rgb result;
  };
  // The expected values truncate the change, not the result. Shading 255 by 50 takes away 127
  // (from 127.5) and leaves 128; tinting 128 by 50 adds 63, half of the 127 missing to 255, and
  // gives 191. Percentages above 100 act as 100, and the largest unsigned value checks that the
  // limit applies before a multiplication could wrap.
  const Case cases[] = {
      {{255, 128, 0}, true, 50, {128, 64, 0}},
      {{255, 128, 0}, false, 50, {255, 191, 127}},
      {{255, 128, 1}, true, 0, {255, 128, 1}},
      {{255, 128, 1}, false, 0, {255, 128, 1}},
      {{255, 128, 1}, true, 100, {0, 0, 0}},
      {{255, 128, 1}, false, 100, {255, 255, 255}},
      {{255, 128, 1}, true, 150, {0, 0, 0}},
      {{255, 128, 1}, false, 150, {255, 255, 255}},
      {{255, 128, 1}, true, 0xFFFFFFFFu, {0, 0, 0}},
      {{0, 128, 254}, false, 0xFFFFFFFFu, {255, 255, 255}},
      {{99, 3, 200}, true, 33, {67, 3, 134}},
      {{99, 3, 200}, false, 33, {150, 86, 218}},
  };
  for (const Case& c : cases) {
    // Shade and Tint change the colour in place, so each case works on a copy of the constant
    // table entry.
    Color color = c.start;
    if (c.shade)
      color.Shade(c.percent);
    else
      color.Tint(c.percent);
    EXPECT_EQ(RgbOf(color), c.result) << "case " << (&c - cases);
  }
}

}  // namespace
