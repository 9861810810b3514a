// OLE document and in-place activation beyond plat/com.h, and the shell browser that a shell view is
// hosted in: the interfaces a frame offers to a classic embedded object and the ones it calls on it.
// The layer ships no object that implements the object's side; a frame holds what it is given.
#pragma once

#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/winuser.h"

struct IOleInPlaceSite;
struct IDataObject;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct tagLOGPALETTE;
struct IShellBrowser;
struct _TBBUTTON;
struct _ITEMIDLIST;

// {00000117-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleInPlaceActiveObject = {0x00000117u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleInPlaceActiveObject : public IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

// {00000112-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleObject = {0x00000112u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
#define OLEIVERB_PRIMARY 0L
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)
struct IOleObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR application, LPCOLESTR object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent,
                                           LPCRECT rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorScheme(tagLOGPALETTE* palette) = 0;

 protected:
  ~IOleObject() = default;
};

// {B722BCC6-4E68-101B-A2BC-00AA00404770}
inline constexpr IID IID_IOleDocumentView = {0xB722BCC6u, 0x4E68u, 0x101Bu, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
struct IOleDocumentView : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetInPlaceSite(IOleInPlaceSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInPlaceSite(IOleInPlaceSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocument(IUnknown** document) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRect(LPRECT view) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRect(LPRECT view) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRectComplex(LPRECT view, LPRECT horizontal, LPRECT vertical, LPRECT box) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE UIActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE Open() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseView(DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveViewState(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE ApplyViewState(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IOleInPlaceSite* site, IOleDocumentView** view) = 0;

 protected:
  ~IOleDocumentView() = default;
};

typedef struct {
  UINT ViewMode;
  UINT fFlags;
} FOLDERSETTINGS;
typedef BOOL(CALLBACK* LPFNSVADDPROPSHEETPAGE)(void* page, LPARAM lParam);

// {000214E3-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellView = {0x000214E3u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IShellView : public IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE UIActivate(UINT state) = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateViewWindow(IShellView* previous, const FOLDERSETTINGS* settings,
                                                     IShellBrowser* browser, RECT* view, HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE DestroyViewWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentInfo(FOLDERSETTINGS* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPropertySheetPages(DWORD reserved, LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveViewState() = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectItem(const _ITEMIDLIST* item, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemObject(UINT item, REFIID riid, void** object) = 0;

 protected:
  ~IShellView() = default;
};

// {000214E2-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellBrowser = {0x000214E2u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IShellBrowser : public IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMenuSB(HMENU shared, HOLEMENU descriptor, HWND activeObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveMenusSB(HMENU shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatusTextSB(LPCOLESTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModelessSB(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAcceleratorSB(MSG* message, WORD id) = 0;
  virtual HRESULT STDMETHODCALLTYPE BrowseObject(const _ITEMIDLIST* item, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetViewStateStream(DWORD mode, IStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetControlWindow(UINT id, HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendControlMsg(UINT id, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryActiveShellView(IShellView** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnViewWindowActive(IShellView* view) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetToolbarItems(_TBBUTTON* buttons, UINT count, UINT flags) = 0;

 protected:
  ~IShellBrowser() = default;
};

// {34A715A0-6587-11D0-924A-0020AFC7AC4D}: the events of a classic browser object.
inline constexpr IID DIID_DWebBrowserEvents2 = {0x34A715A0u, 0x6587u, 0x11D0u, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
// {96A0A4E0-D062-11CF-94B6-00AA0060275C} and {3050F625-98B5-11CF-BB82-00AA00BDCE0B}: a page window's events.
inline constexpr IID DIID_HTMLWindowEvents = {0x96A0A4E0u, 0xD062u, 0x11CFu, {0x94, 0xB6, 0x00, 0xAA, 0x00, 0x60, 0x27, 0x5C}};
inline constexpr IID DIID_HTMLWindowEvents2 = {0x3050F625u, 0x98B5u, 0x11CFu, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// {EAB22AC1-30C1-11CF-A7EB-0000C05BAE0B}: the classic browser object (the service a classic site offers).
inline constexpr IID IID_IWebBrowser = {0xEAB22AC1u, 0x30C1u, 0x11CFu, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

#define INPLACE_E_NOTOOLSPACE static_cast<HRESULT>(0x800401A1L)

extern "C" {
// Joins the descriptor's menu to the frame window for the active object's commands. A null descriptor
// takes the join away. No menu message reaches a headless frame, so the layer keeps nothing: S_OK
// for a live frame window, E_INVALIDARG otherwise.
QIVPLAT_API HRESULT WINAPI OleSetMenuDescriptor(HOLEMENU descriptor, HWND frame, HWND activeObject,
                                                IOleInPlaceFrame* frameObject, IOleInPlaceActiveObject* activeObjectObject);
}
