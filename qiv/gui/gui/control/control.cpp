// The control base: kinds, the classes and styles of the type codes, the three ways a control comes
// to its window, the common operations and destruction.

#include "qiv/gui/gui/control/control.h"

#include <new>

#include "plat/dialog.h"
#include "plat/gdi.h"
#include "plat/module.h"
#include "plat/nls.h"
#include "plat/windows.h"
#include "qiv/gui/gui/control/control_util_internal.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/control_internal.h"
#include "qiv/gui/gui/window/wintable.h"

namespace QivGuiGui {

using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;
using QivGuiBase::Rect;

// --- Shared helpers ---

std::u16string Wide(const AnsiStr& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), reinterpret_cast<LPWSTR>(out.data()),
                        n);
  return out;
}

AnsiStr WindowText(HWND window) {
  const int length = window != nullptr ? GetWindowTextLengthW(window) : 0;
  if (length <= 0) return AnsiStr();
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(window, reinterpret_cast<LPWSTR>(text.data()), length + 1);
  return got > 0 ? AnsiStr(text.c_str(), static_cast<unsigned>(got)) : AnsiStr();
}

DWORD StyleOf(HWND window) { return window ? static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) : 0; }

void SetStyleBits(HWND window, DWORD set, DWORD clear) {
  if (window == nullptr) return;
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>((StyleOf(window) & ~clear) | set));
}

bool ClassIs(HWND window, const char16_t* name) {
  char16_t buffer[64] = {};
  if (window == nullptr || GetClassNameW(window, reinterpret_cast<LPWSTR>(buffer), 64) <= 0) return false;
  const char16_t* a = buffer;
  const char16_t* b = name;
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return *a == *b;
}

LRESULT Send(HWND window, UINT message, WPARAM p1, LPARAM p2) {
  return window != nullptr ? SendMessageW(window, message, p1, p2) : 0;
}

namespace {

constexpr DWORD kChildTab = WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP;  // 0x50030000
constexpr DWORD kChildGroup = WS_CHILD | WS_VISIBLE | WS_GROUP;           // 0x50020000
constexpr DWORD kBoxRight = BS_LEFTTEXT | BS_RIGHT;

// The kinds and the kind of their base; 0 ends a chain.
struct KindBase {
  unsigned kind;
  unsigned base;
};
constexpr KindBase kKinds[] = {
    {10, 0},    {20, 10},   {30, 20},   {40, 20},   {50, 20},   {60, 50},   {70, 50},   {80, 10},
    {90, 80},   {100, 90},  {110, 90},  {120, 90},  {130, 90},  {131, 90},  {140, 130}, {150, 80},
    {160, 80},  {170, 160}, {180, 160}, {185, 180}, {190, 170}, {200, 80},  {210, 10},  {220, 210},
    {225, 210}, {230, 210}, {240, 230}, {250, 230}, {300, 10},  {310, 10},  {320, 10},  {330, 10},
};

unsigned BaseOf(unsigned kind) {
  for (const KindBase& k : kKinds)
    if (k.kind == kind) return k.base;
  return 0;
}

// The window class and style of a type code; false for codes that make no window of their own.
bool ClassAndStyle(unsigned code, AlignType align, bool border, const char16_t*& cls, DWORD& style) {
  const bool right = align == AlignRight;
  const bool center = align == AlignCenter;
  switch (code) {
    case 2: cls = u"scrollbar"; style = kChildTab | 0x1; break;
    case 3: cls = u"scrollbar"; style = kChildTab; break;
    case 6: cls = u"button"; style = kChildTab | BS_AUTORADIOBUTTON | (right ? kBoxRight : 0); break;
    case 7: cls = u"button"; style = kChildTab | BS_AUTOCHECKBOX | (right ? kBoxRight : 0); break;
    case 8: cls = u"button"; style = kChildTab | BS_AUTO3STATE | (right ? kBoxRight : 0); break;
    case 9: cls = u"button"; style = kChildTab | BS_PUSHBUTTON; break;
    case 10: cls = u"SysLink"; style = kChildTab; break;
    case 11: cls = u"button"; style = kChildTab | BS_DEFPUSHBUTTON; break;
    case 12: cls = u"button"; style = kChildGroup | BS_GROUPBOX | (right ? kBoxRight : 0); break;
    case 13: cls = u"edit"; style = kChildTab | msg::kEsAutoHScroll; break;
    case 14: cls = u"edit"; style = kChildTab | 0x10c4; break;
    case 15: cls = RichEditClassName(); style = kChildTab | 0x91c4; break;
    case 16: cls = u"edit"; style = kChildTab | 0xa0; break;
    case 17: cls = u"static"; style = kChildGroup | (center ? SS_CENTER : right ? SS_RIGHT : 0); break;
    case 18: cls = u"combobox"; style = 0x50230043; break;
    case 19: cls = u"combobox"; style = 0x50230042; break;
    case 20: cls = u"listbox"; style = 0x50231151; break;
    case 21: cls = u"listbox"; style = 0x50231951; break;
    case 22: cls = u"msctls_progress32"; style = kChildGroup; break;
    case 23: cls = u"SysAnimate32"; style = kChildGroup; break;
    default: return false;
  }
  if (code >= 13 && code <= 16) style |= center ? msg::kEsCenter : right ? msg::kEsRight : 0;
  if (border) style |= WS_BORDER;
  return true;
}

bool IsBar(const ControlImp* c) { return c->typeCode >= 2 && c->typeCode <= 5; }
bool IsWindowBar(const ControlImp* c) { return c->typeCode == 4 || c->typeCode == 5; }

ControlImp* NewImp(Control* owner, Window* parent, unsigned typeCode) {
  void* memory = QivGuiBase::AllocParticle(sizeof(ControlImp));
  if (memory == nullptr) return nullptr;
  auto* imp = new (memory) ControlImp();
  imp->control = owner;
  imp->parent = parent;
  imp->typeCode = typeCode;
  return imp;
}

// Without memory a control stays without a window; every operation acts on a null handle.
ControlImp& NoImp() {
  static struct None : ControlImp {
  } none;
  return none;
}

void InitBar(Control* control) {
  if (IsBar(control->GetImp())) InitScrollBar(*control->GetImp());
}

// Hiding or disabling the window that has the focus hands the focus on and lets the mouse go.
void LeaveFocus(HWND window, Window* parent) {
  if (window == nullptr) return;
  if (GetFocus() == window && parent != nullptr && parent->GetHandle() != nullptr) {
    HWND next = GetNextDlgTabItem(parent->GetHandle(), window, FALSE);
    if (next != nullptr && next != window) ::SetFocus(next);
  }
  if (GetCapture() == window) ReleaseCapture();
}

}  // namespace

// --- The control state ---

unsigned ControlImp::TypeCode() const {
  if (typeCode == 10) return 131;  // the link button routes by its kind
  return typeCode;
}

bool ControlImp::IsEnabled() const {
  if (typeCode == 4 || typeCode == 5) return enabled;
  return handle != nullptr && (StyleOf(handle) & WS_DISABLED) == 0;
}

HWND ControlImp::ParentHandle() const { return parent != nullptr ? parent->GetHandle() : nullptr; }


// --- Construction and destruction ---

Control::Control(Window* parent, HWND window, bool owns) : imp_(NewImp(this, parent, 1)) {
  if (imp_ == nullptr) {
    imp_ = &NoImp();
    return;
  }
  imp_->ownsWindow = owns;
  imp_->id = window != nullptr ? static_cast<unsigned>(GetDlgCtrlID(window)) : 0;
  imp_->handle = window;
  if (window != nullptr) ControlTable().Insert(window, imp_);
}

Control::Control(Window* parent, const ResID&) : imp_(NewImp(this, parent, 1)) {
  if (imp_ == nullptr) imp_ = &NoImp();
}

Control::Control(Window* parent, const ID& id, unsigned typeCode) : imp_(NewImp(this, parent, typeCode)) {
  if (imp_ == nullptr) {
    imp_ = &NoImp();
    return;
  }
  imp_->id = id;
  imp_->ownsWindow = false;
  HWND parentHandle = parent != nullptr ? parent->GetHandle() : nullptr;
  imp_->handle = parentHandle != nullptr ? GetDlgItem(parentHandle, static_cast<int>(id)) : nullptr;
  if (imp_->handle != nullptr) ControlTable().Insert(imp_->handle, imp_);
  InitBar(this);
}

Control::Control(Window* parent, const ID& id, const Point& position, const Dimension& size, unsigned typeCode,
                 AlignType align, bool border, DWORD exStyle)
    : imp_(NewImp(this, parent, typeCode)) {
  if (imp_ == nullptr) {
    imp_ = &NoImp();
    return;
  }
  imp_->id = id;
  if (imp_->id == 0 && parent != nullptr) imp_->id = parent->GetFreeChildID();
  const char16_t* cls = nullptr;
  DWORD style = 0;
  if (!ClassAndStyle(typeCode, align, border, cls, style)) return;
  HWND parentHandle = parent != nullptr ? parent->GetHandle() : nullptr;
  imp_->handle = CreateWindowExW(exStyle, reinterpret_cast<LPCWSTR>(cls), u"", style, position.x, position.y, size.width,
                                 size.height, parentHandle,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(imp_->id)), GetModuleHandleA(nullptr),
                                 nullptr);
  if (imp_->handle == nullptr) return;
  ControlTable().Insert(imp_->handle, imp_);
  if (parentHandle != nullptr) {
    LRESULT font = SendMessageW(parentHandle, WM_GETFONT, 0, 0);
    SendMessageW(imp_->handle, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
  }
  InitBar(this);
}

Control::Control(WindowImp* window, unsigned typeCode)
    : imp_(NewImp(this, window != nullptr ? window->owner : nullptr, typeCode)) {
  if (imp_ == nullptr) {
    imp_ = &NoImp();
    return;
  }
  imp_->ownsWindow = false;
  InitBar(this);
}

Control::~Control() {
  ControlImp* imp = imp_;
  if (imp == &NoImp()) return;
  if (!IsWindowBar(imp) && imp->handle != nullptr) {
    HWND handle = imp->handle;
    ControlTable().RemoveValue(imp);
    imp->handle = nullptr;
    if (imp->ownsWindow && IsWindow(handle)) DestroyWindow(handle);
  }
  // Also when the window went first (WM_DESTROY): no lookup may find the state again.
  ControlTable().RemoveValue(imp);
  delete imp->inner;
  imp->~ControlImp();
  QivGuiBase::FreeParticle(sizeof(ControlImp), imp);
}

bool Control::IsKindOf(unsigned kind) const {
  for (unsigned k = GetKind(); k != 0; k = BaseOf(k))
    if (k == kind) return true;
  return false;
}

// --- Common operations ---

HWND Control::GetHandle(unsigned) const { return imp_->handle; }
ID Control::GetID() const { return imp_->id; }
Window* Control::GetParent() const { return imp_->parent; }

HWND ScrollBarOwner(const ControlImp& c) {
  if (c.typeCode == 4 || c.typeCode == 5) return c.parent != nullptr ? c.parent->GetHandle() : nullptr;
  return c.ParentHandle();
}

void Control::NotifyParent(UINT code) const {
  HWND parent = imp_->ParentHandle();
  if (parent == nullptr || imp_->handle == nullptr) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(imp_->id, code), reinterpret_cast<LPARAM>(imp_->handle));
}

Font* Control::GetFont() const { return imp_->font; }

namespace {

// The font operation of controls: WM_SETFONT, and for owner-drawn list and combo boxes the item
// height of the font's text (and a list box's horizontal extent again).
Font* ApplyFont(ControlImp* imp_, Font* font, bool redraw) {
  Font* previous = imp_->font;
  imp_->font = font;
  HWND handle = imp_->handle;
  if (handle == nullptr) return previous;
  HFONT fontHandle = font != nullptr ? font->GetHandle() : nullptr;
  SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(fontHandle), redraw ? TRUE : FALSE);
  const bool combo = imp_->typeCode == 18 || imp_->typeCode == 19;
  const bool list = imp_->typeCode == 20 || imp_->typeCode == 21;
  if ((combo || list) && (StyleOf(handle) & msg::kOwnerDrawFixed)) {
    HDC context = imp_->context != nullptr ? imp_->context : GetDC(handle);
    if (context != nullptr) {
      HGDIOBJ old = fontHandle != nullptr ? SelectObject(context, fontHandle) : nullptr;
      TEXTMETRICW metrics{};
      const bool measured = GetTextMetricsW(context, &metrics) != FALSE;
      if (old != nullptr) SelectObject(context, old);
      if (context != imp_->context) ReleaseDC(handle, context);
      if (measured)
        SendMessageW(handle, combo ? msg::kCbSetItemHeight : msg::kLbSetItemHeight, 0, static_cast<LPARAM>(metrics.tmHeight));
    }
    if (list && (StyleOf(handle) & WS_HSCROLL)) RecomputeExtent(*imp_);
  }
  return previous;
}

}  // namespace

Font* Control::SetFont(Font* font) { return ApplyFont(imp_, font, true); }
void ControlImp::SetFont(Font* f) { ApplyFont(this, f, false); }

void Control::SetBackgroundBrush(Brush* brush) { imp_->background = brush; }
Brush* Control::GetBackgroundBrush() const { return imp_->background; }

void Control::Enable(bool on) {
  imp_->enabled = on;
  HWND handle = imp_->handle;
  if (IsBar(imp_)) {
    EnableBarArrows(*imp_, on);
    return;
  }
  if (handle == nullptr) return;
  if (imp_->typeCode == 14 || imp_->typeCode == 15) {
    const DWORD style = StyleOf(handle);
    EnableOwnBars(handle, (style & WS_VSCROLL) != 0, (style & WS_HSCROLL) != 0, on);
  }
  if (!on) LeaveFocus(handle, imp_->parent);
  EnableWindow(handle, on ? TRUE : FALSE);
}

bool Control::IsEnabled() const { return imp_->IsEnabled(); }

void Control::Show() {
  imp_->visible = true;
  if (IsBar(imp_)) {
    ShowBar(*imp_, true);
    return;
  }
  if (imp_->handle != nullptr) ShowWindow(imp_->handle, SW_SHOW);
}

void Control::Hide() {
  imp_->visible = false;
  if (IsBar(imp_)) {
    ShowBar(*imp_, false);
    return;
  }
  if (imp_->handle == nullptr) return;
  LeaveFocus(imp_->handle, imp_->parent);
  ShowWindow(imp_->handle, SW_HIDE);
}

bool Control::IsVisible() const {
  if (IsWindowBar(imp_)) {
    HWND owner = ScrollBarOwner(*imp_);
    return owner != nullptr && IsWindowVisible(owner) && imp_->visible;
  }
  if (IsBar(imp_)) return imp_->handle != nullptr && IsWindowVisible(imp_->handle) && imp_->visible;
  return (StyleOf(imp_->handle) & WS_VISIBLE) != 0;
}

Point Control::GetPosition() const {
  const Rect r = GetWindowRect();
  return Point(r.left, r.top);
}

Dimension Control::GetSize() const {
  const Rect r = GetWindowRect();
  return Dimension(r.right - r.left, r.bottom - r.top);
}

Rect Control::GetWindowRect() const {
  Rect r;
  if (imp_->handle == nullptr || !::GetWindowRect(imp_->handle, &r)) return Rect();
  if (StyleOf(imp_->handle) & WS_CHILD) {
    HWND parent = ::GetParent(imp_->handle);
    if (parent != nullptr) MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&r), 2);
  }
  return r;
}

Rect Control::GetCanvasRect() const {
  Rect r;
  if (imp_->handle == nullptr || !GetClientRect(imp_->handle, &r)) return Rect();
  return r;
}

namespace {
constexpr UINT kPlace = SWP_NOACTIVATE | SWP_NOZORDER;
}  // namespace

void Control::SetPosition(const Point& p) { SetWindowPos(imp_->handle, nullptr, p.x, p.y, 0, 0, kPlace | SWP_NOSIZE); }

void Control::SetSize(const Dimension& d) {
  SetWindowPos(imp_->handle, nullptr, 0, 0, d.width, d.height, kPlace | SWP_NOMOVE);
}

void Control::SetWindowRect(const Rect& r) {
  SetWindowPos(imp_->handle, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, kPlace);
}

void Control::SetCanvasRect(const Rect& r) {
  RECT outer{}, inner{};
  if (imp_->handle == nullptr || !::GetWindowRect(imp_->handle, &outer) || !GetClientRect(imp_->handle, &inner)) return;
  // The frame around the client area stays as it is: the window grows by it.
  const LONG frameX = (outer.right - outer.left) - (inner.right - inner.left);
  const LONG frameY = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  SetWindowPos(imp_->handle, nullptr, 0, 0, r.right - r.left + frameX, r.bottom - r.top + frameY, kPlace | SWP_NOMOVE);
}

bool Control::HasFocus() const { return imp_->handle != nullptr && GetFocus() == imp_->handle; }
void Control::SetFocus() { ::SetFocus(imp_->handle); }
bool Control::HasTabStop() const { return (StyleOf(imp_->handle) & WS_TABSTOP) != 0; }
void Control::SetTabStop(bool on) { SetStyleBits(imp_->handle, on ? WS_TABSTOP : 0, on ? 0 : WS_TABSTOP); }

bool Control::IsTop() const {
  HWND handle = imp_->handle;
  return handle != nullptr && GetTopWindow(::GetParent(handle)) == handle;
}

void Control::ToTop() {
  HWND handle = imp_->handle;
  if (handle == nullptr) return;
  SetWindowPos(handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const DWORD style = StyleOf(handle);
  if ((style & (WS_CHILD | WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE) {
    if (IsIconic(handle)) ShowWindow(handle, SW_RESTORE);
    BringWindowToTop(handle);
    SetForegroundWindow(handle);
  }
}

void Control::Invalidate() { InvalidateRect(imp_->handle, nullptr, TRUE); }
void Control::Invalidate(const Rect& r) { InvalidateRect(imp_->handle, &r, TRUE); }
void Control::Validate() { ValidateRect(imp_->handle, nullptr); }
void Control::Validate(const Rect& r) { ValidateRect(imp_->handle, &r); }
void Control::Update() { UpdateWindow(imp_->handle); }
void Control::Update(const Rect&) { UpdateWindow(imp_->handle); }

void Control::RePaint() {
  InvalidateRect(imp_->handle, nullptr, TRUE);
  UpdateWindow(imp_->handle);
}

void Control::RePaint(const Rect& r) {
  InvalidateRect(imp_->handle, &r, TRUE);
  UpdateWindow(imp_->handle);
}

void Control::SetRePaintMode(bool on) {
  Send(imp_->handle, WM_SETREDRAW, on ? TRUE : FALSE, 0);
  if (on) InvalidateRect(imp_->handle, nullptr, TRUE);
}

bool Control::IsRePaintMode() const {
  return ClassIs(imp_->handle, u"listbox") && (StyleOf(imp_->handle) & msg::kLbsNoRedraw) == 0;
}

}  // namespace QivGuiGui
