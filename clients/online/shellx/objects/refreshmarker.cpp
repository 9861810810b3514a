#include "clients/online/shellx/objects/refreshmarker.h"

#include <atomic>
#include <cstdio>

#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/objects/actcontext.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/module.h"
#include "plat/shlobj.h"
#include "plat/variant.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/valtext.h"

namespace SxExt {

namespace {

// {FE25F75B-3F52-4733-B151-4252ACDAF5A3}: the online menu's class, the service the marker offers.
constexpr GUID kMarkerService = {0xFE25F75Bu, 0x3F52u, 0x4733u, {0xB1, 0x51, 0x42, 0x52, 0xAC, 0xDA, 0xF5, 0xA3}};

std::atomic<ATOM> g_markerSinkAtom{0};

void MarkerTrace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text.c_str());
}

std::string MarkerLastError() {
  const DWORD code = GetLastError();
  const QivGuiBase::AnsiStr message = KroBase::GetCleanErrorMessage(HRESULT_FROM_WIN32(code), 0);
  return std::to_string(code) + " " + std::string(message.GetStr(), message.GetLen());
}

std::string MarkerText(const QivGuiBase::AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string MarkerPointer(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

HMODULE MarkerModule() { return QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&MarkerTrace)); }

QivGuiBase::WideStr MarkerClassName() { return QivGuiBase::WideStr(KroBase::GetSXClassName()); }

LRESULT CALLBACK MarkerSinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    auto* marker = reinterpret_cast<RefreshMarker*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (marker != nullptr && copy != nullptr && copy->dwData == kSxRefreshCode) {
      // A zero-terminated 8-bit text; the block's end bounds it when the terminator is missing.
      const char* data = static_cast<const char*>(copy->lpData);
      size_t length = 0;
      while (data != nullptr && length < copy->cbData && data[length] != 0) ++length;
      return marker->Refresh(std::string(data != nullptr ? data : "", length));
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void MarkerNotifyShell(LONG event, const std::string& path) {
  const QivGuiBase::WideStr wide{QivGuiBase::AnsiStr(path.c_str(), static_cast<unsigned>(path.size()))};
  SHChangeNotify(event, SHCNF_PATHW, wide.GetStr(), nullptr);
}

}  // namespace

// ---- InvokedParent ----

void InvokedParent::Initialize(const std::string& parent, const std::string& parentIdText, const std::string& object,
                               const std::string& objectId) {
  parentFolder = parent;
  parentId = parentIdText;
  objectFolders.clear();
  objectIds.clear();
  if (!objectId.empty()) {
    objectFolders.push_back(object);
    objectIds.push_back(objectId);
  }
  MarkerTrace(1, "[SXONLINE] marker [" + parentId + "] initialized with [" + objectId + "]");
}

bool InvokedParent::Registered(const std::string& parent, const std::string& parentIdText, const std::string& object,
                               const std::string& objectId) {
  (void)parent;
  if (parentIdText != parentId) return false;
  for (const std::string& listed : objectIds)
    if (listed == objectId) {
      MarkerTrace(2, "[SXONLINE] marker [" + parentId + "] saw selection on [" + objectId + "] again");
      return true;
    }
  objectFolders.push_back(object);
  objectIds.push_back(objectId);
  MarkerTrace(1, "[SXONLINE] marker [" + parentId + "] saw selection on [" + objectId + "]");
  return true;
}

bool InvokedParent::Refreshed(const std::string& objectId) const {
  size_t i = 0;
  while (i < objectIds.size() && objectIds[i] != objectId) ++i;
  if (i == objectIds.size()) {
    MarkerTrace(2, "[SXONLINE] marker [" + parentId + "] never has invoked [" + objectId + "]");
    return false;
  }
  MarkerTrace(1, "[SXONLINE] marker [" + parentId + "] saw attrchange of [" + objectId + "]");
  const std::string& folder = objectFolders[i];
  const QivGuiBase::WideStr wide{QivGuiBase::AnsiStr(folder.c_str(), static_cast<unsigned>(folder.size()))};
  const DWORD attributes = GetFileAttributesW(wide.GetStr());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    HANDLE file = CreateFileW(wide.GetStr(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      MarkerTrace(1, "[SXONLINE] unable to touch [" + folder + "] " + MarkerLastError());
    else
      CloseHandle(file);
  }
  // A failed touch does not keep Explorer from looking again.
  MarkerNotifyShell(SHCNE_UPDATEITEM, folder);
  MarkerNotifyShell(SHCNE_UPDATEDIR, parentFolder);
  return true;
}

// ---- RefreshMarker ----

RefreshMarker::RefreshMarker(IUnknown* site, const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                             const QivGuiBase::AnsiStr& parentFolder, const QivGuiBase::AnsiStr& parentId,
                             const QivGuiBase::AnsiStr& objectFolder, const QivGuiBase::AnsiStr& objectId)
    : ShellAddIn(kMarkerService) {
  LockUp(kLockOnline);
  HRESULT hr = site != nullptr ? ProfferService(site) : E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    IServiceProvider* provider = nullptr;
    IUnknown* browser = nullptr;
    hr = site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider));
    if (SUCCEEDED(hr) && provider == nullptr) hr = OLE_E_BLANK;
    if (SUCCEEDED(hr)) {
      hr = provider->QueryService(SID_SWebBrowserApp, IID_IUnknown, reinterpret_cast<void**>(&browser));
      provider->Release();
      if (SUCCEEDED(hr) && browser == nullptr) hr = OLE_E_BLANK;
      if (FAILED(hr)) hr = OLE_E_BLANK;
    }
    if (SUCCEEDED(hr)) {
      hr = ConnectEvents(browser);
      browser->Release();
    }
    if (FAILED(hr)) {
      // The proffer may hold the marker: keep it alive while it is withdrawn.
      AddRef();
      RevokeService();
      Release();
    }
  }
  if (FAILED(hr)) {
    MarkerTrace(1, "[SXONLINE] failed to initialize marker: " + MarkerText(KroBase::GetCleanErrorMessage(hr, 0)));
    return;
  }
  records_.emplace_back();
  records_.back().Initialize(MarkerText(parentFolder), MarkerText(parentId), MarkerText(objectFolder), MarkerText(objectId));
  QivGuiBase::AnsiStr title = domain;
  title += "|";
  title += user;
  const QivGuiBase::WideStr className = MarkerClassName();
  const QivGuiBase::WideStr wideTitle(title);
  {
    const ExtensionActivation activation;
    sink_ = CreateWindowExW(0, className.GetStr(), wideTitle.GetStr(), WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr,
                            reinterpret_cast<HINSTANCE>(MarkerModule()), nullptr);
  }
  if (sink_ == nullptr) {
    MarkerTrace(1, "[SXONLINE] failed to create marker sink " + MarkerLastError());
    return;
  }
  SetWindowLongPtrW(sink_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  MarkerTrace(1, "[SXONLINE] marker sink " + MarkerPointer(sink_) + " has been created");
}

RefreshMarker::~RefreshMarker() {
  MarkerTrace(1, "[SXONLINE] marker released");
  // A marker that goes without its window's close takes its sink window with it: the window must
  // never point at a freed marker.
  if (sink_ != nullptr) {
    SetWindowLongPtrW(sink_, GWLP_USERDATA, 0);
    DestroyWindow(sink_);
    sink_ = nullptr;
  }
  LockDown(kLockOnline);
}

HRESULT RefreshMarker::Exec(const GUID*, DWORD, DWORD, VARIANT* in, VARIANT*) {
  const QivGuiBase::AnsiStr text(QivGuiBase::GetTextFromValue(in).GetStr());
  QivGuiBase::StrValueIterator values(text, '"', '"', '\\');
  std::string parts[4];
  for (std::string& part : parts) {
    if (!values.ToNext()) break;
    part = MarkerText(values.GetStrValue());
  }
  if (parts[3].empty()) return S_OK;
  for (InvokedParent& record : records_)
    if (record.Registered(parts[0], parts[1], parts[2], parts[3])) return S_OK;
  records_.emplace_back();
  records_.back().Initialize(parts[0], parts[1], parts[2], parts[3]);
  return S_OK;
}

LRESULT RefreshMarker::Refresh(const std::string& objectId) {
  bool any = false;
  for (const InvokedParent& record : records_) any = record.Refreshed(objectId) || any;
  if (!any) MarkerTrace(1, "[SXONLINE] ignoring [" + objectId + "]");
  return 1;
}

void RefreshMarker::LocationChanged(const QivGuiBase::AnsiStr& location) {
  MarkerTrace(1, "RefreshMarker: [" + MarkerText(location) + "]");
}

void RefreshMarker::WindowClosed() {
  MarkerTrace(1, "RefreshMarker: window closed");
  // Revoking may give back the last reference; the marker stays until this call is done.
  AddRef();
  if (sink_ != nullptr) {
    SetWindowLongPtrW(sink_, GWLP_USERDATA, 0);
    if (DestroyWindow(sink_)) {
      MarkerTrace(1, "[SXONLINE] marker sink " + MarkerPointer(sink_) + " has been removed");
      sink_ = nullptr;
    } else {
      MarkerTrace(1, "[SXONLINE] failed to remove marker sink " + MarkerLastError());
    }
  }
  DisconnectEvents();
  RevokeService();
  Release();
}

void RefreshMarker::RegisterSink() {
  if (g_markerSinkAtom.load() != 0) return;
  const QivGuiBase::WideStr className = MarkerClassName();
  WNDCLASSW wc{};
  wc.lpfnWndProc = &MarkerSinkProc;
  wc.cbWndExtra = 8;
  wc.hInstance = reinterpret_cast<HINSTANCE>(MarkerModule());
  wc.lpszClassName = className.GetStr();
  ATOM atom = 0;
  {
    const ExtensionActivation activation;
    atom = RegisterClassW(&wc);
  }
  if (atom == 0) {
    MarkerTrace(1, "[SXONLINE] failed to register marker sink class " + MarkerLastError());
    return;
  }
  g_markerSinkAtom.store(atom);
  MarkerTrace(1, "[SXONLINE] registered marker sink class");
}

void RefreshMarker::UnregisterSink() {
  if (g_markerSinkAtom.load() == 0) return;
  const QivGuiBase::WideStr className = MarkerClassName();
  BOOL unregistered = FALSE;
  {
    const ExtensionActivation activation;
    unregistered = UnregisterClassW(className.GetStr(), reinterpret_cast<HINSTANCE>(MarkerModule()));
  }
  if (unregistered) {
    g_markerSinkAtom.store(0);
    MarkerTrace(1, "[SXONLINE] unregistered marker sink class");
  } else {
    MarkerTrace(1, "[SXONLINE] failed to unregister marker sink class " + MarkerLastError());
  }
}

bool RefreshMarker::SinkRegistered() { return g_markerSinkAtom.load() != 0; }

}  // namespace SxExt
