// The one body of the drawing operations that drawers and windows share: each works on the first
// fields of its owner's drawing state (window, device context, background brush, brush, pen, font,
// last point), which the owner hands over as DrawFields.
#pragma once

#include "plat/winuser.h"
#include "qiv/gui/gui/drawer/output.h"

namespace QivGuiGui {

// The drawing state as the operations see it; lastPoint points into the owner's state.
struct DrawFields {
  HWND window = nullptr;
  HDC dc = nullptr;
  Brush* background = nullptr;
  Brush* brush = nullptr;
  Pen* pen = nullptr;
  Font* font = nullptr;
  POINT* lastPoint = nullptr;
};

// Every operation but the two word-wrapped text operations and the stretched icon, which the
// classes above supply (their bodies are here as well, as DrawWrapped, DrawParagraph, DrawStretched).
class QIVGUI_API OutputBase : public Output {
 public:
  void Erase(const QivGuiBase::Rect& area) override;
  void Erase() override;
  QivGuiBase::Dimension GetCharSize() const override;
  QivGuiBase::Dimension GetTextSize(const QivGuiBase::AnsiStr& text, int width, AlignType align) const override;
  QivGuiBase::Dimension GetTextSize(const QivGuiBase::AnsiStr& text) const override;
  QivGuiBase::Dimension AdjustText(QivGuiBase::AnsiStr& text, int width) const override;
  void SetPixel(const QivGuiBase::Point& at, const QivGuiBase::Color& color) override;
  QivGuiBase::Color GetPixel(const QivGuiBase::Point& at) const override;
  void MoveTo(const QivGuiBase::Point& to) override;
  void LineTo(const QivGuiBase::Point& to) override;
  QivGuiBase::Point GetLastPoint() const override;
  using Output::Draw;
  void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Point& at, const QivGuiBase::Rect& clip,
            AlignType align, bool inverse) override;
  void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Point& at, const QivGuiBase::Dimension& size,
            AlignType align, bool inverse) override;
  void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Point& at, bool inverse) override;
  void Draw(const Icon& icon, const QivGuiBase::Point& at, bool invert) override;
  void Draw(const ImageList& list, int index, int overlay, const QivGuiBase::Point& at, BlendType blend,
            bool invert) override;
  void Draw(const ImageList& list, int index, const QivGuiBase::Point& at, BlendType blend, bool invert) override;
  void Draw(const Metafile& metafile, const QivGuiBase::Rect& area) override;
  void Draw(const Bitmap& bitmap, const QivGuiBase::Point& at, bool inverse, bool disabled) override;
  void Draw(const Circle& circle, bool xorMode, bool filled) override;
  void Draw(const QivGuiBase::Rect& rect, bool xorMode, bool filled) override;
  void Draw(const QivGuiBase::Line& line, bool xorMode) override;
  void Draw(const QivGuiBase::Point* points, unsigned int count, bool xorMode) override;
  void DrawFocus(const QivGuiBase::Rect& rect) override;
  void DrawInvert(const QivGuiBase::Rect& rect) override;
  Brush* SetBackground(Brush* brush) override;
  Brush* GetBackground() override;
  const Brush* GetBackground() const override;
  Brush* SetBrush(Brush* brush) override;
  Brush* GetBrush() override;
  const Brush* GetBrush() const override;
  Pen* SetPen(Pen* pen) override;
  Pen* GetPen() override;
  const Pen* GetPen() const override;
  Font* SetFont(Font* font) override;
  Font* GetFont() override;
  const Font* GetFont() const override;

 protected:
  // The owner's drawing state; the Set operations change it through StoreFields.
  virtual DrawFields GetFields() const = 0;
  virtual void StoreBackground(Brush* brush) = 0;
  virtual void StoreBrush(Brush* brush) = 0;
  virtual void StorePen(Pen* pen) = 0;
  virtual void StoreFont(Font* font) = 0;

  void DrawWrapped(const QivGuiBase::AnsiStr& text, const QivGuiBase::Rect& area, AlignType align, bool inverse);
  void DrawParagraph(const QivGuiBase::AnsiStr& text, int spacing, QivGuiBase::Rect& area, AlignType align,
                     bool inverse);
  void DrawStretched(const Icon& icon, const QivGuiBase::Rect& area, bool invert);
};

// The background fill of a context, as erasing does it (without a background brush: the parent's
// answer to WM_CTLCOLORDLG, else the class brush); false when nothing was filled.
QIVGUI_API bool EraseFill(HWND window, HDC dc, Brush* background, const RECT& area);

}  // namespace QivGuiGui
