// The drawing interface that every window and every drawer offers: erasing, measuring and shortening
// text, pixels, lines, rectangles, circles, text, bitmaps, icons, image-list images and metafiles,
// focus and inverted rectangles, and the background brush, brush, pen and font they use.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"
#include "qiv/gui/gui/graphics/imagelist.h"

namespace QivGuiGui {

class Bitmap;
class Brush;
class Font;
class Icon;
class Metafile;
class Pen;

// How text lies in its area (every other value counts as left), and, for pop-up menus, against
// their position.
enum AlignType { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };

// A circle by its centre and diameter.
struct Circle {
  QivGuiBase::Point center;
  LONG diameter = 0;
  Circle() = default;
  Circle(const QivGuiBase::Point& c, LONG d) : center(c), diameter(d) {}
};

class QIVGUI_API Output {
 public:
  virtual ~Output() = default;

  virtual void Erase(const QivGuiBase::Rect& area) = 0;
  virtual void Erase() = 0;
  virtual QivGuiBase::Dimension GetCharSize() const = 0;
  // The given width and the height of the text word-wrapped to it.
  virtual QivGuiBase::Dimension GetTextSize(const QivGuiBase::AnsiStr& text, int width, AlignType align) const = 0;
  virtual QivGuiBase::Dimension GetTextSize(const QivGuiBase::AnsiStr& text) const = 0;
  // Shortens the text with "..." until it fits the width; the size of the result.
  virtual QivGuiBase::Dimension AdjustText(QivGuiBase::AnsiStr& text, int width) const = 0;
  virtual void SetPixel(const QivGuiBase::Point& at, const QivGuiBase::Color& color) = 0;
  virtual QivGuiBase::Color GetPixel(const QivGuiBase::Point& at) const = 0;
  virtual void MoveTo(const QivGuiBase::Point& to) = 0;
  virtual void LineTo(const QivGuiBase::Point& to) = 0;
  virtual QivGuiBase::Point GetLastPoint() const = 0;
  // The flowing paragraph: drawn word-wrapped into the area, whose top then moves below it.
  virtual void Draw(const QivGuiBase::AnsiStr& text, int spacing, QivGuiBase::Rect& area, AlignType align,
                    bool inverse) = 0;
  virtual void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Rect& area, AlignType align, bool inverse) = 0;
  virtual void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Point& at, const QivGuiBase::Rect& clip,
                    AlignType align, bool inverse) = 0;
  virtual void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Point& at, const QivGuiBase::Dimension& size,
                    AlignType align, bool inverse) = 0;
  virtual void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Point& at, bool inverse) = 0;
  virtual void Draw(const Icon& icon, const QivGuiBase::Rect& area, bool invert) = 0;
  virtual void Draw(const Icon& icon, const QivGuiBase::Point& at, bool invert) = 0;
  virtual void Draw(const ImageList& list, int index, int overlay, const QivGuiBase::Point& at, BlendType blend,
                    bool invert) = 0;
  virtual void Draw(const ImageList& list, int index, const QivGuiBase::Point& at, BlendType blend, bool invert) = 0;
  virtual void Draw(const Metafile& metafile, const QivGuiBase::Rect& area) = 0;
  virtual void Draw(const Bitmap& bitmap, const QivGuiBase::Point& at, bool inverse, bool disabled) = 0;
  virtual void Draw(const Circle& circle, bool xorMode, bool filled) = 0;
  virtual void Draw(const QivGuiBase::Rect& rect, bool xorMode, bool filled) = 0;
  virtual void Draw(const QivGuiBase::Line& line, bool xorMode) = 0;
  virtual void Draw(const QivGuiBase::Point* points, unsigned int count, bool xorMode) = 0;
  virtual void DrawFocus(const QivGuiBase::Rect& rect) = 0;
  virtual void DrawInvert(const QivGuiBase::Rect& rect) = 0;
  virtual Brush* SetBackground(Brush* brush) = 0;
  virtual Brush* GetBackground() = 0;
  virtual const Brush* GetBackground() const = 0;
  virtual Brush* SetBrush(Brush* brush) = 0;
  virtual Brush* GetBrush() = 0;
  virtual const Brush* GetBrush() const = 0;
  virtual Pen* SetPen(Pen* pen) = 0;
  virtual Pen* GetPen() = 0;
  virtual const Pen* GetPen() const = 0;
  virtual Font* SetFont(Font* font) = 0;
  virtual Font* GetFont() = 0;
  virtual const Font* GetFont() const = 0;
};

}  // namespace QivGuiGui
