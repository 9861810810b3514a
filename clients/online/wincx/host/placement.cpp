// The frame's window placement and modes: see placement.h.
#include "clients/online/wincx/host/placement.h"

#include <algorithm>
#include <cstdint>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::Registry;

namespace {

const AnsiStr kPos("pos");
// The show state SW_FORCEMINIMIZE, a minimized state as the others.
constexpr UINT kForceMinimize = 11;

void Move(RECT& r, LONG dx, LONG dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

int ReadInt(const Registry& key, const char* name, int def) { return key.Read(kPos, AnsiStr(name), def, false); }

void Show(HWND window) {
  ShowWindow(window, SW_SHOWDEFAULT);
  SetForegroundWindow(window);
  UpdateWindow(window);
}

void Finish(HWND window) {
  SetForegroundWindow(window);
  UpdateWindow(window);
}

RECT ReadRect(const Registry& key, const char* left, const char* top, const char* right, const char* bottom) {
  return RECT{ReadInt(key, left, 0), ReadInt(key, top, 0), ReadInt(key, right, 0), ReadInt(key, bottom, 0)};
}

bool WriteInt(const Registry& key, const char* name, long long value) {
  return key.Write(kPos, AnsiStr(name), FmtArgs("%lld", value));
}

}  // namespace

bool FitIntoWorkArea(RECT& r, LONG minWidth, LONG minHeight) {
  const LONG width = r.right - r.left;
  const LONG height = r.bottom - r.top;
  if (width < minWidth || height < minHeight) return false;
  HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return false;
  const RECT& a = info.rcWork;
  if (r.left < a.left) Move(r, a.left - r.left, 0);
  if (r.top < a.top) Move(r, 0, a.top - r.top);
  const LONG insideWidth = std::min(r.right, a.right) - std::max(r.left, a.left);
  const LONG insideHeight = std::min(r.bottom, a.bottom) - std::max(r.top, a.top);
  if (insideWidth < 4 * width / 5 || insideHeight < 4 * height / 5) return false;
  if (r.right > a.right) Move(r, a.right - r.right, 0);
  if (r.bottom > a.bottom) Move(r, 0, a.bottom - r.bottom);
  if (r.left < a.left) r.left = a.left;
  if (r.top < a.top) r.top = a.top;
  return true;
}

bool GetNotificationAreaPosition(LONG width, LONG height, POINT& at) {
  APPBARDATA bar{};
  bar.cbSize = sizeof(bar);
  if (SHAppBarMessage(ABM_GETTASKBARPOS, &bar) == 0) return false;
  HMONITOR monitor = MonitorFromRect(&bar.rc, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return false;
  const RECT& a = info.rcWork;
  at.x = bar.uEdge == ABE_LEFT ? a.left : a.right - width;
  at.y = bar.uEdge == ABE_TOP ? a.top : a.bottom - height;
  at.x = std::max(at.x, a.left);
  at.y = std::max(at.y, a.top);
  return true;
}

void ApplyWindowPlacement(const Registry& key, FrameWindow& windows, HWND& parent, void* frame) {
  // 1
  if (key.GetPath().GetLen() == 0) {
    Show(windows.Window());
    return;
  }
  // 2
  const long long mode = key.Read(kPos, AnsiStr("appmode"), 0LL, false);
  // 3
  if (mode == 2) {
    parent = ParseWindowHandle(key.Read(kPos, AnsiStr("appparent"), AnsiStr("0")));
    HWND before = windows.Window();
    windows.CreateHosted(parent);
    HWND after = windows.Window();
    if (before != nullptr && after != nullptr) {
      if (before != after) SetWindowLongPtrW(before, 0, 0);
      SetWindowLongPtrW(after, 0, reinterpret_cast<LONG_PTR>(frame));
    }
    Show(after);
    return;
  }
  HWND window = windows.Window();
  // 4
  if (mode == 1) {
    ShowWindow(window, SW_HIDE);
    return;
  }
  // 5.1
  RECT border{};
  if (!AdjustWindowRectEx(&border, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                          static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE))))
    border = RECT{};
  const LONG borderWidth = border.right - border.left;
  const LONG borderHeight = border.bottom - border.top;
  // 5.2
  const LONG minWidth = ReadInt(key, "minWidth", 400) + borderWidth;
  const LONG minHeight = ReadInt(key, "minHeight", 400) + borderHeight;
  const LONG defWidth = ReadInt(key, "defWidth", 800) + borderWidth;
  const LONG defHeight = ReadInt(key, "defHeight", 800) + borderHeight;
  const UINT state = static_cast<UINT>(key.Read(kPos, AnsiStr("state"), 1u, false));
  // 5.3
  if (state != 1) {
    RECT restored = ReadRect(key, "resLeft", "resTop", "resRight", "resBottom");
    if (FitIntoWorkArea(restored, minWidth, minHeight)) {
      WINDOWPLACEMENT placement{};
      placement.length = sizeof(WINDOWPLACEMENT);
      placement.rcNormalPosition = restored;
      placement.ptMinPosition = POINT{ReadInt(key, "minX", 0), ReadInt(key, "minY", 0)};
      placement.ptMaxPosition = POINT{ReadInt(key, "maxX", 0), ReadInt(key, "maxY", 0)};
      const bool minimized = state == SW_SHOWMINIMIZED || state == SW_MINIMIZE || state == SW_SHOWMINNOACTIVE ||
                             state == kForceMinimize;
      placement.showCmd = minimized ? SW_SHOWNORMAL : state;
      if (SetWindowPlacement(window, &placement) &&
          SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE)) {
        Finish(window);
        return;
      }
    }
  }
  // 5.4
  RECT rect = ReadRect(key, "winLeft", "winTop", "winRight", "winBottom");
  if (FitIntoWorkArea(rect, minWidth, minHeight) &&
      SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, SWP_SHOWWINDOW)) {
    Finish(window);
    return;
  }
  // 5.5
  POINT at{};
  if (key.Read(kPos, AnsiStr("defMode"), AnsiStr("")) == AnsiStr("NotificationArea") &&
      GetNotificationAreaPosition(defWidth, defHeight, at) &&
      SetWindowPos(window, nullptr, at.x, at.y, defWidth, defHeight, SWP_SHOWWINDOW)) {
    Finish(window);
    return;
  }
  // 5.6
  Show(window);
}

void StoreWindowPlacement(const Registry& key, HWND topLevel) {
  if (key.GetPath().GetLen() == 0 || topLevel == nullptr) return;
  RECT rect{};
  if (GetWindowRect(topLevel, &rect)) {
    WriteInt(key, "winLeft", rect.left);
    WriteInt(key, "winTop", rect.top);
    WriteInt(key, "winRight", rect.right);
    WriteInt(key, "winBottom", rect.bottom);
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (GetWindowPlacement(topLevel, &placement)) {
    WriteInt(key, "state", static_cast<long long>(placement.showCmd));
    WriteInt(key, "minX", placement.ptMinPosition.x);
    WriteInt(key, "minY", placement.ptMinPosition.y);
    WriteInt(key, "maxX", placement.ptMaxPosition.x);
    WriteInt(key, "maxY", placement.ptMaxPosition.y);
    WriteInt(key, "resLeft", placement.rcNormalPosition.left);
    WriteInt(key, "resTop", placement.rcNormalPosition.top);
    WriteInt(key, "resRight", placement.rcNormalPosition.right);
    WriteInt(key, "resBottom", placement.rcNormalPosition.bottom);
  }
}

HRESULT AssignVisibility(bool visible, const Registry& key, AnsiStr& message) {
  // 1
  if (key.GetPath().GetLen() == 0) {
    if (visible) {
      Trace(kTraceInfo, "[UIHOST][visible] already [true]");
      return S_OK;
    }
    HRESULT result = S_OK;
    ReadRequiredRegistryValue(key, AnsiStr(""), AnsiStr(""), result, message);
    return result;
  }
  // 2
  const long long mode = key.Read(kPos, AnsiStr("appmode"), visible ? 1LL : 0LL, false);
  bool written = true;
  if (visible) {
    // 3
    if (mode == 1) {
      written = WriteInt(key, "appmode", 0);
      if (written) Trace(kTraceInfo, "[UIHOST][visible] assigned [true]");
    } else {
      Trace(kTraceInfo, "[UIHOST][visible] already [true]");
    }
  } else if (mode == 0) {
    // 4
    written = WriteInt(key, "appmode", 1);
    if (written) Trace(kTraceInfo, "[UIHOST][visible] assigned [false]");
  } else if (mode == 1) {
    Trace(kTraceInfo, "[UIHOST][visible] already [false]");
  } else {
    message = "switching to headless mode not supported";
    return E_INVALIDARG;
  }
  // 5
  if (written) return S_OK;
  const HRESULT result = KroBase::HrFromSystem();
  message = KroBase::GetCleanErrorMessage(result, 0);
  return result;
}

}  // namespace CX
