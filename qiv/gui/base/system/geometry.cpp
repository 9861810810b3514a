// Points, segments, rectangles and colours.
#include "qiv/gui/base/system/geometry.h"

#include <cstdlib>

#include "qiv/gui/base/strings/format.h"

namespace QivGuiBase {

namespace {

// Differences of two 32-bit coordinates take 33 bits, their products and sums of squares up to 66.
using Wide = __int128;

// Where p2 lies as seen along p0 -> p1: 1 to the left or beyond p1 on the line, -1 to the right or
// behind p0 on the line, 0 on the segment itself.
int Orientation(const POINT& p0, const POINT& p1, const POINT& p2) {
  const Wide dx1 = Wide{p1.x} - p0.x, dy1 = Wide{p1.y} - p0.y;
  const Wide dx2 = Wide{p2.x} - p0.x, dy2 = Wide{p2.y} - p0.y;
  if (dx1 * dy2 > dy1 * dx2) return 1;
  if (dx1 * dy2 < dy1 * dx2) return -1;
  if (dx1 * dx2 < 0 || dy1 * dy2 < 0) return -1;
  return dx1 * dx1 + dy1 * dy1 < dx2 * dx2 + dy2 * dy2 ? 1 : 0;
}

LONG Smaller(LONG a, LONG b) { return a < b ? a : b; }
LONG Larger(LONG a, LONG b) { return a > b ? a : b; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

BYTE ShadeComponent(BYTE c, unsigned percent) {
  const uint64_t less = uint64_t{percent} * c / 100;
  return less >= c ? 0 : static_cast<BYTE>(c - less);
}

BYTE TintComponent(BYTE c, unsigned percent) {
  const uint64_t more = uint64_t{255u - c} * percent / 100;
  return more >= 255u - c ? 255 : static_cast<BYTE>(c + more);
}

}  // namespace

// ---- Line ----

bool Line::operator[](const Line& other) const {
  // The orientation test sees every other point beyond a segment of no length, so such a segment
  // would meet nothing; it meets what passes through its point.
  if (start.x == end.x && start.y == end.y) return other[start];
  if (other.start.x == other.end.x && other.start.y == other.end.y) return (*this)[other.start];
  return Orientation(start, end, other.end) * Orientation(start, end, other.start) <= 0 &&
         Orientation(other.start, other.end, end) * Orientation(other.start, other.end, start) <= 0;
}

bool Line::operator[](const Point& p) const {
  const Wide x0 = start.x, y0 = start.y, x1 = end.x, y1 = end.y;
  if ((p.x - x0) * (y0 - y1) != (x0 - x1) * (p.y - y0)) return false;
  return Smaller(start.x, end.x) <= p.x && p.x <= Larger(start.x, end.x) && Smaller(start.y, end.y) <= p.y &&
         p.y <= Larger(start.y, end.y);
}

// ---- Rect ----

bool Rect::operator[](const Rect& other) const {
  return !(other.right < left || right < other.left || other.bottom < top || bottom < other.top);
}

bool Rect::operator[](const Point& p) const {
  return Smaller(left, right) <= p.x && p.x <= Larger(left, right) && Smaller(top, bottom) <= p.y &&
         p.y <= Larger(top, bottom);
}

bool Rect::operator[](const Line& l) const {
  if ((*this)[l.start] || (*this)[l.end]) return true;
  const Point topLeft(left, top), topRight(right, top), bottomRight(right, bottom), bottomLeft(left, bottom);
  return l[Line(topLeft, topRight)] || l[Line(topRight, bottomRight)] || l[Line(bottomRight, bottomLeft)] ||
         l[Line(bottomLeft, topLeft)];
}

Rect Rect::GetIntersection(const Rect& other) const {
  if (!(*this)[other]) return Rect();
  return Rect(Larger(left, other.left), Larger(top, other.top), Smaller(right, other.right),
              Smaller(bottom, other.bottom));
}

Rect Rect::GetUnion(const Rect& other) const {
  return Rect(Smaller(Smaller(left, right), Smaller(other.left, other.right)),
              Smaller(Smaller(top, bottom), Smaller(other.top, other.bottom)),
              Larger(Larger(left, right), Larger(other.left, other.right)),
              Larger(Larger(top, bottom), Larger(other.top, other.bottom)));
}

// ---- Color ----

Color::Color(const AnsiStr& text) {
  const char* digits = text.GetStr();
  if (*digits == '#') ++digits;
  // strtoul alone would take white space and a sign (wrapping "-1" to white) and would let a number
  // beyond 24 bits lose its high digits unseen; only hexadecimal digits within 24 bits make a colour.
  if (!IsHexDigit(*digits)) return;
  char* end = nullptr;
  // An overflow reads as ULONG_MAX, which the bound refuses as well.
  const unsigned long number = strtoul(digits, &end, 16);
  if (*end != '\0' || number > 0xFFFFFFul) return;
  red = static_cast<BYTE>(number >> 16);
  green = static_cast<BYTE>(number >> 8);
  blue = static_cast<BYTE>(number);
}

AnsiStr Color::GetCSSString() const {
  return FmtArgs("#%02X%02X%02X", unsigned{red}, unsigned{green}, unsigned{blue});
}

void Color::Shade(unsigned percent) {
  red = ShadeComponent(red, percent);
  green = ShadeComponent(green, percent);
  blue = ShadeComponent(blue, percent);
}

void Color::Tint(unsigned percent) {
  red = TintComponent(red, percent);
  green = TintComponent(green, percent);
  blue = TintComponent(blue, percent);
}

}  // namespace QivGuiBase
