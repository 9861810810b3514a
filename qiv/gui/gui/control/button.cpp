// Texts and buttons over "static", "button" and "SysLink" windows.

#include "plat/dialog.h"
#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/control_util_internal.h"

namespace QivGuiGui {

using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;

namespace {

void Redraw(HWND window) {
  if (window == nullptr) return;
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
}

}  // namespace

// --- BaseText ---

void BaseText::SetText(const AnsiStr& text) {
  const std::u16string wide = Wide(text);
  Suppress quiet(GetImp());
  SetWindowTextW(GetHandle(), reinterpret_cast<LPCWSTR>(wide.c_str()));
}

void BaseText::Clear() {
  Suppress quiet(GetImp());
  SetWindowTextW(GetHandle(), u"");
}

AnsiStr BaseText::GetText() const { return WindowText(GetHandle()); }

unsigned BaseText::GetTextLen() const {
  const int n = GetHandle() != nullptr ? GetWindowTextLengthW(GetHandle()) : 0;
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

// --- Buttons ---

void BaseButton::Click() { NotifyParent(0); }

AlignType BaseButton::GetBoxAlign() const { return (StyleOf(GetHandle()) & BS_LEFTTEXT) ? AlignRight : AlignLeft; }

void BaseButton::SetBoxAlign(AlignType align) {
  HWND handle = GetHandle();
  if (handle == nullptr) return;
  const DWORD style = StyleOf(handle);
  const bool was = (style & BS_LEFTTEXT) != 0;
  const bool want = align == AlignRight;
  if (was != want) SetWindowLongW(handle, GWL_STYLE, static_cast<LONG>(style ^ (BS_LEFTTEXT | BS_RIGHT)));
  Redraw(handle);
}

PushButton::PushButton(Window* parent, const ID& id) : BaseButton(parent, id, 9) {}
PushButton::PushButton(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : BaseButton(parent, id, position, size, 9, AlignLeft, false, exStyle) {}

DefPushButton::DefPushButton(Window* parent, const ID& id) : PushButton(parent, id, 11) {}
DefPushButton::DefPushButton(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : PushButton(parent, id, position, size, 11, AlignLeft, false, exStyle) {}

LinkButton::LinkButton(Window* parent, const ID& id) : BaseButton(parent, id, 10) {}
LinkButton::LinkButton(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : BaseButton(parent, id, position, size, 10, AlignLeft, false, exStyle) {}

CheckBox::CheckBox(Window* parent, const ID& id) : BaseButton(parent, id, 7) {}
CheckBox::CheckBox(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : BaseButton(parent, id, position, size, 7, AlignLeft, false, exStyle) {}
CheckBox::CheckBox(Window* parent, const ID& id, const Point& position, const Dimension& size, AlignType align,
                   DWORD exStyle)
    : BaseButton(parent, id, position, size, 7, align, false, exStyle) {}
void CheckBox::Check(bool on) { Send(GetHandle(), BM_SETCHECK, on ? 1 : 0, 0); }
bool CheckBox::IsChecked() const { return Send(GetHandle(), BM_GETCHECK) == BST_CHECKED; }

RadioButton::RadioButton(Window* parent, const ID& id) : BaseButton(parent, id, 6) {}
RadioButton::RadioButton(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : BaseButton(parent, id, position, size, 6, AlignLeft, false, exStyle) {}
RadioButton::RadioButton(Window* parent, const ID& id, const Point& position, const Dimension& size, AlignType align,
                         DWORD exStyle)
    : BaseButton(parent, id, position, size, 6, align, false, exStyle) {}

bool RadioButton::GetState() const { return Send(GetHandle(), BM_GETCHECK) == BST_CHECKED; }

void RadioButton::SetState(bool on) {
  HWND self = GetHandle();
  if (self == nullptr) return;
  HWND dialog = ::GetParent(self);
  if (on && dialog != nullptr) {
    HWND first = GetNextDlgGroupItem(dialog, self, FALSE);
    for (HWND item = first; item != nullptr && item != self;) {
      if (ClassIs(item, u"button") && (StyleOf(item) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        SendMessageW(item, BM_SETCHECK, BST_UNCHECKED, 0);
      item = GetNextDlgGroupItem(dialog, item, FALSE);
      if (item == first) break;
    }
  }
  SendMessageW(self, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

TripleBox::TripleBox(Window* parent, const ID& id) : BaseButton(parent, id, 8) {}
TripleBox::TripleBox(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : BaseButton(parent, id, position, size, 8, AlignLeft, false, exStyle) {}
TripleBox::TripleBox(Window* parent, const ID& id, const Point& position, const Dimension& size, AlignType align,
                     DWORD exStyle)
    : BaseButton(parent, id, position, size, 8, align, false, exStyle) {}

TripleState TripleBox::GetState() const {
  switch (Send(GetHandle(), BM_GETCHECK)) {
    case BST_UNCHECKED: return Unchecked;
    case BST_CHECKED: return Checked;
    default: return Indeterminate;
  }
}

void TripleBox::SetState(TripleState state) {
  WPARAM check = BST_INDETERMINATE;
  if (state == Checked) check = BST_CHECKED;
  else if (state == Unchecked) check = BST_UNCHECKED;
  Send(GetHandle(), BM_SETCHECK, check, 0);
}

// --- Group boxes and fixed texts ---

GroupBox::GroupBox(Window* parent, const ID& id) : BaseText(parent, id, 12) {}
GroupBox::GroupBox(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : BaseText(parent, id, position, size, 12, AlignLeft, false, exStyle) {}
GroupBox::GroupBox(Window* parent, const ID& id, const Point& position, const Dimension& size, AlignType align,
                   DWORD exStyle)
    : BaseText(parent, id, position, size, 12, align, false, exStyle) {}

AlignType GroupBox::GetAlign() const { return (StyleOf(GetHandle()) & BS_LEFTTEXT) ? AlignRight : AlignLeft; }

void GroupBox::SetAlign(AlignType align) {
  HWND handle = GetHandle();
  if (handle == nullptr) return;
  const DWORD style = StyleOf(handle);
  if (((style & BS_LEFTTEXT) != 0) != (align == AlignRight))
    SetWindowLongW(handle, GWL_STYLE, static_cast<LONG>(style ^ (BS_LEFTTEXT | BS_RIGHT)));
  Redraw(handle);
}

FixedText::FixedText(Window* parent, const ID& id) : BaseText(parent, id, 17) {}
FixedText::FixedText(Window* parent, const ID& id, const Point& position, const Dimension& size, bool border,
                     DWORD exStyle)
    : BaseText(parent, id, position, size, 17, AlignLeft, border, exStyle) {}
FixedText::FixedText(Window* parent, const ID& id, const Point& position, const Dimension& size, AlignType align,
                     bool border, DWORD exStyle)
    : BaseText(parent, id, position, size, 17, align, border, exStyle) {}

bool FixedText::HasPrefixMode() const { return (StyleOf(GetHandle()) & SS_NOPREFIX) == 0; }

void FixedText::SetPrefixMode(bool on) {
  SetStyleBits(GetHandle(), on ? 0 : SS_NOPREFIX, on ? SS_NOPREFIX : 0);
  Redraw(GetHandle());
}

AlignType FixedText::GetAlign() const {
  switch (StyleOf(GetHandle()) & 0xF) {
    case SS_CENTER: return AlignCenter;
    case SS_RIGHT: return AlignRight;
    default: return AlignLeft;
  }
}

void FixedText::SetAlign(AlignType align) {
  const DWORD bits = align == AlignCenter ? SS_CENTER : align == AlignRight ? SS_RIGHT : 0;
  SetStyleBits(GetHandle(), bits, 0xF);
  Redraw(GetHandle());
}

}  // namespace QivGuiGui
