// Starting a program the way the shell does.
//
// The start runs programs, the verb commands of document types and URL schemes from
// HKEY_CLASSES_ROOT (xdg-open for a URL without one) as processes, and shows a folder with the verb
// "explore" in the desktop's file manager over the session bus (never starting a bus of its own).
// It speaks no DDE of its own ("ddeexec" keys are the native integration's), runs no COM
// "DelegateExecute" verb (27), shows no dialogs and resolves no indirect "@" strings.
#pragma once

#include "plat/types.h"

struct HWND__;

#ifndef SE_ERR_FNF
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#endif
#ifndef SE_ERR_ASSOCINCOMPLETE
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#endif
#define QIVPLAT_SE_ERR_BAD_FORMAT 11
#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif
#ifndef ERROR_DDE_FAIL
#define ERROR_DDE_FAIL 1156L
#endif

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_NOASYNC 0x00000100u
#define SEE_MASK_FLAG_DDEWAIT SEE_MASK_NOASYNC
#define SEE_MASK_FLAG_NO_UI 0x00000400u
#define SEE_MASK_WAITFORINPUTIDLE 0x02000000u

struct HKEY__;
typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND__* hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY__* hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

typedef struct _SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND__* hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY__* hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
} SHELLEXECUTEINFOA, *LPSHELLEXECUTEINFOA;

extern "C" {
// The shell's start of a file with a verb (null or "" for the default verb), always over
// CreateProcessW, never a host shell:
// - a program (a name without extension or with .exe, .com, .bat or .cmd, found as a path or on PATH)
//   opened with the default verb or "open" runs with the parameters as its command line's rest;
// - a document runs the verb's command of its type from HKEY_CLASSES_ROOT (the extension's ProgID, its
//   CurVer, the extension key itself), the default verb being the shell key's default value, else
//   "open", else its first verb; %1, %L and %l name the file's full path, %* the parameters, %2..%9
//   nothing, %% a percent sign; a command without %1 gets the quoted path appended;
// - a URL (a scheme of two or more characters and ':') runs its scheme's command the same way, or
//   with no such command xdg-open, when it is on PATH, with the URL as its one argument;
// - a folder with the verb "explore" is shown by the desktop's file manager, asked over the session
//   bus (org.freedesktop.FileManager1 ShowFolders); no process is handed out. 31 with 1155 when no
//   file manager answers or the path is a file, 29 when the file manager refuses.
// A file or URL holding '"' or control characters is refused (2). hInstApp is above 32 on success,
// else 2 (no such file), 3 (no such directory), 5 (access denied), 8, 11 (not a program), 27 (the type
// has no usable command for the verb), 31 (no association for the verb); the last error is set too
// (1155 for 27 and 31, 1156 for 29). SEE_MASK_NOCLOSEPROCESS gives the process in hProcess; with
// SEE_MASK_WAITFORINPUTIDLE the call waits for it to become input-idle. No dialogs are ever shown.
// The verb "runas" never elevates and never runs the file: its file, parameters and verb are appended
// as one JSON line {"file":..,"parameters":..,"verb":..} to QIVPLAT_HOME/shell/runas.jsonl, and the
// process handed out is one that exits with 0 at once (the elevated program's stand-in).
QIVPLAT_API BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info);
// ShellExecuteExW on the texts in UTF-8; hInstApp and hProcess are copied back.
QIVPLAT_API BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* info);
// ShellExecuteExW with the show state; the owner has no effect. hInstApp is the result.
QIVPLAT_API HINSTANCE WINAPI ShellExecuteW(HWND__* owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                          LPCWSTR directory, INT show);
// ShellExecuteW on the texts in UTF-8.
QIVPLAT_API HINSTANCE WINAPI ShellExecuteA(HWND__* owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                          LPCSTR directory, INT show);
}

// Icons of files: an .ico file holds one icon; an executable or library (loaded as data) holds its
// RT_GROUP_ICON resources, counted in the order of its resource directory. A negative index other
// than -1 names the resource number -index.
struct HICON__;
extern "C" {
// With index -1 and no arrays the number of icons; otherwise the icons extracted into the arrays
// (either may be null), at most count of them.
QIVPLAT_API UINT WINAPI ExtractIconExW(LPCWSTR file, int index, HICON__** large, HICON__** small, UINT count);
// With index 0xFFFFFFFF the number of icons, otherwise the large icon of the index; null for none.
QIVPLAT_API HICON__* WINAPI ExtractIconW(HINSTANCE instance, LPCWSTR file, UINT index);
}

// The shell's file operation. Only FO_DELETE is carried out (other functions give
// ERROR_INVALID_PARAMETER): each source of the double-zero-ended list goes, with FOF_ALLOWUNDO, into
// the freedesktop Trash of its mount (the user's Trash on the home's mount, else .Trash-<uid> at the
// top of the mount; files/ and info/<name>.trashinfo), without it it is removed with everything
// below it. No dialogs are shown, so the confirmation, progress and error-interface flags have no
// effect and no operation is ever aborted. 0 on success, else 2 (no such file), 0x78 (access
// denied), 0x7C (not a full path) or 31 (another failure); the sources before the failing one stay
// done.
#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u
#define FOF_SILENT 0x0004u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_SIMPLEPROGRESS 0x0100u
#define FOF_NOERRORUI 0x0400u
typedef WORD FILEOP_FLAGS;
typedef struct _SHFILEOPSTRUCTW {
  HWND__* hwnd;
  UINT wFunc;
  LPCWSTR pFrom;
  LPCWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;
extern "C" {
QIVPLAT_API int WINAPI SHFileOperationW(LPSHFILEOPSTRUCTW operation);
}

// The shell's information on a file: only its icon. SHGFI_ICON gives the icon of the file's type in
// hIcon (the caller destroys it), large or with SHGFI_SMALLICON small: the type's DefaultIcon
// (through ExtractIconExW; "%1" names the file itself), else the layer's default document or folder
// icon. With SHGFI_USEFILEATTRIBUTES the file need not exist and the attributes given tell a folder
// (FILE_ATTRIBUTE_DIRECTORY) from a document. Non-zero on success; 0 for other flags (the other
// fields are not filled) or when no icon could be had.
#define SHGFI_LARGEICON 0x000000000u
#define SHGFI_SMALLICON 0x000000001u
#define SHGFI_USEFILEATTRIBUTES 0x000000010u
#define SHGFI_ICON 0x000000100u
typedef struct _SHFILEINFOW {
  HICON__* hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[260];
  WCHAR szTypeName[80];
} SHFILEINFOW;
extern "C" {
QIVPLAT_API DWORD_PTR WINAPI SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);
}

// Indirect strings ("@" followed by a resource reference) are not resolved by the layer: they fail
// with E_FAIL and the buffer is left empty, so callers keep the "@" text. Any other text is copied
// (cut to the buffer, E_POINTER when nothing fits).
extern "C" {
QIVPLAT_API HRESULT WINAPI SHLoadIndirectString(LPCWSTR source, LPWSTR buffer, UINT size, void** reserved);
}

namespace QivPlat {
// Whether the shell start runs a file of this extension (with its dot) as a program: ".exe", ".com",
// ".bat" and ".cmd" without regard to case, and a name without extension (empty or null).
QIVPLAT_API bool IsProgramExtension(const char16_t* extension);
}  // namespace QivPlat
