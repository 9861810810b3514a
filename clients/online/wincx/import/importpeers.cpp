// The session operations behind the import methods: see importpeers.h.
#include "clients/online/wincx/import/importpeers.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"

namespace CX {

using QivGuiBase::AnsiStr;

AnsiStr IImportSessionPeers::ImportAdd(CommonImport& session, Monitoring::MonTransaction& transaction, const AnsiStr& id,
                                       const AnsiStr& source, const AnsiStr& options, const AnsiStr& name,
                                       const AnsiStr& ownerKey) {
  AnsiStr tail;
  session.ImportAdd(transaction, id, source, options, name, ownerKey, tail);
  return tail;
}
void IImportSessionPeers::ImportDroppedFiles(CommonImport& session, Monitoring::MonTransaction& transaction,
                                             const AnsiStr& id, const AnsiStr& baseDir, const AnsiStr& ownerKey,
                                             const AnsiStr& options, int64_t percentOffset) {
  session.ImportDroppedFiles(transaction, id, baseDir, ownerKey, options, percentOffset);
}
void IImportSessionPeers::FetchClipboard(CommonImport&, std::vector<AnsiStr>&, std::vector<AnsiStr>&) {
  TraceWaiting("FetchContents");
}
void IImportSessionPeers::ImportStart(CommonImport& session, Monitoring::MonTransaction& transaction, const AnsiStr& id) {
  session.ImportStart(transaction, id);
}
void IImportSessionPeers::ImportStop(CommonImport& session, Monitoring::MonTransaction& transaction, const AnsiStr& id,
                                     std::vector<QivGuiBase::Val>& created) {
  session.ImportStop(transaction, id, &created);
}
void IImportSessionPeers::ContinueConfirmed(CommonImport& session, Monitoring::MonTransaction& transaction,
                                            const AnsiStr& id, bool goOn, const AnsiStr& urlArgs,
                                            const AnsiStr& encryptionKey, const AnsiStr& importOptions) {
  session.ContinueConfirmed(&transaction, id, urlArgs, encryptionKey, goOn, importOptions);
}
void IImportSessionPeers::ResolveConflict(CommonImport& session, Monitoring::MonTransaction& transaction,
                                          const AnsiStr& id, const AnsiStr& relativePath, uint32_t state) {
  session.ResolveConflict(&transaction, id, relativePath, state);
}
void IImportSessionPeers::ResolveContact(CommonImport& session, Monitoring::MonTransaction& transaction, const AnsiStr& id,
                                         uint32_t state) {
  session.ImportResolveContact(transaction, id, state);
}
void IImportSessionPeers::ResolveMailSplit(CommonImport& session, Monitoring::MonTransaction& transaction,
                                           const AnsiStr& id, uint32_t state) {
  session.ImportResolveMailsplit(transaction, id, state);
}

void IImportSessionPeers::PromptNext(CommonImport& session) { session.ImportPromptNext(nullptr); }
void IImportSessionPeers::HasPdfCandidate(CommonImport& session, bool& candidate, bool& automatic) {
  session.ImportHasPdfCandidate(candidate, automatic);
}
void IImportSessionPeers::DecideUnmatched(CommonImport& session) { session.DecideUnmatched(nullptr); }

namespace {
IImportSessionPeers waiting;
std::atomic<IImportSessionPeers*> current{nullptr};
}  // namespace

void SetImportSessionPeers(IImportSessionPeers* peers) { current.store(peers, std::memory_order_release); }
IImportSessionPeers& GetImportSessionPeers() {
  IImportSessionPeers* peers = current.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : waiting;
}

}  // namespace CX
