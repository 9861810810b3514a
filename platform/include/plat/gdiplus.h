// GDI+ as far as the suite calls it: start-up and shut-down, a bitmap made from a GDI bitmap (its
// pixels copied at once, so the GDI bitmap may go), the image encoders (PNG only) and the saving of
// an image through an encoder to a file. The PNG written is 8-bit RGB; a bitmap's alpha is dropped.
// Every call but GdiplusStartup fails with GdiplusNotInitialized while GDI+ is not started.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/types.h"

namespace Gdiplus {
enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  Win32Error = 7,
  FileNotFound = 10,
  UnknownImageFormat = 13,
  GdiplusNotInitialized = 18,
};
struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};
}  // namespace Gdiplus
typedef Gdiplus::Status GpStatus;
using Gdiplus::GdiplusStartupInput;
using Gdiplus::GdiplusStartupOutput;

// Images are made and disposed of by the calls below only; a bitmap is an image.
struct GpImage {
  GpImage(const GpImage&) = delete;
  GpImage& operator=(const GpImage&) = delete;
  virtual ~GpImage() = default;

 protected:
  GpImage() = default;
};
struct GpBitmap : GpImage {};

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

// No encoder parameter is read.
struct EncoderParameters;

extern "C" {
// Counted: GDI+ stays started until as many shut-downs as start-ups. Version 1 only (else
// InvalidParameter).
QIVPLAT_API GpStatus WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                           GdiplusStartupOutput* output);
QIVPLAT_API void WINAPI GdiplusShutdown(ULONG_PTR token);
// The pixels of a device-dependent or DIB-section bitmap; the palette is not used. InvalidParameter
// for a handle that is no bitmap.
QIVPLAT_API GpStatus WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE palette, GpBitmap** result);
QIVPLAT_API GpStatus WINAPI GdipDisposeImage(GpImage* image);
QIVPLAT_API GpStatus WINAPI GdipGetImageEncodersSize(UINT* count, UINT* size);
// size must be what GdipGetImageEncodersSize gave; the texts lie inside the buffer.
QIVPLAT_API GpStatus WINAPI GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);
// The file (a Windows path) is created or replaced. UnknownImageFormat for an encoder other than
// PNG, Win32Error (with the last error) when the file cannot be written.
QIVPLAT_API GpStatus WINAPI GdipSaveImageToFile(GpImage* image, const WCHAR* file, const CLSID* encoder,
                                                const EncoderParameters* parameters);
}
