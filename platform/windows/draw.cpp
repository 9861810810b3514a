// Figures and text on the drawing contexts: lines, rectangles, ellipses, fills, inverted and focus
// frames, single pixels, text lines and laid-out text. Pixels are set through the context's surface
// under the drawing lock; on a recording context the same calls become metafile records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/draw.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "windows/emfformat.h"
#include "windows/fontmetrics.h"
#include "windows/gdi_internal.h"

namespace QivPlat {
namespace {

constexpr int kPointLimit = 1 << 20;     // points of one polyline
constexpr int kTextLimit = 1 << 16;      // characters of one text call
constexpr long long kFigureLimit = 1 << 14;  // the largest side of a filled figure drawn pixel by pixel
constexpr int kGlyphLimit = 4096;            // the largest glyph cell rendered

// A coordinate computed in 64 bits, brought back into an int: a figure's edge beyond the end of the
// coordinates stays at that end instead of wrapping round to the other side.
int Saturated(long long v) { return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); }

// A side of a rectangle given by two int edges: the difference does not fit an int when the edges
// lie near both ends of the coordinates.
long long Side(int from, int to) { return static_cast<long long>(to) - from; }

// The pattern blit of a rectangle whose sides may not fit an int. Its edges are pulled in to a
// distance no surface reaches first; what lands on the surface is the same.
BOOL PatBltRect(HDC context, const RECT& r, DWORD rop) {
  auto in = [](LONG v) { return std::clamp<LONG>(v, -(1 << 29), 1 << 29); };
  const int left = in(r.left), top = in(r.top), right = in(r.right), bottom = in(r.bottom);
  return PatBlt(context, left, top, right - left, bottom - top, rop);
}

// The on and off lengths of the pen styles, in pixels.
bool StyleOn(UINT style, long long step) {
  static const int dash[] = {18, 6};
  static const int dot[] = {3, 3};
  static const int dashDot[] = {9, 6, 3, 6};
  static const int dashDotDot[] = {9, 3, 3, 3, 3, 3};
  const int* pattern;
  size_t count;
  switch (style) {
    case PS_DASH: pattern = dash; count = 2; break;
    case PS_DOT: pattern = dot; count = 2; break;
    case PS_DASHDOT: pattern = dashDot; count = 4; break;
    case PS_DASHDOTDOT: pattern = dashDotDot; count = 6; break;
    default: return true;
  }
  int period = 0;
  for (size_t i = 0; i < count; ++i) period += pattern[i];
  long long at = step % period;
  for (size_t i = 0; i < count; ++i) {
    if (at < pattern[i]) return i % 2 == 0;
    at -= pattern[i];
  }
  return true;
}

int PenWidth(const LOGPEN& pen) { return pen.lopnWidth.x > 1 ? static_cast<int>(std::min<LONG>(pen.lopnWidth.x, 256)) : 1; }

// One point of a line or outline drawn with the pen; step counts along the figure for styled pens.
void PenPoint(Surface& s, int x, int y, long long step) {
  const PaintAttributes& a = s.Attributes();
  const UINT style = a.pen.lopnStyle;
  if (style == PS_NULL) return;
  const int width = PenWidth(a.pen);
  if (width == 1 && style != PS_SOLID && style != PS_INSIDEFRAME && !StyleOn(style, step)) {
    if (a.bkMode == OPAQUE) s.Set(x, y, a.background);
    return;
  }
  if (width == 1) {
    s.Mix(x, y, a.pen.lopnColor);
    return;
  }
  // The square of a wide pen, cut to the surface.
  const RECT e = s.Extent();
  const long long from = -(width / 2);
  const long long left = std::max<long long>(static_cast<long long>(x) + from, e.left);
  const long long right = std::min<long long>(static_cast<long long>(x) + from + width, e.right);
  const long long top = std::max<long long>(static_cast<long long>(y) + from, e.top);
  const long long bottom = std::min<long long>(static_cast<long long>(y) + from + width, e.bottom);
  for (long long py = top; py < bottom; ++py)
    for (long long px = left; px < right; ++px) s.Mix(static_cast<int>(px), static_cast<int>(py), a.pen.lopnColor);
}

// A segment far longer than any surface is cut to the part near the surface first (its pixels
// there may differ by one from the whole line's), so that no drawing walks billions of points.
bool CutToSurface(const RECT& e, long long& x0, long long& y0, long long& x1, long long& y1) {
  const double left = e.left - 512.0, top = e.top - 512.0, right = e.right + 512.0, bottom = e.bottom + 512.0;
  double t0 = 0, t1 = 1;
  const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  const long long ax = x0, ay = y0;
  x0 = ax + static_cast<long long>(t0 * dx);
  y0 = ay + static_cast<long long>(t0 * dy);
  x1 = ax + static_cast<long long>(t1 * dx);
  y1 = ay + static_cast<long long>(t1 * dy);
  return true;
}

// The line from (x0, y0) towards (x1, y1), without its last pixel; step carries on across segments.
void LineOn(Surface& s, long long x0, long long y0, long long x1, long long y1, long long& step) {
  if (std::max(x1 > x0 ? x1 - x0 : x0 - x1, y1 > y0 ? y1 - y0 : y0 - y1) > kFigureLimit &&
      !CutToSurface(s.Extent(), x0, y0, x1, y1))
    return;
  const long long dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const long long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const RECT e = s.Extent();
  long long error = dx - dy;
  for (long long n = std::max(dx, dy); n > 0; --n) {
    // Points far outside the surface are passed over without being drawn.
    if (x0 >= e.left - 256 && x0 < e.right + 256 && y0 >= e.top - 256 && y0 < e.bottom + 256)
      PenPoint(s, static_cast<int>(x0), static_cast<int>(y0), step);
    ++step;
    const long long twice = 2 * error;
    if (twice > -dy) {
      error -= dy;
      x0 += sx;
    }
    if (twice < dx) {
      error += dx;
      y0 += sy;
    }
  }
}

RECT Ordered(int left, int top, int right, int bottom) {
  return RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// The rectangle clipped to the surface.
RECT Clipped(const RECT& r, const RECT& e) {
  return RECT{std::max(r.left, e.left), std::max(r.top, e.top), std::min(r.right, e.right), std::min(r.bottom, e.bottom)};
}

std::vector<uint32_t> RectWords(const RECT& r) {
  return {static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), static_cast<uint32_t>(r.right),
          static_cast<uint32_t>(r.bottom)};
}

// Whether the pixel's centre lies inside the ellipse inscribed in the box.
bool InEllipse(const RECT& box, long long x, long long y) {
  const long long w = box.right - box.left, h = box.bottom - box.top;
  if (w <= 0 || h <= 0) return false;
  // ((2x + 1 - (l + r)) / w)^2 + ((2y + 1 - (t + b)) / h)^2 <= 1, in integers.
  const long long ex = 2 * x + 1 - (static_cast<long long>(box.left) + box.right);
  const long long ey = 2 * y + 1 - (static_cast<long long>(box.top) + box.bottom);
  return static_cast<double>(ex) * ex * h * h + static_cast<double>(ey) * ey * w * w <= static_cast<double>(w) * w * h * h;
}

HBRUSH BrushFor(HBRUSH brush, bool& made) {
  made = false;
  const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
  if (value >= 1 && value <= 30) {
    made = true;
    return CreateSolidBrush(GetSysColor(static_cast<int>(value - 1)));
  }
  return brush;
}

struct GlyphPlot {
  Surface* surface;
  int x;
  int y;
  const RECT* clip;
  COLORREF color;
};

void PlotGlyph(void* context, int x, int y) {
  auto* g = static_cast<GlyphPlot*>(context);
  const int px = g->x + x, py = g->y + y;
  if (g->clip != nullptr && (px < g->clip->left || px >= g->clip->right || py < g->clip->top || py >= g->clip->bottom))
    return;
  g->surface->Set(px, py, g->color);
}

bool SelectedFontOf(HDC context, LOGFONTW& font) {
  Surface s(context);
  if (!s.Valid()) return false;
  font = s.Attributes().font;
  return true;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI SetPixelV(HDC context, int x, int y, COLORREF color) {
  Surface s(context);
  if (!s.Valid()) return FALSE;
  if (s.Recording()) {
    const RECT bounds{x, y, x + 1, y + 1};
    s.Record(kEmrSetPixelV, {static_cast<uint32_t>(x), static_cast<uint32_t>(y), color & 0xFFFFFF}, &bounds);
    return TRUE;
  }
  const RECT e = s.Extent();
  if (x < e.left || y < e.top || x >= e.right || y >= e.bottom) return FALSE;
  s.Set(x, y, color);
  return TRUE;
}

BOOL WINAPI Polyline(HDC context, const POINT* points, int count) {
  if (points == nullptr || count < 2 || count > kPointLimit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Surface s(context);
  if (!s.Valid()) return FALSE;
  if (s.Recording()) {
    RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (int i = 1; i < count; ++i)
      box = RECT{std::min(box.left, points[i].x), std::min(box.top, points[i].y), std::max(box.right, points[i].x),
                 std::max(box.bottom, points[i].y)};
    std::vector<uint32_t> words = RectWords(box);
    words.push_back(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      words.push_back(static_cast<uint32_t>(points[i].x));
      words.push_back(static_cast<uint32_t>(points[i].y));
    }
    const int grow = PenWidth(s.Attributes().pen);
    const RECT bounds{Saturated(static_cast<long long>(box.left) - grow / 2), Saturated(static_cast<long long>(box.top) - grow / 2),
                      Saturated(static_cast<long long>(box.right) + grow - grow / 2),
                      Saturated(static_cast<long long>(box.bottom) + grow - grow / 2)};
    s.Record(kEmrPolyline, words, &bounds);
    return TRUE;
  }
  long long step = 0;
  for (int i = 0; i + 1 < count; ++i) LineOn(s, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, step);
  return TRUE;
}

BOOL WINAPI Rectangle(HDC context, int left, int top, int right, int bottom) {
  Surface s(context);
  if (!s.Valid()) return FALSE;
  const RECT r = Ordered(left, top, right, bottom);
  if (s.Recording()) {
    s.Record(kEmrRectangle, RectWords(RECT{left, top, right, bottom}), &r);
    return TRUE;
  }
  if (Side(r.left, r.right) < 2 || Side(r.top, r.bottom) < 2) return TRUE;
  const bool pen = s.Attributes().pen.lopnStyle != PS_NULL;
  // Without a pen the fill reaches one pixel further left and up than inside an outline.
  const RECT inside = pen ? RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}
                          : RECT{r.left, r.top, r.right - 1, r.bottom - 1};
  const RECT fill = Clipped(inside, s.Extent());
  for (int y = fill.top; y < fill.bottom; ++y)
    for (int x = fill.left; x < fill.right; ++x) s.Fill(x, y);
  if (pen) {
    long long step = 0;
    LineOn(s, r.left, r.top, r.right - 1, r.top, step);
    LineOn(s, r.right - 1, r.top, r.right - 1, r.bottom - 1, step);
    LineOn(s, r.right - 1, r.bottom - 1, r.left, r.bottom - 1, step);
    LineOn(s, r.left, r.bottom - 1, r.left, r.top, step);
  }
  return TRUE;
}

BOOL WINAPI Ellipse(HDC context, int left, int top, int right, int bottom) {
  Surface s(context);
  if (!s.Valid()) return FALSE;
  const RECT box = Ordered(left, top, right, bottom);
  if (s.Recording()) {
    s.Record(kEmrEllipse, RectWords(RECT{left, top, right, bottom}), &box);
    return TRUE;
  }
  if (Side(box.left, box.right) > kFigureLimit || Side(box.top, box.bottom) > kFigureLimit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT area = Clipped(box, s.Extent());
  const bool pen = s.Attributes().pen.lopnStyle != PS_NULL;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (!InEllipse(box, x, y)) continue;
      // An inside pixel with a neighbour outside lies on the outline.
      const bool edge = !InEllipse(box, x - 1, y) || !InEllipse(box, x + 1, y) || !InEllipse(box, x, y - 1) ||
                        !InEllipse(box, x, y + 1);
      if (edge && pen) PenPoint(s, x, y, 0);
      else s.Fill(x, y);
    }
  }
  return TRUE;
}

int WINAPI FillRect(HDC context, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr || brush == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool made = false;
  HBRUSH use = BrushFor(brush, made);
  HGDIOBJ previous = use != nullptr ? SelectObject(context, use) : nullptr;
  if (previous == nullptr) {
    if (made && use != nullptr) DeleteObject(use);
    return 0;
  }
  const BOOL done = PatBltRect(context, *rect, PATCOPY);
  SelectObject(context, previous);
  if (made) DeleteObject(use);
  return done ? 1 : 0;
}

BOOL WINAPI InvertRect(HDC context, const RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return PatBltRect(context, *rect, DSTINVERT);
}

BOOL WINAPI DrawFocusRect(HDC context, const RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT r = Ordered(rect->left, rect->top, rect->right, rect->bottom);
  if (Side(r.left, r.right) > kFigureLimit || Side(r.top, r.bottom) > kFigureLimit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (GetBkMode(context) == 0) return FALSE;
  // Every other pixel of the frame, inverted, so that a second call takes it away again.
  for (int x = r.left; x < r.right; x += 2) {
    PatBlt(context, x, r.top, 1, 1, DSTINVERT);
    if (r.bottom - 1 > r.top) PatBlt(context, x, r.bottom - 1, 1, 1, DSTINVERT);
  }
  for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
    PatBlt(context, r.left, y, 1, 1, DSTINVERT);
    if (r.right - 1 > r.left) PatBlt(context, r.right - 1, y, 1, 1, DSTINVERT);
  }
  return TRUE;
}

BOOL WINAPI ExtTextOutW(HDC context, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                        const INT* dx) {
  if ((text == nullptr && count > 0) || count > static_cast<UINT>(kTextLimit)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LOGFONTW font;
  if (!SelectedFontOf(context, font)) return FALSE;
  const std::u16string_view chars(text == nullptr ? u"" : text, count);
  std::vector<int> advances;
  TEXTMETRICW metrics{};
  if (!MeasureFont(font, metrics) || !MeasureAdvances(font, chars, advances)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dx != nullptr)
    for (UINT i = 0; i < count; ++i) advances[i] = dx[i];
  long long width = 0;
  for (int a : advances) width += a;
  const RECT cell{x, y, Saturated(x + width), Saturated(static_cast<long long>(y) + metrics.tmHeight)};
  const bool useRect = rect != nullptr && (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
  Surface s(context);
  if (!s.Valid()) return FALSE;
  if (s.Recording()) {
    const RECT r = useRect ? *rect : RECT{0, 0, 0, 0};
    std::vector<uint32_t> words;
    RECT bounds = (options & ETO_CLIPPED) && useRect ? Clipped(cell, r) : cell;
    if ((options & ETO_OPAQUE) && useRect)
      bounds = RECT{std::min(bounds.left, r.left), std::min(bounds.top, r.top), std::max(bounds.right, r.right),
                    std::max(bounds.bottom, r.bottom)};
    const uint32_t one = 0x3F800000;
    const size_t stringWords = (static_cast<size_t>(count) * 2 + 3) / 4;
    const uint32_t offString = 76, offDx = static_cast<uint32_t>(76 + stringWords * 4);
    for (uint32_t v : RectWords(bounds)) words.push_back(v);
    for (uint32_t v : {1u, one, one, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(count),
                       offString, useRect ? options : 0u})
      words.push_back(v);
    for (uint32_t v : RectWords(r)) words.push_back(v);
    words.push_back(offDx);
    std::vector<uint32_t> packed(stringWords, 0);
    if (count > 0) std::memcpy(packed.data(), text, static_cast<size_t>(count) * 2);
    words.insert(words.end(), packed.begin(), packed.end());
    for (int a : advances) words.push_back(static_cast<uint32_t>(a));
    s.Record(kEmrExtTextOutW, words, &bounds);
    return TRUE;
  }
  const PaintAttributes& a = s.Attributes();
  const RECT extent = s.Extent();
  const RECT* clip = (options & ETO_CLIPPED) && useRect ? rect : nullptr;
  if ((options & ETO_OPAQUE) && useRect) {
    const RECT fill = Clipped(*rect, extent);
    for (int py = fill.top; py < fill.bottom; ++py)
      for (int px = fill.left; px < fill.right; ++px) s.Set(px, py, a.background);
  } else if (a.bkMode == OPAQUE && count > 0) {
    const RECT fill = Clipped(clip != nullptr ? Clipped(cell, *clip) : cell, extent);
    for (int py = fill.top; py < fill.bottom; ++py)
      for (int px = fill.left; px < fill.right; ++px) s.Set(px, py, a.background);
  }
  // Glyphs of a size no screen shows are not rendered: their bitmaps would not fit memory.
  if (metrics.tmHeight > kGlyphLimit || metrics.tmMaxCharWidth > kGlyphLimit) return TRUE;
  for (int advance : advances)
    if (advance > kGlyphLimit || advance < -kGlyphLimit) return TRUE;
  GlyphPlot plot{&s, x, y, clip, a.text};
  return RenderGlyphs(font, chars, advances, PlotGlyph, &plot) ? TRUE : FALSE;
}

BOOL WINAPI TextOutW(HDC context, int x, int y, LPCWSTR text, int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(context, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

BOOL WINAPI DrawIcon(HDC context, int x, int y, HICON icon) {
  return DrawIconEx(context, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

}  // extern "C"

// ---- Laid-out text ----

namespace QivPlat {
namespace {

struct Line {
  std::u16string text;
  int width = 0;
};

int Width(HDC context, const std::u16string& text) {
  SIZE size{};
  if (text.empty() || !GetTextExtentPoint32W(context, text.data(), static_cast<int>(text.size()), &size)) return 0;
  return size.cx;
}

// The text shortened from its end, with "..." after it, to fit the width (as much of "..." as fits
// when nothing of the text does).
std::u16string WithEllipsis(HDC context, std::u16string text, int width) {
  std::u16string ellipsis = u"...";
  while (true) {
    const std::u16string candidate = text + ellipsis;
    if (candidate.empty() || Width(context, candidate) <= width) return candidate;
    if (!text.empty()) text.pop_back();
    else ellipsis.pop_back();
  }
}

// The lines of the text as the format lays them out in the width.
std::vector<Line> Layout(HDC context, const std::u16string& text, UINT format, int width) {
  std::vector<Line> lines;
  std::u16string paragraph;
  auto flush = [&](std::u16string line) {
    if ((format & (DT_WORD_ELLIPSIS | DT_END_ELLIPSIS)) && Width(context, line) > width)
      line = WithEllipsis(context, line, width);
    lines.push_back(Line{line, Width(context, line)});
  };
  auto breakParagraph = [&](const std::u16string& p) {
    if (!(format & DT_WORDBREAK)) {
      flush(p);
      return;
    }
    // Greedy: words are added while the line stays within the width; a word wider than the width
    // stands on a line of its own.
    std::u16string line;
    size_t at = 0;
    bool any = false;
    while (at <= p.size()) {
      size_t end = p.find(u' ', at);
      if (end == std::u16string::npos) end = p.size();
      const std::u16string word = p.substr(at, end - at);
      const std::u16string joined = line.empty() && !any ? word : line + u" " + word;
      if (any && Width(context, joined) > width) {
        flush(line);
        line = word;
      } else {
        line = joined;
      }
      any = true;
      at = end + 1;
    }
    flush(line);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (!(format & DT_SINGLELINE) && (c == u'\n' || c == u'\r')) {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      breakParagraph(paragraph);
      paragraph.clear();
      continue;
    }
    paragraph.push_back(c == u'\t' ? u' ' : c);
  }
  if (!paragraph.empty() || lines.empty()) breakParagraph(paragraph);
  return lines;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

int WINAPI DrawTextExW(HDC context, LPWSTR text, int count, LPRECT rect, UINT format, LPDRAWTEXTPARAMS) {
  if (rect == nullptr || (text == nullptr && count != 0) || count < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string source;
  if (text != nullptr) {
    const size_t length = count == -1 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(count);
    if (length > static_cast<size_t>(kTextLimit)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    source.assign(text, length);
  }
  if (!(format & DT_NOPREFIX)) {
    std::u16string plain;
    for (size_t i = 0; i < source.size(); ++i) {
      if (source[i] == u'&') {
        if (i + 1 < source.size() && source[i + 1] == u'&') plain.push_back(u'&');
        else if (i + 1 >= source.size()) plain.push_back(u'&');
        if (i + 1 < source.size() && source[i + 1] == u'&') ++i;
        continue;
      }
      plain.push_back(source[i]);
    }
    source.swap(plain);
  }
  TEXTMETRICW metrics{};
  if (!GetTextMetricsW(context, &metrics)) return 0;
  const int width = rect->right - rect->left;
  if (source.empty()) {
    if (format & DT_CALCRECT) rect->bottom = rect->top;
    return 0;
  }
  const std::vector<Line> lines = Layout(context, source, format, width);
  const int lineHeight = metrics.tmHeight;
  const int height = static_cast<int>(std::min<size_t>(lines.size(), 0x7FFF)) * lineHeight;
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.width);
    if (format & DT_WORDBREAK) rect->right = std::max<LONG>(rect->right, rect->left + widest);
    else rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  const UINT options = (format & DT_NOCLIP) ? 0u : ETO_CLIPPED;
  for (const Line& l : lines) {
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (width - l.width) / 2;
    else if (format & DT_RIGHT) x = rect->right - l.width;
    if (!l.text.empty())
      ExtTextOutW(context, x, y, options, rect, l.text.data(), static_cast<UINT>(l.text.size()), nullptr);
    y += lineHeight;
  }
  return height;
}

int WINAPI DrawTextW(HDC context, LPCWSTR text, int count, LPRECT rect, UINT format) {
  std::u16string copy;
  if (text != nullptr) copy.assign(text, count == -1 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(std::max(count, 0)));
  return DrawTextExW(context, text == nullptr ? nullptr : copy.data(), text == nullptr ? 0 : static_cast<int>(copy.size()),
                     rect, format, nullptr);
}

}  // extern "C"
