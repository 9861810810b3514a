// The window family: creation styles, show and hide with the visible-window count and the start-up
// show, the modal loop, and the frame, state, caption, icon and menu operations.

#include "qiv/gui/gui/window/family.h"

#include <atomic>
#include <string>

#include "plat/menu.h"
#include "plat/msgqueue.h"
#include "plat/nls.h"
#include "plat/process.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/thread.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/module/visiblecount_internal.h"
#include "qiv/gui/gui/graphics/resource.h"
#include "qiv/gui/gui/window/control_internal.h"
#include "qiv/gui/gui/window/dialogtemplate_internal.h"
#include "qiv/gui/gui/window/family_internal.h"
#include "qiv/gui/gui/window/menu.h"
#include "qiv/gui/gui/window/userevent.h"
#include "qiv/gui/gui/window/userevent_internal.h"
#include "qiv/gui/gui/window/wintable.h"

namespace QivGuiGui {

namespace {

constexpr UINT kSetIcon = 0x0080;
constexpr WPARAM kIconSmall = 0;
constexpr WPARAM kIconBig = 1;
// WS_CAPTION is WS_BORDER and WS_DLGFRAME together, which is why the border functions below have
// to set and clear these bits with care.
constexpr DWORD kFrameBits = WS_CAPTION | WS_THICKFRAME | WS_BORDER | WS_DLGFRAME;

// True until the first window that qualifies in ShowAs has taken the show command the process was
// started with. It is atomic so that windows shown on two threads cannot both take it.
std::atomic<bool> g_startupShowPending{true};

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

// Clearing is done after setting, so a bit named in both ends up cleared.
void Restyle(HWND window, DWORD set, DWORD clear) {
  if (window == nullptr) return;
  DWORD style = (StyleOf(window) | set) & ~clear;
  // A child window never keeps a dialog frame.
  if (style & WS_CHILD) style &= ~WS_DLGFRAME;
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
  // Windows caches the frame, so a changed style takes effect only after SWP_FRAMECHANGED makes it
  // compute the frame again. The other flags keep size, place, order and activation as they are.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

// Needs every bit of the mask to be set, and a null window has no style at all.
bool HasStyle(HWND window, DWORD bits) { return window != nullptr && (StyleOf(window) & bits) == bits; }

// Converts UTF-8 in two passes, first for the length and then for the text. Empty or unconvertible
// text gives an empty string.
std::u16string Wide(const QivGuiBase::AnsiStr& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()),
                        reinterpret_cast<LPWSTR>(out.data()), n);
  return out;
}

// Whether the focus is on a visible, enabled tab stop inside the window (not the window itself).
bool FocusInside(HWND window) {
  HWND focus = GetFocus();
  if (focus == nullptr || focus == window || !IsChild(window, focus)) return false;
  const DWORD style = StyleOf(focus);
  return IsWindowVisible(focus) && !(style & WS_DISABLED) && (style & WS_TABSTOP);
}

// Looks at direct children in their z-order, which is also the tab order. A focus already on a
// usable tab stop is left alone, so a choice made while the window was being shown is kept.
void FocusFirstTabStop(HWND window) {
  if (FocusInside(window)) return;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const DWORD style = StyleOf(child);
    if ((style & WS_VISIBLE) && !(style & WS_DISABLED) && (style & WS_TABSTOP)) {
      SetFocus(child);
      return;
    }
  }
}

}  // namespace

// Makes a new pointer show at once instead of at the next mouse move. It does nothing unless the
// mouse is over this window or a window inside it.
void ShowWindowPointer(Window* window) {
  HWND handle = window != nullptr ? window->GetHandle() : nullptr;
  if (handle == nullptr) return;
  POINT at{};
  GetCursorPos(&at);
  // While the mouse is captured, the capturing window gets the mouse messages, so it is asked
  // before the window under the mouse.
  HWND under = GetCapture();
  if (under == nullptr) under = WindowFromPoint(at);
  if (under == nullptr || (under != handle && !IsChild(handle, under)) ||
      GetWindowThreadProcessId(under, nullptr) != GetCurrentThreadId())
    return;
  // Repeats what a real mouse move does: ask for the hit code, then offer WM_SETCURSOR with it. A
  // nonzero answer means the window has chosen a shape itself, and the window's own pointer or the
  // arrow is not needed.
  const LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
  if (SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                   MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE)) != 0)
    return;
  HCURSOR shape = PointerHandle(window->GetPointer());
  ::SetCursor(shape != nullptr ? shape : LoadCursorW(nullptr, IDC_ARROW));
}

// --- Show, hide and the modal loop ---

void Window::Show() { ShowAs(0, false, true); }
void Window::Hide() { HideWindow(); }

// For a control the table supplies the real control, and IsWindowVisible also takes hidden parents
// into account. Other windows are judged by their own WS_VISIBLE bit, so one inside a hidden
// parent can still count as visible.
bool Window::IsVisible() const {
  if (imp_->control != nullptr) {
    if (ControlImp* c = static_cast<ControlImp*>(ControlTable().Find(imp_->handle))) return IsWindowVisible(c->GetHandle());
  }
  return HasStyle(imp_->handle, WS_VISIBLE);
}

// The common path of the show functions. For how, 1 means maximized, 2 minimized and anything else
// normal size. showState becomes 1 for modal and 2 for modeless, and ShowModal's loop runs as long
// as it is 1.
void Window::ShowAs(int how, bool modal, bool activate) {
  HWND handle = imp_->handle;
  if (handle == nullptr) return;
  if (imp_->control != nullptr) {
    imp_->control->Show();
    return;
  }
  // Only the step from hidden to shown counts, so showing a window twice raises the visible-window
  // count once. Windows with a parent are not counted, and counted remembers the decision so that
  // hiding takes back exactly what was added.
  if (imp_->showState == 0) {
    imp_->counted = imp_->parent == nullptr;
    if (imp_->counted) ++VisibleWindowCount();
    imp_->showState = modal ? 1 : 2;
  }
  const DWORD style = StyleOf(handle);
  if (style & WS_CHILD) {
    ShowWindow(handle, SW_SHOW);
    return;
  }
  int command = how == 1 ? SW_SHOWMAXIMIZED : how == 2 ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
  // Without activation, normal and minimized turn into their non-activating commands: how 2 gives
  // SW_SHOWMINNOACTIVE.
  if (!activate) command = command == SW_SHOWNORMAL ? SW_SHOWNOACTIVATE : command == SW_SHOWMINIMIZED ? SW_SHOWMINNOACTIVE : command;
  // The exchange stands last, so a pop-up, a modal or a non-activating show does not use up the
  // start-up command; it stays for the first window that passes the other tests.
  if (activate && !modal && !(style & WS_POPUP) && g_startupShowPending.exchange(false)) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (startup.dwFlags & STARTF_USESHOWWINDOW) {
      // Only these commands replace the caller's choice. Any other start-up value, such as
      // SW_HIDE, is ignored, so the window still appears.
      switch (startup.wShowWindow) {
        case SW_SHOWMINIMIZED:
        case SW_SHOWMAXIMIZED:
        case SW_SHOWNOACTIVATE:
        case SW_SHOWMINNOACTIVE: command = startup.wShowWindow; break;
        case SW_MINIMIZE: command = SW_SHOWMINIMIZED; break;
        default: break;
      }
    }
  }
  ShowWindow(handle, command);
  // Looks at the final command, because the start-up value may have turned an activating show into
  // one that must not take the foreground.
  if (activate && (command == SW_SHOWNORMAL || command == SW_SHOWMINIMIZED || command == SW_SHOWMAXIMIZED)) {
    BringWindowToTop(handle);
    SetForegroundWindow(handle);
  }
}

// Undoes the bookkeeping of ShowAs. Calling it again is harmless to the count, since showState is
// then already 0.
void Window::HideWindow() {
  HWND handle = imp_->handle;
  if (handle == nullptr) return;
  if (imp_->control != nullptr) {
    ShowWindow(handle, SW_HIDE);
    return;
  }
  // A modal window stays on screen for now: clearing showState ends the loop in ShowModal, which
  // enables the parent first and then calls this function again to hide it.
  if (imp_->showState != 1) ShowWindow(handle, SW_HIDE);
  if (imp_->showState != 0) {
    if (imp_->counted) --VisibleWindowCount();
    imp_->counted = false;
    imp_->showState = 0;
  }
}

// Shows the window and handles messages until it is hidden or destroyed, then returns the result
// left in dialogResult, or 0 if none was set. The WindowImp is still read after the window has
// gone, so it must outlive this call.
int Window::ShowModal(int how) {
  WindowImp* imp = imp_;
  imp->dialogResult = 0;
  HWND handle = imp->handle;
  if (handle == nullptr) return 0;
  HWND foreground = ::GetForegroundWindow();
  // Without a parent object the owner known to Windows is the one to disable.
  HWND parent = imp->parent != nullptr ? imp->parent->GetHandle() : ::GetWindow(handle, GW_OWNER);
  // Remembered so that a parent already disabled, for example by an outer modal window, is not
  // enabled when this one ends.
  const bool wasDisabled = parent != nullptr && !IsWindowEnabled(parent);
  if (parent != nullptr) EnableWindow(parent, FALSE);
  ShowAs(how, true, true);
  FocusFirstTabStop(handle);
  // A WM_QUIT taken here must not end the program's loop unseen: its code is kept and the quit posted
  // again when the dialog is over.
  bool quit = false;
  int quitCode = 0;
  // Both conditions are needed: Hide clears showState, while a window destroyed directly may leave
  // it at 1.
  while (imp->showState == 1 && IsWindow(handle)) {
    MSG taken;
    if (!QivGuiBase::PumpMessage(true, true, taken) && taken.message == WM_QUIT) {
      quit = true;
      quitCode = static_cast<int>(taken.wParam);
    }
  }
  // Must come before the window is hidden. With its owner still disabled, Windows would have to
  // activate some other window, possibly one of another program.
  if (parent != nullptr && IsWindow(parent) && !wasDisabled) EnableWindow(parent, TRUE);
  if (foreground != nullptr && IsWindow(foreground)) SetForegroundWindow(foreground);
  if (IsWindow(handle)) {
    // After an ordinary Hide the state is already 0, so this call does the actual hiding that the
    // first one put off.
    HideWindow();
  } else if (imp->showState != 0) {
    // The window is gone and cannot be hidden, but its share of the visible-window count still has
    // to be given back.
    if (imp->counted) --VisibleWindowCount();
    imp->counted = false;
    imp->showState = 0;
  }
  // Posted last, when this loop can no longer take it, so it reaches the loop outside.
  if (quit) PostQuitMessage(quitCode);
  return imp->dialogResult;
}

// --- Pointer and menu operations of every window ---

Pointer* Window::SetPointer(Pointer* pointer) {
  // The application stores the pointer's address here; DetachPointer clears it again when the
  // object goes away.
  Pointer* previous = imp_->pointer;
  imp_->pointer = pointer;
  ShowWindowPointer(this);
  return previous;
}

void Window::InitMenu() {
  if (imp_->menu != nullptr) SendMessageW(imp_->handle, WM_INITMENU, reinterpret_cast<WPARAM>(imp_->menu->GetHandle()), 0);
}

void Window::ExitMenu() {
  // A flag word of 0xFFFF with no menu handle is how Windows reports a closed menu in this
  // message.
  if (imp_->menu != nullptr) SendMessageW(imp_->handle, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
}

// Sends the message Windows sends when an item is highlighted, with flags matching the item's
// present state, so handlers cannot tell it from a selection by the user.
void Window::SelectMenu(const ID& id) {
  Menu* menu = imp_->menu;
  if (menu == nullptr) return;
  WORD flags = 0;
  if (menu->IsChecked(id)) flags |= MF_CHECKED;
  if (!menu->IsEnabled(id)) flags |= MF_DISABLED | MF_GRAYED;
  SendMessageW(imp_->handle, WM_MENUSELECT, MAKEWPARAM(id, flags), reinterpret_cast<LPARAM>(menu->GetHandle()));
}

// A disabled item sends nothing, just as the user could not choose it. The high word 1 marks the
// command as coming from an accelerator. MAKEWPARAM keeps 16 bits of the identifier, so 0x10005
// would arrive as 5.
void Window::CommandMenu(const ID& id) {
  if (imp_->menu != nullptr && imp_->menu->IsEnabled(id)) SendMessageW(imp_->handle, WM_COMMAND, MAKEWPARAM(id, 1), 0);
}

// These go through WM_SYSCOMMAND instead of acting directly, so a handler sees them as it would a
// choice from the system menu and can refuse.
void Window::CommandSysMenuClose() { SendMessageW(imp_->handle, WM_SYSCOMMAND, SC_CLOSE, 0); }
void Window::CommandSysMenuMaximize() { SendMessageW(imp_->handle, WM_SYSCOMMAND, SC_MAXIMIZE, 0); }
void Window::CommandSysMenuMinimize() { SendMessageW(imp_->handle, WM_SYSCOMMAND, SC_MINIMIZE, 0); }
void Window::CommandSysMenuRestore() { SendMessageW(imp_->handle, WM_SYSCOMMAND, SC_RESTORE, 0); }
// Unlike its neighbours this sends the window no message; it goes straight to the system call for
// the session.
void Window::CommandSysMenuShutdown() { QivGuiBase::System::Logoff(); }

namespace {
// Shows a pop-up menu and hands the chosen command to the window as a message of its own. The
// result is true only if an item was chosen and the handling of that message returned 0.
bool TrackMenu(WindowImp* imp, const Menu& menu, QivGuiBase::Point position, AlignType align, ButtonType button,
               const QivGuiBase::Rect* exclude) {
  HWND handle = imp->handle;
  if (handle == nullptr || menu.GetHandle() == nullptr) return false;
  // Positions come in client coordinates, but TrackPopupMenu expects screen coordinates.
  POINT at = position;
  ClientToScreen(handle, &at);
  RECT area{};
  if (exclude != nullptr) {
    POINT a{exclude->left, exclude->top}, b{exclude->right, exclude->bottom};
    ClientToScreen(handle, &a);
    ClientToScreen(handle, &b);
    area = RECT{a.x, a.y, b.x, b.y};
  }
  UINT flags = align == AlignCenter ? TPM_CENTERALIGN : align == AlignRight ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  if (button != ButtonLeft) flags |= TPM_RIGHTBUTTON;
  // While the menu is open, MenuEvt::GetMenu answers with the window's menu field, so the tracked
  // menu stands in for it.
  Menu* saved = imp->menu;
  imp->menu = const_cast<Menu*>(&menu);
  const BOOL chosen = TrackPopupMenu(menu.GetHandle(), flags, at.x, at.y, 0, handle, exclude ? &area : nullptr);
  // Handlers run while the menu is open and may destroy the window, so its data is touched again
  // only if the window still exists.
  if (IsWindow(handle)) imp->menu = saved;
  if (!chosen) return false;
  MSG command;
  // TrackPopupMenu reports only that the menu was shown; the choice arrives as a posted
  // WM_COMMAND. Taking it from the queue keeps it from being handled a second time as a command of
  // the window's own menu. If none is there, the user closed the menu without choosing.
  if (!PeekMessageA(&command, handle, WM_COMMAND, WM_COMMAND, PM_REMOVE)) return false;
  // The menu's address travels in the message for MenuEvt::GetMenu, and the call waits for the
  // handler, so the caller's menu object stays valid throughout.
  return SendMessageA(handle, kTrackCommandMessage, command.wParam, reinterpret_cast<LPARAM>(&menu)) == 0;
}
}  // namespace

bool Window::Track(const Menu& menu, QivGuiBase::Point position, AlignType align, ButtonType button) {
  return TrackMenu(imp_, menu, position, align, button, nullptr);
}

bool Window::Track(const Menu& menu, QivGuiBase::Point position, AlignType align, ButtonType button,
                   const QivGuiBase::Rect& exclude) {
  return TrackMenu(imp_, menu, position, align, button, &exclude);
}

// --- BorderWindow ---

BorderWindow::BorderWindow(Window* parent) : Window(parent, WS_CHILD, nullptr, ProcKind::Created) {}
BorderWindow::BorderWindow(Window* parent, DWORD style, const char16_t* className, ProcKind kind)
    : Window(parent, style, className, kind) {}
BorderWindow::BorderWindow(HWND existing, Window* parent, ProcKind kind, bool owns) : Window(existing, parent, kind, owns) {}
BorderWindow::~BorderWindow() = default;

void BorderWindow::EnableBorder(bool on) {
  // Turning the border on adds just the thin line, while turning it off removes every kind of
  // frame, including a sizing one.
  if (on) Restyle(GetHandle(), WS_BORDER, 0);
  else Restyle(GetHandle(), 0, WS_BORDER | WS_DLGFRAME | WS_THICKFRAME);
}

// A caption contains WS_BORDER, so a window with a title bar also counts as having a border.
bool BorderWindow::IsBorderEnabled() const { return HasStyle(GetHandle(), WS_BORDER); }

// --- ScrollBarWindow and the frame operations ---

ScrollBarWindow::ScrollBarWindow(Window* parent) : BorderWindow(parent, WS_CHILD, nullptr, ProcKind::Created) {}
ScrollBarWindow::ScrollBarWindow(Window* parent, DWORD style, const char16_t* className, ProcKind kind)
    : BorderWindow(parent, style, className, kind) {}
ScrollBarWindow::ScrollBarWindow(HWND existing, Window* parent, ProcKind kind, bool owns)
    : BorderWindow(existing, parent, kind, owns) {}
ScrollBarWindow::~ScrollBarWindow() {
  // Both bars are dropped here, in the derived destructor, while this is still a complete
  // ScrollBarWindow.
  DropScrollBars(this, true);
  DropScrollBars(this, false);
}

WndVertScrollBar* ScrollBarWindow::EnableVertScroll(bool on) {
  // The style is changed before the bar object is fetched or dropped, so the window shows or loses
  // its bar first. Turning it off returns null.
  if (on) Restyle(GetHandle(), WS_VSCROLL, 0);
  else Restyle(GetHandle(), 0, WS_VSCROLL);
  if (!on) DropScrollBars(this, true);
  return on ? VertScrollBar(this, true) : nullptr;
}

WndHorizScrollBar* ScrollBarWindow::EnableHorizScroll(bool on) {
  if (on) Restyle(GetHandle(), WS_HSCROLL, 0);
  else Restyle(GetHandle(), 0, WS_HSCROLL);
  if (!on) DropScrollBars(this, false);
  return on ? HorizScrollBar(this, true) : nullptr;
}

WndVertScrollBar* ScrollBarWindow::GetVertScroll() const {
  return VertScrollBar(const_cast<ScrollBarWindow*>(this), false);
}
WndHorizScrollBar* ScrollBarWindow::GetHorizScroll() const {
  return HorizScrollBar(const_cast<ScrollBarWindow*>(this), false);
}
bool ScrollBarWindow::IsVertScrollEnabled() const { return HasStyle(GetHandle(), WS_VSCROLL); }
bool ScrollBarWindow::IsHorizScrollEnabled() const { return HasStyle(GetHandle(), WS_HSCROLL); }

void ScrollBarWindow::EnableBorder(BorderType type) {
  switch (type) {
    // Clearing WS_CAPTION takes WS_BORDER with it, so no line is left.
    case BorderNone: Restyle(GetHandle(), 0, WS_CAPTION | WS_THICKFRAME); break;
    // Only the dialog half of the caption is cleared here; clearing all of WS_CAPTION would undo
    // the border just set.
    case BorderSingle: Restyle(GetHandle(), WS_BORDER, WS_DLGFRAME | WS_THICKFRAME); break;
    case BorderDialog: Restyle(GetHandle(), WS_CAPTION, WS_THICKFRAME); break;
    case BorderSizing: Restyle(GetHandle(), WS_CAPTION | WS_THICKFRAME, 0); break;
  }
}

// Tests from the richest frame down, because each kind contains the bits of the simpler ones. On a
// child window Restyle drops WS_DLGFRAME, so BorderDialog set there reads back as BorderSingle.
BorderType ScrollBarWindow::GetBorderType() const {
  const DWORD style = GetHandle() ? StyleOf(GetHandle()) & kFrameBits : 0;
  if (style & WS_THICKFRAME) return BorderSizing;
  if (style & WS_DLGFRAME) return BorderDialog;
  if (style & WS_BORDER) return BorderSingle;
  return BorderNone;
}

void ScrollBarWindow::EnableMaxBox(bool on) { Restyle(GetHandle(), on ? WS_MAXIMIZEBOX : 0, on ? 0 : WS_MAXIMIZEBOX); }
void ScrollBarWindow::EnableMinBox(bool on) { Restyle(GetHandle(), on ? WS_MINIMIZEBOX : 0, on ? 0 : WS_MINIMIZEBOX); }
void ScrollBarWindow::EnableSysMenu(bool on) { Restyle(GetHandle(), on ? WS_SYSMENU : 0, on ? 0 : WS_SYSMENU); }
bool ScrollBarWindow::IsMaxBoxEnabled() const { return HasStyle(GetHandle(), WS_MAXIMIZEBOX); }
bool ScrollBarWindow::IsMinBoxEnabled() const { return HasStyle(GetHandle(), WS_MINIMIZEBOX); }
bool ScrollBarWindow::IsSysMenuEnabled() const { return HasStyle(GetHandle(), WS_SYSMENU); }
bool ScrollBarWindow::IsIconic() const { return HasStyle(GetHandle(), WS_MINIMIZE); }
bool ScrollBarWindow::IsZoomed() const { return HasStyle(GetHandle(), WS_MAXIMIZE); }
// Neither minimized nor maximized; a hidden window can be normal too, but a missing one is not.
bool ScrollBarWindow::IsNormal() const {
  return GetHandle() != nullptr && (StyleOf(GetHandle()) & (WS_MINIMIZE | WS_MAXIMIZE)) == 0;
}

// Gives the place the window returns to when restored, even while it is minimized or maximized.
// Windows states it relative to the work area, so it can differ from the screen position when a
// taskbar is at the top or left. On failure the rectangle is a default one.
QivGuiBase::Rect ScrollBarWindow::GetNormalRect() const {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (GetHandle() == nullptr || !GetWindowPlacement(GetHandle(), &placement)) return QivGuiBase::Rect();
  const RECT& r = placement.rcNormalPosition;
  return QivGuiBase::Rect(r.left, r.top, r.right, r.bottom);
}

void ScrollBarWindow::SetNormalRect(const QivGuiBase::Rect& rect) {
  HWND handle = GetHandle();
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  // The present placement is read first, so that setting it back changes the normal rectangle and
  // keeps the rest.
  if (handle == nullptr || !GetWindowPlacement(handle, &placement)) return;
  placement.rcNormalPosition = rect;
  // For a hidden window the placement read back can hold a show command, and SetWindowPlacement
  // would then make the window appear.
  if (!IsWindowVisible(handle)) placement.showCmd = SW_HIDE;
  SetWindowPlacement(handle, &placement);
}

void ScrollBarWindow::SetMinSize(const QivGuiBase::Dimension& size) { SetMinimumSize(SIZE{size.width, size.height}); }
QivGuiBase::Dimension ScrollBarWindow::GetMinSize() const {
  return QivGuiBase::Dimension(GetImp()->minimum.cx, GetImp()->minimum.cy);
}
void ScrollBarWindow::SetMaxSize(const QivGuiBase::Dimension& size) { SetMaximumSize(SIZE{size.width, size.height}); }
QivGuiBase::Dimension ScrollBarWindow::GetMaxSize() const {
  return QivGuiBase::Dimension(GetImp()->maximum.cx, GetImp()->maximum.cy);
}

void ScrollBarWindow::SetCaption(const QivGuiBase::AnsiStr& caption) {
  if (GetHandle() != nullptr) SetWindowTextW(GetHandle(), Wide(caption).c_str());
}

QivGuiBase::AnsiStr ScrollBarWindow::GetCaption() const {
  const int length = GetHandle() ? GetWindowTextLengthW(GetHandle()) : 0;
  if (length <= 0) return QivGuiBase::AnsiStr();
  // One more unit than the length, for the terminating zero that GetWindowTextW writes.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int n = GetWindowTextW(GetHandle(), text.data(), length + 1);
  if (n <= 0) return QivGuiBase::AnsiStr();
  // The count really copied is used, since the length asked for beforehand may be larger than the
  // text.
  return QivGuiBase::AnsiStr(text.c_str(), static_cast<unsigned>(n));
}

// Counts the UTF-16 units of the window's text, so it need not equal the number of bytes in the
// string from GetCaption.
unsigned ScrollBarWindow::GetCaptionLen() const {
  const int length = GetHandle() ? GetWindowTextLengthW(GetHandle()) : 0;
  return length > 0 ? static_cast<unsigned>(length) : 0;
}

Icon* ScrollBarWindow::SetIcon(Icon* icon) {
  Icon* previous = GetImp()->icon;
  // Stored even without a window handle. The address must stay valid until it is replaced or
  // DetachIcon clears it.
  GetImp()->icon = icon;
  if (GetHandle() != nullptr) {
    SendMessageW(GetHandle(), kSetIcon, kIconSmall, reinterpret_cast<LPARAM>(IconHandle(icon, true)));
    SendMessageW(GetHandle(), kSetIcon, kIconBig, reinterpret_cast<LPARAM>(IconHandle(icon, false)));
  }
  return previous;
}

Icon* ScrollBarWindow::GetIcon() const { return GetImp()->icon; }

Menu* ScrollBarWindow::SetMenu(Menu* menu) {
  Menu* previous = GetImp()->menu;
  GetImp()->menu = menu;
  HWND handle = GetHandle();
  // The bar is redrawn only if Windows accepted the menu and there is a bar to see; a hidden or
  // minimized window has none on screen.
  if (handle != nullptr && ::SetMenu(handle, menu != nullptr ? menu->GetHandle() : nullptr) && IsWindowVisible(handle) &&
      !::IsIconic(handle))
    DrawMenuBar(handle);
  return previous;
}

Menu* ScrollBarWindow::GetMenu() const { return GetImp()->menu; }

// --- PopupWindow ---

PopupWindow::PopupWindow() : PopupWindow(nullptr) {}
PopupWindow::PopupWindow(Window* parent)
    : ScrollBarWindow(parent, WS_POPUP | WS_BORDER | WS_SYSMENU, nullptr, ProcKind::Created) {}
PopupWindow::~PopupWindow() = default;
// The activate choice counts for the modeless show alone, since ShowModal activates the window in
// any case.
void PopupWindow::Show(bool activate, bool modeless) {
  if (modeless) ShowAs(0, false, activate);
  else ShowModal(0);
}
void PopupWindow::Hide() { HideWindow(); }
void PopupWindow::Iconize(bool activate, bool modeless) {
  if (modeless) ShowAs(2, false, activate);
  else ShowModal(2);
}
void PopupWindow::Zoom(bool activate, bool modeless) {
  if (modeless) ShowAs(1, false, activate);
  else ShowModal(1);
}

// --- AppWindow ---

AppWindow::AppWindow() : AppWindow(nullptr) {}
// An overlapped window without WS_POPUP, so shown modelessly it can take the start-up show command
// in ShowAs.
AppWindow::AppWindow(Window* parent) : ScrollBarWindow(parent, WS_OVERLAPPEDWINDOW, nullptr, ProcKind::Created) {}
AppWindow::AppWindow(Window* parent, DWORD style, const char16_t* className, ProcKind kind)
    : ScrollBarWindow(parent, style, className, kind) {}
AppWindow::AppWindow(HWND existing, Window* parent, ProcKind kind, bool owns)
    : ScrollBarWindow(existing, parent, kind, owns) {}
AppWindow::~AppWindow() = default;
void AppWindow::Show(bool modeless) {
  if (modeless) ShowAs(0, false, true);
  else ShowModal(0);
}
void AppWindow::Hide() { HideWindow(); }
void AppWindow::Iconize() { ShowAs(2, false, true); }
void AppWindow::Iconize(bool modeless) {
  if (modeless) ShowAs(2, false, true);
  else ShowModal(2);
}
void AppWindow::Zoom() { ShowAs(1, false, true); }
void AppWindow::Zoom(bool modeless) {
  if (modeless) ShowAs(1, false, true);
  else ShowModal(1);
}
bool AppWindow::Register(const UserEvtName& name) { return GetHandle() != nullptr && name.Register(GetHandle()); }
// True means that the call was passed on for a name with an atom; the outcome of the call itself
// is not reported.
bool AppWindow::Deregister(const UserEvtName& name) {
  if (GetHandle() == nullptr || name.GetAtom() == 0) return false;
  name.Deregister(GetHandle());
  return true;
}

// --- DialogWindow, DocWindow, HtmlWindow ---

DialogWindow::DialogWindow(Window* parent)
    : AppWindow(parent, WS_POPUP | WS_OVERLAPPEDWINDOW, u"#32770", ProcKind::Dialog) {}

namespace {

// The dialog manager's default handling does all a template dialog needs; the library's procedure
// (kind 2) takes over once the dialog is subclassed.
INT_PTR CALLBACK NoDialogProcedure(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Creates the dialog from its template before the object exists, so the constructor can adopt the
// finished window. The module handle is the program's own, while the template comes from the file
// named in the identifier.
HWND DialogOfTemplate(Window* parent, const ResID& id) {
  return CreateDialogFromResource(GetModuleHandleA(nullptr), parent != nullptr ? parent->GetHandle() : nullptr,
                                  id.file.GetHandle(), MAKEINTRESOURCEA(id.number), &NoDialogProcedure);
}

}  // namespace

DialogWindow::DialogWindow(Window* parent, const ResID& id)
    : AppWindow(DialogOfTemplate(parent, id), parent, ProcKind::Dialog, true) {}
DialogWindow::~DialogWindow() = default;
int DialogWindow::Show() { return ShowModal(0); }
int DialogWindow::Hide(int result) {
  // Stored before hiding, because ShowModal reads it after its loop. The waiting ShowModal returns
  // it only when the handler that called Hide has finished.
  GetImp()->dialogResult = result;
  HideWindow();
  return result;
}

DocWindow::DocWindow() : DocWindow(nullptr) {}
DocWindow::DocWindow(Window* parent) : AppWindow(parent) {}
DocWindow::~DocWindow() = default;

HtmlWindow::HtmlWindow() : HtmlWindow(nullptr) {}
HtmlWindow::HtmlWindow(Window* parent) : DocWindow(parent) {}
HtmlWindow::~HtmlWindow() = default;
void HtmlWindow::Load(const QivGuiBase::AnsiStr&) {}
QivGuiBase::AnsiStr HtmlWindow::EvaluateScript(const QivGuiBase::AnsiStr&) { return QivGuiBase::AnsiStr(); }

// --- StatusItem, CloneWindow ---

StatusItem::StatusItem() : StatusItem(nullptr) {}
// Starts without a window handle, so the show and hide paths that test for one return at once.
StatusItem::StatusItem(Window* parent) : Window(static_cast<HWND>(nullptr), parent, ProcKind::Adopted, false) {}
StatusItem::~StatusItem() = default;
void StatusItem::ShowBalloon(const Window&, unsigned) {}
void StatusItem::HideBalloon() {}
void StatusItem::ShowToolTip(const QivGuiBase::AnsiStr&, unsigned) {}
void StatusItem::HideToolTip() {}
void StatusItem::SetSelectedIcon(Icon*) {}
Icon* StatusItem::SetIcon(Icon* icon) {
  Icon* previous = GetImp()->icon;
  // There is no window to tell, so unlike ScrollBarWindow::SetIcon no message is sent.
  GetImp()->icon = icon;
  return previous;
}
Icon* StatusItem::GetIcon() const { return GetImp()->icon; }
Menu* StatusItem::SetMenu(Menu* menu) {
  Menu* previous = GetImp()->menu;
  GetImp()->menu = menu;
  return previous;
}
Menu* StatusItem::GetMenu() const { return GetImp()->menu; }

// Wraps a window that already exists and has no parent object, so for a modal show the parent is
// looked up through GW_OWNER.
CloneWindow::CloneWindow(HWND window, bool owns) : Window(window, nullptr, ProcKind::Adopted, owns) {}
CloneWindow::~CloneWindow() = default;

}  // namespace QivGuiGui
