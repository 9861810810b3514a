// Web applications in windows of the desktop client: see appload.h.
#include "clients/online/wincx/webapp/appload.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "qiv/etc/tp/source/tpmetadata/denotation.h"
#include "plat/process.h"
#include "plat/variant.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Registry;
using QivGuiBase::Val;
using QivGuiBase::WideStr;

namespace {

std::string Text(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return AnsiStr::Compare(a.c_str(), b.c_str(), true) == 0;
}

std::vector<std::string> SplitQuery(const std::string& query) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    if (end > at) pieces.push_back(query.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}


uint32_t VAppModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (vApp)");
  return module;
}

BSTR MakeBstr(const AnsiStr& text) {
  const WideStr wide(text);
  return SysAllocString(wide.GetStr());
}

// The texts of a command's output: one text, an array of texts, or any value as its text.
void ReadTexts(VARIANT& out, std::vector<WideStr>& results) {
  if (out.vt == VT_BSTR) {
    results.emplace_back(out.bstrVal != nullptr ? out.bstrVal : u"");
    return;
  }
  if (out.vt == (VT_ARRAY | VT_BSTR) && out.parray != nullptr) {
    LONG low = 0, high = -1;
    SafeArrayGetLBound(out.parray, 1, &low);
    SafeArrayGetUBound(out.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
      void* element = nullptr;
      if (SUCCEEDED(SafeArrayPtrOfIndex(out.parray, &i, &element)) && element != nullptr) {
        const BSTR item = *static_cast<BSTR*>(element);
        results.emplace_back(item != nullptr ? item : u"");
      }
    }
    return;
  }
  VARIANT text;
  VariantInit(&text);
  if (SUCCEEDED(VariantChangeType(&text, &out, 0, VT_BSTR))) results.emplace_back(text.bstrVal != nullptr ? text.bstrVal : u"");
  VariantClear(&text);
}

AnsiStr UriText(const QivGuiBase::UriReference& uri) {
  std::string text;
  if (uri.Scheme().IsPresent()) text += Text(uri.GetScheme()) + ":";
  if (uri.Authority().IsPresent()) text.append("//").append(Text(uri.GetAuthority()));
  text += Text(uri.GetPath());
  if (uri.Query().IsPresent()) text.append("?").append(Text(uri.GetQuery()));
  if (uri.Fragment().IsPresent()) text.append("#").append(Text(uri.GetFragment()));
  return AnsiStr(text.c_str());
}

}  // namespace

AnsiStr VAppObjectFromUrl(const QivGuiBase::UriReference& url, AnsiStr& displayName) {
  AnsiStr app, ax;
  for (const std::string& piece : SplitQuery(Text(url.GetQuery()))) {
    const size_t equal = piece.find('=');
    const std::string name = Text(QivGuiBase::UnEscapeURL(AnsiStr(piece.substr(0, equal).c_str())));
    const bool isApp = SameNameIgnoringCase(name, "venv_app");
    if (!isApp && !SameNameIgnoringCase(name, "ax")) continue;
    const AnsiStr value =
        QivGuiBase::UnEscapeURL(AnsiStr(equal == std::string::npos ? "" : piece.substr(equal + 1).c_str()));
    const QivTP::ObjectDenotation denotation(value.GetStr());
    if (denotation.length == 0) continue;
    (isApp ? app : ax) = denotation.denotation;
  }
  const AnsiStr object = app.GetLen() != 0 ? app : ax;
  displayName = object.GetLen() != 0 ? GetText(object, AnsiStr("")) : AnsiStr("");
  if (displayName.GetLen() == 0) displayName = GetProductDisplayName();
  return object;
}

Registry MakeVAppRegistryKey(const Registry& base, const AnsiStr& object) {
  Registry key(base);
  key.Append(AnsiStr("apps"));
  key.Append(KroBase::MakeObjectKey(object));
  return key;
}

bool RegReadAppWindow(const Registry& appKey, HWND& window) {
  window = nullptr;
  const std::string text = Text(appKey.Read(AnsiStr("window"), AnsiStr("handle"), AnsiStr("")));
  bool digits = !text.empty() && text.size() <= 20;
  for (const char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    const HWND candidate = errno == 0 ? reinterpret_cast<HWND>(static_cast<uintptr_t>(value)) : nullptr;
    if (candidate != nullptr && IsWindow(candidate)) {
      window = candidate;
      return true;
    }
  }
  if (!text.empty()) appKey.RemoveKey(AnsiStr("window"));
  return false;
}

bool RegWriteVApp(const Registry& appKey, const VAppValues& values) {
  bool written = appKey.Write(AnsiStr(""), values.displayName) && appKey.Write(AnsiStr("url"), values.url) &&
                 appKey.Write(AnsiStr("pos"), AnsiStr("appmode"),
                              QivGuiBase::FmtArgs("%lld", static_cast<long long>(values.appMode))) &&
                 appKey.Write(AnsiStr("pos"), AnsiStr("appparent"), values.appParent) &&
                 appKey.Write(AnsiStr("source"), values.source) &&
                 appKey.Write(AnsiStr("source"), AnsiStr("type"), values.type);
  if (written && (values.target.GetLen() != 0 || values.decryption != 0))
    written = appKey.Write(AnsiStr("target"), values.target) &&
              appKey.Write(AnsiStr("target"), AnsiStr("sink"), values.sink) &&
              appKey.Write(AnsiStr("target"), AnsiStr("decryption"), QivGuiBase::FmtArgs("%u", values.decryption));
  return written && appKey.Write(AnsiStr("context"), AnsiStr("data"), values.dataLocation) &&
         appKey.Write(AnsiStr("context"), AnsiStr("UserId"), values.userId);
}

namespace {

// The lock under which a port's references are counted and GWLP_USERDATA of its window is read and
// cleared: a writer's reference is taken before the window can drop its own.
CRITICAL_SECTION& PortsLock() {
  static CRITICAL_SECTION* const lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  return *lock;
}

DWORD PortSpinCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 1 ? 4000 : 0;
}

AppWindowData* TakePort(HWND window, bool detach) {
  EnterCriticalSection(&PortsLock());
  auto* port = reinterpret_cast<AppWindowData*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (port != nullptr) {
    if (detach) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    } else {
      ++port->references;
    }
  }
  LeaveCriticalSection(&PortsLock());
  return port;
}

void DropPort(AppWindowData* port) {
  EnterCriticalSection(&PortsLock());
  const bool last = --port->references == 0;
  LeaveCriticalSection(&PortsLock());
  if (!last) return;
  DeleteCriticalSection(&port->lock);
  port->~AppWindowData();
  QivGuiBase::FreeParticle(sizeof(AppWindowData), port);
}

}  // namespace

bool BrowserInvocationPort::Attach(HWND window) {
  void* block = QivGuiBase::AllocParticle(sizeof(AppWindowData));
  if (block == nullptr) return false;
  auto* port = new (block) AppWindowData;
  const DWORD spin = PortSpinCount();
  if (spin != 0) {
    InitializeCriticalSectionAndSpinCount(&port->lock, spin);
  } else {
    InitializeCriticalSection(&port->lock);
  }
  EnterCriticalSection(&PortsLock());
  auto* previous = reinterpret_cast<AppWindowData*>(SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(port)));
  LeaveCriticalSection(&PortsLock());
  if (previous != nullptr) DropPort(previous);
  return true;
}

bool BrowserInvocationPort::Detach(HWND window) {
  AppWindowData* port = TakePort(window, true);
  if (port == nullptr) return false;
  DropPort(port);
  return true;
}

bool BrowserInvocationPort::Post(HWND window, const AnsiStr& text, UINT message) {
  if (message != kMsgAppNavigate && message != kMsgAppPost) return false;
  AppWindowData* port = TakePort(window, false);
  if (port == nullptr) return false;
  EnterCriticalSection(&port->lock);
  (message == kMsgAppNavigate ? port->nextAddress : port->nextMessage) = text;
  LeaveCriticalSection(&port->lock);
  const bool posted = PostMessageW(window, message, 0, 0) != FALSE;
  DropPort(port);
  return posted;
}

bool BrowserInvocationPort::Pending(HWND window, UINT message, AnsiStr& text) {
  AppWindowData* port = TakePort(window, false);
  if (port == nullptr) return false;
  EnterCriticalSection(&port->lock);
  text = message == kMsgAppPost ? port->nextMessage : port->nextAddress;
  LeaveCriticalSection(&port->lock);
  DropPort(port);
  return true;
}

AnsiStr IServerConnectionPeers::TransformUri(const AnsiStr& base, const std::vector<AnsiStr>& removed,
                                             const AnsiStr& path, const std::vector<UriArgTransfer>& transfers,
                                             const AnsiStr& arguments) {
  std::vector<const char*> segments;
  for (const AnsiStr& name : removed) segments.push_back(name.GetStr());
  // The records change as they are used: the caller's stay as they were.
  std::vector<UriArgTransfer> records = transfers;
  return QivTP::TransformUri(QivGuiBase::UriReference(base), segments.data(), static_cast<uint32_t>(segments.size()),
                             path.GetStr(), records.data(), static_cast<uint32_t>(records.size()), arguments.GetStr());
}

// ---- The user context's side ----

void QrnUserContext::MsgSend_AppLoad(NativeArgs& args) {
  const AnsiStr ax = RequestText(args.indata, "ax");
  const AnsiStr extra = RequestText(args.indata, "args");
  const std::vector<UriArgTransfer> transfers{UriArgTransfer{0, AnsiStr("ax"), ax}};
  const AnsiStr url =
      GetServerConnectionPeers().TransformUri(workspace_.GetDomainHref(), {}, AnsiStr(kAppLoadPath), transfers, extra);
  const HRESULT hr = App2020(QivGuiBase::UriReference(url), 0, AnsiStr(""), AnsiStr(""), AnsiStr(""), AnsiStr(""),
                             AnsiStr(""), 0, true);
  if (FAILED(hr)) args.faildata = Val(MakeFailDataFromHr(args.request, hr));
}

HRESULT QrnUserContext::App2020(const QivGuiBase::UriReference& url, int64_t appMode, const AnsiStr& appParent,
                                const AnsiStr& source, const AnsiStr& type, const AnsiStr& target, const AnsiStr& sink,
                                uint32_t decryption, bool navigate) {
  // 1
  const AnsiStr address = UriText(url);
  const AnsiStr query = url.GetQuery();
  QivGuiTrace::TraceStr(kTraceCategory, 2, "ZorelCX", __FILE__, __LINE__,
                        QivGuiBase::FmtArgs("|VAPP|       load|%s|", query.GetStr()).GetStr());
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|           |%s|%s|", syncContext_.GetDomainHref().GetStr(),
                                        syncContext_.GetUserId().GetStr()));
  // 2
  AnsiStr displayName;
  const AnsiStr object = VAppObjectFromUrl(url, displayName);
  const Registry appKey = MakeVAppRegistryKey(syncContext_.GetRegistry(), object);
  // 3
  HWND window = nullptr;
  if (RegReadAppWindow(appKey, window)) {
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(window);
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|     window|%p|exists, activated|", static_cast<void*>(window)));
    if (navigate && BrowserInvocationPort::Post(window, address, kMsgAppNavigate))
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|   navigate|%s|", address.GetStr()));
    return 1;
  }
  // 4
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  transaction.Fire(VAppModule(), 1401, query, QivGuiBase::FmtArgs("%s|%s", source.GetStr(), target.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|     source|%s|type|%s|", source.GetStr(), type.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|     target|%s|", target.GetStr()));
  VAppValues values;
  values.displayName = displayName;
  values.url = address;
  values.appMode = appMode;
  values.appParent = appParent;
  values.source = source;
  values.type = type;
  values.target = target;
  values.sink = sink;
  values.decryption = decryption;
  values.dataLocation = syncContext_.MakeDataLocation().GetName();
  values.userId = syncContext_.GetUserId();
  RegWriteVApp(appKey, values);
  // 5
  if (GetAppLoadPeers().EnsureLoggedIn(*this, transaction)) return 1;
  // 6
  const AnsiStr token = credentials_.GetToken();
  ForwardToken(credentials_, GetMonitoringNumber(), &transaction, workspace_, syncContext_, token);
  AnsiStr cookies = AnsiStr("QRN=") + credentials_.GetToken();
  for (const AnsiStr& cookie : credentials_.GetExternalCookies()) cookies += AnsiStr(";") + cookie;
  return ExecAppCommand(appKey.GetPath(), cookies, nullptr, false);
}

HRESULT QrnUserContext::ExecAppCommand(const AnsiStr& appKey, const AnsiStr& arguments, std::vector<WideStr>* results,
                                       bool wait) {
  // 1, 2
  if (results != nullptr) results->clear();
  IOleCommandTarget* container = webViewHost_;
  if (container == nullptr) return E_NOTIMPL;
  // 3
  VARIANT frameValue;
  VariantInit(&frameValue);
  HRESULT hr = container->Exec(nullptr, 2, OLECMDEXECOPT_DODEFAULT, nullptr, &frameValue);
  if (FAILED(hr)) return hr;
  if (frameValue.vt != VT_UNKNOWN) {
    VariantClear(&frameValue);
    return DISP_E_TYPEMISMATCH;
  }
  if (frameValue.punkVal == nullptr) return E_UNEXPECTED;
  IOleCommandTarget* frame = nullptr;
  hr = frameValue.punkVal->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&frame));
  VariantClear(&frameValue);
  if (FAILED(hr)) return hr;
  if (frame == nullptr) return OLE_E_BLANK;
  if (results == nullptr || wait) {
    // 4
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_BSTR;
    in.bstrVal = MakeBstr(appKey);
    out.vt = VT_BSTR;
    out.bstrVal = MakeBstr(arguments);
    hr = frame->Exec(nullptr, 2, OLECMDEXECOPT_DODEFAULT, &in, &out);
    VariantClear(&in);
    VariantClear(&out);
    if (FAILED(hr)) {
      hr = frame->Exec(nullptr, 45, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
    } else if (wait) {
      VARIANT answer;
      VariantInit(&answer);
      hr = frame->Exec(nullptr, 0, OLECMDEXECOPT_DODEFAULT, nullptr, &answer);
      if (results != nullptr) ReadTexts(answer, *results);
      VariantClear(&answer);
      if (webViewHost_ == nullptr) PostQuitMessage(0);
    }
  } else {
    // 5
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_BSTR;
    in.bstrVal = MakeBstr(appKey);
    hr = frame->Exec(nullptr, 6, OLECMDEXECOPT_DODEFAULT, &in, &out);
    ReadTexts(out, *results);
    VariantClear(&in);
    VariantClear(&out);
  }
  // 6
  frame->Release();
  return hr;
}

// ---- What the application calls and loads reach of other work ----

namespace {
std::atomic<IAppLoadPeers*> g_appLoadPeers{nullptr};
}  // namespace

bool IAppLoadPeers::EnsureLoggedIn(QrnUserContext& cx, Monitoring::MonTransaction& transaction) {
  return cx.EnsureLoggedIn(transaction, true);
}

void SetAppLoadPeers(IAppLoadPeers* peers) { g_appLoadPeers.store(peers, std::memory_order_release); }
IAppLoadPeers& GetAppLoadPeers() {
  static IAppLoadPeers direct;
  IAppLoadPeers* peers = g_appLoadPeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : direct;
}

}  // namespace CX
