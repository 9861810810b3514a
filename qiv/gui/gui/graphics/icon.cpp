#include "qiv/gui/gui/graphics/icon.h"

#include <new>

#include "plat/com.h"
#include "plat/screen.h"
#include "plat/shellapi.h"
#include "plat/shlwapi.h"
#include "plat/winuser.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/desktop/screen.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/graphics/maskpaint_internal.h"
#include "qiv/gui/gui/graphics/resource.h"
#include "qiv/gui/gui/window/drawobjects_internal.h"
#include "qiv/gui/gui/window/family_internal.h"
#include "qiv/gui/gui/window/menu_internal.h"
#include "qiv/gui/gui/window/userevent_internal.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiGui {

// The bodies of icons and pointers: four handles by kind (see the header), destroyed with the body
// when it owns them.
struct IconImp : QivGuiBase::Reference {
  bool owns = false;
  HICON handles[4] = {nullptr, nullptr, nullptr, nullptr};
};

struct PointerImp : QivGuiBase::Reference {
  bool owns = false;
  HICON handles[4] = {nullptr, nullptr, nullptr, nullptr};
};

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;

template <class Imp>
Imp* NewImp() {
  void* memory = QivGuiBase::AllocParticle(sizeof(Imp));
  return memory != nullptr ? new (memory) Imp : nullptr;
}

template <class Imp>
void ReleaseImp(Imp* imp, BOOL(WINAPI* destroy)(HICON)) {
  if (imp == nullptr || !imp->Unlink()) return;
  if (imp->owns)
    for (HICON h : imp->handles)
      if (h != nullptr) destroy(h);
  imp->~Imp();
  QivGuiBase::FreeParticle(sizeof(Imp), imp);
}

// Takes the body of another icon or pointer, giving up the own one.
template <class Imp>
void ShareImp(Imp*& imp, Imp* other, BOOL(WINAPI* destroy)(HICON)) {
  if (other == imp) return;
  if (other != nullptr) other->Link();
  ReleaseImp(imp, destroy);
  imp = other;
}

// Puts a handle into the slot of its kind, destroying the one it replaces when the body owns it;
// without a body the handle is destroyed.
template <class Imp>
void StoreHandle(Imp* imp, HICON handle, int (*kindOf)(HICON), BOOL(WINAPI* destroy)(HICON)) {
  if (handle == nullptr) return;
  if (imp == nullptr) {
    destroy(handle);
    return;
  }
  const int kind = kindOf(handle);
  if (imp->handles[kind] != nullptr && imp->owns) destroy(imp->handles[kind]);
  imp->handles[kind] = handle;
}

// Fills an owning body with the handles made of the bitmaps; a later one of a kind wins.
template <class Imp>
void StoreBitmaps(Imp* imp, const QivGuiBase::PtrStore<Bitmap>& bitmaps, HICON (*make)(const Bitmap&, int&),
                  BOOL(WINAPI* destroy)(HICON)) {
  if (imp == nullptr) return;
  imp->owns = true;
  for (unsigned i = 1; i <= bitmaps.GetCount(); ++i) {
    const Bitmap* bitmap = bitmaps.GetValue(i);
    if (bitmap == nullptr) continue;
    int kind = 0;
    HICON handle = make(*bitmap, kind);
    if (handle == nullptr) continue;
    if (imp->handles[kind] != nullptr) destroy(imp->handles[kind]);
    imp->handles[kind] = handle;
  }
}

HICON First(const HICON (&handles)[4]) {
  for (HICON h : handles)
    if (h != nullptr) return h;
  return nullptr;
}

// The size and colour of an icon handle from its bitmaps (which are deleted again).
bool Describe(HICON handle, Dimension& size, bool& colour) {
  ICONINFO info{};
  if (handle == nullptr || !GetIconInfo(handle, &info)) return false;
  BITMAP b{};
  bool ok;
  if (info.hbmColor != nullptr) {
    ok = GetObjectW(info.hbmColor, sizeof b, &b) == static_cast<int>(sizeof b);
    size = Dimension(b.bmWidth, b.bmHeight);
    colour = b.bmPlanes > 1 || b.bmBitsPixel > 1;
  } else {
    ok = GetObjectW(info.hbmMask, sizeof b, &b) == static_cast<int>(sizeof b);
    size = Dimension(b.bmWidth, b.bmHeight / 2);
    colour = false;
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return ok;
}

int IconKind(HICON handle) {
  Dimension size;
  bool colour = false;
  if (!Describe(handle, size, colour)) return 0;
  const Dimension large = Icon::GetSize(true), small = Icon::GetSize(false);
  if (size.width == large.width && size.height == large.height) return colour ? 0 : 1;
  if (size.width == small.width && size.height == small.height) return colour ? 2 : 3;
  return 0;
}

int PointerKind(HICON handle) {
  Dimension size;
  bool colour = false;
  if (!Describe(handle, size, colour)) return 0;
  const Dimension cursor = Pointer::GetSize();
  return size.width == cursor.width && size.height == cursor.height && !colour ? 1 : 0;
}

HBITMAP Duplicate(HBITMAP source, const BITMAP& info) {
  HBITMAP copy = CreateBitmap(info.bmWidth, info.bmHeight, 1, info.bmBitsPixel * info.bmPlanes, nullptr);
  if (copy == nullptr) return nullptr;
  HDC from = CreateCompatibleDC(nullptr);
  HDC to = CreateCompatibleDC(nullptr);
  HGDIOBJ a = SelectObject(from, source);
  HGDIOBJ b = SelectObject(to, copy);
  const bool ok = a != nullptr && b != nullptr && BitBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, SRCCOPY);
  if (a != nullptr) SelectObject(from, a);
  if (b != nullptr) SelectObject(to, b);
  DeleteDC(from);
  DeleteDC(to);
  if (!ok) {
    DeleteObject(copy);
    return nullptr;
  }
  return copy;
}

// The icon or cursor of a bitmap: black painted under the background mask, which is the mask part
// (a clear one without it; for a pointer too, where the platform would make none).
HICON Convert(const Bitmap& bitmap, bool icon, int& kind) {
  HBITMAP image = bitmap.GetHandle(0);
  HBITMAP mask = bitmap.GetHandle(2);
  BITMAP info{};
  if (image == nullptr || GetObjectW(image, sizeof info, &info) != static_cast<int>(sizeof info)) return nullptr;
  const bool mono = info.bmPlanes * info.bmBitsPixel == 1;
  if (icon) {
    const Dimension l = Icon::GetSize(true), s = Icon::GetSize(false);
    const long long large = static_cast<long long>(l.width) * l.height, small = static_cast<long long>(s.width) * s.height;
    const long long area = static_cast<long long>(info.bmWidth) * info.bmHeight;
    const bool isSmall = small < large && area < (large - small) / 2;
    kind = mono ? (isSmall ? 3 : 1) : (isSmall ? 2 : 0);
  } else {
    kind = mono ? 1 : 0;
  }
  HBITMAP colour = image;
  HBITMAP painted = nullptr;
  if (mask != nullptr) {
    painted = Duplicate(image, info);
    if (painted != nullptr && PaintMask(painted, mask, RGB(0, 0, 0), info.bmWidth, info.bmHeight)) colour = painted;
  }
  HBITMAP blank = nullptr;
  if (mask == nullptr) {
    blank = CreateBitmap(info.bmWidth, info.bmHeight, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = blank != nullptr ? SelectObject(dc, blank) : nullptr;
    if (old != nullptr) {
      PatBlt(dc, 0, 0, info.bmWidth, info.bmHeight, BLACKNESS);
      SelectObject(dc, old);
    }
    DeleteDC(dc);
    mask = blank;
  }
  ICONINFO made{icon ? TRUE : FALSE, static_cast<DWORD>(info.bmWidth / 2), static_cast<DWORD>(info.bmHeight / 2), mask,
                colour};
  HICON result = mask != nullptr ? CreateIconIndirect(&made) : nullptr;
  if (painted != nullptr) DeleteObject(painted);
  if (blank != nullptr) DeleteObject(blank);
  return result;
}

Point HotSpotOf(HICON handle) {
  ICONINFO info{};
  if (handle == nullptr || !GetIconInfo(handle, &info)) return Point();
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return Point(static_cast<LONG>(info.xHotspot), static_cast<LONG>(info.yHotspot));
}

// The library's splitter pointers: a black bar with an arrowhead on each side, outlined in white on
// a transparent ground; the row splitter is the column splitter turned by 90 degrees.
HCURSOR MakeSplitter(bool rows) {
  constexpr int n = 32;
  bool figure[n][n] = {};
  for (int y = 6; y <= 26; ++y) figure[y][15] = true;
  for (int y = 12; y <= 20; ++y) {
    const int d = y > 16 ? y - 16 : 16 - y;
    for (int x = 10 + d; x <= 14; ++x) figure[y][x] = true;
    for (int x = 16; x <= 20 - d; ++x) figure[y][x] = true;
  }
  unsigned char andPlane[n * 4], xorPlane[n * 4];
  for (int i = 0; i < n * 4; ++i) andPlane[i] = 0xFF, xorPlane[i] = 0;
  auto set = [](unsigned char* plane, int x, int y, bool on) {
    unsigned char& b = plane[y * 4 + x / 8];
    const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
    b = on ? (b | bit) : (b & ~bit);
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int fy = rows ? x : y, fx = rows ? y : x;
      bool black = figure[fy][fx], outline = false;
      for (int dy = -1; dy <= 1 && !black; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int ny = fy + dy, nx = fx + dx;
          if (ny >= 0 && ny < n && nx >= 0 && nx < n && figure[ny][nx]) outline = true;
        }
      if (black || outline) {
        set(andPlane, x, y, false);
        set(xorPlane, x, y, outline && !black);
      }
    }
  return CreateCursor(GetModuleHandleW(nullptr), 16, 16, n, n, andPlane, xorPlane);
}

LPCSTR CursorId(StdPointer which) {
  switch (which) {
    case StdPointerWait: return MAKEINTRESOURCEA(32514);
    case StdPointerAppStarting: return MAKEINTRESOURCEA(32650);
    case StdPointerCross: return MAKEINTRESOURCEA(32515);
    case StdPointerNo: return MAKEINTRESOURCEA(32648);
    case StdPointerHelp: return MAKEINTRESOURCEA(32651);
    case StdPointerIBeam: return MAKEINTRESOURCEA(32513);
    case StdPointerUpArrow: return MAKEINTRESOURCEA(32516);
    case StdPointerHand: return MAKEINTRESOURCEA(32649);
    case StdPointerMove: return MAKEINTRESOURCEA(32646);
    case StdPointerSizeWE: return MAKEINTRESOURCEA(32644);
    case StdPointerSizeNS: return MAKEINTRESOURCEA(32645);
    case StdPointerSizeNWSE: return MAKEINTRESOURCEA(32642);
    case StdPointerSizeNESW: return MAKEINTRESOURCEA(32643);
    default: return MAKEINTRESOURCEA(32512);
  }
}

AnsiStr Trimmed(const AnsiStr& text) {
  const char* s = text.GetStr();
  unsigned begin = 0, end = text.GetLen();
  while (begin < end && (s[begin] == ' ' || s[begin] == '\t' || s[begin] == '\r' || s[begin] == '\n')) ++begin;
  while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
  if (end - begin >= 2 && s[begin] == '"' && s[end - 1] == '"') {
    ++begin;
    --end;
  }
  return AnsiStr(s + begin, end - begin);
}

unsigned int DecimalOf(const AnsiStr& text) {
  const char* s = text.GetStr();
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return 0;
  unsigned long long value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + static_cast<unsigned>(*s - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (*s != 0) return 0;
  return negative ? static_cast<unsigned int>(0u - static_cast<unsigned int>(value)) : static_cast<unsigned int>(value);
}

Icon Parse(const AnsiStr& location, bool large, bool fallback);

Icon DefaultIcon(const char16_t* association, bool large, bool fallback) {
  AnsiStr text;
  IQueryAssociations* query = nullptr;
  if (SUCCEEDED(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query)))) {
    DWORD length = 0;
    if (SUCCEEDED(query->Init(ASSOCF_NONE, association, nullptr, nullptr)) &&
        SUCCEEDED(query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_DEFAULTICON, nullptr, nullptr, &length)) && length > 0 &&
        length < 32768) {
      void* memory = QivGuiBase::AllocParticle(length * sizeof(char16_t));
      auto* buffer = static_cast<char16_t*>(memory);
      if (buffer != nullptr &&
          SUCCEEDED(query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_DEFAULTICON, nullptr, buffer, &length)))
        text = AnsiStr(buffer);
      if (memory != nullptr) QivGuiBase::FreeParticle(length * sizeof(char16_t), memory);
    }
    query->Release();
  }
  return Parse(text, large, fallback);
}

Icon Parse(const AnsiStr& location, bool large, bool fallback) {
  AnsiStr path, rest;
  {
    QivGuiBase::TokenIterator parts(location, ",", true);
    if (parts.ToNext()) {
      path = parts.GetToken();
      if (path.GetLen() < location.GetLen()) rest = AnsiStr(location.GetStr() + path.GetLen() + 1);
    }
  }
  path = Trimmed(path);
  const unsigned int index = DecimalOf(Trimmed(rest));
  if (path.IsValid()) {
    if (Icon::GetCount(path) > 0) {
      Icon icon(path, index, large, !large);
      if (icon) return icon;
    } else {
      Bitmap image(Icon::GetSize(large), path);
      Icon icon(&image);
      if (icon) return icon;
    }
  }
  if (location == AnsiStr(".") || !fallback) return Icon();
  return DefaultIcon(u".", large, false);
}

}  // namespace

// ---- Icon ----

Icon::Icon() : imp_(NewImp<IconImp>()) {}

void Icon::Store(HICON handle) { StoreHandle(imp_, handle, IconKind, DestroyIcon); }

namespace {

HICON IconOf(const Bitmap& bitmap, int& kind) { return Convert(bitmap, true, kind); }

}  // namespace

Icon::Icon(const QivGuiBase::PtrStore<Bitmap>& bitmaps) : imp_(NewImp<IconImp>()) {
  StoreBitmaps(imp_, bitmaps, IconOf, DestroyIcon);
}

Icon::Icon(const AnsiStr& path, unsigned int index, bool noSmall, bool noLarge) : imp_(NewImp<IconImp>()) {
  if (imp_ == nullptr) return;
  imp_->owns = true;
  if ((noSmall && noLarge) || !path.IsValid()) return;
  const QivGuiBase::WideStr file(path);
  auto extract = [&](unsigned int at) {
    HICON large = nullptr, small = nullptr;
    ExtractIconExW(file.GetStr(), static_cast<int>(at), noLarge ? nullptr : &large, noSmall ? nullptr : &small, 1);
    imp_->handles[0] = large;
    imp_->handles[2] = small;
    return large != nullptr || small != nullptr;
  };
  if (index == 0 || index == 0xFFFFFFFFu) {
    extract(0);
  } else if (!extract(index)) {
    extract(0);
  }
}

Icon::Icon(const ResID& id) : imp_(NewImp<IconImp>()) {
  if (imp_ == nullptr) return;
  imp_->owns = true;
  const Dimension large = GetSize(true), small = GetSize(false);
  const UINT flags[4] = {LR_DEFAULTCOLOR, LR_MONOCHROME, LR_DEFAULTCOLOR, LR_MONOCHROME};
  for (int kind = 0; kind < 4; ++kind) {
    const Dimension& size = kind < 2 ? large : small;
    imp_->handles[kind] = static_cast<HICON>(LoadImageA(id.file.GetHandle(), MAKEINTRESOURCEA(id.number), IMAGE_ICON,
                                                        size.width, size.height, flags[kind]));
  }
}

Icon::Icon(HICON handle, bool copy) : imp_(NewImp<IconImp>()) {
  if (imp_ == nullptr) return;
  imp_->owns = true;
  Store(copy ? (handle != nullptr ? CopyIcon(handle) : nullptr) : handle);
}

Icon::Icon(const Bitmap* bitmap) : imp_(NewImp<IconImp>()) {
  if (imp_ == nullptr) return;
  imp_->owns = true;
  int kind = 0;
  HICON handle = bitmap != nullptr ? Convert(*bitmap, true, kind) : nullptr;
  imp_->handles[kind] = handle;
}

Icon::Icon(StdIcon which) : imp_(NewImp<IconImp>()) {
  if (imp_ == nullptr) return;
  LPCSTR id = MAKEINTRESOURCEA(32513);  // error
  if (which == StdIconQuestion) id = MAKEINTRESOURCEA(32514);
  else if (which == StdIconWarning) id = MAKEINTRESOURCEA(32515);
  else if (which == StdIconInformation) id = MAKEINTRESOURCEA(32516);
  HICON handle = LoadIconA(nullptr, id);
  if (handle != nullptr) imp_->handles[IconKind(handle)] = handle;
}

Icon::Icon(const Icon& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

Icon& Icon::operator=(const Icon& other) {
  ShareImp(imp_, other.imp_, DestroyIcon);
  return *this;
}

Icon::~Icon() {
  DetachIcon(this);
  Release();
}

void Icon::Release() {
  ReleaseImp(imp_, DestroyIcon);
  imp_ = nullptr;
}

void Icon::Clear() {
  Release();
  imp_ = NewImp<IconImp>();
}

Icon::operator bool() const { return imp_ != nullptr && First(imp_->handles) != nullptr; }

HICON Icon::GetHandle(unsigned int which) const {
  if (imp_ == nullptr) return nullptr;
  switch (which) {
    case 1: return imp_->handles[0];
    case 2: return imp_->handles[2];
    case 3: return imp_->handles[1];
    case 4: return imp_->handles[3];
    default: return First(imp_->handles);
  }
}

Point Icon::GetHotSpot() const { return HotSpotOf(GetHandle(0)); }

Dimension Icon::GetSize(bool large) {
  return large ? Dimension(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON))
               : Dimension(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
}

unsigned int Icon::GetCount(const AnsiStr& path) {
  if (!path.IsValid()) return 0;
  const QivGuiBase::WideStr file(path);
  return static_cast<unsigned int>(
      reinterpret_cast<uintptr_t>(ExtractIconW(GetModuleHandleW(nullptr), file.GetStr(), 0xFFFFFFFFu)));
}

Icon Icon::ParseLocation(const AnsiStr& location, bool large) { return Parse(location, large, true); }
Icon Icon::GetDocumentDefault(bool large) { return DefaultIcon(u".", large, false); }
Icon Icon::GetFolderDefault(bool large) { return DefaultIcon(u"Folder", large, true); }

// ---- Pointer ----

Pointer::Pointer() : imp_(NewImp<PointerImp>()) {}

void Pointer::Store(HICON handle) { StoreHandle(imp_, handle, PointerKind, DestroyCursor); }

namespace {

HICON PointerOf(const Bitmap& bitmap, int& kind) {
  Bitmap stretched(bitmap);
  const Dimension size = stretched.GetSize();
  kind = 0;
  if (size.width > 0 && size.height > 0) stretched.Stretch(Pointer::GetSize());
  return Convert(stretched, false, kind);
}

}  // namespace

Pointer::Pointer(const QivGuiBase::PtrStore<Bitmap>& bitmaps) : imp_(NewImp<PointerImp>()) {
  StoreBitmaps(imp_, bitmaps, PointerOf, DestroyCursor);
}

Pointer::Pointer(const ResID& id) : imp_(NewImp<PointerImp>()) {
  if (imp_ == nullptr) return;
  imp_->owns = true;
  const Dimension size = GetSize();
  const UINT flags[4] = {LR_DEFAULTCOLOR, LR_MONOCHROME, LR_DEFAULTCOLOR, LR_MONOCHROME};
  for (int kind = 0; kind < 4; ++kind)
    imp_->handles[kind] = static_cast<HICON>(LoadImageA(id.file.GetHandle(), MAKEINTRESOURCEA(id.number), IMAGE_CURSOR,
                                                        size.width, size.height, flags[kind]));
}

Pointer::Pointer(HICON handle, bool copy) : imp_(NewImp<PointerImp>()) {
  if (imp_ == nullptr) return;
  imp_->owns = true;
  Store(copy ? (handle != nullptr ? CopyIcon(handle) : nullptr) : handle);
}

Pointer::Pointer(const Bitmap* bitmap) : imp_(NewImp<PointerImp>()) {
  if (imp_ == nullptr) return;
  imp_->owns = true;
  int kind = 0;
  HICON handle = bitmap != nullptr ? PointerOf(*bitmap, kind) : nullptr;
  imp_->handles[kind] = handle;
}

Pointer::Pointer(StdPointer which) : imp_(NewImp<PointerImp>()) {
  if (imp_ == nullptr) return;
  HCURSOR handle;
  if (which == StdPointerColumnSplit || which == StdPointerRowSplit) {
    handle = MakeSplitter(which == StdPointerRowSplit);
    imp_->owns = true;
  } else {
    handle = LoadCursorA(nullptr, CursorId(which));
  }
  if (handle != nullptr) imp_->handles[PointerKind(handle)] = handle;
}

Pointer::Pointer(const Pointer& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

Pointer& Pointer::operator=(const Pointer& other) {
  ShareImp(imp_, other.imp_, DestroyCursor);
  return *this;
}

Pointer::~Pointer() {
  DetachPointer(this);
  Release();
}

void Pointer::Release() {
  ReleaseImp(imp_, DestroyCursor);
  imp_ = nullptr;
}

void Pointer::Clear() {
  Release();
  imp_ = NewImp<PointerImp>();
}

Pointer::operator bool() const { return imp_ != nullptr && First(imp_->handles) != nullptr; }

HICON Pointer::GetHandle(unsigned int which) const {
  if (imp_ == nullptr) return nullptr;
  if (which >= 1 && which <= 4) return imp_->handles[which - 1];
  return First(imp_->handles);
}

Point Pointer::GetHotSpot() const { return HotSpotOf(GetHandle(0)); }

Dimension Pointer::GetSize() { return Dimension(GetSystemMetrics(SM_CXCURSOR), GetSystemMetrics(SM_CYCURSOR)); }

Point Pointer::GetPosition() {
  Point at;
  GetCursorPos(&at);
  return at;
}

Point Pointer::GetPosition(const Window* window) {
  const Point at = GetPosition();
  return window != nullptr ? Screen::ConvertToHandle(window->GetHandle(), at, ReadingLeftToRight) : at;
}

Point Pointer::GetPosition(const Control* control) {
  const Point at = GetPosition();
  return control != nullptr ? Screen::ConvertToHandle(control->GetHandle(), at, ReadingLeftToRight) : at;
}

void Pointer::SetPosition(const Point& at) { SetCursorPos(at.x, at.y); }

void Pointer::SetPosition(const Control* control, const Point& at) {
  const Point p = control != nullptr ? Screen::ConvertToScreen(control->GetHandle(), at, ReadingLeftToRight) : at;
  SetCursorPos(p.x, p.y);
}

void Pointer::SetPosition(const Window* window, const Point& at) {
  const Point p = window != nullptr ? Screen::ConvertToScreen(window->GetHandle(), at, ReadingLeftToRight) : at;
  SetCursorPos(p.x, p.y);
}

void Pointer::Show() { ShowCursor(TRUE); }
void Pointer::Hide() { ShowCursor(FALSE); }

// ---- what windows and menus take of icons and pointers ----

HICON IconHandle(const Icon* icon, bool small) {
  if (icon == nullptr) return nullptr;
  HICON wanted = icon->GetHandle(small ? 2 : 1);
  return wanted != nullptr ? wanted : icon->GetHandle(small ? 1 : 2);
}

HCURSOR PointerHandle(const Pointer* pointer) { return pointer != nullptr ? pointer->GetHandle(0) : nullptr; }

Pointer* StandardPointer(unsigned which) {
  // Made once and kept for the process's life: the pointer scopes of every thread show them.
  static Pointer* wait = new (std::nothrow) Pointer(StdPointerWait);
  static Pointer* starting = new (std::nothrow) Pointer(StdPointerAppStarting);
  return which == 1 ? wait : which == 2 ? starting : nullptr;
}

}  // namespace QivGuiGui

namespace QivGuiGui {

HBITMAP ItemBitmap(const Icon* icon, const Icon* overlay, HMENU menu) {
  if (icon == nullptr || !*icon) return nullptr;
  int width = GetSystemMetrics(SM_CXMENUCHECK), height = GetSystemMetrics(SM_CYMENUCHECK);
  // An icon a little larger than the check mark keeps its own size.
  ICONINFO info{};
  if (GetIconInfo(icon->GetHandle(0), &info)) {
    BITMAP b{};
    if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof b, &b) == static_cast<int>(sizeof b) &&
        b.bmWidth > 0 && b.bmHeight > 0 && b.bmWidth * 4 < width * 5 && b.bmHeight * 4 < height * 5) {
      width = b.bmWidth;
      height = b.bmHeight;
    }
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ oldBitmap = bitmap != nullptr ? SelectObject(dc, bitmap) : nullptr;
  if (oldBitmap != nullptr) {
    MENUINFO mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_BACKGROUND;
    HBRUSH own = nullptr;
    HBRUSH back = GetMenuInfo(menu, &mi) && mi.hbrBack != nullptr ? mi.hbrBack : nullptr;
    const auto value = reinterpret_cast<uintptr_t>(back);
    if (back == nullptr || (value >= 1 && value <= 29))
      back = own = CreateSolidBrush(GetSysColor(back == nullptr ? COLOR_MENU : static_cast<int>(value - 1)));
    HGDIOBJ oldBrush = back != nullptr ? SelectObject(dc, back) : nullptr;
    PatBlt(dc, 0, 0, width, height, PATCOPY);
    if (oldBrush != nullptr) SelectObject(dc, oldBrush);
    if (own != nullptr) DeleteObject(own);
    const bool small = GetSystemMetrics(SM_CXSMICON) >= GetSystemMetrics(SM_CXMENUCHECK) &&
                       GetSystemMetrics(SM_CYSMICON) >= GetSystemMetrics(SM_CYMENUCHECK);
    auto draw = [&](const Icon* which) {
      if (which == nullptr || !*which) return;
      HICON handle = small && which->GetHandle(2) != nullptr ? which->GetHandle(2) : which->GetHandle(0);
      DrawIconEx(dc, 0, 0, handle, width, height, 0, nullptr, DI_NORMAL);
    };
    draw(icon);
    draw(overlay);
    SelectObject(dc, oldBitmap);
  }
  DeleteDC(dc);
  if (screen != nullptr) DeleteDC(screen);
  return oldBitmap != nullptr ? bitmap : (bitmap != nullptr ? (DeleteObject(bitmap), nullptr) : nullptr);
}

}  // namespace QivGuiGui
