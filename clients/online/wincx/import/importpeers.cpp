// The waiting defaults of the import's later session operations: see importpeers.h.
#include "clients/online/wincx/import/importpeers.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"

namespace CX {

using QivGuiBase::AnsiStr;

AnsiStr IImportSessionPeers::ImportAdd(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&, const AnsiStr& source,
                                       const AnsiStr&, const AnsiStr&, const AnsiStr&) {
  TraceWaiting("CommonImport::ImportAdd", source);
  return AnsiStr();
}
void IImportSessionPeers::ImportDroppedFiles(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&,
                                             const AnsiStr& baseDir, const AnsiStr&, const AnsiStr&, int64_t) {
  TraceWaiting("CommonImport::ImportDroppedFiles", baseDir);
}
void IImportSessionPeers::FetchClipboard(CommonImport&, std::vector<AnsiStr>&, std::vector<AnsiStr>&) {
  TraceWaiting("FetchContents");
}
void IImportSessionPeers::ImportStart(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&) {
  TraceWaiting("CommonImport::ImportStart");
}
void IImportSessionPeers::ImportStop(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&, std::vector<QivGuiBase::Val>&) {
  TraceWaiting("CommonImport::ImportStop");
}
void IImportSessionPeers::ContinueConfirmed(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&, bool, const AnsiStr&,
                                            const AnsiStr&, const AnsiStr&) {
  TraceWaiting("CommonImport::ContinueConfirmed");
}
void IImportSessionPeers::ResolveConflict(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&,
                                          const AnsiStr& relativePath, uint32_t) {
  TraceWaiting("CommonImport::ResolveConflict", relativePath);
}
void IImportSessionPeers::ResolveContact(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&, uint32_t) {
  TraceWaiting("CommonImport::ImportResolveContact");
}
void IImportSessionPeers::ResolveMailSplit(CommonImport&, Monitoring::MonTransaction&, const AnsiStr&, uint32_t) {
  TraceWaiting("CommonImport::ImportResolveMailsplit");
}

void IImportSessionPeers::PromptNext(CommonImport&) { TraceWaiting("CommonImport::ImportPromptNext"); }
void IImportSessionPeers::HasPdfCandidate(CommonImport&, bool& candidate, bool& automatic) {
  TraceWaiting("CommonImport::ImportHasPdfCandidate");
  candidate = false;
  automatic = false;
}
void IImportSessionPeers::DecideUnmatched(CommonImport&) { TraceWaiting("CommonImport::DecideUnmatched"); }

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
