// Bitmap resources of modules for LoadImageA: the packed DIB of an RT_BITMAP resource (the 40-byte
// header, the colour table, the rows; uncompressed) becomes a DIB section of the resource's format,
// or with a size other than its own a 32-bit DIB section of that size, sampled from it. Without
// LR_CREATEDIBSECTION the result is a device-dependent bitmap of the same pixels.
#include <cstdint>
#include <cstring>

#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "windows/icon_internal.h"

namespace QivPlat {

namespace {

constexpr LONG kLargestSide = 32768;

size_t PackedTableBytes(const BITMAPINFOHEADER& header) {
  if (header.biBitCount > 8) return 0;
  const DWORD most = 1u << header.biBitCount;
  const DWORD used = header.biClrUsed != 0 && header.biClrUsed < most ? header.biClrUsed : most;
  return used * sizeof(RGBQUAD);
}

// The header is read from a copy: the resource's bytes need not be aligned.
bool ReadPackedHeader(const unsigned char* bytes, size_t size, BITMAPINFOHEADER& header, size_t& table, size_t& rows) {
  if (bytes == nullptr || size < sizeof(BITMAPINFOHEADER)) return false;
  std::memcpy(&header, bytes, sizeof header);
  if (header.biSize != sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biCompression != BI_RGB) return false;
  const unsigned bits = header.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const int64_t height = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
  if (header.biWidth <= 0 || header.biWidth > kLargestSide || height == 0 || height > kLargestSide) return false;
  table = PackedTableBytes(header);
  rows = (static_cast<size_t>(bits) * static_cast<size_t>(header.biWidth) + 31) / 32 * 4 * static_cast<size_t>(height);
  return sizeof header + table + rows <= size;
}

HBITMAP OwnSizeSection(const unsigned char* bytes, const BITMAPINFOHEADER& header, size_t table, size_t rows) {
  // BITMAPINFO with room for the whole table, aligned for the section call.
  unsigned char info[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)] = {};
  std::memcpy(info, &header, sizeof header);
  std::memcpy(info + sizeof header, bytes + sizeof header, table);
  void* pixels = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (section == nullptr || pixels == nullptr) return section;
  std::memcpy(pixels, bytes + sizeof header + table, rows);
  return section;
}

HBITMAP Resampled(HBITMAP source, LONG fromWidth, LONG fromHeight, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* pixels = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (target == nullptr) return nullptr;
  HDC from = CreateCompatibleDC(nullptr);
  HDC to = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFrom = SelectObject(from, source);
  HGDIOBJ oldTo = SelectObject(to, target);
  const bool drawn = StretchBlt(to, 0, 0, width, height, from, 0, 0, fromWidth, fromHeight, SRCCOPY) != FALSE;
  SelectObject(from, oldFrom);
  SelectObject(to, oldTo);
  DeleteDC(from);
  DeleteDC(to);
  if (!drawn) {
    DeleteObject(target);
    return nullptr;
  }
  return target;
}

// The pixels of the section in a device-dependent bitmap of its size.
HBITMAP DeviceDependent(HBITMAP section, LONG width, LONG height) {
  HDC screen = CreateCompatibleDC(nullptr);
  HBITMAP made = CreateBitmap(width, height, 1, 32, nullptr);
  HDC from = CreateCompatibleDC(nullptr);
  bool drawn = false;
  if (made != nullptr && screen != nullptr && from != nullptr) {
    HGDIOBJ oldFrom = SelectObject(from, section);
    HGDIOBJ oldTo = SelectObject(screen, made);
    drawn = BitBlt(screen, 0, 0, width, height, from, 0, 0, SRCCOPY) != FALSE;
    SelectObject(from, oldFrom);
    SelectObject(screen, oldTo);
  }
  if (from != nullptr) DeleteDC(from);
  if (screen != nullptr) DeleteDC(screen);
  if (!drawn && made != nullptr) {
    DeleteObject(made);
    made = nullptr;
  }
  return made;
}

}  // namespace

HBITMAP BitmapFromPackedDib(const unsigned char* bytes, size_t size, int width, int height, bool section) {
  BITMAPINFOHEADER header{};
  size_t table = 0;
  size_t rows = 0;
  if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide ||
      !ReadPackedHeader(bytes, size, header, table, rows)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HBITMAP own = OwnSizeSection(bytes, header, table, rows);
  if (own == nullptr) return nullptr;
  const LONG ownHeight = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  if (width == 0) width = header.biWidth;
  if (height == 0) height = ownHeight;
  HBITMAP result = own;
  if (width != header.biWidth || height != ownHeight) {
    result = Resampled(own, header.biWidth, ownHeight, width, height);
    DeleteObject(own);
    if (result == nullptr) return nullptr;
  }
  if (section) return result;
  HBITMAP plain = DeviceDependent(result, width, height);
  DeleteObject(result);
  return plain;
}

HBITMAP LoadResourceBitmap(HMODULE module, ULONG_PTR id, int width, int height, bool section) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_BITMAP);
  if (found == nullptr) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  return BitmapFromPackedDib(bytes, SizeofResource(module, found), width, height, section);
}

}  // namespace QivPlat
