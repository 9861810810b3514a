// The upload stage of an import session: the walk that decides which items are uploaded and puts
// them into upload groups (an item that acts on the server object of the item before it joins that
// item's group), and the stage that sends the groups' requests one at a time: MKCOL for a new folder,
// PUT for a file's content, POST for a mail's metadata. The requests of one group share one lock and
// one object address through the lock mode each request reports; the last one releases the lock
// unless the import keeps a single object locked. Before its request, a file item is made ready
// (its conversion awaited, its content encrypted for an encrypted room).
//
// These answer IImportTreePeers::StartUpload and the upload members of IImportRequestPeers.
#pragma once

#include <cstdint>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/import/importitem.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// ---- The walk (all under the session lock) ----

// Metadata, or a method path that acts on the object of the item before it.
bool IsGroupedUpload(const ImportSourceItem& item);
// Converted content whose conversion the session's target makes on the server instead.
bool IsConvertedUpload(const CommonImport& session, const ImportSourceItem& item);
// The session's top-level items, files first, then folders.
void PlanUploads(CommonImport& session, Monitoring::MonTransaction& transaction);
// The item becomes its children's parent; its files first, then its folders.
void PlanChildUploads(CommonImport& session, ImportSourceItem& item, Monitoring::MonTransaction& transaction);
// Starts the item's conversion once and puts it into the last group or a new one.
void AddUpload(CommonImport& session, ImportSourceItem& item, Monitoring::MonTransaction& transaction);
void SkipUpload(CommonImport& session, ImportSourceItem& item);
void SkipSubtreeUploads(CommonImport& session, ImportSourceItem& item);
// Marks the conversion as started; S_FALSE for an item with a method path (none is made), else the
// pool's answer, with its system text closed by a full stop in error when it fails.
HRESULT StartItemConversion(CommonImport& session, ImportSourceItem& item, Monitoring::MonTransaction& transaction,
                            QivGuiBase::AnsiStr& error);

// ---- The stage (each takes the session lock) ----

// Plans, fills the groups' offsets, reports the progress and sends the first request.
void StartUploadStage(CommonImport& session, Monitoring::MonTransaction* transaction);
// Sends the request of the current item, or ends the import when none is left.
void UploadNextItem(CommonImport& session, Monitoring::MonTransaction* transaction);
// The finished current item leaves its group (an empty group leaves the list); the new current item.
ImportSourceItem* NextUploadItem(CommonImport& session);
// 0, 1, 2 or 4: how the request being sent shares its group's lock (see the table in the source).
int GetUploadLockMode(CommonImport& session);
ImportSourceItem* GetCurrentUploadItem(CommonImport& session);
// The item's size, its group's total corrected by the difference.
void UpdateItemSize(CommonImport& session, ImportSourceItem& item, int64_t size);
// The sizes of the group's files that have content and are not excluded.
uint64_t GetGroupContentSize(const ImportUploadGroup& group);
// size / duration * 4 / 10 in integers; 4 without a duration.
uint64_t GetItemTransferRate(const ImportSourceItem& item);
// The next item's method path gets the object address its request acts on.
void CompleteUploadMethodPath(ImportSourceItem& item);

// ---- Encryption for an encrypted room ----

// With "crypt": an encrypted copy (a ZIP of the encrypted tree for a folder) registered under the
// session's owner key into content, which the request sends and removes; message says why it failed.
HRESULT PrepareUploadContent(CommonImport& session, ImportSourceItem& item, QivGuiBase::AnsiStr& message,
                             QivGuiBase::AnsiStr& content);
// Every file below directory encrypted in place for the room, then, with a zip path, the tree packed
// into it. A failure gives its code and a message.
HRESULT EncryptDirectory(ICrypt* crypt, const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& room,
                         const QivGuiBase::AnsiStr& directory, const QivGuiBase::AnsiStr& zip,
                         QivGuiBase::AnsiStr& message);

}  // namespace CX
