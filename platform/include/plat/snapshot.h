// Pictures of windows as a user would see them: the window's own thread paints it, its frame and its
// children into a memory bitmap (WM_PRINT with PRF_CHILDREN | PRF_CLIENT | PRF_NONCLIENT |
// PRF_ERASEBKGND), also for a window of another process of the session.
//
// A picture shows what windows paint: edits their background but not their text yet, windows' own
// scroll bars and menu bars as the button face, a caption without icon or boxes, and a window that
// paints only through GetDC outside WM_PAINT its background. A picture is at most 16384 pixels a
// side (and 64 Mi pixels).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/winuser.h"

namespace QivPlat {

struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // rows from the top, 0x00RRGGBB
  std::u16string title;
};

// False with the last error: ERROR_INVALID_WINDOW_HANDLE for a window that is gone (or went while it
// was painted), ERROR_NOT_ENOUGH_MEMORY for a window too large to picture.
QIVPLAT_API bool PictureWindow(HWND window, WindowPicture& picture);
// Writes the picture as a PNG file (8-bit RGB) at the path of this system (not a Windows path), with
// the text chunks "Title" (UTF-8) and "Size" ("WIDTHxHEIGHT"). False with the last error.
QIVPLAT_API bool WritePicturePng(const WindowPicture& picture, const std::string& path);
// PictureWindow, then WritePicturePng.
QIVPLAT_API bool SnapshotWindow(HWND window, const std::string& path);

// For pictures that are the same on every machine: while on, every font of this process is measured
// and drawn as the layer's test face "QivPlat Fixed" (plat/gdi.h), whatever face it names.
QIVPLAT_API void DrawEveryFaceAsTestFace(bool on);

// The default WM_PRINT and WM_PRINTCLIENT of DefWindowProcW.
LRESULT DefaultPrint(HWND window, HDC context, DWORD flags);
LRESULT DefaultPrintClient(HWND window, HDC context);
// The context a window's paint goes to while WM_PRINTCLIENT runs on this thread; null otherwise.
HDC PrintTargetOf(HWND window);

}  // namespace QivPlat
