// The waiting defaults of opening's peers: see openingpeers.h.
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/opening/mailmerge.h"

#include <atomic>

#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/documents/docentry.h"
#include "clients/online/wincx/opening/projects.h"
#include "plat/error.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

void Waiting(const char* name, const AnsiStr& argument) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] %s [%s]", name, argument.GetStr()));
}

class WaitingOpeningPeers final : public IOpeningPeers {
 public:
  HRESULT StartToolThread(IUserContextMain&, const Monitoring::MonTransaction&, AnsiStr& message,
                          const DocEntry& entry, bool start) override {
    Waiting(start ? "StartToolThread start" : "StartToolThread attach", entry.file);
    message = AnsiStr("The tool of the document cannot be tracked by this client yet");
    return E_NOTIMPL;
  }
  IOleCommandTarget* CreateTrackedDocument(IUserContextMain*, const DocEntry& entry, bool) override {
    Waiting("TrackedDocument", entry.file);
    return nullptr;
  }
  void CloseBulletin(IUserContextMain*, uint32_t bulletinId, uint32_t state, const AnsiStr& text) override {
    Waiting("CloseBulletin", QivGuiBase::FmtArgs("%u %u %s", bulletinId, state, text.GetStr()));
  }
  HRESULT PrepareOpenProject(DocEntry& entry, AnsiStr& message) override {
    return CX::PrepareOpenProject(entry, message);
  }
  HRESULT AddOfficeDataSource(AnsiStr& message, DocEntry& entry) override {
    return CX::AddOfficeDataSource(message, entry);
  }
  HRESULT UpdateRibbonConfig(AnsiStr& message, const QivGuiBase::Val&, const AnsiStr& directory,
                             const AnsiStr&) override {
    Waiting("UpdateRibbonConfig", directory);
    message = AnsiStr("The ribbon configuration cannot be written by this client yet");
    return E_NOTIMPL;
  }
};

WaitingOpeningPeers g_waiting;
std::atomic<IOpeningPeers*> g_peers{&g_waiting};

}  // namespace

void SetOpeningPeers(IOpeningPeers* peers) { g_peers.store(peers != nullptr ? peers : &g_waiting); }

IOpeningPeers& GetOpeningPeers() { return *g_peers.load(); }

}  // namespace CX
