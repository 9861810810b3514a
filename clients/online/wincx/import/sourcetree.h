// How an import session's sources become its tree of items, how each item's request is sent, and
// what the session's tree needs of later work: the upload stage's start, the mail converter's split
// and the drop folders this process made. The upload stage answers its start (uploadstage.cpp);
// until the split is joined, its default traces "[CX][WAIT] <name>" and answers E_NOTIMPL; the drop
// folder question is answered by the user context's drop transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/importitem.h"
#include "plat/typelib.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The split of a mail: its body file and its attachment files, each a new scratch file.
struct SplitMailResult {
  QivGuiBase::AnsiStr body;
  std::vector<QivGuiBase::AnsiStr> attachments;
};

class IImportTreePeers {
 public:
  virtual ~IImportTreePeers() = default;
  // Every decision is made: the uploads begin.
  virtual void StartUpload(CommonImport& session, Monitoring::MonTransaction* transaction);
  // The mail split into body and attachments; mode 2 both, 4 the body alone, 6 the attachments alone.
  virtual HRESULT SplitMail(const QivGuiBase::AnsiStr& path, int mode, IDispatch*& outlook, SplitMailResult& split,
                            QivGuiBase::AnsiStr& error);
  // Whether this process's drop preparation made the folder and its removal has not come yet.
  virtual bool IsDropFolder(CommonImport& session, const QivGuiBase::AnsiStr& folder);
};
// Null: the defaults.
void SetImportTreePeers(IImportTreePeers* peers);
IImportTreePeers& GetImportTreePeers();

// The caller's transaction, or one of the session's context for work that comes without one (the
// answers of requests on their threads).
class ImportTransaction {
 public:
  ImportTransaction(CommonImport& session, Monitoring::MonTransaction* given);
  Monitoring::MonTransaction& Get() { return given_ != nullptr ? *given_ : *own_; }

 private:
  Monitoring::MonTransaction* given_;
  std::unique_ptr<Monitoring::MonTransaction> own_;
};

// Each sends one item's request through the user context's WebDAV interface and gives the session's
// result code: 1 for a matching skipped (the session names its target object), E_UNEXPECTED without
// session, TYPE_E_BADMODULEKIND without a user context that sends requests. A request that cannot be
// handed on fails the import.
HRESULT ImportSendCollection(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item);
HRESULT ImportSendFile(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item);
HRESULT ImportMatchContact(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item);
// depth 0: the item itself; 1: a folder's content.
HRESULT ImportMatchFile(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item,
                        int depth = 0);
HRESULT ImportSendMetadata(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item);

// Whether the server version recorded for the import is above 12.0.7.80, all four parts compared.
bool IsMailSplitServer();
// Closes the conversion job of every item of the list and of their descendants.
void CancelConversions(CommonImport& session, const std::vector<ImportSourceItem*>& items);
// Whether an item was created by the import (an included item without match, or one sent as a new
// object or under a unique name).
bool IsCreatedItem(const ImportSourceItem& item);
// The options a caller gives for a path, without the words that remove the file with the session
// unless the path lies inside the client's own scratch folder of dropped and converted files.
QivGuiBase::AnsiStr CallerOptionsForPath(const QivGuiBase::AnsiStr& options, const QivGuiBase::AnsiStr& path);
// A name of one path element: not empty, not "." or "..", without "/", "\" or NUL.
bool IsPlainEntryName(const QivGuiBase::AnsiStr& name);

}  // namespace CX
