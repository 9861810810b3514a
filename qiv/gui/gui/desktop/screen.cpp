// Screen queries, standard colours and window placements.

#include "qiv/gui/gui/desktop/screen.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "plat/screen.h"

namespace QivGuiGui {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Rect;

// Answers questions about monitors, colours and coordinates, and keeps window positions as decimal
// numbers under the registry key named here. Monitor queries pick an HMONITOR from a rectangle,
// point or window and then share one helper for the answer. The Store methods write the numbers;
// the Apply methods read them back, test them with FitIntoMonitor, fall back to a place from
// NextToTaskbar and at last just show the window.
const char* const kPos = "pos";

// A value without a case of its own gives COLOR_WINDOW, so a new StdColor needs a case here to get
// its own colour.
int SysColorOf(StdColor color) {
  switch (color) {
    case StdColorWindowFrame: return COLOR_WINDOWFRAME;
    case StdColorWindowText: return COLOR_WINDOWTEXT;
    case StdColorAppWorkspace: return COLOR_APPWORKSPACE;
    case StdColorBackground: return COLOR_BACKGROUND;
    case StdColorActiveCaption: return COLOR_ACTIVECAPTION;
    case StdColorInactiveCaption: return COLOR_INACTIVECAPTION;
    case StdColorCaptionText: return COLOR_CAPTIONTEXT;
    case StdColorInactiveCaptionText: return COLOR_INACTIVECAPTIONTEXT;
    case StdColorActiveBorder: return COLOR_ACTIVEBORDER;
    case StdColorInactiveBorder: return COLOR_INACTIVEBORDER;
    case StdColorMenu: return COLOR_MENU;
    case StdColorMenuText: return COLOR_MENUTEXT;
    case StdColorHighlight: return COLOR_HIGHLIGHT;
    case StdColorHighlightText: return COLOR_HIGHLIGHTTEXT;
    case StdColorScrollBar: return COLOR_SCROLLBAR;
    case StdColorButtonFace:
    case StdColorButtonFace2: return COLOR_BTNFACE;
    case StdColorButtonText: return COLOR_BTNTEXT;
    case StdColorButtonHighlight: return COLOR_BTNHIGHLIGHT;
    case StdColorButtonShadow: return COLOR_BTNSHADOW;
    case StdColorInfoBackground: return COLOR_INFOBK;
    case StdColorInfoText: return COLOR_INFOTEXT;
    case StdColorGrayText: return COLOR_GRAYTEXT;
    default: return COLOR_WINDOW;
  }
}

// The work area leaves out the taskbar. Without a monitor or its data the size of the whole
// primary screen is returned instead.
Rect WorkArea(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info))
    return Rect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  return Rect(info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom);
}

// The caller must release the context with DeleteDC; null means that the monitor's data or device
// could not be had.
HDC DisplayOf(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size of the larger structure tells GetMonitorInfoW to fill in szDevice, which CreateDCW
  // needs below.
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, reinterpret_cast<LPMONITORINFO>(&info))) return nullptr;
  return CreateDCW(u"DISPLAY", info.szDevice, nullptr, nullptr);
}

// One plane of 32 bits gives 32. Without a device context the answer is 4 bits, in step with the
// 16 colours that ColorCount then gives.
unsigned ColorBits(HMONITOR monitor) {
  HDC dc = DisplayOf(monitor);
  if (dc == nullptr) return 4;
  const int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
  DeleteDC(dc);
  return static_cast<unsigned>(bits);
}

unsigned ColorCount(HMONITOR monitor) {
  HDC dc = DisplayOf(monitor);
  if (dc == nullptr) return 16;
  // GetDeviceCaps answers -1 for devices deeper than 8 bits per pixel; the cast below turns that
  // into 4294967295.
  const int count = GetDeviceCaps(dc, NUMCOLORS);
  DeleteDC(dc);
  return static_cast<unsigned>(count);
}

// A stored decimal number; the default when it is missing or no number.
int ReadNumber(const QivGuiBase::Registry& registry, const char* name, int standard) {
  const AnsiStr text = registry.Read(kPos, name, AnsiStr());
  if (text.GetLen() == 0) return standard;
  // strtol does not clear errno on success, so an old ERANGE would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.GetStr(), &end, 10);
  // The whole text must be a number: "-8" gives -8, while "12x" gives the default. The bounds
  // matter where long is wider than 32 bits.
  if (end == text.GetStr() || *end != 0 || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return standard;
  return static_cast<int>(value);
}

void WriteNumber(const QivGuiBase::Registry& registry, const char* name, long value) {
  registry.Write(kPos, name, AnsiStr(std::to_string(value).c_str()));
}

// Moves the rectangle into the work area of its monitor when at least four fifths of it in each
// direction lie there already.
bool FitIntoMonitor(RECT& r) {
  // DEFAULTTONULL makes a rectangle that touches no monitor fail here, such as one stored while
  // another monitor was attached.
  HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return false;
  const RECT& w = info.rcWork;
  const long width = r.right - r.left;
  const long height = r.bottom - r.top;
  // In a work area from 0 to 1000, a window from 300 to 1100 has 700 of its 800 inside, above the
  // limit of 640, and moves to 200 to 1000. One from 500 to 1300 has only 500 inside and is
  // refused.
  const long insideX = std::min(r.right, w.right) - std::max(r.left, w.left);
  const long insideY = std::min(r.bottom, w.bottom) - std::max(r.top, w.top);
  if (insideX < width * 4 / 5 || insideY < height * 4 / 5) return false;
  if (r.right > w.right) {
    // Left must move first, because the overhang is computed from the old right edge.
    r.left -= r.right - w.right;
    r.right = w.right;
  }
  if (r.bottom > w.bottom) {
    r.top -= r.bottom - w.bottom;
    r.bottom = w.bottom;
  }
  if (r.left < w.left) r.left = w.left;
  if (r.top < w.top) r.top = w.top;
  return true;
}

// Finds the top left corner for a window of cx by cy on the taskbar's monitor. With a work area of
// 1920 by 1040 above a bottom bar, 400 by 300 goes to 1520, 740 for the notification area and
// otherwise to the centre at 760, 370. On false at is untouched.
bool NextToTaskbar(long cx, long cy, Screen::WindowPlacement placement, POINT& at) {
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  if (!SHAppBarMessage(ABM_GETTASKBARPOS, &bar)) return false;
  HMONITOR monitor = MonitorFromRect(&bar.rc, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return false;
  const RECT& w = info.rcWork;
  if (placement == Screen::PlacementNotificationArea) {
    at.x = bar.uEdge == ABE_LEFT ? w.left : w.right - cx;
    at.y = bar.uEdge == ABE_TOP ? w.top : w.bottom - cy;
  } else {
    at.x = w.right / 2 + w.left / 2 - cx / 2;
    at.y = w.bottom / 2 + w.top / 2 - cy / 2;
  }
  // A window larger than the work area would begin outside it; this keeps its top left corner
  // visible.
  at.x = std::max(at.x, w.left);
  at.y = std::max(at.y, w.top);
  return true;
}

}  // namespace

QivGuiBase::Color Screen::GetColor(StdColor color) {
  // The system colour holds red in its lowest byte, so the components are taken out one by one.
  const DWORD c = GetSysColor(SysColorOf(color));
  return QivGuiBase::Color(GetRValue(c), GetGValue(c), GetBValue(c));
}

// A rectangle outside all monitors gets the work area of the nearest one.
Rect Screen::GetMonitorRect(const Rect& rect) { return WorkArea(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST)); }
Rect Screen::GetMonitorRect(const QivGuiBase::Point& point) {
  return WorkArea(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST));
}
Rect Screen::GetMonitorRect(HWND window) { return WorkArea(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)); }

unsigned Screen::GetColorBits(const Rect& rect) { return ColorBits(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST)); }
unsigned Screen::GetColorBits(const QivGuiBase::Point& point) {
  return ColorBits(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST));
}
unsigned Screen::GetColorBits(HWND window) { return ColorBits(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)); }
unsigned Screen::GetColorCount(const Rect& rect) { return ColorCount(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST)); }
unsigned Screen::GetColorCount(const QivGuiBase::Point& point) {
  return ColorCount(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST));
}
unsigned Screen::GetColorCount(HWND window) { return ColorCount(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)); }

QivGuiBase::Point Screen::ConvertToScreen(HWND window, const QivGuiBase::Point& point, ReadingOrder) {
  QivGuiBase::Point p = point;
  // Without a window the point counts as screen coordinates already and comes back unchanged.
  if (window != nullptr) ClientToScreen(window, &p);
  return p;
}

Rect Screen::ConvertToScreen(HWND window, const Rect& rect, ReadingOrder order) {
  // With a left-to-right window whose client area starts at 100, 50, the rectangle 10, 10, 30, 20
  // becomes 110, 60, 130, 70.
  const QivGuiBase::Point a = ConvertToScreen(window, QivGuiBase::Point(rect.left, rect.top), order);
  const QivGuiBase::Point b = ConvertToScreen(window, QivGuiBase::Point(rect.right, rect.bottom), order);
  return Rect(a.x, a.y, b.x, b.y);
}

QivGuiBase::Point Screen::ConvertToHandle(HWND window, const QivGuiBase::Point& point, ReadingOrder) {
  QivGuiBase::Point p = point;
  if (window != nullptr) ScreenToClient(window, &p);
  return p;
}

Rect Screen::ConvertToHandle(HWND window, const Rect& rect, ReadingOrder order) {
  const QivGuiBase::Point a = ConvertToHandle(window, QivGuiBase::Point(rect.left, rect.top), order);
  const QivGuiBase::Point b = ConvertToHandle(window, QivGuiBase::Point(rect.right, rect.bottom), order);
  return Rect(a.x, a.y, b.x, b.y);
}

// A null window makes InvalidateRect address all windows on the screen, not only this program's.
void Screen::RePaint() { InvalidateRect(nullptr, nullptr, TRUE); }

Rect Screen::AdjustWindowPlacement(const Rect& rect) {
  const Rect work = GetMonitorRect(rect);
  const long workWidth = work.right - work.left;
  const long workHeight = work.bottom - work.top;
  // At least a tenth of the work area and at most all of it: on a width of 1920, 50 becomes 192
  // and 3000 becomes 1920.
  const long width = std::min(std::max<long>(rect.right - rect.left, workWidth * 10 / 100), workWidth);
  const long height = std::min(std::max<long>(rect.bottom - rect.top, workHeight * 10 / 100), workHeight);
  // Keeps the right edge inside: in a work area from 0 to 1920, a rectangle from 1800 to 2000
  // becomes 1720 to 1920.
  long left = std::min<long>(rect.left, work.right - width);
  if (left < work.left || rect.left < work.left) left = work.left;
  long top = std::min<long>(rect.top, work.bottom - height);
  if (top < work.top || rect.top < work.top) top = work.top;
  return Rect(left, top, left + width, top + height);
}

void Screen::StoreWindowPlacement(const QivGuiBase::Registry& registry, HWND window) {
  WINDOWPLACEMENT placement{};
  // GetWindowPlacement fails unless the length is set beforehand.
  placement.length = sizeof placement;
  if (GetWindowPlacement(window, &placement)) {
    WriteNumber(registry, "state", static_cast<long>(placement.showCmd));
    // The res values are the restored position, which holds even while the window is maximized or
    // minimized; the win values below are where it stands now.
    WriteNumber(registry, "resLeft", placement.rcNormalPosition.left);
    WriteNumber(registry, "resTop", placement.rcNormalPosition.top);
    WriteNumber(registry, "resRight", placement.rcNormalPosition.right);
    WriteNumber(registry, "resBottom", placement.rcNormalPosition.bottom);
  }
  RECT r{};
  if (GetWindowRect(window, &r)) {
    WriteNumber(registry, "winLeft", r.left);
    WriteNumber(registry, "winTop", r.top);
    WriteNumber(registry, "winRight", r.right);
    WriteNumber(registry, "winBottom", r.bottom);
  }
}

// The shorter ApplyWindowPlacement reads these back, so the value names and the words add and
// NotificationArea must be the same there.
void Screen::StoreWindowPlacement(const QivGuiBase::Registry& registry, const QivGuiBase::Dimension& minimum,
                                  const QivGuiBase::Dimension& standard, bool borders, WindowPlacement placement) {
  WriteNumber(registry, "minWidth", minimum.width);
  WriteNumber(registry, "minHeight", minimum.height);
  WriteNumber(registry, "defWidth", standard.width);
  WriteNumber(registry, "defHeight", standard.height);
  if (borders) registry.Write(kPos, "borders", AnsiStr("add"));
  if (placement == PlacementNotificationArea) registry.Write(kPos, "placement", AnsiStr("NotificationArea"));
}

// Stores no right or bottom edge, since ApplyDialogPlacement takes the size from the dialog itself
// and only moves it.
void Screen::StoreDialogPlacement(const QivGuiBase::Registry& registry, HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (GetWindowPlacement(window, &placement)) {
    WriteNumber(registry, "state", static_cast<long>(placement.showCmd));
    WriteNumber(registry, "resLeft", placement.rcNormalPosition.left);
    WriteNumber(registry, "resTop", placement.rcNormalPosition.top);
  }
  RECT r{};
  if (GetWindowRect(window, &r)) {
    WriteNumber(registry, "winLeft", r.left);
    WriteNumber(registry, "winTop", r.top);
  }
}

void Screen::ApplyWindowPlacement(const QivGuiBase::Registry& registry, HWND window) {
  const WindowPlacement placement =
      registry.Read(kPos, "placement", AnsiStr()) == AnsiStr("NotificationArea") ? PlacementNotificationArea
                                                                                    : PlacementDefault;
  const bool borders = registry.Read(kPos, "borders", AnsiStr()) == AnsiStr("add");
  // With nothing stored, the standard size is 800 by 800 and the minimum 400 by 400.
  const QivGuiBase::Dimension standard(ReadNumber(registry, "defWidth", 800), ReadNumber(registry, "defHeight", 800));
  const QivGuiBase::Dimension minimum(ReadNumber(registry, "minWidth", 400), ReadNumber(registry, "minHeight", 400));
  ApplyWindowPlacement(registry, window, minimum, standard, borders, placement);
}

void Screen::ApplyWindowPlacement(const QivGuiBase::Registry& registry, HWND window,
                                  const QivGuiBase::Dimension& minimum, const QivGuiBase::Dimension& standard,
                                  bool borders, WindowPlacement placement) {
  // Adjusting an empty rectangle leaves just the frame: a result of -8, -31, 8, 8 adds 16 to the
  // width and 39 to the height.
  RECT frame{0, 0, 0, 0};
  if (borders)
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  const long frameWidth = frame.right - frame.left;
  const long frameHeight = frame.bottom - frame.top;
  bool placed = false;
  if (registry.IsKey(kPos)) {
    RECT r{ReadNumber(registry, "winLeft", 0), ReadNumber(registry, "winTop", 0), ReadNumber(registry, "winRight", 0),
           ReadNumber(registry, "winBottom", 0)};
    // Missing edges read as 0, so a key without them gives width 0 and fails any positive minimum.
    // FitIntoMonitor comes after the size test because it changes r.
    if (r.right - r.left >= minimum.width + frameWidth && r.bottom - r.top >= minimum.height + frameHeight &&
        FitIntoMonitor(r))
      placed = SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW) != FALSE;
  }
  if (!placed) {
    const long cx = standard.width + frameWidth;
    const long cy = standard.height + frameHeight;
    POINT at{};
    // The order matters: at holds a position only once NextToTaskbar has succeeded.
    if (!NextToTaskbar(cx, cy, placement, at) ||
        !SetWindowPos(window, nullptr, at.x, at.y, static_cast<int>(cx), static_cast<int>(cy), SWP_SHOWWINDOW))
      ShowWindow(window, SW_SHOWDEFAULT);
  }
  SetForegroundWindow(window);
}

void Screen::ApplyDialogPlacement(const QivGuiBase::Registry& registry, HWND window, WindowPlacement placement) {
  RECT current{};
  // Without the current size no position can be tested, so the dialog is just shown.
  if (!GetWindowRect(window, &current)) {
    ShowWindow(window, SW_SHOWDEFAULT);
    SetForegroundWindow(window);
    return;
  }
  const LONG cx = current.right - current.left;
  const LONG cy = current.bottom - current.top;
  constexpr UINT kMove = SWP_SHOWWINDOW | SWP_NOSIZE;
  bool placed = false;
  if (registry.IsKey(kPos)) {
    const LONG left = ReadNumber(registry, "winLeft", 0);
    const LONG top = ReadNumber(registry, "winTop", 0);
    // Tests the dialog with a margin of 5 on each side, which is taken off again when moving. In a
    // work area from 0 to 1000, a dialog 100 wide stored at 910 is tested as 905 to 1015, shifted
    // to 890 to 1000 and placed at 895.
    RECT grown{left - 5, top - 5, left + cx + 5, top + cy + 5};
    if (FitIntoMonitor(grown))
      placed = SetWindowPos(window, nullptr, grown.left + 5, grown.top + 5, 0, 0, kMove) != FALSE;
  }
  if (!placed) {
    POINT at{};
    // The same margin: 10 more in each direction for the search, then 5 in from the corner found.
    if (NextToTaskbar(cx + 10, cy + 10, placement, at))
      placed = SetWindowPos(window, nullptr, at.x + 5, at.y + 5, 0, 0, kMove) != FALSE;
  }
  if (!placed) ShowWindow(window, SW_SHOWDEFAULT);
  SetForegroundWindow(window);
}

}  // namespace QivGuiGui

// Corrects the rectangle rather than judging it: the result is a usable rectangle, not a yes or
// no.
QivGuiBase::Rect QivGuiTools::ValidateWindowRect(const QivGuiBase::Rect& rect) {
  return QivGuiGui::Screen::AdjustWindowPlacement(rect);
}
