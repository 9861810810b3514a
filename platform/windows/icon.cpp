// Icons and cursors: a colour bitmap (none for monochrome ones) and a mask, copied in and out, and
// the icon images of resources and .ico files. The standard icons and cursors are drawn here, once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/resource_internal.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/icon.h"
#include "plat/module.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/shellapi.h"
#include "windows/icon_internal.h"

// Makes, copies, loads, draws and frees icons and cursors, which share this one type. Resources,
// icon files, caller bitmaps and the built-in figures all end in NewIcon, which enters the handle
// in a locked set of live ones; reading, drawing and destroying look there first. Loading picks
// the entry nearest the wanted size, decodes its DIB into a mask and perhaps a colour bitmap, and
// stretches both. Standard images are cached and shared, so destroying them does nothing. The
// extraction calls at the end open a file as an icon file or as a module and use the same loaders.
struct HICON__ {
  bool icon = true;
  // Set for the cached standard images: Destroy reports success for them but frees nothing.
  bool shared = false;
  DWORD hotX = 0;
  DWORD hotY = 0;
  HBITMAP color = nullptr;  // none: monochrome, the mask holds both planes
  // With no colour bitmap it is twice the image's height, the AND plane above the XOR plane.
  HBITMAP mask = nullptr;
};

namespace QivPlat {
namespace {

struct Icons {
  std::mutex lock;
  // Handles are checked by membership here, so a stale or foreign pointer is turned down without
  // being read.
  std::unordered_set<HICON__*> live;
  // The id carries the extra bit 0x10000 for icons; see Standard.
  std::vector<std::pair<ULONG_PTR, HICON__*>> standard;  // (id, icon or cursor), made on first use
};

Icons& I() {
  static Icons* icons = new Icons;  // kept: windows may release icons during static destruction
  return *icons;
}

// False for null and for handles whose description is not a BITMAP's size.
bool SizeOf(HBITMAP bitmap, BITMAP& info) {
  return bitmap != nullptr && GetObjectW(bitmap, sizeof info, &info) == static_cast<int>(sizeof info);
}

}  // namespace

// Gives a new bitmap that the caller must delete, or null. Both contexts get their old objects
// back before they are deleted, so neither bitmap is still selected when it is used or freed.
HBITMAP CopyBitmapPixels(HBITMAP source) {
  BITMAP info;
  if (!SizeOf(source, info)) return nullptr;
  // One bit stays one bit and depths below 24 are kept, while 24 and above become 32: a 24-bit
  // source gives a 32-bit copy.
  const int bpp = info.bmBitsPixel * info.bmPlanes == 1 ? 1 : (info.bmBitsPixel < 24 ? info.bmBitsPixel : 32);
  HBITMAP copy = CreateBitmap(info.bmWidth, info.bmHeight, 1, static_cast<UINT>(bpp), nullptr);
  if (copy == nullptr) return nullptr;
  HDC from = CreateCompatibleDC(nullptr);
  HDC to = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFrom = SelectObject(from, source);
  HGDIOBJ oldTo = SelectObject(to, copy);
  bool ok = oldFrom != nullptr && oldTo != nullptr &&
            BitBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, SRCCOPY);
  if (oldFrom != nullptr) SelectObject(from, oldFrom);
  if (oldTo != nullptr) SelectObject(to, oldTo);
  DeleteDC(from);
  DeleteDC(to);
  if (!ok) {
    DeleteObject(copy);
    return nullptr;
  }
  return copy;
}

// Takes over both bitmaps, even on failure, when it deletes them. Callers must not free them after
// this call.
HICON NewIcon(bool icon, DWORD hotX, DWORD hotY, HBITMAP color, HBITMAP mask, bool shared) {
  auto* made = new (std::nothrow) HICON__;
  if (made == nullptr) {
    if (color != nullptr) DeleteObject(color);
    if (mask != nullptr) DeleteObject(mask);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  made->icon = icon;
  made->hotX = hotX;
  made->hotY = hotY;
  made->color = color;
  made->mask = mask;
  made->shared = shared;
  std::lock_guard<std::mutex> hold(I().lock);
  I().live.insert(made);
  return made;
}

namespace {

// Returns the handle when it is live and null otherwise. The lock covers only the lookup, not the
// caller's later use of the icon.
HICON__* Live(HICON handle) {
  std::lock_guard<std::mutex> hold(I().lock);
  return handle != nullptr && I().live.count(handle) != 0 ? handle : nullptr;
}

BOOL Destroy(HICON handle) {
  std::unique_lock<std::mutex> hold(I().lock);
  if (handle == nullptr || I().live.count(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Shared images stay live and cached, so later loads can hand out the same handle.
  if (handle->shared) return TRUE;
  // Taken out of the set under the lock, so a second call with this handle fails at the check
  // above; the bitmaps are then deleted with the lock released.
  I().live.erase(handle);
  hold.unlock();
  if (handle->color != nullptr) DeleteObject(handle->color);
  if (handle->mask != nullptr) DeleteObject(handle->mask);
  delete handle;
  return TRUE;
}

// Rows of one bit, padded to 2 bytes, for CreateBitmap.
struct Plane {
  int width;
  int height;
  std::vector<unsigned char> bits;
  // The row size is rounded up to 16 pixels: a width of 17 gives (17 + 15) / 16 * 2 = 4 bytes. Set
  // and CreateCursor use the same formula.
  Plane(int w, int h) : width(w), height(h), bits(static_cast<size_t>((w + 15) / 16 * 2) * h, 0) {}
  // Points outside are ignored, so figures may run over the edge. The leftmost pixel is the
  // highest bit: x = 10 is bit 0x80 >> 2 = 0x20 of byte 1.
  void Set(int x, int y, bool on) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    unsigned char& b = bits[static_cast<size_t>(y) * ((width + 15) / 16 * 2) + x / 8];
    const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
    b = on ? (b | bit) : (b & ~bit);
  }
};

// A standard cursor: a black figure with a white outline on a transparent ground, 32 x 32. The
// figures are simple, so that each shape is told apart, not drawn as on Windows.
HICON MakeStandardCursor(ULONG_PTR id) {
  const int n = 32;
  Plane andPlane(n, n), xorPlane(n, n);
  // AND set and XOR clear leaves the screen as it is, so the ground starts out transparent.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) andPlane.Set(x, y, true);
  // A clear AND bit blanks the screen pixel, and the XOR bit then decides between black and white.
  auto black = [&](int x, int y) {
    andPlane.Set(x, y, false);
    xorPlane.Set(x, y, false);
  };
  auto white = [&](int x, int y) {
    andPlane.Set(x, y, false);
    xorPlane.Set(x, y, true);
  };
  DWORD hotX = 16, hotY = 16;
  switch (id) {
    case 32512: case 32650: case 32651: case 32516:  // arrows
      hotX = 0;
      hotY = 0;
      // Row y runs from 0 to y / 2, so row 8 covers x 0 to 4 with white at 4. Row 15 is white
      // throughout and closes the figure.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x <= y / 2; ++x) (x == y / 2 || y == 15) ? white(x, y) : black(x, y);
      // This one adds an upright line at x = 16 and moves the hot spot to its top, (16, 0).
      if (id == 32516) {
        hotX = 16;
        for (int y = 0; y < 24; ++y) black(16, y);
      }
      break;
    case 32513:  // I-beam
      for (int y = 8; y < 24; ++y) black(16, y);
      for (int x = 13; x < 20; ++x) black(x, 8), black(x, 23);
      break;
    case 32514:  // hourglass
      for (int y = 4; y < 28; ++y) {
        // Wide at the ends and narrow in the middle: row 4 gives 12 / 2 + 1 = 7, so x 9 to 23; row
        // 16 gives 1, so x 15 to 17.
        const int half = std::abs(16 - y) / 2 + 1;
        for (int x = 16 - half; x <= 16 + half; ++x) (x == 16 - half || x == 16 + half) ? white(x, y) : black(x, y);
      }
      break;
    default:  // crosses and sizing arrows: the axes they move along
      // 32645 gets only the upright line and 32644 only the level one. 32642 and 32643 get both
      // and a diagonal, falling for the first and rising for the second.
      for (int i = 4; i < 28; ++i) {
        if (id != 32645) black(i, 16);
        if (id != 32644) black(16, i);
        if (id == 32642 || id == 32643) black(i, id == 32642 ? i : 31 - i);
      }
      break;
  }
  // The AND rows must come first: drawing takes the upper half of the 32 x 64 mask as AND and the
  // lower as XOR.
  std::vector<unsigned char> both(andPlane.bits);
  both.insert(both.end(), xorPlane.bits.begin(), xorPlane.bits.end());
  HBITMAP mask = CreateBitmap(n, 2 * n, 1, 1, both.data());
  if (mask == nullptr) return nullptr;
  return NewIcon(false, hotX, hotY, nullptr, mask, true);
}

// A standard icon: a disc of the icon's colour with a lighter centre, 32 x 32, in 32 bits.
HICON MakeStandardIcon(ULONG_PTR id) {
  const int n = 32;
  // Kept for the standard ids that the switch does not list.
  COLORREF colour = RGB(0, 120, 215);
  switch (id) {
    case 32513: colour = RGB(232, 17, 35); break;     // error
    case 32515: colour = RGB(255, 185, 0); break;     // warning
    case 32514: colour = RGB(0, 99, 177); break;      // question
    case 32512: colour = RGB(128, 128, 128); break;   // application
    default: break;
  }
  HBITMAP image = CreateBitmap(n, n, 1, 32, nullptr);
  HBITMAP mask = CreateBitmap(n, n, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldImage = SelectObject(dc, image);
  HGDIOBJ oldMask = SelectObject(mdc, mask);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Distances are doubled to stay whole numbers around a centre between pixels: x = 0 gives
      // -31 and x = 31 gives 31. The disc is d <= 1024 and the white centre d < 113, so pixel (16,
      // 16) with d = 2 is white and the corner with d = 1922 lies outside.
      const int dx = 2 * x + 1 - n, dy = 2 * y + 1 - n;
      const int d = dx * dx + dy * dy;
      const bool inside = d <= n * n;
      SetPixel(dc, x, y, !inside ? RGB(0, 0, 0) : d < n * n / 9 ? RGB(255, 255, 255) : colour);
      // Outside the disc the mask is white and the image black, so AND followed by XOR leaves the
      // background unchanged.
      SetPixel(mdc, x, y, inside ? RGB(0, 0, 0) : RGB(255, 255, 255));
    }
  SelectObject(dc, oldImage);
  SelectObject(mdc, oldMask);
  DeleteDC(dc);
  DeleteDC(mdc);
  if (image == nullptr || mask == nullptr) {
    if (image != nullptr) DeleteObject(image);
    if (mask != nullptr) DeleteObject(mask);
    return nullptr;
  }
  return NewIcon(true, n / 2, n / 2, image, mask, true);
}

// Looks in the cache, draws without the lock, then looks again before storing. NewIcon takes the
// same mutex, so drawing under it would deadlock.
HICON Standard(ULONG_PTR id, bool icon) {
  // Icons and cursors share id numbers: 32512 is both an arrow and the application icon. Resource
  // ids stay below 0x10000, so the added bit cannot clash.
  const ULONG_PTR key = id | (icon ? 0x10000u : 0);
  {
    std::lock_guard<std::mutex> hold(I().lock);
    for (auto& [known, handle] : I().standard)
      if (known == key) return handle;
  }
  HICON made = icon ? MakeStandardIcon(id) : MakeStandardCursor(id);
  if (made == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(I().lock);
  for (auto& [known, handle] : I().standard)
    if (known == key) {
      // Another thread made it meanwhile: that one stays.
      I().live.erase(made);
      // Freed by hand, since Destroy would wait for the lock held here and would keep a shared
      // image anyway.
      DeleteObject(made->mask);
      if (made->color != nullptr) DeleteObject(made->color);
      delete made;
      return handle;
    }
  I().standard.emplace_back(key, made);
  return made;
}

bool IsStandardIcon(ULONG_PTR id) { return id >= 32512 && id <= 32518; }
bool IsStandardCursor(ULONG_PTR id) {
  return (id >= 32512 && id <= 32516) || (id >= 32642 && id <= 32646) || (id >= 32648 && id <= 32651);
}

// Reads byte by byte, low byte first, so the data may lie at an odd address.
uint16_t Word(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift; as an int, a value of 0x80 or more would
// run into the sign bit.
uint32_t Dword(const unsigned char* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// Orders by id alone; size and depth play no part.
bool IconImageEntry::operator<(const IconImageEntry& other) const { return id < other.id; }

// An icon image in the BMP form: the header (height twice the image's), the colour table, the XOR
// rows and the AND rows, bottom row first, rows padded to 4 bytes.
HICON IconFromImage(const unsigned char* data, size_t size, bool icon, DWORD hotX, DWORD hotY, int width, int height,
                    bool monochrome) {
  if (data == nullptr || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  // The height covers the XOR and AND rows together, so it must be even, and 2048 allows an image
  // of 1024 rows. These limits also keep the size sums below small.
  if (h.biSize != sizeof h || h.biCompression != BI_RGB || h.biPlanes != 1 || h.biWidth <= 0 || h.biWidth > 1024 ||
      h.biHeight <= 0 || h.biHeight > 2048 || h.biHeight % 2 != 0)
    return nullptr;
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  const int w = h.biWidth, ih = h.biHeight / 2;
  // A count of zero, or one not below the depth's maximum, means the full table: 16 entries for 4
  // bits. Above 8 bits no table is read.
  const size_t colours = bpp <= 8 ? (h.biClrUsed != 0 && h.biClrUsed < (1u << bpp) ? h.biClrUsed : (1u << bpp)) : 0;
  // Rows are rounded up to 32 bits: 17 pixels at 24 bits are 408 bits, so 13 words or 52 bytes.
  const size_t xorStride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
  const size_t andStride = (static_cast<size_t>(w) + 31) / 32 * 4;
  // Checked before any pointer is set into the data. A 32 x 32 image at 4 bits needs 40 + 64 + 512
  // + 128 = 744 bytes.
  const size_t need = sizeof h + colours * 4 + xorStride * ih + andStride * ih;
  if (need > size) return nullptr;
  // Room for the largest table, 256 entries, so the copy of colours * 4 bytes fits at any accepted
  // depth.
  std::vector<unsigned char> info(sizeof(BITMAPINFOHEADER) + 256 * 4, 0);
  auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
  bi->bmiHeader = h;
  // Halved because each plane is handed over as a DIB of its own; it stays positive, which means
  // bottom row first.
  bi->bmiHeader.biHeight = ih;
  bi->bmiHeader.biClrUsed = static_cast<DWORD>(colours);
  std::memcpy(bi->bmiColors, data + sizeof h, colours * 4);
  const unsigned char* xorBits = data + sizeof h + colours * 4;
  const unsigned char* andBits = xorBits + xorStride * ih;
  // The AND rows, as a 1-bit DIB: set bits are the transparent ground.
  std::vector<unsigned char> maskInfo(sizeof(BITMAPINFOHEADER) + 8, 0);
  auto* mi = reinterpret_cast<BITMAPINFO*>(maskInfo.data());
  mi->bmiHeader = bi->bmiHeader;
  mi->bmiHeader.biBitCount = 1;
  mi->bmiHeader.biClrUsed = 2;
  mi->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
  reinterpret_cast<RGBQUAD*>(mi->bmiColors)[1] = RGBQUAD{255, 255, 255, 0};
  const bool mono = monochrome || bpp == 1;
  // A width or height of zero or less keeps the image's own measure.
  const int outW = width > 0 ? width : w, outH = height > 0 ? height : ih;
  HDC screen = CreateCompatibleDC(nullptr);
  HDC target = CreateCompatibleDC(nullptr);
  HBITMAP image = CreateBitmap(w, ih, 1, mono ? 1 : 32, nullptr);
  HBITMAP andMask = CreateBitmap(w, ih, 1, 1, nullptr);
  // SetDIBits must report every row; a partial decode counts as failure and no icon is made.
  bool ok = image != nullptr && andMask != nullptr &&
            SetDIBits(screen, image, 0, static_cast<UINT>(ih), xorBits, bi, DIB_RGB_COLORS) == ih &&
            SetDIBits(screen, andMask, 0, static_cast<UINT>(ih), andBits, mi, DIB_RGB_COLORS) == ih;
  HBITMAP color = nullptr, mask = nullptr;
  if (ok) {
    // Stretched to the wanted size: a monochrome one into one mask of both planes.
    mask = CreateBitmap(outW, mono ? 2 * outH : outH, 1, 1, nullptr);
    if (!mono) color = CreateBitmap(outW, outH, 1, 32, nullptr);
    ok = mask != nullptr && (mono || color != nullptr);
    // Draws the whole source into the target at row y and puts the old objects back, so that the
    // bitmaps can be selected again or deleted.
    auto stretch = [&](HBITMAP from, HBITMAP to, int y) {
      HGDIOBJ a = SelectObject(screen, from);
      HGDIOBJ b = SelectObject(target, to);
      const bool done = a != nullptr && b != nullptr && StretchBlt(target, 0, y, outW, outH, screen, 0, 0, w, ih, SRCCOPY);
      if (a != nullptr) SelectObject(screen, a);
      if (b != nullptr) SelectObject(target, b);
      return done;
    };
    if (ok) ok = stretch(andMask, mask, 0);
    // The AND plane already fills the top; a monochrome image goes below it at row outH, a
    // coloured one into its own bitmap.
    if (ok) ok = mono ? stretch(image, mask, outH) : stretch(image, color, 0);
  }
  DeleteDC(screen);
  DeleteDC(target);
  if (image != nullptr) DeleteObject(image);
  if (andMask != nullptr) DeleteObject(andMask);
  // NewIcon has not taken the bitmaps yet, so they are freed here.
  if (!ok) {
    if (color != nullptr) DeleteObject(color);
    if (mask != nullptr) DeleteObject(mask);
    return nullptr;
  }
  // A cursor's hot spot moves with the picture: 8 in a width of 32 stretched to 48 becomes 8 * 48
  // / 32 = 12. The product is formed in 64 bits so that it cannot overflow.
  if (outW != w && w > 0) hotX = static_cast<DWORD>(static_cast<long long>(hotX) * outW / w);
  if (outH != ih && ih > 0) hotY = static_cast<DWORD>(static_cast<long long>(hotY) * outH / ih);
  return NewIcon(icon, hotX, hotY, color, mask, false);
}

// Reads a group resource: 6 bytes of header, then 14 bytes for each image, ending in the id of the
// image resource. An empty group or one cut short returns false, so on success BestEntry has
// something to choose from.
bool ReadGroup(const unsigned char* data, size_t size, bool cursor, std::vector<IconImageEntry>& entries) {
  entries.clear();
  if (data == nullptr || size < 6 || Word(data) != 0 || Word(data + 2) != (cursor ? 2 : 1)) return false;
  const size_t count = Word(data + 4);
  if (6 + count * 14 > size) return false;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = data + 6 + i * 14;
    IconImageEntry entry;
    if (cursor) {
      // Cursor entries hold 16-bit measures, and the height counts both planes: 64 stands for 32.
      entry.width = Word(e);
      entry.height = Word(e + 2) / 2;
      entry.bits = Word(e + 6);
    } else {
      // Icon entries have one byte a side, where 0 stands for 256.
      entry.width = e[0] == 0 ? 256 : e[0];
      entry.height = e[1] == 0 ? 256 : e[1];
      entry.bits = Word(e + 6);
    }
    entry.id = Word(e + 12);
    entries.push_back(entry);
  }
  return !entries.empty();
}

// The lowest score wins, and the first of equals stays. The list must not be empty, because 0 is
// returned then too and callers index with it.
size_t BestEntry(const std::vector<IconImageEntry>& entries, int width, int height, bool monochrome) {
  size_t best = 0;
  long long bestScore = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const IconImageEntry& e = entries[i];
    long long score = std::abs(e.width - width) + std::abs(e.height - height);
    // The depth part is at most 32, so a difference of one pixel outweighs it. For 32 x 32, an
    // entry of that size at 4 bits scores 28, at 32 bits 0, and a 48 x 48 one at 32 bits 2048.
    score *= 64;
    // Of equal sizes the deepest colour, or with monochrome asked the 1-bit image.
    score += monochrome ? (e.bits == 1 ? 0 : 32) : 32 - std::min(32, static_cast<int>(e.bits));
    if (bestScore < 0 || score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

// Works in two steps: the group tells which images exist, and the id of the best one leads to the
// image resource. The result is a private icon that the caller destroys.
HICON LoadResourceIcon(HMODULE module, ULONG_PTR id, bool cursor, int width, int height, bool monochrome) {
  HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(id), cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON);
  if (group == nullptr) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, group)));
  std::vector<IconImageEntry> entries;
  if (!ReadGroup(bytes, SizeofResource(module, group), cursor, entries)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const IconImageEntry& e = entries[BestEntry(entries, width, height, monochrome)];
  HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(e.id), cursor ? RT_CURSOR : RT_ICON);
  if (image == nullptr) return nullptr;
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, image)));
  const size_t size = SizeofResource(module, image);
  DWORD hotX = static_cast<DWORD>(width / 2), hotY = static_cast<DWORD>(height / 2);
  if (cursor) {
    // A cursor image starts with its hot spot, two 16-bit values, before the DIB header. They are
    // skipped here and taken off the size passed on.
    if (size < 4) return nullptr;
    hotX = Word(data);
    hotY = Word(data + 2);
    data += 4;
  }
  HICON made = IconFromImage(data, cursor ? size - 4 : size, !cursor, hotX, hotY, width, height, monochrome);
  if (made == nullptr) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return made;
}

bool ReadWholeFile(const std::u16string& path, std::vector<unsigned char>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // Files above 16 MiB are refused before memory is taken for them.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart <= (16 << 20);
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file succeeds with no bytes, so callers still have to check the content. A short
    // read fails.
    ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                           got == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

// Looks at the first 6 bytes only, so IconSource can use it on the head of a file before reading
// the rest.
bool IsIconFile(const std::vector<unsigned char>& bytes) {
  return bytes.size() >= 6 && Word(bytes.data()) == 0 && (Word(bytes.data() + 2) == 1 || Word(bytes.data() + 2) == 2);
}

// The icon of an .ico or .cur file at the size.
HICON IconFromFile(const std::vector<unsigned char>& bytes, int width, int height, bool monochrome) {
  if (!IsIconFile(bytes)) return nullptr;
  const bool cursor = Word(bytes.data() + 2) == 2;
  const size_t count = Word(bytes.data() + 4);
  // File entries have 16 bytes, against 14 in a resource group, because they end in a 32-bit
  // offset and not a 16-bit id.
  if (count == 0 || 6 + count * 16 > bytes.size()) return nullptr;
  std::vector<IconImageEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = bytes.data() + 6 + i * 16;
    IconImageEntry entry;
    entry.width = e[0] == 0 ? 256 : e[0];
    entry.height = e[1] == 0 ? 256 : e[1];
    // In a cursor file these words hold the hot spot and not the planes and depth, so the depth is
    // unknown and the size decides.
    entry.bits = cursor ? 0 : Word(e + 6);
    entry.hotX = cursor ? Word(e + 4) : 0;
    entry.hotY = cursor ? Word(e + 6) : 0;
    entry.size = Dword(e + 8);
    entry.offset = Dword(e + 12);
    entry.id = static_cast<uint32_t>(i);
    // The size is compared with what remains after the offset, since offset + size could wrap in
    // 32 bits. An entry that points outside is left out and the others stay usable.
    if (entry.offset <= bytes.size() && entry.size <= bytes.size() - entry.offset) entries.push_back(entry);
  }
  if (entries.empty()) return nullptr;
  const IconImageEntry& e = entries[BestEntry(entries, width, height, monochrome)];
  const DWORD hotX = cursor ? e.hotX : static_cast<DWORD>(width / 2);
  const DWORD hotY = cursor ? e.hotY : static_cast<DWORD>(height / 2);
  return IconFromImage(bytes.data() + e.offset, e.size, !cursor, hotX, hotY, width, height, monochrome);
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// Copies the bitmaps, so the caller keeps its own and may delete them at once.
HICON WINAPI CreateIconIndirect(PICONINFO info) {
  if (info == nullptr || info->hbmMask == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP mask = CopyBitmapPixels(info->hbmMask);
  HBITMAP color = info->hbmColor != nullptr ? CopyBitmapPixels(info->hbmColor) : nullptr;
  if (mask == nullptr || (info->hbmColor != nullptr && color == nullptr)) {
    if (mask != nullptr) DeleteObject(mask);
    if (color != nullptr) DeleteObject(color);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewIcon(info->fIcon != FALSE, info->xHotspot, info->yHotspot, color, mask, false);
}

// The bitmaps returned are copies that the caller must delete.
BOOL WINAPI GetIconInfo(HICON handle, PICONINFO info) {
  HICON__* icon = Live(handle);
  if (icon == nullptr || info == nullptr) {
    SetLastError(icon == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->fIcon = icon->icon ? TRUE : FALSE;
  info->xHotspot = icon->hotX;
  info->yHotspot = icon->hotY;
  info->hbmMask = CopyBitmapPixels(icon->mask);
  info->hbmColor = icon->color != nullptr ? CopyBitmapPixels(icon->color) : nullptr;
  // Either both wanted copies are returned or neither, so a failed call leaves nothing to free.
  if (info->hbmMask == nullptr || (icon->color != nullptr && info->hbmColor == nullptr)) {
    if (info->hbmMask != nullptr) DeleteObject(info->hbmMask);
    if (info->hbmColor != nullptr) DeleteObject(info->hbmColor);
    info->hbmMask = info->hbmColor = nullptr;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

HICON WINAPI CopyIcon(HICON handle) {
  ICONINFO info;
  if (!GetIconInfo(handle, &info)) return nullptr;
  // The copies made by GetIconInfo pass straight to NewIcon. The result is not shared, so even a
  // copy of a standard icon is really freed by DestroyIcon.
  return NewIcon(info.fIcon != FALSE, info.xHotspot, info.yHotspot, info.hbmColor, info.hbmMask, false);
}

BOOL WINAPI DestroyIcon(HICON icon) { return Destroy(icon); }
BOOL WINAPI DestroyCursor(HCURSOR cursor) { return Destroy(cursor); }

HICON WINAPI LoadIconA(HINSTANCE module, LPCSTR name) {
  const auto id = reinterpret_cast<ULONG_PTR>(name);
  // Only numeric names are supported; a text name fails before it is looked up.
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Without a module the id means a standard icon, a shared one that DestroyIcon leaves alone.
  if (module == nullptr) {
    if (IsStandardIcon(id)) return Standard(id, true);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return LoadResourceIcon(module, id, false, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), false);
}

// Passing the name on is enough: a number is the same in both forms, and a text is refused without
// being read.
HICON WINAPI LoadIconW(HINSTANCE module, LPCWSTR name) { return LoadIconA(module, reinterpret_cast<LPCSTR>(name)); }

HCURSOR WINAPI LoadCursorA(HINSTANCE module, LPCSTR name) {
  const auto id = reinterpret_cast<ULONG_PTR>(name);
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (module == nullptr) {
    if (IsStandardCursor(id)) return Standard(id, false);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return LoadResourceIcon(module, id, true, GetSystemMetrics(SM_CXCURSOR), GetSystemMetrics(SM_CYCURSOR), false);
}

HCURSOR WINAPI LoadCursorW(HINSTANCE module, LPCWSTR name) { return LoadCursorA(module, reinterpret_cast<LPCSTR>(name)); }

HANDLE WINAPI LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags) {
  if (type == IMAGE_BITMAP) {
    // Bitmaps come from resources by number alone; the error tells a text name from a bad flag or
    // size.
    if (!IS_INTRESOURCE(name) || (flags & LR_LOADFROMFILE) || width < 0 || height < 0) {
      SetLastError(IS_INTRESOURCE(name) ? ERROR_INVALID_PARAMETER : ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return LoadResourceBitmap(module, reinterpret_cast<ULONG_PTR>(name), width, height, (flags & LR_CREATEDIBSECTION) != 0);
  }
  if (type != IMAGE_ICON && type != IMAGE_CURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool cursor = type == IMAGE_CURSOR;
  // A zero size becomes the system's for cursors, and for icons only with LR_DEFAULTSIZE.
  // Otherwise it stays zero, and IconFromImage keeps the image's own size.
  if (width == 0 && (flags & LR_DEFAULTSIZE || cursor)) width = GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
  if (height == 0 && (flags & LR_DEFAULTSIZE || cursor)) height = GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
  const bool monochrome = (flags & LR_MONOCHROME) != 0;
  if (flags & LR_LOADFROMFILE) {
    if (name == nullptr || IS_INTRESOURCE(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::u16string path;
    // Each byte becomes one character of the same value, with no code page applied; the unsigned
    // cast keeps bytes from 0x80 up from turning negative.
    for (const char* c = name; *c != 0; ++c) path += static_cast<char16_t>(static_cast<unsigned char>(*c));
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes)) return nullptr;
    HICON made = IconFromFile(bytes, width, height, monochrome);
    if (made == nullptr) SetLastError(ERROR_INVALID_DATA);
    return made;
  }
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto id = reinterpret_cast<ULONG_PTR>(name);
  // A group with this id among the resources found for a null module comes before the standard
  // image.
  if (module == nullptr && !cursor && IsStandardIcon(id) && FindResourceA(nullptr, name, RT_GROUP_ICON) == nullptr)
    return Standard(id, true);
  if (module == nullptr && cursor && IsStandardCursor(id) && FindResourceA(nullptr, name, RT_GROUP_CURSOR) == nullptr)
    return Standard(id, false);
  return LoadResourceIcon(module, id, cursor, width, height, monochrome);
}

HCURSOR WINAPI CreateCursor(HINSTANCE, int xHotSpot, int yHotSpot, int width, int height, const void* andPlane,
                            const void* xorPlane) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || andPlane == nullptr || xorPlane == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Rows are padded to 2 bytes, so 32 x 32 needs 4 * 32 = 128 bytes behind each pointer. The
  // planes carry no length, so the caller must supply that much.
  const size_t plane = static_cast<size_t>((width + 15) / 16 * 2) * height;
  std::vector<unsigned char> both(static_cast<const unsigned char*>(andPlane),
                                  static_cast<const unsigned char*>(andPlane) + plane);
  both.insert(both.end(), static_cast<const unsigned char*>(xorPlane), static_cast<const unsigned char*>(xorPlane) + plane);
  HBITMAP mask = CreateBitmap(width, 2 * height, 1, 1, both.data());
  if (mask == nullptr) return nullptr;
  return NewIcon(false, static_cast<DWORD>(xHotSpot), static_cast<DWORD>(yHotSpot), nullptr, mask, false);
}

// Draws in two passes: AND with the mask clears the figure's place, then XOR puts the image there.
// The order matters, since XOR relies on the cleared pixels.
BOOL WINAPI DrawIconEx(HDC context, int x, int y, HICON handle, int width, int height, UINT, HBRUSH, UINT flags) {
  HICON__* icon = Live(handle);
  if (icon == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BITMAP maskInfo;
  if (!SizeOf(icon->mask, maskInfo)) return FALSE;
  const int w = maskInfo.bmWidth;
  // A monochrome mask holds two planes, so a 32 x 64 mask is a 32 x 32 icon.
  const int h = icon->color != nullptr ? maskInfo.bmHeight : maskInfo.bmHeight / 2;
  if (width == 0) width = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(icon->icon ? SM_CXICON : SM_CXCURSOR) : w;
  if (height == 0) height = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(icon->icon ? SM_CYICON : SM_CYCURSOR) : h;
  // Flags that name neither the mask nor the image draw both.
  if ((flags & DI_NORMAL) == 0) flags |= DI_NORMAL;
  HDC source = CreateCompatibleDC(nullptr);
  bool ok = true;
  // One-bit sources take the target's text colour for 0 and its background colour for 1. Black and
  // white make the AND and XOR passes come out right, and the caller's colours are restored at the
  // end.
  const COLORREF oldBk = SetBkColor(context, RGB(255, 255, 255));
  const COLORREF oldText = SetTextColor(context, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(source, icon->mask);
  if (old == nullptr) ok = false;
  if (ok && (flags & DI_MASK)) ok = StretchBlt(context, x, y, width, height, source, 0, 0, w, h, SRCAND);
  if (ok && (flags & DI_IMAGE)) {
    if (icon->color != nullptr) {
      SelectObject(source, icon->color);
      // With the mask drawn, the image is XORed into the cleared place; alone, it is simply copied
      // over.
      ok = StretchBlt(context, x, y, width, height, source, 0, 0, w, h, (flags & DI_MASK) ? SRCINVERT : SRCCOPY);
    } else {
      // Starts at row h, where the XOR plane begins.
      ok = StretchBlt(context, x, y, width, height, source, 0, h, w, h, (flags & DI_MASK) ? SRCINVERT : SRCCOPY);
    }
  }
  if (old != nullptr) SelectObject(source, old);
  SetBkColor(context, oldBk);
  SetTextColor(context, oldText);
  DeleteDC(source);
  return ok ? TRUE : FALSE;
}

}  // extern "C"

namespace QivPlat {
namespace {

// The icons of a file: an .ico file's single icon, or a module's group icons.
struct IconSource {
  std::vector<unsigned char> bytes;  // an .ico file
  HMODULE module = nullptr;          // a module loaded as data
  std::vector<uint32_t> ids;
  // The module can go with the source because icons from Get own their bitmaps.
  ~IconSource() {
    if (module != nullptr) FreeLibrary(module);
  }
  bool Open(LPCWSTR path) {
    if (path == nullptr || *path == 0) return false;
    // Only an icon file is read whole; anything else is tried as a module, whatever its size.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<unsigned char> head(6);
    DWORD got = 0;
    const bool read = ReadFile(file, head.data(), 6, &got, nullptr) && got == 6;
    CloseHandle(file);
    // The head is checked first and the whole again after reading, as the file is opened a second
    // time in between.
    if (read && IsIconFile(head)) return ReadWholeFile(path, bytes) && IsIconFile(bytes);
    module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module != nullptr && ResourceIdsOf(module, 14, ids);
  }
  // An icon file counts as one icon however many sizes it holds, since those are sizes of the same
  // picture.
  UINT Count() const { return module != nullptr ? static_cast<UINT>(ids.size()) : (bytes.empty() ? 0 : 1); }
  HICON Get(int index, int size) {
    if (module == nullptr) return index == 0 ? IconFromFile(bytes, size, size, false) : nullptr;
    ULONG_PTR id;
    // A negative index names a resource id, so -5 asks for id 5. Negating in 64 bits also works
    // for the smallest int.
    if (index < 0) {
      id = static_cast<ULONG_PTR>(-static_cast<long long>(index));
    } else {
      if (static_cast<size_t>(index) >= ids.size()) return nullptr;
      id = ids[static_cast<size_t>(index)];
    }
    return LoadResourceIcon(module, id, false, size, size, false);
  }
};

}  // namespace
}  // namespace QivPlat

extern "C" {

// Returns the number of positions that gave an icon, not of handles: one position with both sizes
// counts once. The caller destroys the icons.
UINT WINAPI ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) {
  IconSource source;
  if (!source.Open(file)) return 0;
  // Index -1 asks for the count only when both arrays are null; otherwise it is resource id 1.
  if (index == -1 && large == nullptr && small == nullptr) return source.Count();
  UINT done = 0;
  const int big = GetSystemMetrics(SM_CXICON), little = GetSystemMetrics(SM_CXSMICON);
  for (UINT i = 0; i < count; ++i) {
    // A negative index names one icon, so it does not advance and the loop ends after the first
    // round.
    const int at = index < 0 ? index : index + static_cast<int>(i);
    HICON l = large != nullptr ? source.Get(at, big) : nullptr;
    HICON s = small != nullptr ? source.Get(at, little) : nullptr;
    if (large != nullptr) large[i] = l;
    if (small != nullptr) small[i] = s;
    // Stops at the first position with neither size. Its array slots have been set to null, and
    // later ones are not touched.
    if (l == nullptr && s == nullptr) break;
    ++done;
    if (index < 0) break;
  }
  return done;
}

HICON WINAPI ExtractIconW(HINSTANCE, LPCWSTR file, UINT index) {
  IconSource source;
  if (!source.Open(file)) return nullptr;
  // This value asks for the count, which is returned in the handle itself and must not be
  // destroyed or drawn. Other values with the top bit set become negative ids: 0xFFFFFFFE asks for
  // id 2.
  if (index == 0xFFFFFFFFu) return reinterpret_cast<HICON>(static_cast<uintptr_t>(source.Count()));
  return source.Get(static_cast<int>(index), GetSystemMetrics(SM_CXICON));
}

}  // extern "C"
