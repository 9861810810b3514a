// The imaging component as a class of the layer's own (CLSID_WICImagingFactory): the factory, a
// decoder with its one frame, the format converter and the area-averaging scaler. Every source holds
// its pixels as 32-bit BGRA rows from top to bottom.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/wincodec.h"
#include "windows/imagedecode.h"

namespace QivPlat {
namespace {

constexpr size_t kFileLimit = 256u << 20;

// Reference counting for the interface classes below. The count starts at 1 for whoever creates
// the object, so a fresh object is handed out without AddRef, and the protected destructor leaves
// Release as the way to destroy it.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object may be gone after the delete.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;
  // One pointer serves every known interface, since each lies on the single inheritance line of
  // Interface. A match adds a reference, which the caller must release; without one *object stays
  // null.
  HRESULT Answer(REFIID riid, void** object, std::initializer_list<const IID*> known) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    for (const IID* iid : known) {
      if (riid == *iid) {
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> count_{1};
};

// The bitmap-source methods over pixels held by the object.
template <class Interface>
class Source : public Counted<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    if (!ready_) return WINCODEC_ERR_NOTINITIALIZED;
    *width = image_.width;
    *height = image_.height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    if (!ready_) return WINCODEC_ERR_NOTINITIALIZED;
    *format = GUID_WICPixelFormat32bppBGRA;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
    if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
    *dpiX = *dpiY = 96.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_WRONGSTATE; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
    if (!ready_) return WINCODEC_ERR_NOTINITIALIZED;
    if (buffer == nullptr) return E_INVALIDARG;
    const WICRect all{0, 0, static_cast<INT>(image_.width), static_cast<INT>(image_.height)};
    const WICRect r = rect != nullptr ? *rect : all;
    // Negative values are ruled out first, and the sums are taken in 64 bits so that large values
    // can't wrap round.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || static_cast<uint64_t>(r.X) + r.Width > image_.width ||
        static_cast<uint64_t>(r.Y) + r.Height > image_.height) {
      return E_INVALIDARG;
    }
    // An empty rectangle succeeds here, which also keeps r.Height - 1 below from being negative.
    if (r.Width == 0 || r.Height == 0) return S_OK;
    const uint64_t row = static_cast<uint64_t>(r.Width) * 4;
    if (stride < row) return E_INVALIDARG;
    // The last row needs no padding: 10 by 3 pixels with a stride of 64 need 64 * 2 + 40 = 168
    // bytes, not 192.
    if (static_cast<uint64_t>(stride) * (r.Height - 1) + row > size) return WINCODEC_ERR_INSUFFICIENTBUFFER;
    for (INT y = 0; y < r.Height; ++y)
      std::memcpy(buffer + static_cast<size_t>(y) * stride,
                  image_.pixels.data() + (static_cast<size_t>(r.Y + y) * image_.width + r.X) * 4, static_cast<size_t>(row));
    return S_OK;
  }

 protected:
  // The pixels of another source, read through its CopyPixels.
  HRESULT Take(IWICBitmapSource* source, DecodedImage& into) {
    if (source == nullptr) return E_INVALIDARG;
    UINT width = 0, height = 0;
    HRESULT hr = source->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    if (static_cast<uint64_t>(width) * height * 4 > kImageLimit) return E_OUTOFMEMORY;
    into.width = width;
    into.height = height;
    into.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    if (width == 0 || height == 0) return S_OK;
    return source->CopyPixels(nullptr, width * 4, static_cast<UINT>(into.pixels.size()), into.pixels.data());
  }

  DecodedImage image_;
  // Set once image_ is complete. Until then the size, format and pixels are refused, and a second
  // Initialize is refused afterwards.
  bool ready_ = false;
};

class Frame final : public Source<IWICBitmapFrameDecode> {
 public:
  explicit Frame(DecodedImage image) {
    image_ = std::move(image);
    ready_ = true;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {&IID_IUnknown, &IID_IWICBitmapSource, &IID_IWICBitmapFrameDecode});
  }
};

class Converter final : public Source<IWICFormatConverter> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {&IID_IUnknown, &IID_IWICBitmapSource, &IID_IWICFormatConverter});
  }
  // Accepts 32-bit BGRA as the only target format and ignores the dithering and palette arguments.
  // It can succeed once; after a failed copy ready_ stays false and the call can be repeated.
  HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format, WICBitmapDitherType,
                                       IWICPalette*, double, WICBitmapPaletteType) override {
    if (ready_) return WINCODEC_ERR_WRONGSTATE;
    if (!(format == GUID_WICPixelFormat32bppBGRA)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // Every source here is already 32-bit BGRA: converting is copying.
    const HRESULT hr = Take(source, image_);
    ready_ = SUCCEEDED(hr);
    return hr;
  }
};

// For each target index, the source interval [i * from / to, (i + 1) * from / to) and how much of
// each source pixel it covers.
struct Span {
  uint32_t first;
  std::vector<double> weights;
};

// Scaling 5 to 2 has a step of 2.5: target 0 covers source pixels 0, 1, 2 with weights 0.4, 0.4,
// 0.2, and target 1 covers 2, 3, 4 with 0.2, 0.4, 0.4. The weights of a span add up to 1 apart
// from rounding. Enlarging 2 to 4 gives target 1 the interval from 0.5 to 1, so it takes pixel 0
// with weight 1.
std::vector<Span> Spans(uint32_t from, uint32_t to) {
  std::vector<Span> spans(to);
  const double step = static_cast<double>(from) / to;
  for (uint32_t i = 0; i < to; ++i) {
    const double a = i * step, b = (i + 1) * step;
    const uint32_t first = static_cast<uint32_t>(std::floor(a));
    uint32_t last = static_cast<uint32_t>(std::ceil(b));
    // Rounding can put b just above from, and the ceiling would then name a pixel past the end.
    if (last > from) last = from;
    spans[i].first = first;
    for (uint32_t j = first; j < last; ++j)
      spans[i].weights.push_back((std::min(b, j + 1.0) - std::max(a, static_cast<double>(j))) / step);
  }
  return spans;
}

class Scaler final : public Source<IWICBitmapScaler> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {&IID_IUnknown, &IID_IWICBitmapSource, &IID_IWICBitmapScaler});
  }
  // The interpolation mode is ignored. The source goes into a local image, so a failure leaves
  // this object uninitialised and able to be tried again.
  HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, UINT width, UINT height,
                                       WICBitmapInterpolationMode) override {
    if (ready_) return WINCODEC_ERR_WRONGSTATE;
    if (width == 0 || height == 0) return E_INVALIDARG;
    if (static_cast<uint64_t>(width) * height * 4 > kImageLimit) return E_OUTOFMEMORY;
    DecodedImage from;
    HRESULT hr = Take(source, from);
    if (FAILED(hr)) return hr;
    if (from.width == 0 || from.height == 0) return WINCODEC_ERR_BADIMAGE;
    // Across, then down: each target pixel is the mean of the source area under it.
    const std::vector<Span> across = Spans(from.width, width), down = Spans(from.height, height);
    // Holds the target width by the source height. It stays in double so that rounding happens
    // once, at the end.
    std::vector<double> middle(static_cast<size_t>(width) * from.height * 4, 0.0);
    for (uint32_t y = 0; y < from.height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (size_t k = 0; k < across[x].weights.size(); ++k) {
          const unsigned char* p = from.pixels.data() + (static_cast<size_t>(y) * from.width + across[x].first + k) * 4;
          double* m = middle.data() + (static_cast<size_t>(y) * width + x) * 4;
          for (int c = 0; c < 4; ++c) m[c] += p[c] * across[x].weights[k];
        }
    image_.width = width;
    image_.height = height;
    image_.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        double sum[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < down[y].weights.size(); ++k) {
          const double* m = middle.data() + (static_cast<size_t>(down[y].first + k) * width + x) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += m[c] * down[y].weights[k];
        }
        unsigned char* out = image_.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
        // The clamp absorbs small rounding errors in the weights before the value is rounded to
        // the nearest byte.
        for (int c = 0; c < 4; ++c) out[c] = static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, sum[c]))));
      }
    ready_ = true;
    return S_OK;
  }
};

class Decoder final : public Counted<IWICBitmapDecoder> {
 public:
  explicit Decoder(DecodedImage image) : image_(std::move(image)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {&IID_IUnknown, &IID_IWICBitmapDecoder});
  }
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 1;
    return S_OK;
  }
  // Only index 0 exists. The frame gets its own copy of the pixels, so it stays usable after the
  // decoder is released, and the caller owns its first reference.
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    *frame = new (std::nothrow) Frame(image_);
    return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  DecodedImage image_;
};

// A last error of ERROR_INVALID_DATA is reported as a bad image; other codes become the matching
// HRESULT.
HRESULT ReadWhole(LPCWSTR path, std::vector<unsigned char>& bytes) {
  if (path == nullptr) return E_INVALIDARG;
  if (ReadWholeFile(path, kFileLimit, bytes)) return S_OK;
  return GetLastError() == ERROR_INVALID_DATA ? WINCODEC_ERR_BADIMAGE : HRESULT_FROM_WIN32(GetLastError());
}

class Factory final : public Counted<IWICImagingFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {&IID_IUnknown, &IID_IWICImagingFactory});
  }
  // Chooses the format by the first bytes of the file, not by its name, and decodes it at once.
  // vendor must be null and access may hold nothing but GENERIC_READ.
  HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR path, const GUID* vendor, DWORD access, WICDecodeOptions,
                                                      IWICBitmapDecoder** decoder) override {
    if (decoder == nullptr) return E_INVALIDARG;
    *decoder = nullptr;
    if (vendor != nullptr || (access & ~GENERIC_READ) != 0) return E_INVALIDARG;
    std::vector<unsigned char> bytes;
    HRESULT hr = ReadWhole(path, bytes);
    if (FAILED(hr)) return hr;
    DecodedImage image;
    const unsigned char* b = bytes.data();
    const size_t n = bytes.size();
    bool decoded;
    // Each length test comes before the bytes are looked at, so a very short or empty file falls
    // through to the last branch.
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) decoded = DecodePng(b, n, image);
    else if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) decoded = DecodeJpeg(b, n, image);
    else if (n >= 2 && b[0] == 'B' && b[1] == 'M') decoded = DecodeBmp(b, n, image);
    else return WINCODEC_ERR_COMPONENTNOTFOUND;
    if (!decoded) return WINCODEC_ERR_BADIMAGE;
    *decoder = new (std::nothrow) Decoder(std::move(image));
    return *decoder != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // The object comes back uninitialised; until its Initialize succeeds, it refuses to give size or
  // pixels.
  HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** converter) override {
    if (converter == nullptr) return E_INVALIDARG;
    *converter = new (std::nothrow) Converter;
    return *converter != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapScaler(IWICBitmapScaler** scaler) override {
    if (scaler == nullptr) return E_INVALIDARG;
    *scaler = new (std::nothrow) Scaler;
    return *scaler != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};

HRESULT MakeFactory(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  auto* factory = new (std::nothrow) Factory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  // The new factory has one reference and QueryInterface adds the caller's. Release then drops the
  // first: the count goes from 2 to 1 on success, and from 1 to 0 on an unknown riid, which
  // deletes the factory.
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

// The class is served from the moment the layer is loaded.
const bool g_registered = RegisterBuiltInClass(CLSID_WICImagingFactory, &MakeFactory);

}  // namespace
}  // namespace QivPlat
