// The members of the user context that belong to other parts of the desktop client (sync side, mail,
// imports, tools, workers, credentials, limiters, LAN peers, clipboard owner, refresh threshold), in
// the small form that keeps what the user context relies on; their own work fills them in.
//
// Each member is built with the context's "unbuilt" flag: once one member could not be built, the
// members after it are left unbuilt, and the context gives up and unwinds what was built. A member
// recorder (tests) hears each member built and released and may refuse one.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/base/members.h"
#include "clients/online/wincx/base/syncoperation.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/context/natclipboard.h"
#include "clients/online/wincx/transfers/responsehead.h"
#include "clients/online/wincx/transfers/transferrate.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/client/usercontext.h"
#include "plat/sync.h"
#include "qiv/etc/tp/source/tpmapi/simplemapi.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {
class ObjQuery;
}
namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// The sync-root context of the user context, which merges its offline state into the user's.
class SyncRootContext : public KroBase::SyncDirContext {
 public:
  using KroBase::DomainUserContext::MergeUserOffline;
  // The URL arguments of the domain href that the page load keeps.
  void SetUserRoleArgs(const QivGuiBase::AnsiStr& args) { userRoleArgs_ = args; }
};

class QrnUserContextSync;
struct PutFileCall;

// What the sync side does with the sync engine (its push of the roots, the configuration of an
// export from its query, the question about its state, the end of its query context). The defaults:
// a push starts the side's engine with its sync root and the flags a; an export's sync root is set
// from its query (ApplyQuery); the question and the end are the query context's (querycontext.h),
// whose engine the end shuts down (QrnUserContextSync::ShutdownOwnEngine).
class ISyncSidePeers {
 public:
  virtual ~ISyncSidePeers() = default;
  virtual bool SyncRoot(QrnUserContextSync& side, Monitoring::MonTransaction& transaction, int a, int b);
  virtual void Configure(QrnUserContextSync& side, const KroBase::ObjQuery& query);
  virtual void AdviseUser(QrnUserContextSync& side);
  virtual void FinalizeQueryContext(QrnUserContextSync& side, const QivGuiBase::Directory& syncFolder);
  virtual void ExitQueryContext(QrnUserContextSync& side, bool wait);
  // Whether the contact sync is enabled for the context's sync-root context (waiting: false).
  virtual bool IsContactSyncEnabled(QrnUserContext& cx);
};
// Null: the defaults.
void SetSyncSidePeers(ISyncSidePeers* peers);
ISyncSidePeers& GetSyncSidePeers();

// The export states (the aggregate state) the sync side gives an export; the user's own side is 0.
// A query context goes 1 -> 2 (its engine made) -> 3 (downloading, its bulletin declared) -> 4 (the
// user marked the bulletin and is asked) -> 3 (continue), 5 (cancel) or 6 (cancel and remove); 3 -> 8
// when the download is complete, 4 -> 7 -> 8 when it completes while the question is open; 5, 6 and 8
// are finalised back to 1.
enum ExportState : uint32_t {
  kExportOwnSide = 0,
  kExportConfigure = 1,
  kExportEngineCreated = 2,
  kExportDownloading = 3,
  kExportAsking = 4,
  kExportFinalizeFirst = 5,
  kExportFinalizeSecond = 6,
  kExportRunning = 7,
  kExportFinalizeThird = 8,
};
inline constexpr uint32_t kExportCancelled = kExportFinalizeFirst;
inline constexpr uint32_t kExportCancelledRemove = kExportFinalizeSecond;
inline constexpr uint32_t kExportCompletedAsking = kExportRunning;
inline constexpr uint32_t kExportFinished = kExportFinalizeThird;

// The red and blue counters of a sync root's state report ("EagerRed", "ManualRed", "Todos",
// "Loads", "Moves").
struct RedBlueCounters {
  uint32_t eagerRed = 0;
  uint32_t manualRed = 0;
  uint32_t todos = 0;
  uint32_t loads = 0;
  uint32_t moves = 0;
};

// What the query context asks the user when the bulletin is marked (tests answer it): a box of three
// buttons with the texts given, answered 1 (the first), 5 (the second), 6 (the third) or anything else
// for a box closed otherwise.
class IQueryQuestion {
 public:
  virtual ~IQueryQuestion() = default;
  virtual int Ask(QrnUserContextSync& side, const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& message,
                  const QivGuiBase::AnsiStr& detail, const QivGuiBase::AnsiStr (&buttons)[3]);
};
// Null: the default, a message box.
void SetQueryQuestion(IQueryQuestion* question);
IQueryQuestion& GetQueryQuestion();

// What one download of the sync side reports: the answer's status and headers, the bytes written
// by this request, the size of the whole file and where the request resumed (0: from the start).
struct DownloadStatistics {
  LONG status = 0;
  QivGuiBase::KVMap responseHeaders;
  uint64_t received = 0;
  uint64_t size = 0;
  uint64_t resumedAt = 0;
  DWORD milliseconds = 0;
};

// How the sync side gets its engine (tests put a factory of their own): the engine's own factory
// when null.
using SyncEngineFactory = HRESULT (*)(Tyvo::ISyncEngine** engine, Tyvo::IUserContextSync* client,
                                      uint32_t monitoringApplication);
void SetSyncEngineFactory(SyncEngineFactory factory);

// The sync side: the sync engine's view of the context, as its client object (IUserContextSync, then
// the engine's IHttpSync; both one IUnknown) and the context's own HTTP interface of the engine
// (CX::IHttpSync). It holds the sync-root context and two one-shot report flags. An export's sync
// side (a query context) has the key text of its query, an export state and an engine of its own;
// the user's own side's engine is the context's. Every AddRef and Release is forwarded to the context,
// so the context lives while the engine holds its side; a query context is freed by its last Release,
// the user's own side (a member of the context) never.
class QrnUserContextSync final : public Tyvo::IUserContextSync,
                                 public Tyvo::IHttpSync,
                                 public CX::IHttpSync,
                                 public ITransferCallback {
 public:
  QrnUserContextSync(QrnUserContext& cx, bool& unbuilt);
  // An export's sync side over the context registry key, its parent key and the export's subkey
  // (named by the query's sync key); its key text is the export's name. It starts without a
  // reference: the export list takes the first.
  QrnUserContextSync(QrnUserContext& cx, const QivGuiBase::Registry& contextKey,
                     const QivGuiBase::Registry& parentKey, const QivGuiBase::Registry& exportKey,
                     const QivGuiBase::AnsiStr& name);
  ~QrnUserContextSync();
  QrnUserContextSync(const QrnUserContextSync&) = delete;
  QrnUserContextSync& operator=(const QrnUserContextSync&) = delete;

  SyncRootContext& GetSyncContext() { return syncContext_; }
  const SyncRootContext& GetSyncContext() const { return syncContext_; }
  // Null once the sync side is detached (at the context's shutdown).
  CX::IHttpSync* GetHttpSync() { return attached_ ? static_cast<CX::IHttpSync*>(this) : nullptr; }
  void Detach() { attached_ = false; }
  // Each is true once after it was set.
  bool ConsumeStateReport() { return stateReport_.exchange(false); }
  // Both one-shot report flags at once (before a push).
  void SetReportFlags() {
    stateReport_ = true;
    offlineReport_ = true;
  }
  bool ConsumeOfflineReport() { return offlineReport_.exchange(false); }
  // Both disarmed (a push the engine did not take).
  void ClearReportFlags() {
    stateReport_ = false;
    offlineReport_ = false;
  }
  void SetStateReport() { stateReport_ = true; }
  void SetOfflineReport() { offlineReport_ = true; }

  // ---- IUnknown of both engine interfaces (syncside.cpp) ----
  // Only IID_IUnknown is answered.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  LONG GetReferenceCount() const { return refs_.load(std::memory_order_acquire); }

  // ---- Tyvo::IUserContextSync, in slot order ----
  // The user context's file encryption with every argument; without a transaction, one of its own.
  HRESULT STDMETHODCALLTYPE Encrypt(Monitoring::MonTransaction* tx, QivGuiBase::AnsiStr& error,
                                    const QivGuiBase::AnsiStr& wsid, const QivGuiBase::AnsiStr& source,
                                    const QivGuiBase::AnsiStr& target, bool& flag) override;
  HRESULT STDMETHODCALLTYPE Decrypt(Monitoring::MonTransaction* tx, QivGuiBase::AnsiStr& error,
                                    QivGuiBase::AnsiStr& warning, const QivGuiBase::AnsiStr& wsid,
                                    const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& target) override;
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override;
  HRESULT STDMETHODCALLTYPE FsConfigure(uint32_t tracker, const QivGuiBase::AnsiStr& rootPath,
                                        const QivGuiBase::AnsiStr& recyclePath, uint64_t rootIndex,
                                        uint64_t rootCreatedAt, uint32_t flagsIn, uint32_t& flagsOut,
                                        QivGuiBase::AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE GetProgressRange(int32_t& low, int32_t& high) override;
  // SaveUserOffline.
  HRESULT STDMETHODCALLTYPE PersistOffline(uint32_t state, const QivGuiBase::AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo, int32_t load,
                                           int32_t move) override;
  // SignalStopped: the engine is destroyed.
  HRESULT STDMETHODCALLTYPE EngineGone() override;
  // FindLanPeers.
  HRESULT STDMETHODCALLTYPE GetBlob(const QivGuiBase::AnsiStr& wsid, const QivGuiBase::AnsiStr& changedAt,
                                    const QivGuiBase::AnsiStr& hash, int64_t size, QivGuiBase::AnsiStr& lanSource,
                                    QivGuiBase::AnsiStr& lanText) override;
  // QueueTask.
  HRESULT STDMETHODCALLTYPE ReadObjectSettings(const QivGuiBase::AnsiStr& verb, char kind,
                                               const QivGuiBase::AnsiStr& wsid, bool& handled) override;
  HRESULT STDMETHODCALLTYPE ExecuteVerb(const QivGuiBase::AnsiStr& verb, char kind,
                                        const QivGuiBase::AnsiStr& path) override;
  HRESULT STDMETHODCALLTYPE ExpandText(QivGuiBase::AnsiStr& out, uint32_t number, const QivGuiBase::AnsiStr& first,
                                       const QivGuiBase::AnsiStr& second) override;
  // modified: a non-empty first text.
  HRESULT STDMETHODCALLTYPE ExpandRescueText(QivGuiBase::AnsiStr& out, const QivGuiBase::AnsiStr& first,
                                             const QivGuiBase::AnsiStr& second) override;
  HRESULT STDMETHODCALLTYPE EnterFS(uint32_t operation, CurrentOperationFS* record, const QivGuiBase::AnsiStr& first,
                                    const QivGuiBase::AnsiStr& second, const QivGuiBase::AnsiStr& objectKey,
                                    const QivGuiBase::AnsiStr& wsid, const ObjPredicateUpdate& update,
                                    const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType,
                                    bool registerFlag) override;
  // record: the workspace store's; null reports nothing.
  HRESULT STDMETHODCALLTYPE EnterWS(uint32_t kind, CurrentOperationWS* record, const QivGuiBase::AnsiStr& first,
                                    const QivGuiBase::AnsiStr& second, const QivGuiBase::AnsiStr& objectKey,
                                    const QivGuiBase::AnsiStr& wsid, const ObjPredicateUpdate& update,
                                    const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType,
                                    bool registerFlag) override;
  HRESULT STDMETHODCALLTYPE LeaveFS(HRESULT result, CurrentOperationFS* record, const ObjPredicateUpdate& update,
                                    const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType,
                                    bool drop) override;
  HRESULT STDMETHODCALLTYPE LeaveWS(HRESULT result, CurrentOperationWS* record, const ObjPredicateUpdate& update,
                                    const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType,
                                    bool drop) override;
  HRESULT STDMETHODCALLTYPE NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) override;
  HRESULT STDMETHODCALLTYPE NotifyText(uint32_t list, const QivGuiBase::AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE NotifyRoot(uint32_t flags, const QivGuiBase::AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE NotifyServerWarnings(const QivGuiBase::AnsiStr& cleanPoint,
                                                 const QivGuiBase::AnsiStr& warningId,
                                                 const QivGuiBase::AnsiStr& warning) override;
  HRESULT STDMETHODCALLTYPE SignalState(uint32_t state, const QivGuiBase::AnsiStr& note) override;
  // SignalCompletion.
  HRESULT STDMETHODCALLTYPE SignalOffline(uint32_t uploads, uint32_t downloads) override;
  HRESULT STDMETHODCALLTYPE ReportChanged(const QivGuiBase::AnsiStr& path) override;
  HRESULT STDMETHODCALLTYPE ReportName(const QivGuiBase::AnsiStr& name) override;
  bool STDMETHODCALLTYPE ReportShutdown() override;
  HRESULT STDMETHODCALLTYPE SHNotify(const QivGuiBase::AnsiStr& text, Monitoring::MonTransaction* tx) override;
  HRESULT STDMETHODCALLTYPE SHInformation(const QivGuiBase::AnsiStr& text) override;
  bool STDMETHODCALLTYPE StopRequested() override;
  HRESULT STDMETHODCALLTYPE CreateFSStore(Tyvo::IFSStore** store, Tyvo::ISyncSystem* engine, uint32_t value) override;
  HRESULT STDMETHODCALLTYPE CreateWSStore(Tyvo::IWSStore** store, Tyvo::ISyncSystem* engine, uint32_t value) override;

  // ---- Tyvo::IHttpSync: the engine's store-site requests ----
  HRESULT STDMETHODCALLTYPE HttpGet(const QivGuiBase::AnsiStr& url, QivGuiBase::AnsiStr& response,
                                    QivGuiBase::KVMap& values) override;
  HRESULT STDMETHODCALLTYPE HttpSend(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& text,
                                     const QivGuiBase::AnsiStr& contentType, QivGuiBase::AnsiStr& response,
                                     QivGuiBase::KVMap& values) override;
  HRESULT STDMETHODCALLTYPE HttpPostBuffer(const QivGuiBase::AnsiStr& url, const QivGuiBase::Blob& buffer, bool gzip,
                                           bool ignoreConflict, QivGuiBase::AnsiStr& response,
                                           QivGuiBase::KVMap& values) override;
  HRESULT STDMETHODCALLTYPE HttpDelete(const QivGuiBase::AnsiStr& url, bool unshare, const QivGuiBase::AnsiStr& parent,
                                       QivGuiBase::AnsiStr& response, QivGuiBase::KVMap& values) override;
  // The context's ranged download (BlobDownloadCall) and upload (PutFileCall) with the arguments in
  // their order; without a transaction each makes one of its own.
  HRESULT STDMETHODCALLTYPE HttpDownload(QivGuiBase::AnsiStr& error, Monitoring::MonTransaction* tx,
                                         const QivGuiBase::AnsiStr& url, const QivGuiBase::KVMap& requestHeaders,
                                         QivGuiBase::KVMap& responseHeaders, LONG& status,
                                         const QivGuiBase::AnsiStr& itemKey, uint64_t expectedSize,
                                         const QivGuiBase::AnsiStr& hash, uint64_t blobTime,
                                         QivGuiBase::AnsiStr& contentDate, QivGuiBase::AnsiStr& lastChanged,
                                         bool contentDateMode, uint64_t localId, QivGuiBase::AnsiStr& path,
                                         Tyvo::ISyncRunning* running, CurrentOperationWS* record) override;
  HRESULT STDMETHODCALLTYPE HttpPutFile(QivGuiBase::AnsiStr& error, QivGuiBase::AnsiStr& notice,
                                        Monitoring::MonTransaction* tx, const QivGuiBase::AnsiStr& url,
                                        QivGuiBase::KVMap& requestHeaders, QivGuiBase::KVMap& responseHeaders,
                                        LONG& status, const QivGuiBase::AnsiStr& itemKey, QivGuiBase::AnsiStr& hash,
                                        QivGuiBase::AnsiStr& changedAt, QivGuiBase::AnsiStr& contentDate,
                                        const QivGuiBase::AnsiStr& modifiedAt, const QivGuiBase::AnsiStr& path,
                                        const QivGuiBase::AnsiStr& unused, const QivGuiBase::AnsiStr& documentPath,
                                        Tyvo::ISyncRunning* running, CurrentOperationWS* record) override;
  // The performer of the uploads above: the context's HttpPutFile_X unless a test put a recorder in
  // its place (null: the context's again).
  using PutFilePerformer = HRESULT (*)(void* owner, const PutFileCall& call);
  void SetPutFilePerformer(PutFilePerformer performer, void* owner) {
    putFilePerformer_ = performer;
    putFileOwner_ = owner;
  }
  HRESULT STDMETHODCALLTYPE HttpPostFile(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& file,
                                         QivGuiBase::AnsiStr& response) override;

  // ---- ITransferCallback: operation is the engine's current-operation record (CurrentOperation) ----
  void ReportProgress(void* operation, int64_t total, int64_t position, int64_t extra) override;
  void ReportMessage(void* operation, const QivGuiBase::AnsiStr& text) override;

  // ---- CX::IHttpSync ----
  // The engine's GET: 10 s to connect, 670 s stall, no total limit, no parent window.
  HRESULT HttpGet(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                  const QivGuiBase::AnsiStr& url, QivGuiBase::KVMap& headers, QivGuiBase::AnsiStr& response,
                  QivGuiBase::KVMap& responseHeaders, LONG& status) override;
  HRESULT HttpPostFile(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                       const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& contentType,
                       const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                       const QivGuiBase::File& responseFile, QivGuiBase::KVMap& responseHeaders,
                       LONG& status) override;
  HRESULT HttpPostBuffer(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                         const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& contentType,
                         const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                         QivGuiBase::AnsiStr& response, LONG& status, bool ignoreConflict, bool compress) override;

  // The content of the URL (the object of the WSID head) into a new temporary file of the sync
  // side, whose path is returned; the caller removes it. A partial earlier download (resumeFile, with
  // the entity tag it was sent with) is continued with "Range" and "If-Match" and becomes the path;
  // an answer that does not continue it starts the file anew. Both empty: a plain download. A
  // failure removes what this call wrote and sets the error text.
  HRESULT HttpDownload(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                       const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& wsidHead,
                       const QivGuiBase::AnsiStr& resumeFile, const QivGuiBase::AnsiStr& resumeTag,
                       QivGuiBase::AnsiStr& path, DownloadStatistics& statistics);

  // The engine's question whether a client on the local network holds the document version: S_OK
  // with that client's "get" URL and token, E_PENDING while the query waits for an answer (elapsed:
  // since the query), E_ABORT when the engine is to load from the server.
  HRESULT FindLanPeers(const QivGuiBase::AnsiStr& wsid, const QivGuiBase::AnsiStr& date,
                       const QivGuiBase::AnsiStr& secret, QivGuiBase::AnsiStr& url, QivGuiBase::AnsiStr& token,
                       DWORD& elapsed);

  // ---- The operation and state reports with the records of the calling store (syncreports.cpp) ----
  // Each runs StepQueryContext first; for a query context that step is all, except where said.
  HRESULT EnterFS(uint32_t kind, CurrentOperationFS& operation, const QivGuiBase::AnsiStr& first,
                  const QivGuiBase::AnsiStr& second, const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& wsid,
                  const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& displayName,
                  const QivGuiBase::AnsiStr& documentType, bool registerFlag);
  HRESULT EnterWS(uint32_t kind, CurrentOperationWS& operation, const QivGuiBase::AnsiStr& first,
                  const QivGuiBase::AnsiStr& second, const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& wsid,
                  const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& displayName,
                  const QivGuiBase::AnsiStr& documentType, bool registerFlag);
  // 0 on success, else the result; a query context only traces a failure.
  HRESULT LeaveFS(HRESULT result, CurrentOperationFS& operation, const ObjPredicateUpdate& update,
                  const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType, bool drop);
  HRESULT LeaveWS(HRESULT result, CurrentOperationWS& operation, const ObjPredicateUpdate& update,
                  const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType, bool drop);
  void NotifyCount(CurrentOperation& operation, int64_t total, int64_t done, bool cancellable);
  void NotifyText(CurrentOperation& operation, const QivGuiBase::AnsiStr& text);
  void NotifyRoot(CurrentOperation& operation, const QivGuiBase::AnsiStr& text);
  // The version-conflict headers of a server answer ("X-QRN-VERSCLEANPOINT", "X-QRN-WARNINGID",
  // "X-QRN-WARNING").
  void NotifyServerWarnings(CurrentOperation& operation, const QivGuiBase::KVMap& headers);
  void SignalState(const RedBlueCounters& counters, const QivGuiBase::AnsiStr& text);
  void SignalCompletion(uint32_t uploads, uint32_t downloads);
  void ReportChanged(bool refresh);
  // The bulletin updates of an operation: in progress, finished, failed.
  void ReportProgress(CurrentOperation& operation, const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& text,
                      const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType,
                      bool showWithoutText);
  void DescribeEntry(CurrentOperation& operation, const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& text,
                     const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& documentType, bool drop);
  void ReportFailure(CurrentOperation& operation, const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& heading,
                     const QivGuiBase::AnsiStr& failure, const QivGuiBase::AnsiStr& details);
  // Whether the primary root's state may be shown: it is primary and the user did not pause it.
  bool ReportsPrimaryState() const;

  // ---- The query context's steps (querycontext.cpp) ----
  // False for the user's own side; a query context declares its bulletin when its engine was just
  // made and goes to asking when the user marked it; true.
  bool StepQueryContext();
  // Stores the state and asks for the next step: a sync boot for 3, else 1063 to the main window
  // (lParam 1 for 4: ask; 0: finalise).
  void AggregateState(uint32_t state);
  // An export's sync root from its object query: the context's domain and user, the query's folder
  // as root folder, its objects as sync object and its text as the object's name.
  void ApplyQuery(const KroBase::ObjQuery& query);
  void SetPending(uint64_t last, uint64_t most) {
    lastPending_ = last;
    mostPending_ = most;
  }

  QrnUserContext& GetUserContext() const { return cx_; }
  bool IsExport() const { return export_; }
  bool IsEmbedded() const { return !export_; }
  const QivGuiBase::AnsiStr& GetKeyText() const { return keyText_; }
  uint32_t GetExportState() const { return exportState_.load(std::memory_order_acquire); }
  void SetExportState(uint32_t state) { exportState_.store(state, std::memory_order_release); }
  const QivGuiBase::Registry& GetExportKey() const { return exportKey_; }
  const QivGuiBase::Registry& GetParentKey() const { return parentKey_; }
  // The sum of "Todos", "Loads" and "Moves" at the last state report, and the largest one since the
  // engine was created.
  uint64_t GetLastPending() const { return lastPending_; }
  uint64_t GetMostPending() const { return mostPending_; }
  // The query context's own operation record.
  CurrentOperationWS& GetOwnOperation() { return ownOperation_; }
  // The side's engine: a query context's own, the context's for the user's own side.
  Tyvo::ISyncEngine* GetEngine() const;

  // Creates the engine unless there is one (the first part of every push): false without an error
  // (hr S_FALSE) when creation is not allowed, false with the failure in hr when creation failed.
  bool EnsureEngine(Monitoring::MonTransaction& transaction, bool allowCreation, HRESULT& hr);
  // Through ISyncSidePeers, after the engine's creation.
  bool SyncRoot(Monitoring::MonTransaction& transaction, int a, int b);
  void Configure(const KroBase::ObjQuery& query);
  void AdviseUser();
  void FinalizeQueryContext(const QivGuiBase::Directory& syncFolder);
  // Through ISyncSidePeers, whose default is ShutdownOwnEngine.
  void ExitQueryContext(bool pause);
  // Takes the side's engine (traced "|QERY|   shutdown|%p|"); without one that is all, otherwise
  // StopEngine.
  void ShutdownOwnEngine(bool pause);
  // Shutdown and Release of the engine, then a wait of at most 900,000 ms for its report that it is
  // gone (ERROR_TIMEOUT as the last error when it does not come), or, when no event could be made
  // and pause is set, a pause of 3,000 ms.
  void StopEngine(Tyvo::ISyncEngine* engine, bool pause);
  // The event that the shutdown waits on: a new one closes the former; null closes it.
  void SetShutdownEvent(HANDLE event);
  bool HasShutdownEvent();
  // The engine's report that it is gone: signals the event, when there is one.
  void ShutdownComplete();
  // Whether the engine's report reaches ShutdownComplete (set when the side made its engine): only
  // then does the shutdown wait for it.
  void SetReportsShutdown(bool reports) { reportsShutdown_ = reports; }
  bool ReportsShutdown() const { return reportsShutdown_; }

 private:
  QrnUserContext& cx_;
  bool built_;
  bool export_ = false;
  QivGuiBase::AnsiStr keyText_;
  std::atomic<uint32_t> exportState_{kExportConfigure};
  QivGuiBase::Registry contextKey_;
  QivGuiBase::Registry parentKey_;
  QivGuiBase::Registry exportKey_;
  std::atomic<LONG> refs_{0};
  bool attached_ = true;
  SyncRootContext syncContext_;
  // A query context's engine (the user's own side keeps its engine in the context).
  Tyvo::ISyncEngine* engine_ = nullptr;
  CurrentOperationWS ownOperation_;
  uint64_t lastPending_ = 0;
  uint64_t mostPending_ = 0;
  std::atomic<bool> stateReport_{false};
  std::atomic<bool> offlineReport_{false};
  std::mutex shutdownLock_;
  HANDLE shutdownEvent_ = nullptr;
  std::atomic<bool> reportsShutdown_{false};
  PutFilePerformer putFilePerformer_ = nullptr;
  void* putFileOwner_ = nullptr;
};

// One recipient of a mail, and one attachment (its local file and the name the mail shows).
struct MailRecipient {
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr type;
  QivGuiBase::AnsiStr address;
};
struct MailAttachment {
  QivGuiBase::AnsiStr path;
  QivGuiBase::AnsiStr displayName;
};

class MailMessage;

// The user's mail client: the detection of the default client (its name, version and the UTF-8
// mailto setting) and the hand-over of a message, which leaves an error text in the message when the
// client refuses it. The defaults are the system's mail client (mailclient.cpp); tests put their own.
class IMailClient {
 public:
  virtual ~IMailClient() = default;
  virtual void Detect(MailMessage& message);
  virtual void Send(MailMessage& message, bool preferSimpleMapi);
};
// Null: the waiting default.
void SetMailClient(IMailClient* client);
IMailClient& GetMailClient();

// The mail handed to the mail client by "SendMail", with what the detection of the mail client found.
class MailMessage {
 public:
  MailMessage(const CXCommon::FileOwnerKey& owner, bool& unbuilt);
  ~MailMessage();
  MailMessage(const MailMessage&) = delete;
  MailMessage& operator=(const MailMessage&) = delete;
  const QivGuiBase::AnsiStr& GetOwner() const { return owner_; }

  // Empties every text and list, sets the append-signature flag and empties the error text; the
  // detection state stays.
  void Clear();
  void SetText(const QivGuiBase::AnsiStr& plain, const QivGuiBase::AnsiStr& subjectText);
  void SetText(const QivGuiBase::AnsiStr& plain, const QivGuiBase::AnsiStr& html,
               const QivGuiBase::AnsiStr& subjectText);
  // Appended unless name and address are both empty.
  static void AddRecipient(std::vector<MailRecipient>& list, const QivGuiBase::AnsiStr& name,
                           const QivGuiBase::AnsiStr& type, const QivGuiBase::AnsiStr& address);
  // The detection of the mail client, then the hand-over (IMailClient).
  void Send(bool preferSimpleMapi);
  void Detect();

  QivGuiBase::AnsiStr subject;
  QivGuiBase::AnsiStr plainBody;
  QivGuiBase::AnsiStr htmlBody;
  std::vector<MailRecipient> to;
  std::vector<MailRecipient> cc;
  std::vector<MailRecipient> bcc;
  std::vector<MailAttachment> attachments;
  bool appendSignature = true;
  QivGuiBase::AnsiStr error;
  // The detection's results.
  bool detected = false;
  QivGuiBase::AnsiStr clientName;
  // Outlook's major version (empty unless Outlook is the default client).
  QivGuiBase::AnsiStr clientVersion;
  bool utf8Mailto = false;
  bool hasDefaultClient = false;
  // Outlook composes mails in HTML.
  bool htmlEditor = false;
  // The library through which clients other than Outlook get the mail.
  QivTP::SimpleMapiLibrary mapi;

 private:
  bool built_;
  QivGuiBase::AnsiStr owner_;
};

// The progress of an import's transfers (importanswers.cpp): the current file, its number (from 1)
// among all, the bytes done of it and of all, the speed, the share of the bar that preparation took
// (0 for none) and a status text.
struct TransferProgress {
  // The running upload's number (from 1) and the number of uploads when the upload stage began;
  // both 0 before it.
  int32_t uploadNumber = 0;
  int32_t uploadCount = 0;
  QivGuiBase::AnsiStr currentFile;
  uint32_t fileNumber = 0;
  uint32_t fileCount = 0;
  uint64_t filePosition = 0;
  uint64_t fileSize = 0;
  uint64_t fullPosition = 0;
  uint64_t fullSize = 0;
  uint64_t currentSpeed = 0;
  // The percent last reported, which a later report never undercuts.
  uint64_t lastPercent = 0;
  uint64_t basePercent = 0;
  QivGuiBase::AnsiStr status;

  // The bytes of all files done in percent (0 without a size), running from the base to 100.
  uint64_t GetPercent() const;
  // Appends the progress members, each after the writer's separator.
  static void WriteJson(QivGuiBase::AnsiStr& json, const TransferProgress& progress);
};

// The key of an import session: the first part always, then a bar and the source id, then a bar and
// the source, each of the last two only when not empty.
QivGuiBase::AnsiStr JoinKeyParts(const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& source,
                                 const QivGuiBase::AnsiStr& sourceId);

class ImportSourceItem;
struct ImportUploadGroup;

// A running import of the web application; counted, its last Release frees it. Its key joins its
// first part, source and source id (JoinKeyParts). Every field after the count is guarded by the
// session's re-entrant lock; a session that ends takes the table's lock while holding its own, never
// the other way round.
class CommonImport {
 public:
  CommonImport() = default;
  // ids: the key's first part, the source and the source id; missing ones are empty.
  explicit CommonImport(const std::vector<QivGuiBase::AnsiStr>& ids);
  const QivGuiBase::AnsiStr& GetKey() const { return key_; }
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The new count; the session is gone when it is 0.
  LONG Release() {
    const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  std::recursive_mutex& SessionLock() const { return lock_; }

  // The completion answer (importanswers.cpp): a "CB" object with the document result's members,
  // "impComplete" (the progress as a "Prg" object), "id", "locktoken" and "qozlist".
  static QivGuiBase::AnsiStr MakeCompletionJson(const CommonImport& session);
  // What the session's uploads share with the HTTP operation that carries them. The setters take the
  // new text before they let the old one go (the same text stays intact); an empty text clears.
  QivGuiBase::AnsiStr GetObjectAddress() const;
  void SetObjectAddress(const QivGuiBase::AnsiStr& address);
  QivGuiBase::AnsiStr GetLockToken() const;
  void SetLockToken(const QivGuiBase::AnsiStr& token);
  QivGuiBase::AnsiStr GetLockedUrl() const;
  void SetLockedUrl(const QivGuiBase::AnsiStr& url);

  // The session's answers and its end (import/importsession.cpp); callers hold the session lock.
  // One answer to the page that started the session: into the pending message of the client's own
  // web-view window ("wv" and its handle), else through the context's script callback.
  void Respond(const QivGuiBase::AnsiStr& json);
  // The short result ("CB" with the result's members).
  QivGuiBase::AnsiStr ResultJson() const;
  // The final answer: the completion text without a current file, then answered.
  void ImportDone();
  // The short result unless aborted, answered, and the session leaves the context's table.
  void AnswerAndEnd();
  // False when the session failed or is aborted, or when the id is not its secure id (then the
  // session fails with text 16 and ends).
  bool CheckImportId(Monitoring::MonTransaction* transaction, const QivGuiBase::AnsiStr& id);
  // The result fails with the message (state kind error); then AnswerAndEnd.
  void Fail(Monitoring::MonTransaction* transaction, HRESULT result, const QivGuiBase::AnsiStr& message);
  void FailWithText(Monitoring::MonTransaction* transaction, HRESULT result, int32_t row, const char* defaultText);
  // Under the session lock after the id check.
  bool HasNoSources(Monitoring::MonTransaction* transaction, const QivGuiBase::AnsiStr& id);
  void SetDDInfo(Monitoring::MonTransaction* transaction, const QivGuiBase::AnsiStr& id,
                 const std::vector<QivGuiBase::Val>& info);
  bool HasFailed() const { return FAILED(result.result) || aborted; }

  // The source tree and the user's decisions (import/sourcetree.cpp), under the session lock except
  // where said. The first three and the stop take the lock themselves.
  // Adds a file, a folder, or for a folder path followed by a slash and "*" every file directly in
  // it; tail: the source's last path element.
  void ImportAdd(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id,
                 const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& options,
                 const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& owner, QivGuiBase::AnsiStr& tail);
  // False when the file is missing, beyond the limits or its preparation failed (the session failed).
  bool ImportAddFile(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& file,
                     const QivGuiBase::AnsiStr& options, const QivGuiBase::AnsiStr& name,
                     const QivGuiBase::AnsiStr& owner);
  // The drop description's entries below the parent, or as roots without one, depth first.
  void ImportDescribed(ImportSourceItem* parent, const std::vector<QivGuiBase::Val>& entries);
  void ImportDroppedFiles(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id,
                          const QivGuiBase::AnsiStr& baseFolder, const QivGuiBase::AnsiStr& owner,
                          const QivGuiBase::AnsiStr& options, int64_t offset);
  void ImportStart(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id);
  // The next question of the decision loop, or the upload stage when none is left.
  void ImportPromptNext(Monitoring::MonTransaction* transaction);
  void ImportResolveContact(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id, uint32_t answer);
  void ImportResolveMailsplit(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id, uint32_t answer);
  // Stops a running import (waiting, without the lock, for its running requests) and appends the
  // addresses of what it created to created when given.
  void ImportStop(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& id,
                  std::vector<QivGuiBase::Val>* created);
  // found: some file can have its PDF made; enabled: automatic PDF saving is on for an Office kind.
  void ImportHasPdfCandidate(bool& found, bool& enabled);
  // A failure code becomes the result when none is kept yet; the result's code.
  HRESULT RecordRequestResult(HRESULT code, const QivGuiBase::AnsiStr& text);
  void AddRootItem(ImportSourceItem* item);
  void QueuePrompt(ImportSourceItem* item);
  void PopPrompt();
  void PopOverwrite();
  void Unregister();

  // The matching and the conflicts (import/matching.cpp), under the session lock.
  void ContinueConfirmed(Monitoring::MonTransaction* transaction, const QivGuiBase::AnsiStr& id,
                         const QivGuiBase::AnsiStr& newUrlArgs, const QivGuiBase::AnsiStr& newKey, bool confirmed,
                         const QivGuiBase::AnsiStr& importOptions);
  void DecideUnmatched(Monitoring::MonTransaction* transaction);
  // The folder's local content into child items; isNew: the folder is not on the server.
  void ScanDirectory(Monitoring::MonTransaction* transaction, ImportSourceItem* folder, bool isNew);
  bool CheckSizeLimits(Monitoring::MonTransaction* transaction, const QivGuiBase::File& file);
  void ResolveConflict(Monitoring::MonTransaction* transaction, const QivGuiBase::AnsiStr& id,
                       const QivGuiBase::AnsiStr& relativePath, uint32_t state);
  void ContactMatched(ImportSourceItem* item, const QivGuiBase::AnsiStr& conflict, bool readOnly, bool enforceNew);

  // The matcher gate (import/importsession.cpp): at most kMatcherSlots matcher requests exist at a
  // time; the next one waits, without a time-out, until an answer frees a slot. The gate has a lock of
  // its own, so that an answer frees a waiter that holds the session lock.
  static constexpr LONG kMatcherSlots = 5;
  void AcquireMatcherSlot();
  void ReleaseMatcherSlot();
  LONG MatcherSlotsInUse() const;
  // Whether the gate lets the next matcher through at once.
  bool IsMatcherGateOpen() const;

  // The reports of the session (import/importreports.cpp), under the session lock.
  // The confirmation question, once; afterwards the decision loop goes on instead.
  void AskConfirmation();
  // After the matching: a drop's pending confirmation decides the unmatched roots, else the question.
  void ContinueAfterPreparation();
  // The progress of the item (a metadata item's parent), throttled to one report per 100 ms unless
  // forced or done; false when the session has stopped (it then ends).
  bool UpdateProgress(ImportSourceItem* item, bool forced);
  void SetItemStatus(ImportSourceItem* item, bool forced, const QivGuiBase::AnsiStr& status);
  void SetStatusText(const QivGuiBase::AnsiStr& text);
  void ReportUploadBytes(ImportSourceItem* item, int64_t bytes);
  void CountSources(uint32_t& files, uint32_t& folders, uint64_t& bytes) const;
  // Recounted when the upload stage starts; the upload stage lowers the counters as groups finish,
  // so that no data block recounts the list.
  uint32_t CountPendingFiles();
  uint64_t SumPendingBytes();
  QivGuiBase::AnsiStr ProgressJson() const;
  uint32_t pendingFiles = 0;
  uint64_t pendingBytes = 0;

  // The first reference the owner's scratch files are registered under.
  QivGuiBase::AnsiStr ownerKey;
  // Kept by the source preparation (the Outlook application its mails made); released when the
  // session goes.
  IDispatch* keptInterface = nullptr;
  // The "id" of the reset, its secure id and the id of every answer (the key's first part).
  QivGuiBase::AnsiStr id;
  QivGuiBase::AnsiStr secureId;
  QivGuiBase::AnsiStr answerId;
  IUserContextMain* context = nullptr;
  QivGuiBase::AnsiStr callbackName;
  QivGuiBase::AnsiStr source;
  QivGuiBase::AnsiStr sourceId;
  bool answered = false;
  bool confirmationAsked = false;
  // Read by the requests' threads without the session lock.
  std::atomic<bool> aborted{false};
  std::atomic<int64_t> runningOperations{0};
  // The matchers still to answer; changed by their threads.
  std::atomic<int32_t> pendingMatches{0};
  TransferProgress progress;
  DocResult result;
  std::vector<ImportSourceItem*> sourceItems;
  std::vector<QivGuiBase::Val> ddInfo;
  QivGuiBase::AnsiStr dropFolder;
  bool confirmAfterDrop = false;
  std::vector<ImportSourceItem*> conflicts;
  std::vector<ImportUploadGroup*> uploads;
  QivGuiBase::AnsiStr davUrl;
  QivGuiBase::AnsiStr davBase;
  QivGuiBase::AnsiStr davTail;
  QivGuiBase::AnsiStr workspaceId;
  QivGuiBase::AnsiStr subId;
  QivGuiBase::AnsiStr host;
  QivGuiBase::AnsiStr urlArgs;
  bool doNotShare = false;
  bool keepLocked = false;
  int64_t maxSizePerImport = 0;
  int64_t maxSize = 0;
  QivGuiBase::AnsiStr encryptionKey;
  bool encryption = false;
  int32_t messageKind = 10;
  // The answers that hold for all further conflicts, and further import options.
  bool keepAllOld = false;
  bool keepAllNew = false;
  bool keepAllBoth = false;
  // One entry per imported item, in the session's order: each the JSON object the import wrote.
  std::vector<QivGuiBase::AnsiStr> items;
  // Items waiting for the contact or the mail split question; they stay in the tree.
  std::vector<ImportSourceItem*> prompts;
  // Only counted up: the mails queued so far and the contacts that met an existing one.
  uint32_t queuedMails = 0;
  uint32_t matchedContacts = 0;
  int64_t percentOffset = 0;
  // The bytes counted against "maxsizeperimport".
  uint64_t countedBytes = 0;
  // Folders: merge every further existing one.
  bool mergeAll = false;
  // The conversion target the confirmation names: converted content is made there, not uploaded.
  QivGuiBase::AnsiStr conversionTarget;
  // The PDF options of the confirmation: asked for, and the value given.
  bool generatePdf = false;
  bool generatePdfValue = false;

 protected:
  virtual ~CommonImport();

 private:
  QivGuiBase::AnsiStr key_;
  std::atomic<LONG> refs_{1};
  mutable std::recursive_mutex lock_;
  // The uploads run on the HTTP operations' threads.
  mutable std::mutex textLock_;
  QivGuiBase::AnsiStr lockToken_;
  QivGuiBase::AnsiStr lockedUrl_;
  QivGuiBase::AnsiStr objectAddress_;
  mutable std::mutex gateLock_;
  LONG gateCount_ = 0;
  // Manual reset, signalled while a slot is free.
  HANDLE gateEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
};

// A running tool execution: a cancel flag and the event that wakes it.
class ToolThread {
 public:
  ToolThread() = default;
  virtual ~ToolThread() = default;
  std::atomic<bool> cancel{false};
  // Signals the wake event, so that a waiting execution sees its cancel flag.
  virtual void Wake() {}
};

// The tracking, contact-sync and mail-move workers.
class IUserContextWorker {
 public:
  virtual ~IUserContextWorker() = default;
  // The wake-or-start rule: a running worker is woken, a stopped one started.
  virtual void WakeOrStart() = 0;
  virtual void Stop() = 0;
  // The pending object or operation goes.
  virtual void DropPending() {}
  // The context's reference; a worker that is not counted is kept by whoever set it.
  virtual void Release() {}
};

// The login state and token of the user, the request engine's own; built and released like the other
// members, so a refusal unwinds the context.
class QrnUserCredentials : public CXHttp::QrnUserCredentials {
 public:
  explicit QrnUserCredentials(bool& unbuilt);
  ~QrnUserCredentials();
  QrnUserCredentials(const QrnUserCredentials&) = delete;
  QrnUserCredentials& operator=(const QrnUserCredentials&) = delete;

 private:
  bool built_;
};

// The questions of this context to other clients on the local network: the port and the local
// addresses of the LAN endpoint that the client UI process reported, and one record per document
// version asked for, pending until a holder's acknowledgement is accepted.
class ILanQuerySender {
 public:
  virtual ~ILanQuerySender() = default;
  // Whether the client UI process's window exists.
  virtual bool HasWindow() = 0;
  // Message 1221 with the query text to it; its answer (above 0: the query went out).
  virtual long long SendQuery(const QivGuiBase::AnsiStr& text) = 0;
};

class LanPeerTable {
 public:
  static constexpr DWORD kAnswerWaitMs = 5000;
  static constexpr DWORD kRecordLifeMs = 30000;

  explicit LanPeerTable(bool& unbuilt);
  ~LanPeerTable();
  LanPeerTable(const LanPeerTable&) = delete;
  LanPeerTable& operator=(const LanPeerTable&) = delete;

  // The look-up of the sync side: S_OK with the holder's "get" URL and token, E_PENDING while the
  // query waits (elapsed: its age), E_ABORT when the engine is to load from the server.
  HRESULT Find(const QivGuiBase::AnsiStr& wsid, const QivGuiBase::AnsiStr& date, const QivGuiBase::AnsiStr& secret,
               QivGuiBase::AnsiStr& url, QivGuiBase::AnsiStr& token, DWORD& elapsed, ILanQuerySender& sender);
  // An acknowledgement: S_OK when a record of the version exists (its first valid answer is kept),
  // E_UNEXPECTED when none does.
  HRESULT AcceptAnswer(const QivGuiBase::AnsiStr& wsid, const QivGuiBase::AnsiStr& date,
                       const QivGuiBase::AnsiStr& token, const QivGuiBase::AnsiStr& holder,
                       const QivGuiBase::AnsiStr& own);
  // A new port or address list (order counts) drops every record.
  HRESULT Reset(const std::vector<QivGuiBase::AnsiStr>& addresses, const QivGuiBase::AnsiStr& port);
  // Exact comparison; read without the lock (only the main window thread writes the list).
  bool IsLocalAddress(const QivGuiBase::AnsiStr& address) const;
  QivGuiBase::AnsiStr GetPort();
  // The records in use (a tick not 0), for the tests.
  unsigned CountRecords();

 private:
  bool built_;
  const DWORD answerWait_ = kAnswerWaitMs;
  const DWORD recordLife_ = kRecordLifeMs;
  std::vector<QivGuiBase::AnsiStr> addresses_;
  QivGuiBase::AnsiStr port_;
  // Absent (no body) at first and after a reset.
  QivGuiBase::Array<LanPeer> records_;
  CxLock lock_{CxLock::Inner{}};
};

// The named mutex "CommonPluginMutexDocRegister" that the Office add-ins share: it guards the
// active-documents registry.
class DocRegisterMutex {
 public:
  explicit DocRegisterMutex(bool& unbuilt);
  ~DocRegisterMutex();
  DocRegisterMutex(const DocRegisterMutex&) = delete;
  DocRegisterMutex& operator=(const DocRegisterMutex&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// The least time between two requests of the server's plug-in version.
class TimeThresholdContext : public KroBase::TimeThresholdContext {
 public:
  explicit TimeThresholdContext(bool& unbuilt);
  ~TimeThresholdContext();
  TimeThresholdContext(const TimeThresholdContext&) = delete;
  TimeThresholdContext& operator=(const TimeThresholdContext&) = delete;
  // The tick of the last refresh, 0 before the first.
  uint64_t GetLast() const { return last_; }

 private:
  bool built_;
  uint64_t last_ = 0;
};

}  // namespace CX
