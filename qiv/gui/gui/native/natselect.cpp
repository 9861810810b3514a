// Activation, closing and validation of tracked applications.
#include "qiv/gui/gui/native/natselect.h"

#include "plat/winuser.h"
#include "qiv/gui/gui/native/natcmdline.h"
#include "qiv/gui/gui/native/native.h"
#include "qiv/gui/gui/native/nattable.h"
#include "qiv/gui/gui/native/nattrack.h"

using QivGuiBase::Registry;

namespace QivGuiGui {

using NatInternal::Trace;

namespace {

// Process ids are 32-bit; a wider value must not wrap round to name some other process.
bool AllowForeground(unsigned long processId) {
  return processId != 0 && processId <= 0xFFFFFFFFul && AllowSetForegroundWindow(static_cast<DWORD>(processId));
}

unsigned long OwnerOf(HWND window) {
  DWORD owner = 0;
  if (window == nullptr || GetWindowThreadProcessId(window, &owner) == 0) return 0;
  return owner;
}

// Minimising first makes the restore a real change of state, which is what makes the system give
// the window the foreground even when another application holds it.
void BringToFront(HWND window) {
  if (!IsIconic(window)) ShowWindow(window, SW_MINIMIZE);
  ShowWindow(window, SW_RESTORE);
  BringWindowToTop(window);
  SetForegroundWindow(window);
}

bool IsSelectable(HWND window) { return IsWindowVisible(window) && IsWindowEnabled(window); }

bool IsChildWindow(HWND window) { return (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_CHILD) != 0; }

// The window that was brought to the front is asked to close; a nonzero answer means it stays.
bool CloseAnswered(HWND window, bool close) { return !close || SendMessageW(window, WM_CLOSE, 0, 0) == 0; }

struct TrackedTarget {
  unsigned long processId = 0;
  HWND window = nullptr;
  bool taken = false;
};

void TakeTarget(ProcessTableEntry& entry, void* context) {
  auto* target = static_cast<TrackedTarget*>(context);
  if (entry.lockedFileMode) return;
  target->processId = entry.processId;
  target->window = entry.window;
  target->taken = true;
}

bool SelectByKey(const Registry& trackingKey, bool close) {
  unsigned long processId = 0;
  HWND window = nullptr;
  NatReadTrackingKey(trackingKey.GetPath(), processId, window);
  return NatSelect(processId, window, close);
}

}  // namespace

bool NatSelect(unsigned long processId, HWND window, bool close) {
  bool needPermission = !close;
  if (window != nullptr) {
    if (!close && AllowForeground(OwnerOf(window))) needPermission = false;
    HWND root = GetAncestor(window, GA_ROOTOWNER);
    if (root != nullptr && root != window && IsSelectable(root)) {
      BringToFront(root);
      Trace(1, "NatSelect: Parent %p of %p activated", static_cast<void*>(root), static_cast<void*>(window));
    }
    if (!IsWindowEnabled(window)) {
      Trace(1, "NatSelect: Window %p is disabled", static_cast<void*>(window));
    } else if (IsWindowVisible(window)) {
      BringToFront(window);
      if (!CloseAnswered(window, close)) return false;
      Trace(1, "NatSelect: Window %p activated", static_cast<void*>(window));
      return true;
    } else {
      Trace(1, "NatSelect: Window %p not visible", static_cast<void*>(window));
    }
  }
  if (processId == 0) return false;
  if (needPermission) AllowForeground(processId);
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (OwnerOf(w) != processId || !IsSelectable(w) || IsChildWindow(w)) continue;
    BringToFront(w);
    if (!CloseAnswered(w, close)) return false;
    Trace(1, "NatSelect: Process window %p activated", static_cast<void*>(w));
    return true;
  }
  Trace(1, "NatSelect: No window to activate for process %u", static_cast<unsigned>(processId));
  return false;
}

bool NatSelectTracked(unsigned trackingId, bool close) {
  TrackedTarget target;
  // The window operations run after the table lock is left: they may wait for the application.
  if (trackingId != 0) NatInternal::WithTrackedEntry(trackingId, TakeTarget, &target);
  if (!target.taken) return NatSelect(0, nullptr, close);
  return NatSelect(target.processId, target.window, close);
}

bool NatActivate(const Registry& trackingKey) { return SelectByKey(trackingKey, false); }

bool NatActivate(unsigned trackingId) { return NatSelectTracked(trackingId, false); }

bool NatActivate(unsigned long processId, HWND window) { return NatSelect(processId, window, false); }

bool NatClose(const Registry& trackingKey) { return SelectByKey(trackingKey, true); }

bool NatClose(unsigned trackingId) { return NatSelectTracked(trackingId, true); }

bool NatClose(unsigned long processId, HWND window) { return NatSelect(processId, window, true); }

bool NatValidate(const Registry& trackingKey) {
  unsigned long processId = 0;
  HWND window = nullptr;
  NatReadTrackingKey(trackingKey.GetPath(), processId, window);
  return NatValidate(processId, window);
}

bool NatValidate(unsigned long processId, HWND window) { return NatValidateProcess(processId, window, nullptr) != 0; }

bool NatAllowActivate(unsigned long processId) { return AllowForeground(processId); }

bool NatAllowActivate(HWND window) {
  if (window == nullptr) return false;
  return AllowForeground(OwnerOf(window));
}

}  // namespace QivGuiGui
