// What the browser host's objects share: see hostpeers.h.
#include "clients/online/wincx/host/hostpeers.h"

#include <atomic>
#include <new>

#include "clients/base/events/monitoringmodules.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/host/nested.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// A host object whose members later work builds: the page finds none of them.
class WaitingObject final : public IDispatch {
 public:
  explicit WaitingObject(const char* name) : name_(name) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) return Answer<IDispatch>(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.Up(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = 0;
    if (count_.Down(left)) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    TraceWaiting(name_, names != nullptr && count != 0 && names[0] != nullptr ? AnsiStr(names[0]) : AnsiStr(""));
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    TraceWaiting(name_, QivGuiBase::FmtArgs("%d", static_cast<int>(member)));
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ~WaitingObject() = default;
  const char* name_;
  PlainCount count_;
};

HRESULT MakeWaiting(const char* name, IDispatch** object) {
  if (object == nullptr) return E_POINTER;
  *object = new (std::nothrow) WaitingObject(name);
  return *object != nullptr ? S_OK : E_OUTOFMEMORY;
}

IHostPeers g_defaults;
std::atomic<IHostPeers*> g_peers{nullptr};

}  // namespace

void ReportWebView(uint32_t module, const KroBase::WsContext& context, const AnsiStr& text, const AnsiStr& detail) {
  const Monitoring::MonTransaction transaction(module, context, nullptr);
  AnsiStr line = text;
  if (text.GetLen() != 0 && detail.GetLen() != 0) line += ": ";
  line += detail;
  transaction.Fire(GetCxMonitoringModules().vapp, 1401, 0, 8, line);
}

AnsiStr ErrorText(HRESULT result) {
  const AnsiStr text = KroBase::GetCleanErrorMessage(result, 0);
  return text.GetLen() != 0 ? text : QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(result));
}

HRESULT IHostPeers::CreatePageHostObject(IOleCommandTarget*, const GUID&, IOleCommandTarget*, ICoreWebView2Controller*,
                                         const QivGuiBase::WideStr&, IDispatch** object) {
  return MakeWaiting("ModelImplementation", object);
}

HRESULT IHostPeers::GetFrameObject(IOleCommandTarget*, IDispatch** object) {
  return MakeWaiting("BrowserFrame external object", object);
}

void SetHostPeers(IHostPeers* peers) { g_peers.store(peers, std::memory_order_release); }

IHostPeers& GetHostPeers() {
  IHostPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_defaults;
}

}  // namespace CX
