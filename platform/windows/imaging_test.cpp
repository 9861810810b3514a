// The imaging component: PNG, JPEG and BMP files decoded to BGRA, the first frame, the converter, the
// area-averaging scaler, CopyPixels' checks, and files that are damaged or of no known format.
#include "plat/wincodec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"

namespace {

// QIV_SOURCE_DIR comes in from the build as a string literal, so the tests read their images from
// the source tree and don't depend on the working directory.
const std::string kImages = std::string(QIV_SOURCE_DIR) + "/platform/testing/data/images/";

// Widens byte by byte, with no UTF-8 decoding, so it holds for ASCII paths only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class Imaging : public ::testing::Test {
 protected:
  // SUCCEEDED rather than S_OK for CoInitializeEx, because COM answers S_FALSE when the thread is
  // already initialised, and that counts as success too.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                               reinterpret_cast<void**>(&factory_)),
              S_OK);
  }
  // GoogleTest runs TearDown even after a fatal failure in SetUp, so the factory may still be null
  // here. It is released before CoUninitialize because COM objects must not outlive the apartment.
  void TearDown() override {
    if (factory_ != nullptr) factory_->Release();
    CoUninitialize();
  }

  // The first frame's pixels (BGRA rows); the HRESULT of the first step that failed.
  HRESULT Read(const std::string& path, UINT& width, UINT& height, std::vector<unsigned char>& pixels,
               UINT scaleWidth = 0, UINT scaleHeight = 0) {
    IWICBitmapDecoder* decoder = nullptr;
    HRESULT hr = factory_->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder);
    // No object exists yet, so this is the one early return; later failures fall through to the
    // shared releases at the end.
    if (FAILED(hr)) return hr;
    IWICBitmapFrameDecode* frame = nullptr;
    hr = decoder->GetFrame(0, &frame);
    // A borrowed pointer to whichever object supplies the pixels; it holds no reference and is
    // never released itself.
    IWICBitmapSource* source = frame;
    IWICBitmapScaler* scaler = nullptr;
    // The width alone decides whether a scaler is put in front of the frame; with the default of 0
    // the height is not looked at.
    if (SUCCEEDED(hr) && scaleWidth != 0) {
      hr = factory_->CreateBitmapScaler(&scaler);
      if (SUCCEEDED(hr)) hr = scaler->Initialize(frame, scaleWidth, scaleHeight, WICBitmapInterpolationModeFant);
      // When CreateBitmapScaler failed this is null, but hr then holds the failure and the steps
      // below don't touch source.
      source = scaler;
    }
    // Asked of source, not of the frame, so a scaled read reports the scaled size.
    if (SUCCEEDED(hr)) hr = source->GetSize(&width, &height);
    if (SUCCEEDED(hr)) {
      // The cast comes first so that the product is computed in size_t and not in 32 bits. A 32 x
      // 32 image gives 32 * 32 * 4 = 4096 bytes.
      pixels.assign(static_cast<size_t>(width) * height * 4, 0);
      hr = source->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data());
    }
    // Released in the reverse order of creation, the users before what they were made from.
    if (scaler != nullptr) scaler->Release();
    if (frame != nullptr) frame->Release();
    decoder->Release();
    return hr;
  }

  IWICImagingFactory* factory_ = nullptr;
};

// Reads one pixel of tightly packed rows. At (31, 0) in a 32-wide image the offset is 31 * 4 =
// 124; at (0, 31) it is 31 * 32 * 4 = 3968.
uint32_t At(const std::vector<unsigned char>& pixels, UINT width, UINT x, UINT y) {
  const unsigned char* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  // The alpha byte is widened before its shift: as a promoted int, 0xFF << 24 would run into the
  // sign bit.
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;  // 0xAARRGGBB
}

TEST_F(Imaging, PngFilesDecodeToBgraRowsFromTheTop) {
  UINT width = 0, height = 0;
  std::vector<unsigned char> pixels;
  ASSERT_EQ(Read(kImages + "quadrants.png", width, height, pixels), S_OK);
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(height, 32u);
  // In memory this pixel is 00 00 FF FF (blue, green, red, alpha), which At puts together as
  // 0xFFFF0000.
  EXPECT_EQ(At(pixels, width, 0, 0), 0xFFFF0000u);    // red, top left
  EXPECT_EQ(At(pixels, width, 31, 0), 0xFF00FF00u);   // green, top right
  EXPECT_EQ(At(pixels, width, 0, 31), 0xFF0000FFu);   // blue, bottom left
  EXPECT_EQ(At(pixels, width, 16, 16), 0xFFFFFFFFu);  // a white check
  EXPECT_EQ(At(pixels, width, 17, 16), 0xFF000000u);  // a black one
}

// From 32 x 32 to 16 x 16 each result pixel covers a 2 x 2 block. In the checked quadrant that is
// two whites and two blacks: (255 + 255 + 0 + 0) / 4 = 127.5, expected as 128, or 0x80.
TEST_F(Imaging, TheScalerAveragesTheAreaUnderEachPixel) {
  UINT width = 0, height = 0;
  std::vector<unsigned char> pixels;
  ASSERT_EQ(Read(kImages + "quadrants.png", width, height, pixels, 16, 16), S_OK);
  ASSERT_EQ(width, 16u);
  ASSERT_EQ(height, 16u);
  EXPECT_EQ(At(pixels, width, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(pixels, width, 15, 0), 0xFF00FF00u);
  // Two white and two black pixels under each: grey.
  EXPECT_EQ(At(pixels, width, 12, 12), 0xFF808080u);
  // Enlarging repeats: 3 x 3 from 32 x 32 still has red in its corner.
  ASSERT_EQ(Read(kImages + "quadrants.png", width, height, pixels, 3, 3), S_OK);
  // A third of 32 is about 10.7 pixels, so the first result pixel lies wholly inside the 16-pixel
  // red quadrant and no other colour mixes in.
  EXPECT_EQ(At(pixels, width, 0, 0), 0xFFFF0000u);
}

TEST_F(Imaging, JpegFilesDecode) {
  UINT width = 0, height = 0;
  std::vector<unsigned char> pixels;
  ASSERT_EQ(Read(kImages + "halves.jpg", width, height, pixels), S_OK);
  EXPECT_EQ(width, 24u);
  EXPECT_EQ(height, 16u);
  // Row 8, column 2, well away from the border between the halves. JPEG is lossy, so the channels
  // are held against limits and not exact values.
  const unsigned char* left = pixels.data() + (8 * 24 + 2) * 4;
  EXPECT_GT(left[2], 200);  // red
  EXPECT_LT(left[0], 60);
  const unsigned char* right = pixels.data() + (8 * 24 + 21) * 4;
  EXPECT_GT(right[0], 200);  // blue
  EXPECT_LT(right[2], 60);
}

TEST_F(Imaging, DamagedAndUnknownFiles) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/qivimaging-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::ifstream in(kImages + "quadrants.png", std::ios::binary);
  // The extra parentheses keep the compiler from reading this as the declaration of a function.
  const std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream jin(kImages + "halves.jpg", std::ios::binary);
  const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(jin)), std::istreambuf_iterator<char>());
  // A 2 x 1 BMP of 24 bits: blue then red, one row padded to 8 bytes.
  std::vector<unsigned char> bmp = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0,
                                    0, 0, 1, 0, 24, 0};
  // 54 bytes are the 14 of the file header plus the 40 of the info header. With the 8-byte row
  // that makes 62, the size stated in the third byte.
  bmp.resize(54, 0);
  for (unsigned char b : {0xFF, 0, 0, 0, 0, 0xFF, 0, 0}) bmp.push_back(b);
  // Each case is a whole file and the result Read must give. Byte 22 of the BMP is the low byte of
  // its height: set to 100 it calls for 100 rows of 8 bytes, while the file holds one.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    HRESULT result;
  } cases[] = {
      {"BMP", bmp, S_OK},
      {"BMP cut in its row", std::vector<unsigned char>(bmp.begin(), bmp.end() - 3), WINCODEC_ERR_BADIMAGE},
      {"BMP with rows beyond the file", [&] { auto b = bmp; b[22] = 100; return b; }(), WINCODEC_ERR_BADIMAGE},
      {"PNG cut short", std::vector<unsigned char>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
       WINCODEC_ERR_BADIMAGE},
      {"JPEG header only", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 20), WINCODEC_ERR_BADIMAGE},
      {"text", {'h', 'e', 'l', 'l', 'o'}, WINCODEC_ERR_COMPONENTNOTFOUND},
      {"empty", {}, WINCODEC_ERR_COMPONENTNOTFOUND},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(folder) + "/image";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Read opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    UINT width = 0, height = 0;
    std::vector<unsigned char> pixels;
    EXPECT_EQ(Read(path, width, height, pixels), c.result) << c.what;
    if (c.result == S_OK) {
      EXPECT_EQ(At(pixels, width, 0, 0), 0xFF0000FFu) << c.what;
      EXPECT_EQ(At(pixels, width, 1, 0), 0xFFFF0000u) << c.what;
    }
  }
  UINT width, height;
  std::vector<unsigned char> pixels;
  EXPECT_EQ(Read(std::string(folder) + "/missing.png", width, height, pixels), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  std::filesystem::remove_all(folder);
}

TEST_F(Imaging, FramesConvertersAndCopyChecks) {
  IWICBitmapDecoder* decoder = nullptr;
  ASSERT_EQ(factory_->CreateDecoderFromFilename(Wide(kImages + "quadrants.png").c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder),
            S_OK);
  UINT count = 0;
  EXPECT_EQ(decoder->GetFrameCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  IWICBitmapFrameDecode* frame = nullptr;
  // With one frame the valid index is 0, so 1 is the first index past the end.
  EXPECT_EQ(decoder->GetFrame(1, &frame), WINCODEC_ERR_FRAMEMISSING);
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  IWICFormatConverter* converter = nullptr;
  ASSERT_EQ(factory_->CreateFormatConverter(&converter), S_OK);
  UINT width = 0, height = 0;
  EXPECT_EQ(converter->GetSize(&width, &height), WINCODEC_ERR_NOTINITIALIZED);
  // One flipped bit makes a GUID that differs from the BGRA format.
  GUID other = GUID_WICPixelFormat32bppBGRA;
  other.Data1 ^= 1;
  EXPECT_EQ(converter->Initialize(frame, other, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom),
            WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
  ASSERT_EQ(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                  WICBitmapPaletteTypeCustom),
            S_OK);
  std::vector<unsigned char> row(32 * 4);
  const WICRect bottom{0, 31, 32, 1};
  ASSERT_EQ(converter->CopyPixels(&bottom, 32 * 4, static_cast<UINT>(row.size()), row.data()), S_OK);
  EXPECT_EQ(row[0], 0xFF);  // blue of the bottom-left quadrant
  // A null rectangle means the whole image, 32 rows of 128 bytes or 4096, and the buffer has room
  // for 128.
  EXPECT_EQ(converter->CopyPixels(nullptr, 32 * 4, static_cast<UINT>(row.size()), row.data()),
            WINCODEC_ERR_INSUFFICIENTBUFFER);
  // A row of 32 pixels needs a stride of at least 128 bytes.
  EXPECT_EQ(converter->CopyPixels(&bottom, 16, static_cast<UINT>(row.size()), row.data()), E_INVALIDARG);
  const WICRect outside{30, 30, 4, 4};
  // 30 + 4 = 34 passes the edge at 32. The stride fits four pixels and the stated size is ample,
  // so the rectangle is the one thing to refuse. The size exceeds what row really holds, so the
  // refusal must come before any write.
  EXPECT_EQ(converter->CopyPixels(&outside, 16, 1024, row.data()), E_INVALIDARG);
  IUnknown* unknown = nullptr;
  // A successful QueryInterface adds a reference, which the next line gives back.
  EXPECT_EQ(converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  EXPECT_EQ(converter->QueryInterface(IID_IStream, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  converter->Release();
  frame->Release();
  decoder->Release();
}

}  // namespace
