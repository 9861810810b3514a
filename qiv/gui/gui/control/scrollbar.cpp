// Scroll bars (stand-alone ones and a window's own), progress bars, animations and the two
// placeholders; the window family's scroll-bar objects.

#include "plat/commctrl.h"
#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/control_util_internal.h"
#include "qiv/gui/gui/window/family_internal.h"

namespace QivGuiGui {

using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;

namespace {

// The window that carries the bar and which of its bars it is.
struct BarPlace {
  HWND window;
  int bar;
};

BarPlace PlaceOf(const ControlImp& c) {
  switch (c.typeCode) {
    case 4: return BarPlace{ScrollBarOwner(c), SB_VERT};
    case 5: return BarPlace{ScrollBarOwner(c), SB_HORZ};
    default: return BarPlace{c.handle, SB_CTL};
  }
}

bool ReadInfo(const ControlImp& c, UINT mask, SCROLLINFO& info) {
  const BarPlace place = PlaceOf(c);
  info = SCROLLINFO{};
  info.cbSize = sizeof(info);
  info.fMask = mask;
  return place.window != nullptr && GetScrollInfo(place.window, place.bar, &info) != FALSE;
}

void WriteInfo(const ControlImp& c, SCROLLINFO& info, bool redraw) {
  const BarPlace place = PlaceOf(c);
  info.cbSize = sizeof(info);
  if (place.window != nullptr) SetScrollInfo(place.window, place.bar, &info, redraw ? TRUE : FALSE);
}

// The part of nMax that the slider takes beyond the range a caller sees.
int SliderExtra(UINT page) { return page >= 2 ? static_cast<int>(page) - 1 : 0; }

Range BarRange(const ControlImp& c) {
  SCROLLINFO info;
  if (!ReadInfo(c, SIF_RANGE | SIF_PAGE, info)) return Range{0, 0};
  return Range{info.nMin, info.nMax - SliderExtra(info.nPage)};
}

bool IsVertical(unsigned typeCode) { return typeCode == 2 || typeCode == 4; }

}  // namespace

// --- What dispatch and the control base ask of a bar ---

int ControlImp::ScrollPos() const {
  SCROLLINFO info;
  return ReadInfo(*this, SIF_POS, info) ? info.nPos : 0;
}

void ControlImp::ScrollRange(int& minimum, int& maximum) const {
  const Range r = BarRange(*this);
  minimum = r.minimum;
  maximum = r.maximum;
}

void ControlImp::ScrollTo(int position) {
  if (control != nullptr && typeCode >= 2 && typeCode <= 5) static_cast<BaseScrollBar*>(control)->Scroll(position);
}

void EnableBarArrows(ControlImp& c, bool on) {
  const BarPlace place = PlaceOf(c);
  if (place.window != nullptr) EnableScrollBar(place.window, static_cast<UINT>(place.bar), on ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
}

void ShowBar(ControlImp& c, bool on) {
  const BarPlace place = PlaceOf(c);
  if (place.window != nullptr) ShowScrollBar(place.window, place.bar, on ? TRUE : FALSE);
}

void EnableOwnBars(HWND window, bool vertical, bool horizontal, bool on) {
  const UINT arrows = on ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH;
  if (vertical) EnableScrollBar(window, SB_VERT, arrows);
  if (horizontal) EnableScrollBar(window, SB_HORZ, arrows);
}

// --- BaseScrollBar ---

void InitScrollBar(ControlImp& c) {
  SetBarRange(c, Range{0, 1}, false);
  SetBarSlider(c, 1, false);
  SetBarThumb(c, 0, false);
}

void SetBarRange(ControlImp& c, const Range& range, bool redraw) {
  c.enabled = range.minimum < range.maximum;
  SCROLLINFO page;
  const UINT width = ReadInfo(c, SIF_PAGE, page) ? page.nPage : 0u;
  SCROLLINFO info{};
  info.fMask = SIF_RANGE | SIF_DISABLENOSCROLL;
  info.nMin = range.minimum;
  info.nMax = range.maximum + SliderExtra(width);
  WriteInfo(c, info, redraw);
}

void SetBarSlider(ControlImp& c, unsigned width, bool redraw) {
  if (width == 0) width = 1;
  SCROLLINFO old;
  if (!ReadInfo(c, SIF_RANGE | SIF_PAGE, old)) old = SCROLLINFO{};
  SCROLLINFO info{};
  info.fMask = SIF_PAGE | SIF_RANGE | SIF_DISABLENOSCROLL;
  info.nPage = width;
  info.nMin = old.nMin;
  info.nMax = old.nMax + SliderExtra(width) - SliderExtra(old.nPage);
  WriteInfo(c, info, redraw);
}

void SetBarThumb(ControlImp& c, int position, bool redraw) {
  SCROLLINFO info{};
  info.fMask = SIF_POS | SIF_DISABLENOSCROLL;
  info.nPos = position;
  WriteInfo(c, info, redraw);
}

void BaseScrollBar::SetRange(const Range& range, bool redraw) { SetBarRange(*GetImp(), range, redraw); }
Range BaseScrollBar::GetRange() const { return BarRange(*GetImp()); }
void BaseScrollBar::SetSliderWidth(unsigned width, bool redraw) { SetBarSlider(*GetImp(), width, redraw); }

unsigned BaseScrollBar::GetSliderWidth() const {
  SCROLLINFO info;
  return ReadInfo(*GetImp(), SIF_PAGE, info) ? info.nPage : 0u;
}

void BaseScrollBar::SetThumbPos(int position, bool redraw) { SetBarThumb(*GetImp(), position, redraw); }

int BaseScrollBar::GetThumbPos() const { return GetImp()->ScrollPos(); }
void BaseScrollBar::SetBlock(unsigned block) { GetImp()->block = block == 0 ? 1 : block; }
unsigned BaseScrollBar::GetBlock() const { return GetImp()->block; }
void BaseScrollBar::SetUnit(unsigned unit) { GetImp()->unit = unit == 0 ? 1 : unit; }
unsigned BaseScrollBar::GetUnit() const { return GetImp()->unit; }

void BaseScrollBar::Scroll(int position) {
  ControlImp* c = GetImp();
  HWND owner = ScrollBarOwner(*c);
  const bool own = c->typeCode == 4 || c->typeCode == 5;
  c->scrollRequest = position;
  // The message holds only 16 bits of the position; the handler reads the request.
  SendMessageW(owner, IsVertical(c->typeCode) ? WM_VSCROLL : WM_HSCROLL,
               MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(position & 0xFFFF)),
               own ? 0 : reinterpret_cast<LPARAM>(c->handle));
  c->scrollRequest = -1;
}

void BaseScrollBar::Scroll() { Scroll(GetThumbPos()); }

VertScrollBar::VertScrollBar(Window* parent, const ID& id) : BaseScrollBar(parent, id, 2) {}
VertScrollBar::VertScrollBar(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : BaseScrollBar(parent, id, position, size, 2, AlignLeft, false, exStyle) {}
HorizScrollBar::HorizScrollBar(Window* parent, const ID& id) : BaseScrollBar(parent, id, 3) {}
HorizScrollBar::HorizScrollBar(Window* parent, const ID& id, const Point& position, const Dimension& size,
                               DWORD exStyle)
    : BaseScrollBar(parent, id, position, size, 3, AlignLeft, false, exStyle) {}
WndVertScrollBar::WndVertScrollBar(WindowImp* window) : BaseWndScrollBar(window, 4) {}
WndHorizScrollBar::WndHorizScrollBar(WindowImp* window) : BaseWndScrollBar(window, 5) {}

// --- The window family's scroll-bar objects ---

WndVertScrollBar* VertScrollBar(Window* window, bool make) {
  WindowImp* imp = window != nullptr ? window->GetImp() : nullptr;
  if (imp == nullptr) return nullptr;
  if (imp->vertScroll != nullptr) return static_cast<WndVertScrollBar*>(imp->vertScroll->control);
  if (!make || imp->handle == nullptr) return nullptr;
  auto* bar = new WndVertScrollBar(imp);
  imp->vertScroll = bar->GetImp();
  return bar;
}

WndHorizScrollBar* HorizScrollBar(Window* window, bool make) {
  WindowImp* imp = window != nullptr ? window->GetImp() : nullptr;
  if (imp == nullptr) return nullptr;
  if (imp->horizScroll != nullptr) return static_cast<WndHorizScrollBar*>(imp->horizScroll->control);
  if (!make || imp->handle == nullptr) return nullptr;
  auto* bar = new WndHorizScrollBar(imp);
  imp->horizScroll = bar->GetImp();
  return bar;
}

void DropScrollBars(Window* window, bool vertical) {
  WindowImp* imp = window != nullptr ? window->GetImp() : nullptr;
  if (imp == nullptr) return;
  ControlImp*& slot = vertical ? imp->vertScroll : imp->horizScroll;
  if (slot == nullptr) return;
  Control* bar = slot->control;
  slot = nullptr;
  delete bar;
}

// --- Progress bars ---

ProgressBar::ProgressBar(Window* parent, const ID& id) : Control(parent, id, 22) {}
ProgressBar::ProgressBar(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : Control(parent, id, position, size, 22, AlignLeft, false, exStyle) {}

void ProgressBar::SetRange(const Range& range) {
  Send(GetHandle(), PBM_SETRANGE, 0,
       MAKELPARAM(static_cast<WORD>(range.minimum & 0xFFFF), static_cast<WORD>(range.maximum & 0xFFFF)));
}

Range ProgressBar::GetRange() const {
  PBRANGE range{0, 0};
  Send(GetHandle(), PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range));
  return Range{range.iLow, range.iHigh};
}

void ProgressBar::SetPos(unsigned position) { Send(GetHandle(), PBM_SETPOS, position); }
unsigned ProgressBar::GetPos() const { return static_cast<unsigned>(Send(GetHandle(), PBM_GETPOS)); }
void ProgressBar::SetInc(unsigned step) { Send(GetHandle(), PBM_SETSTEP, step); }
void ProgressBar::Step() { Send(GetHandle(), PBM_STEPIT); }
void ProgressBar::Step(unsigned delta) { Send(GetHandle(), PBM_DELTAPOS, delta); }

// --- Animations and the placeholders ---

AnimationBox::AnimationBox(Window* parent, const ID& id) : Control(parent, id, 23) {}
AnimationBox::AnimationBox(Window* parent, const ID& id, const Point& position, const Dimension& size, DWORD exStyle)
    : Control(parent, id, position, size, 23, AlignLeft, false, exStyle) {}

bool AnimationBox::Open(const AnsiStr& file) {
  return Send(GetHandle(), msg::kAcmOpenA, 0, reinterpret_cast<LPARAM>(file.GetStr())) != 0;
}
bool AnimationBox::Play(int repeat) {
  return Send(GetHandle(), msg::kAcmPlay, static_cast<WPARAM>(repeat), MAKELPARAM(0, 0xFFFF)) != 0;
}
bool AnimationBox::Stop() { return Send(GetHandle(), msg::kAcmStop) != 0; }
bool AnimationBox::Close() { return Send(GetHandle(), msg::kAcmOpenA, 0, 0) != 0; }

WebControl::WebControl(Window* parent, const ID& id) : Control(parent, id, 24) {}
ImageBox::ImageBox(Window* parent, const ID& id) : Control(parent, id, 25) {}

}  // namespace QivGuiGui
