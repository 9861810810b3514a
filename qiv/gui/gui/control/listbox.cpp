// List and combo boxes: one set of operations that picks the combo-box or list-box message by the
// control's type code; the item widths and horizontal extent of list boxes with a horizontal bar; the
// edit part of an editable combo box.

#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/control_util_internal.h"
#include "qiv/gui/gui/window/wintable.h"

namespace QivGuiGui {

using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;

namespace {

bool HasHorizBar(HWND window) { return (StyleOf(window) & WS_HSCROLL) != 0; }

// The text's width in pixels with the list box's font, plus the 2 pixels the text stands in by.
LPARAM ItemWidth(const ControlImp& c, const std::u16string& text) {
  HWND window = c.handle;
  HDC context = c.context != nullptr ? c.context : GetDC(window);
  if (context == nullptr) return 2;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0));
  if (font == nullptr) font = GetStockObject(SYSTEM_FONT);
  HGDIOBJ old = font != nullptr ? SelectObject(context, font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(context, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &size);
  if (old != nullptr) SelectObject(context, old);
  if (context != c.context) ReleaseDC(window, context);
  return size.cx + 2;
}

std::u16string ListText(HWND window, int index) {
  const int length = static_cast<int>(Send(window, msg::kLbGetTextLen, static_cast<WPARAM>(index)));
  if (length <= 0) return std::u16string();
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int got = static_cast<int>(Send(window, msg::kLbGetText, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data())));
  text.resize(got > 0 ? static_cast<size_t>(got < length ? got : length) : 0);
  return text;
}

void SetExtentFromWidths(HWND window) {
  const int count = static_cast<int>(Send(window, msg::kLbGetCount));
  LRESULT widest = 0;
  for (int i = 0; i < count; ++i) {
    const LRESULT width = Send(window, msg::kLbGetItemData, static_cast<WPARAM>(i));
    if (width > widest) widest = width;
  }
  Send(window, msg::kLbSetHorizontalExtent, static_cast<WPARAM>(widest));
}

}  // namespace

void RecomputeExtent(ControlImp& c) {
  HWND window = c.handle;
  if (window == nullptr || !HasHorizBar(window)) return;
  const int count = static_cast<int>(Send(window, msg::kLbGetCount));
  for (int i = 0; i < count; ++i)
    Send(window, msg::kLbSetItemData, static_cast<WPARAM>(i), ItemWidth(c, ListText(window, i)));
  SetExtentFromWidths(window);
}

// --- BaseComboBox ---

bool BaseComboBox::IsCombo() const { return GetImp()->typeCode == 18 || GetImp()->typeCode == 19; }
bool BaseComboBox::IsList() const { return GetImp()->typeCode == 20 || GetImp()->typeCode == 21; }
bool BaseComboBox::IsMulti() const { return GetImp()->typeCode == 21; }

int BaseComboBox::AddString(const AnsiStr& text, int index) {
  const std::u16string wide = Wide(text);
  HWND window = GetHandle();
  const auto item = reinterpret_cast<LPARAM>(wide.c_str());
  if (IsCombo()) return static_cast<int>(Send(window, msg::kCbInsertString, static_cast<WPARAM>(index), item));
  if (!IsList()) return -1;
  const int at = static_cast<int>(Send(window, msg::kLbInsertString, static_cast<WPARAM>(index), item));
  if (at >= 0 && HasHorizBar(window)) {
    const LPARAM width = ItemWidth(*GetImp(), wide);
    Send(window, msg::kLbSetItemData, static_cast<WPARAM>(at), width);
    if (width > Send(window, msg::kLbGetHorizontalExtent)) Send(window, msg::kLbSetHorizontalExtent, static_cast<WPARAM>(width));
  }
  return at < 0 ? -1 : at;
}

bool BaseComboBox::DeleteString(int index) {
  HWND window = GetHandle();
  if (IsCombo()) return Send(window, msg::kCbDeleteString, static_cast<WPARAM>(index)) >= 0;
  if (!IsList()) return false;
  if (Send(window, msg::kLbDeleteString, static_cast<WPARAM>(index)) < 0) return false;
  if (HasHorizBar(window)) SetExtentFromWidths(window);
  return true;
}

void BaseComboBox::Clear() {
  if (IsCombo()) Send(GetHandle(), msg::kCbResetContent);
  else if (IsList()) Send(GetHandle(), msg::kLbResetContent);
}

int BaseComboBox::FindString(const AnsiStr& text, bool exact) const {
  const std::u16string wide = Wide(text);
  const auto item = reinterpret_cast<LPARAM>(wide.c_str());
  LRESULT found = -1;
  if (IsCombo())
    found = Send(GetHandle(), exact ? msg::kCbFindStringExact : msg::kCbFindString, static_cast<WPARAM>(-1), item);
  else if (IsList())
    found = Send(GetHandle(), exact ? msg::kLbFindStringExact : msg::kLbFindString, static_cast<WPARAM>(-1), item);
  return found < 0 ? -1 : static_cast<int>(found);
}

int BaseComboBox::SelectString(const AnsiStr& text, int after) const {
  const std::u16string wide = Wide(text);
  const auto item = reinterpret_cast<LPARAM>(wide.c_str());
  LRESULT found = -1;
  if (IsCombo()) found = Send(GetHandle(), msg::kCbSelectString, static_cast<WPARAM>(after), item);
  else if (IsList()) found = Send(GetHandle(), msg::kLbSelectString, static_cast<WPARAM>(after), item);
  return found < 0 ? -1 : static_cast<int>(found);
}

int BaseComboBox::GetCurrentIndex() const {
  LRESULT index = -1;
  if (IsCombo()) index = Send(GetHandle(), msg::kCbGetCurSel);
  else if (IsMulti()) index = Send(GetHandle(), msg::kLbGetCaretIndex);
  else if (IsList()) index = Send(GetHandle(), msg::kLbGetCurSel);
  return index < 0 ? -1 : static_cast<int>(index);
}

void BaseComboBox::SetCurrentIndex(int index) {
  HWND window = GetHandle();
  if (IsCombo()) {
    Send(window, msg::kCbSetCurSel, static_cast<WPARAM>(index));
  } else if (IsMulti()) {
    Send(window, msg::kLbSetCaretIndex, static_cast<WPARAM>(index), FALSE);
    Send(window, msg::kLbSetSel, FALSE, -1);
    if (index >= 0) Send(window, msg::kLbSetSel, TRUE, index);
  } else if (IsList()) {
    Send(window, msg::kLbSetCurSel, static_cast<WPARAM>(index));
  }
}

AnsiStr BaseComboBox::GetString(int index) const {
  if (index == -1) index = GetCurrentIndex();
  if (index < 0) return AnsiStr();
  HWND window = GetHandle();
  if (IsList()) {
    const std::u16string text = ListText(window, index);
    return text.empty() ? AnsiStr() : AnsiStr(text.c_str(), static_cast<unsigned>(text.size()));
  }
  if (!IsCombo()) return AnsiStr();
  const int length = static_cast<int>(Send(window, msg::kCbGetLbTextLen, static_cast<WPARAM>(index)));
  if (length <= 0) return AnsiStr();
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int got = static_cast<int>(Send(window, msg::kCbGetLbText, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data())));
  if (got <= 0) return AnsiStr();
  return AnsiStr(text.c_str(), static_cast<unsigned>(got < length ? got : length));
}

unsigned BaseComboBox::GetStringLen(int index) const {
  if (index == -1) index = GetCurrentIndex();
  LRESULT length = 0;
  if (IsCombo()) length = Send(GetHandle(), msg::kCbGetLbTextLen, static_cast<WPARAM>(index));
  else if (IsList()) length = Send(GetHandle(), msg::kLbGetTextLen, static_cast<WPARAM>(index));
  return length > 0 ? static_cast<unsigned>(length) : 0u;
}

unsigned BaseComboBox::GetStringCount() const {
  LRESULT count = 0;
  if (IsCombo()) count = Send(GetHandle(), msg::kCbGetCount);
  else if (IsList()) count = Send(GetHandle(), msg::kLbGetCount);
  return count > 0 ? static_cast<unsigned>(count) : 0u;
}

int BaseComboBox::ReplaceString(const AnsiStr& text, int index) {
  if (!IsCombo() && !IsList()) return -1;
  if (index == -1) index = GetCurrentIndex();
  if (index < 0) return -1;
  const int current = GetCurrentIndex();
  const bool wasSelected = IsMulti() && Send(GetHandle(), msg::kLbGetSel, static_cast<WPARAM>(index)) > 0;
  if (!DeleteString(index)) return -1;
  const int at = AddString(text, index);
  if (at < 0) return -1;
  if (IsMulti()) {
    if (wasSelected) Send(GetHandle(), msg::kLbSetSel, TRUE, at);
    if (current >= 0) Send(GetHandle(), msg::kLbSetCaretIndex, static_cast<WPARAM>(current), FALSE);
  } else if (current >= 0 && GetCurrentIndex() != current) {
    SetCurrentIndex(current);
  }
  return at;
}

void BaseComboBox::Select() {
  if (IsCombo()) {
    NotifyParent(msg::kCbnSelChange);
    NotifyParent(msg::kCbnSelEndOk);
  } else if (IsList()) {
    NotifyParent(msg::kLbnSelChange);
  }
}

void BaseComboBox::Click() {
  if (IsCombo()) NotifyParent(msg::kCbnDblClk);
  else if (IsList()) NotifyParent(msg::kLbnDblClk);
}

// --- The classes ---

ComboBox::ComboBox(Window* parent, const ID& id) : BaseComboBox(parent, id, 18) {}
ComboBox::ComboBox(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                   DWORD exStyle)
    : BaseComboBox(parent, id, position, size, 18, AlignLeft, border, exStyle) {}

EditComboBox::EditComboBox(Window* parent, const ID& id) : BaseComboBox(parent, id, 19) {}
EditComboBox::EditComboBox(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                           DWORD exStyle)
    : BaseComboBox(parent, id, position, size, 19, AlignLeft, border, exStyle) {}

AnsiStr EditComboBox::GetText() const { return WindowText(GetHandle()); }

unsigned EditComboBox::GetTextLen() const {
  const int n = GetHandle() != nullptr ? GetWindowTextLengthW(GetHandle()) : 0;
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

void EditComboBox::SetText(const AnsiStr& text) {
  const std::u16string wide = Wide(text);
  Suppress quiet(GetImp());
  SetWindowTextW(GetHandle(), reinterpret_cast<LPCWSTR>(wide.c_str()));
}

void EditComboBox::Change() { NotifyParent(msg::kCbnEditChange); }
void EditComboBox::Update() { NotifyParent(msg::kCbnEditUpdate); }

SingleLineEdit* EditComboBox::GetSingleLineEdit() const {
  ControlImp* imp = GetImp();
  if (imp->inner != nullptr) return static_cast<SingleLineEdit*>(imp->inner);
  HWND combo = imp->handle;
  auto* window = combo != nullptr ? static_cast<WindowImp*>(WindowTable().Find(combo)) : nullptr;
  if (window == nullptr || window->owner == nullptr) return nullptr;
  for (HWND child = GetWindow(combo, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!ClassIs(child, u"edit")) continue;
    auto* edit = new SingleLineEdit(window->owner, static_cast<ID>(GetDlgCtrlID(child)));
    imp->inner = edit;
    return edit;
  }
  return nullptr;
}

int BaseListBox::GetTop() const {
  const LRESULT top = Send(GetHandle(), msg::kLbGetTopIndex);
  return top < 0 ? -1 : static_cast<int>(top);
}

void BaseListBox::SetTop(int index) { Send(GetHandle(), msg::kLbSetTopIndex, static_cast<WPARAM>(index)); }

ListBox::ListBox(Window* parent, const ID& id) : BaseListBox(parent, id, 20) {}
ListBox::ListBox(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                 DWORD exStyle)
    : BaseListBox(parent, id, position, size, 20, AlignLeft, border, exStyle) {}

MultiSelListBox::MultiSelListBox(Window* parent, const ID& id) : BaseListBox(parent, id, 21) {}
MultiSelListBox::MultiSelListBox(Window* parent, const ID& id, const Point& position, const Dimension& size,
                                 bool border, DWORD exStyle)
    : BaseListBox(parent, id, position, size, 21, AlignLeft, border, exStyle) {}

bool MultiSelListBox::GetSel(int index) const { return Send(GetHandle(), msg::kLbGetSel, static_cast<WPARAM>(index)) > 0; }

unsigned MultiSelListBox::GetSelCount() const {
  const LRESULT n = Send(GetHandle(), msg::kLbGetSelCount);
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

void MultiSelListBox::SetSel(int index, bool on) {
  if (index < 0) return;
  Send(GetHandle(), msg::kLbSetSel, on ? TRUE : FALSE, index);
  if (on) Send(GetHandle(), msg::kLbSetCaretIndex, static_cast<WPARAM>(index), FALSE);
}

void MultiSelListBox::ClearSel() {
  const unsigned count = GetStringCount();
  for (unsigned i = 0; i < count; ++i) Send(GetHandle(), msg::kLbSetSel, FALSE, static_cast<LPARAM>(i));
}

}  // namespace QivGuiGui
