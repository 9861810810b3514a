// Menus of the headless window manager: menu bars and pop-up menus with their items, the menu of a
// window, and the tracking of a pop-up menu.
//
// A menu belongs to the process that made it; its handle means nothing in another process. Items are
// found by command identifier (MF_BYCOMMAND, searched into the sub-menus as well) or by position
// (MF_BYPOSITION). Deleting an item or destroying a menu destroys its sub-menus; removing an item does
// not.
//
// TrackPopupMenu opens a top-level window of the class "#32768" that lists the items and runs a
// message loop on the calling thread until the menu ends. Nobody clicks here: a test or an automation
// client finds the window (FindWindowW(u"#32768", nullptr), or from WM_ENTERIDLE, which the owner
// receives with MSGF_MENU and the menu window whenever the loop waits, unless TPM_NONOTIFY) and sends
// it one of these:
//   MN_GETHMENU                 answers the menu handle;
//   WM_COMMAND (identifier)     chooses the enabled command item with that identifier, here or in a
//                               sub-menu, and answers TRUE (FALSE when there is no such item);
//   WM_KEYDOWN VK_ESCAPE, WM_CANCELMODE, WM_CLOSE   end the menu without a choice.
// A WM_QUIT met by the loop ends the menu and is posted again. With TPM_RETURNCMD the chosen identifier
// is the result (0 for none); otherwise the result is TRUE for a choice, whose WM_COMMAND (identifier,
// no window) is then posted to the owner.
#pragma once

#include "plat/winuser.h"

struct HBITMAP__;
typedef HBITMAP__* HBITMAP;

typedef struct tagMENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
} MENUITEMINFOW, *LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;

typedef struct tagMENUITEMINFOA {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPSTR dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
} MENUITEMINFOA, *LPMENUITEMINFOA;

typedef struct tagMENUINFO {
  DWORD cbSize;
  DWORD fMask;
  DWORD dwStyle;
  UINT cyMax;
  HBRUSH hbrBack;
  DWORD dwContextHelpID;
  ULONG_PTR dwMenuData;
} MENUINFO, *LPMENUINFO;
typedef const MENUINFO* LPCMENUINFO;

typedef struct tagTPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;

// AppendMenuW, CheckMenuItem, EnableMenuItem, GetMenuState, RemoveMenu, DeleteMenu.
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define MF_STRING 0x00000000u
#define MF_ENABLED 0x00000000u
#define MF_UNCHECKED 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_BITMAP 0x00000004u
#define MF_CHECKED 0x00000008u
#define MF_POPUP 0x00000010u
#define MF_HILITE 0x00000080u
#define MF_OWNERDRAW 0x00000100u
#define MF_SEPARATOR 0x00000800u
#define MF_DEFAULT 0x00001000u

// MENUITEMINFO.
#define MIIM_STATE 0x00000001u
#define MIIM_ID 0x00000002u
#define MIIM_SUBMENU 0x00000004u
#define MIIM_CHECKMARKS 0x00000008u
#define MIIM_TYPE 0x00000010u
#define MIIM_DATA 0x00000020u
#define MIIM_STRING 0x00000040u
#define MIIM_BITMAP 0x00000080u
#define MIIM_FTYPE 0x00000100u
#define MFT_STRING 0x00000000u
#define MFT_BITMAP 0x00000004u
#define MFT_SEPARATOR 0x00000800u
#define MFS_ENABLED 0x00000000u
#define MFS_UNCHECKED 0x00000000u
#define MFS_GRAYED 0x00000003u
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED 0x00000008u
#define MFS_HILITE 0x00000080u
#define MFS_DEFAULT 0x00001000u

// MENUINFO.
#define MIM_MAXHEIGHT 0x00000001u
#define MIM_BACKGROUND 0x00000002u
#define MIM_HELPID 0x00000004u
#define MIM_MENUDATA 0x00000008u
#define MIM_STYLE 0x00000010u

// GetMenuDefaultItem.
#define GMDI_USEDISABLED 0x0001u
#define GMDI_GOINTOPOPUPS 0x0002u

// TrackPopupMenu.
#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

// Messages of menus.
#define WM_INITMENU 0x0116u
#define WM_INITMENUPOPUP 0x0117u
#define WM_MENUSELECT 0x011Fu
#define WM_ENTERIDLE 0x0121u
#define MN_GETHMENU 0x01E1u
#define MSGF_MENU 2

#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#define ERROR_CHILD_WINDOW_MENU 1436L

extern "C" {
QIVPLAT_API HMENU WINAPI CreateMenu();
QIVPLAT_API HMENU WINAPI CreatePopupMenu();
// Destroys the menu and its sub-menus; a window that shows it loses it.
QIVPLAT_API BOOL WINAPI DestroyMenu(HMENU menu);
QIVPLAT_API BOOL WINAPI IsMenu(HMENU menu);
// MF_STRING (text), MF_SEPARATOR, MF_POPUP (idOrPopup is the sub-menu), with MF_CHECKED, MF_GRAYED,
// MF_DISABLED, MF_DEFAULT.
QIVPLAT_API BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
// item is an identifier or, with byPosition, a position (at or beyond the end appends).
QIVPLAT_API BOOL WINAPI InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
// With MIIM_STRING (or MIIM_TYPE of a text item) the text goes to dwTypeData, at most cch - 1
// characters and a terminator; cch gives back the text's length. A null dwTypeData asks only for cch.
QIVPLAT_API BOOL WINAPI GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
QIVPLAT_API BOOL WINAPI GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOA info);
QIVPLAT_API BOOL WINAPI SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
// -1 for a menu that does not exist.
QIVPLAT_API int WINAPI GetMenuItemCount(HMENU menu);
// 0xFFFFFFFF for a sub-menu or a missing position.
QIVPLAT_API UINT WINAPI GetMenuItemID(HMENU menu, int position);
QIVPLAT_API HMENU WINAPI GetSubMenu(HMENU menu, int position);
// The previous state (MF_CHECKED or MF_UNCHECKED), 0xFFFFFFFF for a missing item.
QIVPLAT_API DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT flags);
// The previous state (MF_GRAYED, MF_DISABLED), 0xFFFFFFFF for a missing item.
QIVPLAT_API BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT flags);
// The item's MF_ flags; for a sub-menu the number of its items in the high byte. 0xFFFFFFFF when missing.
QIVPLAT_API UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags);
// 0xFFFFFFFF as item clears the default.
QIVPLAT_API BOOL WINAPI SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// 0xFFFFFFFF when there is none; disabled items only with GMDI_USEDISABLED, sub-menus' defaults with
// GMDI_GOINTOPOPUPS (the identifier of the default found inside the default pop-up).
QIVPLAT_API UINT WINAPI GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);
QIVPLAT_API BOOL WINAPI SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked);
QIVPLAT_API BOOL WINAPI RemoveMenu(HMENU menu, UINT item, UINT flags);
QIVPLAT_API BOOL WINAPI DeleteMenu(HMENU menu, UINT item, UINT flags);
QIVPLAT_API BOOL WINAPI GetMenuInfo(HMENU menu, LPMENUINFO info);
QIVPLAT_API BOOL WINAPI SetMenuInfo(HMENU menu, LPCMENUINFO info);

// The menu bar of a top-level window of this process (null takes it away).
QIVPLAT_API BOOL WINAPI SetMenu(HWND window, HMENU menu);
QIVPLAT_API HMENU WINAPI GetMenu(HWND window);
QIVPLAT_API BOOL WINAPI DrawMenuBar(HWND window);

QIVPLAT_API BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                                       const RECT* reserved2);
QIVPLAT_API BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
// The menu resource (RT_MENU) of a module (plat/resource.h; null: the program), in the resource
// compiler's form of a plain menu: a header of two words (version 0, offset 0), then the items, each
// its flags (MF_POPUP, MF_GRAYED, MF_CHECKED, MF_END 0x80 for the last of its level, ...), for a
// command item its identifier, then its UTF-16 text; a pop-up item's items follow it. An item with
// neither flags, identifier nor text is a separator. Null with ERROR_RESOURCE_DATA_NOT_FOUND when the
// template does not fit the resource or nests deeper than 16 levels; extended menus (version 1) are
// not read.
QIVPLAT_API HMENU WINAPI LoadMenuA(HINSTANCE module, LPCSTR name);
QIVPLAT_API HMENU WINAPI LoadMenuW(HINSTANCE module, LPCWSTR name);
}
