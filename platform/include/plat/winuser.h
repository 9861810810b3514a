// Windows of the layer's headless window manager: classes, the window tree, messages sent and posted
// (also to other processes of the session), painting without drawing, input, focus and the session's
// atoms.
//
// Every window belongs to the thread that made it; its procedure runs only on that thread. A message
// sent from another thread (or process) waits in the owner's queue and is served when the owner looks
// at its queue (GetMessage, PeekMessage) or waits in a send of its own, before any posted message, so
// two threads that send to each other never deadlock. Retrieval order: sent messages, posted
// messages and input, WM_QUIT, WM_PAINT, WM_TIMER.
//
// The session (QIVPLAT_RUNTIME/desktop/) holds the registered messages, the global atoms and every
// top-level window in a table under a robust process-shared lock; HWND values are small numbers
// unique in the session. Each process that owns windows listens on one socket there
// (desktop/<pid>.sock); a message to another process's window goes over it and, for a send, waits
// for the reply while serving sends to the caller's own windows. Both ends check that the peer runs
// as the same user. Across processes a message carries integers only, except WM_COPYDATA (its bytes,
// with a NUL put after them), WM_SETTEXT and WM_GETTEXT (their texts); a message whose parameters
// are pointers (WM_CREATE, WM_NOTIFY, ...) is refused with ERROR_INVALID_PARAMETER. Only top-level
// windows of other processes can be reached.
//
// BeginPaint and GetDC give a window context (QivPlat::WindowOfContext tells its window); what is
// drawn into it (plat/gdi.h) goes to a surface of its own, dropped when the context is released.
//
// Child windows of other processes are walked and read while the session's table has room for them
// (2048 windows in all, a quarter kept for top-level windows); WindowFromPoint finds this process's
// windows only. Titles in the table keep at most 255 characters, so a delivery by class and title
// never reaches another process's window whose title is longer. The keyboard is the US layout; key
// state is one per process. WM_COPYDATA carries at most 64 MiB and one byte across processes (what
// exceeds 1 MiB and a byte in a sealed memory file passed beside the message), WM_SETTEXT and
// WM_GETTEXT texts of at most 512 Ki UTF-16 units; only the holders of sections cross with
// DuplicateHandle.
#pragma once

#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/msgqueue.h"
#include "plat/types.h"

typedef WORD ATOM;
typedef WORD* LPWORD;
typedef DWORD_PTR* PDWORD_PTR;
struct HDC__;
typedef HDC__* HDC;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HMENU__;
typedef HMENU__* HMENU;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);

#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
#define GET_WHEEL_DELTA_WPARAM(wp) (static_cast<short>(HIWORD(wp)))
#define WHEEL_DELTA 120

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *LPWNDCLASSW;

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS, *LPWINDOWPOS, *PWINDOWPOS;

typedef struct tagNCCALCSIZE_PARAMS {
  RECT rgrc[3];
  PWINDOWPOS lppos;
} NCCALCSIZE_PARAMS, *LPNCCALCSIZE_PARAMS;

typedef struct tagMINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
} MINMAXINFO, *LPMINMAXINFO;

typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;
#define NM_CLICK (static_cast<UINT>(-2))
#define NM_RETURN (static_cast<UINT>(-4))

typedef struct tagCOPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct tagKEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
} KEYBDINPUT;

typedef struct tagMOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
} MOUSEINPUT;

typedef struct tagINPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
  };
} INPUT, *LPINPUT;

#define INPUT_MOUSE 0u
#define INPUT_KEYBOARD 1u
#define KEYEVENTF_EXTENDEDKEY 0x0001u
#define KEYEVENTF_KEYUP 0x0002u
#define MOUSEEVENTF_MOVE 0x0001u
#define MOUSEEVENTF_LEFTDOWN 0x0002u
#define MOUSEEVENTF_LEFTUP 0x0004u
#define MOUSEEVENTF_RIGHTDOWN 0x0008u
#define MOUSEEVENTF_RIGHTUP 0x0010u
#define MOUSEEVENTF_MIDDLEDOWN 0x0020u
#define MOUSEEVENTF_MIDDLEUP 0x0040u
#define MOUSEEVENTF_WHEEL 0x0800u
#define MOUSEEVENTF_ABSOLUTE 0x8000u

// Class styles.
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_GLOBALCLASS 0x4000u

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_NOPARENTNOTIFY 0x00000004u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_APPWINDOW 0x00040000u

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))
#define HWND_DESKTOP (static_cast<HWND>(nullptr))
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))
#define HWND_TOP (static_cast<HWND>(nullptr))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<intptr_t>(0xFFFF)))

// Window longs.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_ID GWLP_ID
#define GWL_USERDATA GWLP_USERDATA
#define GCLP_HCURSOR (-12)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)

// GetWindow and GetAncestor.
#define GW_HWNDFIRST 0u
#define GW_HWNDLAST 1u
#define GW_HWNDNEXT 2u
#define GW_HWNDPREV 3u
#define GW_OWNER 4u
#define GW_CHILD 5u
#define GA_PARENT 1u
#define GA_ROOT 2u
#define GA_ROOTOWNER 3u

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOOWNERZORDER 0x0200u
#define SWP_ASYNCWINDOWPOS 0x4000u

// Messages.
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETREDRAW 0x000Bu
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_CLOSE 0x0010u
#define WM_QUERYENDSESSION 0x0011u
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_ACTIVATEAPP 0x001Cu
#define WM_CANCELMODE 0x001Fu
#define WM_SETCURSOR 0x0020u
#define WM_MOUSEACTIVATE 0x0021u
#define WM_GETMINMAXINFO 0x0024u
#define WM_WINDOWPOSCHANGING 0x0046u
#define WM_WINDOWPOSCHANGED 0x0047u
#define WM_COPYDATA 0x004Au
#define WM_CONTEXTMENU 0x007Bu
#define WM_STYLECHANGING 0x007Cu
#define WM_STYLECHANGED 0x007Du
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_NCCALCSIZE 0x0083u
#define WM_NCHITTEST 0x0084u
#define WM_NCPAINT 0x0085u
#define WM_PRINT 0x0317u
#define WM_PRINTCLIENT 0x0318u
#define PRF_CHECKVISIBLE 0x00000001u
#define PRF_NONCLIENT 0x00000002u
#define PRF_CLIENT 0x00000004u
#define PRF_ERASEBKGND 0x00000008u
#define PRF_CHILDREN 0x00000010u
#define PRF_OWNED 0x00000020u
#define WM_NCACTIVATE 0x0086u
#define WM_NCMOUSEMOVE 0x00A0u
#define WM_SYSCHAR 0x0106u
#define WM_SYSKEYUP 0x0105u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MBUTTONDBLCLK 0x0209u
#define WM_MOUSEWHEEL 0x020Au
#define WM_PARENTNOTIFY 0x0210u
#define WM_CAPTURECHANGED 0x0215u
#define WM_SETTINGCHANGE 0x001Au
#define WM_DRAWITEM 0x002Bu
#define WM_MEASUREITEM 0x002Cu
#define WM_DELETEITEM 0x002Du
#define WM_COMPAREITEM 0x0039u
// Asked by accessibility clients; a window without an accessibility object answers 0.
#define WM_GETOBJECT 0x003Du
#define WM_GETICON 0x007Fu
// wParam the window clicked, lParam the screen position (-1, -1 from the keyboard).
#define WM_CONTEXTMENU 0x007Bu

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define MA_ACTIVATE 1
#define MA_NOACTIVATE 3

#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_RESTORE 0xF120u

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u

// Hit-test codes.
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTMENU 5
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18
#define HTCLOSE 20

// ChildWindowFromPointEx.
#define CWP_ALL 0x0000u
#define CWP_SKIPINVISIBLE 0x0001u
#define CWP_SKIPDISABLED 0x0002u
#define CWP_SKIPTRANSPARENT 0x0004u

// SendMessageTimeout and InSendMessageEx.
#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008u
#define SMTO_ERRORONEXIT 0x0020u
#define ISMEX_NOSEND 0x00000000u
#define ISMEX_SEND 0x00000001u
#define ISMEX_NOTIFY 0x00000002u
#define ISMEX_CALLBACK 0x00000004u
#define ISMEX_REPLIED 0x00000008u

// Virtual keys.
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// System metrics.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
// The width and height of the focus rectangle's edges.
#define SM_CXFOCUSBORDER 83
#define SM_CYFOCUSBORDER 84

#define SPI_GETWHEELSCROLLLINES 0x0068u

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define BM_CLICK 0x00F5u
#define BN_CLICKED 0
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u

#define IDC_ARROW MAKEINTATOM(32512)
#define IDC_IBEAM MAKEINTATOM(32513)
#define IDC_WAIT MAKEINTATOM(32514)
#define IDC_CROSS MAKEINTATOM(32515)
#define IDC_SIZEALL MAKEINTATOM(32646)
#define IDC_SIZENWSE MAKEINTATOM(32642)
#define IDC_SIZENESW MAKEINTATOM(32643)
#define IDC_SIZEWE MAKEINTATOM(32644)
#define IDC_SIZENS MAKEINTATOM(32645)
#define IDC_HAND MAKEINTATOM(32649)
#define IDC_UPARROW MAKEINTATOM(32516)
#define IDC_NO MAKEINTATOM(32648)
#define IDC_APPSTARTING MAKEINTATOM(32650)
#define IDC_HELP MAKEINTATOM(32651)

// MapVirtualKeyA.
#define MAPVK_VK_TO_VSC 0u
#define MAPVK_VSC_TO_VK 1u
#define MAPVK_VK_TO_CHAR 2u

#define USER_TIMER_MINIMUM 0x0000000Au

#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_NOT_CHILD_WINDOW 1442L
#define ERROR_TIMER_NOT_FOUND 1402L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

extern "C" {
// Classes: one list per process, names without case; a class without CS_GLOBALCLASS belongs to the
// module that registered it, but any module's lookup finds it here.
QIVPLAT_API ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc);
QIVPLAT_API ATOM WINAPI RegisterClassW(const WNDCLASSW* wc);
QIVPLAT_API BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance);
QIVPLAT_API BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW wc);
QIVPLAT_API int WINAPI GetClassNameW(HWND window, LPWSTR name, int size);
QIVPLAT_API ULONG_PTR WINAPI GetClassLongPtrW(HWND window, int index);
QIVPLAT_API ULONG_PTR WINAPI SetClassLongPtrW(HWND window, int index, LONG_PTR value);

// A child's parent may be another process's window (a window embedded in another program): GetParent
// gives it and GetWindowThreadProcessId its owner, while only this process lists the child.
QIVPLAT_API HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                        LPVOID param);
// Only the owning thread destroys a window (ERROR_ACCESS_DENIED otherwise).
QIVPLAT_API BOOL WINAPI DestroyWindow(HWND window);
QIVPLAT_API BOOL WINAPI IsWindow(HWND window);
QIVPLAT_API BOOL WINAPI IsChild(HWND parent, HWND window);
QIVPLAT_API HWND WINAPI GetParent(HWND window);
// Moves a child below another parent, also another process's window.
QIVPLAT_API HWND WINAPI SetParent(HWND window, HWND parent);
QIVPLAT_API HWND WINAPI GetWindow(HWND window, UINT command);
QIVPLAT_API HWND WINAPI GetAncestor(HWND window, UINT flags);
QIVPLAT_API HWND WINAPI GetTopWindow(HWND window);
QIVPLAT_API HWND WINAPI GetDesktopWindow();
// Every top-level window of the session, in Z order (topmost first).
QIVPLAT_API BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM param);
QIVPLAT_API BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param);
QIVPLAT_API BOOL WINAPI EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM param);
// Top-level windows of the session by class (without case) and exact title; a null class or title
// matches any.
QIVPLAT_API HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName);
// Below a parent, its children the same way; below another process's window, that process's children
// of it in their order, then this process's windows embedded there.
QIVPLAT_API HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR windowName);
QIVPLAT_API DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);

QIVPLAT_API LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
QIVPLAT_API LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
QIVPLAT_API LONG WINAPI GetWindowLongW(HWND window, int index);
QIVPLAT_API LONG WINAPI SetWindowLongW(HWND window, int index, LONG value);

QIVPLAT_API LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns 0 with ERROR_TIMEOUT when the reply does not come in time (on the layer's clock), 0 with
// the error of the failure when the window or its process is gone.
QIVPLAT_API LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                               UINT timeout, PDWORD_PTR result);
QIVPLAT_API BOOL WINAPI SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API BOOL WINAPI ReplyMessage(LRESULT result);
QIVPLAT_API BOOL WINAPI InSendMessage();
QIVPLAT_API DWORD WINAPI InSendMessageEx(LPVOID reserved);

QIVPLAT_API BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
// For another process's window: its title as the session holds it, without a message.
QIVPLAT_API int WINAPI GetWindowTextW(HWND window, LPWSTR text, int size);
QIVPLAT_API int WINAPI GetWindowTextLengthW(HWND window);

// For another process's window ShowWindow and SetForegroundWindow are carried out by its owner.
QIVPLAT_API BOOL WINAPI ShowWindow(HWND window, int command);
QIVPLAT_API BOOL WINAPI IsWindowVisible(HWND window);
QIVPLAT_API BOOL WINAPI IsIconic(HWND window);
QIVPLAT_API BOOL WINAPI IsZoomed(HWND window);
QIVPLAT_API BOOL WINAPI EnableWindow(HWND window, BOOL enable);
QIVPLAT_API BOOL WINAPI IsWindowEnabled(HWND window);

QIVPLAT_API BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
QIVPLAT_API BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
QIVPLAT_API BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
QIVPLAT_API BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
QIVPLAT_API BOOL WINAPI BringWindowToTop(HWND window);
QIVPLAT_API BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
QIVPLAT_API BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
QIVPLAT_API int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
QIVPLAT_API int WINAPI GetSystemMetrics(int index);
QIVPLAT_API HWND WINAPI WindowFromPoint(POINT point);
QIVPLAT_API HWND WINAPI ChildWindowFromPoint(HWND parent, POINT point);
QIVPLAT_API HWND WINAPI ChildWindowFromPointEx(HWND parent, POINT point, UINT flags);

QIVPLAT_API BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
QIVPLAT_API BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
// Windows here keep no pixels between paints (every picture is painted afresh), so scrolling moves
// none: the area scrolled (the scroll rectangle, null for the client area, within the clip rectangle
// when given and within the client area) is what must be painted again at the new offsets. With
// SW_INVALIDATE it joins the update area (erased too with SW_ERASE); it is written to updateRect when
// given. SIMPLEREGION, NULLREGION when nothing moved or the area is empty, ERROR with the last error:
// the layer has no regions (an update region is refused, ERROR_INVALID_PARAMETER) and moves no child
// windows (SW_SCROLLCHILDREN, ERROR_NOT_SUPPORTED).
struct HRGN__;
typedef HRGN__* HRGN;
#define SW_SCROLLCHILDREN 0x0001u
#define SW_INVALIDATE 0x0002u
#define SW_ERASE 0x0004u
QIVPLAT_API int WINAPI ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update,
                                      LPRECT updateRect, UINT flags);
QIVPLAT_API BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
QIVPLAT_API BOOL WINAPI UpdateWindow(HWND window);
QIVPLAT_API HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
QIVPLAT_API BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
QIVPLAT_API HDC WINAPI GetDC(HWND window);
QIVPLAT_API int WINAPI ReleaseDC(HWND window, HDC context);

// The focus of the calling thread. Another process's window (the one this process's window is
// embedded in) is given the focus by its owner, and the calling thread's focus leaves.
QIVPLAT_API HWND WINAPI SetFocus(HWND window);
QIVPLAT_API HWND WINAPI GetFocus();
QIVPLAT_API HWND WINAPI SetActiveWindow(HWND window);
QIVPLAT_API BOOL WINAPI SetForegroundWindow(HWND window);
// Every process of the session may already bring its windows to the front here, so granting it is
// only checked: ASFW_ANY or the id of a running process, else ERROR_INVALID_PARAMETER.
#define ASFW_ANY (static_cast<DWORD>(-1))
QIVPLAT_API BOOL WINAPI AllowSetForegroundWindow(DWORD processId);
QIVPLAT_API HWND WINAPI GetForegroundWindow();
QIVPLAT_API HWND WINAPI SetCapture(HWND window);
QIVPLAT_API BOOL WINAPI ReleaseCapture();
QIVPLAT_API HWND WINAPI GetCapture();

QIVPLAT_API BOOL WINAPI GetCursorPos(LPPOINT point);
QIVPLAT_API BOOL WINAPI SetCursorPos(int x, int y);
QIVPLAT_API HCURSOR WINAPI SetCursor(HCURSOR cursor);
QIVPLAT_API HCURSOR WINAPI GetCursor();
// The system cursors (IDC_*) with a null instance; nothing else is loaded (ERROR_RESOURCE_NAME_NOT_FOUND).
QIVPLAT_API HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);

// Properties: names are global atoms or texts (without case). For another process's window GetPropW
// asks the owner.
QIVPLAT_API BOOL WINAPI SetPropW(HWND window, LPCWSTR name, HANDLE data);
QIVPLAT_API HANDLE WINAPI GetPropW(HWND window, LPCWSTR name);
QIVPLAT_API HANDLE WINAPI RemovePropW(HWND window, LPCWSTR name);

// Timers of the calling thread's windows (or of the thread, with a null window), on the layer's
// clock: a WM_TIMER comes when the queue holds nothing else and the elapse has passed.
QIVPLAT_API UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
QIVPLAT_API BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// Input goes to the focus window (keys) or to the window under the cursor or with the capture (mouse)
// as posted messages, and changes the key state at once.
QIVPLAT_API UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size);
QIVPLAT_API SHORT WINAPI GetKeyState(int key);
// A message box: a dialog of the dialog manager ("#32770", plat/dialog.h) titled caption, with the
// text in a "Static" child, the style's icon in a "Static" child of id 0x14 (SS_ICON, STM_GETICON) and
// one "Button" child per button, titled "OK", "Cancel", "Yes", "No" ... (their control ids are the
// IDOK ... answers; BM_CLICK, Enter on the default button (MB_DEFBUTTON2 and 3, DM_GETDEFID) or a
// mnemonic presses one). Runs modally on the calling thread until a button is pressed or the box gets
// WM_CLOSE, which answers IDCANCEL when the box has Cancel, IDNO for Yes and No, IDABORT for Abort,
// Retry and Ignore, IDOK for OK alone. A WM_QUIT met meanwhile closes the box the same way and is
// posted again. MB_SYSTEMMODAL makes the box topmost, MB_SETFOREGROUND brings it to the foreground,
// MB_TASKMODAL without owner disables the thread's other top-level windows meanwhile. 0 on failure
// (ERROR_INVALID_PARAMETER for buttons not listed above).
QIVPLAT_API int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
QIVPLAT_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
QIVPLAT_API SHORT WINAPI GetAsyncKeyState(int key);
// The US keyboard layout; the state is 256 bytes, a key down where its high bit is set, toggled by
// its low bit (VK_CAPITAL).
QIVPLAT_API int WINAPI ToAscii(UINT key, UINT scanCode, const BYTE* keyState, LPWORD chars, UINT flags);
// Virtual keys, scan codes (set 1) and characters of the US layout; 0 when there is none.
QIVPLAT_API UINT WINAPI MapVirtualKeyA(UINT code, UINT mapType);
// The key's name by its scan code (bits 16 to 23 of the key message's lParam; bit 24 the extended
// flag), in the US layout's English names ("Enter", "Num +", "Right Ctrl"); 0 when it has none.
QIVPLAT_API int WINAPI GetKeyNameTextW(LONG lParam, LPWSTR name, int size);
// The cursor's display counter: shown while at 0 or above. Starts at 0.
QIVPLAT_API int WINAPI ShowCursor(BOOL show);
// SPI_GETWHEELSCROLLLINES (a UINT; 3, or QivPlat::SetWheelScrollLines), and the actions of
// SystemParametersInfoA.
QIVPLAT_API BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT winIni);
// Recorded, never sounded: QivPlat::RecordedBeeps.
QIVPLAT_API BOOL WINAPI MessageBeep(UINT type);

// The session's atoms: registered messages from 0xC000 and global atoms share one table; names are
// compared without case and hold at most 255 characters.
QIVPLAT_API UINT WINAPI RegisterWindowMessageW(LPCWSTR name);
QIVPLAT_API ATOM WINAPI GlobalAddAtomW(LPCWSTR name);
QIVPLAT_API ATOM WINAPI GlobalFindAtomW(LPCWSTR name);
QIVPLAT_API UINT WINAPI GlobalGetAtomNameW(ATOM atom, LPWSTR name, int size);
QIVPLAT_API ATOM WINAPI GlobalDeleteAtom(ATOM atom);

// Registers the common control classes of "comctl32.dll" (they are there from the first window on).
QIVPLAT_API void WINAPI InitCommonControls();
}

namespace QivPlat {

// The virtual screen that geometry, CW_USEDEFAULT and hit testing use: 0,0-1920,1080 by default.
QIVPLAT_API void SetVirtualScreen(const RECT& screen);
QIVPLAT_API RECT GetVirtualScreen();
QIVPLAT_API void SetWheelScrollLines(UINT lines);
// Every MessageBeep of the process, oldest first.
QIVPLAT_API std::vector<UINT> RecordedBeeps();
// The window of a context from BeginPaint or GetDC; null when the context is not (or no longer) one.
QIVPLAT_API HWND WindowOfContext(HDC context);
// The process that sent (or posted) the message being handled: the current send served on this
// thread, else the message last retrieved by GetMessage or PeekMessage. 0 when there is none.
QIVPLAT_API DWORD MessageSenderProcess();
// Whether the handle came into this process by DuplicateHandle from the given process and has not
// been claimed yet; claims it, so a second call for the same handle is false.
QIVPLAT_API bool ClaimHandleFromProcess(HANDLE handle, DWORD processId);

// One top-level window of the session as its table holds it.
struct SessionWindow {
  HWND window;
  DWORD processId;
  DWORD threadId;
  DWORD style;
  HWND parent = nullptr;  // set for a child window
  std::u16string className;
  std::u16string title;
};
// The session's top-level windows in Z order, topmost first; entries of dead processes are dropped.
QIVPLAT_API std::vector<SessionWindow> ListSessionWindows();

}  // namespace QivPlat

// The built-in edit, list, combo and scroll-bar controls and the windows' scroll bars.
#include "plat/winctrl.h"
