// The "Edit" control and the "RichEdit20W" control of "riched20.dll", which is the same edit taking its
// selection also as a CHARRANGE. The text lives in a body the window owns; the window manager's own
// title is not used, so WM_GETTEXT answers from the body.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plat/clipboard.h"
#include "plat/dialog.h"
#include "plat/icon.h"
#include "plat/message.h"
#include "plat/richedit.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "windows/controls_internal.h"

namespace QivPlat {
namespace {

constexpr UINT kDefaultLimit = 30000;
constexpr UINT kRichDefaultLimit = 32767;
constexpr size_t kClipboardLimit = 64u << 20;  // UTF-16 units taken from the clipboard at most

struct EditBody {
  bool rich = false;
  std::u16string text;
  int anchor = 0;  // where the selection started
  int caret = 0;   // where it ends; the caret stands here
  bool modified = false;
  UINT limit = kDefaultLimit;
  std::u16string cue;
  bool cueWhileFocused = false;
  char16_t password = 0;
  int firstLine = 0;
  int firstColumn = 0;
  // One level of undo: the text and selection before the last change.
  bool canUndo = false;
  std::u16string undoText;
  int undoAnchor = 0;
  int undoCaret = 0;
  // Characters typed one after the other are one change for undo.
  bool typing = false;
};

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }
bool IsMulti(HWND hwnd) { return (StyleOf(hwnd) & ES_MULTILINE) != 0; }

int Length(const EditBody& b) { return static_cast<int>(b.text.size()); }
int SelStart(const EditBody& b) { return std::min(b.anchor, b.caret); }
int SelEnd(const EditBody& b) { return std::max(b.anchor, b.caret); }

// The start of every line; a multi-line edit breaks lines at "\r\n".
std::vector<int> LineStarts(HWND hwnd, const EditBody& b) {
  std::vector<int> starts{0};
  if (!IsMulti(hwnd)) return starts;
  for (size_t at = b.text.find(u"\r\n"); at != std::u16string::npos; at = b.text.find(u"\r\n", at + 2))
    starts.push_back(static_cast<int>(at + 2));
  return starts;
}

int LineOf(const std::vector<int>& starts, int position) {
  auto it = std::upper_bound(starts.begin(), starts.end(), position);
  return static_cast<int>(it - starts.begin()) - 1;
}

int LineEnd(const EditBody& b, const std::vector<int>& starts, int line) {
  if (line + 1 < static_cast<int>(starts.size())) return starts[line + 1] - 2;
  return Length(b);
}

int VisibleLines(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return std::max(1, static_cast<int>(client.bottom - client.top) / ControlLineHeight(hwnd));
}

void SyncScrollBars(HWND hwnd, const EditBody& b) {
  const DWORD style = StyleOf(hwnd);
  if (!(style & ES_MULTILINE) || !(style & WS_VSCROLL)) return;
  // An edit's bar stays, disabled, while there is nothing to scroll.
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  info.nMax = static_cast<int>(LineStarts(hwnd, b).size()) - 1;
  info.nPage = static_cast<UINT>(VisibleLines(hwnd));
  info.nPos = b.firstLine;
  SetScrollInfo(hwnd, SB_VERT, &info, FALSE);
}

// Scrolls so that the first visible line stays within the text (the last line may go up to the top);
// returns how many lines it moved.
int ScrollLines(HWND hwnd, EditBody& b, int lines) {
  const int last = static_cast<int>(LineStarts(hwnd, b).size()) - 1;
  const int before = b.firstLine;
  b.firstLine = std::clamp(b.firstLine + lines, 0, last);
  if (b.firstLine != before) {
    SyncScrollBars(hwnd, b);
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  return b.firstLine - before;
}

void ScrollCaretIntoView(HWND hwnd, EditBody& b) {
  if (!IsMulti(hwnd)) return;
  const int line = LineOf(LineStarts(hwnd, b), b.caret);
  const int visible = VisibleLines(hwnd);
  if (line < b.firstLine) ScrollLines(hwnd, b, line - b.firstLine);
  else if (line >= b.firstLine + visible) ScrollLines(hwnd, b, line - visible + 1 - b.firstLine);
}

void Changed(HWND hwnd, EditBody& b) {
  SyncScrollBars(hwnd, b);
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyControlParent(hwnd, EN_UPDATE);
  NotifyControlParent(hwnd, EN_CHANGE);
}

void RememberForUndo(EditBody& b) {
  b.canUndo = true;
  b.undoText = b.text;
  b.undoAnchor = b.anchor;
  b.undoCaret = b.caret;
}

// Puts the text in place of the selection, within the limit; a single-line edit takes the text up to
// its first line break. False when nothing changed.
// How a change counts for undo: a step of its own, a part of the typing before it, or not at all.
enum class UndoAs { kNewStep, kSameStep, kNone };

bool Insert(HWND hwnd, EditBody& b, std::u16string text, UndoAs undo) {
  if (!IsMulti(hwnd)) {
    const size_t stop = text.find_first_of(u"\r\n");
    if (stop != std::u16string::npos) text.resize(stop);
  }
  const DWORD style = StyleOf(hwnd);
  if (style & ES_UPPERCASE)
    for (char16_t& c : text) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  else if (style & ES_LOWERCASE)
    for (char16_t& c : text) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  const int start = SelStart(b);
  const int end = SelEnd(b);
  const size_t kept = b.text.size() - static_cast<size_t>(end - start);
  const size_t room = b.limit > kept ? b.limit - kept : 0;
  bool full = false;
  if (text.size() > room) {
    text.resize(room);
    // A break cut in half would leave a lone "\r".
    if (!text.empty() && text.back() == u'\r') text.pop_back();
    full = true;
  }
  if (full) NotifyControlParent(hwnd, EN_MAXTEXT);
  if (text.empty() && start == end) return false;
  if (undo == UndoAs::kNewStep) {
    RememberForUndo(b);
  } else if (undo == UndoAs::kNone) {
    // What could be undone no longer fits the text.
    b.canUndo = false;
    b.undoText.clear();
  }
  b.text.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), text);
  b.anchor = b.caret = start + static_cast<int>(text.size());
  b.modified = true;
  ScrollCaretIntoView(hwnd, b);
  Changed(hwnd, b);
  return true;
}

void CopySelection(HWND hwnd, const EditBody& b) {
  if (b.password != 0 || SelStart(b) == SelEnd(b)) return;
  const std::u16string part = b.text.substr(static_cast<size_t>(SelStart(b)), static_cast<size_t>(SelEnd(b) - SelStart(b)));
  if (!OpenClipboard(hwnd)) return;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (part.size() + 1) * sizeof(char16_t));
  if (block != nullptr) {
    if (auto* data = static_cast<char16_t*>(GlobalLock(block))) {
      std::memcpy(data, part.c_str(), (part.size() + 1) * sizeof(char16_t));
      GlobalUnlock(block);
      if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) GlobalFree(block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
}

bool ClipboardText(HWND hwnd, std::u16string& text) {
  if (!OpenClipboard(hwnd)) return false;
  bool found = false;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* data = static_cast<const char16_t*>(GlobalLock(block))) {
      const size_t units = std::min(GlobalSize(block) / sizeof(char16_t), kClipboardLimit);
      size_t n = 0;
      while (n < units && data[n] != 0) ++n;
      text.assign(data, n);
      found = true;
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return found;
}

bool ReadOnly(HWND hwnd) { return (StyleOf(hwnd) & ES_READONLY) != 0; }

void Clear(HWND hwnd, EditBody& b) {
  if (SelStart(b) != SelEnd(b)) Insert(hwnd, b, u"", UndoAs::kNewStep);
}

void Paste(HWND hwnd, EditBody& b) {
  std::u16string text;
  if (!ReadOnly(hwnd) && ClipboardText(hwnd, text)) Insert(hwnd, b, text, UndoAs::kNewStep);
}

void Undo(HWND hwnd, EditBody& b) {
  std::swap(b.text, b.undoText);
  std::swap(b.anchor, b.undoAnchor);
  std::swap(b.caret, b.undoCaret);
  b.anchor = std::min(b.anchor, Length(b));
  b.caret = std::min(b.caret, Length(b));
  b.modified = true;
  b.typing = false;
  ScrollCaretIntoView(hwnd, b);
  Changed(hwnd, b);
}

void SetSelection(EditBody& b, int start, int end) {
  const int length = Length(b);
  if (start == -1) {
    b.anchor = b.caret;
    return;
  }
  if (start < 0 || start > length) start = length;
  if (end < 0 || end > length) end = length;
  b.anchor = start;
  b.caret = end;
}

// Moves the caret (extending the selection with Shift) for the navigation keys.
void MoveCaret(HWND hwnd, EditBody& b, UINT key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const std::vector<int> starts = LineStarts(hwnd, b);
  const int line = LineOf(starts, b.caret);
  int to = b.caret;
  switch (key) {
    case VK_LEFT:
      if (!shift && b.anchor != b.caret) to = SelStart(b);
      else if (to > 0) to -= (to >= 2 && b.text.compare(static_cast<size_t>(to - 2), 2, u"\r\n") == 0 && IsMulti(hwnd)) ? 2 : 1;
      break;
    case VK_RIGHT:
      if (!shift && b.anchor != b.caret) to = SelEnd(b);
      else if (to < Length(b)) to += (b.text.compare(static_cast<size_t>(to), 2, u"\r\n") == 0 && IsMulti(hwnd)) ? 2 : 1;
      break;
    case VK_HOME:
      to = control ? 0 : starts[line];
      break;
    case VK_END:
      to = control ? Length(b) : LineEnd(b, starts, line);
      break;
    case VK_UP:
    case VK_DOWN: {
      const int target = key == VK_UP ? line - 1 : line + 1;
      if (target < 0 || target >= static_cast<int>(starts.size())) break;
      to = std::min(starts[target] + (b.caret - starts[line]), LineEnd(b, starts, target));
      break;
    }
    default:
      return;
  }
  b.caret = to;
  if (!shift) b.anchor = to;
  b.typing = false;
  ScrollCaretIntoView(hwnd, b);
  InvalidateRect(hwnd, nullptr, TRUE);
}

void TypeCharacter(HWND hwnd, EditBody& b, char16_t c) {
  switch (c) {
    case 0x01:  // Ctrl+A
      b.anchor = 0;
      b.caret = Length(b);
      InvalidateRect(hwnd, nullptr, TRUE);
      return;
    case 0x03:  // Ctrl+C
      CopySelection(hwnd, b);
      return;
    case 0x16:  // Ctrl+V
      Paste(hwnd, b);
      return;
    case 0x18:  // Ctrl+X
      if (!ReadOnly(hwnd) && b.password == 0) {
        CopySelection(hwnd, b);
        Clear(hwnd, b);
      }
      return;
    case 0x1A:  // Ctrl+Z
      if (!ReadOnly(hwnd) && b.canUndo) Undo(hwnd, b);
      return;
    default:
      break;
  }
  if (ReadOnly(hwnd)) return;
  if (c == VK_BACK) {
    if (SelStart(b) == SelEnd(b)) {
      if (b.caret == 0) return;
      const bool lineBreak = IsMulti(hwnd) && b.caret >= 2 && b.text.compare(static_cast<size_t>(b.caret - 2), 2, u"\r\n") == 0;
      b.anchor = b.caret - (lineBreak ? 2 : 1);
    }
    b.typing = false;
    Insert(hwnd, b, u"", UndoAs::kNewStep);
    return;
  }
  std::u16string text;
  if (c == u'\r' || c == u'\n') {
    if (!IsMulti(hwnd)) return;
    text = u"\r\n";
  } else if (c == u'\t') {
    if (!IsMulti(hwnd)) return;
    text = u"\t";
  } else if (c < 0x20 || c == 0x7F) {
    return;
  } else {
    if ((StyleOf(hwnd) & ES_NUMBER) && (c < u'0' || c > u'9')) {
      MessageBeep(0xFFFFFFFFu);
      return;
    }
    text.assign(1, c);
  }
  if (Insert(hwnd, b, text, b.typing ? UndoAs::kSameStep : UndoAs::kNewStep)) b.typing = true;
}

void DeleteKey(HWND hwnd, EditBody& b) {
  if (ReadOnly(hwnd)) return;
  if (GetKeyState(VK_SHIFT) < 0) {  // Shift+Delete cuts
    if (b.password == 0) CopySelection(hwnd, b);
    Clear(hwnd, b);
    return;
  }
  if (SelStart(b) == SelEnd(b)) {
    if (b.caret >= Length(b)) return;
    const bool lineBreak = IsMulti(hwnd) && b.text.compare(static_cast<size_t>(b.caret), 2, u"\r\n") == 0;
    b.anchor = b.caret + (lineBreak ? 2 : 1);
  }
  b.typing = false;
  Insert(hwnd, b, u"", UndoAs::kNewStep);
}

// The character position under a point of the client area.
int PositionAt(HWND hwnd, const EditBody& b, POINT p) {
  const std::vector<int> starts = LineStarts(hwnd, b);
  const int lineHeight = ControlLineHeight(hwnd);
  const int line = std::clamp(b.firstLine + static_cast<int>(p.y) / lineHeight, 0, static_cast<int>(starts.size()) - 1);
  const int start = starts[line];
  const int end = LineEnd(b, starts, line);
  HDC context = GetDC(hwnd);
  int fit = end - start;
  if (context != nullptr) {
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? SelectObject(context, font) : nullptr;
    SIZE size{};
    if (!GetTextExtentExPointW(context, b.text.c_str() + start, end - start, std::max(0, static_cast<int>(p.x)), &fit, nullptr,
                               &size))
      fit = end - start;
    if (old != nullptr) SelectObject(context, old);
    ReleaseDC(hwnd, context);
  }
  return start + std::clamp(fit, 0, end - start);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context != nullptr) {
    // Read-only and disabled edits take the colours of statics, as on Windows. The text itself is
    // not drawn: the layer has no text output yet.
    const bool dim = ReadOnly(hwnd) || !IsWindowEnabled(hwnd);
    bool owned = false;
    HBRUSH brush = ControlBrush(hwnd, dim ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, context, dim ? COLOR_BTNFACE : COLOR_WINDOW, &owned);
    RECT client{};
    GetClientRect(hwnd, &client);
    HGDIOBJ old = SelectObject(context, brush);
    PatBlt(context, 0, 0, client.right, client.bottom, PATCOPY);
    SelectObject(context, old);
    if (owned) DeleteObject(brush);
  }
  EndPaint(hwnd, &paint);
}

LRESULT Copy16(const std::u16string& text, char16_t* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT EditMessage(HWND hwnd, EditBody& b, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (create != nullptr && create->lpszName != nullptr) b.text = create->lpszName;
      return 0;
    }
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      b.text = text != nullptr ? text : u"";
      b.anchor = b.caret = 0;
      b.firstLine = b.firstColumn = 0;
      b.modified = false;
      b.canUndo = false;
      b.typing = false;
      Changed(hwnd, b);
      return TRUE;
    }
    case WM_GETTEXT:
      return Copy16(b.text, reinterpret_cast<char16_t*>(lParam), wParam);
    case WM_GETTEXTLENGTH:
      return Length(b);
    case WM_CHAR:
      TypeCharacter(hwnd, b, static_cast<char16_t>(wParam));
      return 0;
    case WM_SYSKEYDOWN:
      if (ForwardComboKey(hwnd, message, wParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_KEYDOWN:
      if (ForwardComboKey(hwnd, message, wParam)) return 0;
      if (wParam == VK_DELETE) DeleteKey(hwnd, b);
      else if (wParam == VK_INSERT && GetKeyState(VK_CONTROL) < 0) CopySelection(hwnd, b);
      else if (wParam == VK_INSERT && GetKeyState(VK_SHIFT) < 0) Paste(hwnd, b);
      else MoveCaret(hwnd, b, static_cast<UINT>(wParam));
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (IsMulti(hwnd)) {
        code |= DLGC_WANTALLKEYS;
        // Escape and Tab stay the dialog's, and Enter too unless the edit wants it.
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg != nullptr && msg->message == WM_KEYDOWN &&
            (msg->wParam == VK_ESCAPE || msg->wParam == VK_TAB ||
             (msg->wParam == VK_RETURN && !(StyleOf(hwnd) & ES_WANTRETURN))))
          code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
      }
      return code;
    }
    case WM_SETFOCUS:
      NotifyControlParent(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      b.typing = false;
      NotifyControlParent(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      const int at = PositionAt(hwnd, b, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      b.caret = at;
      if (!(wParam & MK_SHIFT)) b.anchor = at;
      b.typing = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      b.anchor = 0;
      b.caret = Length(b);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_VSCROLL: {
      if (!IsMulti(hwnd)) return 0;
      const int visible = VisibleLines(hwnd);
      int lines = 0;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: lines = -1; break;
        case SB_LINEDOWN: lines = 1; break;
        case SB_PAGEUP: lines = -visible; break;
        case SB_PAGEDOWN: lines = visible; break;
        case SB_TOP: lines = -b.firstLine; break;
        case SB_BOTTOM: lines = static_cast<int>(LineStarts(hwnd, b).size()); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: lines = static_cast<int>(HIWORD(wParam)) - b.firstLine; break;
        default: break;
      }
      if (ScrollLines(hwnd, b, lines) != 0) NotifyControlParent(hwnd, EN_VSCROLL);
      return 0;
    }
    case WM_COPY:
      CopySelection(hwnd, b);
      return 0;
    case WM_CUT:
      if (!ReadOnly(hwnd) && b.password == 0) {
        CopySelection(hwnd, b);
        Clear(hwnd, b);
      }
      return 0;
    case WM_CLEAR:
      if (!ReadOnly(hwnd)) Clear(hwnd, b);
      return 0;
    case WM_PASTE:
      Paste(hwnd, b);
      return 0;
    case WM_UNDO:
    case EM_UNDO:
      if (!b.canUndo) return FALSE;
      Undo(hwnd, b);
      return TRUE;
    case EM_CANUNDO:
      return b.canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
      b.canUndo = false;
      b.undoText.clear();
      return 0;
    case EM_GETSEL: {
      const int start = SelStart(b);
      const int end = SelEnd(b);
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
      if (start > 0xFFFF || end > 0xFFFF) return -1;
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(start), static_cast<WORD>(end)));
    }
    case EM_SETSEL:
      SetSelection(b, static_cast<int>(wParam), static_cast<int>(lParam));
      b.typing = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_REPLACESEL: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      b.typing = false;
      Insert(hwnd, b, text != nullptr ? text : u"", wParam != 0 ? UndoAs::kNewStep : UndoAs::kNone);
      return 0;
    }
    case EM_GETMODIFY:
      return b.modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      b.modified = wParam != 0;
      return 0;
    case EM_SETREADONLY: {
      const DWORD style = StyleOf(hwnd);
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_LIMITTEXT: {
      UINT limit = static_cast<UINT>(wParam);
      if (limit == 0) limit = IsMulti(hwnd) ? 0xFFFFFFFFu : 0x7FFFFFFEu;
      b.limit = limit;
      return 0;
    }
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(b.limit);
    case EM_SETCUEBANNER: {
      if (IsMulti(hwnd)) return FALSE;
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      b.cue = text != nullptr ? text : u"";
      b.cueWhileFocused = wParam != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETCUEBANNER: {
      auto* out = reinterpret_cast<char16_t*>(wParam);
      if (IsMulti(hwnd) || out == nullptr || lParam <= 0) return FALSE;
      Copy16(b.cue, out, static_cast<size_t>(lParam));
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
      if (IsMulti(hwnd)) return 0;
      b.password = static_cast<char16_t>(wParam);
      const DWORD style = StyleOf(hwnd);
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(b.password != 0 ? style | ES_PASSWORD : style & ~ES_PASSWORD));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_GETPASSWORDCHAR:
      return b.password;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(LineStarts(hwnd, b).size());
    case EM_LINEINDEX: {
      const std::vector<int> starts = LineStarts(hwnd, b);
      int line = static_cast<int>(wParam);
      if (line == -1) line = LineOf(starts, b.caret);
      if (line < 0 || line >= static_cast<int>(starts.size())) return -1;
      return starts[line];
    }
    case EM_LINELENGTH: {
      const std::vector<int> starts = LineStarts(hwnd, b);
      const int index = static_cast<int>(wParam);
      if (index == -1) {
        // The characters not selected on the lines the selection touches.
        const int first = LineOf(starts, SelStart(b));
        const int last = LineOf(starts, SelEnd(b));
        return (SelStart(b) - starts[first]) + (LineEnd(b, starts, last) - SelEnd(b));
      }
      if (index < 0 || index > Length(b)) return 0;
      const int line = LineOf(starts, index);
      return LineEnd(b, starts, line) - starts[line];
    }
    case EM_LINEFROMCHAR: {
      const std::vector<int> starts = LineStarts(hwnd, b);
      int index = static_cast<int>(wParam);
      if (index == -1) index = SelStart(b);
      if (index < 0 || index > Length(b)) index = Length(b);
      return LineOf(starts, index);
    }
    case EM_GETLINE: {
      auto* out = reinterpret_cast<char16_t*>(lParam);
      if (out == nullptr) return 0;
      WORD size = 0;
      std::memcpy(&size, out, sizeof size);
      const std::vector<int> starts = LineStarts(hwnd, b);
      const int line = IsMulti(hwnd) ? static_cast<int>(wParam) : 0;
      if (line < 0 || line >= static_cast<int>(starts.size())) return 0;
      const int length = LineEnd(b, starts, line) - starts[line];
      const int n = std::min<int>(length, size);
      std::memcpy(out, b.text.data() + starts[line], static_cast<size_t>(n) * sizeof(char16_t));
      return n;
    }
    case EM_GETFIRSTVISIBLELINE:
      return IsMulti(hwnd) ? b.firstLine : b.firstColumn;
    case EM_LINESCROLL: {
      if (!IsMulti(hwnd)) return FALSE;
      if (wParam != 0) {
        const int widest = static_cast<int>(b.text.size());
        b.firstColumn = std::clamp(b.firstColumn + static_cast<int>(wParam), 0, widest);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      ScrollLines(hwnd, b, static_cast<int>(lParam));
      return TRUE;
    }
    case EM_SCROLL: {
      if (!IsMulti(hwnd)) return FALSE;
      const int visible = VisibleLines(hwnd);
      int lines = 0;
      switch (wParam) {
        case SB_LINEUP: lines = -1; break;
        case SB_LINEDOWN: lines = 1; break;
        case SB_PAGEUP: lines = -visible; break;
        case SB_PAGEDOWN: lines = visible; break;
        default: return FALSE;
      }
      const int moved = ScrollLines(hwnd, b, lines);
      return MAKELONG(static_cast<WORD>(static_cast<short>(moved)), TRUE);
    }
    case EM_SCROLLCARET:
      ScrollCaretIntoView(hwnd, b);
      return TRUE;
    case EM_GETRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect != nullptr) GetClientRect(hwnd, rect);
      return 0;
    }
    case WM_SIZE:
      SyncScrollBars(hwnd, b);
      return 0;
    default:
      break;
  }
  if (b.rich) {
    switch (message) {
      case EM_EXGETSEL: {
        auto* range = reinterpret_cast<CHARRANGE*>(lParam);
        if (range != nullptr) *range = CHARRANGE{SelStart(b), SelEnd(b)};
        return 0;
      }
      case EM_EXSETSEL: {
        const auto* range = reinterpret_cast<const CHARRANGE*>(lParam);
        if (range == nullptr) return SelEnd(b);
        SetSelection(b, range->cpMin, range->cpMax);
        b.typing = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        return SelEnd(b);
      }
      case EM_EXLIMITTEXT:
        b.limit = lParam == 0 ? 65536u : static_cast<UINT>(lParam);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT EditProcFor(bool rich, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, message, wParam, font)) {
    if (message == WM_SETFONT && LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
    return font;
  }
  auto make = [rich](const CREATESTRUCTW* create) {
    auto* made = new EditBody;
    made->rich = rich;
    made->limit = rich ? kRichDefaultLimit : kDefaultLimit;
    if (create != nullptr && (static_cast<DWORD>(create->style) & ES_PASSWORD) && !(static_cast<DWORD>(create->style) & ES_MULTILINE))
      made->password = u'*';
    return made;
  };
  EditBody* body = nullptr;
  if (LRESULT done = 0; ControlBodyMessage(hwnd, message, wParam, lParam, make, body, done)) return done;
  return EditMessage(hwnd, *body, message, wParam, lParam);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return EditProcFor(false, hwnd, message, wParam, lParam);
}

LRESULT CALLBACK RichEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return EditProcFor(true, hwnd, message, wParam, lParam);
}

}  // namespace

void RegisterEditClasses() {
  RegisterBuiltInControl(u"Edit", &EditProc, 8);
  RegisterBuiltInControl(RICHEDIT_CLASSW, &RichEditProc, 8);
}

}  // namespace QivPlat
