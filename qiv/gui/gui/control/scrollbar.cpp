// Scroll bars wait for the layer's scroll-bar class and window scroll bars: until then a bar reads as
// empty (range, page and position 0), setting it does nothing, and windows get no scroll-bar objects.
// Progress bars are real.

#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/control_util_internal.h"
#include "qiv/gui/gui/window/family_internal.h"

namespace QivGuiGui {

int ControlImp::ScrollPos() const { return 0; }
void ControlImp::ScrollRange(int& minimum, int& maximum) const { minimum = maximum = 0; }
void ControlImp::ScrollTo(int) {}
void EnableBarArrows(ControlImp&, bool) {}
void ShowBar(ControlImp&, bool) {}
void EnableOwnBars(HWND, bool, bool, bool) {}
void BaseScrollBar::SetRange(const Range&, bool) {}
void BaseScrollBar::SetSliderWidth(unsigned, bool) {}
void BaseScrollBar::SetThumbPos(int, bool) {}
void BaseScrollBar::Scroll(int) {}
WndVertScrollBar* VertScrollBar(Window*, bool) { return nullptr; }
WndHorizScrollBar* HorizScrollBar(Window*, bool) { return nullptr; }
void DropScrollBars(Window*, bool) {}
ProgressBar::ProgressBar(Window* parent, const ID& id, const QivGuiBase::Point& position,
                         const QivGuiBase::Dimension& size, DWORD exStyle)
    : Control(parent, id, position, size, 22, AlignLeft, false, exStyle) {}

}  // namespace QivGuiGui
