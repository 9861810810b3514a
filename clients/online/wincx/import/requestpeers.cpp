// The defaults of what the import's server requests hand on: see requestpeers.h.
#include "clients/online/wincx/import/requestpeers.h"

#include <atomic>

namespace CX {

// ReadMatch, EvaluateMatches, TakeContactResult, MatchingFinished and PropagateContainer answer
// with the matching itself (importmatching.cpp), the upload members with the upload stage
// (uploadstage.cpp).

namespace {
IImportRequestPeers g_importRequestDefaults;
std::atomic<IImportRequestPeers*> g_importRequestPeers{nullptr};
}  // namespace

void SetImportRequestPeers(IImportRequestPeers* peers) { g_importRequestPeers.store(peers, std::memory_order_release); }
IImportRequestPeers& GetImportRequestPeers() {
  IImportRequestPeers* peers = g_importRequestPeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_importRequestDefaults;
}

}  // namespace CX
