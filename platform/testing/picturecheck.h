// Window pictures against reference PNG files of the repository: equal within a tolerance per colour
// channel, else the picture and a difference image are written into the build's test output (red
// where the pixels differ, magenta where only one of the two has pixels, the reference paled
// elsewhere). QIV_UPDATE_REFERENCES=1 in the environment writes the references instead.
#pragma once

#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "plat/snapshot.h"

namespace QivTesting {

// The PNG's pixels (as 0x00RRGGBB) and its text chunks; false when it cannot be read.
inline bool ReadPicturePng(const std::string& path, QivPlat::WindowPicture& picture,
                           std::map<std::string, std::string>* texts = nullptr) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // With no error handlers given, libpng reports a failure in any later call by jumping back here
  // with a non-zero setjmp result, so this one branch releases the structs and the file for all of
  // them. A null info also covers a failed png, because info is only created from a non-null png.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  // These transforms bring every PNG colour type to 8-bit RGB: palettes and low-bit grey are
  // expanded, 16-bit channels cut to 8, alpha dropped and grey spread over three channels.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Must follow the transforms and precede the row size query: only then does png_get_rowbytes
  // give the transformed row, whose three bytes per pixel the loop below indexes.
  png_read_update_info(png, info);
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    // Bytes 12 34 56 (hex) of a pixel become 0x123456.
    for (int x = 0; x < width; ++x)
      picture.pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint32_t>(row[x * 3]) << 16 | static_cast<uint32_t>(row[x * 3 + 1]) << 8 | row[x * 3 + 2];
  }
  // Reads the chunks behind the pixel data into info as well, so texts stored there are found
  // below.
  png_read_end(png, info);
  if (texts != nullptr) {
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    // A key that occurs twice keeps its last text; other entries the caller already had in the map
    // stay.
    for (int i = 0; i < count; ++i) (*texts)[text[i].key] = std::string(text[i].text, text[i].text ? strlen(text[i].text) : 0);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return true;
}

// The largest single channel difference, not the sum: 0x102030 against 0x122330 differs by 2, 3
// and 0 and gives 3. The top byte is ignored.
inline int ChannelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return most;
}

// referenceDir/name.png against the picture; on a difference outputDir/name.png (the picture) and
// outputDir/name.diff.png are written and named in the failure. Never writes the reference.
inline ::testing::AssertionResult CompareWithReference(const QivPlat::WindowPicture& picture,
                                                       const std::string& referenceDir, const std::string& outputDir,
                                                       const std::string& name, int tolerance = 0) {
  const std::string reference = referenceDir + "/" + name + ".png";
  QivPlat::WindowPicture expected;
  // A failed read does not return early: each pixel then counts as missing from the reference, and
  // the picture is still written out for inspection.
  const bool read = ReadPicturePng(reference, expected);
  // The difference image spans both sizes: 10x5 against 8x6 gives 10x6.
  const int width = std::max(picture.width, read ? expected.width : 0);
  const int height = std::max(picture.height, read ? expected.height : 0);
  QivPlat::WindowPicture diff;
  diff.width = width;
  diff.height = height;
  diff.title = picture.title;
  diff.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  size_t differing = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inPicture = x < picture.width && y < picture.height;
      const bool inReference = read && x < expected.width && y < expected.height;
      uint32_t& out = diff.pixels[static_cast<size_t>(y) * width + x];
      if (inPicture && inReference) {
        // Each image is indexed by its own width, which may be smaller than the difference
        // image's.
        const uint32_t a = picture.pixels[static_cast<size_t>(y) * picture.width + x];
        const uint32_t b = expected.pixels[static_cast<size_t>(y) * expected.width + x];
        if (ChannelDistance(a, b) <= tolerance) {
          uint32_t pale = 0;
          // One quarter reference and three quarters white: 0x00 becomes 191, 0x40 becomes 207 and
          // 0xFF stays 255. The result never exceeds 255, so no channel spills into the next.
          for (int shift = 0; shift <= 16; shift += 8) pale |= ((((b >> shift) & 0xFF) + 3 * 0xFF) / 4) << shift;
          out = pale;
          continue;
        }
        out = 0xFF0000;
      } else {
        out = 0xFF00FF;
      }
      // Rows are scanned from the top and each from the left, so the first hit is the leftmost
      // differing pixel of the topmost affected row.
      if (differing++ == 0) {
        firstX = x;
        firstY = y;
      }
    }
  }
  // Testing read as well keeps an empty picture without a reference from passing with zero
  // differences.
  if (read && differing == 0) return ::testing::AssertionSuccess();
  std::filesystem::create_directories(outputDir);
  const std::string actualPath = outputDir + "/" + name + ".png", diffPath = outputDir + "/" + name + ".diff.png";
  QivPlat::WritePicturePng(picture, actualPath);
  QivPlat::WritePicturePng(diff, diffPath);
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (!read) failure << "no reference " << reference << " (QIV_UPDATE_REFERENCES=1 writes it); ";
  else
    failure << name << ": " << differing << " pixels differ from " << reference << " (picture " << picture.width << "x"
            << picture.height << ", reference " << expected.width << "x" << expected.height << ", first at " << firstX
            << "," << firstY << "); ";
  return failure << "picture " << actualPath << ", differences " << diffPath;
}

// CompareWithReference, or with QIV_UPDATE_REFERENCES=1 the picture becomes the reference.
inline ::testing::AssertionResult MatchesReference(const QivPlat::WindowPicture& picture, const std::string& referenceDir,
                                                   const std::string& outputDir, const std::string& name,
                                                   int tolerance = 0) {
  const char* update = std::getenv("QIV_UPDATE_REFERENCES");
  // Only the exact value "1" switches to writing; "0", "true" or an empty value still compare.
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    const std::string reference = referenceDir + "/" + name + ".png";
    std::filesystem::create_directories(referenceDir);
    if (!QivPlat::WritePicturePng(picture, reference)) return ::testing::AssertionFailure() << "cannot write " << reference;
    // An update run passes without comparing, so tolerance and outputDir play no part in it.
    return ::testing::AssertionSuccess();
  }
  return CompareWithReference(picture, referenceDir, outputDir, name, tolerance);
}

}  // namespace QivTesting
