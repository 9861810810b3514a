// What windows do with the drawing objects and icons they show: the window's font operation, and the
// walks over the window and control tables that detach a destroyed object from every window using it
// and apply fonts again after the system's fonts changed.
#pragma once

namespace QivGuiGui {

class Brush;
class Pen;
class Font;
class Icon;
class Pointer;
class WindowImp;

// The window's font operation: without a drawing context set, WM_SETFONT with the font's handle
// (none for no font) and the redraw flag; owner-drawn fixed list and combo boxes get the font's text
// height as item height. The font is stored in any case; returns the previous one.
Font* SetWindowFont(WindowImp* window, Font* font, bool redraw);

// Every window whose background or fill brush, pen, font, icon or pointer is this very object forgets
// it (a font by the window's font operation without redraw, an icon with WM_SETICON of none for both
// sizes); controls that use the font lose it too. A pointer that is the application's pointer is
// reset to none.
void DetachBrush(const Brush* brush);
void DetachPen(const Pen* pen);
void DetachFont(const Font* font);
void DetachIcon(const Icon* icon);
void DetachPointer(const Pointer* pointer);

// The windows and controls of the calling thread that have a font set it again, without redraw.
void ApplyFontsAgain();

}  // namespace QivGuiGui
