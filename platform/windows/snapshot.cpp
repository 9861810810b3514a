// Window pictures: the window's own thread prints it into a memory bitmap. WM_PRINT draws the default
// frame, erases and prints the client area into a bitmap of its own and prints each visible child
// into another, laid over the client's at the child's place, bottom of the order first. The client's
// WM_PAINT goes to the picture's bitmap through BeginPaint while WM_PRINTCLIENT runs, so windows that
// only paint are pictured as they paint.
//
// Across processes the requester asks for the size, makes a section for the pixels and hands it to
// the window's process, whose window thread paints into it; the requester never maps memory that the
// other side chose.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/text.h"
#include "plat/draw.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/mapping.h"
#include "plat/msgqueue.h"
#include "plat/process.h"
#include "plat/screen.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "windows/snapshot_internal.h"

namespace QivPlat {
namespace {

// Takes a window's picture and writes it as a PNG. PictureWindow moves the work to the window's
// thread through CallWindowOperation: within this process it passes a pointer to a WindowPicture,
// for another process it uses a shared section. Both ways end in PaintPicture, which sends
// WM_PRINT with a Canvas to draw on; DefaultPrint and DefaultPrintClient answer the messages that
// follow and go down through the child windows. Meanwhile a thread-local chain of PrintTarget
// entries records which context stands in for which window. WritePicturePng works on the finished
// pixels alone.
constexpr int kMaxSide = 16384;
// Both limits are needed: 16384 by 16384 passes the side limit but has four times the allowed
// pixels, while 16384 by 4096 is exactly at the limit and is accepted.
constexpr uint64_t kMaxPixels = 64ull << 20;  // 256 MiB of 32-bit pixels
constexpr uint32_t kPictureMagic = 0x51504331;  // "QPC1"
constexpr uint32_t kMaxTitle = 256;

// Starts the shared section, with the pixels right behind it. It travels twice: the requester
// fills in width and height as the largest picture that fits, and the painting process overwrites
// the head with the real size and the title. The title has no terminator, so titleUnits alone
// gives its length.
struct SectionHead {
  uint32_t magic;
  int32_t width;
  int32_t height;
  uint32_t titleUnits;
  char16_t title[kMaxTitle];
};

// One client print in progress on this thread. Entries live in the stack frame of
// DefaultPrintClient and link to the one that was current before, so nested prints form a chain
// with the innermost first.
struct PrintTarget {
  HWND window;
  HDC context;
  PrintTarget* previous;
};
thread_local PrintTarget* t_print;
std::atomic<bool> g_everyFaceFixed{false};

// Uses the Win32 convention that a colour index plus one, cast to HBRUSH, is accepted by FillRect
// as a system brush, so there is no brush to create or delete.
HBRUSH SystemBrush(int index) { return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(index + 1)); }

void Band(HDC context, int left, int top, int right, int bottom, int color) {
  if (right <= left || bottom <= top) return;
  RECT r{left, top, right, bottom};
  FillRect(context, &r, SystemBrush(color));
}

// Two one-pixel lines on the top and left, two on the bottom and right.
void Edge(HDC context, RECT r, int topLeft, int bottomRight) {
  Band(context, r.left, r.top, r.right, r.top + 1, topLeft);
  Band(context, r.left, r.top, r.left + 1, r.bottom, topLeft);
  Band(context, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
  Band(context, r.right - 1, r.top, r.right, r.bottom, bottomRight);
}

// A 32-bit top-down bitmap selected into a memory context.
class Canvas {
 public:
  // Leaves bits_ null on each early return, also for an empty size, and the destructor copes with
  // whatever was created up to then. Callers have to ask Valid() before they use the context or
  // the bits.
  Canvas(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels)
      return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes row 0 the top row. With 32 bits a pixel the rows have no padding,
    // which lets PaintPicture copy width times height pixels in one piece.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    context_ = CreateCompatibleDC(nullptr);
    if (context_ == nullptr) return;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(context_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr || bits == nullptr) return;
    old_ = SelectObject(context_, bitmap_);
    bits_ = static_cast<const uint32_t*>(bits);
  }
  ~Canvas() {
    // A bitmap that is still selected into a context cannot be deleted, so the old one goes back
    // in first.
    if (context_ != nullptr && old_ != nullptr) SelectObject(context_, old_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (context_ != nullptr) DeleteDC(context_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool Valid() const { return bits_ != nullptr; }
  HDC Context() const { return context_; }
  const uint32_t* Bits() const { return bits_; }

 private:
  HDC context_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  const uint32_t* bits_ = nullptr;
};

std::u16string TitleOf(HWND window) {
  std::u16string title(kMaxTitle + 1, u'\0');
  const int length = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
  title.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return title;
}

// The layer's default frame: the raised edge of a dialog or sizing frame (or the one-pixel border),
// the caption with the title and the close box, and the sunken edge of WS_EX_CLIENTEDGE.
void DrawFrame(HWND window, HDC context, const RECT& outer, const RECT& client) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  const int width = outer.right, height = outer.bottom;
  // Everything outside the client area is the frame's; the client's picture covers the rest.
  Band(context, 0, 0, width, client.top, COLOR_BTNFACE);
  Band(context, 0, client.bottom, width, height, COLOR_BTNFACE);
  Band(context, 0, client.top, client.left, client.bottom, COLOR_BTNFACE);
  Band(context, client.right, client.top, width, client.bottom, COLOR_BTNFACE);
  const int clientEdge = (exStyle & WS_EX_CLIENTEDGE) ? 2 : 0;
  // client.left holds the frame plus the two pixels of the client edge, if there is one. With
  // client.left at 5 and WS_EX_CLIENTEDGE set, frame is 3 and gets both rings below.
  const int frame = std::max(0, static_cast<int>(client.left) - clientEdge);
  if (frame == 1) {
    Edge(context, outer, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
  } else if (frame >= 2) {
    Edge(context, outer, COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    Edge(context, RECT{1, 1, width - 1, height - 1}, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
  }
  if ((style & WS_CAPTION) == WS_CAPTION) {
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    const bool active = GetActiveWindow() == window;
    const int top = frame, bottom = frame + caption - 1;  // a line of the frame's colour under it
    Band(context, frame, top, width - frame, bottom, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    int textRight = width - frame - 2;
    if (style & WS_SYSMENU) {
      // For a caption height of 19, a frame of 3 and a width of 200, the band covers rows 3 to 20,
      // side is 14 and the box spans x 181 to 195 and y 5 to 19, right and bottom excluded.
      const int side = caption - 5;
      RECT box{width - frame - 2 - side, top + 2, width - frame - 2, top + 2 + side};
      Band(context, box.left, box.top, box.right, box.bottom, COLOR_BTNFACE);
      Edge(context, box, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
      const COLORREF cross = GetSysColor(COLOR_BTNTEXT);
      for (int i = 4; i < side - 4; ++i) {
        SetPixelV(context, box.left + i, box.top + i, cross);
        SetPixelV(context, box.left + i + 1, box.top + i, cross);
        SetPixelV(context, box.right - 1 - i, box.top + i, cross);
        SetPixelV(context, box.right - 2 - i, box.top + i, cross);
      }
      textRight = box.left - 2;
    }
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    HFONT font = nullptr;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HGDIOBJ oldFont = font != nullptr ? SelectObject(context, font) : nullptr;
    const int oldMode = SetBkMode(context, TRANSPARENT);
    const COLORREF oldColor =
        SetTextColor(context, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    const std::u16string title = TitleOf(window);
    RECT text{frame + 4, top, textRight, bottom};
    DrawTextW(context, title.c_str(), static_cast<int>(title.size()), &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SetTextColor(context, oldColor);
    SetBkMode(context, oldMode);
    // The caption font has to leave the context before it is deleted.
    if (oldFont != nullptr) SelectObject(context, oldFont);
    if (font != nullptr) DeleteObject(font);
  }
  if (clientEdge) {
    RECT sunken{client.left - 2, client.top - 2, client.right + 2, client.bottom + 2};
    Edge(context, sunken, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    Edge(context, RECT{sunken.left + 1, sunken.top + 1, sunken.right - 1, sunken.bottom - 1}, COLOR_3DDKSHADOW,
         COLOR_3DLIGHT);
  }
}

// The window's rectangle from its own origin, and its client area's in the same coordinates.
bool Geometry(HWND window, RECT& outer, RECT& client) {
  RECT screen{}, inner{};
  POINT origin{0, 0};
  if (!GetWindowRect(window, &screen) || !GetClientRect(window, &inner) || !ClientToScreen(window, &origin))
    return false;
  // A window from (100, 50) to (300, 200) whose 194 by 125 client area starts at (103, 72) on the
  // screen gives outer {0, 0, 200, 150} and client {3, 22, 197, 147}.
  outer = RECT{0, 0, screen.right - screen.left, screen.bottom - screen.top};
  const int left = origin.x - screen.left, top = origin.y - screen.top;
  client = RECT{left, top, left + inner.right, top + inner.bottom};
  return true;
}

// Paints the window here (its thread) into a picture.
bool PaintPicture(HWND window, WindowPicture& picture, int maxWidth, int maxHeight) {
  RECT outer{}, client{};
  if (!Geometry(window, outer, client)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // A window of zero width or height is pictured as one pixel that way, the same rule
  // PerformPictureOperation uses for the size it reports, so the two agree.
  const int width = std::max(1, static_cast<int>(outer.right)), height = std::max(1, static_cast<int>(outer.bottom));
  // The window may have grown since its size was asked for; refusing here keeps the pixels inside
  // the requester's section.
  if (width > maxWidth || height > maxHeight) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  Canvas canvas(width, height);
  if (!canvas.Valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Sent without PRF_CHECKVISIBLE, so a hidden window is pictured too; DefaultPrint adds that flag
  // for the children.
  SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(canvas.Context()),
               PRF_CHILDREN | PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND);
  if (!IsWindow(window)) {  // it went while it painted
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(canvas.Bits(), canvas.Bits() + static_cast<size_t>(width) * static_cast<size_t>(height));
  // The top byte of a 32-bit GDI pixel carries no colour. Clearing it makes equal colours equal as
  // numbers, so pixels can be compared directly.
  for (uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;
  picture.title = TitleOf(window);
  return true;
}

// Returns 1 once the head and the pixels are written and 0 otherwise. After the claim this
// function has to close the handle, whether or not the painting worked.
LRESULT PaintIntoSection(HWND window, HANDLE section, DWORD senderPid) {
  // Only a section the requester itself handed to this process is written.
  if (!ClaimHandleFromProcess(section, senderPid)) return 0;
  LRESULT result = 0;
  // Maps just the head at first, because the limits in it decide whether there is anything to
  // paint. They are copied out, so a later change in the shared memory does not affect the checks.
  if (auto* head = static_cast<SectionHead*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(SectionHead)))) {
    const int maxWidth = head->width, maxHeight = head->height;
    UnmapViewOfFile(head);
    WindowPicture picture;
    if (maxWidth > 0 && maxHeight > 0 && maxWidth <= kMaxSide && maxHeight <= kMaxSide &&
        PaintPicture(window, picture, maxWidth, maxHeight)) {
      // Maps what this picture needs, which may be less than the section holds: 300 by 200 pixels
      // take 528 + 240000 = 240528 bytes.
      const size_t bytes = sizeof(SectionHead) + picture.pixels.size() * sizeof(uint32_t);
      if (auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, bytes))) {
        SectionHead out{};
        out.magic = kPictureMagic;
        out.width = picture.width;
        out.height = picture.height;
        out.titleUnits = static_cast<uint32_t>(std::min<size_t>(picture.title.size(), kMaxTitle));
        memcpy(out.title, picture.title.data(), out.titleUnits * sizeof(char16_t));
        memcpy(view, &out, sizeof out);
        memcpy(view + sizeof out, picture.pixels.data(), picture.pixels.size() * sizeof(uint32_t));
        UnmapViewOfFile(view);
        result = 1;
      }
    }
  }
  CloseHandle(section);
  return result;
}

// A picture of a window of another process: its size, then the pixels in a section of ours.
bool PictureFromOtherProcess(HWND window, DWORD processId, WindowPicture& picture) {
  // Up to three tries, since the size and the picture are two requests and the window can change
  // in between. If it reports 300 by 200 and then grows to 320 by 200, the painter refuses and the
  // next round makes a larger section.
  for (int attempt = 0; attempt < 3; ++attempt) {
    LRESULT size = 0;
    if (!CallWindowOperation(window, kOperationPictureSize, 0, &size)) return false;
    const int width = static_cast<int>((size >> 16) & 0xFFFF), height = static_cast<int>(size & 0xFFFF);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    const uint64_t bytes = sizeof(SectionHead) + static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                        static_cast<DWORD>(bytes), nullptr);
    if (section == nullptr) return false;
    auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, static_cast<size_t>(bytes)));
    if (view == nullptr) {
      CloseHandle(section);
      return false;
    }
    // magic stays zero here, so a section that the other side did not fill in fails the check on
    // the way back.
    SectionHead limits{};
    limits.width = width;
    limits.height = height;
    memcpy(view, &limits, sizeof limits);
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId);
    HANDLE remote = nullptr;
    const bool handed = process != nullptr &&
                        DuplicateHandle(GetCurrentProcess(), section, process, &remote, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (process != nullptr) CloseHandle(process);
    LRESULT painted = 0;
    const bool asked =
        handed && CallWindowOperation(window, kOperationPictureInto, reinterpret_cast<WPARAM>(remote), &painted);
    // Read before the cleanup below, whose calls could replace it.
    const DWORD error = GetLastError();
    bool done = false;
    if (asked && painted) {
      // Copied out before it is checked, so the values that pass are the ones used, whatever
      // happens in the shared memory meanwhile. A size beyond the section's would make the pixel
      // copy run past the view.
      SectionHead head;
      memcpy(&head, view, sizeof head);
      if (head.magic == kPictureMagic && head.width > 0 && head.height > 0 && head.width <= width &&
          head.height <= height && head.titleUnits <= kMaxTitle) {
        picture.width = head.width;
        picture.height = head.height;
        picture.title.assign(head.title, head.titleUnits);
        const auto* pixels = reinterpret_cast<const uint32_t*>(view + sizeof head);
        picture.pixels.assign(pixels, pixels + static_cast<size_t>(head.width) * static_cast<size_t>(head.height));
        done = true;
      }
    }
    UnmapViewOfFile(view);
    CloseHandle(section);
    if (done) return true;
    if (!handed || !asked) {
      SetLastError(handed ? error : ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // Not painted: the window went, or grew between the two requests (then ask again).
    if (!IsWindow(window)) break;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// libpng reports its errors by jumping back here; nothing that needs destruction lives in this frame.
bool EncodePng(FILE* file, const WindowPicture& picture, const char* title, bool asciiTitle, const char* size,
               png_bytep row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; a later libpng error comes back here with a nonzero value, so one
  // block releases the structures for both cases. The libpng calls further down therefore need no
  // checks of their own.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text texts[2]{};
  // Plain ASCII goes into a tEXt chunk; anything else needs iTXT, the chunk whose text is defined
  // as UTF-8.
  texts[0].compression = asciiTitle ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
  texts[0].key = const_cast<png_charp>("Title");
  texts[0].text = const_cast<png_charp>(title);
  texts[0].text_length = strlen(title);
  texts[1].compression = PNG_TEXT_COMPRESSION_NONE;
  texts[1].key = const_cast<png_charp>("Size");
  texts[1].text = const_cast<png_charp>(size);
  texts[1].text_length = strlen(size);
  png_set_text(png, info, texts, 2);
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y) {
    const uint32_t* source = picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width);
    for (int x = 0; x < picture.width; ++x) {
      // Unpacks 0x00RRGGBB into red, green, blue: 0x204080 becomes 0x20, 0x40, 0x80.
      row[x * 3] = static_cast<png_byte>(source[x] >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(source[x] >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(source[x]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void DrawEveryFaceAsTestFace(bool on) { g_everyFaceFixed.store(on, std::memory_order_relaxed); }

bool EveryFaceFixed() { return g_everyFaceFixed.load(std::memory_order_relaxed); }

// Searches from the innermost print outwards. Null means that this thread is not inside
// DefaultPrintClient for that window.
HDC PrintTargetOf(HWND window) {
  for (PrintTarget* t = t_print; t != nullptr; t = t->previous)
    if (t->window == window) return t->context;
  return nullptr;
}

// Answers by having the window paint itself. The entry is in this stack frame, so it is linked
// before WM_PAINT is sent and unlinked once SendMessageW returns; left in the chain, t_print would
// point at a dead frame.
LRESULT DefaultPrintClient(HWND window, HDC context) {
  if (context == nullptr) return 0;
  PrintTarget target{window, context, t_print};
  t_print = &target;
  SendMessageW(window, WM_PAINT, 0, 0);
  t_print = target.previous;
  return 0;
}

// The frame goes straight to the given context, the rest through the inside bitmap, whose edges
// clip the children to the client area. An empty client area gives no valid Canvas, and then the
// frame is all that is drawn.
LRESULT DefaultPrint(HWND window, HDC context, DWORD flags) {
  if (context == nullptr) return 0;
  if ((flags & PRF_CHECKVISIBLE) && !(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_VISIBLE)) return 0;
  RECT outer{}, client{};
  if (!Geometry(window, outer, client)) return 0;
  if (flags & PRF_NONCLIENT) DrawFrame(window, context, outer, client);
  if (!(flags & (PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN))) return 0;
  const int width = client.right - client.left, height = client.bottom - client.top;
  Canvas inside(width, height);
  if (!inside.Valid()) return 0;
  // Background, client area, then children: each step may cover what came before it, so the order
  // matters.
  if (flags & PRF_ERASEBKGND) SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(inside.Context()), 0);
  if (flags & PRF_CLIENT) SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(inside.Context()), flags);
  if (flags & PRF_CHILDREN) {
    HWND first = GetWindow(window, GW_CHILD);
    // GW_HWNDLAST is the bottom of the z-order and GW_HWNDPREV climbs towards the top, so
    // overlapping siblings end up as on the screen.
    for (HWND child = first ? GetWindow(first, GW_HWNDLAST) : nullptr; child != nullptr;
         child = GetWindow(child, GW_HWNDPREV)) {
      if (!(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)) & WS_VISIBLE)) continue;
      RECT place{};
      if (!GetWindowRect(child, &place)) continue;
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
      Canvas picture(place.right - place.left, place.bottom - place.top);
      if (!picture.Valid()) continue;
      SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(picture.Context()), flags | PRF_CHECKVISIBLE);
      BitBlt(inside.Context(), place.left, place.top, place.right - place.left, place.bottom - place.top,
             picture.Context(), 0, 0, SRCCOPY);
    }
  }
  BitBlt(context, client.left, client.top, width, height, inside.Context(), 0, 0, SRCCOPY);
  return 0;
}

LRESULT PerformPictureOperation(HWND window, int operation, WPARAM argument, DWORD senderPid) {
  switch (operation) {
    case kOperationPictureSize: {
      RECT outer{}, client{};
      if (!Geometry(window, outer, client)) return 0;
      // Each side is held to 16 bits so that the two cannot run into each other: 300 by 200 packs
      // to 19661000. Zero becomes 1, which leaves a result of 0 free to mean failure.
      const LRESULT width = std::clamp<LRESULT>(outer.right, 1, 0xFFFF), height = std::clamp<LRESULT>(outer.bottom, 1, 0xFFFF);
      return width << 16 | height;
    }
    case kOperationPictureHere:
      // Only ever sent from within this process (the endpoint refuses it).
      if (senderPid != static_cast<DWORD>(getpid())) return 0;
      return PaintPicture(window, *reinterpret_cast<WindowPicture*>(argument), kMaxSide, kMaxSide) ? 1 : 0;
    case kOperationPictureInto: return PaintIntoSection(window, reinterpret_cast<HANDLE>(argument), senderPid);
    default: return 0;
  }
}

bool PictureWindow(HWND window, WindowPicture& picture) {
  DWORD processId = 0;
  if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (processId != static_cast<DWORD>(getpid())) return PictureFromOtherProcess(window, processId, picture);
  // Painted into a local and moved over on success, so a failure leaves the caller's picture as it
  // was.
  WindowPicture painted;
  LRESULT done = 0;
  // Cleared so that an old error is not taken for the reason when nothing was painted.
  SetLastError(0);
  if (!CallWindowOperation(window, kOperationPictureHere, reinterpret_cast<WPARAM>(&painted), &done)) return false;
  if (!done) {
    if (GetLastError() == 0 || !IsWindow(window)) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  picture = std::move(painted);
  return true;
}

bool WritePicturePng(const WindowPicture& picture, const std::string& path) {
  // EncodePng walks width times height pixels without looking at the vector's size, so the two
  // have to match here.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > kMaxSide || picture.height > kMaxSide ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string title = Utf16ToUtf8(picture.title);
  bool ascii = true;
  for (char c : title) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != 0;
  char size[32];
  snprintf(size, sizeof size, "%dx%d", picture.width, picture.height);
  // The row buffer lives here rather than in EncodePng, because a jump out of libpng would skip
  // its destructor.
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * 3);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return false;
  }
  const bool encoded = EncodePng(file, picture, title.c_str(), ascii, size, row.data());
  // The file is closed even after a failed encoding. A failed close counts as well, since buffered
  // data may not be written until then.
  const bool closed = fclose(file) == 0;
  if (!encoded || !closed) {
    unlink(path.c_str());  // no half picture stays behind
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

// The picture comes first, so no file is opened when the window cannot be pictured.
bool SnapshotWindow(HWND window, const std::string& path) {
  WindowPicture picture;
  return PictureWindow(window, picture) && WritePicturePng(picture, path);
}

}  // namespace QivPlat
