// The waiting defaults of opening's peers: see openingpeers.h.
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/opening/mailmerge.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/opening/projects.h"
#include "clients/online/wincx/opening/ribbonconfig.h"
#include "clients/online/wincx/opening/toolthread.h"
#include "clients/online/wincx/opening/trackeddocument.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/error.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// Forwards what opening a document needs to the code that does the work, behind a replaceable
// interface. Callers take the current peers from GetOpeningPeers and call through them; unless
// SetOpeningPeers installed a substitute, the calls land in this class. It keeps no state of its
// own and mostly adapts arguments. The shared state is one atomic pointer, which is never null.
class WaitingOpeningPeers final : public IOpeningPeers {
 public:
  HRESULT StartToolThread(IUserContextMain& host, const Monitoring::MonTransaction& transaction, AnsiStr& message,
                          const DocEntry& entry, bool start) override {
    // The user context's own monitoring number; another host (a test's) has none.
    auto* context = dynamic_cast<QrnUserContext*>(&host);
    const uint32_t monitoring = context != nullptr ? context->GetMonitoringNumber() : 0;
    return StartDocToolThread(host, monitoring, transaction, message, entry, start);
  }
  IOleCommandTarget* CreateTrackedDocument(IUserContextMain* host, const DocEntry& entry, bool activate) override {
    return new TrackedDocument(host, entry, activate);
  }
  // The bulletin shows the text for that many seconds, then leaves or stays as an idle bulletin.
  void CloseBulletin(IUserContextMain* host, uint32_t bulletinId, uint32_t seconds, const AnsiStr& text) override {
    // The interface calls this number state; here it is passed on as seconds. Without a host the
    // call does nothing.
    if (host != nullptr) host->FeedBulletinText(static_cast<int>(bulletinId), static_cast<LONG>(seconds), text);
  }
  HRESULT PrepareOpenProject(DocEntry& entry, AnsiStr& message) override {
    // The CX:: prefix is needed: the bare name would find this member, which would then call
    // itself without end.
    return CX::PrepareOpenProject(entry, message);
  }
  HRESULT AddOfficeDataSource(AnsiStr& message, DocEntry& entry) override {
    return CX::AddOfficeDataSource(message, entry);
  }
  HRESULT UpdateRibbonConfig(AnsiStr& message, const QivGuiBase::Val& config, const AnsiStr& directory,
                             const AnsiStr& wsidHead) override {
    // The configuration goes through compact JSON text because the writer takes a ValSource, which
    // also carries a parse error.
    const KroBase::ValSource source(QivGuiBase::Val2JSONStr(config, true));
    return CX::UpdateRibbonConfig(message, source, QivGuiBase::Directory(directory), wsidHead);
  }
};

WaitingOpeningPeers g_waiting;
std::atomic<IOpeningPeers*> g_peers{&g_waiting};

}  // namespace

// The pointer is not owned, so a substitute must outlive its use.
void SetOpeningPeers(IOpeningPeers* peers) { g_peers.store(peers != nullptr ? peers : &g_waiting); }

IOpeningPeers& GetOpeningPeers() { return *g_peers.load(); }

}  // namespace CX
