// Mask painting: a colour painted into an image wherever a monochrome mask has a set bit. Merging a
// bitmap's masks, converting icons and writing bitmaps all paint this way.
#pragma once

#include "plat/gdi.h"

namespace QivGuiGui {

// The image selected into a memory context with a white background and black text colour and a solid
// brush of the colour, the mask copied onto it with the operation 0xE20746, which takes the brush
// where the mask bit is set and keeps the image where it is clear. False when a step fails.
bool PaintMask(HBITMAP image, HBITMAP mask, COLORREF color, int width, int height);

}  // namespace QivGuiGui
