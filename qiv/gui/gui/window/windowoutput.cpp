// The window's side of the drawing operations: its state's first fields, the operations it supplies
// itself and its font operation.
#include "qiv/gui/gui/window/window.h"

#include "qiv/gui/gui/window/drawobjects_internal.h"

namespace QivGuiGui {

// Gives the drawing operations their access to a window's state: GetFields bundles the handle,
// context, tools and last point out of imp_, and the Store functions replace single tools by plain
// pointer assignment. The Draw overloads only pass on to paragraph, wrapped and stretched drawing.
// SetDC returns the context it replaces, so a caller can put that one back.
HDC Window::SetDC(HDC dc) {
  HDC previous = imp_->context;
  imp_->context = dc;
  return previous;
}

// lastPoint alone goes by address: a write through the result moves the window's own point.
DrawFields Window::GetFields() const {
  return DrawFields{imp_->handle, imp_->context, imp_->background, imp_->brush, imp_->pen, imp_->font, &imp_->lastPoint};
}

void Window::StoreBackground(Brush* brush) { imp_->background = brush; }
void Window::StoreBrush(Brush* brush) { imp_->brush = brush; }
void Window::StorePen(Pen* pen) { imp_->pen = pen; }
void Window::StoreFont(Font* font) { imp_->font = font; }

void Window::Draw(const QivGuiBase::AnsiStr& text, int spacing, QivGuiBase::Rect& area, AlignType align, bool inverse) {
  DrawParagraph(text, spacing, area, align, inverse);
}

void Window::Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Rect& area, AlignType align, bool inverse) {
  DrawWrapped(text, area, align, inverse);
}

void Window::Draw(const Icon& icon, const QivGuiBase::Rect& area, bool invert) { DrawStretched(icon, area, invert); }

Font* Window::SetFont(Font* font) { return SetWindowFont(imp_, font, true); }

}  // namespace QivGuiGui
