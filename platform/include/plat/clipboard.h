// The clipboard of the session, shared by the user's processes (QIVPLAT_RUNTIME/clipboard/).
//
// One window (or task, with a null window) at a time has it open: OpenClipboard fails with
// ERROR_ACCESS_DENIED while another thread or process holds it, and a process that ends lets it go.
// Data are copied in when they are set (GlobalSize bytes of the block, which then belongs to the
// clipboard) and read back into blocks that stay valid until CloseClipboard. CF_TEXT (in CP_ACP) and
// CF_UNICODETEXT are each made from the other when only one is there, as Windows does. Blocks that
// another process left larger than 64 MiB are not read. CF_BITMAP takes and gives a bitmap (kept as
// its 32-bit rows) and CF_ENHMETAFILE a metafile (kept as its bytes); what SetClipboardData takes
// belongs to the clipboard, what GetClipboardData gives stays valid until CloseClipboard.
//
// Registered formats are atoms of the session (plat/winuser.h), the same numbers from 0xC000 in every
// process and shared with RegisterWindowMessageW.
#pragma once

#include "plat/message.h"
#include "plat/winuser.h"

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_OEMTEXT 7u
#define CF_UNICODETEXT 13u
#define CF_ENHMETAFILE 14u
#define CF_HDROP 15u

#define ERROR_CLIPBOARD_NOT_OPEN 1418L

extern "C" {
QIVPLAT_API BOOL WINAPI OpenClipboard(HWND owner);
QIVPLAT_API BOOL WINAPI CloseClipboard();
QIVPLAT_API BOOL WINAPI EmptyClipboard();
// The block belongs to the clipboard afterwards (the caller must not free it); a null block is not
// supported (ERROR_INVALID_PARAMETER: nothing is rendered late).
QIVPLAT_API HANDLE WINAPI SetClipboardData(UINT format, HANDLE memory);
QIVPLAT_API HANDLE WINAPI GetClipboardData(UINT format);
QIVPLAT_API BOOL WINAPI IsClipboardFormatAvailable(UINT format);
QIVPLAT_API int WINAPI CountClipboardFormats();
// The window that has the clipboard open in this process, else null.
QIVPLAT_API HWND WINAPI GetOpenClipboardWindow();
// The session's clipboard sequence number: one more for every EmptyClipboard and SetClipboardData of
// any process (0 before the first). A window of this process that listens gets WM_CLIPBOARDUPDATE
// (posted) when a process closes the clipboard after changing it; a second Add of the same window
// keeps one listener. Remove fails with ERROR_INVALID_PARAMETER for a window that does not listen.
#define WM_CLIPBOARDUPDATE 0x031Du
QIVPLAT_API DWORD WINAPI GetClipboardSequenceNumber();
QIVPLAT_API BOOL WINAPI AddClipboardFormatListener(HWND window);
QIVPLAT_API BOOL WINAPI RemoveClipboardFormatListener(HWND window);
// The format after format (0: the first) in ascending order, 0 after the last (ERROR_SUCCESS) or
// when the clipboard is not open here (ERROR_CLIPBOARD_NOT_OPEN). Formats made from others are not
// listed.
QIVPLAT_API UINT WINAPI EnumClipboardFormats(UINT format);

// Names hold 1 to 255 characters and are compared without case; 0 for an empty or longer name.
QIVPLAT_API UINT WINAPI RegisterClipboardFormatW(LPCWSTR name);
// The name in CP_ACP.
QIVPLAT_API UINT WINAPI RegisterClipboardFormatA(LPCSTR name);
// The registered name (cut to size - 1 characters) and its length; 0 for a standard or unknown
// format.
QIVPLAT_API int WINAPI GetClipboardFormatNameW(UINT format, LPWSTR name, int size);
}
