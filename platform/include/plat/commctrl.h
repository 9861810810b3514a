// Image lists of the common controls, and memory streams.
//
// An image list keeps its images at one size in 24-bit colour, each with a mask when the list was made
// with ILC_MASK (a set mask bit: transparent). ImageList_Write and ImageList_Read keep a list in a
// stream in the layer's own form (the list's size, flags, overlays and each image's rows); a stream
// whose form does not hold up (a wrong mark, sizes beyond 1024 pixels or 65536 images, rows missing)
// is refused.
#pragma once

#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/types.h"

struct _IMAGELIST;
typedef _IMAGELIST* HIMAGELIST;

#define ILC_MASK 0x00000001u
#define ILC_COLOR 0x00000000u
#define ILC_COLOR4 0x00000004u
#define ILC_COLOR8 0x00000008u
#define ILC_COLOR24 0x00000018u
#define ILC_COLOR32 0x00000020u

#define ILD_NORMAL 0x00000000u
#define ILD_TRANSPARENT 0x00000001u
#define ILD_BLEND25 0x00000002u
#define ILD_BLEND50 0x00000004u
#define ILD_MASK 0x00000010u

extern "C" {
QIVPLAT_API HIMAGELIST WINAPI ImageList_Create(int width, int height, UINT flags, int initial, int grow);
QIVPLAT_API BOOL WINAPI ImageList_Destroy(HIMAGELIST list);
// A bitmap wider than the list's images adds one image per image width; the index of the first, -1
// on failure. The mask is used only by a masked list.
QIVPLAT_API int WINAPI ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// The mask from the pixels of the colour, which become black in the image.
QIVPLAT_API int WINAPI ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
// index -1 appends; the image's index, -1 on failure.
QIVPLAT_API int WINAPI ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
QIVPLAT_API BOOL WINAPI ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
// index -1 removes every image.
QIVPLAT_API BOOL WINAPI ImageList_Remove(HIMAGELIST list, int index);
QIVPLAT_API BOOL WINAPI ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay);
QIVPLAT_API int WINAPI ImageList_GetImageCount(HIMAGELIST list);
QIVPLAT_API BOOL WINAPI ImageList_GetIconSize(HIMAGELIST list, int* width, int* height);
// A new icon of the image; ILD_BLEND25 and ILD_BLEND50 blend it with the highlight colour.
QIVPLAT_API HICON WINAPI ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
QIVPLAT_API BOOL WINAPI ImageList_Write(HIMAGELIST list, IStream* stream);
QIVPLAT_API HIMAGELIST WINAPI ImageList_Read(IStream* stream);

// A growable stream in memory; only a null block is taken (the stream makes its own), any other
// gives E_INVALIDARG.
QIVPLAT_API HRESULT WINAPI CreateStreamOnHGlobal(HANDLE block, BOOL deleteOnRelease, IStream** stream);
}
