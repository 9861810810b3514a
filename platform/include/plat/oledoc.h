// OLE document and in-place activation beyond plat/com.h, and the shell browser that a shell view is
// hosted in: the interfaces a frame offers to a classic embedded object and the ones it calls on it,
// the persistence forms a container initialises and loads such an object through, and the hosted
// browser control's calls back to its site (the document host's UI handler, its message boxes and
// the script error of a page). The layer ships no object that implements the object's side; a frame
// holds what it is given. Where a Windows interface has more members than the suite calls, only
// those up to the last one called are declared, in Windows' order.
#pragma once

#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/oledata.h"
#include "plat/shellitem.h"
#include "plat/variant.h"
#include "plat/winuser.h"

// Names declared ahead are enough where a signature passes a pointer, and they let the interfaces
// below refer to each other in either direction. A type that stays incomplete here, such as
// IEnumOLEVERB, can be passed on but not called through.
struct IOleInPlaceSite;
struct IDataObject;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
// The structure tag is declared because a typedef name such as LOGPALETTE cannot be declared
// ahead; the methods below take the tag for the same reason.
struct tagLOGPALETTE;
struct IShellBrowser;
struct _TBBUTTON;
struct _ITEMIDLIST;
struct HACCEL__;

// {00000117-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleInPlaceActiveObject = {0x00000117u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The order of the methods is the binary contract: a call goes through a slot number, counted
// after the base interface's slots. Inserting, removing or swapping a method makes callers and
// implementers that were built apart reach the wrong function without a compile error.
struct IOleInPlaceActiveObject : public IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
  // Called when the frame or document window changes size. The object answers by negotiating its
  // tool space again through the window it is given; frameWindow tells whether that is the frame's
  // window or the document's.
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;

 protected:
  // Protected and not virtual: delete through an interface pointer does not compile, so lifetime
  // stays with AddRef and Release, and no destructor slot enters the vtable. The other interfaces
  // here follow the same pattern.
  ~IOleInPlaceActiveObject() = default;
};

// {00000112-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleObject = {0x00000112u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Zero and positive verb numbers are the object's own; the negative ones have a predefined meaning
// across objects. DoVerb(OLEIVERB_SHOW, ...) therefore passes -1 whatever the class is.
#define OLEIVERB_PRIMARY 0L
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)
// The object and its site usually hold references to each other. A container ends the pair with
// Close and then SetClientSite(nullptr) before its last Release; otherwise the cycle can keep both
// alive.
struct IOleObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR application, LPCOLESTR object) = 0;
  // Takes one of the OLECLOSE_ values defined further down. Close returns the object to its loaded
  // state, but references to it still have to be released.
  virtual HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  // message is the window message that caused the verb and may be null for a call from code. rect
  // is in the client coordinates of parent, the window the object is to be activated in.
  virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent,
                                           LPCRECT rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) = 0;
  // The text is allocated for the caller, who frees it with CoTaskMemFree. OLE_S_USEREG asks the
  // caller to take the name from the registry instead.
  virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) = 0;
  // Extents are in HIMETRIC, 0.01 mm, not in pixels: 2540 units make an inch, so 48 pixels at 96
  // dpi are 48 * 2540 / 96 = 1270.
  virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) = 0;
  // The status is a set of OLEMISC_ bits. An object that answers OLE_S_USEREG leaves them to the
  // registry, which OleRegGetMiscStatus reads.
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorScheme(tagLOGPALETTE* palette) = 0;

 protected:
  ~IOleObject() = default;
};

// {B722BCC6-4E68-101B-A2BC-00AA00404770}
inline constexpr IID IID_IOleDocumentView = {0xB722BCC6u, 0x4E68u, 0x101Bu, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
// A site gives the view itself with SetInPlaceSite first, then its rectangle, then Show and
// UIActivate. It takes the view down in reverse: UIActivate(FALSE), Show(FALSE), CloseView, and a
// null site to drop the view's reference.
struct IOleDocumentView : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetInPlaceSite(IOleInPlaceSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInPlaceSite(IOleInPlaceSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocument(IUnknown** document) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRect(LPRECT view) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRect(LPRECT view) = 0;
  // Places the parts of the view separately: the document area, the two scroll bars and the size
  // box between them. A view that cannot do this answers E_NOTIMPL, and the site falls back on
  // SetRect.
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

// The structure has no tag, so it cannot be declared ahead; a header that takes FOLDERSETTINGS has
// to include this one.
typedef struct {
  UINT ViewMode;
  UINT fFlags;
} FOLDERSETTINGS;
typedef BOOL(CALLBACK* LPFNSVADDPROPSHEETPAGE)(void* page, LPARAM lParam);

// {000214E3-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellView = {0x000214E3u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// A view's window exists between CreateViewWindow and DestroyViewWindow. The view works through
// the browser it was created with: it merges menus, sets status text and obtains the stream for
// its view state there.
struct IShellView : public IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
  // state is one of the SVUIA_ values further down, not a BOOL: TRUE would equal
  // SVUIA_ACTIVATE_NOFOCUS and activate the view without giving it the focus.
  virtual HRESULT STDMETHODCALLTYPE UIActivate(UINT state) = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  // previous is the view being replaced, or null; the new view may take settings over from it, so
  // a browser creates the new window before it destroys the old one. The view keeps a reference to
  // browser until DestroyViewWindow.
  virtual HRESULT STDMETHODCALLTYPE CreateViewWindow(IShellView* previous, const FOLDERSETTINGS* settings,
                                                     IShellBrowser* browser, RECT* view, HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE DestroyViewWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentInfo(FOLDERSETTINGS* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPropertySheetPages(DWORD reserved, LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveViewState() = 0;
  // item is relative to the folder shown, not an absolute list from the desktop.
  virtual HRESULT STDMETHODCALLTYPE SelectItem(const _ITEMIDLIST* item, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemObject(UINT item, REFIID riid, void** object) = 0;

 protected:
  ~IShellView() = default;
};

// {000214E2-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellBrowser = {0x000214E2u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IShellBrowser : public IOleWindow {
  // The menu calls go in order: InsertMenusSB fills the browser's groups into an empty menu and
  // their counts into widths, the view adds its own, SetMenuSB shows the result, and RemoveMenusSB
  // takes the browser's items out before the view destroys the menu.
  virtual HRESULT STDMETHODCALLTYPE InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMenuSB(HMENU shared, HOLEMENU descriptor, HWND activeObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveMenusSB(HMENU shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatusTextSB(LPCOLESTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModelessSB(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAcceleratorSB(MSG* message, WORD id) = 0;
  // flags decide how item is read: as an absolute list, as one relative to the current folder, or
  // not at all for moves such as to the parent. The call can destroy the calling view, so the view
  // should not rely on its window afterwards.
  virtual HRESULT STDMETHODCALLTYPE BrowseObject(const _ITEMIDLIST* item, UINT flags) = 0;
  // mode is an STGM access mode, so reading and writing the state take separate calls. The stream
  // returned is the caller's to release.
  virtual HRESULT STDMETHODCALLTYPE GetViewStateStream(DWORD mode, IStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetControlWindow(UINT id, HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendControlMsg(UINT id, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  // The view comes back with a reference that the caller releases.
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
// The second event set passes the event object as an argument to its handlers, which the first
// does not. A sink has to answer for the set it connected to.
inline constexpr IID DIID_HTMLWindowEvents2 = {0x3050F625u, 0x98B5u, 0x11CFu, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// {EAB22AC1-30C1-11CF-A7EB-0000C05BAE0B}: the classic browser object (the service a classic site offers).
inline constexpr IID IID_IWebBrowser = {0xEAB22AC1u, 0x30C1u, 0x11CFu, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

// The answer of a frame or site that cannot give the border space asked for. The object then does
// without its tools or asks for less.
#define INPLACE_E_NOTOOLSPACE static_cast<HRESULT>(0x800401A1L)

// The object sets cb before the call to GetWindowContext and the container fills in the rest.
// haccel holds cAccelEntries entries and remains the container's table, so the object does not
// destroy it.
typedef struct tagOIFI {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL__* haccel;
  UINT cAccelEntries;
} OLEINPLACEFRAMEINFO;
typedef OLEINPLACEFRAMEINFO* LPOLEINPLACEFRAMEINFO;

// {00000119-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleInPlaceSite = {0x00000119u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleInPlaceSite : public IOleWindow {
  // S_FALSE is the refusal and is a success code, so the answer has to be compared with S_OK;
  // SUCCEEDED would take a refusal for consent.
  virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
  // The activation runs CanInPlaceActivate, OnInPlaceActivate, GetWindowContext and then, when the
  // object shows its menus and tools, OnUIActivate. Deactivation mirrors it: OnUIDeactivate before
  // OnInPlaceDeactivate.
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIActivate() = 0;
  // frame and document come back as references the object releases. document is null when the
  // document window is the frame itself, so it has to be tested before use.
  virtual HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                                     LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) = 0;
  virtual HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE DiscardUndoState() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeactivateAndUndo() = 0;
  // The object asks for a new position and does not move itself; the site decides and answers with
  // IOleInPlaceObject::SetObjectRects, possibly before this call returns.
  virtual HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

// {00000113-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleInPlaceObject = {0x00000113u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleInPlaceObject : public IOleWindow {
  // An object whose user interface is still active has to deactivate that first, as UIDeactivate
  // does, so that the frame gets its menus and border space back before the window goes.
  virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
  // Both rectangles are in the parent window's client coordinates, and what shows is their
  // intersection: a position from x 10 to 110 with a clip from 0 to 60 shows 10 to 60. The scale
  // follows position, not the clipped part.
  virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

// {B722BCC5-4E68-101B-A2BC-00AA00404770}
inline constexpr IID IID_IOleDocument = {0xB722BCC5u, 0x4E68u, 0x101Bu, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
struct IOleDocument : public IUnknown {
  // state is null for a view with default settings, or a stream written earlier by SaveViewState.
  // The view returned carries a reference for the caller.
  virtual HRESULT STDMETHODCALLTYPE CreateView(IOleInPlaceSite* site, IStream* state, DWORD reserved,
                                               IOleDocumentView** view) = 0;

 protected:
  ~IOleDocument() = default;
};

// {B722BCC7-4E68-101B-A2BC-00AA00404770}
inline constexpr IID IID_IOleDocumentSite = {0xB722BCC7u, 0x4E68u, 0x101Bu, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
struct IOleDocumentSite : public IUnknown {
  // Called by the document while it is being activated. A null view tells the site to obtain one
  // itself through IOleDocument::CreateView before it shows it.
  virtual HRESULT STDMETHODCALLTYPE ActivateMe(IOleDocumentView* view) = 0;

 protected:
  ~IOleDocumentSite() = default;
};

// The classic browser object, up to its navigation.
struct IWebBrowser : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoHome() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoSearch() = 0;
  // url has to be a real BSTR with its length prefix; a plain wide string is not one. The four
  // variants are optional inputs.
  virtual HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                                             VARIANT* headers) = 0;

 protected:
  ~IWebBrowser() = default;
};

// These are the states for IShellView::UIActivate. They are distinct values, not bits to combine.
#define SVUIA_DEACTIVATE 0u
#define SVUIA_ACTIVATE_NOFOCUS 1u
#define SVUIA_ACTIVATE_FOCUS 2u
#define SVUIA_INPLACEACTIVATE 3u

// {000214E6-0000-0000-C000-000000000046}: a shell folder, up to the view it makes of itself.
inline constexpr IID IID_IShellFolder = {0x000214E6u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IEnumIDList;
struct IShellFolder : public IUnknown {
  // eaten and attributes may be null. attributes works both ways: on entry it names the attributes
  // wanted, on return it holds those the item has. The list is freed with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND owner, IBindCtx* context, LPWSTR name, ULONG* eaten,
                                                     _ITEMIDLIST** list, ULONG* attributes) = 0;
  // S_FALSE with a null enumerator is a valid answer for nothing to list, so the pointer needs a
  // test even after success.
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(HWND owner, DWORD flags, IEnumIDList** items) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToObject(const _ITEMIDLIST* list, IBindCtx* context, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(const _ITEMIDLIST* list, IBindCtx* context, REFIID riid, void** object) = 0;
  // The order is in the low 16 bits of a success code, read as a signed short: 0x0000FFFF means
  // -1, first before second; 0 means equal. Comparing the whole HRESULT with zero would read that
  // -1 as a positive number.
  virtual HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM how, const _ITEMIDLIST* first, const _ITEMIDLIST* second) = 0;
  // Asked with IID_IShellView this makes a view of the folder. The view is an object apart from
  // the folder, so each call can give a new one.
  virtual HRESULT STDMETHODCALLTYPE CreateViewObject(HWND owner, REFIID riid, void** view) = 0;

 protected:
  ~IShellFolder() = default;
};

// ---- the sites a hosted control, toolbar or property page asks for ----

typedef struct tagPOINTF {
  float x;
  float y;
} POINTF;
// A counted array that the receiver owns: pElems is allocated by the object that fills it and
// freed with CoTaskMemFree.
typedef struct tagCAUUID {
  ULONG cElems;
  GUID* pElems;
} CAUUID;
// The type is a RECT, but its members are widths taken from each side, not coordinates: {0, 28, 0,
// 0} asks for 28 pixels along the top.
typedef const RECT* LPCBORDERWIDTHS;

// {B196B289-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IOleControlSite = {0xB196B289u, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
struct IOleControlSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnControlInfoChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL lock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** control) = 0;
  // flags give the direction and tell positions from sizes, so either point can be the input and
  // the other the result. The container's side is in float because its units need not be whole.
  virtual HRESULT STDMETHODCALLTYPE TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message, DWORD modifiers) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFocus(BOOL got) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowPropertyFrame() = 0;

 protected:
  ~IOleControlSite() = default;
};

// {B196B28B-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_ISpecifyPropertyPages = {0xB196B28Bu, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
struct ISpecifyPropertyPages : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// {B196B28C-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IPropertyPageSite = {0xB196B28Cu, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
struct IPropertyPageSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocaleID(DWORD* locale) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) = 0;

 protected:
  ~IPropertyPageSite() = default;
};

// {2A342FC2-7B26-11D0-8CA9-00A0C92DBFE8}
inline constexpr IID IID_IDockingWindowSite = {0x2A342FC2u, 0x7B26u, 0x11D0u, {0x8C, 0xA9, 0x00, 0xA0, 0xC9, 0x2D, 0xBF, 0xE8}};
struct IDockingWindowSite : public IOleWindow {
  // Space is negotiated in three steps: GetBorderDW tells what is available, RequestBorderSpaceDW
  // asks whether the widths would be granted, and SetBorderSpaceDW takes them. object identifies
  // the requester, so the same one has to be passed throughout.
  virtual HRESULT STDMETHODCALLTYPE GetBorderDW(IUnknown* object, RECT* border) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestBorderSpaceDW(IUnknown* object, LPCBORDERWIDTHS widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBorderSpaceDW(IUnknown* object, LPCBORDERWIDTHS widths) = 0;

 protected:
  ~IDockingWindowSite() = default;
};

// {012DD920-7B26-11D0-8CA9-00A0C92DBFE8}
inline constexpr IID IID_IDockingWindow = {0x012DD920u, 0x7B26u, 0x11D0u, {0x8C, 0xA9, 0x00, 0xA0, 0xC9, 0x2D, 0xBF, 0xE8}};
struct IDockingWindow : public IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE ShowDW(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseDW(DWORD reserved) = 0;
  // The window answers a changed border by running the negotiation with its site again. border is
  // what is left for it, not the rectangle it must fill.
  virtual HRESULT STDMETHODCALLTYPE ResizeBorderDW(LPCRECT border, IUnknown* site, BOOL reserved) = 0;

 protected:
  ~IDockingWindow() = default;
};

// {68284FAA-6A48-11D0-8C78-00C04FD918B4}
inline constexpr IID IID_IInputObject = {0x68284FAAu, 0x6A48u, 0x11D0u, {0x8C, 0x78, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xB4}};
struct IInputObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE UIActivateIO(BOOL activate, MSG* message) = 0;

 protected:
  ~IInputObject() = default;
};

// {F1DB8392-7331-11D0-8C99-00A0C92DBFE8}
inline constexpr IID IID_IInputObjectSite = {0xF1DB8392u, 0x7331u, 0x11D0u, {0x8C, 0x99, 0x00, 0xA0, 0xC9, 0x2D, 0xBF, 0xE8}};
struct IInputObjectSite : public IUnknown {
  // The counterpart of UIActivateIO: the object reports that it gained or lost the focus, so that
  // the site knows which of its objects should get keystrokes.
  virtual HRESULT STDMETHODCALLTYPE OnFocusChangeIS(IUnknown* object, BOOL focus) = 0;

 protected:
  ~IInputObjectSite() = default;
};

// ---- how a container initialises and loads an object ----

struct IPropertyBag;
struct IErrorLog;

// {7FD52380-4E07-101B-AE2D-08002B2EC713}
inline constexpr IID IID_IPersistStreamInit = {0x7FD52380u, 0x4E07u, 0x101Bu, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
// A new object gets exactly one of InitNew and Load before it is used: InitNew for default state,
// Load for saved state.
struct IPersistStreamInit : public IPersist {
  // S_OK means changed and S_FALSE unchanged. Both are success codes, so SUCCEEDED cannot tell
  // them apart; this holds for the other IsDirty methods here too.
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  // clearDirty is FALSE for a copy saved elsewhere, so that the object still counts as changed
  // against its own storage.
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// {37D84F60-42CB-11CE-8135-00AA004BB851}
inline constexpr IID IID_IPersistPropertyBag = {0x37D84F60u, 0x42CBu, 0x11CEu, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
struct IPersistPropertyBag : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

 protected:
  ~IPersistPropertyBag() = default;
};

// {BD1AE5E0-A6AE-11CE-BD37-504200C10000}
inline constexpr IID IID_IPersistMemory = {0xBD1AE5E0u, 0xA6AEu, 0x11CEu, {0xBD, 0x37, 0x50, 0x42, 0x00, 0xC1, 0x00, 0x00}};
struct IPersistMemory : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(LPVOID memory, ULONG size) = 0;
  // size is the capacity of the caller's block. GetSizeMax gives the bytes to allocate beforehand;
  // unlike the stream form it answers in 32 bits.
  virtual HRESULT STDMETHODCALLTYPE Save(LPVOID memory, BOOL clearDirty, ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

 protected:
  ~IPersistMemory() = default;
};

// {4622AD16-FF23-11D0-8D34-00A0C90F2719}
inline constexpr IID IID_IInitializeObject = {0x4622AD16u, 0xFF23u, 0x11D0u, {0x8D, 0x34, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19}};
struct IInitializeObject : public IUnknown {
  // Called once the container has finished setting the object's initial properties, so that work
  // depending on several of them can wait until they are all there.
  virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;

 protected:
  ~IInitializeObject() = default;
};

// {0000010B-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersistFile = {0x0000010Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IPersistFile : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD mode) = 0;
  // A null path saves to the file last loaded or saved; remember makes path that file.
  virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR path, BOOL remember) = 0;
  // Tells the object that the container is done with the file just written. Until then, an object
  // saved under its own file or under a remembered name leaves that file alone.
  virtual HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR path) = 0;
  // The file for CoTaskMemFree; S_FALSE and null before any.
  virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* path) = 0;

 protected:
  ~IPersistFile() = default;
};

// {79EAC9C9-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IPersistMoniker = {0x79EAC9C9u, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// Derives from IUnknown and declares GetClassID itself. The slot is the one IPersist gives it, the
// fourth, but the pointer does not convert to IPersist*; that interface has to be queried for.
struct IPersistMoniker : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  // fullyAvailable tells whether the data behind name has already arrived. If it has not, the
  // object may have to bind to it and receive the data as it comes.
  virtual HRESULT STDMETHODCALLTYPE Load(BOOL fullyAvailable, IMoniker* name, IBindCtx* context, DWORD mode) = 0;

 protected:
  ~IPersistMoniker() = default;
};

// {000214EA-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersistFolder = {0x000214EAu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IPersistFolder : public IPersist {
  // folder is an absolute list from the desktop root. It is the caller's, so a folder object that
  // needs it later keeps a copy.
  virtual HRESULT STDMETHODCALLTYPE Initialize(const _ITEMIDLIST* folder) = 0;

 protected:
  ~IPersistFolder() = default;
};

// {00000126-0000-0000-C000-000000000046}
inline constexpr IID IID_IRunnableObject = {0x00000126u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IRunnableObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(IBindCtx* context) = 0;

 protected:
  ~IRunnableObject() = default;
};

#define OLEMISC_RECOMPOSEONRESIZE 0x00000001u
#define OLE_E_NOCONNECTION static_cast<HRESULT>(0x8004000AL)

// ---- a control's view and the sinks its container listens with ----

// {0000010F-0000-0000-C000-000000000046}: told of changes of an object's data and view; its calls
// answer nothing.
inline constexpr IID IID_IAdviseSink = {0x0000010Fu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Completes the type that oledata.h only names for DAdvise. As the methods return nothing, a sink
// has no way to refuse or report an error to the object.
struct IAdviseSink : public IUnknown {
  // The medium still belongs to the object that sends the notice. A sink copies what it needs and
  // does not call ReleaseStgMedium on it.
  virtual void STDMETHODCALLTYPE OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void STDMETHODCALLTYPE OnViewChange(DWORD aspect, LONG index) = 0;
  virtual void STDMETHODCALLTYPE OnRename(IMoniker* moniker) = 0;
  virtual void STDMETHODCALLTYPE OnSave() = 0;
  virtual void STDMETHODCALLTYPE OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

// {0000010D-0000-0000-C000-000000000046}: an object that draws itself onto a container's context.
inline constexpr IID IID_IViewObject = {0x0000010Du, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IViewObject : public IUnknown {
  // bounds is in the logical units of draw; metaBounds is for drawing into a metafile and may be
  // null otherwise. proceed, when not null, is called during long drawing with proceedArgument,
  // and a FALSE answer abandons it.
  virtual HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                         HDC targetInfo, HDC draw, const RECTL* bounds, const RECTL* metaBounds,
                                         BOOL(STDMETHODCALLTYPE* proceed)(ULONG_PTR), ULONG_PTR proceedArgument) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                                HDC targetInfo, tagLOGPALETTE** colors) = 0;
  // The cookie identifies this freeze and has to go back to Unfreeze; until then Draw shows the
  // frozen picture for that aspect even if the data changes.
  virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD cookie) = 0;
  // There is one advise connection, without a cookie: a second call replaces the sink of the
  // first, and a null sink ends it.
  virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;

 protected:
  ~IViewObject() = default;
};

// The ambient properties a container's site answers through its IDispatch.
#define DISPID_AMBIENT_BACKCOLOR (-701)
// The value answered is an OLE_COLOR and not yet a COLORREF, so it goes through OleTranslateColor:
// 0x80000005 has the system form, and its index 5 is looked up with GetSysColor.
#define DISPID_AMBIENT_FORECOLOR (-704)
// An OLE colour: 0x00bbggrr, a palette index (high byte 0x01), a palette-relative colour (0x02) or
// a system colour (0x80 and a GetSysColor index).
typedef DWORD OLE_COLOR;

// With this bit the container calls SetClientSite before it loads or initialises the object,
// because the object reads ambient properties while loading. A MiscStatus value of 131073 is
// 0x20001: this bit and OLEMISC_RECOMPOSEONRESIZE.
#define OLEMISC_SETCLIENTSITEFIRST 0x00020000u
// A success code, so SUCCEEDED alone does not show that an answer was given; callers compare with
// it before they use the output.
#define OLE_S_USEREG static_cast<HRESULT>(0x00040000L)
#define OLECLOSE_SAVEIFDIRTY 0u
#define OLECLOSE_NOSAVE 1u
#define OLECLOSE_PROMPTSAVE 2u

// ---- the hosted browser control's calls to its site ----

// {F38BC242-B950-11D1-8918-00C04FC2C836}: the command group of a document host's own commands.
inline constexpr GUID CGID_DocHostCommandHandler = {0xF38BC242u, 0xB950u, 0x11D1u, {0x89, 0x18, 0x00, 0xC0, 0x4F, 0xC2, 0xC8, 0x36}};
// The control sends this through the site's IOleCommandTarget::Exec with
// CGID_DocHostCommandHandler as the group. The number has this meaning within that group, so a
// handler checks the group first.
#define OLECMDID_SHOWSCRIPTERROR 40u

// The control passes this to GetHostInfo for the host to fill. The two strings are optional; a
// host that gives one allocates it with CoTaskMemAlloc, and the control frees it.
typedef struct _DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  OLECHAR* pchHostCss;
  OLECHAR* pchHostNS;
} DOCHOSTUIINFO;
#define DOCHOSTUIFLAG_NO3DOUTERBORDER 0x00200000u
#define DOCHOSTUIFLAG_DPI_AWARE 0x40000000u
#define DOCHOSTUIDBLCLK_DEFAULT 0u

struct IDropTarget;

// {BD3F23C0-D43E-11CF-893B-00AA00BDCE1A}
inline constexpr IID IID_IDocHostUIHandler = {0xBD3F23C0u, 0xD43Eu, 0x11CFu, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
struct IDocHostUIHandler : public IUnknown {
  // S_OK means that the host has dealt with the menu and the control shows none; S_FALSE lets the
  // control show its own. at is in screen coordinates.
  virtual HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* at, IUnknown* target, IDispatch* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* target,
                                           IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) = 0;
  virtual HRESULT STDMETHODCALLTYPE HideUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  // S_FALSE leaves the key to the control; S_OK swallows it. A host that answers S_OK for keys it
  // does not handle disables them in the page.
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message, const GUID* group, DWORD command) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* given, IDropTarget** replacement) = 0;
  // Gives the object that scripts in the page reach as window.external, with a reference for the
  // control. Its methods are then callable by the page's scripts.
  virtual HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) = 0;
  // S_FALSE with *translated null keeps the address. S_OK replaces it with a string from
  // CoTaskMemAlloc, which the control frees.
  virtual HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD translate, LPWSTR url, LPWSTR* translated) = 0;
  // The same convention with an object: S_FALSE and null keep given, while S_OK passes a
  // replacement whose reference goes to the control.
  virtual HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* given, IDataObject** replacement) = 0;

 protected:
  ~IDocHostUIHandler() = default;
};

// {C4D244B0-D43E-11CF-893B-00AA00BDCE1A}
inline constexpr IID IID_IDocHostShowUI = {0xC4D244B0u, 0xD43Eu, 0x11CFu, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
struct IDocHostShowUI : public IUnknown {
  // With S_OK the host has shown the message itself, and *result must hold the button chosen, as
  // MessageBox returns it. S_FALSE makes the control show its own box.
  virtual HRESULT STDMETHODCALLTYPE ShowMessage(HWND window, LPOLESTR text, LPOLESTR caption, DWORD type,
                                                LPOLESTR helpFile, DWORD helpContext, LRESULT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowHelp(HWND window, LPOLESTR helpFile, UINT command, DWORD data, POINT at,
                                             IDispatch* hit) = 0;

 protected:
  ~IDocHostShowUI() = default;
};

// A page's document, its window and the window's event object, up to the members a script error is
// read through; the event's fields are read by name through its IDispatch.
struct IHTMLWindow2;
struct IHTMLEventObj;
// {332C4425-26CB-11D0-B483-00C04FD90119}
inline constexpr IID IID_IHTMLDocument2 = {0x332C4425u, 0x26CBu, 0x11D0u, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
struct IHTMLDocument2 : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** window) = 0;

 protected:
  ~IHTMLDocument2() = default;
};
// {332C427E-26CB-11D0-B483-00C04FD90119}
inline constexpr IID IID_IHTMLWindow2 = {0x332C427Eu, 0x26CBu, 0x11D0u, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
struct IHTMLWindow2 : public IDispatch {
  // The event object exists while an event is being handled. Outside that time the pointer can be
  // null after a successful call.
  virtual HRESULT STDMETHODCALLTYPE get_event(IHTMLEventObj** event) = 0;

 protected:
  ~IHTMLWindow2() = default;
};
// {3050F32D-98B5-11CF-BB82-00AA00BDCE0B}
inline constexpr IID IID_IHTMLEventObj = {0x3050F32Du, 0x98B5u, 0x11CFu, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
struct IHTMLEventObj : public IDispatch {
 protected:
  ~IHTMLEventObj() = default;
};

extern "C" {
// Runs an object that is runnable (IRunnableObject::Run without bind context); any other object is
// running already: S_OK. E_INVALIDARG for a null object.
QIVPLAT_API HRESULT WINAPI OleRun(IUnknown* object);
// The misc status of the class for the aspect from HKEY_CLASSES_ROOT\CLSID\{clsid}\MiscStatus: the
// decimal value of the aspect's subkey, else the key's default value, else 0. REGDB_E_CLASSNOTREG
// when the class has no key, REGDB_E_KEYMISSING without MiscStatus (*status 0 in both).
QIVPLAT_API HRESULT WINAPI OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status);
// Joins the descriptor's menu to the frame window for the active object's commands. A null descriptor
// takes the join away. No menu message reaches a headless frame, so the layer keeps nothing: S_OK
// for a live frame window, E_INVALIDARG otherwise.
// The COLORREF of an OLE colour: an RGB colour as it is, a system colour through GetSysColor; a
// palette index (its index below the palette's size) or a palette-relative colour as given, both only
// with a palette. E_INVALIDARG for any other form (colour untouched); a null colour only checks.
QIVPLAT_API HRESULT WINAPI OleTranslateColor(OLE_COLOR color, HPALETTE palette, COLORREF* result);
// Because the layer keeps no state for it, joining and taking away need not be paired. A live
// frame window is needed for S_OK in both cases, also with a null descriptor.
QIVPLAT_API HRESULT WINAPI OleSetMenuDescriptor(HOLEMENU descriptor, HWND frame, HWND activeObject,
                                                IOleInPlaceFrame* frameObject, IOleInPlaceActiveObject* activeObjectObject);
}
