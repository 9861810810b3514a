// The imaging component: decoders of image files, a format converter and a scaler, served by the
// layer itself as the built-in class CLSID_WICImagingFactory (CoCreateInstance, plat/com.h).
//
// Decoders read PNG (libpng), JPEG (libjpeg-turbo) and uncompressed BMP files (1, 4, 8, 24 and 32 bits,
// any information header of 40 bytes or more); the format is told by the file's first bytes. Only
// the first frame is read, and every frame gives 32-bit BGRA pixels (GUID_WICPixelFormat32bppBGRA),
// rows from top to bottom; the converter converts to that format only. The scaler averages the
// source area under each target pixel (as WICBitmapInterpolationModeFant does; every mode scales so).
// Images hold at most 256 MiB of pixels and files at most 256 MiB. The interfaces hold the methods
// the suite calls, in Windows' order.
#pragma once

#include "plat/com.h"

typedef GUID WICPixelFormatGUID;
typedef const GUID& REFWICPixelFormatGUID;

typedef struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
} WICRect;

enum WICDecodeOptions { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0 };
enum WICBitmapPaletteType { WICBitmapPaletteTypeCustom = 0 };
enum WICBitmapInterpolationMode {
  WICBitmapInterpolationModeNearestNeighbor = 0,
  WICBitmapInterpolationModeLinear = 1,
  WICBitmapInterpolationModeCubic = 2,
  WICBitmapInterpolationModeFant = 3,
};

#define WINCODEC_ERR_COMPONENTNOTFOUND static_cast<HRESULT>(0x88982F50L)
#define WINCODEC_ERR_BADIMAGE static_cast<HRESULT>(0x88982F60L)
#define WINCODEC_ERR_FRAMEMISSING static_cast<HRESULT>(0x88982F62L)
#define WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT static_cast<HRESULT>(0x88982F80L)
#define WINCODEC_ERR_NOTINITIALIZED static_cast<HRESULT>(0x88982F0CL)
#define WINCODEC_ERR_WRONGSTATE static_cast<HRESULT>(0x88982F04L)
#define WINCODEC_ERR_INSUFFICIENTBUFFER static_cast<HRESULT>(0x88982F8CL)

inline constexpr CLSID CLSID_WICImagingFactory = {0xCACAF262u, 0x9370u, 0x4615u, {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};
inline constexpr IID IID_IWICImagingFactory = {0xEC5EC8A9u, 0xC395u, 0x4314u, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};
inline constexpr IID IID_IWICBitmapSource = {0x00000120u, 0xA8F2u, 0x4877u, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICBitmapDecoder = {0x9EDDE9E7u, 0x8DEEu, 0x47EAu, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};
inline constexpr IID IID_IWICBitmapFrameDecode = {0x3B16811Bu, 0x6A43u, 0x4EC9u, {0xA8, 0x13, 0x3D, 0x93, 0x0C, 0x13, 0xB9, 0x40}};
inline constexpr IID IID_IWICFormatConverter = {0x00000301u, 0xA8F2u, 0x4877u, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICBitmapScaler = {0x00000302u, 0xA8F2u, 0x4877u, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr GUID GUID_WICPixelFormat32bppBGRA = {0x6FDDC324u, 0x4E03u, 0x4BFEu, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0F}};

struct IWICPalette;

struct IWICBitmapSource : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) = 0;
  // The rectangle (null: all) into buffer, rows stride bytes apart; size must hold the last row.
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) = 0;

 protected:
  ~IWICBitmapSource() = default;
};

struct IWICBitmapFrameDecode : public IWICBitmapSource {
 protected:
  ~IWICBitmapFrameDecode() = default;
};

struct IWICBitmapDecoder : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;

 protected:
  ~IWICBitmapDecoder() = default;
};

struct IWICFormatConverter : public IWICBitmapSource {
  virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format,
                                               WICBitmapDitherType dither, IWICPalette* palette, double alphaThreshold,
                                               WICBitmapPaletteType paletteType) = 0;

 protected:
  ~IWICFormatConverter() = default;
};

struct IWICBitmapScaler : public IWICBitmapSource {
  virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, UINT width, UINT height,
                                               WICBitmapInterpolationMode mode) = 0;

 protected:
  ~IWICBitmapScaler() = default;
};

struct IWICImagingFactory : public IUnknown {
  // vendor must be null; access GENERIC_READ.
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR path, const GUID* vendor, DWORD access,
                                                              WICDecodeOptions options, IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** converter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapScaler(IWICBitmapScaler** scaler) = 0;

 protected:
  ~IWICImagingFactory() = default;
};
