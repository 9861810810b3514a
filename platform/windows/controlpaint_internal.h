// The painting of the layer's buttons, statics and progress bars (WM_PAINT of their procedures).
#pragma once

#include "plat/winuser.h"

namespace QivPlat {

LRESULT PaintButton(HWND window);
LRESULT PaintStatic(HWND window, HICON icon);

// What a progress bar paints: the filled share of its range in the bar colour (yellow when paused,
// red for an error) on its background; CLR_DEFAULT takes the highlight and the face colour.
struct ProgressLook {
  int low;
  int high;
  int position;
  COLORREF bar;
  COLORREF background;
  int state;
};
LRESULT PaintProgress(HWND window, const ProgressLook& look);

}  // namespace QivPlat
