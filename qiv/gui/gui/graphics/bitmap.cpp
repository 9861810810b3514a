/*
 * Holds a bitmap as a GDI handle plus a description (header and colour table), with up to two mask
 * bitmaps and a palette, and converts between these and BMP files, resources and raw rows. Copies
 * of a Bitmap share one reference-counted body; a method that changes it first calls MakePrivate,
 * so other sharers keep what they had. Incoming BMP data goes through ReadPacked, which checks it,
 * and then CreateImage, which makes the handle. Outgoing data goes through GetImageSize, GetImage
 * and GetBits. The constructors report no failure: they leave the body empty or incomplete, which
 * operator bool shows by testing the image handle.
 */
#include "qiv/gui/gui/graphics/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "plat/resource.h"
#include "plat/screen.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/gui/graphics/imaging_internal.h"
#include "qiv/gui/gui/graphics/maskpaint_internal.h"
#include "qiv/gui/gui/graphics/resource.h"

namespace QivGuiGui {

// The shared body. It has no destructor of its own for the raw handles and the description, so
// Empty must run before the body is destroyed; Release does both in that order.
struct BitmapImp : QivGuiBase::Reference {
  HBITMAP image = nullptr;
  unsigned char* description = nullptr;  // BITMAPINFOHEADER, then the colour table
  // Both masks are optional, and null means there is none. The body owns them just as it owns the
  // image.
  HBITMAP foreground = nullptr;
  HBITMAP background = nullptr;
  Palette palette;
};

namespace {

using QivGuiBase::Dimension;

constexpr size_t kHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr size_t kFileHeaderSize = sizeof(BITMAPFILEHEADER);
// 256 MB of pixel rows, 268435456 bytes; ReadPacked refuses an image whose rows need more.
constexpr uint64_t kRowsLimit = 256ull << 20;  // as the drawing layer holds at most

// Index 0 is black and index 1 white, so a set bit in a monochrome image means white.
const RGBQUAD kMonoTable[2] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};
// Blue, green, red, reserved: 0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
// 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF as RGB.
const RGBQUAD kColorTable[16] = {
    {0, 0, 0, 0},       {0, 0, 0x80, 0},    {0, 0x80, 0, 0},    {0, 0x80, 0x80, 0},
    {0x80, 0, 0, 0},    {0x80, 0, 0x80, 0}, {0x80, 0x80, 0, 0}, {0x80, 0x80, 0x80, 0},
    {0xC0, 0xC0, 0xC0, 0}, {0, 0, 0xFF, 0}, {0, 0xFF, 0, 0},    {0, 0xFF, 0xFF, 0},
    {0xFF, 0, 0, 0},    {0xFF, 0, 0xFF, 0}, {0xFF, 0xFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};

BITMAPINFOHEADER& Header(unsigned char* description) { return *reinterpret_cast<BITMAPINFOHEADER*>(description); }
BITMAPINFO* Info(unsigned char* description) { return reinterpret_cast<BITMAPINFO*>(description); }

// Bytes in a full colour table: 8 for 1 bit, 64 for 4 bits, 1024 for 8 bits, and 0 for deeper
// formats, which store colours in the pixels themselves.
size_t TableSize(unsigned bits) { return bits <= 8 ? (size_t(1) << bits) * sizeof(RGBQUAD) : 0; }
// Gives 0 for a description that is still all zero, which CreateImage takes as nothing to build.
unsigned BitsOf(const BITMAPINFOHEADER& h) { return static_cast<unsigned>(h.biBitCount) * h.biPlanes; }
// A negative height marks rows stored top-down. The value is widened before the sign changes,
// because the smallest LONG has no positive counterpart in 32 bits.
uint64_t Height(LONG height) { return height < 0 ? -static_cast<int64_t>(height) : height; }
// Each row is padded to a multiple of 4 bytes. At 10 pixels of 24 bits, 240 + 31 = 271, divided by
// 32 gives 8, so a row takes 32 bytes rather than 30.
uint64_t RowsSize(uint64_t width, uint64_t height, unsigned bits) { return ((bits * width + 31) / 32) * 4 * height; }

// The size depends on the bit count alone, so whoever copies a description must work out the
// length from the same count. Returns null when memory runs out; Empty frees the block with
// delete[].
unsigned char* NewDescription(unsigned bits) {
  const size_t size = kHeaderSize + TableSize(bits);
  auto* block = new (std::nothrow) unsigned char[size];
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

// The body is constructed inside a particle block, so it must go back through FreeParticle with
// the same size, not through delete. Null when the allocation fails, which the members of Bitmap
// allow for.
BitmapImp* NewImp() {
  void* memory = QivGuiBase::AllocParticle(sizeof(BitmapImp));
  return memory == nullptr ? nullptr : new (memory) BitmapImp;
}

// Clearing the variable makes a second call harmless and lets a failed operation return the handle
// as null.
void DeleteHandle(HBITMAP& handle) {
  if (handle != nullptr) DeleteObject(handle);
  handle = nullptr;
}

// Leaves a valid body with nothing in it, ready to be filled again. The reference count is not
// touched, so call it only on a body that no one else shares.
void Empty(BitmapImp& imp) {
  DeleteHandle(imp.image);
  DeleteHandle(imp.foreground);
  DeleteHandle(imp.background);
  delete[] imp.description;
  imp.description = nullptr;
  imp.palette = Palette();
}

// Gives up one reference and tears the body down only when Unlink reports true. The destructor is
// called by hand because the body was built with placement new.
void Release(BitmapImp* imp) {
  if (imp == nullptr || !imp->Unlink()) return;
  Empty(*imp);
  imp->~BitmapImp();
  QivGuiBase::FreeParticle(sizeof(BitmapImp), imp);
}

// The screen context that the description's reads and writes go through.
class Screen {
 public:
  Screen() : dc_(CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr)) {}
  ~Screen() {
    // The first palette goes back in before the context is deleted, so the bitmap's own palette is
    // no longer selected anywhere.
    if (old_ != nullptr) SelectPalette(dc_, old_, FALSE);
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  // A copy would delete the same context twice.
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  HDC dc() const { return dc_; }
  // As a foreground palette, realized.
  void Use(HPALETTE palette) {
    if (dc_ == nullptr || palette == nullptr) return;
    HPALETTE previous = SelectPalette(dc_, palette, FALSE);
    // Only the first previous palette is kept, so several calls to Use still end with the
    // context's original one.
    if (old_ == nullptr) old_ = previous;
    RealizePalette(dc_);
  }

 private:
  HDC dc_;
  HPALETTE old_ = nullptr;
};

// GetObjectW returns the number of bytes it wrote; anything short of a full BITMAP counts as
// failure, as does a null handle.
bool Facts(HBITMAP handle, BITMAP& facts) {
  return handle != nullptr && GetObjectW(handle, sizeof facts, &facts) >= static_cast<int>(sizeof facts);
}

// A new bitmap of the handle's format and of the given size.
HBITMAP SameFormat(HBITMAP handle, int width, int height) {
  // The new bitmap's pixels are undefined until the caller fills them.
  BITMAP facts{};
  if (!Facts(handle, facts)) return nullptr;
  return CreateBitmap(width, height, facts.bmPlanes, facts.bmBitsPixel, nullptr);
}

// A stretched (or, at the same size, plain) copy, filled with SRCCOPY.
HBITMAP CopyOf(HBITMAP handle, int width, int height) {
  // Returns either a completely filled copy or null; a copy whose transfer failed is deleted. A
  // bitmap can be selected into only one context at a time, so a handle selected elsewhere makes
  // SelectObject fail and the result is null.
  BITMAP facts{};
  if (!Facts(handle, facts)) return nullptr;
  HBITMAP copy = SameFormat(handle, width, height);
  if (copy == nullptr) return nullptr;
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  bool done = false;
  if (from != nullptr && to != nullptr) {
    HGDIOBJ oldFrom = SelectObject(from, handle), oldTo = SelectObject(to, copy);
    if (oldFrom != nullptr && oldTo != nullptr) {
      done = (width == facts.bmWidth && height == facts.bmHeight)
                 ? BitBlt(to, 0, 0, width, height, from, 0, 0, SRCCOPY) != FALSE
                 : StretchBlt(to, 0, 0, width, height, from, 0, 0, facts.bmWidth, facts.bmHeight, SRCCOPY) != FALSE;
    }
    // Both bitmaps are deselected first, since GDI does not delete a bitmap that is still selected
    // into a context.
    if (oldFrom != nullptr) SelectObject(from, oldFrom);
    if (oldTo != nullptr) SelectObject(to, oldTo);
  }
  if (from != nullptr) DeleteDC(from);
  if (to != nullptr) DeleteDC(to);
  if (!done) DeleteHandle(copy);
  return copy;
}

// Null gives null, so optional masks can be passed without a test.
HBITMAP Duplicate(HBITMAP handle) {
  BITMAP facts{};
  return Facts(handle, facts) ? CopyOf(handle, facts.bmWidth, facts.bmHeight) : nullptr;
}

bool PaintWhite(HBITMAP image, int width, int height) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return false;
  HGDIOBJ old = SelectObject(dc, image);
  const bool done = old != nullptr && PatBlt(dc, 0, 0, width, height, WHITENESS) != FALSE;
  if (old != nullptr) SelectObject(dc, old);
  DeleteDC(dc);
  return done;
}

// The image from imp's description and the rows (or white without rows).
void CreateImage(BitmapImp& imp, const unsigned char* rows) {
  // A 1-bit image becomes a true monochrome bitmap. For other depths CreateDIBitmap makes one that
  // matches the screen, so the handle's depth can differ from the description's: a 4-bit
  // description may go with a 32-bit handle.
  BITMAPINFOHEADER& h = Header(imp.description);
  const unsigned bits = BitsOf(h);
  if (bits == 0) return;
  const int width = h.biWidth, height = static_cast<int>(Height(h.biHeight));
  Screen screen;
  if (bits == 1) {
    imp.image = CreateBitmap(width, height, 1, 1, nullptr);
    if (imp.image != nullptr && rows != nullptr) SetDIBits(screen.dc(), imp.image, 0, height, rows, Info(imp.description), DIB_RGB_COLORS);
  } else {
    if (h.biBitCount == 8) {
      // LOGPALETTE already contains one entry, so 255 more make the 256 needed.
      std::vector<unsigned char> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
      auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
      logical->palVersion = 0x300;
      logical->palNumEntries = 256;
      const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(imp.description + kHeaderSize);
      // The table stores blue first and the palette entry red first, so the channels are assigned
      // by name.
      for (int i = 0; i < 256; ++i) logical->palPalEntry[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
      imp.palette = Palette(CreatePalette(logical), false);
      // The palette has to be realized before the image is created, because the rows are converted
      // through this context.
      screen.Use(imp.palette.GetHandle());
    }
    imp.image = CreateDIBitmap(screen.dc(), &h, rows != nullptr ? CBM_INIT : 0, rows, Info(imp.description),
                               DIB_RGB_COLORS);
  }
  h.biCompression = BI_RGB;
  // Without rows the new bitmap's contents are undefined, so it is painted white.
  if (imp.image != nullptr && rows == nullptr) PaintWhite(imp.image, width, height);
}

// Reads a packed bitmap (a BMP image with the file header when withFileHeader) of size bytes into an
// empty body; every part is checked against size first.
void ReadPacked(BitmapImp& imp, const unsigned char* bytes, size_t size, bool withFileHeader) {
  // On refused data the body stays empty and nothing is reported; callers look at the image handle
  // afterwards.
  if (bytes == nullptr) return;
  if (withFileHeader) {
    if (size < kFileHeaderSize || bytes[0] != 'B' || bytes[1] != 'M') return;
    bytes += kFileHeaderSize;
    size -= kFileHeaderSize;
  }
  // Each size is tested before it is subtracted, so the remaining size cannot wrap below zero.
  if (size < kHeaderSize) return;
  BITMAPINFOHEADER h;
  // Copied into a local because the source bytes need not be aligned for the structure.
  std::memcpy(&h, bytes, kHeaderSize);
  const unsigned bits = h.biBitCount;
  // Accepts only the plain 40-byte header with one plane and uncompressed rows. Negative heights
  // pass, except the smallest LONG, whose magnitude does not fit the int that CreateImage uses.
  if (h.biSize != kHeaderSize || bits == 0 || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == std::numeric_limits<LONG>::min() || h.biCompression != BI_RGB || h.biPlanes != 1)
    return;
  const size_t table = TableSize(bits);
  const uint64_t rows = RowsSize(static_cast<uint64_t>(h.biWidth), Height(h.biHeight), bits);
  // The tests run left to right, so the table is known to fit before it is subtracted. A 10 by 10
  // image of 8 bits needs 40 + 1024 + 120 = 1184 bytes from the header on.
  if (rows > kRowsLimit || size - kHeaderSize < table || size - kHeaderSize - table < rows) return;
  imp.description = NewDescription(bits);
  if (imp.description == nullptr) return;
  std::memcpy(imp.description, bytes, kHeaderSize + table);
  // The rows are taken to start directly after the colour table.
  CreateImage(imp, bytes + kHeaderSize + table);
}

// The description of an image handle.
bool Describe(BitmapImp& imp) {
  // Builds the description for a handle that came from outside. A handle carries no colour table,
  // so standard colours are filled in for 1, 4 and 8 bits.
  BITMAP facts{};
  if (!Facts(imp.image, facts)) return false;
  const unsigned bits = static_cast<unsigned>(facts.bmPlanes) * facts.bmBitsPixel;
  imp.description = NewDescription(bits);
  if (imp.description == nullptr) return false;
  BITMAPINFOHEADER& h = Header(imp.description);
  h.biSize = kHeaderSize;
  h.biWidth = facts.bmWidth;
  h.biHeight = facts.bmHeight;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<DWORD>(RowsSize(static_cast<uint64_t>(facts.bmWidth), static_cast<uint64_t>(facts.bmHeight), bits));
  auto* table = reinterpret_cast<RGBQUAD*>(imp.description + kHeaderSize);
  if (bits == 1) {
    std::memcpy(table, kMonoTable, sizeof kMonoTable);
  } else if (bits == 4) {
    std::memcpy(table, kColorTable, sizeof kColorTable);
  } else if (bits == 8) {
    imp.palette = Palette(StdPaletteDefault);
    PALETTEENTRY entries[256];
    // Fewer than 256 entries may come back; the rest of the table is set to white.
    const UINT n = GetPaletteEntries(imp.palette.GetHandle(), 0, 256, entries);
    for (UINT i = 0; i < 256; ++i)
      table[i] = i < n ? RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0} : RGBQUAD{0xFF, 0xFF, 0xFF, 0};
  }
  return true;
}

// Width, height and bit count from the description, else from the image.
bool Format(const BitmapImp* imp, uint64_t& width, uint64_t& height, unsigned& bits) {
  // The description comes first because it holds the bitmap's nominal depth, while the handle may
  // have the screen's. The handle is asked only when there is no description. The outputs are set
  // only when the result is true.
  if (imp == nullptr) return false;
  if (imp->description != nullptr) {
    const BITMAPINFOHEADER& h = Header(imp->description);
    width = h.biWidth < 0 ? 0 : static_cast<uint64_t>(h.biWidth);
    height = Height(h.biHeight);
    bits = BitsOf(h);
    return true;
  }
  BITMAP facts{};
  if (!Facts(imp->image, facts)) return false;
  width = static_cast<uint64_t>(facts.bmWidth);
  height = static_cast<uint64_t>(facts.bmHeight);
  bits = static_cast<unsigned>(facts.bmPlanes) * facts.bmBitsPixel;
  return true;
}

// A value beyond 32 bits becomes 0, not the maximum. GetBits, GetImage and Save treat 0 as
// failure, so an oversized image is refused instead of being given a buffer that is too small.
unsigned Clamp(uint64_t value) { return value > 0xFFFFFFFFu ? 0 : static_cast<unsigned>(value); }

COLORREF ColorRef(const QivGuiBase::Color& color) { return RGB(color.red, color.green, color.blue); }

}  // namespace

Bitmap::Bitmap() : imp_(NewImp()) {}

Bitmap::Bitmap(const Dimension& size, const QivGuiBase::AnsiStr& path) : imp_(NewImp()) {
  if (imp_ == nullptr) return;
  BITMAPINFOHEADER header{};
  if (!ReadThroughImagingComponent(size, path, imp_->image, header)) return;
  imp_->description = NewDescription(32);
  // The image is dropped as well, so that it is not left without its description.
  if (imp_->description == nullptr) {
    DeleteHandle(imp_->image);
    return;
  }
  Header(imp_->description) = header;
}

Bitmap::Bitmap(const Dimension& size, BitmapType type, const unsigned char* bits) : imp_(NewImp()) {
  if (imp_ == nullptr || size.width <= 0 || size.height <= 0) return;
  // Colour here means 16 colours at 4 bits. The caller's rows must be padded to 4 bytes: at 10 by
  // 5, a row takes 8 bytes and the whole image 40. The positive height means the bottom row comes
  // first.
  const unsigned count = type == BitmapColor ? 4 : 1;
  imp_->description = NewDescription(count);
  if (imp_->description == nullptr) return;
  BITMAPINFOHEADER& h = Header(imp_->description);
  h.biSize = kHeaderSize;
  h.biWidth = size.width;
  h.biHeight = size.height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(count);
  h.biCompression = BI_RGB;
  h.biSizeImage = Clamp(RowsSize(static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height), count));
  if (count == 4) std::memcpy(imp_->description + kHeaderSize, kColorTable, sizeof kColorTable);
  else std::memcpy(imp_->description + kHeaderSize, kMonoTable, sizeof kMonoTable);
  CreateImage(*imp_, bits);
}

Bitmap::Bitmap(const ResID& id) : imp_(NewImp()) {
  if (imp_ == nullptr) return;
  DWORD size = 0;
  // A bitmap resource begins at the info header, which is why ReadPacked is told there is no file
  // header.
  const unsigned char* bytes = FindResourceBytes(id, RT_BITMAP, size);
  // A module loaded from a path is outside data: the resource's size bounds every read.
  ReadPacked(*imp_, bytes, size, false);
}

Bitmap::Bitmap(HBITMAP image, HBITMAP foreground, HBITMAP background, bool copy) : imp_(NewImp()) {
  if (imp_ == nullptr || image == nullptr) return;
  // Without copy the body takes over the handles and later deletes them, so the caller must not.
  // With copy the caller keeps its own.
  imp_->image = copy ? Duplicate(image) : image;
  if (imp_->image == nullptr) return;
  imp_->foreground = copy ? Duplicate(foreground) : foreground;
  imp_->background = copy ? Duplicate(background) : background;
  // If this fails, the image stays usable and Format reads its size and depth from the handle.
  Describe(*imp_);
}

Bitmap::Bitmap(const unsigned char* bmp) : imp_(NewImp()) {
  // The caller vouches for the length: no bound but the address space.
  if (imp_ != nullptr) ReadPacked(*imp_, bmp, std::numeric_limits<size_t>::max() - reinterpret_cast<uintptr_t>(bmp), true);
}

// Shares the body; no GDI object is duplicated until one of the sharers is changed.
Bitmap::Bitmap(const Bitmap& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release(imp_);
  imp_ = other.imp_;
  return *this;
}

Bitmap::~Bitmap() { Release(imp_); }

// Drops this object's share instead of emptying the body, so other sharers keep their image.
void Bitmap::Clear() {
  Release(imp_);
  imp_ = NewImp();
}

Bitmap::operator bool() const { return imp_ != nullptr && imp_->image != nullptr; }

// Call before any change to the body. A sole owner keeps its body, emptied on request; a sharer
// gets a new one, with copied contents unless empty is set. False means only that no new body
// could be allocated, and the old one then stays. True does not promise an image: if copying the
// image or the description fails, the new body is empty, so callers test both again.
bool Bitmap::MakePrivate(bool empty) {
  if (imp_ != nullptr && imp_->GetReferenceCount() < 2) {
    if (empty) Empty(*imp_);
    return true;
  }
  BitmapImp* own = NewImp();
  if (own == nullptr) return false;
  if (!empty && imp_ != nullptr && imp_->image != nullptr && imp_->description != nullptr) {
    own->image = Duplicate(imp_->image);
    const size_t size = kHeaderSize + TableSize(BitsOf(Header(imp_->description)));
    own->description = new (std::nothrow) unsigned char[size];
    if (own->description != nullptr) std::memcpy(own->description, imp_->description, size);
    own->foreground = Duplicate(imp_->foreground);
    own->background = Duplicate(imp_->background);
    own->palette = imp_->palette;
    if (own->image == nullptr || own->description == nullptr) Empty(*own);
  }
  // The old share is given up only now, since the copies above read from it.
  Release(imp_);
  imp_ = own;
  return true;
}

Dimension Bitmap::GetSize() const {
  uint64_t width = 0, height = 0;
  unsigned bits = 0;
  if (!Format(imp_, width, height, bits)) return Dimension();
  return Dimension(static_cast<LONG>(width), static_cast<LONG>(height));
}

BitmapType Bitmap::GetType() const {
  uint64_t width = 0, height = 0;
  unsigned bits = 0;
  return Format(imp_, width, height, bits) && bits == 1 ? BitmapMonochrome : BitmapColor;
}

// 1 selects the foreground mask, 2 the background mask, and any other value the image. The body
// still owns the handle: do not delete it, and do not keep it across a call that changes the
// bitmap.
HBITMAP Bitmap::GetHandle(unsigned int which) const {
  if (imp_ == nullptr) return nullptr;
  return which == 1 ? imp_->foreground : which == 2 ? imp_->background : imp_->image;
}

const Palette& Bitmap::GetPalette() const {
  // Static, so that the returned reference stays valid when there is no body.
  static const Palette kNone;
  return imp_ != nullptr ? imp_->palette : kNone;
}

unsigned int Bitmap::GetBitsSize() const {
  uint64_t width = 0, height = 0;
  unsigned bits = 0;
  return Format(imp_, width, height, bits) ? Clamp(RowsSize(width, height, bits)) : 0;
}

unsigned int Bitmap::GetMaskSize() const {
  uint64_t width = 0, height = 0;
  unsigned bits = 0;
  return Format(imp_, width, height, bits) ? Clamp(RowsSize(width, height, 1)) : 0;
}

// Bytes of a complete BMP file. For 10 by 10 at 8 bits: 14 + 40 + 1024 + 120 = 1198. Gives 0 when
// there are no rows.
unsigned int Bitmap::GetImageSize() const {
  uint64_t width = 0, height = 0;
  unsigned bits = 0;
  if (!Format(imp_, width, height, bits)) return 0;
  const uint64_t rows = RowsSize(width, height, bits);
  return rows == 0 ? 0 : Clamp(rows + TableSize(bits) + kFileHeaderSize + kHeaderSize);
}

// GDI converts the image to the depth in the description, so the buffer needs GetBitsSize bytes.
// Succeeds only if every row was delivered.
bool Bitmap::GetBits(unsigned char* buffer, unsigned int size) const {
  if (buffer == nullptr || imp_ == nullptr || imp_->description == nullptr || imp_->image == nullptr) return false;
  const unsigned rows = GetBitsSize();
  if (rows == 0 || rows > size) return false;
  const BITMAPINFOHEADER& h = Header(imp_->description);
  const int height = static_cast<int>(Height(h.biHeight));
  Screen screen;
  // An 8-bit image is converted through its palette, which must therefore be realized in the
  // context first.
  if (h.biBitCount == 8) screen.Use(imp_->palette.GetHandle());
  return GetDIBits(screen.dc(), imp_->image, 0, static_cast<UINT>(height), buffer, Info(imp_->description),
                   DIB_RGB_COLORS) == height;
}

bool Bitmap::GetImage(unsigned char* buffer, unsigned int size) const {
  if (buffer == nullptr || imp_ == nullptr || imp_->description == nullptr) return false;
  const unsigned total = GetImageSize();
  if (total == 0 || total > size) return false;
  const size_t table = TableSize(BitsOf(Header(imp_->description)));
  // The first field is stored low byte first and so gives the letters B and M that ReadPacked
  // checks for. The last field is the offset of the rows: 1078 for an 8-bit image, 54 for one
  // without a table.
  const BITMAPFILEHEADER file{0x4D42, total, 0, 0, static_cast<DWORD>(kFileHeaderSize + kHeaderSize + table)};
  std::memcpy(buffer, &file, kFileHeaderSize);
  std::memcpy(buffer + kFileHeaderSize, imp_->description, kHeaderSize + table);
  const size_t used = kFileHeaderSize + kHeaderSize + table;
  // Cannot go below zero, because total includes these bytes and was checked against size. If the
  // rows fail here, the headers are already in the buffer.
  return GetBits(buffer + used, size - static_cast<unsigned>(used));
}

bool Bitmap::GetForegroundMask(unsigned char* buffer, unsigned int size) const {
  if (buffer == nullptr || imp_ == nullptr || imp_->foreground == nullptr) return false;
  // GetBitmapBits takes a signed length, so larger sizes are capped. Any bytes copied count as
  // success, so a small buffer receives only part of the mask.
  return GetBitmapBits(imp_->foreground, static_cast<LONG>(std::min<unsigned>(size, 0x7FFFFFFF)), buffer) > 0;
}

bool Bitmap::GetBackgroundMask(unsigned char* buffer, unsigned int size) const {
  if (buffer == nullptr || imp_ == nullptr || imp_->background == nullptr) return false;
  return GetBitmapBits(imp_->background, static_cast<LONG>(std::min<unsigned>(size, 0x7FFFFFFF)), buffer) > 0;
}

// The rows must have the description's depth and size, GetBitsSize bytes in all. Null is refused
// before MakePrivate, so the body stays as it was.
bool Bitmap::SetBits(const unsigned char* bits) {
  if (bits == nullptr || !MakePrivate(false) || imp_->description == nullptr || imp_->image == nullptr) return false;
  const BITMAPINFOHEADER& h = Header(imp_->description);
  const int height = static_cast<int>(Height(h.biHeight));
  Screen screen;
  if (h.biBitCount == 8) screen.Use(imp_->palette.GetHandle());
  return SetDIBits(screen.dc(), imp_->image, 0, static_cast<UINT>(height), bits, Info(imp_->description),
                   DIB_RGB_COLORS) == height;
}

bool Bitmap::SetImage(const unsigned char* bmp) {
  // The old contents go before the new data is examined, so refused data leaves this bitmap empty.
  // Other sharers are not affected.
  if (!MakePrivate(true)) return false;
  // The bound is the distance from bmp to the top of the address space, which keeps pointer plus
  // size from wrapping. ReadPacked turns away a null bmp.
  ReadPacked(*imp_, bmp, std::numeric_limits<size_t>::max() - reinterpret_cast<uintptr_t>(bmp), true);
  return imp_->image != nullptr;
}

// The member pointer selects which mask to replace. The old mask is deleted first, so a false
// result after that point leaves none. Null bits just remove the mask and count as success; a
// 1-bit image accepts no mask.
bool Bitmap::SetMask(HBITMAP BitmapImp::*mask, const unsigned char* bits) {
  if (!MakePrivate(false)) return false;
  DeleteHandle(imp_->*mask);
  if (bits == nullptr) return true;
  if (imp_->description == nullptr || imp_->image == nullptr || BitsOf(Header(imp_->description)) == 1) return false;
  const Dimension size = GetSize();
  imp_->*mask = CreateBitmap(size.width, size.height, 1, 1, bits);
  return imp_->*mask != nullptr;
}

bool Bitmap::SetForegroundMask(const unsigned char* bits) { return SetMask(&BitmapImp::foreground, bits); }
bool Bitmap::SetBackgroundMask(const unsigned char* bits) { return SetMask(&BitmapImp::background, bits); }

// Lets GDI derive the mask by copying the colour image onto a monochrome bitmap: with white as the
// colour, white pixels give 1 and all others 0. As in SetMask, the old mask goes first and a 1-bit
// image is refused.
bool Bitmap::GenerateMask(HBITMAP BitmapImp::*mask, const QivGuiBase::Color& color) {
  if (!MakePrivate(false)) return false;
  DeleteHandle(imp_->*mask);
  if (imp_->description == nullptr || imp_->image == nullptr || BitsOf(Header(imp_->description)) == 1) return false;
  const Dimension size = GetSize();
  HBITMAP made = CreateBitmap(size.width, size.height, 1, 1, nullptr);
  if (made == nullptr) return false;
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  bool done = false;
  if (from != nullptr && to != nullptr) {
    HGDIOBJ oldFrom = SelectObject(from, imp_->image), oldTo = SelectObject(to, made);
    if (oldFrom != nullptr && oldTo != nullptr) {
      // A bit is set where the pixel is the source's background colour.
      SetBkColor(from, ColorRef(color));
      SetTextColor(from, RGB(0, 0, 0));
      done = BitBlt(to, 0, 0, size.width, size.height, from, 0, 0, SRCCOPY) != FALSE;
    }
    if (oldFrom != nullptr) SelectObject(from, oldFrom);
    if (oldTo != nullptr) SelectObject(to, oldTo);
  }
  if (from != nullptr) DeleteDC(from);
  if (to != nullptr) DeleteDC(to);
  if (!done) DeleteHandle(made);
  // Null here if the copy failed, which leaves the bitmap without this mask.
  imp_->*mask = made;
  return done;
}

bool Bitmap::GenerateForegroundMask(const QivGuiBase::Color& color) { return GenerateMask(&BitmapImp::foreground, color); }
bool Bitmap::GenerateBackgroundMask(const QivGuiBase::Color& color) { return GenerateMask(&BitmapImp::background, color); }

// Changes the image itself, which is why it must be private first. The mask test also covers a
// failed copy in MakePrivate, since an emptied body has no masks.
bool Bitmap::MergeMask(HBITMAP BitmapImp::*mask, const QivGuiBase::Color& color) {
  if (!MakePrivate(false) || imp_->*mask == nullptr) return false;
  const Dimension size = GetSize();
  return PaintMask(imp_->image, imp_->*mask, ColorRef(color), size.width, size.height);
}

bool Bitmap::MergeForegroundMask(const QivGuiBase::Color& color) { return MergeMask(&BitmapImp::foreground, color); }
bool Bitmap::MergeBackgroundMask(const QivGuiBase::Color& color) { return MergeMask(&BitmapImp::background, color); }

void Bitmap::Stretch(const Dimension& size) {
  const Dimension now = GetSize();
  // An unchanged size returns before MakePrivate, so a shared body is not copied for nothing.
  if ((size.width == now.width && size.height == now.height) || !MakePrivate(false)) return;
  // The masks are stretched along with the image so that all three keep the same size.
  HBITMAP* handles[3] = {&imp_->image, &imp_->foreground, &imp_->background};
  for (HBITMAP* handle : handles) {
    if (*handle == nullptr) continue;
    HBITMAP stretched = CopyOf(*handle, size.width, size.height);
    // The old handle goes even when stretching failed, and null takes its place; test the bitmap
    // afterwards, as nothing is returned.
    DeleteHandle(*handle);
    *handle = stretched;
  }
  if (imp_->description != nullptr) {
    BITMAPINFOHEADER& h = Header(imp_->description);
    h.biWidth = size.width;
    // The sign is kept because it records the row order: a height of -100 stretched to 50 becomes
    // -50.
    h.biHeight = h.biHeight < 0 ? -size.height : size.height;
    h.biSizeImage = Clamp(RowsSize(static_cast<uint64_t>(size.width < 0 ? 0 : size.width),
                                   static_cast<uint64_t>(size.height < 0 ? 0 : size.height), BitsOf(h)));
  }
}

bool Bitmap::Load(const QivGuiBase::AnsiStr& path) {
  // As with SetImage, a failed load leaves the bitmap empty rather than restoring the old image.
  if (!MakePrivate(true)) return false;
  QivGuiBase::MemoryFile file;
  if (!file.Open(QivGuiBase::File(path))) return false;
  // The file is outside data: its mapped size bounds every read.
  ReadPacked(*imp_, static_cast<const unsigned char*>(file.GetPtr()), static_cast<size_t>(file.GetUsedSize()), true);
  // The mapping can be closed now, because the table and the rows have been copied into the body.
  const bool closed = file.Close();
  return imp_->image != nullptr && closed;
}

bool Bitmap::Save(const QivGuiBase::AnsiStr& path) const {
  const unsigned size = GetImageSize();
  // Checked before the file is created, so a bitmap without rows does not touch the path.
  if (size == 0) return false;
  QivGuiBase::MemoryFile file;
  // The file gets its exact final size up front, and GetImage then writes straight into the
  // mapping.
  if (!file.Create(QivGuiBase::File(path), size)) {
    file.Close();
    return false;
  }
  const bool written = GetImage(static_cast<unsigned char*>(file.GetPtr()), size);
  // Close stands first so that it runs even when writing failed.
  return file.Close() && written;
}

}  // namespace QivGuiGui
