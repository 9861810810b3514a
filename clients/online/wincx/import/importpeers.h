// The session operations of the import methods: adding sources, the drop, the start, the break,
// the confirmation and the user's three decisions. The defaults are the session's own operations
// (import/sourcetree.cpp, import/importmatching.cpp); only the clipboard's contents still wait
// ("[CX][WAIT] FetchContents", none). Tests put their own in place.
#pragma once

#include <vector>

#include "clients/online/wincx/context/contextmembers.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class IImportSessionPeers {
 public:
  virtual ~IImportSessionPeers() = default;
  // The name of the added source (empty when contents were added or the call was refused).
  virtual QivGuiBase::AnsiStr ImportAdd(CommonImport& session, Monitoring::MonTransaction& transaction,
                                        const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& source,
                                        const QivGuiBase::AnsiStr& options, const QivGuiBase::AnsiStr& name,
                                        const QivGuiBase::AnsiStr& ownerKey);
  virtual void ImportDroppedFiles(CommonImport& session, Monitoring::MonTransaction& transaction,
                                  const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& baseDir,
                                  const QivGuiBase::AnsiStr& ownerKey, const QivGuiBase::AnsiStr& options,
                                  int64_t percentOffset);
  // The clipboard's objects as local paths with their display names, for a session without sources.
  virtual void FetchClipboard(CommonImport& session, std::vector<QivGuiBase::AnsiStr>& paths,
                              std::vector<QivGuiBase::AnsiStr>& names);
  virtual void ImportStart(CommonImport& session, Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id);
  // Appends the addresses of what was created before the break.
  virtual void ImportStop(CommonImport& session, Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id,
                          std::vector<QivGuiBase::Val>& created);
  virtual void ContinueConfirmed(CommonImport& session, Monitoring::MonTransaction& transaction,
                                 const QivGuiBase::AnsiStr& id, bool goOn, const QivGuiBase::AnsiStr& urlArgs,
                                 const QivGuiBase::AnsiStr& encryptionKey, const QivGuiBase::AnsiStr& importOptions);
  virtual void ResolveConflict(CommonImport& session, Monitoring::MonTransaction& transaction,
                               const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& relativePath, uint32_t state);
  virtual void ResolveContact(CommonImport& session, Monitoring::MonTransaction& transaction,
                              const QivGuiBase::AnsiStr& id, uint32_t state);
  // The decision loop's next question (or the upload stage when none is left).
  virtual void PromptNext(CommonImport& session);
  // Whether a file of the session can have a PDF made, and whether PDFs are made on their own.
  virtual void HasPdfCandidate(CommonImport& session, bool& candidate, bool& automatic);
  // The roots that matched nothing, once the drop's question was asked at the start.
  virtual void DecideUnmatched(CommonImport& session);
  virtual void ResolveMailSplit(CommonImport& session, Monitoring::MonTransaction& transaction,
                                const QivGuiBase::AnsiStr& id, uint32_t state);
};
// Null: the waiting defaults.
void SetImportSessionPeers(IImportSessionPeers* peers);
IImportSessionPeers& GetImportSessionPeers();

}  // namespace CX
