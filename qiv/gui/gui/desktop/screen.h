// Screen and monitor queries, the standard colours, and the keeping of window and dialog placements
// under the subkey "pos" of a registry key (every number as decimal text).
#pragma once

#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"

namespace QivGuiGui {

// The standard colours of Screen::GetColor; 0 and any value not named here stand for the window colour.
enum StdColor {
  StdColorWindow = 0,
  StdColorWindowFrame = 1,
  StdColorWindowText = 2,
  StdColorAppWorkspace = 3,
  StdColorBackground = 4,
  StdColorActiveCaption = 5,
  StdColorInactiveCaption = 6,
  StdColorCaptionText = 7,
  StdColorInactiveCaptionText = 8,
  StdColorActiveBorder = 9,
  StdColorInactiveBorder = 10,
  StdColorMenu = 11,
  StdColorMenuText = 12,
  StdColorHighlight = 13,
  StdColorHighlightText = 14,
  StdColorScrollBar = 15,
  StdColorButtonFace = 16,
  StdColorButtonFace2 = 17,
  StdColorButtonText = 18,
  StdColorButtonHighlight = 19,
  StdColorButtonShadow = 20,
  StdColorInfoBackground = 21,
  StdColorInfoText = 22,
  StdColorGrayText = 23,
};

// Not used by the conversions; kept for callers that name it.
enum ReadingOrder { ReadingLeftToRight = 0, ReadingRightToLeft = 1 };

class QIVGUI_API Screen {
 public:
  // 0 centred on the taskbar's monitor, 1 next to the notification area.
  enum WindowPlacement { PlacementDefault = 0, PlacementNotificationArea = 1 };

  static QivGuiBase::Color GetColor(StdColor color);
  // The work area of the nearest monitor; 0, 0 and the screen's size when there is none.
  static QivGuiBase::Rect GetMonitorRect(const QivGuiBase::Rect& rect);
  static QivGuiBase::Rect GetMonitorRect(const QivGuiBase::Point& point);
  static QivGuiBase::Rect GetMonitorRect(HWND window);
  // Bits per pixel (times planes) of the nearest monitor's display context; 4 when none can be made.
  static unsigned GetColorBits(const QivGuiBase::Rect& rect);
  static unsigned GetColorBits(const QivGuiBase::Point& point);
  static unsigned GetColorBits(HWND window);
  // NUMCOLORS of that context; 16 when none can be made.
  static unsigned GetColorCount(const QivGuiBase::Rect& rect);
  static unsigned GetColorCount(const QivGuiBase::Point& point);
  static unsigned GetColorCount(HWND window);
  // Client to screen coordinates and back; without a window the value unchanged.
  static QivGuiBase::Point ConvertToScreen(HWND window, const QivGuiBase::Point& point, ReadingOrder order);
  static QivGuiBase::Rect ConvertToScreen(HWND window, const QivGuiBase::Rect& rect, ReadingOrder order);
  static QivGuiBase::Point ConvertToHandle(HWND window, const QivGuiBase::Point& point, ReadingOrder order);
  static QivGuiBase::Rect ConvertToHandle(HWND window, const QivGuiBase::Rect& rect, ReadingOrder order);
  static QivGuiBase::AnsiStr GetDisplay() { return QivGuiBase::AnsiStr(); }
  static void RePaint();
  // The rectangle made at least a tenth of its monitor's work area in each direction, at most the
  // whole of it, and moved inside it.
  static QivGuiBase::Rect AdjustWindowPlacement(const QivGuiBase::Rect& rect);

  static void StoreWindowPlacement(const QivGuiBase::Registry& registry, HWND window);
  // The sizes and choices that ApplyWindowPlacement reads; nothing is deleted when borders is false
  // or the placement 0.
  static void StoreWindowPlacement(const QivGuiBase::Registry& registry, const QivGuiBase::Dimension& minimum,
                                   const QivGuiBase::Dimension& standard, bool borders, WindowPlacement placement);
  static void StoreDialogPlacement(const QivGuiBase::Registry& registry, HWND window);
  static void ApplyWindowPlacement(const QivGuiBase::Registry& registry, HWND window);
  // The stored rectangle when it is large enough and fits into a monitor, else the default size next
  // to the taskbar, else the system's default show; then the window comes to the foreground.
  static void ApplyWindowPlacement(const QivGuiBase::Registry& registry, HWND window,
                                   const QivGuiBase::Dimension& minimum, const QivGuiBase::Dimension& standard,
                                   bool borders, WindowPlacement placement);
  static void ApplyDialogPlacement(const QivGuiBase::Registry& registry, HWND window, WindowPlacement placement);
};

}  // namespace QivGuiGui

namespace QivGuiTools {
// The same as QivGuiGui::Screen::AdjustWindowPlacement.
QIVGUI_API QivGuiBase::Rect ValidateWindowRect(const QivGuiBase::Rect& rect);
}  // namespace QivGuiTools
