// Where a browser frame's window opens and how it is shown, from the subkey "pos" of its window key:
// "appmode" 0 shown, 1 hidden, 2 embedded in the window "appparent"; a shown window takes its stored
// restored rectangle ("state", "res*", "min*"/"max*" positions), else its stored window rectangle
// ("win*"), each only when it fits a monitor's work area with at least "minWidth" x "minHeight" of
// client area, else the corner next to the taskbar's notification area ("defMode"
// "NotificationArea", "defWidth" x "defHeight"), else where it was made. Numbers are decimal text.
//
// This is the frame's own placement; the desktop library's Screen keeps one of its own for its callers.
#pragma once

#include "clients/online/wincx/host/framewindow.h"
#include "plat/screen.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The rectangle moved into the work area of the monitor it touches: false when it is smaller than
// the minimum, touches no monitor, or (after moving right and down to the work area's top left)
// less than four fifths of its width or height lie inside. A rectangle larger than the work area is
// cut to it at its top and left.
bool FitIntoWorkArea(RECT& rect, LONG minWidth, LONG minHeight);

// The top left of a window of that size in the work-area corner nearest the taskbar's notification
// area; false when the taskbar or its monitor cannot be read.
bool GetNotificationAreaPosition(LONG width, LONG height, POINT& at);

// Applies mode and placement to the frame's windows; parent receives "appparent" in mode 2, where
// the frame pointer moves to the new hosted window's window long 0.
void ApplyWindowPlacement(const QivGuiBase::Registry& key, FrameWindow& windows, HWND& parent, void* frame);

// The 13 placement values of the top-level window, when the key is set.
void StoreWindowPlacement(const QivGuiBase::Registry& key, HWND topLevel);

// Switches "appmode" between shown (0) and hidden (1): S_OK, or a failure with its message (an
// embedded window cannot be hidden: E_INVALIDARG).
HRESULT AssignVisibility(bool visible, const QivGuiBase::Registry& key, QivGuiBase::AnsiStr& message);

}  // namespace CX
