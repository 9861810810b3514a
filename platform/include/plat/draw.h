// Figures and text drawn on the drawing contexts of plat/gdi.h, in Windows' pixel conventions: a line
// leaves out its last pixel, and a rectangle holds the pixels from its left and top edge up to, not
// including, its right and bottom edge.
//
// Lines and outlines use the selected pen (the black stock pen until one is selected) in the
// context's mix mode (SetROP2): its colour, width (0 and 1 draw one pixel wide, wider pens a square of
// that size at every point) and style; the gaps of dashed and dotted pens one pixel wide take the
// background colour in the opaque background mode and stay as they are in the transparent one.
// Fills use the selected brush: solid, hatched (an 8 x 8 hatch aligned to the context's origin, whose
// gaps follow the background mode as pen gaps do) or pattern brushes (the pattern's pixels, repeated);
// the null brush fills nothing.
//
// Text is drawn with the glyphs of the selected font, rendered by FreeType from the installed face
// that the font's measures come from (plat/gdi.h). The layer's test face "QivPlat Fixed" has glyphs of
// exact shape: each character but the space is a solid block that leaves out the first column and
// the first row of its cell and the last column, and reaches down to the baseline. The reference
// point of ExtTextOutW is the top-left corner of the text's cell.
//
// A recording context (CreateEnhMetaFileW) records every call here as enhanced-metafile records, and
// PlayEnhMetaFile draws them again.
#pragma once

#include "plat/gdi.h"
#include "plat/winuser.h"

#define OPAQUE 2
#define TRANSPARENT 1

#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

#define ETO_OPAQUE 0x0002u
#define ETO_CLIPPED 0x0004u

#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#define DT_END_ELLIPSIS 0x00008000u
#define DT_WORD_ELLIPSIS 0x00040000u

#define NULLREGION 1
#define SIMPLEREGION 2
#define ERROR 0

typedef struct tagDRAWTEXTPARAMS {
  UINT cbSize;
  int iTabLength;
  int iLeftMargin;
  int iRightMargin;
  UINT uiLengthDrawn;
} DRAWTEXTPARAMS, *LPDRAWTEXTPARAMS;

extern "C" {
// OPAQUE or TRANSPARENT; the previous mode, 0 on failure.
QIVPLAT_API int WINAPI SetBkMode(HDC context, int mode);
QIVPLAT_API int WINAPI GetBkMode(HDC context);
// R2_BLACK to R2_WHITE; the previous mode, 0 on failure.
QIVPLAT_API int WINAPI SetROP2(HDC context, int mode);
QIVPLAT_API int WINAPI GetROP2(HDC context);
// The rectangle that can be drawn into: the bitmap of a memory context, the client area of a window
// context, the screen for the display; SIMPLEREGION, or ERROR for no context.
QIVPLAT_API int WINAPI GetClipBox(HDC context, LPRECT rect);
// Whether the point, or any part of the rectangle (corners in any order), lies in the clip box of the
// context; FALSE also for no context.
QIVPLAT_API BOOL WINAPI PtVisible(HDC context, int x, int y);
QIVPLAT_API BOOL WINAPI RectVisible(HDC context, const RECT* rect);
QIVPLAT_API BOOL WINAPI SetPixelV(HDC context, int x, int y, COLORREF color);
// The lines between successive points; the last point itself is left out.
QIVPLAT_API BOOL WINAPI Polyline(HDC context, const POINT* points, int count);
// Outlined with the pen and filled with the brush; corners in any order.
QIVPLAT_API BOOL WINAPI Rectangle(HDC context, int left, int top, int right, int bottom);
QIVPLAT_API BOOL WINAPI Ellipse(HDC context, int left, int top, int right, int bottom);
// Brush handles 1 to 29 stand for the system colour of index handle - 1. The selected brush stays.
QIVPLAT_API int WINAPI FillRect(HDC context, const RECT* rect, HBRUSH brush);
// The dotted frame of a focused item, drawn by inverting: drawn twice it is gone.
QIVPLAT_API BOOL WINAPI DrawFocusRect(HDC context, const RECT* rect);
QIVPLAT_API BOOL WINAPI InvertRect(HDC context, const RECT* rect);
// ETO_OPAQUE fills rect with the background colour first; ETO_CLIPPED keeps the glyphs inside rect.
// dx, when given, is the advance of each character.
QIVPLAT_API BOOL WINAPI ExtTextOutW(HDC context, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                                    UINT count, const INT* dx);
QIVPLAT_API BOOL WINAPI TextOutW(HDC context, int x, int y, LPCWSTR text, int count);
// Lines broken at "\n" ("\r\n") and, with DT_WORDBREAK, between words; "&" marks a prefix (left out,
// "&&" stands for "&") unless DT_NOPREFIX; DT_WORD_ELLIPSIS and DT_END_ELLIPSIS shorten a word or line
// too wide for the rectangle with "...". A count of -1 takes the text up to its zero. With DT_CALCRECT
// nothing is drawn: the rectangle's bottom (and right edge) becomes what the text needs. The result
// is the text's height, 0 on failure.
QIVPLAT_API int WINAPI DrawTextExW(HDC context, LPWSTR text, int count, LPRECT rect, UINT format,
                                   LPDRAWTEXTPARAMS params);
QIVPLAT_API int WINAPI DrawTextW(HDC context, LPCWSTR text, int count, LPRECT rect, UINT format);
// The icon at the system's icon size.
QIVPLAT_API BOOL WINAPI DrawIcon(HDC context, int x, int y, HICON icon);
}
