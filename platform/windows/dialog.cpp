// The dialog manager: the dialog class's default procedure, dialogs made of templates, the dialog
// navigation of IsDialogMessage and the modal loop of dialogs. See plat/dialog.h.
#include "plat/dialog.h"
#include "plat/draw.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/error.h"
#include "plat/icon.h"
#include "plat/gdi.h"
#include "plat/msgqueue.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "plat/dialogtemplate.h"

namespace QivPlat {
namespace {

// Builds dialogs from parsed templates, moves the focus among their items by keyboard and runs
// them modally. MakeDialog scales the template by a font's base units, creates the dialog hidden,
// then its items, and sends WM_INITDIALOG. RunModalDialog passes messages through DialogMessage
// until EndDialog marks the dialog's entry in a shared map; DefDlgProcW asks the dialog's own
// procedure first, supplies the defaults and erases the entry at WM_NCDESTROY. One non-recursive
// mutex guards the map, so messages to windows are sent only after it is released: their handlers
// may come back for it.
int MulDiv(int number, int numerator, int denominator) {
  const long long product = static_cast<long long>(number) * numerator;
  // Half the denominator is added away from zero before the division, so halves round outwards: 9
  // * 96 / 72 gives (864 + 36) / 72 = 12, and -3 * 1 / 2 gives (-3 - 1) / 2 = -2.
  return static_cast<int>((product >= 0 ? product + denominator / 2 : product - denominator / 2) / denominator);
}

// What the manager keeps of a dialog beyond its window: the end and its result, the default button
// and the font its template gave (the dialog owns it).
struct DialogState {
  // Set by EndDialog and read through GetDialogResult; the window itself lives on until it is
  // destroyed.
  bool ended = false;
  INT_PTR result = 0;
  // Zero means that none was set, and DefaultIdOf then looks for a default button among the items.
  int defaultId = 0;
  HFONT font = nullptr;
  // False for the stock font, which must not be deleted with the dialog.
  bool ownsFont = false;
};

// Entries are made by MakeDialog, or on demand by SetDefaultId and EndDialog, and go at
// WM_NCDESTROY.
struct Dialogs {
  std::mutex lock;
  std::unordered_map<HWND, DialogState> states;
};

// Allocated once and never freed, so windows that go away during static destruction still find the
// map and its lock.
Dialogs& D() {
  static Dialogs* dialogs = new Dialogs;
  return *dialogs;
}

// With a message the control can answer for that very key, which it receives in wParam and lParam;
// with null it describes itself in general.
UINT CodeOf(HWND control, const MSG* message) {
  return static_cast<UINT>(SendMessageW(control, WM_GETDLGCODE, message != nullptr ? message->wParam : 0,
                                        reinterpret_cast<LPARAM>(message)));
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

bool Usable(HWND hwnd) { return IsWindowVisible(hwnd) && IsWindowEnabled(hwnd); }

// The direct child of the dialog that holds the window (itself when it is one).
HWND ItemOf(HWND dialog, HWND window) {
  while (window != nullptr && GetParent(window) != dialog) window = GetParent(window);
  // Null when the window is not below the dialog, and also when it is the dialog itself.
  return window;
}

// An id set by DM_SETDEFID wins over the button styles. The inner block releases the lock before
// CodeOf sends messages to the items.
int DefaultIdOf(HWND dialog) {
  {
    std::lock_guard<std::mutex> hold(D().lock);
    auto found = D().states.find(dialog);
    if (found != D().states.end() && found->second.defaultId != 0) return found->second.defaultId;
  }
  for (HWND item = GetWindow(dialog, GW_CHILD); item != nullptr; item = GetWindow(item, GW_HWNDNEXT)) {
    if (CodeOf(item, nullptr) & DLGC_DEFPUSHBUTTON) return GetDlgCtrlID(item);
  }
  return 0;
}

// Stores the id, then restyles the push buttons so that the one with this id looks like the
// default and the others do not.
void SetDefaultId(HWND dialog, int id) {
  {
    std::lock_guard<std::mutex> hold(D().lock);
    D().states[dialog].defaultId = id;
  }
  for (HWND item = GetWindow(dialog, GW_CHILD); item != nullptr; item = GetWindow(item, GW_HWNDNEXT)) {
    const UINT code = CodeOf(item, nullptr);
    // Items that report neither push button code, such as edits and check boxes, keep their style.
    if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) continue;
    const DWORD type = StyleOf(item) & BS_TYPEMASK;
    const bool link = type == BS_COMMANDLINK || type == BS_DEFCOMMANDLINK;
    // Command links have their own pair of styles, so a link stays a link: with the matching id it
    // becomes BS_DEFCOMMANDLINK, otherwise BS_COMMANDLINK.
    const DWORD wanted = GetDlgCtrlID(item) == id ? (link ? BS_DEFCOMMANDLINK : BS_DEFPUSHBUTTON)
                                                  : (link ? BS_COMMANDLINK : BS_PUSHBUTTON);
    // The button type sits in the low four bits; the mask keeps the other bits of the low word.
    // Buttons that already have the wanted type get no message and no redraw.
    if (wanted != type) SendMessageW(item, BM_SETSTYLE, (StyleOf(item) & 0xFFF0u) | wanted, TRUE);
  }
}

// A disabled item swallows the command, but a missing one does not: Escape in a dialog without a
// Cancel button still sends IDCANCEL, with a null control.
void Press(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  if (item != nullptr && !IsWindowEnabled(item)) return;
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(item));
}

// The item whose title holds "&" and the character (either case); null when none.
HWND MnemonicItem(HWND dialog, char16_t character) {
  // Folds only a to z; other letters must match exactly.
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (HWND item = GetWindow(dialog, GW_CHILD); item != nullptr; item = GetWindow(item, GW_HWNDNEXT)) {
    if (!Usable(item)) continue;
    char16_t title[256] = {};
    const int length = GetWindowTextW(item, title, 256);
    // Stops one unit early, as a mnemonic needs a unit after the "&".
    for (int i = 0; i + 1 < length; ++i) {
      if (title[i] != u'&') continue;
      // A doubled "&" stands for the character itself, so both units are skipped: in "A && &B" the
      // mnemonic is B. Only the first real mnemonic of a title counts.
      if (title[i + 1] == u'&') {
        ++i;
        continue;
      }
      if (fold(title[i + 1]) == fold(character)) return item;
      break;
    }
  }
  return nullptr;
}

// Focus that arrives at an edit by the dialog's keys selects the edit's whole text.
void FocusItem(HWND item) {
  SetFocus(item);
  if (CodeOf(item, nullptr) & DLGC_HASSETSEL) SendMessageW(item, EM_SETSEL, 0, -1);
}

// Returns FALSE only for null arguments or a message of a window outside the dialog. In the other
// cases the message has been used up or dispatched here, so the caller must not dispatch it again.
// The wide flag picks the dispatch function.
BOOL DialogMessage(HWND dialog, LPMSG message, bool wide) {
  if (dialog == nullptr || message == nullptr) return FALSE;
  if (message->hwnd != dialog && !IsChild(dialog, message->hwnd)) return FALSE;
  HWND focus = GetFocus();
  // A focus outside this dialog counts as none, so Tab starts from the first or last item.
  if (focus != dialog && !IsChild(dialog, focus)) focus = nullptr;
  HWND target = message->hwnd;
  const UINT code = CodeOf(target, message);
  // Such a control gets the message untouched, before Tab, Enter, Escape or mnemonics are looked
  // at.
  if (code & DLGC_WANTALLKEYS) {
    TranslateMessage(message);
    wide ? DispatchMessageW(message) : DispatchMessageA(message);
    return TRUE;
  }
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (message->message == WM_KEYDOWN) {
    switch (message->wParam) {
      case VK_TAB:
        // Leaving the switch leads to the ordinary dispatch at the end, which hands the key to the
        // control.
        if (code & DLGC_WANTTAB) break;
        // The focus may be in a window inside an item, while the search walks direct children
        // only; ItemOf climbs to the item first.
        if (HWND next = GetNextDlgTabItem(dialog, focus != nullptr ? ItemOf(dialog, focus) : nullptr, shift)) FocusItem(next);
        return TRUE;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if (code & DLGC_WANTARROWS) break;
        const bool back = message->wParam == VK_LEFT || message->wParam == VK_UP;
        // Arrows stay inside the group of the focused item, unlike Tab, which goes through the
        // whole dialog.
        HWND next = GetNextDlgGroupItem(dialog, focus != nullptr ? ItemOf(dialog, focus) : nullptr, back);
        if (next != nullptr) {
          SetFocus(next);
          // Moving onto an automatic radio button also clicks it, so the choice follows the focus;
          // other items are only focused.
          if ((CodeOf(next, nullptr) & DLGC_RADIOBUTTON) && (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageW(next, BM_CLICK, 0, 0);
        }
        return TRUE;
      }
      case VK_RETURN: {
        int id = 0;
        // A focused push button takes Enter ahead of the default one. Without it the default id is
        // used, and IDOK when there is none.
        if (focus != nullptr && (CodeOf(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
          id = GetDlgCtrlID(focus);
        if (id == 0) id = DefaultIdOf(dialog);
        Press(dialog, id != 0 ? id : IDOK);
        return TRUE;
      }
      case VK_ESCAPE:
        Press(dialog, IDCANCEL);
        return TRUE;
      default:
        break;
    }
  } else if ((message->message == WM_CHAR && !(code & DLGC_WANTCHARS)) || message->message == WM_SYSCHAR) {
    // WM_SYSCHAR is tried even for controls that want characters, so Alt with a letter works from
    // inside an edit. A character that matches no item goes on to the dispatch below.
    if (HWND item = MnemonicItem(dialog, static_cast<char16_t>(message->wParam))) {
      const UINT itemCode = CodeOf(item, nullptr);
      if (itemCode & DLGC_STATIC) {
        // A label's mnemonic goes to the item after it.
        if (HWND next = GetNextDlgTabItem(dialog, item, FALSE)) SetFocus(next);
      } else {
        SetFocus(item);
        // A button's mnemonic presses it; other items just receive the focus.
        if (itemCode & DLGC_BUTTON) SendMessageW(item, BM_CLICK, 0, 0);
      }
      return TRUE;
    }
  }
  TranslateMessage(message);
  wide ? DispatchMessageW(message) : DispatchMessageA(message);
  return TRUE;
}

// Dialog units to pixels with the base units of a font: the average width of the Latin letters and
// the font's cell height.
SIZE BaseUnitsOf(HFONT font) {
  // These values stand when there is no device context or a measurement fails.
  SIZE units{8, 16};
  HDC context = CreateCompatibleDC(nullptr);
  if (context == nullptr) return units;
  HGDIOBJ old = SelectObject(context, font);
  SIZE extent{};
  TEXTMETRICW metrics{};
  static constexpr char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Half the width of 26 letter pairs, rounded: 364 pixels for the 52 letters give 364 / 26 = 14,
  // then (14 + 1) / 2 = 7.
  if (GetTextExtentPoint32W(context, kLetters, 52, &extent) && extent.cx > 0) units.cx = (extent.cx / 26 + 1) / 2;
  if (GetTextMetricsW(context, &metrics) && metrics.tmHeight > 0) units.cy = metrics.tmHeight;
  // The font must be out of the context before the context is deleted, as the font outlives it.
  SelectObject(context, old);
  DeleteDC(context);
  return units;
}

// Converts the edges, not the sizes, so items that touch in the template also touch in pixels.
// With units.cx 6, x 1 and cx 1 give a left of 2 and a right of 3, a width of 1, although one unit
// alone rounds to 2.
RECT ToPixels(const SIZE& units, int x, int y, int cx, int cy) {
  return RECT{MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(x + cx, units.cx, 4), MulDiv(y + cy, units.cy, 8)};
}

// The result may point into storage, so it holds only until storage changes or goes away. An
// ordinal other than the six standard ones gives null.
const char16_t* ClassOf(const TemplateName& name, std::u16string& storage) {
  if (!name.isOrdinal) {
    storage = name.text;
    return storage.c_str();
  }
  switch (name.ordinal) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return nullptr;
  }
}

// Returns null on failure with nothing left for the caller to free. Until the dialog's entry
// exists the font is deleted here; afterwards it belongs to that entry and goes with the window.
HWND MakeDialog(HINSTANCE instance, const ParsedDialog& parsed, HWND parent, DLGPROC proc, LPARAM initParam) {
  HFONT font = nullptr;
  bool ownsFont = false;
  if (parsed.hasFont) {
    LOGFONTW description{};
    // A negative height asks for the character height without internal leading. At 96 pixels an
    // inch, 8 points give (768 + 36) / 72 = 11, so -11.
    description.lfHeight = -MulDiv(parsed.pointSize, 96, 72);
    description.lfWeight = parsed.weight;
    description.lfItalic = parsed.italic ? 1 : 0;
    description.lfCharSet = parsed.charSet;
    // Cut to leave the last unit of the zeroed field as the terminator.
    std::u16string face = parsed.face.substr(0, LF_FACESIZE - 1);
    std::copy(face.begin(), face.end(), description.lfFaceName);
    font = CreateFontIndirectW(&description);
    ownsFont = font != nullptr;
  }
  if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const SIZE units = BaseUnitsOf(font);
  RECT frame = ToPixels(units, parsed.x, parsed.y, parsed.cx, parsed.cy);
  // Created hidden, so it does not appear half built; WS_VISIBLE from the template is honoured
  // after WM_INITDIALOG.
  const DWORD style = parsed.style & ~WS_VISIBLE;
  RECT outer{0, 0, frame.right - frame.left, frame.bottom - frame.top};
  // The template's size is that of the client area; the frame and caption are added around it.
  AdjustWindowRectEx(&outer, style, FALSE, parsed.exStyle);
  int left = frame.left;
  int top = frame.top;
  // Centring ignores the template's position and the parent. Otherwise the position of a dialog
  // that is not a child is relative to the parent's client area and must be turned into screen
  // coordinates; a child's already is what window creation expects.
  if (parsed.style & DS_CENTER) {
    left = (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2;
    top = (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2;
  } else if (parent != nullptr && !(style & WS_CHILD)) {
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    left += origin.x;
    top += origin.y;
  }
  std::u16string classStorage;
  const char16_t* dialogClass = u"#32770";
  if (parsed.hasClass) {
    dialogClass = ClassOf(parsed.windowClass, classStorage);
    if (dialogClass == nullptr) {
      if (ownsFont) DeleteObject(font);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
  }
  HWND dialog = CreateWindowExW(parsed.exStyle | WS_EX_CONTROLPARENT, dialogClass, parsed.title.c_str(), style, left,
                                top, outer.right - outer.left, outer.bottom - outer.top, parent, nullptr, instance,
                                nullptr);
  if (dialog == nullptr) {
    if (ownsFont) DeleteObject(font);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(D().lock);
    // Recorded before the items are made, so the failure paths below can leave the font to the
    // WM_NCDESTROY of the dialog.
    DialogState& state = D().states[dialog];
    state.font = font;
    state.ownsFont = ownsFont;
  }
  // Set after creation, so the procedure does not see the messages sent while the window was being
  // created.
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const ParsedItem& item : parsed.items) {
    const char16_t* itemClass = ClassOf(item.windowClass, classStorage);
    // Destroying the dialog takes the items made so far with it. The error is set afterwards so
    // that the destruction cannot overwrite it.
    if (itemClass == nullptr) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    const RECT place = ToPixels(units, item.x, item.y, item.cx, item.cy);
    // An ordinal title names a resource, not text, so the item starts with an empty title.
    const std::u16string title = item.title.isOrdinal ? std::u16string() : item.title.text;
    HWND control = CreateWindowExW(item.exStyle, itemClass, title.c_str(), item.style | WS_CHILD, place.left, place.top,
                                   place.right - place.left, place.bottom - place.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id & 0xFFFF)), instance,
                                   item.data.empty() ? nullptr : const_cast<BYTE*>(item.data.data()));
    if (control == nullptr) {
      DestroyWindow(dialog);
      return nullptr;
    }
    // Items follow one another in the template's order: the tab order is the order of the children.
    SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  const LRESULT focusIt = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
  // The handler of WM_INITDIALOG may have destroyed the dialog; its handle must not be returned
  // then.
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (parsed.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
  if (focusIt && first != nullptr && IsWindow(first)) FocusItem(first);
  return dialog;
}

}  // namespace

// Leaves result untouched when it returns false; RunModalDialog relies on this to keep its
// fallback.
bool GetDialogResult(HWND dialog, INT_PTR& result) {
  std::lock_guard<std::mutex> hold(D().lock);
  auto found = D().states.find(dialog);
  if (found == D().states.end() || !found->second.ended) return false;
  result = found->second.result;
  return true;
}

// Takes over the dialog and has destroyed it by the time it returns. The fallback is returned when
// the dialog goes without EndDialog.
INT_PTR RunModalDialog(HWND dialog, HWND owner, INT_PTR fallback) {
  // An owner that was already disabled is left so at the end, as with nested modal dialogs.
  const bool disableOwner = owner != nullptr && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  INT_PTR result = fallback;
  // The result is checked before the first wait, so a dialog ended during WM_INITDIALOG returns
  // without needing a message.
  while (IsWindow(dialog) && !GetDialogResult(dialog, result)) {
    MSG message;
    // No window filter: the thread's other windows keep getting their messages while the dialog
    // runs.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      // The thread is asked to quit: the dialog goes, and the request stays for the thread's own loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (!IsDialogMessageW(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Picks up a result that was set just before the loop was left by a break.
  GetDialogResult(dialog, result);
  // The owner is enabled before the dialog is destroyed, so that it can take the activation back.
  if (disableOwner) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return result;
}

}  // namespace QivPlat

extern "C" {

LRESULT WINAPI DefDlgProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window, DWLP_DLGPROC));
  if (proc) {
    // Cleared before each call, so a result left by an earlier message is not returned for this
    // one.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
    // A nonzero return means the message was handled, and the answer is what the procedure stored
    // in DWLP_MSGRESULT; zero leads to the defaults below.
    if (proc(window, message, wParam, lParam)) return GetWindowLongPtrW(window, DWLP_MSGRESULT);
  }
  switch (message) {
    case WM_CLOSE: {
      // Closing asks for Cancel, as the Escape key does; a disabled Cancel button keeps the dialog.
      HWND cancel = GetDlgItem(window, IDCANCEL);
      if (cancel == nullptr || IsWindowEnabled(cancel))
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SETFOCUS: {
      // A dialog passes the focus on to its first tab item.
      if (HWND first = GetNextDlgTabItem(window, nullptr, FALSE)) QivPlat::FocusItem(first);
      return 0;
    }
    case WM_ERASEBKGND: {
      // Dialogs stand on the button face, as their items do.
      RECT client{};
      GetClientRect(window, &client);
      // A system colour plus one is accepted in place of a brush handle, and nothing has to be
      // freed.
      if (wParam) FillRect(reinterpret_cast<HDC>(wParam), &client, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
      return 1;
    }
    case DM_GETDEFID: {
      const int id = QivPlat::DefaultIdOf(window);
      // The id is in the low word and DC_HASDEFID in the high word, so a caller can tell an answer
      // from the plain zero for no default.
      return id != 0 ? MAKELONG(id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID:
      QivPlat::SetDefaultId(window, static_cast<int>(wParam));
      return TRUE;
    case WM_NEXTDLGCTL: {
      // The low word of lParam tells how to read wParam: nonzero makes it the window to focus,
      // zero makes it the direction, where nonzero means backwards.
      HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                 : GetNextDlgTabItem(window, QivPlat::ItemOf(window, GetFocus()), wParam != 0);
      if (next != nullptr) QivPlat::FocusItem(next);
      return 0;
    }
    case WM_GETFONT: {
      // A dialog without a recorded font falls through to DefWindowProcW, after the lock is
      // released.
      std::lock_guard<std::mutex> hold(QivPlat::D().lock);
      auto found = QivPlat::D().states.find(window);
      if (found != QivPlat::D().states.end() && found->second.font != nullptr)
        return reinterpret_cast<LRESULT>(found->second.font);
      break;
    }
    // The last message of the window: its items are already gone, so none still uses the font. The
    // entry must go too, or a new window with the same handle value would inherit it.
    case WM_NCDESTROY: {
      HFONT owned = nullptr;
      {
        std::lock_guard<std::mutex> hold(QivPlat::D().lock);
        auto found = QivPlat::D().states.find(window);
        if (found != QivPlat::D().states.end()) {
          if (found->second.ownsFont) owned = found->second.font;
          QivPlat::D().states.erase(found);
        }
      }
      // Deleted outside the lock, which is held just long enough to take the entry out.
      if (owned != nullptr) DeleteObject(owned);
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                       DLGPROC dialogProc, LPARAM initParam) {
  QivPlat::ParsedDialog parsed;
  // A template in memory carries no size: it is read as far as its own counts reach.
  if (dialogTemplate == nullptr ||
      !QivPlat::ParseDialogTemplate(reinterpret_cast<const BYTE*>(dialogTemplate), QivPlat::kUnboundedTemplate, parsed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return QivPlat::MakeDialog(instance, parsed, parent, dialogProc, initParam);
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                       DLGPROC dialogProc, LPARAM initParam) {
  HWND dialog = CreateDialogIndirectParamW(instance, dialogTemplate, parent, dialogProc, initParam);
  // -1 tells that the dialog could not be made.
  if (dialog == nullptr) return -1;
  // A modal dialog is shown even when its template lacks WS_VISIBLE, as its owner is about to be
  // disabled.
  if (!IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOW);
  return QivPlat::RunModalDialog(dialog, parent, 0);
}

// Only marks the dialog; RunModalDialog sees the mark and destroys the window. A dialog without
// that loop stays until its creator destroys it.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(QivPlat::D().lock);
    QivPlat::DialogState& state = QivPlat::D().states[dialog];
    state.ended = true;
    state.result = result;
  }
  // Wakes the loop that runs the dialog, should EndDialog come from outside its messages.
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message) { return QivPlat::DialogMessage(dialog, message, true); }
BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG message) { return QivPlat::DialogMessage(dialog, message, false); }

// Looks at direct children only and returns the first match in their order when ids repeat.
HWND WINAPI GetDlgItem(HWND dialog, int id) {
  for (HWND item = GetWindow(dialog, GW_CHILD); item != nullptr; item = GetWindow(item, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(item) == id) return item;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND window) { return static_cast<int>(GetWindowLongPtrW(window, GWLP_ID)); }

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> stops;
  for (HWND item = GetWindow(dialog, GW_CHILD); item != nullptr; item = GetWindow(item, GW_HWNDNEXT)) {
    // The control itself is listed even if it is hidden, disabled or no tab stop, since its place
    // among the children is where the search starts.
    if (item == control || ((QivPlat::StyleOf(item) & WS_TABSTOP) && QivPlat::Usable(item))) stops.push_back(item);
  }
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), control);
  // A null control, or one that is not a child of the dialog, gives the first stop, or the last
  // when going backwards.
  if (at == stops.end()) {
    HWND pick = previous ? stops.back() : stops.front();
    return pick;
  }
  const size_t index = static_cast<size_t>(at - stops.begin());
  for (size_t step = 1; step <= stops.size(); ++step) {
    // Wraps at both ends: with three stops, forwards from index 2 gives (2 + 1) % 3 = 0, and
    // backwards from index 0 gives (0 + 3 - 1) % 3 = 2. The added size keeps the unsigned
    // subtraction from going below zero.
    const size_t next = previous ? (index + stops.size() - step) % stops.size() : (index + step) % stops.size();
    if (stops[next] != control) return stops[next];
  }
  return control;
}

HWND WINAPI GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> children;
  for (HWND item = GetWindow(dialog, GW_CHILD); item != nullptr; item = GetWindow(item, GW_HWNDNEXT))
    children.push_back(item);
  auto at = std::find(children.begin(), children.end(), control);
  // Without a known control there is no group to search, so the first child is returned, usable or
  // not.
  if (at == children.end()) return children.empty() ? nullptr : children.front();
  // The group: from the last WS_GROUP item at or before the control up to the next one.
  size_t first = static_cast<size_t>(at - children.begin());
  while (first > 0 && !(QivPlat::StyleOf(children[first]) & WS_GROUP)) --first;
  size_t end = static_cast<size_t>(at - children.begin()) + 1;
  while (end < children.size() && !(QivPlat::StyleOf(children[end]) & WS_GROUP)) ++end;
  const size_t count = end - first;
  const size_t index = static_cast<size_t>(at - children.begin()) - first;
  // Tries the other members of the group once, wrapping inside it. WS_TABSTOP does not matter
  // here, as usually one radio button of a group carries it. If none is usable the control itself
  // is returned.
  for (size_t step = 1; step < count; ++step) {
    const size_t next = first + (previous ? (index + count - step) % count : (index + step) % count);
    if (QivPlat::Usable(children[next])) return children[next];
  }
  return control;
}

LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  // A missing item gives 0, the same as a message answered with 0.
  return item != nullptr ? SendMessageW(item, message, wParam, lParam) : 0;
}

// Goes through every id of the range and skips those without an item. A check outside the range
// leaves all of them unchecked.
BOOL WINAPI CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id) {
    if (HWND item = GetDlgItem(dialog, id)) SendMessageW(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

// BST_UNCHECKED is zero, so a missing item reads as unchecked.
UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
  if (rect == nullptr || !IsWindow(dialog)) return FALSE;
  // Asked by message, so a dialog procedure can answer with a font of its own; the stock font
  // serves when there is none.
  auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  const SIZE units = QivPlat::BaseUnitsOf(font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  *rect = QivPlat::ToPixels(units, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  return TRUE;
}

// The units of the default font, not of any dialog: width in the low word, height in the high
// word. MapDialogRect gives the values for a particular dialog.
LONG WINAPI GetDialogBaseUnits() {
  const SIZE units = QivPlat::BaseUnitsOf(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  return MAKELONG(units.cx, units.cy);
}

}  // extern "C"
