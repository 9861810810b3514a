// The explorer browser (CLSID_ExplorerBrowser, one of the layer's own classes) as far as a dialog hosts
// it: it shows one folder, the printers folder of SHParseDisplayName (plat/shellitem.h), whose items are
// the print destinations of the CUPS server that libcups reaches (CUPS_SERVER, the client.conf, or the
// local scheduler). Browsing fails with HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE) when no scheduler
// answers; any other folder is HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED). With EBO_NAVIGATEONCE a second
// browse is E_FAIL.
//
// The browser's site is asked (IServiceProvider::QueryService with IID_ICommDlgBrowser) for the
// dialog's ICommDlgBrowser: IncludeObject decides for every destination whether it is listed. The view
// is a child window of class kShellViewClass: its items are rows of kShellViewRowHeight pixels from its
// top, in the scheduler's order. A left button press on a row selects that item (elsewhere: nothing is
// selected); a double click selects it and calls OnDefaultCommand (the view runs no default command of
// its own); WM_CONTEXTMENU on an item selects it and tells the site of the context menu (Notify with
// CDB2N_CONTEXTMENU_START, GetDefaultMenuText, Notify with CDB2N_CONTEXTMENU_DONE); no menu is shown.
//
// Items are IShellItem2: SIGDN_PARENTRELATIVEPARSING gives the destination's name ("name/instance" for
// an instance), SIGDN_NORMALDISPLAY its "printer-info" text, or the name when it has none; other forms
// are E_INVALIDARG. Only the calls the suite makes are declared on IFolderView2.
#pragma once

#include "plat/com.h"
#include "plat/oledoc.h"
#include "plat/shellitem.h"
#include "plat/variant.h"

// {71F96385-DDD6-48D3-A0C1-AE06E8B055FB}
inline constexpr CLSID CLSID_ExplorerBrowser = {0x71F96385u, 0xDDD6u, 0x48D3u, {0xA0, 0xC1, 0xAE, 0x06, 0xE8, 0xB0, 0x55, 0xFB}};
// {DFD3B6B5-C10C-4BE9-85F6-A66969F402F6}
inline constexpr IID IID_IExplorerBrowser = {0xDFD3B6B5u, 0xC10Cu, 0x4BE9u, {0x85, 0xF6, 0xA6, 0x69, 0x69, 0xF4, 0x02, 0xF6}};
// {1AF3A467-214F-4298-908E-06B03E0B39F9}
inline constexpr IID IID_IFolderView2 = {0x1AF3A467u, 0x214Fu, 0x4298u, {0x90, 0x8E, 0x06, 0xB0, 0x3E, 0x0B, 0x39, 0xF9}};
// {000214F1-0000-0000-C000-000000000046}
inline constexpr IID IID_ICommDlgBrowser = {0x000214F1u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {10339516-2894-11D2-9039-00C04F8EEB3E}
inline constexpr IID IID_ICommDlgBrowser2 = {0x10339516u, 0x2894u, 0x11D2u, {0x90, 0x39, 0x00, 0xC0, 0x4F, 0x8E, 0xEB, 0x3E}};

inline constexpr char16_t kShellViewClass[] = u"SHELLDLL_DefView";
inline constexpr int kShellViewRowHeight = 20;

// The printers folder below the Control Panel, as a parsing name.
inline constexpr char16_t kPrintersFolderParsingName[] =
    u"::{21EC2020-3AEA-1069-A2DD-08002B30309D}\\::{2227A280-3AEA-1069-A2DE-08002B30309D}";

typedef enum {
  FVM_AUTO = -1,
  FVM_ICON = 1,
  FVM_SMALLICON = 2,
  FVM_LIST = 3,
  FVM_DETAILS = 4,
  FVM_THUMBNAIL = 5,
  FVM_TILE = 6,
  FVM_THUMBSTRIP = 7,
  FVM_CONTENT = 8
} FOLDERVIEWMODE;
#define FWF_SINGLESEL 0x00000040
#define FWF_NOCLIENTEDGE 0x00000200
#define FWF_NOCOLUMNHEADER 0x00800000

typedef DWORD EXPLORER_BROWSER_OPTIONS;
#define EBO_NONE 0x00000000
#define EBO_NAVIGATEONCE 0x00000001
#define EBO_SHOWFRAMES 0x00000002
#define EBO_ALWAYSNAVIGATE 0x00000004
#define EBO_NOTRAVELLOG 0x00000008
#define EBO_NOWRAPPERWINDOW 0x00000010
#define EBO_HTMLSHAREPOINTVIEW 0x00000020
#define EBO_NOBORDER 0x00000040
#define EBO_NOPERSISTVIEWSTATE 0x00000080
typedef DWORD EXPLORER_BROWSER_FILL_FLAGS;

#define SBSP_DEFBROWSER 0x0000
#define SBSP_SAMEBROWSER 0x0001
#define SBSP_NEWBROWSER 0x0002

#define CDB2N_CONTEXTMENU_DONE 0x00000001
#define CDB2N_CONTEXTMENU_START 0x00000002
#define CDBOSC_SETFOCUS 0x00000000
#define CDBOSC_KILLFOCUS 0x00000001
#define CDBOSC_SELCHANGE 0x00000002
#define CDBOSC_RENAME 0x00000003
#define CDBOSC_STATECHANGE 0x00000004

#ifndef ERROR_SERVICE_NOT_ACTIVE
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#endif

struct IExplorerBrowserEvents;
struct HDWP__;

struct IExplorerBrowser : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(HWND parent, const RECT* rect, const FOLDERSETTINGS* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE Destroy() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRect(HDWP__** deferred, RECT rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPropertyBag(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEmptyText(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFolderSettings(const FOLDERSETTINGS* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IExplorerBrowserEvents* events, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(EXPLORER_BROWSER_OPTIONS options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOptions(EXPLORER_BROWSER_OPTIONS* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE BrowseToIDList(PCUIDLIST_RELATIVE list, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE BrowseToObject(IUnknown* object, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE FillFromObject(IUnknown* object, EXPLORER_BROWSER_FILL_FLAGS flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAll() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentView(REFIID riid, void** view) = 0;

 protected:
  ~IExplorerBrowser() = default;
};

// The view's items by index. GetSelectedItem: the first selected index after start (-1 from the top),
// S_FALSE with -1 when there is none. GetItem: the item as the interface asked, E_INVALIDARG for an
// index out of range.
struct IFolderView2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItem(int index, REFIID riid, void** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelectedItem(int start, int* index) = 0;

 protected:
  ~IFolderView2() = default;
};

struct ICommDlgBrowser : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnDefaultCommand(IShellView* view) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStateChange(IShellView* view, ULONG change) = 0;
  virtual HRESULT STDMETHODCALLTYPE IncludeObject(IShellView* view, PCUITEMID_CHILD item) = 0;

 protected:
  ~ICommDlgBrowser() = default;
};

struct ICommDlgBrowser2 : public ICommDlgBrowser {
  virtual HRESULT STDMETHODCALLTYPE Notify(IShellView* view, DWORD notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultMenuText(IShellView* view, LPWSTR buffer, int size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetViewFlags(DWORD* flags) = 0;

 protected:
  ~ICommDlgBrowser2() = default;
};
