// The start of a document request of the web application (QrnUserContext::ExecTP): the first
// operation it dispatches, and the activation request of a document another load already edits.
#pragma once

#include "clients/kro/base/context/domaincontext.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/downloaders.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The first operation of a request: the lock of an edit load, or one of the two downloads. The
// defaults are the real dispatches; a test puts a recorder in their place.
class IDocumentStarts {
 public:
  virtual ~IDocumentStarts() = default;
  virtual HRESULT StartLock(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                            const QivGuiBase::AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                            const DocEntry& entry, const KroBase::WsContext& workspace);
  virtual HRESULT StartDownload(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                const QivGuiBase::AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                                Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace);
  virtual HRESULT StartDataDownload(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                    const QivGuiBase::AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                                    Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace);
};

// Null puts the real dispatches back.
void SetDocumentStarts(IDocumentStarts* starts);
IDocumentStarts& GetDocumentStarts();

// Writes "activate" = "pending" below "tasks" of the active document's key, so that the client
// that has it open brings it to the front; false for an empty name or a key that does not exist.
bool MarkActivationPending(const QivGuiBase::AnsiStr& keyName);

// The indented trace lines of an identities text: one per piece between commas and braces, with
// the offset after its delimiter.
void TraceIdentities(const QivGuiBase::AnsiStr& identities, int64_t aliasCount);

}  // namespace CX
