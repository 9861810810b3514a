// Image files of any format, read through the imaging component (CLSID_WICImagingFactory), scaled
// to a size and converted to 32-bit BGRA rows from top to bottom.
#pragma once

#include "plat/gdi.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"

namespace QivGuiGui {

// A DIB section of the scaled image and its 40-byte header (32 bits, negative height); false, with
// nothing made, when any step fails.
bool ReadThroughImagingComponent(const QivGuiBase::Dimension& size, const QivGuiBase::AnsiStr& path, HBITMAP& image,
                                 BITMAPINFOHEADER& header);

}  // namespace QivGuiGui
