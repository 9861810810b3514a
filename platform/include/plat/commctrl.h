// The common controls of "comctl32.dll" (the layer's own module; QIVPLAT_HIDDEN_MODULES hides it):
// tab controls, links, task dialogs and image lists; and memory streams.
//
// "SysTabControl32" keeps its items' texts and one selection (TCM_*). "SysLink" shows a text whose
// <A HREF="..."> ... </A> elements are links; a click on a link (or NM_CLICK's stand-in, a
// WM_LBUTTONUP inside it, or LM_CLICKLINK of the layer) sends its parent WM_NOTIFY NM_CLICK with an
// NMLINK of the link's index and address; Enter on the focused control sends NM_RETURN for its first
// link (the dialog leaves Enter to it).
//
// TaskDialogIndirect builds a real dialog of the window manager ("#32770", the window title as its
// title): the main instruction and the content as statics (a SysLink for content with
// TDF_ENABLE_HYPERLINKS), the custom buttons as "button" children with their identifiers (command
// links, BS_COMMANDLINK, with TDF_USE_COMMAND_LINKS), radio buttons, the verification check box and
// the common buttons, each titled as on Windows ("OK", "Yes", "No", "Retry", "Cancel", "Close"). The
// default button has BS_DEFPUSHBUTTON (BS_DEFCOMMANDLINK for a link). It runs modally on the calling
// thread and calls the callback as Windows does; TDM_CLICK_BUTTON presses a button from any thread.
//
// An image list keeps its images at one size in 24-bit colour, each with a mask when the list was made
// with ILC_MASK (a set mask bit: transparent). ImageList_Write and ImageList_Read keep a list in a
// stream in the layer's own form (the list's size, flags, overlays and each image's rows); a stream
// whose form does not hold up (a wrong mark, sizes beyond 1024 pixels or 65536 images, rows missing)
// is refused.
//
// Task dialogs have no expandable area, footer, progress bar or timer.
#pragma once

#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/types.h"
#include "plat/winuser.h"
#include "plat/resource.h"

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
#define ILD_OVERLAYMASK 0x00000F00u
#define INDEXTOOVERLAYMASK(i) (static_cast<UINT>(i) << 8)

// Tab controls.
#define WC_TABCONTROLW u"SysTabControl32"
#define TCIF_TEXT 0x0001u
typedef struct tagTCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMW, *LPTCITEMW;
#define TCM_FIRST 0x1300u
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCN_FIRST (0u - 550u)
#define TCN_SELCHANGE (TCN_FIRST - 1)
#define TCN_SELCHANGING (TCN_FIRST - 2)

// Progress bars: a range and a position in 32 bits (PBM_SETRANGE sets both ends from 16 bits).
#define PROGRESS_CLASSW u"msctls_progress32"
#define PBS_SMOOTH 0x01u
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
// The bar's colours (CLR_DEFAULT: the system's highlight on the face colour) and its state, which a
// paint shows: normal in the bar colour, paused in yellow, error in red.
#ifndef CLR_DEFAULT
#define CLR_DEFAULT 0xFF000000u
#endif
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETBKCOLOR 0x2001
#define PBM_SETSTATE (WM_USER + 16)
#define PBM_GETSTATE (WM_USER + 17)
#define PBM_GETBARCOLOR (WM_USER + 15)
#define PBM_GETBKCOLOR (WM_USER + 14)
#define PBST_NORMAL 0x0001
#define PBST_ERROR 0x0002
#define PBST_PAUSED 0x0003

// Animations: "SysAnimate32" opens an AVI file (RIFF "AVI ", read for its frame count and rate; the
// frames themselves are not shown) and plays frames on a timer, telling its parent ACN_START and
// ACN_STOP through WM_COMMAND. Opening from a resource is not supported (FALSE).
#define ANIMATE_CLASSW u"SysAnimate32"
#define ACS_CENTER 0x0001u
#define ACS_TRANSPARENT 0x0002u
#define ACS_AUTOPLAY 0x0004u
#define ACS_TIMER 0x0008u
#define ACM_OPENA (WM_USER + 100)
#define ACM_PLAY (WM_USER + 101)
#define ACM_STOP (WM_USER + 102)
#define ACM_OPENW (WM_USER + 103)
#define ACM_ISPLAYING (WM_USER + 104)
#define ACN_START 1
#define ACN_STOP 2
typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

// Links.
#define WC_LINK u"SysLink"
#define L_MAX_URL_LENGTH (2048 + 32 + 4)
#define MAX_LINKID_TEXT 48
typedef struct tagLITEM {
  UINT mask;
  int iLink;
  UINT state;
  UINT stateMask;
  WCHAR szID[MAX_LINKID_TEXT];
  WCHAR szUrl[L_MAX_URL_LENGTH];
} LITEM, *PLITEM;
typedef struct tagNMLINK {
  NMHDR hdr;
  LITEM item;
} NMLINK, *PNMLINK;
// LM_SETITEM and LM_GETITEM: the state of a link (mask LIF_ITEMINDEX | LIF_STATE); a link disabled
// (LIS_ENABLED cleared) sends no NM_CLICK. LIS_DEFAULTCOLORS paints it in the window text colour.
#define LIF_ITEMINDEX 0x00000001u
#define LIF_STATE 0x00000002u
#define LIF_ITEMID 0x00000004u
#define LIF_URL 0x00000008u
#define LIS_FOCUSED 0x00000001u
#define LIS_ENABLED 0x00000002u
#define LIS_VISITED 0x00000004u
#define LIS_HOTTRACK 0x00000008u
#define LIS_DEFAULTCOLORS 0x00000010u
#define LM_HITTEST (WM_USER + 0x300)
#define LM_GETIDEALHEIGHT (WM_USER + 0x301)
#define LM_SETITEM (WM_USER + 0x302)
#define LM_GETITEM (WM_USER + 0x303)
// The layer's way to click the link of an index (wParam) as a user would.
#define LM_CLICKLINK (WM_USER + 0x7F0)
#define LM_GETLINKCOUNT (WM_USER + 0x7F1)

// Task dialogs.
typedef int TASKDIALOG_FLAGS;
typedef int TASKDIALOG_COMMON_BUTTON_FLAGS;
#define TDF_ENABLE_HYPERLINKS 0x0001
#define TDF_USE_HICON_MAIN 0x0002
#define TDF_USE_HICON_FOOTER 0x0004
#define TDF_ALLOW_DIALOG_CANCELLATION 0x0008
#define TDF_USE_COMMAND_LINKS 0x0010
#define TDF_USE_COMMAND_LINKS_NO_ICON 0x0020
#define TDF_VERIFICATION_FLAG_CHECKED 0x0100
#define TDF_POSITION_RELATIVE_TO_WINDOW 0x1000
#define TDF_NO_DEFAULT_RADIO_BUTTON 0x4000
#define TDCBF_OK_BUTTON 0x0001
#define TDCBF_YES_BUTTON 0x0002
#define TDCBF_NO_BUTTON 0x0004
#define TDCBF_CANCEL_BUTTON 0x0008
#define TDCBF_RETRY_BUTTON 0x0010
#define TDCBF_CLOSE_BUTTON 0x0020
#define TD_WARNING_ICON MAKEINTRESOURCEW(0xFFFF)
#define TD_ERROR_ICON MAKEINTRESOURCEW(0xFFFE)
#define TD_INFORMATION_ICON MAKEINTRESOURCEW(0xFFFD)
#define TD_SHIELD_ICON MAKEINTRESOURCEW(0xFFFC)

#define TDN_CREATED 0
#define TDN_NAVIGATED 1
#define TDN_BUTTON_CLICKED 2
#define TDN_HYPERLINK_CLICKED 3
#define TDN_TIMER 4
#define TDN_DESTROYED 5
#define TDN_RADIO_BUTTON_CLICKED 6
#define TDN_DIALOG_CONSTRUCTED 7
#define TDN_VERIFICATION_CLICKED 8
#define TDN_HELP 9
#define TDM_CLICK_BUTTON (WM_USER + 102)
#define TDM_CLICK_RADIO_BUTTON (WM_USER + 110)
#define TDM_CLICK_VERIFICATION (WM_USER + 113)

typedef HRESULT(CALLBACK* PFTASKDIALOGCALLBACK)(HWND, UINT, WPARAM, LPARAM, LONG_PTR);

// Packed as on Windows: 12 and 160 bytes.
#pragma pack(push, 1)
typedef struct _TASKDIALOG_BUTTON {
  int nButtonID;
  LPCWSTR pszButtonText;
} TASKDIALOG_BUTTON;
typedef struct _TASKDIALOGCONFIG {
  UINT cbSize;
  HWND hwndParent;
  HINSTANCE hInstance;
  TASKDIALOG_FLAGS dwFlags;
  TASKDIALOG_COMMON_BUTTON_FLAGS dwCommonButtons;
  LPCWSTR pszWindowTitle;
  union {
    HICON hMainIcon;
    LPCWSTR pszMainIcon;
  };
  LPCWSTR pszMainInstruction;
  LPCWSTR pszContent;
  UINT cButtons;
  const TASKDIALOG_BUTTON* pButtons;
  int nDefaultButton;
  UINT cRadioButtons;
  const TASKDIALOG_BUTTON* pRadioButtons;
  int nDefaultRadioButton;
  LPCWSTR pszVerificationText;
  LPCWSTR pszExpandedInformation;
  LPCWSTR pszExpandedControlText;
  LPCWSTR pszCollapsedControlText;
  union {
    HICON hFooterIcon;
    LPCWSTR pszFooterIcon;
  };
  LPCWSTR pszFooter;
  PFTASKDIALOGCALLBACK pfCallback;
  LONG_PTR lpCallbackData;
  UINT cxWidth;
} TASKDIALOGCONFIG;
#pragma pack(pop)
static_assert(sizeof(TASKDIALOGCONFIG) == 160);

extern "C" {
// The layer's task dialog (see above). E_INVALIDARG for a null or short configuration; the pressed
// button, the chosen radio button and the verification state go to the addresses given.
QIVPLAT_API HRESULT WINAPI TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton,
                                              BOOL* verificationChecked);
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
// The image at (x, y): through its mask (masked lists), blended with the highlight colour by 25 % or
// 50 % (ILD_BLEND25, ILD_BLEND50), then the overlay image of the number in ILD_OVERLAYMASK (1 to 4).
QIVPLAT_API BOOL WINAPI ImageList_Draw(HIMAGELIST list, int index, HDC context, int x, int y, UINT flags);
QIVPLAT_API BOOL WINAPI ImageList_Write(HIMAGELIST list, IStream* stream);
QIVPLAT_API HIMAGELIST WINAPI ImageList_Read(IStream* stream);

// A stream over the global memory block (plat/message.h): its bytes are the block's, its size the
// block's size, and writing past the end grows the block under the same handle (a fixed block does
// not grow: STG_E_MEDIUMFULL). A null block makes a new empty movable one. With deleteOnRelease the
// block is freed with the stream's last reference, otherwise it stays its owner's. A handle that is
// no live block gives E_INVALIDARG.
QIVPLAT_API HRESULT WINAPI CreateStreamOnHGlobal(HANDLE block, BOOL deleteOnRelease, IStream** stream);
// The block of a stream made by CreateStreamOnHGlobal; E_INVALIDARG (and null) for any other stream.
QIVPLAT_API HRESULT WINAPI GetHGlobalFromStream(IStream* stream, HANDLE* block);
}
