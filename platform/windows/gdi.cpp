// Drawing over memory bitmaps: contexts, bitmaps in device-dependent and DIB form, brushes, palettes
// and the raster operations between them. One lock guards every object and context; the calls are
// short, and drawing is done under it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "plat/error.h"
#include "plat/draw.h"
#include "plat/gdi.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "windows/emfformat.h"
#include "windows/gdi_internal.h"
#include "windows/fontmetrics.h"

namespace QivPlat {
// ContextOf asks these two about a handle it has no state for, to decide whether the handle
// deserves one. They are called while the drawing lock is held.
HWND WindowOfContext(HDC context);
bool IsDisplayContext(HDC context);

namespace {

// NewBitmap and the recorded blits refuse only what exceeds this, so 8192 x 8192 pixels at 32
// bits, exactly 268435456 bytes, still pass.
constexpr uint64_t kPixelLimit = 256ull << 20;  // bytes of pixels in one bitmap

// The tag that Find and DeleteObject check before they cast an Object to its real type.
enum class Kind { Bitmap, Brush, Palette, Pen, Font };

// The common head of everything a handle can name. It has no virtual destructor, so an object must
// be deleted through its concrete type, as DeleteObject does by kind.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  Kind kind;
  uintptr_t handle = 0;  // its number in the table; 0 while it has none
  // Stock objects live inside State, not on the heap of their own; DeleteObject answers TRUE for
  // them and leaves them alone.
  bool stock = false;
  // DeleteObject refuses an object while this is above zero, so a context's pointers do not
  // dangle. A pattern brush also uses it to hold its private bitmap.
  int selections = 0;  // contexts that hold it
};

// Pixels in packed rows. A device bitmap pads its rows to 2 bytes and stores the top row first; a
// DIB pads to 4 bytes and may run bottom-up. Row hides the difference, so other code names rows
// from the top of the picture.
struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  int width = 0;
  int height = 0;
  int bpp = 1;
  bool dib = false;
  // Read by Row only for a DIB; a device bitmap is top-down whatever this says.
  bool topDown = true;
  size_t stride = 0;
  // For a DIB section CreateDIBSection hands the address of this storage to the caller, so the
  // vector must not be resized or replaced while the bitmap lives.
  std::vector<unsigned char> bits;
  std::vector<RGBQUAD> table;  // the colours of the pixel values, for 8 bits and fewer
  BITMAPINFOHEADER header{};   // a DIB section's header as it was given
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  COLORREF color = 0;
  bool null = false;
  UINT style = BS_SOLID;
  // The hatch number of a hatched brush, or the handle number of the private bitmap copy of a
  // pattern brush.
  ULONG_PTR hatch = 0;
  struct Bitmap* pattern = nullptr;  // a pattern brush's own copy of its bitmap
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  LOGPEN description{};
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  LOGFONTW description{};
};

struct Palette : Object {
  Palette() : Object(Kind::Palette) {}
  std::vector<PALETTEENTRY> entries;
};

// A metafile in the making: records is the byte stream that Put appends to, and EndRecording takes
// it away whole.
struct Recording {
  std::vector<unsigned char> records;
  RECT bounds{0, 0, 0, 0};
  // False until the first non-empty bounds arrive, since an all-zero rectangle cannot be told from
  // a real one at the origin.
  bool drawn = false;
  // Index for the next created object. It starts at 1 because index 0 of an enhanced metafile's
  // handle table stands for the metafile itself, so the final value is also the size of that
  // table.
  uint32_t nextHandle = 1;
};

// The state behind an HDC, in three forms: a memory context draws into a selected bitmap, a
// recording context appends records, and a display or window context draws into a surface it owns.
// The memory flag decides whether bitmap is borrowed or owned, which matters when the context is
// freed.
struct Context {
  bool memory = false;
  Recording* recording = nullptr;  // a metafile context: drawing becomes records
  Bitmap* bitmap = nullptr;   // selected (memory contexts) or the surface (others, owned)
  Brush* brush = nullptr;
  Palette* palette = nullptr;
  Pen* pen = nullptr;    // null: the stock black pen
  Font* font = nullptr;  // null: the system font
  COLORREF background = RGB(255, 255, 255);
  COLORREF text = RGB(0, 0, 0);
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  COLORREF dcBrushColor = RGB(255, 255, 255);  // what the stock DC brush paints in this context
};

// Everything the lock guards. The mutex is not recursive, so a function that holds it must not
// call one that takes it.
struct State {
  std::mutex lock;
  // Handles are numbers below 2^31 from this table, as window handles are, so that a handle passes
  // whole through the 32-bit handles of OLE pictures.
  std::unordered_map<uintptr_t, Object*> objects;
  uintptr_t nextHandle = 0;
  // Keyed by the number of the HDC. For memory and recording contexts that number is the address
  // of the Context itself; for display and window contexts it is the handle the caller came with.
  std::unordered_map<uintptr_t, Context*> contexts;
  // Indexed directly by the stock number, WHITE_BRUSH to NULL_BRUSH.
  Brush stockBrushes[6];
  Brush dcBrush;  // DC_BRUSH: its colour is each context's own
  // White, black and null pen, index which - WHITE_PEN.
  Pen stockPens[3];
  Font stockFonts[8];  // OEM_FIXED_FONT to DEFAULT_GUI_FONT, index which - 10
  Palette defaultPalette;
  Bitmap defaultBitmap;
};

// Takes red first, although an RGBQUAD stores blue first; the swap is made here alone.
RGBQUAD Quad(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }
COLORREF ColorOf(const RGBQUAD& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// The colours of 4-bit device bitmaps and of the 4-bit rows GetDIBits writes.
const RGBQUAD kVga[16] = {Quad(0, 0, 0),       Quad(0x80, 0, 0),    Quad(0, 0x80, 0),    Quad(0x80, 0x80, 0),
                          Quad(0, 0, 0x80),    Quad(0x80, 0, 0x80), Quad(0, 0x80, 0x80), Quad(0x80, 0x80, 0x80),
                          Quad(0xC0, 0xC0, 0xC0), Quad(0xFF, 0, 0), Quad(0, 0xFF, 0),    Quad(0xFF, 0xFF, 0),
                          Quad(0, 0, 0xFF),    Quad(0xFF, 0, 0xFF), Quad(0, 0xFF, 0xFF), Quad(0xFF, 0xFF, 0xFF)};

// The stock default palette: the twenty static colours.
const PALETTEENTRY kDefaultPalette[20] = {
    {0, 0, 0, 0},          {0x80, 0, 0, 0},       {0, 0x80, 0, 0},       {0x80, 0x80, 0, 0},
    {0, 0, 0x80, 0},       {0x80, 0, 0x80, 0},    {0, 0x80, 0x80, 0},    {0xC0, 0xC0, 0xC0, 0},
    {0xC0, 0xDC, 0xC0, 0}, {0xA6, 0xCA, 0xF0, 0}, {0xFF, 0xFB, 0xF0, 0}, {0xA0, 0xA0, 0xA4, 0},
    {0x80, 0x80, 0x80, 0}, {0xFF, 0, 0, 0},       {0, 0xFF, 0, 0},       {0xFF, 0xFF, 0, 0},
    {0, 0, 0xFF, 0},       {0xFF, 0, 0xFF, 0},    {0, 0xFF, 0xFF, 0},    {0xFF, 0xFF, 0xFF, 0}};

// Both ends are multiples of 4, so stepping by 4 from the first reaches the last exactly.
constexpr uintptr_t kFirstGdiHandle = 0x00100004u;
constexpr uintptr_t kLastGdiHandle = 0x7FFFFFFCu;

// The object's next free number (steps of 4, wrapping below 2^31); the caller holds the lock.
void Enlist(State& s, Object* object) {
  // The search resumes after the last number given out, so a freed number is not handed out again
  // at once. The initial 0 lies below the range and becomes 0x00100004; after 0x7FFFFFFC the next
  // value, 0x80000000, wraps to the start.
  uintptr_t value = s.nextHandle;
  for (;;) {
    if (value < kFirstGdiHandle || value > kLastGdiHandle) value = kFirstGdiHandle;
    if (s.objects.count(value) == 0) break;
    value += 4;
  }
  s.nextHandle = value + 4;
  object->handle = value;
  s.objects.emplace(value, object);
}

// Takes the object out of the table without freeing it; the caller holds the lock and deletes it
// afterwards.
void Delist(State& s, Object* object) {
  s.objects.erase(object->handle);
  object->handle = 0;
}

HGDIOBJ HandleOf(const Object* object) {
  return object != nullptr ? reinterpret_cast<HGDIOBJ>(object->handle) : nullptr;
}

// Built on first use, the lambda running once even with several threads. The stock objects are
// enlisted through *s, because calling S() inside its own initialiser would re-enter it.
State& S() {
  static State* state = [] {
    auto* s = new State;  // never destroyed: drawing may happen during static destruction
    const COLORREF colors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), 0};
    for (int i = 0; i < 6; ++i) {
      s->stockBrushes[i].stock = true;
      // Five solid brushes from white to black; the sixth, NULL_BRUSH, paints nothing.
      if (i < 5) s->stockBrushes[i].color = colors[i];
      else s->stockBrushes[i].null = true;
      Enlist(*s, &s->stockBrushes[i]);
    }
    s->dcBrush.stock = true;
    s->dcBrush.color = RGB(255, 255, 255);
    Enlist(*s, &s->dcBrush);
    const COLORREF penColors[3] = {RGB(255, 255, 255), 0, 0};
    for (int i = 0; i < 3; ++i) {
      s->stockPens[i].stock = true;
      // In stock order: solid white, solid black, and a null pen whose style alone counts.
      s->stockPens[i].description = LOGPEN{i == 2 ? static_cast<UINT>(PS_NULL) : static_cast<UINT>(PS_SOLID),
                                            POINT{0, 0}, penColors[i]};
      Enlist(*s, &s->stockPens[i]);
    }
    for (int i = 0; i < 8; ++i) {
      Font& f = s->stockFonts[i];
      f.stock = true;
      const int which = i + OEM_FIXED_FONT;
      const bool fixed = which == OEM_FIXED_FONT || which == ANSI_FIXED_FONT || which == SYSTEM_FIXED_FONT;
      const char* face = fixed ? "Courier" : which == DEFAULT_GUI_FONT ? "Segoe UI" : which == ANSI_VAR_FONT ? "Arial"
                                                                                                             : "System";
      // A negative height asks for the size of the letters, a positive one for that of the whole
      // cell, so these two fonts are 12 pixels in the em and the others 16 pixels in the cell.
      f.description.lfHeight = which == DEFAULT_GUI_FONT || which == ANSI_VAR_FONT ? -12 : 16;
      f.description.lfWeight = which == SYSTEM_FONT || which == DEVICE_DEFAULT_FONT ? FW_BOLD : FW_NORMAL;
      f.description.lfCharSet = which == OEM_FIXED_FONT ? OEM_CHARSET : ANSI_CHARSET;
      f.description.lfPitchAndFamily = fixed ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS);
      // The names are plain ASCII, so each byte widens to one UTF-16 unit. Stopping one short
      // leaves the closing zero of the zeroed description.
      for (int c = 0; face[c] != 0 && c < LF_FACESIZE - 1; ++c) f.description.lfFaceName[c] = static_cast<WCHAR>(face[c]);
      if (which != 15) Enlist(*s, &f);  // 15 is the default palette's number
    }
    s->defaultPalette.stock = true;
    s->defaultPalette.entries.assign(kDefaultPalette, kDefaultPalette + 20);
    Enlist(*s, &s->defaultPalette);
    // The 1 x 1 monochrome bitmap that each new memory context starts with. One pixel of one bit
    // still needs a 2-byte row, hence the stride.
    s->defaultBitmap.stock = true;
    s->defaultBitmap.width = s->defaultBitmap.height = 1;
    s->defaultBitmap.stride = 2;
    s->defaultBitmap.bits.assign(2, 0);
    s->defaultBitmap.table = {Quad(0, 0, 0), Quad(255, 255, 255)};
    Enlist(*s, &s->defaultBitmap);
    return s;
  }();
  return *state;
}

// The object of a handle; null for none. The caller holds the lock.
Object* Lookup(HGDIOBJ handle) {
  // A number that is not in the table gives null instead of being followed as a pointer, so stale
  // or made-up handles end here.
  if (handle == nullptr) return nullptr;
  const auto found = S().objects.find(reinterpret_cast<uintptr_t>(handle));
  return found != S().objects.end() ? found->second : nullptr;
}

// The handle's object if it is of the given kind, else null. The cast relies on T and kind naming
// the same type, so the two must be passed as a pair. The caller holds the lock and sets the last
// error.
template <class T>
T* Find(HGDIOBJ handle, Kind kind) {
  Object* object = Lookup(handle);
  if (object == nullptr || object->kind != kind) return nullptr;
  return static_cast<T*>(object);
}

// Rows of a device bitmap end on 2 bytes: 3 pixels at 24 bits are 72 bits, (72 + 15) / 16 = 5
// words, 10 bytes.
size_t DdbStride(int width, int bpp) { return ((static_cast<size_t>(width) * bpp + 15) / 16) * 2; }
// Rows of a DIB end on 4 bytes: the same 72 bits give (72 + 31) / 32 = 3 units, 12 bytes.
size_t DibStride(int width, int bpp) { return ((static_cast<size_t>(width) * bpp + 31) / 32) * 4; }
bool KnownDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// The colours a device bitmap of the depth gives its pixel values.
std::vector<RGBQUAD> DeviceTable(int bpp) {
  if (bpp == 1) return {Quad(0, 0, 0), Quad(255, 255, 255)};
  if (bpp == 4) return std::vector<RGBQUAD>(kVga, kVga + 16);
  if (bpp == 8) {
    // Only the twenty static colours are filled in; values 20 to 255 show as black. Depths above 8
    // bits carry their colours in the pixels and get an empty table.
    std::vector<RGBQUAD> table(256, Quad(0, 0, 0));
    for (int i = 0; i < 20; ++i) table[i] = Quad(kDefaultPalette[i].peRed, kDefaultPalette[i].peGreen, kDefaultPalette[i].peBlue);
    return table;
  }
  return {};
}

// A new bitmap with zeroed pixels; null with the last error set.
Bitmap* NewBitmap(int width, int height, int bpp, bool dib) {
  // The bitmap comes back without a handle: the caller must either Register it or delete it. The
  // DIB form gets the device colour table too, which CreateDIBSection then replaces.
  if (width <= 0 || height <= 0 || !KnownDepth(bpp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t stride = dib ? DibStride(width, bpp) : DdbStride(width, bpp);
  // Compared in 64 bits before anything is allocated, so a huge width or height is turned down
  // here.
  if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(height) > kPixelLimit) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* bitmap = new (std::nothrow) Bitmap;
  if (bitmap == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bpp = bpp;
  bitmap->dib = dib;
  bitmap->stride = stride;
  bitmap->bits.assign(stride * static_cast<size_t>(height), 0);
  bitmap->table = DeviceTable(bpp);
  return bitmap;
}

// Lets a null from NewBitmap pass through with its last error kept, so the two calls can be
// nested. The caller holds the lock.
HBITMAP Register(Bitmap* bitmap) {
  if (bitmap == nullptr) return nullptr;
  Enlist(S(), bitmap);
  return reinterpret_cast<HBITMAP>(HandleOf(bitmap));
}

// Turns a picture row, counted from the top, into its place in memory: in a bottom-up DIB of 10
// rows, y 0 is stored row 9. The row is not checked, so callers clip first.
unsigned char* Row(Bitmap& b, int y) {
  const int row = (b.dib && !b.topDown) ? b.height - 1 - y : y;
  return b.bits.data() + static_cast<size_t>(row) * b.stride;
}

// The raw value of a pixel: a table index, a 5-5-5 word or a 0x00RRGGBB colour.
uint32_t RawAt(Bitmap& b, int x, int y) {
  // In 1 and 4 bits the leftmost pixel sits in the high bits: at 1 bit, x = 10 is byte 1, bit 5;
  // at 4 bits, an even x is the high half of its byte. In 32 bits the fourth byte is dropped.
  // Coordinates must already lie inside the bitmap.
  const unsigned char* row = Row(b, y);
  switch (b.bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    case 8: return row[x];
    case 16: return static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
    case 24: return static_cast<uint32_t>(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
    default: return static_cast<uint32_t>(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16);
  }
}

// The counterpart of RawAt. In 1 and 4 bits the byte is shared with neighbours, so it is read,
// changed in its own bits and written back.
void SetRaw(Bitmap& b, int x, int y, uint32_t value) {
  unsigned char* row = Row(b, y);
  switch (b.bpp) {
    case 1: {
      const unsigned char bit = static_cast<unsigned char>(0x80u >> (x & 7));
      row[x >> 3] = static_cast<unsigned char>((value & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
      break;
    }
    case 4: {
      const int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = static_cast<unsigned char>((row[x >> 1] & ~(0xF << shift)) | ((value & 0xF) << shift));
      break;
    }
    case 8: row[x] = static_cast<unsigned char>(value); break;
    case 16:
      row[2 * x] = static_cast<unsigned char>(value);
      row[2 * x + 1] = static_cast<unsigned char>(value >> 8);
      break;
    case 24:
      row[3 * x] = static_cast<unsigned char>(value);
      row[3 * x + 1] = static_cast<unsigned char>(value >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(value >> 16);
      break;
    default:
      row[4 * x] = static_cast<unsigned char>(value);
      row[4 * x + 1] = static_cast<unsigned char>(value >> 8);
      row[4 * x + 2] = static_cast<unsigned char>(value >> 16);
      // The spare byte is cleared, so nothing from a value's top byte or an earlier pixel stays in
      // it.
      row[4 * x + 3] = 0;
      break;
  }
}

// 0x00RRGGBB (as stored in 24 and 32 bits: blue in the low byte) to and from COLORREF (red low).
COLORREF FromBgr(uint32_t v) { return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }
// Swaps red and blue: the COLORREF 0x00332211 (red 0x11) becomes 0x00112233. The raster operations
// work on this form.
uint32_t ToBgr(COLORREF c) { return static_cast<uint32_t>(GetBValue(c)) | GetGValue(c) << 8 | GetRValue(c) << 16; }

// Squared distance in RGB; at most 3 x 255 x 255 = 195075, so an int holds it.
int Distance(COLORREF a, const RGBQUAD& q) {
  const int r = GetRValue(a) - q.rgbRed, g = GetGValue(a) - q.rgbGreen, b = GetBValue(a) - q.rgbBlue;
  return r * r + g * g + b * b;
}

// On a tie the lower index wins, and an empty table gives 0. With a black and white table the grey
// 0x808080 becomes white: its distance is 48387 to white and 49152 to black.
uint32_t Nearest(const std::vector<RGBQUAD>& table, size_t count, COLORREF color) {
  uint32_t best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (size_t i = 0; i < count && i < table.size(); ++i) {
    const int d = Distance(color, table[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

COLORREF ColorAt(Bitmap& b, int x, int y) {
  const uint32_t v = RawAt(b, x, y);
  // A pixel value beyond the colour table reads as black.
  if (b.bpp <= 8) return v < b.table.size() ? ColorOf(b.table[v]) : 0;
  if (b.bpp == 16) {
    // Widens five bits to eight by repeating the top bits below, so both ends of the range are
    // reached: 31 gives 255, 16 gives 132, 0 stays 0.
    auto five = [](uint32_t c) { return static_cast<BYTE>((c << 3) | (c >> 2)); };
    return RGB(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31));
  }
  return FromBgr(v);
}

// The inverse of ColorAt as far as the depth allows: the nearest table entry up to 8 bits, the top
// five bits of each channel in 16 bits, the exact colour above. A 16-bit channel survives the
// round trip, since 132 >> 3 is 16 again.
uint32_t RawFor(const Bitmap& b, COLORREF color) {
  if (b.bpp <= 8) return Nearest(b.table, size_t(1) << b.bpp, color);
  if (b.bpp == 16) return static_cast<uint32_t>((GetRValue(color) >> 3) << 10 | (GetGValue(color) >> 3) << 5 | (GetBValue(color) >> 3));
  return ToBgr(color);
}

void SetColorAt(Bitmap& b, int x, int y, COLORREF color) { SetRaw(b, x, y, RawFor(b, color)); }

// The state of a context; made for display and window contexts on first use. Null for no context.
Context* ContextOf(HDC handle) {
  auto& contexts = S().contexts;
  auto found = contexts.find(reinterpret_cast<uintptr_t>(handle));
  if (found != contexts.end()) return found->second;
  // Only a display or window context earns a state on first use. Any other unknown handle, such as
  // a memory context already deleted, gives null without touching the table.
  if (handle == nullptr || (!IsDisplayContext(handle) && WindowOfContext(handle) == nullptr)) return nullptr;
  // Pen, font and bitmap stay null: the first two stand for the stock defaults, and the surface
  // waits until Target needs it. The caller holds the lock.
  auto* context = new (std::nothrow) Context;
  if (context == nullptr) return nullptr;
  context->brush = &S().stockBrushes[WHITE_BRUSH];
  context->palette = &S().defaultPalette;
  contexts[reinterpret_cast<uintptr_t>(handle)] = context;
  return context;
}

// ContextOf with the last error set, for calls that report a bad handle. The caller holds the
// lock.
Context* Valid(HDC handle) {
  Context* context = ContextOf(handle);
  if (context == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return context;
}

// What the context draws into: a memory context's bitmap, another's surface (made now).
Bitmap* Target(Context& context) {
  // A surface is made once and kept, so what is drawn through a display or window context can be
  // read back later through the same handle. It belongs to the context and goes with it in
  // ForgetDrawingContext.
  if (context.memory || context.bitmap != nullptr) return context.bitmap;
  // At least 1 x 1, since NewBitmap refuses a size of zero. The result may still be null when
  // there is no memory.
  context.bitmap = NewBitmap(std::max(1, GetSystemMetrics(SM_CXSCREEN)), std::max(1, GetSystemMetrics(SM_CYSCREEN)),
                             32, false);
  return context.bitmap;
}

// The operation's truth table has one bit for each case of pattern, source and destination.
// Shifting by 2 lines up the cases that differ only in the source; any difference means that the
// source matters. SRCCOPY (0xCC) differs, PATCOPY (0xF0) does not.
bool UsesSource(DWORD rop) {
  const unsigned index = (rop >> 16) & 0xFF;
  return ((index >> 2) ^ index) & 0x33;
}
// The same test for the pattern, whose cases lie 4 bits apart: 0xF0 differs, 0xCC does not.
bool UsesPattern(DWORD rop) {
  const unsigned index = (rop >> 16) & 0xFF;
  return ((index >> 4) ^ index) & 0x0F;
}

// The operation's truth table applied bit by bit: bit (P S D) of the index byte is the result.
uint32_t Apply(unsigned index, uint32_t p, uint32_t s, uint32_t d, uint32_t mask) {
  // Each set bit i adds the pixels bits where P, S and D have the values i spells. In SRCAND
  // (0x88) bits 3 and 7 are set, S and D with either P, which leaves S & D. The mask removes the
  // high bits that the complements turn on.
  uint32_t result = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (!((index >> i) & 1)) continue;
    const uint32_t term = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    result |= term;
  }
  return result & mask;
}

// Least significant byte first, the order of metafile fields, whatever the byte order of the
// machine.
void Put(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Writes a whole record: type, size in bytes, fields. The size counts the two leading words, so
// one field makes 12.
void Record(Recording& r, uint32_t type, std::initializer_list<uint32_t> fields) {
  Put(r.records, type);
  Put(r.records, static_cast<uint32_t>(8 + 4 * fields.size()));
  for (uint32_t f : fields) Put(r.records, f);
}

// Widens the drawing's bounds by a rectangle whose right and bottom lie outside it. An empty
// rectangle adds nothing.
void AddBounds(Recording& r, int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  // The first rectangle replaces the zeros; a union with them would pull the bounds to the origin
  // for a drawing that starts at 100, 100.
  if (!r.drawn) r.bounds = RECT{left, top, right, bottom};
  r.bounds = RECT{std::min<LONG>(r.bounds.left, left), std::min<LONG>(r.bounds.top, top),
                  std::max<LONG>(r.bounds.right, right), std::max<LONG>(r.bounds.bottom, bottom)};
  r.drawn = true;
}

// The source pixels of a recorded blit, as a top-down 32-bit image of width x height.
struct BlitSource {
  int width = 0;
  int height = 0;
  // Row after row without gaps, each 0x00RRGGBB with blue in the low byte.
  std::vector<uint32_t> pixels;
};

// Without a source this writes a bit-block record that carries no image; with one it writes a
// stretch record followed by the image, even where nothing is stretched. The caller has checked
// that the operation and the source agree.
void RecordBlit(Recording& r, int x, int y, int width, int height, DWORD rop, const BlitSource* source = nullptr) {
  // A negative size reaches left or up from the start point, so the edges are sorted for the
  // bounds; the record itself keeps the signed size.
  const int left = std::min(x, x + width), right = std::max(x, x + width);
  const int top = std::min(y, y + height), bottom = std::max(y, y + height);
  AddBounds(r, left, top, right, bottom);
  const uint32_t one = 0x3F800000;  // 1.0f: the source transform is the identity
  if (source == nullptr) {
    Put(r.records, kEmrBitBlt);
    Put(r.records, kEmrBitBltSize);
  } else {
    const size_t bits = source->pixels.size() * 4;
    Put(r.records, kEmrStretchBlt);
    // The size covers the fixed part, the 40-byte DIB header and the pixels; a reader steps to the
    // next record by it.
    Put(r.records, static_cast<uint32_t>(kEmrStretchBltSize + 40 + bits));
  }
  // Bounds inside a record include their last pixel, unlike those given to AddBounds, hence the -
  // 1.
  for (int v : {left, top, right - 1, bottom - 1, x, y, width, height}) Put(r.records, static_cast<uint32_t>(v));
  Put(r.records, rop);
  if (source == nullptr) {
    for (uint32_t v : {0u, 0u, one, 0u, 0u, one, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) Put(r.records, v);
    return;
  }
  const uint32_t bits = static_cast<uint32_t>(source->pixels.size() * 4);
  // Both offsets count from the start of the record: the DIB header follows the fixed part, and
  // the pixels follow the header.
  const uint32_t offBmi = static_cast<uint32_t>(kEmrStretchBltSize), offBits = offBmi + 40;
  for (uint32_t v : {0u, 0u, one, 0u, 0u, one, 0u, 0u, 0u, 0u, offBmi, 40u, offBits, bits,
                     static_cast<uint32_t>(source->width), static_cast<uint32_t>(source->height)})
    Put(r.records, v);
  // The image: a top-down 32-bit DIB header and its rows.
  for (uint32_t v : {40u, static_cast<uint32_t>(source->width), static_cast<uint32_t>(-source->height), 0x200001u, 0u,
                     bits, 0u, 0u, 0u, 0u})
    Put(r.records, v);
  // At 32 bits each row fills whole 4-byte units, so no padding is needed between rows.
  for (uint32_t p : source->pixels) Put(r.records, p);
}

// Whether the hatch has a line through the pixel: 8 x 8 cells aligned to the origin.
bool HatchAt(ULONG_PTR hatch, int x, int y) {
  // The second remainder brings negative coordinates into 0 to 7: x = -1 gives (-1 + 8) % 8 = 7,
  // so the pattern runs on unbroken across the origin.
  const int cx = ((x % 8) + 8) % 8, cy = ((y % 8) + 8) % 8;
  const bool horizontal = cy == 7, vertical = cx == 7, forward = cx == cy, backward = cx + cy == 7;
  switch (hatch) {
    case HS_HORIZONTAL: return horizontal;
    case HS_VERTICAL: return vertical;
    case HS_FDIAGONAL: return forward;
    case HS_BDIAGONAL: return backward;
    case HS_CROSS: return horizontal || vertical;
    // The diagonal cross, the one style left, as CreateHatchBrush admits no others.
    default: return forward || backward;
  }
}

// The brush's colour at a pixel; false where it paints nothing (null brush, a hatch's gap in the
// transparent mode).
bool BrushAt(const Context& context, int x, int y, COLORREF& color) {
  const Brush* brush = context.brush;
  if (brush == nullptr || brush->null) return false;
  // Tested before the style, because the shared stock object holds no colour that counts; each
  // context keeps its own.
  if (brush == &S().dcBrush) {
    color = context.dcBrushColor;
    return true;
  }
  if (brush->style == BS_HATCHED) {
    if (HatchAt(brush->hatch, x, y)) {
      color = brush->color;
      return true;
    }
    // Between the lines the background mode decides: OPAQUE fills with the background colour,
    // otherwise the pixel stays as it was.
    if (context.bkMode != OPAQUE) return false;
    color = context.background;
    return true;
  }
  if (brush->style == BS_PATTERN && brush->pattern != nullptr && brush->pattern->width > 0) {
    // The bitmap repeats from the origin of the target, not from the corner of the filled area, so
    // neighbouring fills join without a seam.
    Bitmap& p = *brush->pattern;
    const int px = ((x % p.width) + p.width) % p.width, py = ((y % p.height) + p.height) % p.height;
    color = ColorAt(p, px, py);
    return true;
  }
  color = brush->color;
  return true;
}

// The mix mode's truth table over pen and destination, bit by bit.
uint32_t Mix2(int rop2, uint32_t pen, uint32_t destination, uint32_t mask) {
  // The modes count from 1 and the truth table is the mode less 1. R2_COPYPEN is 13, so 12 sets
  // bits 2 and 3 and gives the pen; R2_XORPEN is 7, so 6 sets bits 1 and 2, where pen and
  // destination differ.
  const unsigned table = static_cast<unsigned>(rop2 - 1) & 0xF;
  uint32_t result = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (!((table >> i) & 1)) continue;
    result |= ((i & 2) ? pen : ~pen) & ((i & 1) ? destination : ~destination);
  }
  return result & mask;
}

// The worker of BitBlt, StretchBlt and PatBlt. A recording context turns the call into a record;
// otherwise each target pixel is mapped back to a source pixel and combined with brush and
// destination through the operation's truth table. Negative sizes on either side mirror.
bool Blit(HDC targetHandle, int x, int y, int width, int height, HDC sourceHandle, int sx, int sy, int sw, int sh,
          DWORD rop) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* target = Valid(targetHandle);
  if (target == nullptr) return false;
  if (target->recording != nullptr) {
    // Without a source the record needs only the rectangle and the operation. The brush was
    // recorded when it was selected.
    if (!UsesSource(rop)) {
      RecordBlit(*target->recording, x, y, width, height, rop);
      return true;
    }
    // The source's pixels go into the record, as the recording context's colours show them.
    Context* source = Valid(sourceHandle);
    Bitmap* src = source != nullptr ? Target(*source) : nullptr;
    // A recording has no pixels to read, so it cannot serve as a source.
    if (src == nullptr || source->recording != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // Widened before the sign is changed, since the most negative int has no positive counterpart.
    const long long wide = sw < 0 ? -static_cast<long long>(sw) : sw, high = sh < 0 ? -static_cast<long long>(sh) : sh;
    if (static_cast<uint64_t>(wide) * static_cast<uint64_t>(high) * 4 > kPixelLimit) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    const int aw = static_cast<int>(wide), ah = static_cast<int>(high);
    BlitSource image;
    image.width = aw;
    image.height = ah;
    // Pixels of the source rectangle that lie outside the source bitmap keep this 0 and are
    // recorded as black.
    image.pixels.assign(static_cast<size_t>(aw) * static_cast<size_t>(ah), 0);
    // A negative size covers the pixels before the start point: sx = 10 with sw = -4 takes columns
    // 6 to 9.
    const long long left = sw < 0 ? static_cast<long long>(sx) + sw : sx, top = sh < 0 ? static_cast<long long>(sy) + sh : sy;
    for (int row = 0; row < ah; ++row) {
      for (int column = 0; column < aw; ++column) {
        const long long px = left + column, py = top + row;
        if (px < 0 || py < 0 || px >= src->width || py >= src->height) continue;
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        uint32_t value;
        // A monochrome device bitmap has no colours of its own: set bits take the target's
        // background colour, clear bits its text colour. A 1-bit DIB section uses its colour
        // table.
        if (src->bpp == 1 && !src->dib) value = ToBgr(RawAt(*src, ix, iy) ? target->background : target->text);
        else value = ToBgr(ColorAt(*src, ix, iy));
        image.pixels[static_cast<size_t>(row) * aw + column] = value;
      }
    }
    // A mirrored source is recorded mirrored in the image itself.
    if (sw < 0 || sh < 0) {
      std::vector<uint32_t> flipped(image.pixels.size());
      for (int row = 0; row < ah; ++row)
        for (int column = 0; column < aw; ++column)
          flipped[static_cast<size_t>(row) * aw + column] =
              image.pixels[static_cast<size_t>(sh < 0 ? ah - 1 - row : row) * aw + (sw < 0 ? aw - 1 - column : column)];
      // The sizes in image are positive by now, so the mirroring has to be in the pixels; the
      // target's own signs still go into the record.
      image.pixels.swap(flipped);
    }
    RecordBlit(*target->recording, x, y, width, height, rop, &image);
    return true;
  }
  Bitmap* dst = Target(*target);
  if (dst == nullptr) return false;
  const bool needsSource = UsesSource(rop);
  Context* source = nullptr;
  Bitmap* src = nullptr;
  if (needsSource) {
    source = Valid(sourceHandle);
    if (source == nullptr) return false;
    src = Target(*source);
    if (src == nullptr) return false;
    // An empty source or target rectangle succeeds and draws nothing. For the target it also keeps
    // the divisions below from dividing by zero.
    if (sw == 0 || sh == 0) return true;
  }
  if (width == 0 || height == 0) return true;
  // Negative sizes mirror: walk the target rectangle and map each pixel back.
  const long long x0 = width < 0 ? static_cast<long long>(x) + width + 1 : x;
  // Both ends are included: x = 10 covers 10 to 14 for a width of 5, and 8 to 10 for a width of
  // -3.
  const long long x1 = width < 0 ? x : static_cast<long long>(x) + width - 1;
  const long long y0 = height < 0 ? static_cast<long long>(y) + height + 1 : y;
  const long long y1 = height < 0 ? y : static_cast<long long>(y) + height - 1;
  const bool mono = dst->bpp == 1;
  // One bit per pixel works on raw table indices, deeper formats on 24-bit colours, so the
  // operation combines what is visible and not the indices of a colour table.
  const uint32_t mask = mono ? 1u : 0xFFFFFFu;
  const unsigned index = (rop >> 16) & 0xFF;
  const bool patterned = UsesPattern(rop);
  const COLORREF sourceBackground = source != nullptr ? source->background : 0;
  // The colours that monochrome source bits expand to, turned once into the form the operation
  // uses.
  const uint32_t one = ToBgr(target->background), zero = ToBgr(target->text);
  // Clipping comes before the loops, so their length depends on the bitmap and not on the size
  // asked for. The mapping below still counts from the unclipped corner, so clipping does not
  // shift the picture.
  const int top = static_cast<int>(std::max(0LL, y0)), bottom = static_cast<int>(std::min<long long>(dst->height - 1, y1));
  const int left = static_cast<int>(std::max(0LL, x0)), right = static_cast<int>(std::min<long long>(dst->width - 1, x1));
  for (int ty = top; ty <= bottom; ++ty) {
    for (int tx = left; tx <= right; ++tx) {
      uint32_t s = 0;
      if (src != nullptr) {
        // The source pixel whose centre the target pixel's centre maps to.
        const long long ox = width < 0 ? x1 - tx : tx - x0, oy = height < 0 ? y1 - ty : ty - y0;
        const long long w = width < 0 ? -static_cast<long long>(width) : width;
        const long long h = height < 0 ? -static_cast<long long>(height) : height;
        const long long aw = sw < 0 ? -static_cast<long long>(sw) : sw, ah = sh < 0 ? -static_cast<long long>(sh) : sh;
        // For a source of 2 pixels on a target of 4, offsets 0 to 3 give 1*2/8, 3*2/8, 5*2/8 and
        // 7*2/8, that is 0, 0, 1, 1. The product of two sizes near the int limit can pass 64 bits,
        // hence the wider type.
        long long px = static_cast<long long>(static_cast<__int128>(2 * ox + 1) * aw / (2 * w));
        long long py = static_cast<long long>(static_cast<__int128>(2 * oy + 1) * ah / (2 * h));
        // A mirrored source counts back from the pixel before its start: sx = 10 gives 9 for the
        // first offset.
        px = sw < 0 ? sx - 1 - px : sx + px;
        py = sh < 0 ? sy - 1 - py : sy + py;
        // A target pixel whose source lies outside the bitmap is left unchanged.
        if (px < 0 || py < 0 || px >= src->width || py >= src->height) continue;
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        if (mono) {
          // Colour becomes monochrome by the source's background colour: pixels of exactly that
          // colour give 1, all others 0. This is how callers build masks. A 1-bit source hands its
          // bits over unchanged.
          s = src->bpp == 1 ? RawAt(*src, ix, iy) : (ColorAt(*src, ix, iy) == (sourceBackground & 0xFFFFFF) ? 1u : 0u);
        } else if (src->bpp == 1 && !src->dib) {
          s = RawAt(*src, ix, iy) ? one : zero;
        } else {
          s = ToBgr(ColorAt(*src, ix, iy));
        }
      }
      uint32_t pattern = 0;
      if (patterned) {
        COLORREF color;
        // False has two causes: the gap of a transparent hatch skips the pixel, while a null brush
        // lets the operation run with a black pattern.
        if (!BrushAt(*target, tx, ty, color)) {
          if (target->brush != nullptr && !target->brush->null) continue;  // a hatch's transparent gap
          color = 0;
        }
        pattern = mono ? RawFor(*dst, color) : ToBgr(color);
      }
      const uint32_t d = mono ? RawAt(*dst, tx, ty) : ToBgr(ColorAt(*dst, tx, ty));
      const uint32_t r = Apply(index, pattern, s, d, mask);
      // The monochrome result already is a pixel value. The others are colours again, and in a
      // bitmap with a colour table SetColorAt settles on the nearest entry.
      if (mono) SetRaw(*dst, tx, ty, r);
      else SetColorAt(*dst, tx, ty, FromBgr(r));
    }
  }
  return true;
}

// The colours of rows in a DIB format: the table given with them, or the one written with them.
std::vector<RGBQUAD> TableOf(const BITMAPINFO* info) {
  const int bpp = info->bmiHeader.biBitCount;
  if (bpp > 8) return {};
  size_t count = size_t(1) << bpp;
  // Fewer colours than the depth allows limit what is read from the caller: 4 bits with biClrUsed
  // 3 copy three entries. A larger count is cut to the depth's own number.
  if (info->bmiHeader.biClrUsed != 0 && info->bmiHeader.biClrUsed < count) count = info->bmiHeader.biClrUsed;
  // The full size even for a short table, so each pixel value of the depth finds an entry; the
  // rest are black.
  std::vector<RGBQUAD> table(size_t(1) << bpp, Quad(0, 0, 0));
  std::memcpy(table.data(), info->bmiColors, count * sizeof(RGBQUAD));
  return table;
}

// The DIB layouts handled here: uncompressed rows of a known depth. The smallest LONG is refused
// as a height because callers negate negative heights, and that one has no positive counterpart.
bool UsableHeader(const BITMAPINFOHEADER& h) {
  return h.biSize >= sizeof(BITMAPINFOHEADER) && h.biWidth > 0 && h.biHeight != 0 && h.biHeight != std::numeric_limits<LONG>::min() &&
         KnownDepth(h.biBitCount) && h.biCompression == BI_RGB;
}

// The format a compatible bitmap takes: the selected bitmap's depth in a memory context, else 32.
int CompatibleDepth(HDC handle) {
  // 0 tells the callers that the handle names no context. A fresh memory context still holds the 1
  // x 1 default bitmap, so a bitmap made compatible with it is monochrome until another bitmap is
  // selected.
  if (handle == nullptr) return 32;
  Context* context = ContextOf(handle);
  if (context == nullptr) return 0;
  return context->memory && context->bitmap != nullptr ? context->bitmap->bpp : 32;
}

// Copies scan lines from the caller's DIB into the bitmap, converting each pixel by its colour.
// The result counts the lines taken from the data, those that fall outside the bitmap included.
// Header and depth must have passed UsableHeader, and the caller holds the lock.
int WriteRows(Bitmap& b, UINT start, UINT lines, const void* bits, const BITMAPINFO* info) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const bool topDown = h.biHeight < 0;
  const std::vector<RGBQUAD> table = TableOf(info);
  // A scratch object on the stack: it gets no handle and is not entered in the table.
  Bitmap rowsView;  // the caller's rows read through the pixel accessors
  rowsView.width = h.biWidth;
  rowsView.height = rows;
  rowsView.bpp = h.biBitCount;
  rowsView.dib = true;
  rowsView.topDown = topDown;
  rowsView.stride = DibStride(h.biWidth, h.biBitCount);
  rowsView.table = table;
  if (start >= static_cast<UINT>(rows)) return 0;
  // Subtracting start from rows, which the test above has made larger, avoids the overflow that
  // start + lines could have.
  const UINT count = std::min<UINT>(lines, static_cast<UINT>(rows) - start);
  const int width = std::min(b.width, static_cast<int>(h.biWidth));
  for (UINT line = 0; line < count; ++line) {
    // Scan line numbers count from the bottom of a bottom-up image, from the top of a top-down one.
    const int scan = static_cast<int>(start + line);
    const int image = topDown ? scan : rows - 1 - scan;
    const int y = image;  // the bitmap row of the same picture row
    if (y < 0 || y >= b.height) continue;
    const unsigned char* source = static_cast<const unsigned char*>(bits) + static_cast<size_t>(line) * rowsView.stride;
    // One row of the caller's data, viewed as a one-row bitmap.
    rowsView.bits.assign(source, source + rowsView.stride);
    // Height 1 and top-down make row 0 the only row, so the pixel accessors read it whichever way
    // the image runs.
    rowsView.height = 1;
    rowsView.topDown = true;
    for (int x = 0; x < width; ++x) SetColorAt(b, x, y, ColorAt(rowsView, x, 0));
  }
  return static_cast<int>(count);
}

}  // namespace

// Looks in the table only, so asking about a window's handle does not create a state for it.
// Recording contexts count as memory contexts here.
bool IsMemoryContext(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  auto found = S().contexts.find(reinterpret_cast<uintptr_t>(handle));
  return found != S().contexts.end() && (found->second->memory || found->second->recording != nullptr);
}

HDC NewRecordingContext() {
  std::lock_guard<std::mutex> hold(S().lock);
  auto* context = new (std::nothrow) Context;
  auto* recording = new (std::nothrow) Recording;
  // Either allocation may have failed; deleting the null one does nothing.
  if (context == nullptr || recording == nullptr) {
    delete context;
    delete recording;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  context->recording = recording;
  context->brush = &S().stockBrushes[WHITE_BRUSH];
  context->palette = &S().defaultPalette;
  // The counts taken here are given back by ForgetDrawingContext.
  ++context->brush->selections;
  ++context->palette->selections;
  S().contexts[reinterpret_cast<uintptr_t>(context)] = context;
  return reinterpret_cast<HDC>(context);
}

// Moves the finished records out and destroys the context, so the handle is dead after a success.
// After a failure the context and the outputs are unchanged.
bool EndRecording(HDC handle, std::vector<unsigned char>& records, RECT& bounds, uint32_t& handles) {
  {
    // The inner block ends the lock before ForgetDrawingContext, which takes the same mutex and
    // would otherwise wait for itself.
    std::lock_guard<std::mutex> hold(S().lock);
    auto found = S().contexts.find(reinterpret_cast<uintptr_t>(handle));
    if (found == S().contexts.end() || found->second->recording == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    Recording& r = *found->second->recording;
    records.swap(r.records);
    bounds = r.drawn ? r.bounds : RECT{0, 0, 0, 0};
    // The number of entries the handle table needs, the reserved entry 0 included: two created
    // objects give 3.
    handles = r.nextHandle;
  }
  ForgetDrawingContext(handle);
  return true;
}

// Frees the state of a context of any form; an unknown handle is ignored. Objects that were
// selected become deletable again as their counts drop.
void ForgetDrawingContext(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  auto found = S().contexts.find(reinterpret_cast<uintptr_t>(handle));
  if (found == S().contexts.end()) return;
  Context* context = found->second;
  S().contexts.erase(found);
  // A memory context only borrowed its bitmap and gives it back; any other owns its surface, if
  // one was made.
  if (context->memory) {
    if (context->bitmap != nullptr) --context->bitmap->selections;
  } else {
    delete context->bitmap;
  }
  delete context->recording;
  if (context->brush != nullptr) --context->brush->selections;
  if (context->palette != nullptr) --context->palette->selections;
  if (context->pen != nullptr) --context->pen->selections;
  if (context->font != nullptr) --context->font->selections;
  delete context;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

HDC WINAPI CreateCompatibleDC(HDC other) {
  std::lock_guard<std::mutex> hold(S().lock);
  // The other context serves only to check the handle; its bitmap and attributes are not taken
  // over.
  if (other != nullptr && ContextOf(other) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* context = new (std::nothrow) Context;
  if (context == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  context->memory = true;
  context->bitmap = &S().defaultBitmap;
  context->brush = &S().stockBrushes[WHITE_BRUSH];
  context->palette = &S().defaultPalette;
  // ForgetDrawingContext takes these three counts back.
  ++context->bitmap->selections;
  ++context->brush->selections;
  ++context->palette->selections;
  // The address of the state serves as the handle, but it is used only as a key in the table and
  // not followed as a pointer.
  S().contexts[reinterpret_cast<uintptr_t>(context)] = context;
  return reinterpret_cast<HDC>(context);
}

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  // Planes and bits are folded into one packed depth, so 4 planes of 1 bit make a 4-bit bitmap. A
  // product that is no known depth, such as 2, is refused by NewBitmap.
  const UINT bpp = planes * bitsPerPixel;
  if (planes == 0 || bpp > 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Bitmap* bitmap = NewBitmap(width, height, static_cast<int>(bpp), false);
  if (bitmap == nullptr) return nullptr;
  // The data must cover the whole bitmap in device form, top row first and each row padded to 2
  // bytes.
  if (bits != nullptr) std::memcpy(bitmap->bits.data(), bits, bitmap->bits.size());
  return Register(bitmap);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC context, int width, int height) {
  std::lock_guard<std::mutex> hold(S().lock);
  const int depth = CompatibleDepth(context);
  if (depth == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return Register(NewBitmap(width, height, depth, false));
}

// Makes a device bitmap, not a DIB: header gives only the size, the context gives the depth, and
// info describes the rows in bits, which are converted on the way in.
HBITMAP WINAPI CreateDIBitmap(HDC context, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                              const BITMAPINFO* info, UINT usage) {
  if (header == nullptr || header->biWidth <= 0 || header->biHeight == 0 ||
      header->biHeight == std::numeric_limits<LONG>::min() || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The description of the rows is checked only when there are rows to read.
  if ((init & CBM_INIT) && bits != nullptr && (info == nullptr || !UsableHeader(info->bmiHeader))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  const int depth = CompatibleDepth(context);
  if (depth == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  Bitmap* bitmap = NewBitmap(header->biWidth, height, depth, false);
  if (bitmap == nullptr) return nullptr;
  if ((init & CBM_INIT) && bits != nullptr) {
    const int rows = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    // Filled before it gets a handle. Rows of an image larger than the bitmap are passed over
    // inside WriteRows.
    WriteRows(*bitmap, 0, static_cast<UINT>(rows), bits, info);
  }
  return Register(bitmap);
}

HBITMAP WINAPI CreateDIBSection(HDC context, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                DWORD offset) {
  (void)context;
  (void)offset;
  // The pixels live in the bitmap's own memory, so a file mapping as their home is refused.
  if (info == nullptr || !UsableHeader(info->bmiHeader) || usage != DIB_RGB_COLORS || section != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  const BITMAPINFOHEADER& h = info->bmiHeader;
  Bitmap* bitmap = NewBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biBitCount, true);
  if (bitmap == nullptr) return nullptr;
  bitmap->topDown = h.biHeight < 0;
  bitmap->table = TableOf(info);
  bitmap->header = h;
  // The caller's header may be a longer one. Only the basic part is kept, so its size is set to
  // match; GetObjectW returns it.
  bitmap->header.biSize = sizeof(BITMAPINFOHEADER);
  bitmap->header.biSizeImage = static_cast<DWORD>(bitmap->bits.size());
  // The caller may draw through this pointer directly, outside the lock. It stays valid until
  // DeleteObject frees the bitmap.
  if (bits != nullptr) *bits = bitmap->bits.data();
  return Register(bitmap);
}

// Three uses in one call: a bit count of 0 asks for the bitmap's own format, a null bits asks for
// the image size and colour table, and anything else copies rows in the format the header names.
int WINAPI GetDIBits(HDC context, HBITMAP handle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  if (info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Context* dc = Valid(context);
  Bitmap* b = Find<Bitmap>(handle, Kind::Bitmap);
  if (dc == nullptr || b == nullptr) {
    // A bad context has already set the last error inside Valid.
    if (b == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount == 0) {
    if (bits != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    h.biWidth = b->width;
    h.biHeight = b->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(b->bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DibStride(b->width, b->bpp) * b->height);
    return b->height;
  }
  if (!UsableHeader(h)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const size_t stride = DibStride(h.biWidth, h.biBitCount);
  h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(rows));
  // The colours written with the rows.
  std::vector<RGBQUAD> table;
  if (h.biBitCount <= 8) {
    const size_t count = size_t(1) << h.biBitCount;
    // A DIB section asked for at its own depth gives its own colours.
    if (b->dib && b->bpp == h.biBitCount) {
      table = b->table;
    } else if (h.biBitCount == 8) {
      table.assign(256, Quad(0, 0, 0));
      // Eight-bit rows of other bitmaps are matched against the palette selected into the context,
      // which lets a caller choose the colours by selecting a palette first.
      const Palette* palette = dc->palette != nullptr ? dc->palette : &S().defaultPalette;
      for (size_t i = 0; i < palette->entries.size() && i < 256; ++i)
        table[i] = Quad(palette->entries[i].peRed, palette->entries[i].peGreen, palette->entries[i].peBlue);
    } else {
      table = DeviceTable(h.biBitCount);
    }
    // The caller's memory after the header must hold the full table, 256 entries for 8 bits.
    table.resize(count, Quad(0, 0, 0));
    std::memcpy(info->bmiColors, table.data(), count * sizeof(RGBQUAD));
    // Zero means the full number of colours for the depth, which is what was just written.
    h.biClrUsed = 0;
  }
  if (bits == nullptr) return b->height;
  if (start >= static_cast<UINT>(rows)) return 0;
  const UINT count = std::min<UINT>(lines, static_cast<UINT>(rows) - start);
  // A one-row DIB on the stack, so the ordinary pixel code does the conversion and the
  // nearest-colour search.
  Bitmap out;
  out.width = h.biWidth;
  out.height = 1;
  out.bpp = h.biBitCount;
  out.dib = true;
  out.topDown = true;
  out.stride = stride;
  out.table = table;
  const bool topDown = h.biHeight < 0;
  const int width = std::min(b->width, static_cast<int>(h.biWidth));
  for (UINT line = 0; line < count; ++line) {
    const int scan = static_cast<int>(start + line);
    const int y = topDown ? scan : rows - 1 - scan;
    // Cleared for each line. A row outside the bitmap, or the part beyond its width, goes out as
    // zeros and still counts as a line.
    out.bits.assign(stride, 0);
    if (y >= 0 && y < b->height)
      for (int x = 0; x < width; ++x) SetColorAt(out, x, 0, ColorAt(*b, x, y));
    // The output is packed from the first line asked for, without room for the lines before start.
    std::memcpy(static_cast<unsigned char*>(bits) + static_cast<size_t>(line) * stride, out.bits.data(), stride);
  }
  return static_cast<int>(count);
}

int WINAPI SetDIBits(HDC context, HBITMAP handle, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                     UINT usage) {
  if (info == nullptr || bits == nullptr || usage != DIB_RGB_COLORS || !UsableHeader(info->bmiHeader)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  // The context is optional, but one that is given must exist.
  if (context != nullptr && Valid(context) == nullptr) return 0;
  Bitmap* b = Find<Bitmap>(handle, Kind::Bitmap);
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return WriteRows(*b, start, lines, bits, info);
}

LONG WINAPI GetBitmapBits(HBITMAP handle, LONG size, LPVOID bits) {
  std::lock_guard<std::mutex> hold(S().lock);
  Bitmap* b = Find<Bitmap>(handle, Kind::Bitmap);
  if (b == nullptr || size < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A DIB section gives its rows in the device form: top row first, padded to 2 bytes.
  const size_t stride = DdbStride(b->width, b->bpp);
  const size_t total = stride * static_cast<size_t>(b->height);
  // A null buffer asks how many bytes the whole bitmap takes.
  if (bits == nullptr) return static_cast<LONG>(std::min<size_t>(total, 0x7FFFFFFF));
  const size_t n = std::min(total, static_cast<size_t>(size));
  // Copies row by row, as a DIB may be stored bottom-up with wider rows. The last part may be
  // short: rows of 4 bytes and a size of 10 copy 4, 4 and 2.
  for (size_t done = 0, y = 0; done < n; ++y) {
    const size_t part = std::min(stride, n - done);
    // The device stride is at most the DIB stride, so the copy stays inside the stored row: 10 of
    // 12 bytes for 3 pixels at 24 bits.
    std::memcpy(static_cast<unsigned char*>(bits) + done, Row(*b, static_cast<int>(y)), part);
    done += part;
  }
  return static_cast<LONG>(n);
}

LONG WINAPI SetBitmapBits(HBITMAP handle, DWORD size, const void* bits) {
  std::lock_guard<std::mutex> hold(S().lock);
  Bitmap* b = Find<Bitmap>(handle, Kind::Bitmap);
  // The shared 1 x 1 default bitmap must stay as it is, since every new memory context starts with
  // it.
  if (b == nullptr || bits == nullptr || b->stock) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const size_t stride = DdbStride(b->width, b->bpp);
  const size_t n = std::min(stride * static_cast<size_t>(b->height), static_cast<size_t>(size));
  for (size_t done = 0, y = 0; done < n; ++y) {
    const size_t part = std::min(stride, n - done);
    // Rows land where Row puts them, so the caller's top row first order is right for a bottom-up
    // DIB too. Bytes beyond size keep their old pixels.
    std::memcpy(Row(*b, static_cast<int>(y)), static_cast<const unsigned char*>(bits) + done, part);
    done += part;
  }
  return static_cast<LONG>(n);
}

int WINAPI GetObjectW(HGDIOBJ handle, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> hold(S().lock);
  Object* object = Lookup(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The common ending: a null buffer asks for the size, one that is too small gets nothing and an
  // error.
  auto give = [&](const void* data, int bytes) {
    if (buffer == nullptr) return bytes;
    if (size < bytes) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, data, static_cast<size_t>(bytes));
    return bytes;
  };
  switch (object->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<Bitmap*>(object);
      DIBSECTION ds{};
      ds.dsBm.bmWidth = b->width;
      ds.dsBm.bmHeight = b->height;
      ds.dsBm.bmWidthBytes = static_cast<LONG>(b->dib ? b->stride : DdbStride(b->width, b->bpp));
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b->bpp);
      ds.dsBm.bmBits = b->dib ? b->bits.data() : nullptr;
      // A DIB section answers in two lengths: with a null buffer or room enough the full
      // DIBSECTION, with a smaller buffer only the BITMAP at its front. A device bitmap has only
      // the short form.
      if (b->dib && (buffer == nullptr || size >= static_cast<int>(sizeof(DIBSECTION)))) {
        ds.dsBmih = b->header;
        return give(&ds, sizeof(DIBSECTION));
      }
      return give(&ds.dsBm, sizeof(BITMAP));
    }
    case Kind::Palette: {
      // For a palette the answer is the number of entries; the colours come from
      // GetPaletteEntries.
      const WORD count = static_cast<WORD>(static_cast<Palette*>(object)->entries.size());
      return give(&count, sizeof(WORD));
    }
    case Kind::Brush: {
      auto* brush = static_cast<Brush*>(object);
      // For a pattern brush the hatch field is the handle of its private bitmap, so handing this
      // description to CreateBrushIndirect makes an equal brush.
      LOGBRUSH lb{brush->null ? BS_NULL : brush->style, brush->color, brush->hatch};
      return give(&lb, sizeof(LOGBRUSH));
    }
    case Kind::Pen: return give(&static_cast<Pen*>(object)->description, sizeof(LOGPEN));
    case Kind::Font: return give(&static_cast<Font*>(object)->description, sizeof(LOGFONTW));
  }
  return 0;
}

// The handle's kind decides which slot of the context changes, and the return value is what was
// there before, for the caller to select back. A palette is not taken here; it goes through
// SelectPalette. In a recording, the pen, font and brush branches also write records.
HGDIOBJ WINAPI SelectObject(HDC handle, HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return nullptr;
  if (Bitmap* b = Find<Bitmap>(object, Kind::Bitmap)) {
    // A bitmap is drawn into through one memory context at a time.
    if (!context->memory || (b->selections > 0 && !b->stock && context->bitmap != b)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    Bitmap* previous = context->bitmap;
    // Reselecting the same bitmap leaves the counts alone.
    if (previous != b) {
      --previous->selections;
      ++b->selections;
      context->bitmap = b;
    }
    return HandleOf(previous);
  }
  if (Pen* pen = Find<Pen>(object, Kind::Pen)) {
    if (Recording* r = context->recording) {
      uint32_t index;
      // A stock pen needs no creation record: its stock number with the flag set names it, and the
      // number follows from its place in the array.
      if (pen->stock) {
        index = kStockObjectFlag | static_cast<uint32_t>(WHITE_PEN + (pen - S().stockPens));
      } else {
        // Each selection of a created pen writes a new creation record under a new index, so
        // selecting one pen twice uses two entries of the handle table.
        index = r->nextHandle++;
        const LOGPEN& d = pen->description;
        Record(*r, kEmrCreatePen, {index, d.lopnStyle, static_cast<uint32_t>(d.lopnWidth.x),
                                   static_cast<uint32_t>(d.lopnWidth.y), d.lopnColor});
      }
      Record(*r, kEmrSelectObject, {index});
    }
    Pen* previous = context->pen;
    if (previous != nullptr) --previous->selections;
    ++pen->selections;
    context->pen = pen;
    // A null slot stands for the stock black pen, so the caller gets a handle that can be selected
    // back.
    return HandleOf(previous != nullptr ? previous : &S().stockPens[BLACK_PEN - WHITE_PEN]);
  }
  if (Font* font = Find<Font>(object, Kind::Font)) {
    if (Recording* r = context->recording) {
      uint32_t index;
      if (font->stock) {
        index = kStockObjectFlag | static_cast<uint32_t>(OEM_FIXED_FONT + (font - S().stockFonts));
      } else {
        index = r->nextHandle++;
        // The index and the 92 bytes of a LOGFONTW: 1 + 23 words.
        uint32_t words[24];
        words[0] = index;
        std::memcpy(words + 1, &font->description, sizeof(LOGFONTW));
        Put(r->records, kEmrExtCreateFontIndirectW);
        // The 8 bytes of type and size plus 96 of content, 104 in all.
        Put(r->records, 8 + sizeof(words));
        for (uint32_t w : words) Put(r->records, w);
      }
      Record(*r, kEmrSelectObject, {index});
    }
    Font* previous = context->font;
    if (previous != nullptr) --previous->selections;
    ++font->selections;
    context->font = font;
    return HandleOf(previous != nullptr ? previous : &S().stockFonts[SYSTEM_FONT - OEM_FIXED_FONT]);
  }
  if (Brush* brush = Find<Brush>(object, Kind::Brush)) {
    if (Recording* r = context->recording) {
      uint32_t index;
      // Must come before the stock test: the DC brush is stock too but lies outside the
      // stockBrushes array, so the subtraction below would not give its number.
      if (brush == &S().dcBrush) {
        // A recording keeps the colour the DC brush has now.
        index = r->nextHandle++;
        Record(*r, kEmrCreateBrushIndirect, {index, BS_SOLID, context->dcBrushColor, 0u});
      } else if (brush->stock) {
        index = kStockObjectFlag | static_cast<uint32_t>(brush - S().stockBrushes);
      } else {
        index = r->nextHandle++;
        const bool hatched = brush->style == BS_HATCHED;
        Record(*r, kEmrCreateBrushIndirect, {index, brush->null ? BS_NULL : hatched ? BS_HATCHED : BS_SOLID,
                                             brush->color, hatched ? static_cast<uint32_t>(brush->hatch) : 0u});
      }
      Record(*r, kEmrSelectObject, {index});
    }
    Brush* previous = context->brush;
    // No null test is needed: each place that makes a context gives it a brush.
    --previous->selections;
    ++brush->selections;
    context->brush = brush;
    return HandleOf(previous);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HGDIOBJ WINAPI GetCurrentObject(HDC handle, UINT type) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return nullptr;
  switch (type) {
    // A surface has no handle of its own, so only a memory context can name its bitmap.
    case OBJ_BITMAP: return context->memory ? HandleOf(context->bitmap) : nullptr;
    case OBJ_BRUSH: return HandleOf(context->brush);
    case OBJ_PAL: return HandleOf(context->palette);
    case OBJ_PEN:
      // Mirrors SelectObject: an empty pen or font slot is reported as the stock object it stands
      // for.
      return HandleOf(context->pen != nullptr ? context->pen : &S().stockPens[BLACK_PEN - WHITE_PEN]);
    case OBJ_FONT:
      return HandleOf(context->font != nullptr ? context->font
                                                           : &S().stockFonts[SYSTEM_FONT - OEM_FIXED_FONT]);
    default: return nullptr;
  }
}

BOOL WINAPI DeleteObject(HGDIOBJ handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  Object* object = Lookup(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->stock) return TRUE;
  // The object stays alive and keeps its handle; the caller has to select something else first and
  // delete again.
  if (object->selections > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The handle is dead before the memory is freed, all under one hold of the lock, so no other
  // thread can find the object in between.
  Delist(S(), object);
  switch (object->kind) {
    case Kind::Bitmap: delete static_cast<Bitmap*>(object); break;
    case Kind::Brush: {
      auto* brush = static_cast<Brush*>(object);
      // The private copy has its own entry in the table, which must go with it or the entry would
      // point to freed memory.
      if (brush->pattern != nullptr) {
        Delist(S(), brush->pattern);
        delete brush->pattern;
      }
      delete brush;
      break;
    }
    case Kind::Pen: delete static_cast<Pen*>(object); break;
    case Kind::Font: delete static_cast<Font*>(object); break;
    case Kind::Palette: delete static_cast<Palette*>(object); break;
  }
  return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int which) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (which >= WHITE_BRUSH && which <= NULL_BRUSH) return HandleOf(&S().stockBrushes[which]);
  if (which == DEFAULT_PALETTE) return HandleOf(&S().defaultPalette);
  if (which == DC_BRUSH) return HandleOf(&S().dcBrush);
  if (which >= WHITE_PEN && which <= NULL_PEN) return HandleOf(&S().stockPens[which - WHITE_PEN]);
  // The numbers of fonts run from OEM_FIXED_FONT to DEFAULT_GUI_FONT with the default palette
  // among them; that one was answered above.
  if (which >= OEM_FIXED_FONT && which <= DEFAULT_GUI_FONT && which != DEFAULT_PALETTE)
    return HandleOf(&S().stockFonts[which - OEM_FIXED_FONT]);
  return nullptr;
}

COLORREF WINAPI SetDCBrushColor(HDC handle, COLORREF color) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return CLR_INVALID;
  const COLORREF previous = context->dcBrushColor;
  // Changes only what the DC brush paints in this context. No record is written here; a recording
  // takes the colour at the moment the brush is selected.
  context->dcBrushColor = color & 0xFFFFFF;
  return previous;
}

COLORREF WINAPI GetDCBrushColor(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  return context == nullptr ? CLR_INVALID : context->dcBrushColor;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto* brush = new (std::nothrow) Brush;
  if (brush == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The top byte of a COLORREF is dropped here and in the other setters, so colours compare equal
  // by their 24 bits.
  brush->color = color & 0xFFFFFF;
  std::lock_guard<std::mutex> hold(S().lock);
  Enlist(S(), brush);
  return reinterpret_cast<HBRUSH>(HandleOf(brush));
}

namespace {

// Takes the lock itself, so it must not be called with the lock held; Register is the form for
// callers that hold it already.
HGDIOBJ Enter(Object* object) {
  std::lock_guard<std::mutex> hold(S().lock);
  Enlist(S(), object);
  return HandleOf(object);
}

}  // namespace

HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color) {
  // HatchAt relies on this range: it treats whatever it does not name as the diagonal cross.
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* brush = new (std::nothrow) Brush;
  if (brush == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  brush->color = color & 0xFFFFFF;
  brush->style = BS_HATCHED;
  brush->hatch = static_cast<ULONG_PTR>(hatch);
  return static_cast<HBRUSH>(Enter(brush));
}

// The brush keeps its own copy of the bitmap, so the caller may change or delete the original
// afterwards.
HBRUSH WINAPI CreatePatternBrush(HBITMAP handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  Bitmap* source = Find<Bitmap>(handle, Kind::Bitmap);
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* brush = new (std::nothrow) Brush;
  auto* copy = new (std::nothrow) Bitmap;
  if (brush == nullptr || copy == nullptr) {
    delete brush;
    delete copy;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  copy->width = source->width;
  copy->height = source->height;
  copy->bpp = source->bpp;
  copy->dib = false;
  copy->topDown = true;
  copy->stride = DdbStride(source->width, source->bpp);
  copy->table = source->table;
  copy->bits.assign(copy->stride * static_cast<size_t>(source->height), 0);
  // Raw values are copied, not colours, and the colour table went over with them. Going through
  // the accessors turns a bottom-up DIB into the top-down device form.
  for (int y = 0; y < source->height; ++y)
    for (int x = 0; x < source->width; ++x) SetRaw(*copy, x, y, RawAt(*source, x, y));
  copy->selections = 1;  // held by the brush: DeleteObject leaves it
  brush->style = BS_PATTERN;
  brush->pattern = copy;
  // The copy gets a handle so that GetObjectW can report it; it must be enlisted first, since its
  // number goes into the brush.
  Enlist(S(), copy);
  brush->hatch = copy->handle;
  Enlist(S(), brush);
  return reinterpret_cast<HBRUSH>(HandleOf(brush));
}

// Holds no lock of its own: each function it passes the work to takes the lock itself. A null
// brush is the shared stock one, not a new object.
HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* description) {
  if (description == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (description->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(description->lbColor);
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(description->lbHatch), description->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(description->lbHatch));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
  // Only x of the width point is used; y stays 0.
  LOGPEN description{static_cast<UINT>(style), POINT{width, 0}, color};
  return CreatePenIndirect(&description);
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* description) {
  // The test also turns down a negative style from CreatePen, which arrives here as a large
  // unsigned number.
  if (description == nullptr || description->lopnStyle > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* pen = new (std::nothrow) Pen;
  if (pen == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pen->description = *description;
  pen->description.lopnColor &= 0xFFFFFF;
  return static_cast<HPEN>(Enter(pen));
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* description) {
  if (description == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* font = new (std::nothrow) Font;
  if (font == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  font->description = *description;
  // Ends the face name for certain, so code that reads it up to the null stays inside the array.
  font->description.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(Enter(font));
}

namespace {

// The description of the font selected into the context; false without a context.
bool SelectedFont(HDC handle, LOGFONTW& description) {
  // Copies the description out and lets go of the lock before the font is measured, so slow font
  // work does not hold up other drawing.
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return false;
  description = (context->font != nullptr ? context->font : &S().stockFonts[SYSTEM_FONT - OEM_FIXED_FONT])->description;
  return true;
}

}  // namespace

BOOL WINAPI GetTextMetricsW(HDC context, LPTEXTMETRICW metrics) {
  LOGFONTW description;
  if (metrics == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!SelectedFont(context, description)) return FALSE;
  return MeasureFont(description, *metrics) ? TRUE : FALSE;
}

BOOL WINAPI GetTextExtentExPointW(HDC context, LPCWSTR text, int count, int maxExtent, LPINT fit, LPINT dx,
                                  LPSIZE size) {
  LOGFONTW description;
  if ((text == nullptr && count > 0) || count < 0 || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!SelectedFont(context, description)) return FALSE;
  TEXTMETRICW metrics;
  std::vector<int> advances;
  if (!MeasureFont(description, metrics) ||
      !MeasureAdvances(description, std::u16string_view(text == nullptr ? u"" : text, static_cast<size_t>(count)),
                       advances))
    return FALSE;
  // Summed in 64 bits and cut to the largest int only on output, so a long text does not turn into
  // a negative width.
  long long total = 0;
  int fitting = 0;
  for (int i = 0; i < count; ++i) {
    total += advances[static_cast<size_t>(i)];
    if (dx != nullptr) dx[i] = static_cast<int>(std::min<long long>(total, std::numeric_limits<int>::max()));
    // The last position at which the running width still fits: advances of 5, 5 and 5 with a limit
    // of 12 give 2.
    if (total <= maxExtent) fitting = i + 1;
  }
  if (fit != nullptr) *fit = fitting;
  size->cx = static_cast<LONG>(std::min<long long>(total, std::numeric_limits<LONG>::max()));
  size->cy = metrics.tmHeight;
  return TRUE;
}

BOOL WINAPI GetTextExtentPoint32W(HDC context, LPCWSTR text, int count, LPSIZE size) {
  // The limit of 0 has no effect, because the number of fitting characters is not asked for.
  return GetTextExtentExPointW(context, text, count, 0, nullptr, nullptr, size);
}

COLORREF WINAPI SetBkColor(HDC handle, COLORREF color) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return CLR_INVALID;
  const COLORREF previous = context->background;
  // Also the colour of a hatch's gaps in opaque mode, of set bits copied from a monochrome bitmap,
  // and the one that becomes 1 when this context is copied into a monochrome bitmap.
  context->background = color & 0xFFFFFF;
  if (context->recording != nullptr) Record(*context->recording, kEmrSetBkColor, {context->background});
  return previous;
}

COLORREF WINAPI GetBkColor(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  return context == nullptr ? CLR_INVALID : context->background;
}

COLORREF WINAPI SetTextColor(HDC handle, COLORREF color) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return CLR_INVALID;
  const COLORREF previous = context->text;
  // Clear bits of a monochrome device bitmap take this colour when they are copied into this
  // context.
  context->text = color & 0xFFFFFF;
  if (context->recording != nullptr) Record(*context->recording, kEmrSetTextColor, {context->text});
  return previous;
}

COLORREF WINAPI GetTextColor(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  return context == nullptr ? CLR_INVALID : context->text;
}

BOOL WINAPI BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  // The source has the size of the target, signs included, so a negative size does not flip the
  // picture.
  return Blit(target, x, y, width, height, source, sourceX, sourceY, width, height, rop) ? TRUE : FALSE;
}

BOOL WINAPI StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                       int sourceWidth, int sourceHeight, DWORD rop) {
  return Blit(target, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, rop) ? TRUE : FALSE;
}

BOOL WINAPI PatBlt(HDC context, int x, int y, int width, int height, DWORD rop) {
  // With such operations turned away, Blit does not look at the null source handle.
  if (UsesSource(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(context, x, y, width, height, nullptr, 0, 0, 0, 0, rop) ? TRUE : FALSE;
}

COLORREF WINAPI GetPixel(HDC handle, int x, int y) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  Bitmap* b = context != nullptr ? Target(*context) : nullptr;
  // Reading outside the bitmap gives CLR_INVALID without setting the last error.
  if (b == nullptr || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
  return ColorAt(*b, x, y);
}

COLORREF WINAPI SetPixel(HDC handle, int x, int y, COLORREF color) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  Bitmap* b = context != nullptr ? Target(*context) : nullptr;
  if (b == nullptr || b->stock || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
  SetColorAt(*b, x, y, color & 0xFFFFFF);
  // Returns the colour as stored, which may differ from the one asked for: 0x808080 set in a
  // monochrome device bitmap comes back white.
  return ColorAt(*b, x, y);
}

HPALETTE WINAPI CreatePalette(const LOGPALETTE* logical) {
  // At most 256 entries, which is as many as an 8-bit pixel can name. Entries are copied, so the
  // caller's structure may go afterwards.
  if (logical == nullptr || logical->palVersion != 0x300 || logical->palNumEntries == 0 ||
      logical->palNumEntries > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* palette = new (std::nothrow) Palette;
  if (palette == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  palette->entries.assign(logical->palPalEntry, logical->palPalEntry + logical->palNumEntries);
  std::lock_guard<std::mutex> hold(S().lock);
  Enlist(S(), palette);
  return reinterpret_cast<HPALETTE>(HandleOf(palette));
}

UINT WINAPI GetPaletteEntries(HPALETTE handle, UINT start, UINT count, LPPALETTEENTRY entries) {
  std::lock_guard<std::mutex> hold(S().lock);
  Palette* palette = Find<Palette>(handle, Kind::Palette);
  if (palette == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const UINT size = static_cast<UINT>(palette->entries.size());
  // A null buffer asks for the number of entries.
  if (entries == nullptr) return size;
  if (start >= size) return 0;
  // The test above guarantees start < size, so the subtraction cannot wrap.
  const UINT n = std::min(count, size - start);
  std::memcpy(entries, palette->entries.data() + start, n * sizeof(PALETTEENTRY));
  return n;
}

HPALETTE WINAPI SelectPalette(HDC handle, HPALETTE handlePalette, BOOL) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  Palette* palette = Find<Palette>(handlePalette, Kind::Palette);
  if (context == nullptr || palette == nullptr) {
    if (palette == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Palette* previous = context->palette;
  // Each context is given a palette when it is made, so previous is not null.
  --previous->selections;
  ++palette->selections;
  context->palette = palette;
  return reinterpret_cast<HPALETTE>(HandleOf(previous));
}

UINT WINAPI RealizePalette(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  // Nothing is mapped to a device palette, so a valid context reports 0 changed entries.
  if (Valid(handle) == nullptr) return GDI_ERROR;
  return 0;
}

COLORREF WINAPI GetNearestColor(HDC handle, COLORREF color) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return CLR_INVALID;
  color &= 0xFFFFFF;
  // Only a memory context with a colour table limits the colours; for the others the colour comes
  // back as given.
  if (context->memory && context->bitmap != nullptr && context->bitmap->bpp <= 8) {
    const Bitmap& b = *context->bitmap;
    return ColorOf(b.table[Nearest(b.table, size_t(1) << b.bpp, color)]);
  }
  return color;
}

}  // extern "C"

// ---- Modes, the clip box and the surfaces of the figure and text calls ----

extern "C" {

int WINAPI SetBkMode(HDC handle, int mode) {
  if (mode != OPAQUE && mode != TRANSPARENT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return 0;
  const int previous = context->bkMode;
  // Read by BrushAt for the gaps of a hatch, and handed to figure and text drawing through
  // Surface.
  context->bkMode = mode;
  if (context->recording != nullptr) Record(*context->recording, kEmrSetBkMode, {static_cast<uint32_t>(mode)});
  return previous;
}

int WINAPI GetBkMode(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  return context == nullptr ? 0 : context->bkMode;
}

int WINAPI SetROP2(HDC handle, int mode) {
  // Mix2 depends on this range: the mode less 1 must be a truth table of 0 to 15.
  if (mode < R2_BLACK || mode > R2_WHITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  if (context == nullptr) return 0;
  const int previous = context->rop2;
  context->rop2 = mode;
  if (context->recording != nullptr) Record(*context->recording, kEmrSetRop2, {static_cast<uint32_t>(mode)});
  return previous;
}

int WINAPI GetROP2(HDC handle) {
  std::lock_guard<std::mutex> hold(S().lock);
  Context* context = Valid(handle);
  return context == nullptr ? 0 : context->rop2;
}

int WINAPI GetClipBox(HDC handle, LPRECT rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  // The window is looked up under the lock, but its client area is asked for after the block has
  // released it, so window code does not run while drawing is locked.
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Context* context = Valid(handle);
    if (context == nullptr) return ERROR;
    if (context->memory || context->recording != nullptr) {
      const Bitmap* b = context->recording != nullptr ? nullptr : context->bitmap;
      // A recording has no edges of its own: the screen stands for them.
      *rect = b != nullptr ? RECT{0, 0, b->width, b->height}
                           : RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      return SIMPLEREGION;
    }
    window = WindowOfContext(handle);
  }
  RECT client{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // The desktop window and a context without a window keep the screen's rectangle.
  if (window != nullptr && window != GetDesktopWindow()) GetClientRect(window, &client);
  *rect = client;
  return client.right > client.left && client.bottom > client.top ? SIMPLEREGION : NULLREGION;
}

BOOL WINAPI PtVisible(HDC handle, int x, int y) {
  RECT box{};
  if (GetClipBox(handle, &box) == ERROR) return FALSE;
  // Left and top are inside the box, right and bottom are not.
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom ? TRUE : FALSE;
}

BOOL WINAPI RectVisible(HDC handle, const RECT* rect) {
  RECT box{};
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (GetClipBox(handle, &box) == ERROR) return FALSE;
  // The rectangle may be given with its edges swapped, so they are sorted first.
  const LONG left = std::min(rect->left, rect->right), right = std::max(rect->left, rect->right);
  const LONG top = std::min(rect->top, rect->bottom), bottom = std::max(rect->top, rect->bottom);
  if (left == right || top == bottom) return FALSE;  // an empty rectangle shows nothing
  // Touching is not enough: with a box ending at 100, a rectangle that starts at 100 is not
  // visible.
  return left < box.right && right > box.left && top < box.bottom && bottom > box.top ? TRUE : FALSE;
}

}  // extern "C"

namespace QivPlat {

Surface::Surface(HDC handle) {
  // The lock is taken by hand and held for the whole life of the object, early returns included,
  // and the destructor gives it back. While a Surface exists, its thread must not call the drawing
  // functions above that take the lock, or it would wait for itself.
  S().lock.lock();
  Context* context = QivPlat::Valid(handle);
  if (context == nullptr) return;
  if (context->recording == nullptr) {
    target_ = Target(*context);
    if (target_ == nullptr || static_cast<Bitmap*>(target_)->stock) return;
  }
  context_ = context;
  // A copy of what drawing needs from the context, with null pen and font slots replaced by the
  // stock objects they stand for.
  PaintAttributes& a = attributes_;
  a.text = context->text;
  a.background = context->background;
  a.bkMode = context->bkMode;
  a.rop2 = context->rop2;
  const Pen* pen = context->pen != nullptr ? context->pen : &S().stockPens[BLACK_PEN - WHITE_PEN];
  a.pen = pen->description;
  a.stockPen = pen->stock;
  // The stock number lets a recording name the pen without creating it; 0 for other pens.
  a.stockPenIndex = pen->stock ? static_cast<int>(WHITE_PEN + (pen - S().stockPens)) : 0;
  const Brush* brush = context->brush;
  a.brush = LOGBRUSH{brush == nullptr || brush->null ? BS_NULL : brush->style, brush != nullptr ? brush->color : 0,
                     brush != nullptr ? brush->hatch : 0};
  a.font = (context->font != nullptr ? context->font : &S().stockFonts[SYSTEM_FONT - OEM_FIXED_FONT])->description;
}

Surface::~Surface() { S().lock.unlock(); }

bool Surface::Recording() const {
  return context_ != nullptr && static_cast<Context*>(context_)->recording != nullptr;
}

// Empty when there are no pixels, as in a recording.
RECT Surface::Extent() const {
  if (target_ == nullptr) return RECT{0, 0, 0, 0};
  const Bitmap& b = *static_cast<Bitmap*>(target_);
  return RECT{0, 0, b.width, b.height};
}

COLORREF Surface::Get(int x, int y) const {
  if (target_ == nullptr) return CLR_INVALID;
  Bitmap& b = *static_cast<Bitmap*>(target_);
  // Coordinates outside are answered here and ignored in the setters below, so figure code may run
  // past the edges without clipping.
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return CLR_INVALID;
  return ColorAt(b, x, y);
}

void Surface::Set(int x, int y, COLORREF color) {
  if (target_ == nullptr) return;
  Bitmap& b = *static_cast<Bitmap*>(target_);
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  SetColorAt(b, x, y, color & 0xFFFFFF);
}

void Surface::Mix(int x, int y, COLORREF color) {
  if (target_ == nullptr) return;
  Bitmap& b = *static_cast<Bitmap*>(target_);
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  const int rop2 = attributes_.rop2;
  // The usual mode needs no look at the old pixel, so it skips the read and the mixing.
  if (rop2 == R2_COPYPEN) {
    SetColorAt(b, x, y, color & 0xFFFFFF);
  } else if (b.bpp == 1) {
    // With one bit per pixel the mode works on table indices; other depths mix the 24-bit colours
    // and then store what fits. On a 32-bit bitmap, drawing twice with R2_XORPEN brings the old
    // picture back.
    SetRaw(b, x, y, Mix2(rop2, RawFor(b, color), RawAt(b, x, y), 1u));
  } else {
    SetColorAt(b, x, y, FromBgr(Mix2(rop2, ToBgr(color), ToBgr(ColorAt(b, x, y)), 0xFFFFFFu)));
  }
}

void Surface::Fill(int x, int y) {
  if (target_ == nullptr) return;
  COLORREF color;
  // Uses the brush at this position and stores its colour directly, without the mix mode. Where
  // the brush paints nothing the pixel is left alone.
  if (BrushAt(*static_cast<Context*>(context_), x, y, color)) Set(x, y, color);
}

void Surface::Record(uint32_t type, const std::vector<uint32_t>& words, const RECT* bounds) {
  // On a surface with pixels this does nothing, so a caller may use it without asking which kind
  // it has.
  if (!Recording()) return;
  // The qualified name is needed because inside the class Recording means the member function.
  QivPlat::Recording& r = *static_cast<Context*>(context_)->recording;
  Put(r.records, type);
  Put(r.records, static_cast<uint32_t>(8 + 4 * words.size()));
  for (uint32_t w : words) Put(r.records, w);
  // Null bounds suit records that draw nothing; the drawing's extent then stays as it was.
  if (bounds != nullptr) AddBounds(r, bounds->left, bounds->top, bounds->right, bounds->bottom);
}

}  // namespace QivPlat
