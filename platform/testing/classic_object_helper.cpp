// A registered in-process server of a classic embedded object, for the tests of a container that hosts
// one: its objects are OLE objects (asking for their client site first when the registry's misc status
// says so), initialise as new or load a file or folder, make one document view and navigate as the
// classic browser does. A second class is a shell folder that is no OLE object and shows a shell view. Every call a container makes is recorded, in order, for the test to read
// (classic_object_calls); classic_object_reset empties the record.
#include <string>

#include "plat/com.h"
#include "plat/oledoc.h"

// Answers a container's calls with fixed results and writes the calls the tests care about as
// short texts into one string, g_calls. Control enters at DllGetClassObject, which picks one of
// two static factories by class id; the factory makes a Classic or a Folder, and these make a View
// or a FolderView on request. Sites and windows passed in are looked at for null or ignored, never
// kept, so nothing here calls back into the container. The record is shared by all objects of both
// classes and grows until it is reset.
#define HELPER_VISIBLE __attribute__((visibility("default")))

namespace {

// {6A4C2E10-91B3-4F7D-A5C8-3E2B1D0F9A71}
constexpr CLSID kClassicClass = {0x6A4C2E10u, 0x91B3u, 0x4F7Du, {0xA5, 0xC8, 0x3E, 0x2B, 0x1D, 0x0F, 0x9A, 0x71}};

// The one record behind every object here, in the order of the calls. It outlives the objects, so
// a test can still read it after the last release.
std::string g_calls;
// Puts the separator before each entry but the first, so the record has no leading or trailing
// semicolon: "made" followed by "init new" reads "made;init new".
void Note(const std::string& call) {
  if (!g_calls.empty()) g_calls += ";";
  g_calls += call;
}
// Keeps the low byte of each UTF-16 unit, which leaves ASCII paths and addresses as they are. A
// null pointer gives an empty string, so callers need no check of their own.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// The document view that Classic::CreateView hands out. It has no window and keeps no state but
// its count; what a container did to it is seen only in the record.
class View final : public IOleDocumentView {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleDocumentView) return E_NOINTERFACE;
    *object = static_cast<IOleDocumentView*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first, because count_ is gone once the object has deleted itself. Unlike
    // Classic and Folder, a view leaves no entry when it goes.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // Only whether a site came is recorded. No reference is taken on it, which is why GetInPlaceSite
  // has none to give back.
  HRESULT STDMETHODCALLTYPE SetInPlaceSite(IOleInPlaceSite* site) override {
    Note(site != nullptr ? "view site" : "view no site");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInPlaceSite(IOleInPlaceSite** site) override {
    *site = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocument(IUnknown** document) override {
    *document = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetRect(LPRECT view) override {
    // Records the size and not the position: a rectangle with left 10, top 20, right 110 and
    // bottom 70 gives "view rect 100x50". The pointer is read without a check, so the caller must
    // pass a rectangle.
    Note("view rect " + std::to_string(view->right - view->left) + "x" + std::to_string(view->bottom - view->top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRect(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRectComplex(LPRECT, LPRECT, LPRECT, LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Show(BOOL show) override {
    Note(show ? "view show" : "view hide");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UIActivate(BOOL activate) override {
    Note(activate ? "view activate" : "view deactivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Open() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloseView(DWORD) override {
    Note("view close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SaveViewState(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyViewState(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IOleInPlaceSite*, IOleDocumentView** view) override {
    *view = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Private, so that a view can be neither a local variable nor deleted from outside; Release is
  // the only way it ends.
  ~View() = default;
  // Starts at one: the reference belongs to whoever called new, and is passed on or released
  // there.
  ULONG count_ = 1;
};

// The object of kClassicClass. It offers several ways to be initialised side by side (new, stream,
// file, folder), so the record shows which of them a container chose and where it came among the
// other calls.
class Classic final : public IOleObject,
                      public IPersistStreamInit,
                      public IPersistFile,
                      public IPersistFolder,
                      public IOleDocument,
                      public IWebBrowser {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // With several bases there are several IUnknown pointers in one object. IUnknown is always
    // answered with the IOleObject one, since COM compares that pointer to tell whether two
    // interfaces belong to the same object.
    if (riid == IID_IUnknown || riid == IID_IOleObject) {
      *object = static_cast<IOleObject*>(this);
    } else if (riid == IID_IPersistStreamInit) {
      *object = static_cast<IPersistStreamInit*>(this);
    } else if (riid == IID_IPersistFile) {
      *object = static_cast<IPersistFile*>(this);
    } else if (riid == IID_IPersistFolder) {
      *object = static_cast<IPersistFolder*>(this);
    } else if (riid == IID_IOleDocument) {
      *object = static_cast<IOleDocument*>(this);
    } else if (riid == IID_IWebBrowser || riid == IID_IDispatch) {
      *object = static_cast<IWebBrowser*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) {
      // Noted before the delete, and only at the last release. A test that finds no "gone" knows
      // that somebody still holds a reference.
      Note("gone");
      delete this;
    }
    return left;
  }

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    // The order of this entry against "init new" or a load entry shows whether the container set
    // the site before or after initialising. The site is not stored, so no reference to the
    // container is held here.
    Note(site != nullptr ? "client site" : "no client site");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
    *site = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD option) override {
    // The option is written as its number: OLECLOSE_NOSAVE, which is 1, gives "close 1".
    Note("close " + std::to_string(option));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** data) override {
    *data = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG*, IOleClientSite*, LONG, HWND, LPCRECT) override {
    // Verbs can be negative and are written with their sign: OLEIVERB_SHOW gives "verb -1".
    // Success is returned without any activation, and the site passed along is not called.
    Note("verb " + std::to_string(verb));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override {
    *verbs = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override {
    *clsid = kClassicClass;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* type) override {
    *type = nullptr;
    // A success code, not an error: it tells the caller to read the user type from the registry,
    // so a null string comes with it.
    return OLE_S_USEREG;
  }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* connection) override {
    *connection = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) override {
    *advises = nullptr;
    return E_NOTIMPL;
  }
  // The registry says: the misc status stands under the class's key.
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
    *status = 0;
    return OLE_S_USEREG;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(tagLOGPALETTE*) override { return E_NOTIMPL; }

  // IPersist (shared by the persistence interfaces)
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = kClassicClass;
    return S_OK;
  }
  // One override serves both IPersistStreamInit and IPersistFile, as both declare it alike.
  // S_FALSE means there is nothing to save, which fits the Save methods that are not implemented.
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  // IPersistStreamInit
  HRESULT STDMETHODCALLTYPE Load(IStream*) override {
    Note("stream load");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitNew() override {
    Note("init new");
    return S_OK;
  }
  // IPersistFile
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD mode) override {
    // Path and mode stand in one entry, parted by a space: a path of /tmp/a with mode 0 gives
    // "file load /tmp/a 0". The file itself is not opened, so it need not exist.
    Note("file load " + Narrow(path) + " " + std::to_string(mode));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* path) override {
    if (path != nullptr) *path = nullptr;
    return E_NOTIMPL;
  }
  // IPersistFolder
  HRESULT STDMETHODCALLTYPE Initialize(const _ITEMIDLIST* folder) override {
    Note(folder != nullptr ? "folder" : "no folder");
    return S_OK;
  }
  // IOleDocument
  HRESULT STDMETHODCALLTYPE CreateView(IOleInPlaceSite* site, IStream*, DWORD, IOleDocumentView** view) override {
    // The site is not handed on to the view; a container that wants it there calls SetInPlaceSite,
    // which makes an entry of its own. Each call makes a new view, whose first reference goes to
    // the caller.
    Note(site != nullptr ? "create view" : "create view without site");
    *view = new View;
    return S_OK;
  }
  // IWebBrowser
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  // No name is known and no member can be invoked, so the browser methods are reached only through
  // the IWebBrowser interface itself, not through late binding.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoHome() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoSearch() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    // Only the address is recorded; flags, frame, post data and headers are ignored. A null
    // address leaves the entry as "navigate " with nothing after the space.
    Note("navigate " + Narrow(url));
    return S_OK;
  }

 private:
  ~Classic() = default;
  ULONG count_ = 1;
};

// {6A4C2E10-91B3-4F7D-A5C8-3E2B1D0F9A72}: a folder object, shown through a shell view of itself.
constexpr CLSID kFolderClass = {0x6A4C2E10u, 0x91B3u, 0x4F7Du, {0xA5, 0xC8, 0x3E, 0x2B, 0x1D, 0x0F, 0x9A, 0x72}};

// The shell view of a Folder. It holds no reference to the folder that made it, so the folder's
// "gone" can enter the record while the view is still alive.
class FolderView final : public IShellView {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IOleWindow is a base of IShellView, so the same pointer answers for it.
    if (riid != IID_IUnknown && riid != IID_IShellView && riid != IID_IOleWindow) return E_NOINTERFACE;
    *object = static_cast<IShellView*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = nullptr;
    // There is no window to name, since CreateViewWindow makes none.
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // S_FALSE says that the message was not taken, so the container goes on handling it.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UIActivate(UINT state) override {
    Note("shell view state " + std::to_string(state));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateViewWindow(IShellView*, const FOLDERSETTINGS* settings, IShellBrowser* browser, RECT*,
                                             HWND* window) override {
    *window = nullptr;
    // Mode and browser share one entry: ViewMode 4 with a browser gives "shell view window mode 4
    // in browser", without one the ending is left out. Success comes with a null window, so a
    // caller can't take S_OK as proof of one.
    Note("shell view window mode " + std::to_string(settings->ViewMode) + (browser != nullptr ? " in browser" : ""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DestroyViewWindow() override {
    Note("shell view destroyed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentInfo(FOLDERSETTINGS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPropertySheetPages(DWORD, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveViewState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectItem(const _ITEMIDLIST*, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemObject(UINT, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~FolderView() = default;
  ULONG count_ = 1;
};

// Not an OLE object: its container reaches it through IObjectWithSite.
class Folder final : public IShellFolder, public IObjectWithSite, public IPersistFolder {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IShellFolder) {
      *object = static_cast<IShellFolder*>(this);
    } else if (riid == IID_IObjectWithSite) {
      *object = static_cast<IObjectWithSite*>(this);
    } else if (riid == IID_IPersistFolder) {
      *object = static_cast<IPersistFolder*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) {
      Note("gone");
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, _ITEMIDLIST** list, ULONG*) override {
    *list = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(HWND, DWORD, IEnumIDList** items) override {
    *items = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BindToObject(const _ITEMIDLIST*, IBindCtx*, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(const _ITEMIDLIST*, IBindCtx*, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, const _ITEMIDLIST*, const _ITEMIDLIST*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateViewObject(HWND owner, REFIID riid, void** view) override {
    *view = nullptr;
    // Checked before the entry is written, so a request for another interface leaves no trace in
    // the record.
    if (riid != IID_IShellView) return E_NOINTERFACE;
    Note(owner != nullptr ? "shell view" : "shell view without owner");
    *view = static_cast<IShellView*>(new FolderView);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
    // As with the client site of Classic, only null or not null is recorded and no reference is
    // taken; GetSite therefore fails even after a site was set.
    Note(site != nullptr ? "site" : "no site");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID, void** site) override {
    *site = nullptr;
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = kFolderClass;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(const _ITEMIDLIST* folder) override {
    Note(folder != nullptr ? "folder" : "no folder");
    return S_OK;
  }

 private:
  ~Folder() = default;
  ULONG count_ = 1;
};

// One class serves both class ids; folder_ decides what CreateInstance makes. The factories are
// static objects, not heap ones, so their lifetime doesn't hang on references.
class Factory final : public IClassFactory {
 public:
  explicit Factory(bool folder = false) : folder_(folder) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Fixed numbers instead of a count, as no release may destroy a static object. For the same
  // reason QueryInterface hands out the pointer without calling AddRef.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Note(folder_ ? "made folder" : "made");
    // The casts go through one named interface because each class inherits IUnknown several times,
    // and a direct cast to it would be ambiguous.
    IUnknown* made = folder_ ? static_cast<IUnknown*>(static_cast<IShellFolder*>(new Folder))
                             : static_cast<IUnknown*>(static_cast<IOleObject*>(new Classic));
    const HRESULT result = made->QueryInterface(riid, object);
    // Gives up the reference from new. After a successful query the count goes from 2 to 1 and the
    // caller owns the object; after a refused interface it goes from 1 to 0, and the record reads
    // "made;gone".
    made->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  bool folder_;
};

Factory g_factory;
Factory g_folderFactory{true};

}  // namespace

extern "C" {
// Exported under its plain C name, by which a loader finds it. An unknown class is refused with
// CLASS_E_CLASSNOTAVAILABLE, and the factory itself refuses interfaces it lacks.
HELPER_VISIBLE HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid == kFolderClass) return g_folderFactory.QueryInterface(riid, object);
  if (clsid != kClassicClass) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}
// The pointer goes into the live record, so it holds only until the next recorded call or reset;
// copy the text to keep it longer.
HELPER_VISIBLE const char* classic_object_calls() { return g_calls.c_str(); }
// Empties the text only. Objects still alive stay so, and their later calls, "gone" included, land
// in the new record.
HELPER_VISIBLE void classic_object_reset() { g_calls.clear(); }
}
