// The explorer browser of the printers folder: see plat/explorerbrowser.h. The destinations are read
// once per browse from the CUPS scheduler; the view is a plain child window whose rows the mouse
// messages address.
#include <cups/cups.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com/unknown_internal.h"
#include "files/itemlist.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/explorerbrowser.h"
#include "plat/winuser.h"

namespace {

struct PrintDestination {
  std::u16string name;     // the parsing name: "name" or "name/instance"
  std::u16string display;  // printer-info, or the name
};

// Decodes UTF-8 up to the terminating zero; null gives an empty string. The lead byte sets how
// many continuation bytes follow and which of its own bits count, and each continuation byte adds
// six bits. The bytes F0 9F 98 80, for example, give 1F600.
std::u16string WideOfUtf8(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != 0) {
    uint32_t code = *at++;
    int more = 0;
    if (code >= 0xF0) {
      code &= 0x07;
      more = 3;
    } else if (code >= 0xE0) {
      code &= 0x0F;
      more = 2;
    } else if (code >= 0xC0) {
      code &= 0x1F;
      more = 1;
    } else if (code >= 0x80) {
      code = 0xFFFD;
    }
    for (; more > 0; --more) {
      // A byte that does not continue the sequence ends it with U+FFFD and is left unread. The
      // terminating zero is such a byte, so a sequence cut short cannot carry the loop past the
      // end of the text.
      if ((*at & 0xC0) != 0x80) {
        code = 0xFFFD;
        break;
      }
      code = (code << 6) | (*at++ & 0x3F);
    }
    // Values above FFFF need two units: 1F600 less 10000 is F600, whose upper bits 3D go into D83D
    // and whose lower ten bits 200 go into DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

// The scheduler's destinations; false when no scheduler answers.
bool ReadPrintDestinations(std::vector<PrintDestination>& found) {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // The IPP status separates the two cases by number: not found is 0x0406, below the 0x0500 where
  // server errors begin, while service unavailable is 0x0502.
  if (count <= 0) {
    if (dests != nullptr) cupsFreeDests(count, dests);
    // No destination is an empty folder (IPP_STATUS_ERROR_NOT_FOUND); a scheduler that cannot be
    // reached is a server error (IPP_STATUS_ERROR_SERVICE_UNAVAILABLE).
    return cupsLastError() < IPP_STATUS_ERROR_INTERNAL;
  }
  for (int i = 0; i < count; ++i) {
    PrintDestination destination;
    destination.name = WideOfUtf8(dests[i].name);
    // An instance is a further set of options saved for the same queue, so both parts are needed
    // to tell destinations apart: queue PDF with instance draft becomes PDF/draft.
    if (dests[i].instance != nullptr) destination.name += u"/" + WideOfUtf8(dests[i].instance);
    const char* info = cupsGetOption("printer-info", dests[i].num_options, dests[i].options);
    destination.display = info != nullptr && *info != 0 ? WideOfUtf8(info) : destination.name;
    found.push_back(std::move(destination));
  }
  cupsFreeDests(count, dests);
  return true;
}

// Hands the caller a zero-terminated copy that it must release with CoTaskMemFree. The extra
// element is the terminator: PDF takes 4 units, or 8 bytes. On failure out is not written, so the
// caller clears it first.
HRESULT CopyToTaskMemory(const std::u16string& text, LPWSTR* out) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *out = copy;
  return S_OK;
}

// One listed destination as a shell item. It owns a copy of the names, so it stays usable after
// the view has been refilled or is gone.
class PrinterItem final : public QivPlatInternal::Unknown<IShellItem2> {
 public:
  explicit PrinterItem(PrintDestination destination) : destination_(std::move(destination)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IShellItem, IID_IShellItem2});
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem** parent) override {
    if (parent != nullptr) *parent = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    if (form == SIGDN_PARENTRELATIVEPARSING) return CopyToTaskMemory(destination_.name, name);
    if (form == SIGDN_NORMALDISPLAY) return CopyToTaskMemory(destination_.display, name);
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetInt32(REFPROPERTYKEY, int* value) override {
    if (value == nullptr) return E_POINTER;
    *value = 0;
    return E_INVALIDARG;
  }

 private:
  ~PrinterItem() override = default;
  PrintDestination destination_;
};

class ExplorerBrowser;

// The folder view: the listed destinations, the selection and the window.
class FolderView final : public IFolderView2, public IShellView {
 public:
  explicit FolderView(IUnknown* site) : site_(site) {
    if (site_ != nullptr) site_->AddRef();
  }

  // Both base interfaces carry an IUnknown, so IUnknown is answered through IFolderView2 each
  // time: COM compares objects by that pointer. A reference is added only when an interface is
  // handed out.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFolderView2) {
      *object = static_cast<IFolderView2*>(this);
    } else if (riid == IID_IShellView || riid == IID_IOleWindow) {
      *object = static_cast<IShellView*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IFolderView2
  HRESULT STDMETHODCALLTYPE GetItem(int index, REFIID riid, void** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    auto* made = new (std::nothrow) PrinterItem(items_[static_cast<size_t>(index)]);
    if (made == nullptr) return E_OUTOFMEMORY;
    // The query takes the caller's reference and the Release gives up the creator's. If the
    // interface is unknown, that Release is the last one and frees the item.
    const HRESULT hr = made->QueryInterface(riid, item);
    made->Release();
    return hr;
  }
  // Finds the selected row after start, so -1 searches from the first row. With row 1 selected,
  // start 0 gives 1, while start 1 gives S_FALSE and -1.
  HRESULT STDMETHODCALLTYPE GetSelectedItem(int start, int* index) override {
    if (index == nullptr) return E_POINTER;
    *index = -1;
    if (selected_ < 0 || selected_ <= start) return S_FALSE;
    *index = selected_;
    return S_OK;
  }

  // IShellView: only its window is answered.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return window_ != nullptr ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UIActivate(UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateViewWindow(IShellView*, const FOLDERSETTINGS*, IShellBrowser*, RECT*, HWND* window) override {
    if (window != nullptr) *window = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DestroyViewWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentInfo(FOLDERSETTINGS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPropertySheetPages(DWORD, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveViewState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectItem(const _ITEMIDLIST*, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemObject(UINT, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }

  // Fills the view: every destination that the dialog's browser includes.
  void Fill(const std::vector<PrintDestination>& destinations) {
    items_.clear();
    selected_ = -1;
    ICommDlgBrowser* dialog = DialogBrowser();
    for (const PrintDestination& destination : destinations) {
      bool include = true;
      ITEMIDLIST* child = nullptr;
      // The dialog sees a destination as a one-item list holding its parsing name. Without a
      // dialog, or if that list cannot be built, the destination stays in the view.
      if (dialog != nullptr && SUCCEEDED(QivPlat::ItemListOfTexts({destination.name}, &child))) {
        // Compared with S_OK exactly: S_FALSE is the dialog's refusal, and SUCCEEDED would take it
        // for consent.
        include = dialog->IncludeObject(static_cast<IShellView*>(this), child) == S_OK;
        ILFree(child);
      }
      if (include) items_.push_back(destination);
    }
    if (dialog != nullptr) dialog->Release();
  }

  bool MakeWindow(HWND parent, const RECT& rect);
  // Detaches the window before destroying it. With window_ cleared, a nested call returns at once,
  // and with the user data cleared, messages sent during DestroyWindow go to the default procedure
  // instead of this object.
  void DropWindow() {
    if (window_ == nullptr) return;
    HWND window = window_;
    window_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
  void Move(const RECT& rect) {
    if (window_ != nullptr) MoveWindow(window_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  }
  void ForgetSite() {
    if (site_ != nullptr) site_->Release();
    site_ = nullptr;
  }

  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_LBUTTONDOWN: Select(RowAt(GET_Y_LPARAM(lParam))); return 0;
      case WM_LBUTTONDBLCLK: {
        const int row = RowAt(GET_Y_LPARAM(lParam));
        Select(row);
        if (row < 0) return 0;
        // The dialog may close and let go of the view while it handles the command. This reference
        // keeps the object alive until the call is back.
        AddRef();
        if (ICommDlgBrowser* dialog = DialogBrowser()) {
          dialog->OnDefaultCommand(static_cast<IShellView*>(this));
          dialog->Release();
        }
        Release();
        return 0;
      }
      case WM_CONTEXTMENU: {
        // An lParam of -1 means the menu was asked for from the keyboard, so the current selection
        // stands. Otherwise it holds a screen position, which has to be converted before RowAt can
        // use it.
        if (lParam != -1) {
          POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
          ScreenToClient(window, &at);
          Select(RowAt(at.y));
        }
        if (selected_ < 0) return 0;
        AddRef();
        ContextMenu();
        Release();
        return 0;
      }
      default: return DefWindowProcW(window, message, wParam, lParam);
    }
  }

 private:
  ~FolderView() {
    DropWindow();
    ForgetSite();
  }

  // Maps a client y position to a row, or to -1 outside the rows. Negative values are turned away
  // first because division rounds towards zero: with a height of 20, -5 would land in row 0.
  int RowAt(int y) const {
    if (y < 0) return -1;
    const int row = y / kShellViewRowHeight;
    return static_cast<size_t>(row) < items_.size() ? row : -1;
  }
  // Stores the row, -1 for none, before telling the dialog, so a GetSelectedItem made from
  // OnStateChange sees the new selection. Choosing the same row again sends nothing.
  void Select(int row) {
    if (row == selected_) return;
    selected_ = row;
    if (ICommDlgBrowser* dialog = DialogBrowser()) {
      dialog->OnStateChange(static_cast<IShellView*>(this), CDBOSC_SELCHANGE);
      dialog->Release();
    }
  }
  void ContextMenu() {
    ICommDlgBrowser* dialog = DialogBrowser();
    if (dialog == nullptr) return;
    ICommDlgBrowser2* dialog2 = nullptr;
    if (SUCCEEDED(dialog->QueryInterface(IID_ICommDlgBrowser2, reinterpret_cast<void**>(&dialog2))) && dialog2 != nullptr) {
      dialog2->Notify(static_cast<IShellView*>(this), CDB2N_CONTEXTMENU_START);
      // No menu is shown: the default entry's text is only asked for, as a menu would be.
      char16_t text[80] = {};
      dialog2->GetDefaultMenuText(static_cast<IShellView*>(this), text, 80);
      dialog2->Notify(static_cast<IShellView*>(this), CDB2N_CONTEXTMENU_DONE);
      dialog2->Release();
    }
    dialog->Release();
  }
  // Looks the dialog up through the site's service provider on each call. The result carries a
  // reference that the caller must release; null stands for no site, no provider or no such
  // service.
  ICommDlgBrowser* DialogBrowser() const {
    if (site_ == nullptr) return nullptr;
    IServiceProvider* provider = nullptr;
    if (FAILED(site_->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider))) || provider == nullptr)
      return nullptr;
    ICommDlgBrowser* dialog = nullptr;
    if (FAILED(provider->QueryService(IID_ICommDlgBrowser, IID_ICommDlgBrowser, reinterpret_cast<void**>(&dialog))))
      dialog = nullptr;
    provider->Release();
    return dialog;
  }

  std::atomic<ULONG> refs_{1};
  IUnknown* site_;
  HWND window_ = nullptr;
  std::vector<PrintDestination> items_;
  int selected_ = -1;
};

// The window finds its view through the user data. That is null while CreateWindowExW runs and
// after DropWindow, and messages in those spans get default handling.
LRESULT CALLBACK ShellViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* view = reinterpret_cast<FolderView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return view->Handle(window, message, wParam, lParam);
}

// The static is initialised once, so later calls reuse the first result, failure included. A class
// that already exists counts as success.
bool RegisterShellViewClass() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    // Without this style Windows sends a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK, and
    // the default command would not run.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &ShellViewProcedure;
    wc.lpszClassName = kShellViewClass;
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Turns the rectangle's edges into a size: left 10 and right 110 give a width of 100. The window
// then points to this object without holding a reference, so DropWindow must break the tie before
// the object dies.
bool FolderView::MakeWindow(HWND parent, const RECT& rect) {
  if (!RegisterShellViewClass()) return false;
  window_ = CreateWindowExW(0, kShellViewClass, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left, rect.top,
                            rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
  if (window_ == nullptr) return false;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

// Holds at most one view at a time. A caller sets the site first, so that the view gets it, then
// calls Initialize and BrowseToIDList; after that the view can be reached through GetCurrentView.
class ExplorerBrowser final : public IExplorerBrowser, public IObjectWithSite {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IExplorerBrowser) {
      *object = static_cast<IExplorerBrowser*>(this);
    } else if (riid == IID_IObjectWithSite) {
      *object = static_cast<IObjectWithSite*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IObjectWithSite
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot drop its last reference in between.
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    // The view asks the site it had when it was filled; a site taken away is gone for it too.
    if (site == nullptr && view_ != nullptr) view_->ForgetSite();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override {
    if (site == nullptr) return E_POINTER;
    *site = nullptr;
    if (site_ == nullptr) return E_FAIL;
    return site_->QueryInterface(riid, site);
  }

  // IExplorerBrowser
  HRESULT STDMETHODCALLTYPE Initialize(HWND parent, const RECT* rect, const FOLDERSETTINGS* settings) override {
    if (rect == nullptr) return E_POINTER;
    if (parent == nullptr || !IsWindow(parent)) return E_INVALIDARG;
    // A set parent_ marks the browser as initialised; Destroy clears it, after which Initialize
    // can be called again.
    if (parent_ != nullptr) return E_UNEXPECTED;
    parent_ = parent;
    rect_ = *rect;
    if (settings != nullptr) settings_ = *settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Destroy() override {
    DropView();
    parent_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRect(HDWP__**, RECT rect) override {
    rect_ = rect;
    if (view_ != nullptr) view_->Move(rect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPropertyBag(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEmptyText(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFolderSettings(const FOLDERSETTINGS* settings) override {
    if (settings == nullptr) return E_POINTER;
    settings_ = *settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IExplorerBrowserEvents*, DWORD* cookie) override {
    if (cookie != nullptr) *cookie = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOptions(EXPLORER_BROWSER_OPTIONS options) override {
    options_ = options;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOptions(EXPLORER_BROWSER_OPTIONS* options) override {
    if (options == nullptr) return E_POINTER;
    *options = options_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BrowseToIDList(PCUIDLIST_RELATIVE list, UINT) override {
    if (parent_ == nullptr) return E_UNEXPECTED;
    if (list == nullptr) return E_INVALIDARG;
    // browsed_ is set only at the end of a successful browse, so failed attempts do not use up the
    // single navigation.
    if ((options_ & EBO_NAVIGATEONCE) != 0 && browsed_) return E_FAIL;
    if (!QivPlat::IsPrintersFolderList(list)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    // The destinations are read before the old view is dropped, so an unreachable scheduler leaves
    // the present view in place.
    std::vector<PrintDestination> destinations;
    if (!ReadPrintDestinations(destinations)) return HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
    DropView();
    auto* view = new (std::nothrow) FolderView(site_);
    if (view == nullptr) return E_OUTOFMEMORY;
    if (!view->MakeWindow(parent_, rect_)) {
      // Fetched before Release, whose clean-up may change the thread's last error.
      const DWORD error = GetLastError();
      view->Release();
      return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // The window already exists when the dialog is asked about the destinations, but view_ is not
    // set yet, so GetCurrentView still returns E_FAIL during those calls.
    view->Fill(destinations);
    view_ = view;
    browsed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BrowseToObject(IUnknown*, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FillFromObject(IUnknown*, EXPLORER_BROWSER_FILL_FLAGS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveAll() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentView(REFIID riid, void** view) override {
    if (view == nullptr) return E_POINTER;
    *view = nullptr;
    if (view_ == nullptr) return E_FAIL;
    return view_->QueryInterface(riid, view);
  }

  static HRESULT Make(REFIID riid, void** object) {
    auto* made = new (std::nothrow) ExplorerBrowser;
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
  }

 private:
  ~ExplorerBrowser() {
    DropView();
    if (site_ != nullptr) site_->Release();
  }
  // A holder from GetCurrentView may keep the view object beyond this point, so the window is
  // destroyed explicitly rather than left to the view's destructor.
  void DropView() {
    if (view_ == nullptr) return;
    view_->DropWindow();
    view_->Release();
    view_ = nullptr;
  }

  std::atomic<ULONG> refs_{1};
  IUnknown* site_ = nullptr;
  HWND parent_ = nullptr;
  RECT rect_{};
  FOLDERSETTINGS settings_{};
  EXPLORER_BROWSER_OPTIONS options_ = EBO_NONE;
  bool browsed_ = false;
  FolderView* view_ = nullptr;
};

// Registers Make for the class id during static initialisation, so that CoCreateInstance can find
// it.
const bool g_explorerBrowserRegistered = QivPlat::RegisterBuiltInClass(CLSID_ExplorerBrowser, &ExplorerBrowser::Make);

}  // namespace
