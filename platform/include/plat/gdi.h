// The plain geometry records that drawing, window and hit-test calls pass: points, sizes and
// rectangles in 32-bit signed coordinates.
#pragma once

#include "plat/types.h"

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

// ---- Drawing: contexts, bitmaps, brushes and palettes ----
//
// Contexts draw into memory bitmaps. A memory context (CreateCompatibleDC) draws into the bitmap
// selected into it, at first a 1 x 1 monochrome one; a display context (CreateDCW("DISPLAY"),
// plat/screen.h) and a window context (GetDC, BeginPaint) draw into a 32-bit surface of the virtual
// screen's size, made when first drawn into. Every context starts with a white background colour,
// black text colour, the white stock brush and the stock default palette.
//
// Bitmaps: device-dependent bitmaps of 1, 4, 8, 16, 24 or 32 bits per pixel in one plane (rows padded
// to 2 bytes, top row first: GetBitmapBits, CreateBitmap) and DIB sections (CreateDIBSection: the
// caller's format and colour table, rows padded to 4 bytes, bottom row first unless the height is
// negative). A compatible bitmap has the format of the bitmap selected into a memory context, 32 bits
// for any other context. 4- and 8-bit device-dependent bitmaps hold indexes into the 16 colours of
// the VGA table and the stock default palette's 20 colours (the rest black). Bitmaps hold at most
// 256 MiB of pixels; larger ones fail with ERROR_NOT_ENOUGH_MEMORY.
//
// BitBlt, StretchBlt and PatBlt compute every ternary raster operation (the operation's index byte is
// its truth table over pattern, source and destination) on the destination's pixel values: for
// colour destinations on the 24 bits of the RGB value, for monochrome ones on single bits. A source
// of another kind is converted first: to monochrome, a pixel equal to the source context's
// background colour gives 1, every other pixel 0; from a monochrome device-dependent bitmap, 1 takes
// the destination context's background colour and 0 its text colour. The pattern is the selected
// brush's colour (on a monochrome destination white when nearer white than black). A destination of
// 4 or 8 bits takes the nearest colour of its table. Rectangles are clipped to both bitmaps.
// StretchBlt samples the nearest source pixel (a negative width or height mirrors).
//
// GetDIBits and SetDIBits convert between a bitmap and rows of any DIB format of 1, 4, 8, 16 (5-5-5),
// 24 or 32 bits, uncompressed (BI_RGB only): the colour table given with the rows (DIB_RGB_COLORS) or
// written with them (the VGA table for 4 bits, the context's selected palette for 8, black and white
// for 1), nearest colours for tables. The caller guarantees that the rows hold the lines it names, as
// on Windows; sizes come from the header.
struct HDC__;
typedef HDC__* HDC;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HPALETTE__;
typedef HPALETTE__* HPALETTE;
typedef void* HGDIOBJ;
typedef DWORD COLORREF;

#ifndef RGB
#define RGB(r, g, b) \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))
#endif
#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
} BITMAPFILEHEADER, *PBITMAPFILEHEADER;
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14, "the file header of a BMP file has 14 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the information header has 40 bytes");

typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION;

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *LPPALETTEENTRY;

typedef struct tagLOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *LPLOGPALETTE;

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH;

#define BI_RGB 0u
#define DIB_RGB_COLORS 0u
#define CBM_INIT 0x04u
#define BS_SOLID 0u
#define BS_NULL 1u

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define DEFAULT_PALETTE 15
// The stock brush whose colour each context keeps (SetDCBrushColor; white at first).
#define DC_BRUSH 18

// Ternary raster operations.
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Device capabilities beyond plat/screen.h's.
#define HORZSIZE 4
#define VERTSIZE 6
#define RASTERCAPS 38
#define SIZEPALETTE 104
#define COLORRES 108
#define RC_BITBLT 0x0001
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800

extern "C" {
// A memory context compatible with the given one (any context, or null for the screen).
QIVPLAT_API HDC WINAPI CreateCompatibleDC(HDC context);
QIVPLAT_API HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
QIVPLAT_API HBITMAP WINAPI CreateCompatibleBitmap(HDC context, int width, int height);
QIVPLAT_API HBITMAP WINAPI CreateDIBitmap(HDC context, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                          const BITMAPINFO* info, UINT usage);
QIVPLAT_API HBITMAP WINAPI CreateDIBSection(HDC context, const BITMAPINFO* info, UINT usage, void** bits,
                                            HANDLE section, DWORD offset);
// Without bits: fills the header (and for tables the colours) and gives the bitmap's height; a bit
// count of 0 in the header asks for the bitmap's own format. With bits: the number of lines copied.
QIVPLAT_API int WINAPI GetDIBits(HDC context, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info,
                                 UINT usage);
QIVPLAT_API int WINAPI SetDIBits(HDC context, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                                 const BITMAPINFO* info, UINT usage);
QIVPLAT_API LONG WINAPI GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits);
QIVPLAT_API LONG WINAPI SetBitmapBits(HBITMAP bitmap, DWORD size, const void* bits);
// BITMAP of a bitmap (DIBSECTION of a DIB section when size allows), the WORD entry count of a
// palette, LOGBRUSH of a brush; the bytes written, 0 on failure. A null buffer gives the size needed.
QIVPLAT_API int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
// Bitmaps only into memory contexts, and only into one at a time; brushes. Palettes go through
// SelectPalette. The object selected before; null on failure.
QIVPLAT_API HGDIOBJ WINAPI SelectObject(HDC context, HGDIOBJ object);
QIVPLAT_API HGDIOBJ WINAPI GetCurrentObject(HDC context, UINT type);
// Stock objects stay (TRUE); an object selected into a context is not deleted (FALSE).
QIVPLAT_API BOOL WINAPI DeleteObject(HGDIOBJ object);
QIVPLAT_API HGDIOBJ WINAPI GetStockObject(int which);
QIVPLAT_API HBRUSH WINAPI CreateSolidBrush(COLORREF color);
// The DC brush's colour of a context; CLR_INVALID for no context.
QIVPLAT_API COLORREF WINAPI SetDCBrushColor(HDC context, COLORREF color);
QIVPLAT_API COLORREF WINAPI GetDCBrushColor(HDC context);
QIVPLAT_API COLORREF WINAPI SetBkColor(HDC context, COLORREF color);
QIVPLAT_API COLORREF WINAPI GetBkColor(HDC context);
QIVPLAT_API COLORREF WINAPI SetTextColor(HDC context, COLORREF color);
QIVPLAT_API COLORREF WINAPI GetTextColor(HDC context);
QIVPLAT_API BOOL WINAPI BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                               DWORD rop);
QIVPLAT_API BOOL WINAPI StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX,
                                   int sourceY, int sourceWidth, int sourceHeight, DWORD rop);
QIVPLAT_API BOOL WINAPI PatBlt(HDC context, int x, int y, int width, int height, DWORD rop);
QIVPLAT_API COLORREF WINAPI GetPixel(HDC context, int x, int y);
QIVPLAT_API COLORREF WINAPI SetPixel(HDC context, int x, int y, COLORREF color);
// Palettes of version 0x300 with 1 to 256 entries.
QIVPLAT_API HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette);
// With null entries, the palette's entry count.
QIVPLAT_API UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries);
QIVPLAT_API HPALETTE WINAPI SelectPalette(HDC context, HPALETTE palette, BOOL background);
// The screen has no hardware palette: nothing is mapped, the result is 0.
QIVPLAT_API UINT WINAPI RealizePalette(HDC context);
// The colour the context would draw: the colour itself on 16 bits and more, else the nearest of the
// selected bitmap's table.
QIVPLAT_API COLORREF WINAPI GetNearestColor(HDC context, COLORREF color);
}

// ---- Enhanced metafiles ----
//
// Metafiles in the real file format: the 108-byte header (with the description after it), the
// records, the end record. A recording context (CreateEnhMetaFileW) records SetBkColor, SetTextColor,
// SetBkMode, SetROP2, the selection of brushes, pens and fonts, the figures and text of plat/draw.h
// and BitBlt, StretchBlt and PatBlt (a source goes into the record as a 32-bit image, with the
// colours it shows in the recording context); PlayEnhMetaFile plays these records into a rectangle,
// scaled from the recorded bounds, and passes over records of other kinds. Metafiles read from files
// or bytes are checked first (every record inside the byte count, up to an end
// record; at most 256 MiB); others fail with ERROR_INVALID_DATA.
struct HENHMETAFILE__;
typedef HENHMETAFILE__* HENHMETAFILE;

typedef struct tagRECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECTL;

typedef struct tagSIZEL {
  LONG cx;
  LONG cy;
} SIZEL;

typedef struct tagENHMETAHEADER {
  DWORD iType;
  DWORD nSize;
  RECTL rclBounds;
  RECTL rclFrame;
  DWORD dSignature;
  DWORD nVersion;
  DWORD nBytes;
  DWORD nRecords;
  WORD nHandles;
  WORD sReserved;
  DWORD nDescription;
  DWORD offDescription;
  DWORD nPalEntries;
  SIZEL szlDevice;
  SIZEL szlMillimeters;
  DWORD cbPixelFormat;
  DWORD offPixelFormat;
  DWORD bOpenGL;
  SIZEL szlMicrometers;
} ENHMETAHEADER;
static_assert(sizeof(ENHMETAHEADER) == 108, "the metafile header has 108 bytes");

extern "C" {
// A recording context; the metafile goes to the file at path too (null: memory only) when closed.
// frame is the picture frame in 0.01 mm (null: the drawn bounds); description is two texts ended by
// a zero each, the whole ended by another zero (null: none).
QIVPLAT_API HDC WINAPI CreateEnhMetaFileW(HDC reference, LPCWSTR path, const RECT* frame, LPCWSTR description);
QIVPLAT_API HENHMETAFILE WINAPI CloseEnhMetaFile(HDC context);
// A copy in memory (null path) or in the file at path, whose handle is returned.
QIVPLAT_API HENHMETAFILE WINAPI CopyEnhMetaFileW(HENHMETAFILE metafile, LPCWSTR path);
QIVPLAT_API HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT size, const BYTE* bytes);
QIVPLAT_API HENHMETAFILE WINAPI GetEnhMetaFileW(LPCWSTR path);
// Without a buffer the size of the header (108); otherwise the bytes copied, at most size and 108.
QIVPLAT_API UINT WINAPI GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header);
// Without a buffer the metafile's size; otherwise the bytes copied (0 when size is too small).
QIVPLAT_API UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* buffer);
QIVPLAT_API BOOL WINAPI PlayEnhMetaFile(HDC context, HENHMETAFILE metafile, const RECT* rect);
// The description's characters (its two texts with their zeros and the closing zero): without a buffer
// their count, else the characters copied (at most size); 0 without one, GDI_ERROR for a bad handle.
QIVPLAT_API UINT WINAPI GetEnhMetaFileDescriptionW(HENHMETAFILE metafile, UINT size, LPWSTR buffer);
QIVPLAT_API BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE metafile);
}

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_PAL 5
#define OBJ_BITMAP 7

namespace QivPlat {
// The context's state is gone (its handle is deleted or released).
QIVPLAT_API void ForgetDrawingContext(HDC context);
// Whether the context is a memory context of this layer.
QIVPLAT_API bool IsMemoryContext(HDC context);
}  // namespace QivPlat

// ---- Pens, more brushes, fonts and text measures ----
//
// Hatched and pattern brushes keep their description; pattern operations draw their hatch (8 x 8,
// aligned to the origin; the gaps take the background colour in the opaque background mode and are
// left in the transparent one) or their pattern's pixels. Pens keep their description for GetObjectW
// (LOGPEN); lines are drawn with them by the calls of plat/draw.h.
//
// Fonts keep the LOGFONTW they were created from, and GetObjectW gives it back unchanged. Their
// measures come from the installed font files: the face name is looked up through fontconfig, after
// a table of faces this system does not carry ("Segoe UI", "Calibri", "Consolas", "Arial", "Symbol",
// "System") to faces it does, and measured with FreeType. The face "QivPlat Fixed" is the layer's own
// font of exact measures, for tests: its cell height is -lfHeight for a negative height, lfHeight for
// a positive one and 16 for 0; its ascent is three quarters of the cell (rounded down), it has no
// leading, and every character is lfWidth wide (half the cell when lfWidth is 0).
typedef int* LPINT;
struct HPEN__;
typedef HPEN__* HPEN;
struct HFONT__;
typedef HFONT__* HFONT;

typedef struct tagLOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN;

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;
static_assert(sizeof(LOGFONTW) == 92, "a font description has 92 bytes");

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *LPTEXTMETRICW;

#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2u
#define BS_PATTERN 3u
#define BS_DIBPATTERN 5u
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6

#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17

#define FW_DONTCARE 0
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define OEM_CHARSET 255
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
#define TMPF_FIXED_PITCH 0x01

#define OBJ_FONT 6

extern "C" {
QIVPLAT_API HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color);
// The bitmap is copied; the brush does not hold the caller's bitmap.
QIVPLAT_API HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap);
// BS_SOLID, BS_NULL, BS_HATCHED (lbHatch a hatch style) and BS_PATTERN (lbHatch a bitmap handle).
QIVPLAT_API HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* brush);
// Styles PS_SOLID to PS_INSIDEFRAME; a negative width counts as 0 for drawing but is kept.
QIVPLAT_API HPEN WINAPI CreatePen(int style, int width, COLORREF color);
QIVPLAT_API HPEN WINAPI CreatePenIndirect(const LOGPEN* pen);
QIVPLAT_API HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font);
// Measures of the font selected into the context (the system font until one is).
QIVPLAT_API BOOL WINAPI GetTextMetricsW(HDC context, LPTEXTMETRICW metrics);
QIVPLAT_API BOOL WINAPI GetTextExtentPoint32W(HDC context, LPCWSTR text, int count, LPSIZE size);
// With fit: how many characters fit within maxExtent; with dx: the extent after each character.
QIVPLAT_API BOOL WINAPI GetTextExtentExPointW(HDC context, LPCWSTR text, int count, int maxExtent, LPINT fit,
                                              LPINT dx, LPSIZE size);
}
