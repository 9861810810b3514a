// Edit controls over "edit" windows and the rich-edit class.

#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/control_util_internal.h"

namespace QivGuiGui {

using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;

namespace {

struct CharRange {
  LONG cpMin;
  LONG cpMax;
};

void Redraw(HWND window) {
  if (window == nullptr) return;
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
}

void Replace(HWND window, const std::u16string& text) {
  Send(window, msg::kEmReplaceSel, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void Caret(HWND window, int at) { Send(window, msg::kEmSetSel, static_cast<WPARAM>(at), at); }

}  // namespace

// --- BaseEdit ---

bool BaseEdit::IsRich() const { return GetImp()->typeCode == 15; }

Selection BaseEdit::GetSelection() const {
  if (IsRich()) {
    CharRange range{0, 0};
    Send(GetHandle(), msg::kEmExGetSel, 0, reinterpret_cast<LPARAM>(&range));
    return Selection{range.cpMin, range.cpMax};
  }
  // The two positions in full: the result's 16-bit halves would turn positions past 32767 negative.
  DWORD start = 0, end = 0;
  Send(GetHandle(), msg::kEmGetSel, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return Selection{static_cast<int>(start), static_cast<int>(end)};
}

Selection BaseEdit::GetSelection(AnsiStr& text) const {
  const Selection s = GetSelection();
  text = AnsiStr();
  if (s.start < 0 || s.start >= s.end) return s;
  const int length = GetHandle() != nullptr ? GetWindowTextLengthW(GetHandle()) : 0;
  if (length <= 0) return s;
  std::u16string all(static_cast<size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(GetHandle(), reinterpret_cast<LPWSTR>(all.data()), length + 1);
  if (got <= s.start) return s;
  const int end = s.end < got ? s.end : got;
  text = AnsiStr(all.c_str() + s.start, static_cast<unsigned>(end - s.start));
  return s;
}

void BaseEdit::SetSelection(const Selection& s) {
  if (IsRich()) {
    CharRange range{s.start, s.end};
    Send(GetHandle(), msg::kEmExSetSel, 0, reinterpret_cast<LPARAM>(&range));
  } else {
    Send(GetHandle(), msg::kEmSetSel, static_cast<WPARAM>(s.start), s.end);
  }
}

void BaseEdit::SetSelection() { SetSelection(Selection{0, -1}); }
void BaseEdit::ClearSelection() { SetSelection(Selection{-1, -1}); }
void BaseEdit::CopySelection() { Send(GetHandle(), msg::kCopy); }
void BaseEdit::CutSelection() { Send(GetHandle(), msg::kCut); }
void BaseEdit::DeleteSelection() { Send(GetHandle(), msg::kClear); }
void BaseEdit::ReplaceSelection(const AnsiStr& text) { Replace(GetHandle(), Wide(text)); }
void BaseEdit::ReplaceSelection() { Send(GetHandle(), msg::kPaste); }
bool BaseEdit::IsModified() const { return Send(GetHandle(), msg::kEmGetModify) != 0; }
void BaseEdit::SetModified(bool on) { Send(GetHandle(), msg::kEmSetModify, on ? TRUE : FALSE); }
bool BaseEdit::IsReadOnly() const { return (StyleOf(GetHandle()) & msg::kEsReadOnly) != 0; }
void BaseEdit::SetReadOnly(bool on) { Send(GetHandle(), msg::kEmSetReadOnly, on ? TRUE : FALSE); }
unsigned BaseEdit::GetTextLimit() const { return static_cast<unsigned>(Send(GetHandle(), msg::kEmGetLimitText)); }
void BaseEdit::SetTextLimit(unsigned limit) { Send(GetHandle(), msg::kEmLimitText, limit); }

AnsiStr BaseEdit::GetPromptText() const {
  if (GetImp()->typeCode != 13) return AnsiStr();
  std::vector<char16_t> buffer(2048, u'\0');
  if (!Send(GetHandle(), msg::kEmGetCueBanner, reinterpret_cast<WPARAM>(buffer.data()), 2048)) return AnsiStr();
  buffer.back() = u'\0';
  return AnsiStr(buffer.data());
}

bool BaseEdit::SetPromptText(const AnsiStr& text, bool hideWhileFocused) {
  if (GetImp()->typeCode != 13) return false;
  const std::u16string wide = Wide(text);
  return Send(GetHandle(), msg::kEmSetCueBanner, hideWhileFocused ? FALSE : TRUE,
              reinterpret_cast<LPARAM>(wide.c_str())) != 0;
}

void BaseEdit::Change() { NotifyParent(msg::kEnChange); }
void BaseEdit::Update() { NotifyParent(msg::kEnUpdate); }

// --- SingleLineEdit and PassWordEdit ---

SingleLineEdit::SingleLineEdit(Window* parent, const ID& id) : BaseEdit(parent, id, 13) {}
SingleLineEdit::SingleLineEdit(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                               DWORD exStyle)
    : BaseEdit(parent, id, position, size, 13, AlignLeft, border, exStyle) {}
SingleLineEdit::SingleLineEdit(Window* parent, const ID& id, const Point& position, const Dimension& size,
                               AlignType align, bool border, DWORD exStyle)
    : BaseEdit(parent, id, position, size, 13, align, border, exStyle) {}

AlignType SingleLineEdit::GetAlign() const {
  switch (StyleOf(GetHandle()) & 0x3) {
    case msg::kEsCenter: return AlignCenter;
    case msg::kEsRight: return AlignRight;
    default: return AlignLeft;
  }
}

void SingleLineEdit::SetAlign(AlignType align) {
  const DWORD bits = align == AlignCenter ? msg::kEsCenter : align == AlignRight ? msg::kEsRight : 0;
  SetStyleBits(GetHandle(), bits, 0x3);
  Redraw(GetHandle());
}

PassWordEdit::PassWordEdit(Window* parent, const ID& id) : SingleLineEdit(parent, id, 16) {}
PassWordEdit::PassWordEdit(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                           DWORD exStyle)
    : SingleLineEdit(parent, id, position, size, 16, AlignLeft, border, exStyle) {}

char PassWordEdit::GetPassWordCharacter() const { return static_cast<char>(Send(GetHandle(), msg::kEmGetPasswordChar)); }
void PassWordEdit::SetPassWordCharacter(char c) {
  Send(GetHandle(), msg::kEmSetPasswordChar, static_cast<unsigned char>(c));
}

// --- MultiLineEdit and RichEdit ---

MultiLineEdit::MultiLineEdit(Window* parent, const ID& id) : BaseEdit(parent, id, 14) {}
MultiLineEdit::MultiLineEdit(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                             DWORD exStyle)
    : BaseEdit(parent, id, position, size, 14, AlignLeft, border, exStyle) {}
MultiLineEdit::MultiLineEdit(Window* parent, const ID& id, unsigned typeCode) : BaseEdit(parent, id, typeCode) {}
MultiLineEdit::MultiLineEdit(Window* parent, const ID& id, const Point& position, const Dimension& size,
                             unsigned typeCode, bool border, DWORD exStyle)
    : BaseEdit(parent, id, position, size, typeCode, AlignLeft, border, exStyle) {}

RichEdit::RichEdit(Window* parent, const ID& id) : MultiLineEdit(parent, id, 15) {}
RichEdit::RichEdit(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                   DWORD exStyle)
    : MultiLineEdit(parent, id, position, size, 15, border, exStyle) {}

int MultiLineEdit::LineStart(int line) const {
  if (line == -1) line = static_cast<int>(Send(GetHandle(), msg::kEmLineFromChar, static_cast<WPARAM>(-1)));
  return static_cast<int>(Send(GetHandle(), msg::kEmLineIndex, static_cast<WPARAM>(line)));
}

int MultiLineEdit::AddLine(const AnsiStr& text, int line) {
  HWND handle = GetHandle();
  if (handle == nullptr) return -1;
  const std::u16string wide = Wide(text);
  if (line == -1) {
    const int length = GetWindowTextLengthW(handle);
    Caret(handle, length);
    const int result = static_cast<int>(Send(handle, msg::kEmGetLineCount));
    if (length > 0) Replace(handle, u"\r\n");
    Replace(handle, wide);
    return result;
  }
  const int start = static_cast<int>(Send(handle, msg::kEmLineIndex, static_cast<WPARAM>(line)));
  if (start < 0) return -1;
  Caret(handle, start);
  Replace(handle, u"\r\n");
  Caret(handle, start);
  Replace(handle, wide);
  return line;
}

bool MultiLineEdit::DeleteLine(int line) {
  HWND handle = GetHandle();
  const int start = LineStart(line);
  if (handle == nullptr || start < 0) return false;
  if (line == -1) line = static_cast<int>(Send(handle, msg::kEmLineFromChar, static_cast<WPARAM>(start)));
  int next = static_cast<int>(Send(handle, msg::kEmLineIndex, static_cast<WPARAM>(line + 1)));
  if (next < 0) next = GetWindowTextLengthW(handle);  // the last line runs to the end
  Send(handle, msg::kEmSetSel, static_cast<WPARAM>(start), next);
  Send(handle, msg::kClear);
  return true;
}

int MultiLineEdit::ReplaceLine(const AnsiStr& text, int line) {
  if (!DeleteLine(line)) return -1;
  return AddLine(text, line);
}

AnsiStr MultiLineEdit::GetLine(int line) const {
  HWND handle = GetHandle();
  const int start = LineStart(line);
  if (handle == nullptr || start < 0) return AnsiStr();
  const int length = static_cast<int>(Send(handle, msg::kEmLineLength, static_cast<WPARAM>(start)));
  if (length <= 0) return AnsiStr();
  if (line == -1) line = static_cast<int>(Send(handle, msg::kEmLineFromChar, static_cast<WPARAM>(start)));
  // The first word of the buffer tells the control its size.
  std::vector<char16_t> buffer(static_cast<size_t>(length) + 2, u'\0');
  buffer[0] = static_cast<char16_t>(length > 0xFFFF ? 0xFFFF : length);
  const int got = static_cast<int>(Send(handle, msg::kEmGetLine, static_cast<WPARAM>(line),
                                        reinterpret_cast<LPARAM>(buffer.data())));
  if (got <= 0) return AnsiStr();
  return AnsiStr(buffer.data(), static_cast<unsigned>(got < length ? got : length));
}

unsigned MultiLineEdit::GetLineLen(int line) const {
  const int start = LineStart(line);
  if (start < 0) return 0;
  const int length = static_cast<int>(Send(GetHandle(), msg::kEmLineLength, static_cast<WPARAM>(start)));
  return length > 0 ? static_cast<unsigned>(length) : 0u;
}

unsigned MultiLineEdit::GetLineCount() const { return static_cast<unsigned>(Send(GetHandle(), msg::kEmGetLineCount)); }
int MultiLineEdit::GetFirstVisibleLine() const { return static_cast<int>(Send(GetHandle(), msg::kEmGetFirstVisibleLine)); }

Point MultiLineEdit::GetCursorPos() const {
  const Selection s = GetSelection();
  const int line = static_cast<int>(Send(GetHandle(), msg::kEmLineFromChar, static_cast<WPARAM>(s.end)));
  const int start = static_cast<int>(Send(GetHandle(), msg::kEmLineIndex, static_cast<WPARAM>(line)));
  return Point(s.end - (start > 0 ? start : 0), line);
}

void MultiLineEdit::SetCursorPos(const Point& p) {
  long long at = p.y;
  for (int line = 0; line < p.x; ++line) {
    const int start = static_cast<int>(Send(GetHandle(), msg::kEmLineIndex, static_cast<WPARAM>(line)));
    if (start < 0) break;
    at += Send(GetHandle(), msg::kEmLineLength, static_cast<WPARAM>(start));
  }
  SetSelection(Selection{static_cast<int>(at), static_cast<int>(at)});
}

void MultiLineEdit::SetCursorPos() {
  const int length = GetHandle() != nullptr ? GetWindowTextLengthW(GetHandle()) : 0;
  SetSelection(Selection{length, length});
}

bool MultiLineEdit::CanUndo() const { return Send(GetHandle(), msg::kEmCanUndo) != 0; }
void MultiLineEdit::Undo() { Send(GetHandle(), msg::kEmUndo); }
void MultiLineEdit::LineUp() { ScrollVert(-1); }
void MultiLineEdit::PageUp() { ScrollVert(-1); }
void MultiLineEdit::LineDown() { ScrollVert(1); }
void MultiLineEdit::PageDown() { ScrollVert(1); }
void MultiLineEdit::ScrollHoriz(int characters) {
  Send(GetHandle(), msg::kEmLineScroll, static_cast<WPARAM>(characters), 0);
}
void MultiLineEdit::ScrollVert(int lines) { Send(GetHandle(), msg::kEmLineScroll, 0, lines); }

namespace {
void FrameStyle(HWND window, DWORD bit, bool on) {
  if (window == nullptr) return;
  SetStyleBits(window, on ? bit : 0, on ? 0 : bit);
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
}  // namespace

void MultiLineEdit::EnableHorizScroll(bool on) { FrameStyle(GetHandle(), WS_HSCROLL, on); }
void MultiLineEdit::EnableVertScroll(bool on) { FrameStyle(GetHandle(), WS_VSCROLL, on); }
bool MultiLineEdit::IsHorizScrollEnabled() const { return (StyleOf(GetHandle()) & WS_HSCROLL) != 0; }
bool MultiLineEdit::IsVertScrollEnabled() const { return (StyleOf(GetHandle()) & WS_VSCROLL) != 0; }

}  // namespace QivGuiGui
