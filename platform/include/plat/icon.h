// Icons and cursors, system parameters of interface fonts and colours.
//
// An icon or cursor holds a copy of its colour bitmap (none for a monochrome one, whose mask then is
// twice as high: the AND mask above the XOR image) and of its mask, its hot spot and whether it is an
// icon. GetIconInfo gives new copies that the caller deletes. The standard icons (IDI_*) and cursors
// (IDC_*) are shared images the layer draws itself; DestroyIcon and DestroyCursor leave them.
//
// Icon resources and files: LoadImageA reads RT_GROUP_ICON and RT_GROUP_CURSOR resources of modules,
// ExtractIconExW reads them and .ico files; of the images of a group the one nearest the asked size
// (and, with LR_MONOCHROME, a 1-bit one when there is one) is taken and stretched to that size. Only
// images in the BMP form (a 40-byte header, uncompressed) are read; an entry that does not fit the
// bytes it lies in is passed over.
#pragma once

#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/types.h"
#include "plat/winuser.h"

typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

#define IDI_APPLICATION MAKEINTATOM(32512)
#define IDI_HAND MAKEINTATOM(32513)
#define IDI_QUESTION MAKEINTATOM(32514)
#define IDI_EXCLAMATION MAKEINTATOM(32515)
#define IDI_ASTERISK MAKEINTATOM(32516)
#define IDI_WINLOGO MAKEINTATOM(32517)
#define IDI_SHIELD MAKEINTATOM(32518)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK
#define IDI_APPLICATIONA MAKEINTRESOURCEA(32512)

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000u
#define LR_MONOCHROME 0x0001u
#define LR_LOADFROMFILE 0x0010u
#define LR_DEFAULTSIZE 0x0040u
#define LR_CREATEDIBSECTION 0x2000u
#define LR_SHARED 0x8000u
// Accepted for bitmaps; the layer loads the bitmap's own colours.
#define LR_LOADTRANSPARENT 0x0020u
#define LR_LOADMAP3DCOLORS 0x1000u

#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u
#define DI_DEFAULTSIZE 0x0008u

#define WM_SETICON 0x0080u
#define WM_GETICON 0x007Fu
#define ICON_SMALL 0
#define ICON_BIG 1
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_SYSCOLORCHANGE 0x0015u

#define SM_CXCURSOR 13
#define SM_CYCURSOR 14

// System parameters of SystemParametersInfoW beyond plat/winuser.h's and plat/desktop.h's.
#define SPI_GETICONTITLELOGFONT 0x001Fu
#define SPI_SETICONTITLELOGFONT 0x0022u
#define SPI_GETNONCLIENTMETRICS 0x0029u
#define SPI_SETNONCLIENTMETRICS 0x002Au
#define SPI_SETHIGHCONTRAST 0x0043u
#define SPIF_UPDATEINIFILE 0x0001u
#define SPIF_SENDCHANGE 0x0002u

typedef struct tagNONCLIENTMETRICSW {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
  int iPaddedBorderWidth;
} NONCLIENTMETRICSW;
static_assert(sizeof(NONCLIENTMETRICSW) == 504, "the non-client metrics have 504 bytes");

typedef struct tagHIGHCONTRASTW {
  UINT cbSize;
  DWORD dwFlags;
  LPWSTR lpszDefaultScheme;
} HIGHCONTRASTW;

extern "C" {
QIVPLAT_API HICON WINAPI CreateIconIndirect(PICONINFO info);
QIVPLAT_API BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info);
QIVPLAT_API HICON WINAPI CopyIcon(HICON icon);
QIVPLAT_API BOOL WINAPI DestroyIcon(HICON icon);
QIVPLAT_API BOOL WINAPI DestroyCursor(HCURSOR cursor);
// The standard icons with a null module; a module's RT_GROUP_ICON resource of that number otherwise.
QIVPLAT_API HICON WINAPI LoadIconA(HINSTANCE module, LPCSTR name);
QIVPLAT_API HICON WINAPI LoadIconW(HINSTANCE module, LPCWSTR name);
QIVPLAT_API HCURSOR WINAPI LoadCursorA(HINSTANCE module, LPCSTR name);
// IMAGE_ICON and IMAGE_CURSOR of a module (null: the program), numbered resources only; a size of 0
// with LR_DEFAULTSIZE (or always, for cursors) is the system size. LR_LOADFROMFILE reads an .ico
// or .cur file. IMAGE_BITMAP reads a numbered RT_BITMAP resource (uncompressed, 1 to 32 bits per
// pixel): a size of 0 is its own, another size is sampled into 32 bits; with LR_CREATEDIBSECTION a
// DIB section (of the resource's format at its own size), else a device-dependent bitmap.
QIVPLAT_API HANDLE WINAPI LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags);
// A monochrome cursor from the AND and XOR planes (rows padded to 2 bytes).
QIVPLAT_API HCURSOR WINAPI CreateCursor(HINSTANCE module, int xHotSpot, int yHotSpot, int width, int height,
                                        const void* andPlane, const void* xorPlane);
// Paints the icon at its own size (width or height 0 with DI_DEFAULTSIZE: the system size) into the
// context: the mask ANDed, then the image XORed.
QIVPLAT_API BOOL WINAPI DrawIconEx(HDC context, int x, int y, HICON icon, int width, int height, UINT step,
                                   HBRUSH flicker, UINT flags);
// Sets the colours of the indexes and sends WM_SYSCOLORCHANGE to the top-level windows.
QIVPLAT_API BOOL WINAPI SetSysColors(int count, const INT* elements, const COLORREF* colors);
}

namespace QivPlat {
// The interface fonts of the system parameters back at their defaults and the system colours back
// at Windows' defaults, without notifying any window (for tests).
QIVPLAT_API void ResetSystemParameters();
}  // namespace QivPlat
