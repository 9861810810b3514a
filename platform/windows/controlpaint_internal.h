// The painting of the layer's buttons and statics (WM_PAINT of their procedures).
#pragma once

#include "plat/winuser.h"

namespace QivPlat {

LRESULT PaintButton(HWND window);
LRESULT PaintStatic(HWND window, HICON icon);

}  // namespace QivPlat
