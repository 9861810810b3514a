// The plain values that drawing and window code passes everywhere: points, sizes, line segments,
// rectangles and RGB colours. Copied freely; none owns a resource.
#pragma once

#include <cstddef>

#include "plat/gdi.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// A POINT, so that it goes to the platform's calls as it is.
struct QIVGUI_API Point : POINT {
  constexpr Point() : POINT{0, 0} {}
  constexpr Point(LONG px, LONG py) : POINT{px, py} {}
};

struct QIVGUI_API Dimension {
  LONG width = 0;
  LONG height = 0;

  constexpr Dimension() = default;
  constexpr Dimension(LONG w, LONG h) : width(w), height(h) {}
};

// A segment from start to end, both included.
struct QIVGUI_API Line {
  Point start;
  Point end;

  constexpr Line() = default;
  constexpr Line(const Point& from, const Point& to) : start(from), end(to) {}

  // The segments cross or touch.
  bool operator[](const Line& other) const;
  // The point lies on the segment.
  bool operator[](const Point& p) const;
};

// A RECT, so that it goes to the platform's calls as it is. Normalised when left <= right and
// top <= bottom; the rectangle tests and the intersection take normalised rectangles, the point and
// segment tests and the union take any.
struct QIVGUI_API Rect : RECT {
  constexpr Rect() : RECT{0, 0, 0, 0} {}
  constexpr Rect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}

  // The rectangles overlap, edges included.
  bool operator[](const Rect& other) const;
  // The point lies within the rectangle, edges included.
  bool operator[](const Point& p) const;
  // The segment touches the rectangle: an end inside it or a crossing of an edge.
  bool operator[](const Line& l) const;

  // The common part, or (0, 0, 0, 0) when the rectangles do not overlap; a shared edge gives a
  // rectangle of width or height 0.
  Rect GetIntersection(const Rect& other) const;
  // The smallest rectangle that holds all four corners of both.
  Rect GetUnion(const Rect& other) const;
};

struct QIVGUI_API Color {
  BYTE red = 0;
  BYTE green = 0;
  BYTE blue = 0;

  constexpr Color() = default;
  constexpr Color(BYTE r, BYTE g, BYTE b) : red(r), green(g), blue(b) {}
  // Hexadecimal RRGGBB, "#" in front or not. A text that is empty or not such a number leaves the
  // colour black.
  explicit Color(const AnsiStr& text);

  AnsiStr GetCSSString() const;  // "#RRGGBB", upper case
  // Darkens each component by percent of itself (100 and above give black).
  void Shade(unsigned percent);
  // Moves each component percent of the way towards 255 (100 and above give white).
  void Tint(unsigned percent);
};

static_assert(sizeof(Point) == sizeof(POINT), "a Point is a POINT");
static_assert(sizeof(Rect) == sizeof(RECT) && offsetof(RECT, bottom) == 3 * sizeof(LONG), "a Rect is a RECT");
static_assert(sizeof(Dimension) == sizeof(SIZE) && offsetof(Dimension, height) == offsetof(SIZE, cy),
              "a Dimension has the layout of a SIZE");
static_assert(sizeof(Line) == 2 * sizeof(POINT), "a Line is two points");

}  // namespace QivGuiBase
