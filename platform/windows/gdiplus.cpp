// GDI+ over the layer's bitmaps and the window pictures' PNG writer: see plat/gdiplus.h.
#include "plat/gdiplus.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/screen.h"
#include "plat/snapshot.h"

namespace {

// Keeps a start count and turns GDI bitmaps into pictures that can be written as PNG. Startup must
// come first: creating, listing encoders and saving check the count, while disposing does not. A
// bitmap's pixels are copied into a PictureBitmap, handed out as a GpBitmap, and later found again
// by a dynamic cast when saving. Callers learn the PNG encoder's class id by asking for the size
// of the list, then for the list itself, and pass that id back to the save call.
struct PictureBitmap final : GpBitmap {
  QivPlat::WindowPicture picture;
};

// {557CF406-1A04-11D3-9A73-0000F81EF32E}: the PNG encoder; {B96B3CAF-0728-11D3-9D7B-0000F81EF32E}: its format.
constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kPngFormat = {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// The signature and its mask are copied behind the texts in the encoder list, and their sizes
// count towards the size callers must pass.
constexpr BYTE kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr BYTE kPngMask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Larger pictures are refused before their pixels are allocated.
constexpr LONG kMaxSide = 16384;

// GdipGetImageEncoders picks these by position (0 name, 2 description, 3 extension, 4 MIME type)
// and loops to five, so a text added or moved here needs a change there.
const char16_t* const kTexts[] = {u"Built-in PNG Codec", u"", u"PNG", u"*.PNG", u"image/png"};

// Guards g_started alone. It is not recursive, so Started must not be called with it held.
std::mutex g_lock;
unsigned g_started = 0;

bool Started() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_started > 0;
}

// Counts the closing zero of each text: "PNG" takes (3 + 1) * 2 = 8 bytes. It must agree with the
// copying in GdipGetImageEncoders.
size_t TextBytes() {
  size_t bytes = 0;
  for (const char16_t* text : kTexts) bytes += (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
  return bytes;
}

}  // namespace

extern "C" {

// The token is the new count, so two starts give 1 and 2. Failed parameters leave the count as it
// was.
GpStatus WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (token == nullptr || input == nullptr || input->GdiplusVersion != 1) return Gdiplus::InvalidParameter;
  if (output != nullptr) *output = GdiplusStartupOutput{};
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_started;
  *token = g_started;
  return Gdiplus::Ok;
}

// The token is ignored. The test for zero keeps a surplus call from wrapping the unsigned count to
// a huge value, which would read as started.
void WINAPI GdiplusShutdown(ULONG_PTR) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_started > 0) --g_started;
}

GpStatus WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE, GpBitmap** result) {
  if (!Started()) return Gdiplus::GdiplusNotInitialized;
  if (result == nullptr) return Gdiplus::InvalidParameter;
  *result = nullptr;
  BITMAP header{};
  // GetObjectW returns the bytes it filled in, so a handle of another kind, such as a brush, is
  // refused here.
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof header, &header) != sizeof header || header.bmWidth <= 0 ||
      header.bmHeight == 0)
    return Gdiplus::InvalidParameter;
  const LONG width = header.bmWidth;
  // A negative height marks rows stored from the top; -2 becomes 2.
  const LONG height = header.bmHeight < 0 ? -header.bmHeight : header.bmHeight;
  if (width > kMaxSide || height > kMaxSide) return Gdiplus::OutOfMemory;
  PictureBitmap* made = new (std::nothrow) PictureBitmap;
  if (made == nullptr) return Gdiplus::OutOfMemory;
  made->picture.width = width;
  made->picture.height = height;
  made->picture.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC context = CreateCompatibleDC(nullptr);
  // At 32 bits a row needs no padding, so width * height values hold exactly what GetDIBits
  // writes. Without a context the count is 0 and the failure path below frees the picture.
  const int lines = context == nullptr ? 0
                                       : GetDIBits(context, bitmap, 0, static_cast<UINT>(height),
                                                   made->picture.pixels.data(), &info, DIB_RGB_COLORS);
  if (context != nullptr) DeleteDC(context);
  if (lines != height) {
    delete made;
    return Gdiplus::GenericError;
  }
  // 32-bit rows are blue, green, red and a spare byte: the picture's 0x00RRGGBB less the spare byte.
  for (uint32_t& pixel : made->picture.pixels) pixel &= 0x00FFFFFFu;
  *result = made;
  return Gdiplus::Ok;
}

// Works after the last shutdown too, so images still held then can be released.
GpStatus WINAPI GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return Gdiplus::InvalidParameter;
  delete image;
  return Gdiplus::Ok;
}

GpStatus WINAPI GdipGetImageEncodersSize(UINT* count, UINT* size) {
  if (!Started()) return Gdiplus::GdiplusNotInitialized;
  if (count == nullptr || size == nullptr) return Gdiplus::InvalidParameter;
  *count = 1;
  *size = static_cast<UINT>(sizeof(ImageCodecInfo) + TextBytes() + sizeof kPngSignature + sizeof kPngMask);
  return Gdiplus::Ok;
}

// Fills one block: the ImageCodecInfo, the texts, the signature, the mask. The pointers in the
// record lead into the caller's own buffer, so they hold only while that buffer lives and stays in
// place. Count and size must equal what GdipGetImageEncodersSize gave; a larger buffer is refused
// as well.
GpStatus WINAPI GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  if (!Started()) return Gdiplus::GdiplusNotInitialized;
  UINT wantedCount = 0, wantedSize = 0;
  GdipGetImageEncodersSize(&wantedCount, &wantedSize);
  if (encoders == nullptr || count != wantedCount || size != wantedSize) return Gdiplus::InvalidParameter;
  BYTE* tail = reinterpret_cast<BYTE*>(encoders + 1);
  const WCHAR* placed[5];
  for (size_t i = 0; i < 5; ++i) {
    const size_t bytes = (std::char_traits<char16_t>::length(kTexts[i]) + 1) * sizeof(char16_t);
    std::memcpy(tail, kTexts[i], bytes);
    placed[i] = reinterpret_cast<const WCHAR*>(tail);
    tail += bytes;
  }
  std::memcpy(tail, kPngSignature, sizeof kPngSignature);
  std::memcpy(tail + sizeof kPngSignature, kPngMask, sizeof kPngMask);
  ImageCodecInfo& png = encoders[0];
  png.Clsid = kPngEncoder;
  png.FormatID = kPngFormat;
  png.CodecName = placed[0];
  png.DllName = nullptr;
  png.FormatDescription = placed[2];
  png.FilenameExtension = placed[3];
  png.MimeType = placed[4];
  png.Flags = 0x00010007;  // encoder, decoder, supports bitmaps, built in
  png.Version = 1;
  png.SigCount = 1;
  png.SigSize = sizeof kPngSignature;
  png.SigPattern = tail;
  png.SigMask = tail + sizeof kPngSignature;
  return Gdiplus::Ok;
}

GpStatus WINAPI GdipSaveImageToFile(GpImage* image, const WCHAR* file, const CLSID* encoder,
                                    const EncoderParameters*) {
  if (!Started()) return Gdiplus::GdiplusNotInitialized;
  if (image == nullptr || file == nullptr || encoder == nullptr) return Gdiplus::InvalidParameter;
  // Compared before the path is converted, so an unknown encoder is reported whatever the file
  // name is.
  if (std::memcmp(encoder, &kPngEncoder, sizeof kPngEncoder) != 0) return Gdiplus::UnknownImageFormat;
  std::string host;
  if (!QivPlat::ToHostPath(file, host)) return Gdiplus::Win32Error;
  const PictureBitmap* bitmap = dynamic_cast<const PictureBitmap*>(image);
  if (bitmap == nullptr) return Gdiplus::InvalidParameter;
  return QivPlat::WritePicturePng(bitmap->picture, host) ? Gdiplus::Ok : Gdiplus::Win32Error;
}

}  // extern "C"
