// The documents work's peers: see docpeers.h.
#include "clients/base/documents/docpeers.h"

#include <atomic>

namespace CX {
namespace {

IDocumentPeers g_waiting;
std::atomic<IDocumentPeers*> g_peers{&g_waiting};

}  // namespace

void SetDocumentPeers(IDocumentPeers* peers) { g_peers.store(peers != nullptr ? peers : &g_waiting); }

IDocumentPeers& GetDocumentPeers() { return *g_peers.load(); }

}  // namespace CX
