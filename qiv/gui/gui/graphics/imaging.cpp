/*
 * Reads an image file through the Windows Imaging Component into a 32-bit DIB section of the
 * requested size. The stages are chained: decoder, first frame, conversion to BGRA, scaler; the
 * pixels are pulled through them only when CopyPixels runs. The caller must have initialised COM
 * on its thread, or the factory cannot be created.
 */
#include "qiv/gui/gui/graphics/imaging_internal.h"

#include "plat/com.h"
#include "plat/file.h"
#include "plat/screen.h"
#include "plat/wincodec.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiGui {

namespace {

// Accepts null, so the clean-up can name every object however far the chain got.
template <class T>
void Drop(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

bool ReadThroughImagingComponent(const QivGuiBase::Dimension& size, const QivGuiBase::AnsiStr& path, HBITMAP& image,
                                 BITMAPINFOHEADER& header) {
  // Set before the first return, so a failing call leaves no stale handle with the caller.
  image = nullptr;
  if (size.width <= 0 || size.height <= 0) return false;
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  IWICBitmapScaler* scaler = nullptr;
  const QivGuiBase::WideStr wide(path);
  UINT width = 0, height = 0;
  // The chain stops at the first failure, and the pointers of later stages stay null.
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(&factory))) &&
            SUCCEEDED(factory->CreateDecoderFromFilename(wide.GetStr(), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                            WICBitmapPaletteTypeCustom)) &&
            SUCCEEDED(factory->CreateBitmapScaler(&scaler)) &&
            SUCCEEDED(scaler->Initialize(converter, static_cast<UINT>(size.width), static_cast<UINT>(size.height),
                                         WICBitmapInterpolationModeFant)) &&
            SUCCEEDED(scaler->GetSize(&width, &height));
  // Sizes whose rows would not fit 32 bits are refused.
  if (ok && (width >= 0x40000000u || static_cast<unsigned long long>(width) * 4 * height >= 0xFFFFFFFFull)) ok = false;
  if (ok) {
    header = BITMAPINFOHEADER{};
    header.biSize = sizeof header;
    header.biWidth = static_cast<LONG>(width);
    header.biHeight = -static_cast<LONG>(height);  // rows from top to bottom
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    BITMAPINFO info{};
    info.bmiHeader = header;
    HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    void* bits = nullptr;
    image = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (screen != nullptr) DeleteDC(screen);
    // Four bytes a pixel keep rows on the 4-byte boundary that a DIB needs, without padding: 33
    // pixels give 132 bytes. The size check above keeps stride * height within 32 bits.
    const UINT stride = width * 4;
    // The section owns the memory behind bits, so deleting the bitmap frees the pixels as well.
    if (image == nullptr || FAILED(scaler->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) {
      if (image != nullptr) DeleteObject(image);
      image = nullptr;
      ok = false;
    }
  }
  // Reached on success and failure alike; users are released before what they read from.
  Drop(scaler);
  Drop(converter);
  Drop(frame);
  Drop(decoder);
  Drop(factory);
  return ok;
}

}  // namespace QivGuiGui
