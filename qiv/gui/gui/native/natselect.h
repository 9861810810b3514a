// Bringing a tracked application to the front, asking it to close and finding out whether it still
// runs, for an application named by its tracking id, by its process id and window, or by the tracking
// key under which the tracker keeps "[pid]" and "[win]".
#pragma once

#include <concepts>

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/registry/registry.h"

struct HWND__;

namespace QivGuiGui {

// The common worker. A visible, enabled window is brought to the front (after its outermost
// ancestor, when that is another window); otherwise the first visible, enabled top-level window of
// the process in z-order is. With close that window is then sent WM_CLOSE and must answer 0. False
// when no window was found or the close was refused.
QIVGUI_API bool NatSelect(unsigned long processId, HWND__* window, bool close);
// NatSelect for the process and window of a tracked entry; false for id 0, an id the table does not
// hold and an entry followed by its file's use rather than by a window.
QIVGUI_API bool NatSelectTracked(unsigned trackingId, bool close);

// A tracking key with neither "[pid]" nor "[win]" gives false without touching any window.
QIVGUI_API bool NatActivate(const QivGuiBase::Registry& trackingKey);
QIVGUI_API bool NatActivate(unsigned trackingId);
QIVGUI_API bool NatActivate(unsigned long processId, HWND__* window);
QIVGUI_API bool NatClose(const QivGuiBase::Registry& trackingKey);
QIVGUI_API bool NatClose(unsigned trackingId);
QIVGUI_API bool NatClose(unsigned long processId, HWND__* window);

// Whether the process runs (and owns the window, when one is given; a process id of 0 then takes the
// window's owner).
QIVGUI_API bool NatValidate(const QivGuiBase::Registry& trackingKey);
QIVGUI_API bool NatValidate(unsigned long processId, HWND__* window);

// Lets the process (or the process that owns the window) take the foreground before it is handed a
// task. False for process id 0, a null window and a window whose process cannot be found.
QIVGUI_API bool NatAllowActivate(unsigned long processId);
QIVGUI_API bool NatAllowActivate(HWND__* window);
// A literal 0 would fit the process id and the null window alike; any integer names a process id.
template <std::integral T>
inline bool NatAllowActivate(T processId) {
  return NatAllowActivate(static_cast<unsigned long>(processId));
}

}  // namespace QivGuiGui
