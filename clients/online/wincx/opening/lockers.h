// The server's write lock on a document open for editing: taken before the download of an edit load
// (the locker), extended while the document stays open (the relocker) and released when it is closed
// (the unlocker). Each is the request provider and the response processor of one LOCK or UNLOCK of
// the user context; its ResponseLeave runs on the HTTP operation's thread with its own copy of the
// entry. Also the lock answer's parsing, the error ids that mean the document is lost, and the rescue
// of the local work into "My Recovered Documents".
#pragma once

#include "clients/kro/base/context/domaincontext.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/downloaders.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "clients/online/wincx/transfers/responsehead.h"

namespace CX {

// The lock request's body, byte for byte.
inline constexpr char kLockInfoText[] =
    "<?xml version=\"1.0\"?><lockinfo xmlns=\"DAV:\">  <locktype><write/></locktype>  <lockscope><exclusive/></lockscope>"
    "  <owner></owner></lockinfo>";

// Token and timeout (seconds, at least 10) of a lock answer; MK_E_SYNTAX with the result's message when
// either is missing or the timeout is not "Second-<n>".
HRESULT ParseLockDiscovery(const QivGuiBase::AnsiStr& response, QivGuiBase::AnsiStr& token, uint32_t& timeout,
                           DocResult& result);
// The result's error id says the client can no longer save the document under its lock.
bool IsWellknownErrorId(const DocResult& result);
// Copies the work (a file, or a project folder) under a free name into "My Recovered Documents";
// message: the display name quoted, ": " and "Moved to <path>". False when nothing was copied.
bool RescueLocalCopy(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& displayName,
                     const QivGuiBase::AnsiStr& workingPath, QivGuiBase::AnsiStr& message);

class DocumentLocker final : public IOPair<IOTextReader, IOTextWriter> {
 public:
  // The LOCK of the entry's URL through the context's WebDAV verbs (asynchronous as asked), the
  // locker its provider and processor. kNoDownloadContext without a context (or its main
  // interface), E_OUTOFMEMORY when the locker cannot be made; else what the LOCK's start gave.
  static HRESULT Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                          const QivGuiBase::AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                          const DocEntry& entry, const KroBase::WsContext& workspace);

  DocumentLocker(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context, const QivGuiBase::AnsiStr& callback,
                 const DocEntry& entry, const KroBase::WsContext& workspace);
  HRESULT ResponseLeave(const Monitoring::MonTransaction* transaction, HRESULT status,
                        QivGuiBase::AnsiStr& message) override;

 private:
  IOOperation operation_;
  DocEntry entry_;
  const CXCommon::FileOwnerKey* ownerKey_;
  IDownloadContext* context_;
  QivGuiBase::AnsiStr callback_;
  KroBase::WsContext workspace_;
};

class DocumentRelocker final : public IOPair<IOTextReader, IOTextWriter> {
 public:
  DocumentRelocker(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                   const QivGuiBase::AnsiStr& callback, const DocEntry& entry, const KroBase::WsContext& workspace);
  HRESULT ResponseLeave(const Monitoring::MonTransaction* transaction, HRESULT status,
                        QivGuiBase::AnsiStr& message) override;

 private:
  IOOperation operation_;
  DocEntry entry_;
  IDownloadContext* context_;
  QivGuiBase::AnsiStr callback_;
  KroBase::WsContext workspace_;
};

class DocumentUnlocker final : public IOPair<IOTextReader, IOTextWriter> {
 public:
  DocumentUnlocker(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                   const QivGuiBase::AnsiStr& callback, Usecase usecase, const DocEntry& entry,
                   const KroBase::WsContext& workspace);
  HRESULT ResponseLeave(const Monitoring::MonTransaction* transaction, HRESULT status,
                        QivGuiBase::AnsiStr& message) override;

 private:
  IOOperation operation_;
  DocEntry entry_;
  IDownloadContext* context_;
  QivGuiBase::AnsiStr callback_;
  KroBase::WsContext workspace_;
};

// The starts of the relock and the unlock through the context's LOCK and UNLOCK (an unlock always
// runs asynchronously), the call sites of the supervision. kNoDownloadContext without a context,
// E_OUTOFMEMORY when the object cannot be made.
HRESULT StartRelock(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                    const QivGuiBase::AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                    const DocEntry& entry, const KroBase::WsContext& workspace);
HRESULT StartUnlock(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                    const QivGuiBase::AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                    Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace);

}  // namespace CX
