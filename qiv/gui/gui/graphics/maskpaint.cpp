/*
 * Paints a solid colour into an image through a monochrome mask, using two memory contexts that
 * exist only for the call; the bitmaps remain the caller's.
 */
#include "qiv/gui/gui/graphics/maskpaint_internal.h"

#include "plat/screen.h"

namespace QivGuiGui {

bool PaintMask(HBITMAP image, HBITMAP mask, COLORREF color, int width, int height) {
  if (image == nullptr || mask == nullptr) return false;
  HDC target = CreateCompatibleDC(nullptr);
  HDC source = CreateCompatibleDC(nullptr);
  HBRUSH brush = CreateSolidBrush(color);
  bool done = false;
  if (target != nullptr && source != nullptr && brush != nullptr) {
    HGDIOBJ oldImage = SelectObject(target, image);
    HGDIOBJ oldMask = SelectObject(source, mask);
    if (oldImage != nullptr && oldMask != nullptr) {
      // In a copy from monochrome to colour, set bits take the background colour and clear bits
      // the text colour. White and black thus turn the mask into all ones and all zeros for the
      // raster operation.
      SetBkColor(target, RGB(255, 255, 255));
      SetTextColor(target, RGB(0, 0, 0));
      HGDIOBJ oldBrush = SelectObject(target, brush);
      done = BitBlt(target, 0, 0, width, height, source, 0, 0, 0x00E20746) != FALSE;
      if (oldBrush != nullptr) SelectObject(target, oldBrush);
    }
    if (oldImage != nullptr) SelectObject(target, oldImage);
    if (oldMask != nullptr) SelectObject(source, oldMask);
  }
  if (brush != nullptr) DeleteObject(brush);
  if (source != nullptr) DeleteDC(source);
  if (target != nullptr) DeleteDC(target);
  return done;
}

}  // namespace QivGuiGui
