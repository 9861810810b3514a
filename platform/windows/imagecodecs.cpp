// PNG and JPEG files decoded through libpng's simplified reader and libjpeg-turbo into BGRA rows.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "windows/imagedecode.h"

namespace QivPlat {

// The header is read first, so the size can be refused before memory is taken, and the output
// format has to be set between the two libpng calls. A finished read releases libpng's state by
// itself; the early return needs png_image_free.
bool DecodePng(const unsigned char* bytes, size_t size, DecodedImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes, size)) return false;
  png.format = PNG_FORMAT_BGRA;
  // Multiplied in 64 bits: 65536 by 65536 pixels need 2^34 bytes, which 32 bits would turn into 0
  // and let through. An image of 8192 by 8192 meets the limit exactly and is accepted.
  const uint64_t bytesNeeded = static_cast<uint64_t>(png.width) * png.height * 4;
  if (png.width == 0 || png.height == 0 || bytesNeeded > kImageLimit) {
    png_image_free(&png);
    return false;
  }
  image.width = png.width;
  image.height = png.height;
  image.pixels.assign(static_cast<size_t>(bytesNeeded), 0);
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), static_cast<png_int_32>(png.width * 4), nullptr)) {
    png_image_free(&png);
    image.pixels.clear();
    return false;
  }
  return true;
}

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf back;
};

// libjpeg requires that error_exit does not return. The cast from the manager to JpegError works
// because manager is the first member.
[[noreturn]] void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }
void JpegQuiet(j_common_ptr, int) {}
void JpegNoMessage(j_common_ptr) {}

// No C++ object with a destructor lives between setjmp and a longjmp back to it: the buffer belongs
// to the caller.
bool ReadJpeg(const unsigned char* bytes, size_t size, DecodedImage& image) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = &JpegFail;
  error.manager.emit_message = &JpegQuiet;
  error.manager.output_message = &JpegNoMessage;
  // Set before jpeg_create_decompress, so a fatal error there or later lands here and returns
  // false.
  if (setjmp(error.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Takes effect only between jpeg_read_header, which picks a default, and jpeg_start_decompress.
  info.out_color_space = JCS_EXT_BGRA;
  const uint64_t bytesNeeded = static_cast<uint64_t>(info.image_width) * info.image_height * 4;
  if (info.image_width == 0 || info.image_height == 0 || bytesNeeded > kImageLimit) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  image.width = info.image_width;
  image.height = info.image_height;
  image.pixels.resize(static_cast<size_t>(bytesNeeded));
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + static_cast<size_t>(info.output_scanline) * image.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool DecodeJpeg(const unsigned char* bytes, size_t size, DecodedImage& image) {
  if (size > 0xFFFFFFFFu) return false;
  if (!ReadJpeg(bytes, size, image)) {
    // An error midway leaves rows already written, so they are dropped.
    image.pixels.clear();
    return false;
  }
  return true;
}

}  // namespace QivPlat
