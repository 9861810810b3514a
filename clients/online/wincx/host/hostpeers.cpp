// What the browser host's objects share: see hostpeers.h.
#include "clients/online/wincx/host/hostpeers.h"

#include <atomic>
#include <new>

#include "clients/base/events/monitoringmodules.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/monitoring/transaction/montransaction.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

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

// The frame's own external object, where the frame has one.
HRESULT IHostPeers::GetFrameObject(IOleCommandTarget* frame, IDispatch** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (frame == nullptr || FAILED(frame->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object))) ||
      *object == nullptr) {
    *object = nullptr;
    return S_FALSE;
  }
  return S_OK;
}

void SetHostPeers(IHostPeers* peers) { g_peers.store(peers, std::memory_order_release); }

IHostPeers& GetHostPeers() {
  IHostPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_defaults;
}

}  // namespace CX
