// What image lists and icon extraction share with the icon calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/icon.h"

namespace QivPlat {

struct IconImageEntry {
  int width = 0;
  int height = 0;
  unsigned bits = 0;
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
  DWORD hotX = 0;
  DWORD hotY = 0;
  bool operator<(const IconImageEntry& other) const;
};

// A copy of the bitmap's pixels: 1 bit for monochrome ones, 32 for colour ones of 24 bits and more.
HBITMAP CopyBitmapPixels(HBITMAP source);
// Takes the bitmaps over (deleted on failure).
HICON NewIcon(bool icon, DWORD hotX, DWORD hotY, HBITMAP color, HBITMAP mask, bool shared);
HICON LoadResourceIcon(HMODULE module, ULONG_PTR id, bool cursor, int width, int height, bool monochrome);
// An RT_BITMAP resource; a width or height of 0 is the resource's own. A DIB section with section,
// else a device-dependent bitmap.
HBITMAP LoadResourceBitmap(HMODULE module, ULONG_PTR id, int width, int height, bool section);
// The same from a packed DIB's bytes (ERROR_INVALID_DATA when they are none or too short).
HBITMAP BitmapFromPackedDib(const unsigned char* bytes, size_t size, int width, int height, bool section);
bool ReadWholeFile(const std::u16string& path, std::vector<unsigned char>& bytes);
bool IsIconFile(const std::vector<unsigned char>& bytes);
HICON IconFromFile(const std::vector<unsigned char>& bytes, int width, int height, bool monochrome);

}  // namespace QivPlat
