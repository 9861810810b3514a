// Image lists: images of one size as pixel rows (0x00RRGGBB) with an optional mask each (1:
// transparent), so that adding, replacing and making icons are plain copies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "plat/commctrl.h"
#include "plat/error.h"
#include "plat/screen.h"
#include "windows/icon_internal.h"

// Each image holds width * height entries in pixels with the top byte 0. Its mask has as many
// entries in a list with ILC_MASK and is empty otherwise; the drawing code tells the two cases
// apart by that emptiness. An overlay slot holds an image index, or -1 for none.
struct _IMAGELIST {
  int width = 0;
  int height = 0;
  UINT flags = 0;
  int grow = 4;
  int overlays[4] = {-1, -1, -1, -1};
  struct Image {
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> mask;
  };
  std::vector<Image> images;
  bool Masked() const { return (flags & ILC_MASK) != 0; }
};

namespace QivPlat {
namespace {

constexpr int kSizeLimit = 1024;
constexpr uint32_t kCountLimit = 65536;
constexpr uint32_t kStreamMark = 0x314C4951;  // "QIL1"

struct Lists {
  std::mutex lock;
  std::unordered_set<_IMAGELIST*> live;
};

Lists& L() {
  static Lists* lists = new Lists;
  return *lists;
}

// Looks the handle up by address without reading through it, so one that was destroyed gives
// ERROR_INVALID_HANDLE and null.
_IMAGELIST* Live(HIMAGELIST list) {
  std::lock_guard<std::mutex> hold(L().lock);
  if (list == nullptr || L().live.count(list) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return list;
}

HIMAGELIST Enter(_IMAGELIST* list) {
  std::lock_guard<std::mutex> hold(L().lock);
  L().live.insert(list);
  return list;
}

// The pixels of a bitmap's area as 32-bit colours (monochrome ones as black and white).
bool ReadColour(HBITMAP bitmap, int x0, int width, int height, std::vector<uint32_t>& out) {
  HBITMAP rows = CreateBitmap(width, height, 1, 32, nullptr);
  if (rows == nullptr) return false;
  HDC from = CreateCompatibleDC(nullptr);
  HDC to = CreateCompatibleDC(nullptr);
  HGDIOBJ a = SelectObject(from, bitmap);
  HGDIOBJ b = SelectObject(to, rows);
  bool ok = a != nullptr && b != nullptr && PatBlt(to, 0, 0, width, height, BLACKNESS) &&
            BitBlt(to, 0, 0, width, height, from, x0, 0, SRCCOPY);
  // A bitmap can be selected into one device context at a time, so both are released before rows
  // is read and the caller uses its bitmap again.
  if (a != nullptr) SelectObject(from, a);
  if (b != nullptr) SelectObject(to, b);
  DeleteDC(from);
  DeleteDC(to);
  out.assign(static_cast<size_t>(width) * height, 0);
  if (ok) ok = GetBitmapBits(rows, static_cast<LONG>(out.size() * 4), out.data()) == static_cast<LONG>(out.size() * 4);
  DeleteObject(rows);
  // Clears the unused top byte; ReadMask compares whole values with 0xFFFFFF and depends on it.
  for (uint32_t& p : out) p &= 0xFFFFFF;
  return ok;
}

// A mask bitmap's area: 1 where it is set (white).
bool ReadMask(HBITMAP bitmap, int x0, int y0, int width, int height, std::vector<uint8_t>& out) {
  std::vector<uint32_t> colours;
  HBITMAP part = bitmap;
  if (y0 != 0) return false;
  if (!ReadColour(part, x0, width, height, colours)) return false;
  out.resize(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) out[i] = colours[i] == 0xFFFFFF ? 1 : 0;
  return true;
}

HBITMAP MakeColour(const _IMAGELIST& list, const std::vector<uint32_t>& pixels) {
  return CreateBitmap(list.width, list.height, 1, 32, pixels.data());
}

// CreateBitmap wants rows padded to 16 bits: a width of 17 gives (17 + 15) / 16 * 2 = 4 bytes. The
// leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1. An empty mask gives all zeros,
// an opaque image. rows must not be less than height, or the loop would write past bits.
HBITMAP MakeMask(int width, int height, const std::vector<uint8_t>& mask, int rows) {
  const size_t stride = static_cast<size_t>((width + 15) / 16 * 2);
  std::vector<unsigned char> bits(stride * rows, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (!mask.empty() && mask[static_cast<size_t>(y) * width + x]) bits[y * stride + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  return CreateBitmap(width, rows, 1, 1, bits.data());
}

// One image from the bitmap's area at x0, with the mask's area or none.
bool TakeImage(_IMAGELIST& list, HBITMAP image, HBITMAP mask, int x0, _IMAGELIST::Image& out) {
  if (!ReadColour(image, x0, list.width, list.height, out.pixels)) return false;
  out.mask.clear();
  if (list.Masked()) {
    if (mask == nullptr || !ReadMask(mask, x0, 0, list.width, list.height, out.mask))
      out.mask.assign(out.pixels.size(), 0);
  }
  return true;
}

// Counts the images lying side by side. For 16-pixel images a bitmap 70 wide holds 4 and the last
// 6 columns are ignored; one 10 wide still counts as 1. The result 0 means that image is not a
// usable bitmap.
int ImagesIn(const _IMAGELIST& list, HBITMAP image) {
  BITMAP info;
  if (image == nullptr || GetObjectW(image, sizeof info, &info) != static_cast<int>(sizeof info)) return 0;
  return std::max(1, info.bmWidth / std::max(1, list.width));
}

bool FromIcon(_IMAGELIST& list, HICON icon, _IMAGELIST::Image& out) {
  // The icon drawn at the list's size on black through its mask, and its mask alone.
  HBITMAP colour = CreateBitmap(list.width, list.height, 1, 32, nullptr);
  HBITMAP mask = CreateBitmap(list.width, list.height, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ a = colour != nullptr ? SelectObject(dc, colour) : nullptr;
  HGDIOBJ b = mask != nullptr ? SelectObject(mdc, mask) : nullptr;
  // Bitmaps created without bits have undefined contents, so both are filled before the icon is
  // drawn.
  bool ok = a != nullptr && b != nullptr && PatBlt(dc, 0, 0, list.width, list.height, BLACKNESS) &&
            PatBlt(mdc, 0, 0, list.width, list.height, WHITENESS) &&
            DrawIconEx(dc, 0, 0, icon, list.width, list.height, 0, nullptr, DI_IMAGE) &&
            DrawIconEx(mdc, 0, 0, icon, list.width, list.height, 0, nullptr, DI_MASK);
  if (a != nullptr) SelectObject(dc, a);
  if (b != nullptr) SelectObject(mdc, b);
  DeleteDC(dc);
  DeleteDC(mdc);
  // Read only after both bitmaps left their contexts, because ReadColour selects them into one of
  // its own.
  if (ok) ok = ReadColour(colour, 0, list.width, list.height, out.pixels);
  std::vector<uint8_t> m;
  if (ok) ok = ReadMask(mask, 0, 0, list.width, list.height, m);
  if (colour != nullptr) DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  if (!ok) return false;
  out.mask = list.Masked() ? m : std::vector<uint8_t>();
  if (!list.Masked())
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i]) out.pixels[i] = 0xFFFFFF & GetSysColor(COLOR_WINDOW);
  return true;
}

bool Put(IStream* stream, const void* data, size_t size) {
  ULONG done = 0;
  return stream->Write(data, static_cast<ULONG>(size), &done) == S_OK && done == size;
}

// The end of the stream in the middle of a value counts as failure, since done is then less than
// size.
bool Get(IStream* stream, void* data, size_t size) {
  ULONG done = 0;
  return stream->Read(data, static_cast<ULONG>(size), &done) == S_OK && done == size;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// The new list is empty: initial only reserves room, for 1024 images at most, and grow is raised
// to at least 1 and stored. The handle becomes valid for the other functions through Enter.
HIMAGELIST WINAPI ImageList_Create(int width, int height, UINT flags, int initial, int grow) {
  if (width <= 0 || height <= 0 || width > kSizeLimit || height > kSizeLimit || initial < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* list = new (std::nothrow) _IMAGELIST;
  if (list == nullptr) return nullptr;
  list->width = width;
  list->height = height;
  list->flags = flags;
  list->grow = std::max(1, grow);
  try {
    list->images.reserve(static_cast<size_t>(std::min(initial, 1024)));
  } catch (const std::bad_alloc&) {
  }
  return Enter(list);
}

BOOL WINAPI ImageList_Destroy(HIMAGELIST handle) {
  std::unique_lock<std::mutex> hold(L().lock);
  // Erasing under the lock lets just one of two simultaneous calls reach the delete; the other
  // finds the handle gone and fails.
  if (handle == nullptr || L().live.erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  hold.unlock();
  delete handle;
  return TRUE;
}

// Splits a strip into images and returns the index of the first. With 5 images of width 16 in the
// list, a bitmap 48 wide becomes 5, 6 and 7 and the result is 5. If one part can't be read, those
// already added are removed again.
int WINAPI ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr) return -1;
  const int count = ImagesIn(*list, image);
  if (count == 0 || list->images.size() + count > kCountLimit) return -1;
  const int first = static_cast<int>(list->images.size());
  for (int i = 0; i < count; ++i) {
    _IMAGELIST::Image made;
    if (!TakeImage(*list, image, mask, i * list->width, made)) {
      list->images.resize(static_cast<size_t>(first));
      return -1;
    }
    list->images.push_back(std::move(made));
  }
  return first;
}

// Adds the strip without a mask first, which in a masked list gives each new image an all-opaque
// mask, then marks the pixels that equal colour. In an unmasked list colour has no effect.
int WINAPI ImageList_AddMasked(HIMAGELIST handle, HBITMAP image, COLORREF colour) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr) return -1;
  const int first = ImageList_Add(handle, image, nullptr);
  if (first < 0 || !list->Masked()) return first;
  colour &= 0xFFFFFF;
  for (size_t i = static_cast<size_t>(first); i < list->images.size(); ++i) {
    _IMAGELIST::Image& img = list->images[i];
    for (size_t p = 0; p < img.pixels.size(); ++p) {
      const uint32_t c = img.pixels[p];
      // A COLORREF has red in the lowest byte, the stored pixel has blue there: 0xFF8000 becomes
      // 0x0080FF before the comparison.
      const COLORREF asRef = RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      img.mask[p] = asRef == colour ? 1 : 0;
      if (img.mask[p]) img.pixels[p] = 0;
    }
  }
  return first;
}

// An index of -1 appends. The icon is drawn into a separate image first, so the list stays as it
// was if that fails.
int WINAPI ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || icon == nullptr || index < -1 || index >= static_cast<int>(list->images.size())) return -1;
  _IMAGELIST::Image made;
  if (!FromIcon(*list, icon, made)) return -1;
  if (index == -1) {
    if (list->images.size() >= kCountLimit) return -1;
    list->images.push_back(std::move(made));
    return static_cast<int>(list->images.size()) - 1;
  }
  list->images[static_cast<size_t>(index)] = std::move(made);
  return index;
}

BOOL WINAPI ImageList_Replace(HIMAGELIST handle, int index, HBITMAP image, HBITMAP mask) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  _IMAGELIST::Image made;
  if (!TakeImage(*list, image, mask, 0, made)) return FALSE;
  list->images[static_cast<size_t>(index)] = std::move(made);
  return TRUE;
}

// An index of -1 empties the list. Removing one image lowers the index of each later image by one.
BOOL WINAPI ImageList_Remove(HIMAGELIST handle, int index) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || index < -1 || index >= static_cast<int>(list->images.size())) return FALSE;
  if (index == -1)
    list->images.clear();
  else
    list->images.erase(list->images.begin() + index);
  return TRUE;
}

BOOL WINAPI ImageList_SetOverlayImage(HIMAGELIST handle, int image, int overlay) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || overlay < 1 || overlay > 4 || image < 0 || image >= static_cast<int>(list->images.size()))
    return FALSE;
  list->overlays[overlay - 1] = image;
  return TRUE;
}

int WINAPI ImageList_GetImageCount(HIMAGELIST handle) {
  _IMAGELIST* list = Live(handle);
  return list != nullptr ? static_cast<int>(list->images.size()) : 0;
}

BOOL WINAPI ImageList_GetIconSize(HIMAGELIST handle, int* width, int* height) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || width == nullptr || height == nullptr) return FALSE;
  *width = list->width;
  *height = list->height;
  return TRUE;
}

// Draws the image and then the overlay chosen in flags on top. The stored images are not changed:
// blending and blanking work on a copy. If the overlay fails, the image is already on the context
// and the result is FALSE.
BOOL WINAPI ImageList_Draw(HIMAGELIST handle, int index, HDC context, int x, int y, UINT flags) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The overlay number sits in bits 8 to 11: flags of 0x0200 give 2, so overlays[1] is drawn.
  const UINT overlay = (flags & ILD_OVERLAYMASK) >> 8;
  int images[2] = {index, -1};
  if (overlay >= 1 && overlay <= 4) images[1] = list->overlays[overlay - 1];
  bool ok = true;
  for (int which : images) {
    // An unset overlay is -1, and a set one can exceed the count after images were removed; both
    // are passed over.
    if (which < 0 || which >= static_cast<int>(list->images.size())) continue;
    const _IMAGELIST::Image& img = list->images[static_cast<size_t>(which)];
    std::vector<uint32_t> pixels = img.pixels;
    const int share = (flags & ILD_BLEND50) ? 50 : (flags & ILD_BLEND25) ? 25 : 0;
    // The highlight colour is mixed into the image, not into a different overlay image. With a
    // share of 25, a channel of 100 and a highlight of 200 give (100 * 75 + 200 * 25) / 100 = 125.
    if (share > 0 && which == index) {
      const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
      const uint32_t hl[3] = {GetRValue(h), GetGValue(h), GetBValue(h)};
      for (uint32_t& p : pixels) {
        const uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
        uint32_t mixed[3];
        for (int k = 0; k < 3; ++k) mixed[k] = (c[k] * (100 - share) + hl[k] * share) / 100;
        p = mixed[0] << 16 | mixed[1] << 8 | mixed[2];
      }
    }
    const bool masked = !img.mask.empty();
    // Transparent pixels have to be black when SRCPAINT combines them, or they would change the
    // destination. Blending may have coloured them, so this comes after it.
    if (masked)
      for (size_t i = 0; i < img.mask.size(); ++i)
        if (img.mask[i]) pixels[i] = 0;
    HBITMAP colour = MakeColour(*list, pixels);
    HBITMAP mask = masked ? MakeMask(list->width, list->height, img.mask, list->height) : nullptr;
    HDC source = CreateCompatibleDC(nullptr);
    if (colour == nullptr || source == nullptr || (masked && mask == nullptr)) {
      ok = false;
    } else {
      // Through the mask: the destination kept where the mask is set, then the image added.
      const COLORREF oldBk = SetBkColor(context, RGB(255, 255, 255));
      const COLORREF oldText = SetTextColor(context, RGB(0, 0, 0));
      HGDIOBJ old = SelectObject(source, masked ? mask : colour);
      ok = old != nullptr;
      if (ok && masked) {
        ok = BitBlt(context, x, y, list->width, list->height, source, 0, 0, SRCAND) != FALSE;
        SelectObject(source, colour);
        ok = ok && BitBlt(context, x, y, list->width, list->height, source, 0, 0, SRCPAINT) != FALSE;
      } else if (ok) {
        ok = BitBlt(context, x, y, list->width, list->height, source, 0, 0, SRCCOPY) != FALSE;
      }
      if (old != nullptr) SelectObject(source, old);
      SetBkColor(context, oldBk);
      SetTextColor(context, oldText);
    }
    if (source != nullptr) DeleteDC(source);
    if (colour != nullptr) DeleteObject(colour);
    if (mask != nullptr) DeleteObject(mask);
    if (!ok) break;
  }
  return ok ? TRUE : FALSE;
}

// Builds an icon from copies of the pixels and the mask; of flags only the blend bits count. An
// unmasked image gets an all-zero mask and is opaque throughout.
HICON WINAPI ImageList_GetIcon(HIMAGELIST handle, int index, UINT flags) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->images.size())) return nullptr;
  const _IMAGELIST::Image& img = list->images[static_cast<size_t>(index)];
  std::vector<uint32_t> pixels = img.pixels;
  const int share = (flags & ILD_BLEND50) ? 50 : (flags & ILD_BLEND25) ? 25 : 0;
  if (share > 0) {
    const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    const uint32_t hl[3] = {GetRValue(h), GetGValue(h), GetBValue(h)};
    for (uint32_t& p : pixels) {
      const uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
      uint32_t mixed[3];
      for (int k = 0; k < 3; ++k) mixed[k] = (c[k] * (100 - share) + hl[k] * share) / 100;
      p = mixed[0] << 16 | mixed[1] << 8 | mixed[2];
    }
    for (size_t i = 0; i < img.mask.size(); ++i)
      if (img.mask[i]) pixels[i] = 0;
  }
  HBITMAP colour = MakeColour(*list, pixels);
  HBITMAP mask = MakeMask(list->width, list->height, img.mask, list->height);
  if (colour == nullptr || mask == nullptr) {
    if (colour != nullptr) DeleteObject(colour);
    if (mask != nullptr) DeleteObject(mask);
    return nullptr;
  }
  return NewIcon(true, static_cast<DWORD>(list->width / 2), static_cast<DWORD>(list->height / 2), colour, mask, false);
}

// Writes ten 32-bit values, then for each image its pixels and, in a masked list, its mask. A 16
// by 16 image takes 1024 + 256 bytes after the 40 of the header. An unset overlay is stored as
// 0xFFFFFFFF. ImageList_Read has to match this order.
BOOL WINAPI ImageList_Write(HIMAGELIST handle, IStream* stream) {
  _IMAGELIST* list = Live(handle);
  if (list == nullptr || stream == nullptr) return FALSE;
  const uint32_t head[10] = {kStreamMark,
                             static_cast<uint32_t>(list->width),
                             static_cast<uint32_t>(list->height),
                             list->flags,
                             static_cast<uint32_t>(list->grow),
                             static_cast<uint32_t>(list->images.size()),
                             static_cast<uint32_t>(list->overlays[0]),
                             static_cast<uint32_t>(list->overlays[1]),
                             static_cast<uint32_t>(list->overlays[2]),
                             static_cast<uint32_t>(list->overlays[3])};
  if (!Put(stream, head, sizeof head)) return FALSE;
  for (const auto& img : list->images) {
    if (!Put(stream, img.pixels.data(), img.pixels.size() * 4)) return FALSE;
    if (list->Masked() && !Put(stream, img.mask.data(), img.mask.size())) return FALSE;
  }
  return TRUE;
}

HIMAGELIST WINAPI ImageList_Read(IStream* stream) {
  uint32_t head[10];
  if (stream == nullptr || !Get(stream, head, sizeof head) || head[0] != kStreamMark) return nullptr;
  const int width = static_cast<int>(head[1]), height = static_cast<int>(head[2]);
  // Compared as unsigned values, so a huge number can't pass as a negative one. The bounds hold
  // before anything is allocated from the header.
  if (head[1] == 0 || head[2] == 0 || head[1] > kSizeLimit || head[2] > kSizeLimit || head[5] > kCountLimit) return nullptr;
  HIMAGELIST made = ImageList_Create(width, height, head[3], 0, static_cast<int>(std::min<uint32_t>(head[4], 1024)));
  if (made == nullptr) return nullptr;
  // Checked against the count in the header because no image has been read yet; 0xFFFFFFFF turns
  // back into -1.
  for (int k = 0; k < 4; ++k) {
    const int overlay = static_cast<int>(head[6 + k]);
    made->overlays[k] = overlay >= 0 && static_cast<uint32_t>(overlay) < head[5] ? overlay : -1;
  }
  const size_t area = static_cast<size_t>(width) * height;
  for (uint32_t i = 0; i < head[5]; ++i) {
    _IMAGELIST::Image img;
    img.pixels.resize(area);
    bool ok = Get(stream, img.pixels.data(), area * 4);
    if (ok && made->Masked()) {
      img.mask.resize(area);
      ok = Get(stream, img.mask.data(), area);
      for (uint8_t& m : img.mask) m = m != 0 ? 1 : 0;
    }
    if (!ok) {
      // The list is already registered, so it has to go through ImageList_Destroy and not a plain
      // delete.
      ImageList_Destroy(made);
      return nullptr;
    }
    for (uint32_t& p : img.pixels) p &= 0xFFFFFF;
    made->images.push_back(std::move(img));
  }
  return made;
}

}  // extern "C"
