// The printer dialog and the site service of its explorer browser: see printerdialog.h.
#include "clients/online/wincx/host/printerdialog.h"

#include <atomic>
#include <cstring>
#include <new>

#include "clients/common/logs/cxtrace.h"
#include "plat/com.h"
#include "plat/shellitem.h"
#include "qiv/gui/gui/graphics/resource.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::WideStr;

// The explorer browser's options and view: tiles, one selection, no edge and no column header;
// navigating once, without a border.
constexpr UINT kPrinterViewMode = 6;
constexpr UINT kPrinterViewFlags = 0x800240;
constexpr EXPLORER_BROWSER_OPTIONS kPrinterBrowserOptions = 65;
// Room below the view for the buttons.
constexpr LONG kPrinterButtonRoom = 40;

// One object with one reference count behind two interfaces: the service provider itself and the
// browser_ member, which passes its IUnknown calls back here. A reference taken through either
// keeps both alive, and the last Release through either deletes the whole.
class PrinterFolderSiteService final : public IServiceProvider {
 public:
  PrinterFolderSiteService(HWND dialog, const WideStr& caption) : browser_(*this), dialog_(dialog), caption_(caption) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered with the IServiceProvider pointer whichever interface is asked, since
    // DialogBrowser forwards its query here. COM compares objects by that pointer, so it must stay
    // the same.
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) {
      *object = static_cast<IServiceProvider*>(this);
    } else if (riid == IID_ICommDlgBrowser || riid == IID_ICommDlgBrowser2) {
      *object = static_cast<ICommDlgBrowser2*>(&browser_);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone once delete this has run.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The service id only opens the door; riid then picks the interface through QueryInterface, so
    // both ICommDlgBrowser and ICommDlgBrowser2 can be had under this one service.
    if (service == IID_ICommDlgBrowser) return QueryInterface(riid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  class DialogBrowser final : public ICommDlgBrowser2 {
   public:
    explicit DialogBrowser(PrinterFolderSiteService& owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override { return owner_.QueryInterface(riid, object); }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
    // The dialog selects the printer; the view opens no queue.
    HRESULT STDMETHODCALLTYPE OnDefaultCommand(IShellView*) override {
      // Posted, not sent, so the view's call returns before the dialog reads the selection and
      // hides itself.
      PostMessageW(owner_.dialog_, kMsgPrinterSelected, 0, 0);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStateChange(IShellView*, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IncludeObject(IShellView*, PCUITEMID_CHILD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Notify(IShellView*, DWORD notification) override {
      if (notification == CDB2N_CONTEXTMENU_START) Trace(kTraceInfo, "|PFOL|ctx menu|>>>|");
      if (notification == CDB2N_CONTEXTMENU_DONE) Trace(kTraceInfo, "|PFOL|ctx menu|<<<|");
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultMenuText(IShellView*, LPWSTR buffer, int size) override {
      if (buffer == nullptr) return E_POINTER;
      const unsigned length = owner_.caption_.GetLen();
      // The sign is tested before the cast: -1 as unsigned would pass for a huge buffer. Equal
      // lengths are refused too, as a caption of 6 units needs 7 with its terminator. The buffer
      // stays untouched on S_FALSE.
      if (size <= 0 || length >= static_cast<unsigned>(size)) return S_FALSE;
      std::memcpy(buffer, owner_.caption_.GetStr(), length * sizeof(char16_t));
      buffer[length] = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetViewFlags(DWORD* flags) override {
      if (flags != nullptr) *flags = 0;
      return S_OK;
    }

   private:
    PrinterFolderSiteService& owner_;
  };

  // Private, so the object cannot live on the stack or be deleted from outside; Release is the way
  // to end it.
  ~PrinterFolderSiteService() = default;

  DialogBrowser browser_;
  // Starts at one, which is the reference CreatePrinterFolderSiteService hands to its caller.
  std::atomic<ULONG> count_{1};
  HWND dialog_;
  WideStr caption_;
};

}  // namespace

HRESULT CreatePrinterFolderSiteService(HWND dialog, const WideStr& selectCaption, IServiceProvider** service) {
  if (service == nullptr) return E_POINTER;
  *service = new (std::nothrow) PrinterFolderSiteService(dialog, selectCaption);
  return *service != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The site service is made before AttachBrowser, which hands it to the browser. If it cannot be
// made, service_ stays null and the dialog goes on without a site.
PrinterFolderHostDialog::PrinterFolderHostDialog(const AnsiStr& selectCaption, const AnsiStr& cancelCaption)
    : QivGuiGui::DialogWindow(nullptr, QivGuiGui::ResID(kPrinterDialogResource)), select_(this, 1), cancel_(this, 2) {
  if (FAILED(CreatePrinterFolderSiteService(GetHandle(), WideStr(selectCaption), &service_))) service_ = nullptr;
  result_ = WideStr();
  select_.SetText(selectCaption);
  cancel_.SetText(cancelCaption);
  AttachBrowser();
}

PrinterFolderHostDialog::~PrinterFolderHostDialog() {
  DetachBrowser();
  result_ = WideStr();
}

long long PrinterFolderHostDialog::GenericEvent(QivGuiGui::Event& e) {
  if (e.GetCode() != kMsgPrinterSelected) {
    e.DoDefault();
    return 0;
  }
  e.NoDefault();
  PrinterSelected();
  return 1;
}

void PrinterFolderHostDialog::ButtonClk(QivGuiGui::ControlEvt& e) {
  // The ids are those given to select_ and cancel_ in the constructor.
  if (e.GetID() == 1) PrinterSelected();
  if (e.GetID() == 2) Hide(0);
}

int PrinterFolderHostDialog::Show() {
  // A null browser_ means AttachBrowser failed and has already hidden the dialog, so there is no
  // view to wait on.
  if (browser_ == nullptr) return GetResult();
  return DialogWindow::Show();
}

void PrinterFolderHostDialog::AttachBrowser() {
  HWND window = GetHandle();
  PIDLIST_ABSOLUTE folder = nullptr;
  // The folder is resolved before a browser is created. When this fails, browser_ stays null, the
  // block below is skipped and this hr is the one traced.
  HRESULT hr = SHParseDisplayName(kPrintersFolderParsingName, nullptr, &folder, 0, nullptr);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_ExplorerBrowser, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IID_IExplorerBrowser, reinterpret_cast<void**>(&browser_));
    if (FAILED(hr)) browser_ = nullptr;
  }
  if (browser_ != nullptr) {
    IObjectWithSite* withSite = nullptr;
    if (SUCCEEDED(browser_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite))) && withSite != nullptr) {
      // The site is set before Initialize and BrowseToIDList, so that the view can already find
      // the dialog's ICommDlgBrowser while it is being created.
      withSite->SetSite(service_);
      withSite->Release();
    }
    RECT rect{};
    GetClientRect(window, &rect);
    rect.bottom -= kPrinterButtonRoom;
    const FOLDERSETTINGS settings{kPrinterViewMode, kPrinterViewFlags};
    browser_->SetOptions(kPrinterBrowserOptions);
    hr = browser_->Initialize(window, &rect, &settings);
    if (SUCCEEDED(hr)) hr = browser_->BrowseToIDList(folder, SBSP_SAMEBROWSER);
  }
  // The id list was allocated by SHParseDisplayName and belongs to this method, so it is freed on
  // success and failure alike.
  if (folder != nullptr) ILFree(folder);
  if (FAILED(hr) || browser_ == nullptr) {
    Trace(kTraceError, FmtArgs("|PFOL|no printers folder|0x%08X|", static_cast<unsigned>(hr)));
    // The view is not there: a browser that could not show the folder is of no use to the dialog.
    DetachBrowser();
    Hide(0);
  }
}

// Both the select button and the posted message end here. The result is cleared first, so an empty
// selection or a failed call gives an empty name and not the one from an earlier showing.
void PrinterFolderHostDialog::PrinterSelected() {
  result_ = WideStr();
  IFolderView2* view = nullptr;
  if (browser_ != nullptr && SUCCEEDED(browser_->GetCurrentView(IID_IFolderView2, reinterpret_cast<void**>(&view))) &&
      view != nullptr) {
    int index = -1;
    // Searching from -1 starts at the first item. The test is for S_OK and not SUCCEEDED, because
    // no selection is reported as S_FALSE, a success code that comes without a usable index.
    if (view->GetSelectedItem(-1, &index) == S_OK) {
      IShellItem2* item = nullptr;
      if (SUCCEEDED(view->GetItem(index, IID_IShellItem2, reinterpret_cast<void**>(&item))) && item != nullptr) {
        TakeItemName(item);
        item->Release();
      }
    }
    view->Release();
  }
  Trace(kTraceInfo, FmtArgs("|PFOL|selected|%s|", AnsiStr(result_).GetStr()));
  Hide(0);
}

void PrinterFolderHostDialog::TakeItemName(IShellItem2* item) {
  // The parsing name is preferred; the display name is asked for only when the first round left
  // result_ empty.
  for (SIGDN form : {SIGDN_PARENTRELATIVEPARSING, SIGDN_NORMALDISPLAY}) {
    if (result_.GetLen() != 0) return;
    LPWSTR name = nullptr;
    if (SUCCEEDED(item->GetDisplayName(form, &name)) && name != nullptr) result_ = WideStr(name);
    // The shell allocates the string for the caller, so it is freed in the same round.
    if (name != nullptr) CoTaskMemFree(name);
  }
}

// Runs from AttachBrowser on failure and again from the destructor. Both pointers are nulled on
// the way, so a second call does nothing.
void PrinterFolderHostDialog::DetachBrowser() {
  IServiceProvider* service = service_;
  service_ = nullptr;
  if (browser_ != nullptr) {
    IObjectWithSite* withSite = nullptr;
    if (SUCCEEDED(browser_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite))) && withSite != nullptr) {
      // Clearing the site makes the browser let go of the service before the dialog gives up its
      // own reference below.
      withSite->SetSite(nullptr);
      withSite->Release();
    }
  }
  if (service != nullptr) service->Release();
  if (browser_ != nullptr) {
    IExplorerBrowser* browser = browser_;
    browser_ = nullptr;
    browser->Release();
  }
}

}  // namespace CX
