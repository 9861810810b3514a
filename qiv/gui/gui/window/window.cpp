// Window objects, the library's window procedures, the dispatch of messages to event operations and
// the window lookups of the application object.

#include "qiv/gui/gui/window/window.h"

#include <atomic>
#include <new>

#include "plat/clock.h"
#include "plat/module.h"
#include "plat/msgqueue.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "plat/windows.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/module/visiblecount_internal.h"
#include "qiv/gui/gui/window/control_internal.h"
#include "qiv/gui/gui/window/family_internal.h"
#include "qiv/gui/gui/window/userevent_internal.h"
#include "qiv/gui/gui/window/wintable.h"
#include "qiv/gui/gui/window/drawobjects_internal.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/dialogs/findreplace_internal.h"
#include "plat/draw.h"
#include "plat/winctrl.h"
#include "plat/dialog.h"
#include "plat/screen.h"

namespace QivGuiGui {

namespace {

// Private notification codes that Repost puts in place of a control's own focus codes. They come
// back through the queue as WM_COMMAND, and ControlCommand then calls the enter and leave
// handlers.
constexpr UINT kEditEnter = 0x1000;
constexpr UINT kEditLeave = 0x1001;
constexpr UINT kDeadChar = 0x0103;
constexpr UINT kSysDeadChar = 0x0107;
constexpr UINT kGetDlgCode = 0x0087;
constexpr UINT kDisplayChange = 0x007E;
constexpr UINT kTimeChange = 0x001E;
constexpr UINT kSysColorChange = 0x0015;
constexpr UINT kGetFont = 0x0031;
constexpr WPARAM kSetIconTitleFont = 0x22;
constexpr WPARAM kSetNonClientMetrics = 0x2A;
constexpr WPARAM kSetHighContrast = 0x43;
constexpr UINT kPrintClient = 0x0318;
constexpr UINT kInitMenu = 0x0116;
constexpr UINT kMenuSelect = 0x011F;
constexpr UINT kIconEraseBkgnd = 0x0027;
constexpr UINT kCtlColorFirst = 0x0132;
constexpr UINT kCtlColorLast = 0x0138;
constexpr UINT kCtlColorMsgBox = 0x0132;
constexpr UINT kCtlColorBtn = 0x0135;
constexpr UINT kCtlColorDlg = 0x0136;
constexpr UINT kCtlColorStatic = 0x0138;
constexpr UINT kQueryDragIcon = 0x0037;
// Highest handle value that stands for a system colour. Such a handle is the colour's index plus
// one, so 1 to 29 cover the indexes 0 to 28.
constexpr uintptr_t kLastSystemColorHandle = 29;
constexpr int kScrollEnd = 8;

// The table holds untyped pointers, so nothing but a WindowImp may be stored in it. The result is
// null for a null handle and for a window that the library does not manage.
WindowImp* FindImp(HWND handle) { return handle ? static_cast<WindowImp*>(WindowTable().Find(handle)) : nullptr; }
ControlImp* FindControlImp(HWND handle) {
  return handle ? static_cast<ControlImp*>(ControlTable().Find(handle)) : nullptr;
}

// A window procedure has no parameter to spare for the kind, so each kind gets an instance of its
// own that passes it on. The window table is not needed to know it.
template <int Kind>
LRESULT CALLBACK KindProcedure(HWND window, UINT message, WPARAM p1, LPARAM p2) {
  return Window::Dispatch(window, message, p1, p2, Kind);
}

bool IsScrollBar(const ControlImp* c) { return c != nullptr && (c->TypeCode() == 2 || c->TypeCode() == 3); }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

bool ActivatableTopLevel(HWND window) {
  // Comparing the masked style with WS_VISIBLE tests three things at once: the visible bit is set,
  // and the child and disabled bits are clear.
  return (StyleOf(window) & (WS_VISIBLE | WS_CHILD | WS_DISABLED)) == WS_VISIBLE;
}

void BringToFront(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  BringWindowToTop(window);
  SetForegroundWindow(window);
}

// Halves away from zero, with the sign reversed: a wheel turned away from the user scrolls up.
int WheelSteps(int delta) {
  // With WHEEL_DELTA at 120, a delta of 120 gives 1 step and returns -1, 60 also returns -1, 59
  // returns 0 and -60 returns 1. Negative values are rounded on their magnitude because C++
  // division truncates towards zero.
  int steps = delta >= 0 ? (delta + WHEEL_DELTA / 2) / WHEEL_DELTA : -((-delta + WHEEL_DELTA / 2) / WHEEL_DELTA);
  return -steps;
}

}  // namespace

// The numbers are the ones that arrive as kind in Dispatch and that the dispatcher compares with 0
// to 3; they must stay in step with its tests. A value outside the enumeration is treated as
// Created.
WNDPROC WindowProcedure(ProcKind kind) {
  switch (kind) {
    case ProcKind::Created: return &KindProcedure<0>;
    case ProcKind::Adopted: return &KindProcedure<1>;
    case ProcKind::Dialog: return &KindProcedure<2>;
    case ProcKind::Control: return &KindProcedure<3>;
  }
  return &KindProcedure<0>;
}

// --- Window objects ---

Window::Window(Window* parent) : Window(parent, WS_CHILD, nullptr, ProcKind::Created) {}

Window::Window(Window* parent, DWORD style, const char16_t* className, ProcKind kind) {
  void* memory = QivGuiBase::AllocParticle(sizeof(WindowImp));
  imp_ = memory ? new (memory) WindowImp() : nullptr;
  if (imp_ == nullptr) {
    // Without memory the object stays without a window; every operation acts on a null handle.
    static WindowImp none;
    // Shared by the objects whose allocation failed here. Returning before Create matters: Create
    // would enter this object as the owner, and the destructor tells the shared one by its owner
    // being someone else.
    imp_ = &none;
    return;
  }
  Create(parent, style, className, kind);
}

// Wraps a window that already exists. With ownsWindow false the destructor gives the window its
// former procedure back and leaves it open. A handle that is not a window leaves the object
// without one.
Window::Window(HWND existing, Window* parent, ProcKind kind, bool ownsWindow) {
  void* memory = QivGuiBase::AllocParticle(sizeof(WindowImp));
  imp_ = memory ? new (memory) WindowImp() : nullptr;
  if (imp_ == nullptr) {
    static WindowImp none;
    imp_ = &none;
    return;
  }
  imp_->owner = this;
  imp_->parent = parent;
  imp_->ownsWindow = ownsWindow;
  if (IsWindow(existing)) Attach(existing, kind);
}

void Window::Create(Window* parent, DWORD style, const char16_t* className, ProcKind kind) {
  imp_->owner = this;
  imp_->parent = parent;
  DWORD extra = (style & WS_CHILD) ? (WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_GROUP) : WS_CLIPCHILDREN;
  // The procedure is replaced in Attach, after this call returns. Messages sent during creation
  // therefore go to the class's own procedure and do not reach the object's handlers.
  HWND handle = CreateWindowExW(0, className ? className : u"window", u"", style | extra, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, parent ? parent->GetHandle() : nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (handle != nullptr) Attach(handle, kind);
}

void Window::Attach(HWND handle, ProcKind kind) {
  imp_->kind = kind;
  // The replaced procedure is kept for two uses: CallDefaultProcedure calls it for what the
  // handlers leave, and the destructor puts it back. Until the insertion below, messages find no
  // object and go to DefWindowProcW.
  imp_->previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProcedure(kind))));
  imp_->handle = handle;
  if (!WindowTable().Insert(handle, imp_)) {
    // A window the table cannot hold would get no events: give it its procedure back.
    SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(imp_->previous));
    imp_->previous = nullptr;
  }
}

Window::~Window() {
  WindowImp* imp = imp_;
  if (imp->owner != this) return;  // the shared object of a failed allocation
  HWND handle = imp->handle;
  // The count falls only for a window that was counted as visible. Clearing both marks right away
  // keeps a message sent by the steps below from finding the window still counted.
  if (imp->showState != 0 && imp->counted) --VisibleWindowCount();
  imp->showState = 0;
  imp->counted = false;
  if (handle != nullptr) {
    // IsWindow is asked again at each step because hiding sends messages, and a handler may
    // destroy the window. Derived objects are already gone here, so virtual handlers resolve to
    // Window's own.
    if (imp->ownsWindow && imp->control == nullptr && IsWindow(handle)) ShowWindow(handle, SW_HIDE);
    // The former procedure goes back before DestroyWindow, so that the messages of the destruction
    // do not enter an object that is being taken apart.
    if (IsWindow(handle) && imp->previous != nullptr)
      SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(imp->previous));
    imp->handle = nullptr;
    if (imp->ownsWindow && IsWindow(handle)) DestroyWindow(handle);
  }
  // Also when WM_DESTROY already took the handle out: no lookup may find the object again.
  WindowTable().RemoveValue(imp);
  // The memory came from AllocParticle with placement new, so the destructor is called by hand and
  // the block goes back with the same size it was taken with.
  imp->~WindowImp();
  QivGuiBase::FreeParticle(sizeof(WindowImp), imp);
}

bool Window::IsEnabled() const {
  if (ControlImp* c = FindControlImp(imp_->handle); c != nullptr && imp_->control != nullptr) return c->IsEnabled();
  return imp_->handle != nullptr && (StyleOf(imp_->handle) & WS_DISABLED) == 0;
}

void Window::Enable(bool on) {
  if (imp_->handle != nullptr) EnableWindow(imp_->handle, on ? TRUE : FALSE);
}

// Tries 19999 candidates from 5000 to 29998. The modulus grows by one per try, so the candidate
// changes even while the tick count stands still: ticks of 12345 give 7343 for n = 5001 and 7341
// for n = 5002. Only direct children are compared, and the number is not reserved: a second call
// before it is used may return the same one. 0 means that no free one was found.
ID Window::GetFreeChildID() const {
  auto used = [this](unsigned candidate) {
    for (HWND child = GetWindow(imp_->handle, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
      if (static_cast<unsigned>(GetWindowLongPtrW(child, GWLP_ID)) == candidate) return true;
    return false;
  };
  for (unsigned n = 5001; n <= 24999; ++n) {
    unsigned candidate = GetTickCount() % n + 5000;
    if (!used(candidate)) return candidate;
  }
  return 0;
}

bool Window::CreateTimer(const ID& id, unsigned milliseconds) {
  // Without a callback the timer arrives as WM_TIMER, which the dispatcher routes to the Timer
  // handler.
  return SetTimer(imp_->handle, id, milliseconds, nullptr) != 0;
}

bool Window::DestroyTimer(const ID& id) { return KillTimer(imp_->handle, id) != FALSE; }

bool Window::SetMouseTrap(bool on) {
  if (on) {
    // SetCapture does not report failure, so the result is taken from who holds the capture
    // afterwards. While it is held, mouse moves are routed to MouseDrag instead of MouseMove.
    SetCapture(imp_->handle);
    return imp_->handle != nullptr && GetCapture() == imp_->handle;
  }
  // Releases the capture only when this window holds it, so another window's is left alone.
  // Switching off what is not on counts as success.
  if (imp_->handle != nullptr && GetCapture() == imp_->handle) ReleaseCapture();
  return true;
}

bool Window::IsMouseTrap() const { return imp_->handle != nullptr && GetCapture() == imp_->handle; }

bool Window::CommandText(const QivGuiBase::AnsiStr& text) {
  // The send returns after the handler has run, so the caller's text need only live that long. The
  // result is true when TextCommand took the text; if it left it to the default, the dispatcher
  // answers 0 and this returns false.
  return SendMessageA(imp_->handle, TextEventMessage(), 0, reinterpret_cast<LPARAM>(text.GetStr())) ==
         static_cast<LRESULT>(kEventHandled);
}

void Window::SetRePaintMode(bool on) {
  // Paint reads this flag and leaves WM_PAINT to the default procedure while it is off. Expose may
  // have missed changes in that time, which is why switching back on invalidates the whole window.
  imp_->repaintMode = on;
  SendMessageW(imp_->handle, WM_SETREDRAW, on ? TRUE : FALSE, 0);
  if (on) InvalidateRect(imp_->handle, nullptr, TRUE);
}

void Window::Scroll(const POINT& delta, const RECT& area, bool clip) {
  // The delta is the movement of the view, so the contents go the other way: a y of 10 moves them
  // up by 10 pixels. The uncovered strip is invalidated and drawn by the next paint.
  ScrollWindowEx(imp_->handle, -delta.x, -delta.y, &area, clip ? &area : nullptr, nullptr, nullptr, SW_INVALIDATE);
}

// Looks in three places: the window's own brush, the parent's answer to a colour message, and the
// brush of the window class. The device context is there for the parent's handler to set colours
// in and is released once it has answered.
Brush Window::SearchBackground() const {
  if (imp_->background != nullptr) return *imp_->background;
  HWND window = imp_->handle;
  if (window == nullptr) return Brush();
  if (HWND parent = ::GetParent(window); parent != nullptr) {
    HDC dc = ::GetDC(window);
    const LRESULT answer =
        SendMessageW(parent, kCtlColorDlg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
    if (dc != nullptr) ReleaseDC(window, dc);
    if (answer != 0) return Brush::Lent(reinterpret_cast<HBRUSH>(answer));
  }
  return Brush::Lent(reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND)));
}

Font Window::SearchFont() const {
  if (imp_->font != nullptr) return *imp_->font;
  // Starts with the window itself and climbs its parents. An answer of 0 means that the window has
  // no font set, so the search goes on; if none answers, the result is a default Font.
  for (HWND window = imp_->handle; window != nullptr; window = ::GetParent(window)) {
    if (const LRESULT answer = SendMessageW(window, kGetFont, 0, 0); answer != 0)
      return Font::Lent(reinterpret_cast<HFONT>(answer));
  }
  return Font();
}

// --- The default procedure ---

namespace {

bool IsSystemColour(const void* handle) {
  // A handle in this range is a number and no drawing object, so it must not reach GetObjectW.
  // COLOR_WINDOW + 1, for example, is 6 and passes; SystemColour takes the 1 off again.
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return value >= 1 && value <= kLastSystemColorHandle;
}

COLORREF SystemColour(const void* handle) {
  return GetSysColor(static_cast<int>(reinterpret_cast<uintptr_t>(handle)) - 1) & 0xFFFFFF;
}

// The colour messages' own answer: the drawing objects of the child asking (a direct child of this
// window in the window table) where it has them, else this window's. The background brush answers
// the four messages of backgrounds and sets the context's background; the pen sets the text colour.
LRESULT OwnColours(const EventRecord& r, LRESULT result) {
  HWND asking = reinterpret_cast<HWND>(r.p2);
  // The parent test matters when a message was passed up more than one level: a grandparent then
  // finds no direct child and answers with its own objects.
  WindowImp* child = asking != nullptr && ::GetParent(asking) == r.window ? FindImp(asking) : nullptr;
  HDC dc = reinterpret_cast<HDC>(r.p1);
  const UINT m = r.message;
  if (m == kCtlColorMsgBox || m == kCtlColorBtn || m == kCtlColorDlg || m == kCtlColorStatic) {
    // A brush object without a handle counts as none, so the child falls back to this window's
    // brush and does not end up without a colour.
    const bool own = child != nullptr && child->background != nullptr && child->background->GetHandle() != nullptr;
    const Brush* brush = own ? child->background : r.imp->background;
    HBRUSH handle = brush != nullptr ? brush->GetHandle() : nullptr;
    if (handle != nullptr) {
      result = reinterpret_cast<LRESULT>(handle);
      if (dc != nullptr) {
        if (IsSystemColour(handle)) {
          SetBkMode(dc, OPAQUE);
          SetBkColor(dc, SystemColour(handle));
        } else {
          LOGBRUSH description{};
          // When the brush cannot be described, the text background becomes white, as for a solid
          // white brush. The brush itself is still the answer.
          if (GetObjectW(handle, sizeof description, &description) != static_cast<int>(sizeof description))
            description = LOGBRUSH{BS_SOLID, RGB(255, 255, 255), 0};
          if (description.lbStyle == BS_SOLID) {
            SetBkMode(dc, OPAQUE);
            SetBkColor(dc, description.lbColor);
          } else if (description.lbStyle == BS_HOLLOW) {
            // With a hollow brush the text must let what is behind it show through. Brushes with a
            // pattern have no single colour, so the last branch uses the window colour behind the
            // text.
            SetBkMode(dc, TRANSPARENT);
            SetBkColor(dc, 0);
          } else {
            SetBkMode(dc, OPAQUE);
            SetBkColor(dc, GetSysColor(COLOR_WINDOW) & 0xFFFFFF);
          }
        }
      }
    }
  }
  // Runs for every colour message that gets here, also those whose background brush was not looked
  // up above. It changes the text colour in the context and leaves the answer as it is.
  const bool ownPen = child != nullptr && child->pen != nullptr && child->pen->GetHandle() != nullptr;
  const Pen* pen = ownPen ? child->pen : r.imp->pen;
  HPEN handle = pen != nullptr ? pen->GetHandle() : nullptr;
  if (handle != nullptr && dc != nullptr) {
    COLORREF text = RGB(0, 0, 0);
    if (IsSystemColour(handle)) {
      text = SystemColour(handle);
    } else if (LOGPEN description{}; GetObjectW(handle, sizeof description, &description) == static_cast<int>(sizeof description)) {
      // A pen with a negative width stands for the window text colour; otherwise the pen's colour
      // is used. If the pen cannot be described, the text stays black.
      text = static_cast<int>(description.lopnWidth.x) < 0 ? GetSysColor(COLOR_WINDOWTEXT) & 0xFFFFFF : description.lopnColor;
    }
    SetTextColor(dc, text);
  }
  return result;
}

}  // namespace

// Calls what the window had before Attach, with the parameters as they stand in the record.
// DefWindowProcW takes over when there is no owner or no former procedure, as after a failed
// insertion into the table.
LRESULT CallDefaultProcedure(EventRecord& r) {
  if (r.imp == nullptr || r.imp->owner == nullptr || r.imp->previous == nullptr)
    return DefWindowProcW(r.window, r.message, r.p1, r.p2);
  LRESULT result = CallWindowProcW(r.imp->previous, r.window, r.message, r.p1, r.p2);
  // A hit on the system menu or the menu bar is reported as an error position when the window has
  // that menu's commands off, so the click does not open it.
  if (r.message == WM_NCHITTEST) {
    if (result == HTSYSMENU && !r.imp->owner->EnableSysMenuCommand()) return HTERROR;
    if (result == HTMENU && !r.imp->owner->EnableMenuCommand()) return HTERROR;
  } else if (r.message >= kCtlColorFirst && r.message <= kCtlColorLast) {
    HWND parent = r.imp->parent ? r.imp->parent->GetHandle() : nullptr;
    // The answers are layered: a parent of the library replaces the former procedure's colours,
    // and OwnColours then replaces them with this window's or the child's objects. Controls, kind
    // 3, skip that last step and keep the parent's answer.
    if (parent != nullptr && FindImp(parent) != nullptr) result = SendMessageA(parent, r.message, r.p1, r.p2);
    if (r.kind == 0 || r.kind == 1 || r.kind == 2) result = OwnColours(r, result);
  }
  return result;
}

long long Event::CallDefault() { return CallDefaultProcedure(*r_); }

long long Event::CallDefault(unsigned long long p1, long long p2) {
  // The new parameters are written into the record and stay there, so code that reads the event
  // after this call sees them too.
  r_->p1 = static_cast<WPARAM>(p1);
  r_->p2 = static_cast<LPARAM>(p2);
  return CallDefaultProcedure(*r_);
}

// --- Dispatch ---

class Dispatcher {
 public:
  // Lives for one message. It refers to the window and the record that Dispatch holds and owns
  // neither.
  Dispatcher(Window& w, EventRecord& r) : w_(w), r_(r) {}
  LRESULT Run();

 private:
  // Marks the message instead of calling the default procedure. Dispatch sees the mark after Run
  // and makes the call in one place; the 0 returned here is then not used.
  LRESULT Default() {
    r_.isDefault = true;
    return 0;
  }
  // Builds the event of the requested type over the record and calls the handler. The answer is 0
  // unless the handler leaves the default mark set, in which case Dispatch lets the default
  // procedure answer.
  template <class Evt, class Op>
  LRESULT Route(Op op) {
    Evt e(&r_);
    (w_.*op)(e);
    return 0;
  }
  LRESULT Command();
  LRESULT ControlCommand(ControlImp* control);
  LRESULT Repost(UINT code);
  // Here the handler's return value becomes the answer to the message, whereas Control below
  // answers 0. Both enter the control in the record before the event is built over it.
  LRESULT Notify(ControlImp* control) {
    r_.control = control;
    ControlEvt e(&r_);
    return static_cast<LRESULT>(w_.GenericNotify(e));
  }
  template <class Op>
  LRESULT Control(ControlImp* control, Op op) {
    r_.control = control;
    ControlEvt e(&r_);
    (w_.*op)(e);
    return 0;
  }
  LRESULT Key(bool down);
  LRESULT SysCommand();
  LRESULT Scroll(bool vertical);
  LRESULT Wheel();
  LRESULT Paint();
  LRESULT SetCursor();
  LRESULT DrawItem();
  LRESULT MeasureItem();
  // Owner-drawn items of other kinds: the control's notification when it is one of the library's.
  LRESULT OtherItem(UINT type) {
    if (type == ODT_MENU || type == ODT_COMBOBOX || type == ODT_BUTTON) return Default();
    ControlImp* item = FindControlImp(GetDlgItem(r_.window, static_cast<int>(r_.p1)));
    return item != nullptr ? Notify(item) : Default();
  }

  Window& w_;
  EventRecord& r_;
};

namespace {

// Passes the message on because the system sends it to top-level windows only. Returning TRUE
// keeps the enumeration going.
BOOL CALLBACK PassColorChange(HWND child, LPARAM) {
  SendMessageW(child, kSysColorChange, 0, 0);
  return TRUE;
}

// A top-level window that hears of changed system colours or interface fonts renews the objects that
// follow them, before its own handlers run.
void FollowSystemChange(HWND window, UINT message, WPARAM p1) {
  if (message != kSysColorChange && message != WM_SETTINGCHANGE) return;
  // Child windows stop here. They get the colour message from their top-level window, and without
  // this test each of them would rebuild the shared objects again.
  if (StyleOf(window) & WS_CHILD) return;
  if (message == kSysColorChange) {
    RebuildColorObjects();
    EnumChildWindows(window, PassColorChange, 0);
  } else if (p1 == kSetIconTitleFont || p1 == kSetNonClientMetrics || p1 == kSetHighContrast) {
    RebuildSystemFonts();
    ApplyFontsAgain();
  }
}

}  // namespace

// GenericEvent sees the message first and ends it unless it asks for the default; after that Run
// chooses the specific handler. A message that is still marked as default then goes to the
// procedure the window had before.
LRESULT Window::Dispatch(HWND window, UINT message, WPARAM p1, LPARAM p2, int kind) {
  FollowSystemChange(window, message, p1);
  EventRecord r;
  r.window = window;
  r.message = message;
  r.p1 = p1;
  r.p2 = p2;
  r.kind = kind;
  r.imp = FindImp(window);
  if (r.imp == nullptr || r.imp->owner == nullptr) {
    if (r.imp != nullptr) return CallDefaultProcedure(r);
    return DefWindowProcW(window, message, p1, p2);
  }
  Window& w = *r.imp->owner;
  Event e(&r);
  long long generic = w.GenericEvent(e);
  if (!r.isDefault) return static_cast<LRESULT>(generic);
  // Cleared so that the mark means something new from here on: that Run or the specific handler
  // wants the default procedure.
  r.isDefault = false;
  LRESULT result = Dispatcher(w, r).Run();
  if (r.isDefault) return CallDefaultProcedure(r);
  return result;
}

LRESULT Dispatcher::Run() {
  const UINT m = r_.message;
  // Identifiers from 0xC000 up are registered by name while the program runs, so they are not
  // constants and cannot be cases of the switch below.
  if (m >= 0xC000) {
    if (m == UserEventMessage()) {
      // The answer is the same whether the event was accepted or refused. A sender cannot tell
      // from it that its block or handle was turned down.
      ReceiveUserEvent(r_, [this](UserEvt& e) { w_.UserCommand(e); });
      return static_cast<LRESULT>(kEventHandled);
    }
    if (m == TextEventMessage()) {
      TextEvt e(&r_);
      // A text is read only where it can be: a pointer from this process.
      if (!TextEventFromOwnProcess(r_)) return 0;
      w_.TextCommand(e);
      // A text that the handler left alone is answered with 0, from which CommandText returns
      // false. The mark is cleared because the default procedure has no use for this message.
      if (r_.isDefault) {
        r_.isDefault = false;
        return 0;
      }
      return static_cast<LRESULT>(kEventHandled);
    }
    // Only the open boxes' own records are read: the message's pointer is never followed.
    if (m == FindReplaceMessage())
      return DeliverFindReplace(r_.window, reinterpret_cast<tagFINDREPLACEW*>(r_.p2)) ? 1 : 0;
    if (m == HelpMessage()) return DeliverFindHelp(r_.window, reinterpret_cast<HWND>(r_.p1)) ? 1 : 0;
    return Default();
  }
  switch (m) {
    case WM_DESTROY:
      // Takes the window out of both tables before the default procedure runs. Later messages to
      // the handle find no object and go to DefWindowProcW. The object itself lives on until its
      // destructor.
      WindowTable().RemoveKey(r_.window);
      ControlTable().RemoveKey(r_.window);
      return Default();
    case WM_MOVE: return Route<Event>(&Window::Move);
    case WM_SIZE: return Route<Event>(&Window::ReSize);
    case WM_ACTIVATE:
      return LOWORD(r_.p1) != 0 ? Route<Event>(&Window::Activate) : Route<Event>(&Window::DeActivate);
    case WM_SETFOCUS: return Route<FocusEvt>(&Window::Focus);
    case WM_KILLFOCUS: return Route<DeFocusEvt>(&Window::DeFocus);
    case WM_PAINT: return Paint();
    case WM_CLOSE: {
      Event e(&r_);
      w_.Close(e);
      // Closing hides the window and sets the dialog result to 0. The mark must be cleared, as the
      // system's default for WM_CLOSE would destroy the window while the object still uses it.
      if (r_.isDefault) {
        r_.isDefault = false;
        r_.imp->dialogResult = 0;
        w_.HideWindow();
      }
      return 0;
    }
    // An answer of 0 refuses the end of the session. That is the result when the handler takes the
    // event; when it leaves it to the default, the default procedure gives the answer.
    case WM_QUERYENDSESSION: return Route<SysMenuEvt>(&Window::SysMenuCommand);
    case WM_ERASEBKGND:
      if ((r_.kind == 0 || r_.kind == 2) && IsIconic(r_.window) && r_.imp->previous != nullptr)
        return CallWindowProcW(r_.imp->previous, r_.window, kIconEraseBkgnd, r_.p1, r_.p2);
      if (r_.kind == 0 || r_.kind == 2) {
        HDC dc = reinterpret_cast<HDC>(r_.p1);
        RECT box{};
        // Returning 1 tells the system that the background is done. If the clip box cannot be had
        // or nothing was filled, the default procedure erases instead.
        if (dc != nullptr && GetClipBox(dc, &box) != ERROR && EraseFill(r_.window, dc, r_.imp->background, box)) return 1;
      }
      return Default();
    // For this message and the next three the handler's result is dropped and the default
    // procedure runs as well, so a handler cannot keep the change from it.
    case kSysColorChange: Route<Event>(&Window::ColorChange); return Default();
    case WM_SETTINGCHANGE: Route<Event>(&Window::SettingChange); return Default();
    case kTimeChange: Route<Event>(&Window::TimeChange); return Default();
    case kDisplayChange: Route<Event>(&Window::DisplayChange); return Default();
    case WM_SETCURSOR: return SetCursor();
    case kGetFont:
      if (r_.imp->font != nullptr && r_.imp->font->GetHandle() != nullptr)
        return reinterpret_cast<LRESULT>(r_.imp->font->GetHandle());
      return Default();
    case kQueryDragIcon:
      if (HCURSOR pointer = PointerHandle(r_.imp->pointer); pointer != nullptr) return reinterpret_cast<LRESULT>(pointer);
      if (HICON icon = IconHandle(r_.imp->icon, false); icon != nullptr) return reinterpret_cast<LRESULT>(icon);
      return Default();
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(r_.p2);
      bool set = false;
      // A limit counts only when both its sides are positive: 200 by 0 is ignored. One valid limit
      // is enough to answer the message here, and the fields that were not set keep the system's
      // values.
      if (info != nullptr && r_.imp->minimum.cx > 0 && r_.imp->minimum.cy > 0) {
        info->ptMinTrackSize = POINT{r_.imp->minimum.cx, r_.imp->minimum.cy};
        set = true;
      }
      if (info != nullptr && r_.imp->maximum.cx > 0 && r_.imp->maximum.cy > 0) {
        info->ptMaxTrackSize = POINT{r_.imp->maximum.cx, r_.imp->maximum.cy};
        set = true;
      }
      return set ? 0 : Default();
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(r_.p2);
      if ((r_.kind != 0 && r_.kind != 2) || pos == nullptr) return Default();
      // The default procedure would turn this message into WM_MOVE and WM_SIZE. The handlers are
      // called from here instead, and the mark is cleared even if they set it, or they would run a
      // second time.
      UINT flags = pos->flags;
      if (!(flags & SWP_NOMOVE)) Route<Event>(&Window::Move);
      if (!(flags & SWP_NOSIZE)) Route<Event>(&Window::ReSize);
      r_.isDefault = false;
      return 0;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(r_.p2);
      ControlImp* sender = header ? FindControlImp(header->hwndFrom) : nullptr;
      if (sender == nullptr) return Default();
      // For controls of type 131 a click and the return key are reported as a button click; their
      // other codes go to GenericNotify.
      if (sender->TypeCode() == 131 && (header->code == NM_CLICK || header->code == NM_RETURN))
        return Control(sender, &Window::ButtonClk);
      return Notify(sender);
    }
    case WM_DRAWITEM: return DrawItem();
    case WM_MEASUREITEM: return MeasureItem();
    case kGetDlgCode: return r_.kind == 0 ? 4 : Default();
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: return Key(true);
    case WM_KEYUP:
    case WM_SYSKEYUP: return Key(false);
    case WM_COMMAND: return Command();
    case WM_SYSCOMMAND: return SysCommand();
    case WM_TIMER: return Route<TimerEvt>(&Window::Timer);
    case WM_HSCROLL: return Scroll(false);
    case WM_VSCROLL: return Scroll(true);
    case kInitMenu: return r_.imp->menu ? Route<Event>(&Window::MenuInit) : Default();
    case kMenuSelect:
      if (r_.imp->menu == nullptr) return Default();
      // High word 0xFFFF together with no menu handle is how the system reports that the menu was
      // closed.
      if (HIWORD(r_.p1) == 0xFFFF && r_.p2 == 0) return Route<Event>(&Window::MenuExit);
      return Route<MenuEvt>(&Window::MenuSelect);
    case WM_MOUSEMOVE:
      return GetCapture() == r_.window ? Route<MouseEvt>(&Window::MouseDrag) : Route<MouseEvt>(&Window::MouseMove);
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: return Route<MouseEvt>(&Window::MouseButtonDn);
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: return Route<MouseEvt>(&Window::MouseButtonUp);
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: return Route<MouseEvt>(&Window::MouseButtonDblClk);
    case WM_MOUSEWHEEL: return Wheel();
    case kPrintClient: {
      RECT client{};
      if ((r_.kind != 0 && r_.kind != 2) || !GetClientRect(r_.window, &client)) return Default();
      // Expose draws into the caller's context, with no BeginPaint around it. The pointer is
      // removed afterwards because the context belongs to the sender and may be gone after the
      // message.
      r_.imp->context = reinterpret_cast<HDC>(r_.p1);
      ExposeEvt e(&r_);
      w_.Expose(e);
      r_.imp->context = nullptr;
      r_.isDefault = false;
      return 0;
    }
    case kTrackCommandMessage: return Route<MenuEvt>(&Window::MenuCommand);
    default: return Default();
  }
}

LRESULT Dispatcher::Paint() {
  // The update rectangle has to be read before BeginPaint, which validates the region and would
  // leave it empty. TRUE lets the background be erased first where that is due.
  if ((r_.kind != 0 && r_.kind != 2) || !r_.imp->repaintMode || IsIconic(r_.window) ||
      !GetUpdateRect(r_.window, &r_.update, TRUE))
    return Default();
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(r_.window, &paint);
  r_.imp->context = context;
  ExposeEvt e(&r_);
  w_.Expose(e);
  r_.imp->context = nullptr;
  EndPaint(r_.window, &paint);
  // Expose may leave the mark set, but the painting is complete by now, so the default procedure
  // must not be asked to paint again.
  r_.isDefault = false;
  return 0;
}

LRESULT Dispatcher::DrawItem() {
  auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(r_.p2);
  if (item == nullptr) return Default();
  if (item->CtlType != ODT_LISTBOX || FindControlImp(item->hwndItem) == nullptr) return OtherItem(item->CtlType);
  HDC dc = item->hDC;
  const RECT& area = item->rcItem;
  // Draws for a full redraw or a change of selection; an item that lies wholly above the visible
  // part is skipped. The context's mode and colours are saved first and put back below, since the
  // list box goes on using it.
  if ((item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) && area.bottom >= 0) {
    const int oldMode = GetBkMode(dc);
    const COLORREF oldBk = GetBkColor(dc), oldText = GetTextColor(dc);
    SetBkMode(dc, OPAQUE);
    if (item->itemState & ODS_SELECTED) {
      SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      // These colours are the fallback. The message sent below may replace them in the context, so
      // it has to come after them.
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      // The parent's colours apply: the list box passes the question on to its parent.
      if (GetParent(item->hwndItem) != nullptr)
        SendMessageW(item->hwndItem, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(item->hwndItem));
    }
    // The list box is empty and has just the focus: the area is cleared, and there is no text to
    // ask for.
    if (item->itemID == static_cast<UINT>(-1)) {
      ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
    } else {
      const LRESULT length = SendMessageW(item->hwndItem, LB_GETTEXTLEN, item->itemID, 0);
      // One more char than the length, for the terminator that LB_GETTEXT writes: a length of 5
      // gives a buffer of 6, cut back to 5 afterwards. An error, an empty item or a length of
      // 65536 and more gives an empty text.
      std::u16string text(length > 0 && length < 0x10000 ? static_cast<size_t>(length) + 1 : 1, u'\0');
      const LRESULT got = length > 0 && length < 0x10000
                              ? SendMessageW(item->hwndItem, LB_GETTEXT, item->itemID, reinterpret_cast<LPARAM>(text.data()))
                              : 0;
      text.resize(got > 0 ? static_cast<size_t>(got) : 0);
      RECT box = area;
      const LRESULT extent = SendMessageW(item->hwndItem, LB_GETHORIZONTALEXTENT, 0, 0);
      // A list box that scrolls sideways has items as wide as its extent, so the background is
      // filled to that width: a left edge of -50 and an extent of 400 give a right edge of 350.
      if (extent > 0) box.right = box.left + static_cast<LONG>(extent);
      ExtTextOutW(dc, area.left + 2, area.top, ETO_OPAQUE | ETO_CLIPPED, &box, text.data(), static_cast<UINT>(text.size()),
                  nullptr);
    }
    SetBkMode(dc, oldMode);
    SetBkColor(dc, oldBk);
    SetTextColor(dc, oldText);
    if (item->itemState & ODS_FOCUS) DrawFocusRect(dc, &area);
  } else if (item->itemAction & ODA_FOCUS) {
    // DrawFocusRect inverts pixels, so drawing the same rectangle again removes it. One call
    // therefore serves both gaining and losing the focus.
    DrawFocusRect(dc, &area);
  }
  return 1;
}

LRESULT Dispatcher::MeasureItem() {
  auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(r_.p2);
  if (item == nullptr) return Default();
  // The message names the control by its id and not by its handle, so the handle is looked up
  // among this window's children.
  HWND control = GetDlgItem(r_.window, static_cast<int>(r_.p1));
  if (item->CtlType != ODT_LISTBOX || FindControlImp(control) == nullptr) return OtherItem(item->CtlType);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, kGetFont, 0, 0));
  // A control that answers 0 draws with the system font, so that one is measured. The context's
  // former font goes back before the release, and without metrics the default procedure decides
  // the height.
  if (font == nullptr) font = GetStockObject(SYSTEM_FONT);
  HDC dc = ::GetDC(control);
  if (dc == nullptr) return Default();
  TEXTMETRICW metrics{};
  HGDIOBJ old = SelectObject(dc, font);
  const bool measured = GetTextMetricsW(dc, &metrics) != FALSE;
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(control, dc);
  if (!measured) return Default();
  item->itemWidth = 0;
  item->itemHeight = static_cast<UINT>(metrics.tmHeight);
  return 1;
}

LRESULT Dispatcher::SetCursor() {
  UINT mouse = HIWORD(r_.p2);
  // The cast to short keeps the sign: HTERROR arrives as 0xFFFE and must become -2 to match the
  // constants.
  int hit = static_cast<short>(LOWORD(r_.p2));
  if (mouse != 0 && (mouse < WM_MOUSEMOVE || mouse > WM_MBUTTONDBLCLK)) return Default();
  if ((mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN) && hit == HTERROR) {
    // A click on a window a modal dialog disabled brings the dialog forward.
    for (HWND top = GetTopWindow(nullptr); top != nullptr; top = GetWindow(top, GW_HWNDNEXT)) {
      // The walk goes from the top down, so the first window that is visible and enabled is
      // brought forward. The disabled window that was clicked is passed over by this test.
      if (!ActivatableTopLevel(top)) continue;
      BringToFront(top);
      return 1;
    }
  }
  if (hit == HTCLIENT || hit == HTERROR || hit == HTTRANSPARENT) {
    // The window's own pointer goes before the application's. If the chosen one yields no cursor,
    // the default procedure sets the shape.
    HCURSOR shape = PointerHandle(r_.imp->pointer ? r_.imp->pointer : GuiApp::GetPointer());
    if (shape != nullptr) {
      ::SetCursor(shape);
      return 1;
    }
  }
  return Default();
}

LRESULT Dispatcher::Key(bool down) {
  if (r_.p1 == 255) return 0;
  KeyEvt e(&r_);
  if (down)
    w_.KeyDown(e);
  else
    w_.KeyUp(e);
  if (!r_.isDefault) {
    // The handler took the key: the characters it produced are not delivered.
    bool system = r_.message == WM_SYSKEYDOWN || r_.message == WM_SYSKEYUP;
    UINT first = system ? WM_SYSCHAR : WM_CHAR;
    UINT last = system ? kSysDeadChar : kDeadChar;
    MSG pending;
    // The message loop translates a key before it dispatches it, so its characters may already be
    // queued behind this message. For a system key the range is the one of the system characters.
    while (PeekMessageW(&pending, r_.window, first, last, PM_REMOVE)) {
    }
  }
  return 0;
}

LRESULT Dispatcher::SysCommand() {
  // The system uses the low four bits for itself, so they are masked off before the comparison:
  // 0xF063 becomes 0xF060, which is SC_CLOSE.
  UINT command = static_cast<UINT>(r_.p1 & 0xFFF0u);
  DWORD style = StyleOf(r_.window);
  DWORD needed = 0;
  switch (command) {
    case SC_MINIMIZE: needed = WS_MINIMIZEBOX; break;
    case SC_MAXIMIZE: needed = WS_MAXIMIZEBOX; break;
    case SC_CLOSE:
    case SC_RESTORE: needed = WS_SYSMENU; break;
    default: return Default();
  }
  if ((style & needed) == 0) return 0;  // the window has no such button: the command is dropped
  return Route<SysMenuEvt>(&Window::SysMenuCommand);
}

LRESULT Dispatcher::Command() {
  HWND sender = reinterpret_cast<HWND>(r_.p2);
  // The sender decides the route: none means a menu, the window itself means its system menu, and
  // another handle must be a control in the table. While a control's notifications are suppressed,
  // the code goes to the default procedure.
  if (sender == nullptr) return r_.imp->menu ? Route<MenuEvt>(&Window::MenuCommand) : Default();
  if (sender == r_.window) return Route<SysMenuEvt>(&Window::SysMenuCommand);
  ControlImp* control = FindControlImp(sender);
  if (control == nullptr || control->NotifySuppressed()) return Default();
  return ControlCommand(control);
}

// Queues the command again with the same control id and handle but another code, so the handler
// runs after the present message is done. An id of 42 with kEditEnter gives the parameter
// 0x1000002A.
LRESULT Dispatcher::Repost(UINT code) {
  PostMessageA(r_.window, WM_COMMAND, MAKEWPARAM(LOWORD(r_.p1), code), r_.p2);
  return 0;
}

LRESULT Dispatcher::ControlCommand(ControlImp* c) {
  const unsigned type = c->TypeCode();
  const UINT code = HIWORD(r_.p1);
  switch (type) {
    case 6: case 7: case 8: case 9: case 11:
      return code == 0 ? Control(c, &Window::ButtonClk) : Notify(c);
    case 13: case 14: case 15: case 16: {
      ControlImp* own = FindControlImp(r_.window);
      // The edit field inside a combo box reports to that box, which is this window. The code goes
      // to the box's former procedure, which needs it for its own work.
      if (type == 13 && own != nullptr && own->TypeCode() == 19) return Default();
      switch (code) {
        case 0x100: return Repost(kEditEnter);
        case 0x200: return Repost(kEditLeave);
        case 0x300: return Control(c, &Window::EditChange);
        case 0x400: return Control(c, &Window::EditUpdate);
        case kEditEnter: return Control(c, &Window::EditEnter);
        case kEditLeave: return Control(c, &Window::EditLeave);
        default: return Notify(c);
      }
    }
    case 18: case 19:
      switch (code) {
        case 1: return Control(c, &Window::ListBoxSel);
        case 2: return Control(c, &Window::ListBoxClk);
        case 3: return Repost(kEditEnter);
        case 4: return Repost(kEditLeave);
        case 5: return Control(c, &Window::EditChange);
        case 6: return Control(c, &Window::EditUpdate);
        case 7: return Control(c, &Window::ComboBoxDropDown);
        case 8: return Control(c, &Window::ComboBoxCloseUp);
        case 9: return Control(c, &Window::ComboBoxSelEndOk);
        case 10: return Control(c, &Window::ComboBoxSelEndCancel);
        case kEditEnter: return Control(c, &Window::ListBoxEnter);
        case kEditLeave: return Control(c, &Window::ListBoxLeave);
        default: return Notify(c);
      }
    case 20: case 21:
      switch (code) {
        // The focus codes are 4 and 5 here but 3 and 4 for the types 18 and 19, so the two tables
        // cannot be merged.
        case 1: return Control(c, &Window::ListBoxSel);
        case 2: return Control(c, &Window::ListBoxClk);
        case 4: return Repost(kEditEnter);
        case 5: return Repost(kEditLeave);
        case kEditEnter: return Control(c, &Window::ListBoxEnter);
        case kEditLeave: return Control(c, &Window::ListBoxLeave);
        default: return Notify(c);
      }
    default: return Notify(c);
  }
}

LRESULT Dispatcher::Scroll(bool vertical) {
  if (LOWORD(r_.p1) == kScrollEnd) return Default();
  HWND sender = reinterpret_cast<HWND>(r_.p2);
  // A bar that is a window of its own is found by its handle. Without one, or when the window
  // names itself, the message is about the window's own bar in that direction.
  ControlImp* bar = (sender != nullptr && sender != r_.window) ? FindControlImp(sender)
                                                               : (vertical ? r_.imp->vertScroll : r_.imp->horizScroll);
  if (bar == nullptr) return Default();
  // Answered with 0, so the message of a suppressed or disabled bar is dropped and does not reach
  // the default procedure either.
  if (bar->NotifySuppressed() || !bar->IsEnabled()) return 0;
  r_.control = bar;
  ScrollEvt e(&r_);
  if (vertical)
    w_.VertScroll(e);
  else
    w_.HorizScroll(e);
  return 0;
}

LRESULT Dispatcher::Wheel() {
  WheelEvt e(&r_);
  w_.WheelRotate(e);
  if (!r_.isDefault) return 0;
  ControlImp* bar = nullptr;
  // An enabled vertical bar goes first, then the horizontal one, then the window if it is a scroll
  // bar itself. Last comes an enabled scroll bar control that is a direct child; the walk's
  // callback returns false to stop at it.
  if (r_.imp->vertScroll && r_.imp->vertScroll->IsEnabled())
    bar = r_.imp->vertScroll;
  else if (r_.imp->horizScroll && r_.imp->horizScroll->IsEnabled())
    bar = r_.imp->horizScroll;
  else if (ControlImp* own = FindControlImp(r_.window); IsScrollBar(own) && own->IsEnabled())
    bar = own;
  else
    bar = static_cast<ControlImp*>(ControlTable().Walk([this](HWND, void* value) {
      auto* c = static_cast<ControlImp*>(value);
      return !(IsScrollBar(c) && c->IsEnabled() && c->ParentHandle() == r_.window);
    }));
  if (bar == nullptr) return 0;  // the default procedure runs: the mark stays
  int delta = GET_WHEEL_DELTA_WPARAM(r_.p1);
  if (delta == 0) return 0;
  UINT lines = 0;
  if (!SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0) || lines == 0) return 0;
  // Cleared this late on purpose: with a delta of 0 or no lines to scroll the returns above leave
  // the mark set and the default procedure gets the message.
  r_.isDefault = false;
  int minimum = 0, maximum = 0;
  bar->ScrollRange(minimum, maximum);
  const int position = bar->ScrollPos();
  // The sum is made in 64 bits, so a large line count does not wrap before the limits are applied.
  // Three lines, a step of 1, position 10 and a delta of 120 give 10 - 3 = 7.
  long long target = position + static_cast<long long>(lines) * bar->LineStep() * WheelSteps(delta);
  if (target < minimum) target = minimum;
  if (target > maximum) target = maximum;
  if (target != position) bar->ScrollTo(static_cast<int>(target));
  return 0;
}

// --- The application object's lookups ---

Window* GuiApp::FindWindowA(HWND handle) {
  WindowImp* imp = FindImp(handle);
  return imp ? imp->owner : nullptr;
}

Control* GuiApp::FindControl(HWND handle) {
  ControlImp* imp = FindControlImp(handle);
  return imp ? imp->GetOwner() : nullptr;
}

// The callback returns true to go on and false to stop, hence the negated test. Entries without an
// owner are passed over. The match is the first in the table's order, which need not be the Z
// order.
Window* GuiApp::FindWindowA(bool (*test)(const Window*, void*), void* data) {
  void* found = WindowTable().Walk([&](HWND, void* value) {
    auto* imp = static_cast<WindowImp*>(value);
    return !(imp->owner != nullptr && test(imp->owner, data));
  });
  return found ? static_cast<WindowImp*>(found)->owner : nullptr;
}

Control* GuiApp::FindControl(bool (*test)(const Control*, void*), void* data) {
  void* found = ControlTable().Walk([&](HWND, void* value) {
    auto* imp = static_cast<ControlImp*>(value);
    return !(imp->GetOwner() != nullptr && test(imp->GetOwner(), data));
  });
  return found ? static_cast<ControlImp*>(found)->GetOwner() : nullptr;
}

// Looks at direct children from the top down, and only when the parent itself is in the window
// table. Children that are not the library's windows are skipped before the test is called.
Window* GuiApp::FindWindowA(const Window* parent, bool (*test)(const Window*, void*), void* data) {
  if (parent == nullptr || FindImp(parent->GetHandle()) == nullptr) return nullptr;
  for (HWND child = ::GetTopWindow(parent->GetHandle()); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
    if (Window* w = FindWindowA(child); w != nullptr && test(w, data)) return w;
  return nullptr;
}

Control* GuiApp::FindControl(const Window* parent, bool (*test)(const Control*, void*), void* data) {
  if (parent == nullptr || FindImp(parent->GetHandle()) == nullptr) return nullptr;
  for (HWND child = ::GetTopWindow(parent->GetHandle()); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
    if (Control* c = FindControl(child); c != nullptr && test(c, data)) return c;
  return nullptr;
}

namespace {
// Climbs from the handle's parent, so a window is not its own ancestor. For a popup GetParent
// returns the owner, which makes owned popups count as descendants too.
bool HasAncestor(HWND handle, HWND ancestor) {
  for (HWND p = GetParent(handle); p != nullptr; p = GetParent(p))
    if (p == ancestor) return true;
  return false;
}
}  // namespace

Window* GuiApp::FindWindowA(const Window* parent, HWND handle) {
  if (parent == nullptr || !HasAncestor(handle, parent->GetHandle())) return nullptr;
  return FindWindowA(handle);
}

Control* GuiApp::FindControl(const Window* parent, HWND handle) {
  if (parent == nullptr || !HasAncestor(handle, parent->GetHandle())) return nullptr;
  return FindControl(handle);
}

Window* GuiApp::GetWindow(const POINT& point) { return FindWindowA(WindowFromPoint(point)); }
Control* GuiApp::GetControl(const POINT& point) { return FindControl(WindowFromPoint(point)); }
// The point is in the parent's client coordinates here, but in screen coordinates in the two
// lookups above. Where no child lies under the point, ChildWindowFromPoint returns the parent
// itself.
Window* GuiApp::GetWindow(const Window* parent, const POINT& point) {
  return parent ? FindWindowA(ChildWindowFromPoint(parent->GetHandle(), point)) : nullptr;
}
Control* GuiApp::GetControl(const Window* parent, const POINT& point) {
  return parent ? FindControl(ChildWindowFromPoint(parent->GetHandle(), point)) : nullptr;
}
Window* GuiApp::GetActiveWindow() { return FindWindowA(::GetActiveWindow()); }
Window* GuiApp::GetFocusWindow() { return FindWindowA(GetFocus()); }
Window* GuiApp::GetForegroundWindow() { return FindWindowA(::GetForegroundWindow()); }

Window* GuiApp::GetTopWindow() {
  // The active window belongs to the calling thread, the foreground window may be any thread's;
  // either counts only if it is in the table. After that a visible top-level window of this thread
  // ends the walk, and the first one of another thread is kept in case there is none.
  if (Window* w = GetActiveWindow()) return w;
  if (Window* w = GetForegroundWindow()) return w;
  const DWORD self = GetCurrentThreadId();
  Window* other = nullptr;
  void* found = WindowTable().Walk([&](HWND handle, void* value) {
    auto* imp = static_cast<WindowImp*>(value);
    if (imp->owner == nullptr || (StyleOf(handle) & WS_CHILD) || !IsWindowVisible(handle)) return true;
    if (GetWindowThreadProcessId(handle, nullptr) == self) return false;
    if (other == nullptr) other = imp->owner;
    return true;
  });
  return found ? static_cast<WindowImp*>(found)->owner : other;
}

}  // namespace QivGuiGui

namespace QivGuiGui {

namespace {
// The exchange is atomic, but the object is not owned here. It must outlive its time as the
// application's pointer, because the dispatcher reads it whenever a window without a pointer of
// its own is asked for the cursor.
std::atomic<Pointer*> g_pointer{nullptr};
}  // namespace

Pointer* GuiApp::GetPointer() { return g_pointer.load(); }

void GuiApp::ShowPointer(const Pointer* pointer) {
  HCURSOR shape = PointerHandle(pointer);
  ::SetCursor(shape ? shape : LoadCursorW(nullptr, IDC_ARROW));
}

Pointer* GuiApp::SetPointer(Pointer* pointer) {
  // Stored before the messages below are sent, since the window under the cursor may look up the
  // application's pointer while it answers. The former pointer goes back to the caller.
  Pointer* old = g_pointer.exchange(pointer);
  const DWORD self = GetCurrentThreadId();
  // Looks for a window of this thread that is visible and not minimised. Without one there is
  // nobody to ask, and the shape is set directly.
  void* mine = WindowTable().Walk([self](HWND handle, void*) {
    return !(GetWindowThreadProcessId(handle, nullptr) == self && IsWindowVisible(handle) && !IsIconic(handle));
  });
  if (mine != nullptr) {
    POINT at{};
    GetCursorPos(&at);
    // A window with the capture gets the mouse wherever the cursor is, so it is asked first.
    // Windows of other threads are not asked.
    HWND under = GetCapture();
    if (under == nullptr) under = WindowFromPoint(at);
    if (under != nullptr && GetWindowThreadProcessId(under, nullptr) == self) {
      LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
      // Imitates what the system sends on a mouse move, so the window can keep a pointer of its
      // own. An answer other than 0 means that it has set the cursor, and ShowPointer would
      // overwrite it.
      if (SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                       MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE)) != 0)
        return old;
    }
  }
  ShowPointer(pointer);
  return old;
}

}  // namespace QivGuiGui
