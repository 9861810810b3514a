// What the window family needs of other parts of the library: the handles of icons and the standard
// pointer shapes (graphics/icon.cpp), and the window's own scroll-bar objects, which the controls
// make (control/scrollbar.cpp).
#pragma once

#include "plat/winuser.h"

namespace QivGuiGui {

class Icon;
class Pointer;
class Window;
class WndVertScrollBar;
class WndHorizScrollBar;

// The icon's small or large handle (either falls back to the other); null for none.
HICON IconHandle(const Icon* icon, bool small);
// The process-wide standard pointer (1 the wait pointer, 2 the application-starting pointer), made on
// first use.
Pointer* StandardPointer(unsigned which);
// The scroll-bar object of a window, made on first use or looked up (make false), and destroyed.
WndVertScrollBar* VertScrollBar(Window* window, bool make);
WndHorizScrollBar* HorizScrollBar(Window* window, bool make);
void DropScrollBars(Window* window, bool vertical);
// Shows the window's pointer at once when the cursor lies over the window or a descendant of it.
void ShowWindowPointer(Window* window);

}  // namespace QivGuiGui
