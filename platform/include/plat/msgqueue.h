// Message queues: the first part of the layer's headless window manager.
//
// Each thread has one queue, made on the thread's first call of a queue function (PeekMessage,
// GetMessage, MsgWaitForMultipleObjects(Ex), GetQueueStatus, PostQuitMessage) and gone when the
// thread ends; PostThreadMessage to a thread without one fails with ERROR_INVALID_THREAD_ID, as on
// Windows. Posted messages are kept in the order they were posted; WM_QUIT (PostQuitMessage) comes
// after every posted message. A message taken out carries the tick count of its posting.
//
// The queue is one of the layer's waitable objects, so MsgWaitForMultipleObjects waits for handles
// and the queue in one wait, on the layer's one clock (time-outs run on the manual clock of tests).
// As on Windows the queue wakes such a wait for input that is new: posted since the thread last
// looked at its queue (PeekMessage, GetMessage, GetQueueStatus); with MWMO_INPUTAVAILABLE for any
// input in the queue.
//
// The queue carries each message's window; PeekMessage and GetMessage filter by window (null: every
// message of the thread, (HWND)-1: the thread's own messages) and DispatchMessage calls the window's
// procedure (plat/winuser.h). Messages sent to the thread's windows (SendMessage, also from other
// processes) are served by PeekMessage and GetMessage before any posted one, and wake waits with
// QS_SENDMESSAGE; WM_PAINT and WM_TIMER are made up when nothing else is queued.
#pragma once

#include "plat/gdi.h"
#include "plat/sync.h"
#include "plat/types.h"

struct HWND__;
typedef HWND__* HWND;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

#define WM_NULL 0x0000u
#define WM_PAINT 0x000Fu
#define WM_QUIT 0x0012u
#define WM_NOTIFY 0x004Eu
#define WM_KEYFIRST 0x0100u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_KEYLAST 0x0109u
#define WM_TIMER 0x0113u
#define WM_MOUSEFIRST 0x0200u
#define WM_MOUSEMOVE 0x0200u
#define WM_MOUSELAST 0x020Eu
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
#define MWMO_INPUTAVAILABLE 0x0004u

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_THREAD_ID 1444L

extern "C" {
// The first message in the window and message range (min and max both 0: every message), removed
// with PM_REMOVE. FALSE when there is none.
QIVPLAT_API BOOL WINAPI PeekMessageW(LPMSG msg, HWND window, UINT min, UINT max, UINT removal);
QIVPLAT_API BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT min, UINT max, UINT removal);
// Waits for such a message and removes it: 0 for WM_QUIT, -1 for a null message pointer
// (ERROR_INVALID_PARAMETER), else nonzero.
QIVPLAT_API BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT min, UINT max);
QIVPLAT_API BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT min, UINT max);
// Appends a message without window to the thread's queue. WM_QUIT posted this way is an ordinary
// posted message.
QIVPLAT_API BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: GetMessage gives WM_QUIT with the code once the queue holds
// no posted message.
QIVPLAT_API void WINAPI PostQuitMessage(int exitCode);
// Waits for one (or all) of the handles, or for input of the wake mask: WAIT_OBJECT_0 + index,
// WAIT_ABANDONED_0 + index, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT or WAIT_FAILED. At most
// MAXIMUM_WAIT_OBJECTS - 1 handles, the queue taking the last place (else ERROR_INVALID_PARAMETER).
QIVPLAT_API DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                                   DWORD wakeMask);
QIVPLAT_API DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                                     DWORD wakeMask, DWORD flags);
// High word: the kinds of input in the queue; low word: the kinds posted since the last look. The
// call counts as a look.
QIVPLAT_API DWORD WINAPI GetQueueStatus(UINT flags);

// WM_KEYDOWN and WM_SYSKEYDOWN post WM_CHAR or WM_SYSCHAR by the US layout and the key state (TRUE for
// every key message, FALSE for others).
QIVPLAT_API BOOL WINAPI TranslateMessage(const MSG* msg);
// A message without window is not dispatched (0), except a WM_TIMER of one of the thread's timer
// procedures; one for a window that does not exist fails with ERROR_INVALID_WINDOW_HANDLE, one for a
// window of another thread with ERROR_ACCESS_DENIED.
QIVPLAT_API LRESULT WINAPI DispatchMessageW(const MSG* msg);
QIVPLAT_API LRESULT WINAPI DispatchMessageA(const MSG* msg);
// The calling thread's active window, null when it has none.
QIVPLAT_API HWND WINAPI GetActiveWindow();
}
