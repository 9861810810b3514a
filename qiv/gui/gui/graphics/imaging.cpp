#include "qiv/gui/gui/graphics/imaging_internal.h"

#include "plat/error.h"

namespace QivGuiGui {

// Waiting for the imaging component of the platform layer: no image file is read yet.
bool ReadThroughImagingComponent(const QivGuiBase::Dimension&, const QivGuiBase::AnsiStr&, HBITMAP& image,
                                 BITMAPINFOHEADER&) {
  image = nullptr;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return false;
}

}  // namespace QivGuiGui
