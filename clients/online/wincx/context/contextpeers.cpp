// The user context's calls to later work: see contextpeers.h.
#include "clients/online/wincx/context/contextpeers.h"

#include <atomic>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

void Waiting(const char* name, const AnsiStr& argument = AnsiStr("")) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] %s [%s]", name, argument.GetStr()));
}

// Never destroyed: a context whose last reference goes with a native call's thread may die while
// the process exits, after the statics of this library are gone.
IContextPeers& WaitingPeers() {
  static IContextPeers* const waiting = new IContextPeers;
  return *waiting;
}
std::atomic<IContextPeers*> g_peers{nullptr};

}  // namespace

void IContextPeers::InitializeMonitoring(QrnUserContext& cx) { cx.InitializeMonitoring(); }
void IContextPeers::ShutdownMonitoring(QrnUserContext& cx) { cx.ShutdownMonitoring(); }
HRESULT IContextPeers::Upload(QrnUserContext& cx, AnsiStr& error, const AnsiStr& url, const AnsiStr& body,
                              AnsiStr& response) {
  return cx.UploadMonitoring(error, url, body, response);
}
void IContextPeers::Exit(QrnUserContext& cx, bool wait) { cx.Exit(wait); }
AnsiStr IContextPeers::ChoosePrinter(QrnUserContext&, const AnsiStr& caption, const AnsiStr&, const AnsiStr&) {
  Waiting("PrinterFolderHostDialog", caption);
  return AnsiStr("");
}

void SetContextPeers(IContextPeers* peers) { g_peers.store(peers, std::memory_order_release); }

IContextPeers& GetContextPeers() {
  IContextPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : WaitingPeers();
}

}  // namespace CX
