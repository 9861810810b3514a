// Help: WinHelp (WinHelpW) and HTML Help ("hhctrl.ocx", a module of this layer, with HtmlHelpW). This
// system has no help renderer: a request opens, or takes up again, a hidden help-viewer window of the
// window manager, one for each kind in a process, of the class "MS_WINHELP" (WinHelp) or "HH Parent"
// (HTML Help), whose text is the file asked for and which records the request (HelpViewerRecord), so
// that a test or an automation client finds what was asked. HELP_QUIT closes the WinHelp viewer,
// HH_CLOSE_ALL the HTML Help one.
//
// There is no help renderer: nothing is shown, and help files are never looked for in the current
// directory.
#pragma once

#include <string>

#include "plat/winuser.h"

#define HELP_CONTEXT 0x0001u
#define HELP_QUIT 0x0002u
#define HELP_INDEX 0x0003u
#define HELP_CONTENTS 0x0003u
#define HELP_HELPONHELP 0x0004u
#define HELP_KEY 0x0101u
#define HELP_PARTIALKEY 0x0105u
#define HELP_FINDER 0x000Bu

#define HH_DISPLAY_TOPIC 0x0000u
#define HH_DISPLAY_INDEX 0x0002u
#define HH_SET_WIN_TYPE 0x0004u
#define HH_KEYWORD_LOOKUP 0x000Du
#define HH_HELP_CONTEXT 0x000Fu
#define HH_CLOSE_ALL 0x0012u
#define HH_INITIALIZE 0x001Cu
#define HH_UNINITIALIZE 0x001Du

typedef struct tagHH_AKLINK {
  int cbStruct;
  BOOL fReserved;
  LPCWSTR pszKeywords;
  LPCWSTR pszUrl;
  LPCWSTR pszMsgText;
  LPCWSTR pszMsgTitle;
  LPCWSTR pszWindow;
  BOOL fIndexOnFail;
} HH_AKLINK;

typedef struct tagHH_WINTYPE {
  int cbStruct;
  BOOL fUniCodeStrings;
  LPCWSTR pszType;
  DWORD fsValidMembers;
  DWORD fsWinProperties;
  LPCWSTR pszCaption;
  DWORD dwStyles;
  DWORD dwExStyles;
  RECT rcWindowPos;
  int nShowState;
  HWND hwndHelp;
  HWND hwndCaller;
  void* paInfoTypes;
  HWND hwndToolBar;
  HWND hwndNavigation;
  HWND hwndHTML;
  int iNavWidth;
  RECT rcHTML;
  LPCWSTR pszToc;
  LPCWSTR pszIndex;
  LPCWSTR pszFile;
  LPCWSTR pszHome;
  DWORD fsToolBarFlags;
  BOOL fNotExpanded;
  int curNavType;
  int tabpos;
  int idNotify;
  BYTE tabOrder[20];
  int cHistory;
  LPCWSTR pszJump1;
  LPCWSTR pszJump2;
  LPCWSTR pszUrlJump1;
  LPCWSTR pszUrlJump2;
  RECT rcMinSize;
  int cbInfoTypes;
  LPCWSTR pszCustomTabs;
} HH_WINTYPE;

extern "C" {
// FALSE when the file does not exist (HELP_QUIT needs none).
QIVPLAT_API BOOL WINAPI WinHelpW(HWND owner, LPCWSTR file, UINT command, ULONG_PTR data);
// The viewer window for the display commands; HH_INITIALIZE writes a cookie to data; null when the
// file does not exist (a file ">type" names a window type set before).
QIVPLAT_API HWND WINAPI HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);
}

namespace QivPlat {
// The last request a help viewer took: its file, command and data, the key or keyword of key
// requests, and for window types the type's name, caption, contents and index files.
struct HelpRequest {
  std::u16string file;
  UINT command = 0;
  ULONG_PTR data = 0;
  std::u16string key;
  std::u16string caption;
  std::u16string contents;
  std::u16string index;
};
QIVPLAT_API bool HelpViewerRecord(HWND viewer, HelpRequest& request);
}  // namespace QivPlat
