// The desktop client's object that creates an engine and serves it: IUserContextSync (bases in
// order IUnknown, ICrypt, IUserContext) and, as the same object's second interface, IHttpSync.
//
// Operations are virtual slots in the order declared here. The object outlives the engine, which
// holds one reference to it from construction to destruction.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace KroBase {
class WsContext;
}

// The desktop client's operation records of the two stores and their predicate update: the engine
// only hands them on, so it knows them by name alone.
namespace CX {
class CurrentOperationFS;
class CurrentOperationWS;
struct ObjPredicateUpdate;
}  // namespace CX

namespace Tyvo {

struct ISyncSystem;

// The client's file encryption for items of an encrypted service. Encrypt: error gets the failure's
// text; flag set says the source is to be sent as it is (S_OK then even when nothing was written).
// Decrypt: error gets the failure's text, warning a note on a decrypted file (no or a failed
// integrity check). The source and target are files; the transaction may be null.
struct ICrypt : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Encrypt(MonTransaction* tx, AnsiStr& error, const AnsiStr& wsid,
                                            const AnsiStr& source, const AnsiStr& target, bool& flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Decrypt(MonTransaction* tx, AnsiStr& error, AnsiStr& warning, const AnsiStr& wsid,
                                            const AnsiStr& source, const AnsiStr& target) = 0;

 protected:
  ~ICrypt() = default;
};

struct IUserContext : public ICrypt {
  // Valid for the client's life.
  virtual const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() = 0;

 protected:
  ~IUserContext() = default;
};

struct IUserContextSync : public IUserContext {
  virtual HRESULT STDMETHODCALLTYPE FsConfigure(uint32_t tracker, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                                uint64_t rootIndex, uint64_t rootCreatedAt, uint32_t flagsIn,
                                                uint32_t& flagsOut, AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgressRange(int32_t& low, int32_t& high) = 0;
  virtual HRESULT STDMETHODCALLTYPE PersistOffline(uint32_t state, const AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo, int32_t load,
                                                   int32_t move) = 0;
  // Called from the engine's destructor.
  virtual HRESULT STDMETHODCALLTYPE EngineGone() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(const AnsiStr& wsid, const AnsiStr& changedAt, const AnsiStr& hash,
                                            int64_t size, AnsiStr& lanSource, AnsiStr& lanText) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadObjectSettings(const AnsiStr& verb, char kind, const AnsiStr& wsid,
                                                       bool& handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteVerb(const AnsiStr& verb, char kind, const AnsiStr& path) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandText(AnsiStr& out, uint32_t number, const AnsiStr& first,
                                               const AnsiStr& second) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandRescueText(AnsiStr& out, const AnsiStr& first, const AnsiStr& second) = 0;
  // The file-system store's record of its operation, its texts, the operand's key and workspace id,
  // the predicates and display of the operand, and whether to register it.
  virtual HRESULT STDMETHODCALLTYPE EnterFS(uint32_t operation, CX::CurrentOperationFS* record, const AnsiStr& first,
                                            const AnsiStr& second, const AnsiStr& objectKey, const AnsiStr& wsid,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool registerFlag) = 0;
  // The workspace store's record of its operation, its texts, the operand's key and workspace id,
  // the predicates and display of the operand, and whether to register it.
  virtual HRESULT STDMETHODCALLTYPE EnterWS(uint32_t kind, CX::CurrentOperationWS* record, const AnsiStr& first,
                                            const AnsiStr& second, const AnsiStr& objectKey, const AnsiStr& wsid,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool registerFlag) = 0;
  // 0 on success, else the result.
  virtual HRESULT STDMETHODCALLTYPE LeaveWS(HRESULT result, CX::CurrentOperationWS* record,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool drop) = 0;
  // 0 on success, else the result.
  virtual HRESULT STDMETHODCALLTYPE LeaveFS(HRESULT result, CX::CurrentOperationFS* record,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool drop) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyText(uint32_t list, const AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyRoot(uint32_t flags, const AnsiStr& text) = 0;
  // The server's "X-QRN-VERSCLEANPOINT", "X-QRN-WARNINGID" and "X-QRN-WARNING".
  virtual HRESULT STDMETHODCALLTYPE NotifyServerWarnings(const AnsiStr& cleanPoint, const AnsiStr& warningId,
                                                         const AnsiStr& warning) = 0;
  virtual HRESULT STDMETHODCALLTYPE SignalState(uint32_t state, const AnsiStr& note) = 0;
  virtual HRESULT STDMETHODCALLTYPE SignalOffline(uint32_t uploads, uint32_t downloads) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportChanged(const AnsiStr& path) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportName(const AnsiStr& name) = 0;
  // Whether the client is closing.
  virtual bool STDMETHODCALLTYPE ReportShutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE SHNotify(const AnsiStr& text, MonTransaction* tx) = 0;
  // The engine's trace channel into the client's trace.
  virtual HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr& text) = 0;
  virtual bool STDMETHODCALLTYPE StopRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFSStore(IFSStore** store, ISyncSystem* engine, uint32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWSStore(IWSStore** store, ISyncSystem* engine, uint32_t value) = 0;

 protected:
  ~IUserContextSync() = default;
};

struct IHttpBase : public IUnknown {
 protected:
  ~IHttpBase() = default;
};

// The HTTP operations the engine uses. The first four fill a dictionary of response values: "status"
// (an integer), "error" (the failure's text) and, where the answer's headers are kept, "headers" (a
// dictionary). HttpPostBuffer also reads one value the caller may put in before the call:
// "contentType" (a text), the body's content type; without it the client sends its own.
struct IHttpSync : public IHttpBase {
  virtual HRESULT STDMETHODCALLTYPE HttpGet(const AnsiStr& url, AnsiStr& response,
                                            QivGuiBase::KVMap& values) = 0;
  virtual HRESULT STDMETHODCALLTYPE HttpSend(const AnsiStr& url, const AnsiStr& text, const AnsiStr& contentType,
                                             AnsiStr& response, QivGuiBase::KVMap& values) = 0;
  virtual HRESULT STDMETHODCALLTYPE HttpPostBuffer(const AnsiStr& url, const Blob& buffer, bool gzip,
                                                   bool ignoreConflict, AnsiStr& response,
                                                   QivGuiBase::KVMap& values) = 0;
  virtual HRESULT STDMETHODCALLTYPE HttpDelete(const AnsiStr& url, bool unshare, const AnsiStr& parent,
                                               AnsiStr& response, QivGuiBase::KVMap& values) = 0;
  // The ranged, resumable download of a blob. error: emptied, then the reason of a failure; tx may
  // be null; status: 0 until an answer came; contentDate and lastChanged: the answer's (or those
  // stored with a reused file); path: the finished file; running may be null; record: the caller's,
  // which hears of the progress (may be null).
  virtual HRESULT STDMETHODCALLTYPE HttpDownload(AnsiStr& error, MonTransaction* tx, const AnsiStr& url,
                                                 const QivGuiBase::KVMap& requestHeaders,
                                                 QivGuiBase::KVMap& responseHeaders, LONG& status,
                                                 const AnsiStr& itemKey, uint64_t expectedSize, const AnsiStr& hash,
                                                 uint64_t blobTime, AnsiStr& contentDate, AnsiStr& lastChanged,
                                                 bool contentDateMode, uint64_t localId, AnsiStr& path,
                                                 ISyncRunning* running, CX::CurrentOperationWS* record) = 0;
  // The resumable upload of a local file. notice: the server's warning when it sent one; hash: the
  // file's digest afterwards; changedAt: the server's change time; contentDate: sent as the clean
  // point, the server's new one afterwards; modifiedAt: the local change time; unused is handed on
  // unread; documentPath: the document whose changed fields go up first (empty: none).
  virtual HRESULT STDMETHODCALLTYPE HttpPutFile(AnsiStr& error, AnsiStr& notice, MonTransaction* tx,
                                                const AnsiStr& url, QivGuiBase::KVMap& requestHeaders,
                                                QivGuiBase::KVMap& responseHeaders, LONG& status,
                                                const AnsiStr& itemKey, AnsiStr& hash, AnsiStr& changedAt,
                                                AnsiStr& contentDate, const AnsiStr& modifiedAt, const AnsiStr& path,
                                                const AnsiStr& unused, const AnsiStr& documentPath,
                                                ISyncRunning* running, CX::CurrentOperationWS* record) = 0;
  // Part of the interface; the engine does not use it.
  virtual HRESULT STDMETHODCALLTYPE HttpPostFile(const AnsiStr& url, const AnsiStr& file, AnsiStr& response) = 0;

 protected:
  ~IHttpSync() = default;
};

// The values of such a dictionary: the error text, the status (900 when none from 1 to 999 was
// given) and, when asked for, the response headers.
inline void ReadHttpValues(const QivGuiBase::KVMap& values, AnsiStr& error, LONG& status,
                           QivGuiBase::KVMap* responseHeaders) {
  const QivGuiBase::Val* given = values.GetPtr(AnsiStr("status"));
  const int64_t number = given != nullptr && given->GetType() == QivGuiBase::VAL_INT ? given->GetInt() : 0;
  status = number >= 1 && number <= 999 ? static_cast<LONG>(number) : 900;
  const QivGuiBase::Val* text = values.GetPtr(AnsiStr("error"));
  error = text != nullptr && text->GetType() == QivGuiBase::VAL_STR ? text->GetStr() : AnsiStr();
  if (responseHeaders == nullptr) return;
  const QivGuiBase::Val* headers = values.GetPtr(AnsiStr("headers"));
  *responseHeaders = headers != nullptr && headers->GetType() == QivGuiBase::VAL_DIC ? headers->GetDic()
                                                                                      : QivGuiBase::KVMap();
}

}  // namespace Tyvo
