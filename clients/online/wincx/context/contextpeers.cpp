// The user context's calls to later work: see contextpeers.h.
#include "clients/online/wincx/context/contextpeers.h"

#include <atomic>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// Never destroyed: a context whose last reference goes with a native call's thread may die while
// the process exits, after the statics of this library are gone.
IContextPeers& WaitingPeers() {
  static IContextPeers* const waiting = new IContextPeers;
  return *waiting;
}
std::atomic<IContextPeers*> g_peers{nullptr};

}  // namespace

void SetContextPeers(IContextPeers* peers) { g_peers.store(peers, std::memory_order_release); }

IContextPeers& GetContextPeers() {
  IContextPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : WaitingPeers();
}

}  // namespace CX
