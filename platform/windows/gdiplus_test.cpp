// GDI+ over the layer's bitmaps: a GDI bitmap saved through the PNG encoder, read back with libpng.
#include "plat/gdiplus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/picturecheck.h"

namespace {

// Checks the GDI+ calls end to end against real files under the folder named by QIVPLAT_RUNTIME.
// The first test follows a bitmap through creation, the encoder search, saving and reading back,
// then tries the failing saves. The second follows the start count through nested starts and
// shutdowns. Both leave the count at zero, which the second needs at its beginning. The process id
// in the file name keeps parallel runs apart.
std::string HostFile(const char* name) {
  const std::string folder = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/gdiplus";
  std::filesystem::create_directories(folder);
  return folder + "/" + name + "-" + std::to_string(getpid()) + ".png";
}
// Drive C: is the host's root.
std::u16string WindowsPath(const std::string& host) {
  // "/tmp/a.png" becomes "C:\tmp\a.png".
  std::u16string path = u"C:";
  for (char c : host) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
  return path;
}

// Asks for the size first and then for the list, since the second call accepts only the exact
// numbers of the first.
bool PngEncoder(CLSID& clsid) {
  UINT count = 0, size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok) return false;
  std::vector<unsigned char> buffer(size);
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (GdipGetImageEncoders(count, size, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i)
    if (std::u16string(encoders[i].MimeType) == u"image/png") {
      // Copied by value, because the record and its texts vanish with the buffer on return.
      clsid = encoders[i].Clsid;
      return true;
    }
  return false;
}

TEST(GdiPlus, ABitmapSavedThroughThePngEncoderKeepsItsPixels) {
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  // 3 x 2 pixels, rows from the top: red, green, blue; white, black, grey.
  const uint32_t bits[6] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF, 0x00000000, 0x00808080};
  HBITMAP bitmap = CreateBitmap(3, 2, 1, 32, bits);
  ASSERT_NE(bitmap, nullptr);
  GpBitmap* image = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image), Gdiplus::Ok);
  DeleteObject(bitmap);  // the image keeps its own pixels
  CLSID png{};
  ASSERT_TRUE(PngEncoder(png));
  const std::string host = HostFile("gdiplus");
  EXPECT_EQ(GdipSaveImageToFile(image, reinterpret_cast<const WCHAR*>(WindowsPath(host).c_str()), &png, nullptr),
            Gdiplus::Ok);
  QivPlat::WindowPicture read;
  ASSERT_TRUE(QivTesting::ReadPicturePng(host, read));
  EXPECT_EQ(read.width, 3);
  EXPECT_EQ(read.height, 2);
  // Equality of whole values also shows that the top byte comes back as zero.
  EXPECT_EQ(read.pixels, std::vector<uint32_t>(bits, bits + 6));
  // An independent reading of the file; the pngcheck tool must be installed for the test to pass.
  EXPECT_EQ(std::system(("pngcheck -q '" + host + "'").c_str()), 0);
  // Another encoder is no format it knows; a missing folder is a failed write.
  CLSID other = png;
  // One flipped bit is enough to make the id differ from the PNG encoder's.
  other.Data1 ^= 1;
  EXPECT_EQ(GdipSaveImageToFile(image, reinterpret_cast<const WCHAR*>(WindowsPath(host).c_str()), &other, nullptr),
            Gdiplus::UnknownImageFormat);
  // The folder would be the picture's name plus ".none", which nothing has made.
  EXPECT_EQ(GdipSaveImageToFile(image, reinterpret_cast<const WCHAR*>(WindowsPath(host + ".none/x.png").c_str()), &png,
                                nullptr),
            Gdiplus::Win32Error);
  EXPECT_EQ(GdipDisposeImage(image), Gdiplus::Ok);
  GdiplusShutdown(token);
  std::remove(host.c_str());
}

TEST(GdiPlus, NothingWorksBeforeTheStartAndAfterTheLastShutDown) {
  HBITMAP bitmap = CreateBitmap(1, 1, 1, 32, nullptr);
  GpBitmap* image = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image), Gdiplus::GdiplusNotInitialized);
  GdiplusStartupInput input;
  ULONG_PTR first = 0, second = 0;
  ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Gdiplus::Ok);
  ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Gdiplus::Ok);
  // Two starts less one shutdown leave a count of 1, so the next call still works.
  GdiplusShutdown(second);
  EXPECT_EQ(GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image), Gdiplus::Ok);
  EXPECT_EQ(GdipDisposeImage(image), Gdiplus::Ok);
  GdiplusShutdown(first);
  EXPECT_EQ(GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image), Gdiplus::GdiplusNotInitialized);
  ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Gdiplus::Ok);
  // A live GDI handle of the wrong kind, which tests the bitmap check and not merely a null
  // handle.
  HBRUSH brush = CreateSolidBrush(0x00112233);
  EXPECT_EQ(GdipCreateBitmapFromHBITMAP(reinterpret_cast<HBITMAP>(brush), nullptr, &image), Gdiplus::InvalidParameter);
  DeleteObject(brush);
  GdiplusShutdown(first);
  DeleteObject(bitmap);
}

}  // namespace
