// Monitors, the taskbar, system colours and display contexts of the headless desktop. See
// plat/screen.h.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "plat/error.h"
#include "plat/screen.h"
#include "plat/winuser.h"

namespace QivPlat {

// From window.cpp.
HWND WindowOfContext(HDC context);

namespace {

constexpr int kTaskbarHeight = 40;

// The lock guards all the other members. While custom is false the layout member is not used and
// GetScreenLayout builds the default one instead. The displays set holds the handles CreateDCW has
// given out and DeleteDC has not yet taken back.
struct Screen {
  std::mutex lock;
  bool custom = false;
  ScreenLayout layout;
  std::unordered_set<uintptr_t> displays;
  // It only counts up, so the handle of a deleted context is not given out again for a later one.
  uintptr_t nextDisplay = 0x00D10000;
};

// The object is never deleted, so calls made during static destruction still find a live lock.
Screen& S() {
  static Screen* screen = new Screen;
  return *screen;
}

// Indexes start at 0 and names at 1: DeviceName(0) ends in DISPLAY1.
std::u16string DeviceName(size_t index) {
  std::u16string name = u"\\\\.\\DISPLAY";
  for (char c : std::to_string(index + 1)) name.push_back(static_cast<char16_t>(c));
  return name;
}

// Built anew at each call from the virtual screen, so it follows the latest SetVirtualScreen.
ScreenLayout DefaultLayout() {
  ScreenLayout layout;
  const RECT screen = GetVirtualScreen();
  MonitorLayout monitor{screen, screen, DeviceName(0)};
  // A 1080-line screen gives a work area ending at 1040. On a screen lower than the taskbar, say 0
  // to 30, the subtraction gives -10 and the maximum brings it back to the top, so the work area
  // is empty rather than inverted.
  monitor.work.bottom = std::max(monitor.work.top, screen.bottom - kTaskbarHeight);
  layout.monitors.push_back(monitor);
  layout.hasTaskbar = true;
  layout.taskbarEdge = ABE_BOTTOM;
  layout.taskbar = RECT{screen.left, monitor.work.bottom, screen.right, screen.bottom};
  return layout;
}

// Rectangles that only touch share no pixel and give 0, as do separate ones. For 1800..2400 by
// 100..200 against a monitor that starts at x 1920, the width is 480 and the height 100, so 48000.
LONG Overlap(const RECT& a, const RECT& b) {
  const LONG w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const LONG h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance from a point to a rectangle (0 inside).
long long Distance(const RECT& r, POINT p) {
  // Right and bottom edges are exclusive, so a point at x == right is already 1 away from the last
  // column. That is what the + 1 counts.
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// The handle is the place in the layout plus one, which keeps null free to mean no monitor. It
// refers to whatever layout is current when it is used, not to the one it was made from.
HMONITOR Handle(size_t index) { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index + 1)); }

// Any overlap decides the answer whatever the flags say; they matter only when the rectangle lies
// off every monitor. Both loops compare strictly, so on a tie the monitor listed first wins.
HMONITOR FromRect(const RECT& rect, DWORD flags) {
  const ScreenLayout layout = GetScreenLayout();
  size_t best = layout.monitors.size();
  LONG bestArea = 0;
  for (size_t i = 0; i < layout.monitors.size(); ++i) {
    const LONG area = Overlap(layout.monitors[i].area, rect);
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  if (best < layout.monitors.size()) return Handle(best);
  // The first monitor is the primary one. The index needs no check because GetScreenLayout never
  // returns an empty list: an empty custom layout gives way to the default.
  if (flags == MONITOR_DEFAULTTOPRIMARY) return Handle(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  // Each edge is halved before adding, since the sum of two large coordinates could overflow. For
  // 5000..5100 the centre is 5050, which lies 1851 from a monitor ending at 3200.
  const POINT centre{rect.left / 2 + rect.right / 2, rect.top / 2 + rect.bottom / 2};
  long long nearest = -1;
  for (size_t i = 0; i < layout.monitors.size(); ++i) {
    const long long d = Distance(layout.monitors[i].area, centre);
    if (nearest < 0 || d < nearest) {
      nearest = d;
      best = i;
    }
  }
  return best < layout.monitors.size() ? Handle(best) : nullptr;
}

// Windows' default colours (0x00BBGGRR).
constexpr DWORD kColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};
constexpr size_t kSysColorCount = sizeof kColors / sizeof kColors[0];

// The colours as SetSysColors left them.
std::atomic<DWORD>* SysColors() {
  // The static initialiser runs once even when threads race to it, so no reader sees an entry
  // before its default is stored.
  static std::atomic<DWORD>* colors = [] {
    auto* c = new std::atomic<DWORD>[kSysColorCount];  // kept for the process's life
    for (size_t i = 0; i < kSysColorCount; ++i) c[i].store(kColors[i]);
    return c;
  }();
  return colors;
}

}  // namespace

// For SetSysColors (sysparams.cpp): false for an index without a colour.
bool SetSysColorValue(int index, COLORREF color) {
  if (index < 0 || static_cast<size_t>(index) >= kSysColorCount) return false;
  // The mask drops the top byte, so GetSysColor hands back a plain 0x00BBGGRR value.
  SysColors()[index].store(color & 0xFFFFFF);
  return true;
}

void ResetSysColors() {
  for (size_t i = 0; i < kSysColorCount; ++i) SysColors()[i].store(kColors[i]);
}

// An empty monitor list switches back to the default layout. The virtual screen is then left as it
// was, and DefaultLayout builds on it.
void SetScreenLayout(const ScreenLayout& layout) {
  ScreenLayout copy = layout;
  if (!copy.monitors.empty()) {
    // The bounds start from the first monitor, not from zeros; otherwise a layout lying wholly
    // away from the origin would be stretched to include it.
    RECT bounds = copy.monitors.front().area;
    for (size_t i = 0; i < copy.monitors.size(); ++i) {
      MonitorLayout& m = copy.monitors[i];
      if (m.device.empty()) m.device = DeviceName(i);
      bounds.left = std::min(bounds.left, m.area.left);
      bounds.top = std::min(bounds.top, m.area.top);
      bounds.right = std::max(bounds.right, m.area.right);
      bounds.bottom = std::max(bounds.bottom, m.area.bottom);
    }
    // Called before the lock is taken, so that nothing outside this code runs while the
    // non-recursive mutex is held.
    SetVirtualScreen(bounds);
  }
  std::lock_guard<std::mutex> hold(S().lock);
  S().custom = !copy.monitors.empty();
  S().layout = copy;
}

ScreenLayout GetScreenLayout() {
  {
    // The block ends the lock before DefaultLayout runs. Callers get a copy, which stays
    // consistent while another thread sets a new layout.
    std::lock_guard<std::mutex> hold(S().lock);
    if (S().custom) return S().layout;
  }
  return DefaultLayout();
}

// For the drawing calls (gdi.cpp): whether the handle is a display context.
bool IsDisplayContext(HDC context) {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().displays.count(reinterpret_cast<uintptr_t>(context)) != 0;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

HMONITOR WINAPI MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT r = *rect;
  // An empty rectangle counts as its top-left point.
  if (r.right <= r.left) r.right = r.left + 1;
  // Without this widening an empty rectangle would have no overlap with the monitor it lies on.
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  return FromRect(r, flags);
}

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags) {
  // One pixel is the smallest rectangle with an area, which Overlap needs in order to find the
  // monitor.
  const RECT r{point.x, point.y, point.x + 1, point.y + 1};
  return FromRect(r, flags);
}

HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags) {
  RECT r{};
  // Without a window rectangle the pixel at the origin stands in for it, unless the caller asked
  // for null.
  if (!GetWindowRect(window, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : FromRect(RECT{0, 0, 1, 1}, flags);
  return MonitorFromRect(&r, flags);
}

BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  // The caller must set cbSize beforehand: it alone tells which of the two structures the pointer
  // leads to, and so whether the device name may be written.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ScreenLayout layout = GetScreenLayout();
  const uintptr_t index = reinterpret_cast<uintptr_t>(monitor);
  if (index == 0 || index > layout.monitors.size()) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
  }
  const MonitorLayout& m = layout.monitors[index - 1];
  info->rcMonitor = m.area;
  info->rcWork = m.work;
  info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = reinterpret_cast<LPMONITORINFOEXW>(info);
    // At most 31 characters are copied, which leaves the last place of szDevice for the
    // terminator.
    const size_t n = std::min<size_t>(m.device.size(), 31);
    std::copy(m.device.begin(), m.device.begin() + static_cast<std::ptrdiff_t>(n), ex->szDevice);
    ex->szDevice[n] = 0;
  }
  return TRUE;
}

UINT_PTR WINAPI SHAppBarMessage(DWORD message, PAPPBARDATA data) {
  if (message != ABM_GETTASKBARPOS || !data) return FALSE;
  const ScreenLayout layout = GetScreenLayout();
  if (!layout.hasTaskbar) return FALSE;
  data->uEdge = layout.taskbarEdge;
  data->rc = layout.taskbar;
  return TRUE;
}

DWORD WINAPI GetSysColor(int index) {
  // The 0 for an unknown index cannot be told from black, and no last error is set.
  if (index < 0 || static_cast<size_t>(index) >= kSysColorCount) return 0;
  return SysColors()[index].load(std::memory_order_relaxed);
}

HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* mode) {
  (void)output;
  (void)mode;
  // Compares without regard to ASCII case. A text shorter than the wanted one differs at its
  // terminator, so it is not read past its end; the final check turns down longer ones, such as
  // DISPLAY1 for DISPLAY.
  auto same = [](LPCWSTR text, std::u16string_view want) {
    size_t i = 0;
    for (; i < want.size(); ++i) {
      char16_t c = text[i];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      char16_t w = want[i];
      if (w >= u'a' && w <= u'z') w = static_cast<char16_t>(w - 32);
      if (c != w) return false;
    }
    return text[i] == 0;
  };
  if (!driver || !same(driver, u"DISPLAY")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (device && device[0]) {
    bool known = false;
    for (const MonitorLayout& m : GetScreenLayout().monitors)
      if (same(device, m.device)) known = true;
    if (!known) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  // Taken only here because GetScreenLayout above locks the same mutex, and locking it twice on
  // one thread would hang.
  std::lock_guard<std::mutex> hold(S().lock);
  const uintptr_t key = S().nextDisplay++;
  S().displays.insert(key);
  return reinterpret_cast<HDC>(key);
}

BOOL WINAPI DeleteDC(HDC context) {
  bool display;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    // Erasing also tells whether the handle was a display context, so a second DeleteDC of the
    // same handle finds nothing and goes on to the memory context check.
    display = S().displays.erase(reinterpret_cast<uintptr_t>(context)) != 0;
  }
  if (!display && !IsMemoryContext(context)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ForgetDrawingContext(context);
  return TRUE;
}

int WINAPI GetDeviceCaps(HDC context, int index) {
  bool known;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    known = S().displays.count(reinterpret_cast<uintptr_t>(context)) != 0;
  }
  if (!known && !WindowOfContext(context) && !IsMemoryContext(context)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A memory context answers for the screen it is compatible with, as on Windows.
  switch (index) {
    // An inch is 25.4 mm, so the factor is 25.4 / 96 in whole numbers. A width of 1920 gives 508
    // mm. Multiplying first keeps the precision that dividing first would lose.
    case HORZSIZE: return GetSystemMetrics(SM_CXSCREEN) * 254 / 960;  // millimetres at 96 dpi
    case VERTSIZE: return GetSystemMetrics(SM_CYSCREEN) * 254 / 960;
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT;
    case SIZEPALETTE: return 0;
    case COLORRES: return 24;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    default: return 0;
  }
}

}  // extern "C"
