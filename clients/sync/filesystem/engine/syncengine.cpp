// The engine object of one sync root: its factory, its life (start, shutdown, work and offline
// state), the root-context questions and the operations it passes on to the desktop client.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/utility/timer.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/async/enginelock.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "clients/sync/filesystem/subscription/subscription.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/worker/worker.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/tree/statetree.h"
#include "clients/kro/base/context/domaincontext.h"
#include "plat/process.h"
#include "plat/storage.h"
#include "plat/sync.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/kvmap.h"

namespace Tyvo {
namespace {

using KroBase::SyncDirContext;

// The root context, with the merge of an offline state into the user's access that the base class
// keeps to its own kind.
class RootContext : public SyncDirContext {
 public:
  using SyncDirContext::MergeUserOffline;
};

using Hold = EngineHold;

// The next offline state for a requested one over the current one.
uint32_t NextOfflineState(uint32_t requested, uint32_t current) {
  // The two groups remember which side a running removal started from, so that a later request can
  // keep it. For example, request 20 over current 24 gives 25 and over 14 gives 15, while over a
  // current 0 it stays 20.
  const bool nukingFs = current == 14 || current == 15 || current == 16;
  const bool nukingWs = current == 24 || current == 25 || current == 26;
  // Requests 20 and 21 leave a current 1 or 13 as it is. Request 12 ends a removal: over 25 it
  // gives 22, which RemoveDatabase tests for, and over 15 it gives 12. Any other request is taken
  // as it stands, whatever the current state is.
  switch (requested) {
    case 12: return nukingWs ? 22 : 12;
    case 20:
      if (current == 1 || current == 13) return current;
      return nukingFs ? 15 : nukingWs ? 25 : 20;
    case 21:
      if (current == 1 || current == 13) return current;
      return nukingFs ? 16 : nukingWs ? 26 : 21;
    default: return requested;
  }
}

// Joins the client, the worker and the two stores of one root. Shared root values are copied under
// lock_ and used after it is released where a call may take long or come back into the engine. The
// worker and the stores get the engine itself as their site, so many of the methods below are
// called from other threads than the client's.
class SyncEngine final : public IUBase<ISyncSystem> {
 public:
  // The client must not be null, since its reference is taken and the first trace line goes
  // through it; CreateSyncEngine checks this before it constructs. A client that does not
  // implement IHttpSync leaves http_ null, and each HTTP method then answers through NoHttp.
  SyncEngine(IUserContextSync* client, uint32_t monitoringApplication)
      : client_(client), http_(dynamic_cast<IHttpSync*>(client)), monitoringApplication_(monitoringApplication) {
    client_->AddRef();
    SHInformation("|tyvo|           engine constructed");
  }

  // The order matters because every trace line goes through client_: the worker and the stores are
  // let go first, then the last line is written, then the client is told, and its reference is
  // released at the very end. After a Shutdown worker_ is already null and the first step does
  // nothing.
  ~SyncEngine() override {
    SHInformation("|tyvo|           engine destructing");
    if (IContextWorker* worker = worker_.exchange(nullptr)) worker->Release();
    Drop(dbStore_);
    Drop(fsStore_);
    SHInformation("|tyvo|           engine destructed");
    client_->EngineGone();
    client_->Release();
  }

  // ---- ISyncRunning ----
  HRESULT STDMETHODCALLTYPE IsAlive() override {
    // The engine counts as alive while at least one side is not idle, so a busy blue side is
    // enough. The limit on cycles is exclusive: 10 red cycles still give S_OK, 11 give E_ABORT.
    int32_t red = 0;
    int32_t blue = 0;
    uint32_t cycles = 0;
    if (FAILED(GetWorkState(red, blue, cycles))) {
      SHInformation("|tyvo| unit test [this engine is not running properly]");
      return E_ABORT;
    }
    if (red == WORK_IDLE && blue == WORK_IDLE) {
      SHInformation("|tyvo| unit test [this engine is currently idle]");
      return E_ABORT;
    }
    if (cycles > 10) {
      SHInformation("|tyvo| unit test [this engine has done more than 10 red cycles]");
      return E_ABORT;
    }
    return S_OK;
  }
  bool STDMETHODCALLTYPE IsCancelled() override { return false; }

  // ---- ISyncEngine ----
  HRESULT STDMETHODCALLTYPE Start(MonTransaction* tx, AnsiStr& error, const SyncDirContext& context,
                                  uint32_t& rootFlags) override;
  bool STDMETHODCALLTYPE GetLifeState(bool& startedOnce, bool& workerStarted, bool& stopped) override {
    // Three separate reads, not one snapshot: a Start or Shutdown running on another thread can
    // fall between them. The return value repeats the stopped flag.
    startedOnce = startedOnce_.load();
    workerStarted = workerStarted_.load();
    stopped = stopped_.load();
    return stopped;
  }
  HRESULT STDMETHODCALLTYPE GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) override;
  HRESULT STDMETHODCALLTYPE Shutdown(MonTransaction* tx) override;

  // The user commands go to the worker's sets; the queries answer from the store, the state tree
  // and the file-system store under the engine's lock and never change the store.
  HRESULT STDMETHODCALLTYPE ForceTouch(const AnsiStr& path) override { return Command(path, &ContextWorkerSync::Touch); }
  HRESULT STDMETHODCALLTYPE ForcePin(const AnsiStr& path) override { return Command(path, &ContextWorkerSync::Pin); }
  HRESULT STDMETHODCALLTYPE ForceUnpin(const AnsiStr& path) override {
    return Command(path, &ContextWorkerSync::Unpin);
  }
  HRESULT STDMETHODCALLTYPE ResolveWsid(MonTransaction* tx, const AnsiStr& verb, const AnsiStr& wsid,
                                        const AnsiStr& parentWsid, bool& handled) override;
  HRESULT STDMETHODCALLTYPE ResolveWsidPath(MonTransaction* tx, const AnsiStr& verb, const AnsiStr& wsid,
                                            const AnsiStr& pathText, bool& handled, bool& refused) override;
  HRESULT STDMETHODCALLTYPE GetPathInfoShort(MonTransaction* tx, const AnsiStr& wsid, const AnsiStr& cleanPoint,
                                             AnsiStr& hash) override {
    // The null path makes PathInfo return as soon as the row has passed its checks, so no local
    // path is resolved. The file-system store must exist all the same, as PathInfo tests for both
    // stores first.
    bool flag = false;
    return PathInfo(tx, wsid, cleanPoint, hash, flag, nullptr);
  }
  HRESULT STDMETHODCALLTYPE GetPathInfo(MonTransaction* tx, const AnsiStr& wsid, const AnsiStr& cleanPoint,
                                        AnsiStr& hash, bool& flag, AnsiStr& path) override {
    return PathInfo(tx, wsid, cleanPoint, hash, flag, &path);
  }
  HRESULT STDMETHODCALLTYPE GetRedEntries(uint32_t limit, TextStore& wsids, TextStore& names, TextStore& notes,
                                          TextStore* fourth) override;
  HRESULT STDMETHODCALLTYPE GetFsidInfo(const IndexStore& indexes, TextStore& wsids, TextStore& names,
                                        TextStore* parents) override;
  HRESULT STDMETHODCALLTYPE GetWsidInfo(MonTransaction* tx, bool skipPath, bool skipParent, const TextStore& wsids,
                                        TextStore& texts) override;
  HRESULT STDMETHODCALLTYPE GetWsidNames(const TextStore& wsids, TextStore& names) override;
  HRESULT STDMETHODCALLTYPE GetTransferState(uint32_t ignored, uint64_t index, AnsiStr& wsid, uint32_t& kind,
                                             bool& pinned, bool& isRoot, AnsiStr& error) override;
  const uint64_t* STDMETHODCALLTYPE GetRootInformation() override { return wsInfo_.values; }
  HRESULT STDMETHODCALLTYPE FsAssign(uint32_t tracker, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                     uint64_t rootIndex, uint64_t rootCreatedAt, uint32_t flagsIn, uint32_t& flagsOut,
                                     AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE GetProgressRange(int32_t& low, int32_t& high) override {
    return client_->GetProgressRange(low, high);
  }
  void STDMETHODCALLTYPE CheckUntrash() override;
  bool STDMETHODCALLTYPE GoOffline(uint32_t requested) override;
  // Reading the state writes the context's copies of the stored values: the worker, its threads and
  // the client's threads read it at once, and Start assigns the context meanwhile.
  uint32_t STDMETHODCALLTYPE GetOfflineState() override {
    // A stopped engine answers 2 without the lock and without a look at the stored setting.
    // GoOffline, CheckUntrash, RemoveDatabase and ReconnectWS load the setting themselves and so
    // do not see this 2.
    if (stopped_.load()) return 2;
    Hold hold(lock_);
    return context_.LoadOfflineStateSetting(rootKey_);
  }
  uint32_t STDMETHODCALLTYPE GetMonitoringApplication() override { return monitoringApplication_; }
  // The root context's questions hold the lock that Start assigns the context under.
  bool STDMETHODCALLTYPE IsUntracked() override {
    Hold hold(lock_);
    return context_.Tracker == 0;
  }
  bool STDMETHODCALLTYPE IsUserRoot() override {
    Hold hold(lock_);
    return !context_.SyncObjectId.IsValid();
  }
  bool STDMETHODCALLTYPE IsObjectRoot() override {
    Hold hold(lock_);
    return context_.SyncObjectId.IsValid();
  }
  uint32_t STDMETHODCALLTYPE GetMaxPath() override { return maxPath_.load(); }
  uint32_t STDMETHODCALLTYPE GetMinTail() override { return minTail_.load(); }

  // ---- IStoreSite ----
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override { return client_->GetWsContext(); }
  bool STDMETHODCALLTYPE GetSyncObject(AnsiStr& id, AnsiStr& name) override {
    Hold hold(lock_);
    id = context_.SyncObjectId;
    name = context_.SyncObjectName;
    return id.IsValid();
  }
  bool STDMETHODCALLTYPE GetSyncObjectText(AnsiStr& text) override {
    Hold hold(lock_);
    text = context_.SyncObjectText;
    return text.IsValid();
  }
  bool STDMETHODCALLTYPE GetRoleQuery(AnsiStr& text) override {
    Hold hold(lock_);
    // The text is cleared before the test, so a false answer comes with an empty text. The leading
    // ampersand makes the result ready to be appended to a query that already has a parameter:
    // arguments "a=1" become "&a=1".
    text.Clear();
    if (!context_.SyncObjectId.IsValid() || !context_.GetUserRoleArgs().IsValid()) return false;
    text = AnsiStr("&") + context_.GetUserRoleArgs();
    return true;
  }
  HRESULT STDMETHODCALLTYPE GetBlob(const SEntry& entry, int64_t size, AnsiStr& lanSource,
                                    AnsiStr& lanText) override {
    // A peer proves that it holds the content with a token made from its hash: without one no answer
    // can ever be taken, and asking would only hold the download for the whole answer wait before it
    // goes to the server anyway.
    if (!entry.wsblobhash.IsValid()) {
      lanSource.Clear();
      lanText.Clear();
      return S_FALSE;
    }
    return client_->GetBlob(entry.wsid, QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(entry.wsblobchangedat), false),
                            entry.wsblobhash, size, lanSource, lanText);
  }
  bool STDMETHODCALLTYPE GetSyncObjectPath(const SEntry& entry, AnsiStr& first, AnsiStr& second) override {
    first.Clear();
    second.Clear();
    Hold hold(lock_);
    // The two paths belong to the sync object alone, so an entry with any other WSID gets false
    // and two empty texts. For the object itself false means that at least one of the two is
    // missing, and the other may still be filled.
    if (!context_.SyncObjectId.IsValid() || context_.SyncObjectId != entry.wsid) return false;
    first = context_.SyncObjectPath1;
    second = context_.SyncObjectPath2;
    return first.IsValid() && second.IsValid();
  }
  HRESULT STDMETHODCALLTYPE ReadObjectSettings(const AnsiStr& verb, char kind, const AnsiStr& wsid,
                                               bool& handled) override {
    return client_->ReadObjectSettings(verb, kind, wsid, handled);
  }
  HRESULT STDMETHODCALLTYPE ExecuteVerb(const AnsiStr& verb, char kind, const AnsiStr& path) override {
    return client_->ExecuteVerb(verb, kind, path);
  }
  const AnsiStr& STDMETHODCALLTYPE ExpandText(AnsiStr& out, uint32_t number, const AnsiStr& first,
                                              const AnsiStr& second) override {
    client_->ExpandText(out, number, first, second);
    return out;
  }
  const AnsiStr& STDMETHODCALLTYPE ExpandRescueText(AnsiStr& out, const AnsiStr& first,
                                                    const AnsiStr& second) override {
    client_->ExpandRescueText(out, first, second);
    return out;
  }
  HRESULT STDMETHODCALLTYPE EnterFS(uint32_t operation, CX::CurrentOperationFS* record, const AnsiStr& first,
                                    const AnsiStr& second, const AnsiStr& wsid, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType,
                                    bool registerFlag) override {
    // ObjectKey takes the lock for its copy of the root key and releases it before the client is
    // called, so this method adds no lock of its own around the client's call.
    return client_->EnterFS(operation, record, first, second, ObjectKey(wsid), wsid, update, displayName,
                            documentType, registerFlag);
  }
  HRESULT STDMETHODCALLTYPE EnterWS(uint32_t kind, CX::CurrentOperationWS* record, const AnsiStr& first,
                                    const AnsiStr& second, const AnsiStr& wsid, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool registerFlag) override {
    return client_->EnterWS(kind, record, first, second, ObjectKey(wsid), wsid, update, displayName, documentType,
                            registerFlag);
  }
  HRESULT STDMETHODCALLTYPE LeaveFS(HRESULT result, CX::CurrentOperationFS* record,
                                    const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                    const AnsiStr& documentType, bool drop) override {
    return client_->LeaveFS(result, record, update, displayName, documentType, drop);
  }
  HRESULT STDMETHODCALLTYPE LeaveWS(HRESULT result, CX::CurrentOperationWS* record, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool drop) override {
    return client_->LeaveWS(result, record, update, displayName, documentType, drop);
  }
  HRESULT STDMETHODCALLTYPE NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) override {
    return client_->NotifyCount(list, first, second, flag);
  }
  HRESULT STDMETHODCALLTYPE NotifyText(uint32_t list, const AnsiStr& text) override {
    return client_->NotifyText(list, text);
  }
  HRESULT STDMETHODCALLTYPE NotifyRoot(uint32_t flags, const AnsiStr& text) override {
    return client_->NotifyRoot(flags, text);
  }
  HRESULT STDMETHODCALLTYPE NotifyServerWarnings(const AnsiStr& cleanPoint, const AnsiStr& warningId,
                                                 const AnsiStr& warning) override {
    return client_->NotifyServerWarnings(cleanPoint, warningId, warning);
  }
  HRESULT STDMETHODCALLTYPE SignalState(uint32_t state, const AnsiStr& note) override {
    return client_->SignalState(state, note);
  }
  HRESULT STDMETHODCALLTYPE SignalOffline(uint32_t uploads, uint32_t downloads) override {
    return client_->SignalOffline(uploads, downloads);
  }
  HRESULT STDMETHODCALLTYPE PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo, int32_t load,
                                           int32_t move) override {
    {
      // The context is written under the lock and the client told after it, so that a client which
      // asks the engine something from this call does not do so inside the engine's lock. The
      // casts keep the bits: a count of -1 would be stored as 4294967295, while the client gets it
      // signed.
      Hold hold(lock_);
      context_.PersistRedBlue(rootKey_, static_cast<uint32_t>(workable), static_cast<uint32_t>(blocked),
                              static_cast<uint32_t>(todo), static_cast<uint32_t>(load), static_cast<uint32_t>(move));
    }
    return client_->PersistRedBlue(workable, blocked, todo, load, move);
  }
  HRESULT STDMETHODCALLTYPE ReportChanged(const AnsiStr& path) override { return client_->ReportChanged(path); }
  HRESULT STDMETHODCALLTYPE ReportName(const AnsiStr& name) override { return client_->ReportName(name); }
  bool STDMETHODCALLTYPE ReportShutdown() override { return client_->ReportShutdown(); }
  void STDMETHODCALLTYPE ReportPerf() override { subscription_.ReportPerf(nullptr, this); }
  HRESULT STDMETHODCALLTYPE SHNotify(const AnsiStr& text, MonTransaction* tx) override {
    // An empty text is dropped here with S_FALSE and does not reach the client.
    if (!text.IsValid()) return S_FALSE;
    return client_->SHNotify(text, tx);
  }
  HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr& text) override {
    if (!text.IsValid()) return S_FALSE;
    return client_->SHInformation(text);
  }
  bool STDMETHODCALLTYPE StopRequested() override { return client_->StopRequested(); }

  // The store-site text requests reach the client's IHttpSync with a dictionary of their own, from
  // which the error text, the status and a GET's response headers are taken; the client's request
  // carries the client's own headers only.
  HRESULT STDMETHODCALLTYPE HttpGetText(MonTransaction*, AnsiStr& error, const AnsiStr& url, AnsiStr& response,
                                        QivGuiBase::KVMap& responseHeaders, LONG& status) override {
    if (http_ == nullptr) return NoHttp(error, status);
    QivGuiBase::KVMap values;
    const HRESULT hr = http_->HttpGet(url, response, values);
    // The values are read whatever hr says, so that a failed request still gives the caller its
    // status and error text. The put, post and delete below do the same, but pass null for the
    // headers because they have no place to return them.
    ReadHttpValues(values, error, status, &responseHeaders);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE HttpPutText(MonTransaction*, AnsiStr& error, const AnsiStr& url, const AnsiStr& contentType,
                                        const AnsiStr& body, AnsiStr& response, LONG& status) override {
    if (http_ == nullptr) return NoHttp(error, status);
    QivGuiBase::KVMap values;
    const HRESULT hr = http_->HttpSend(url, body, contentType, response, values);
    ReadHttpValues(values, error, status, nullptr);
    return hr;
  }
  // The content type goes to the client as the post's one input value.
  HRESULT STDMETHODCALLTYPE HttpPostData(MonTransaction*, AnsiStr& error, const AnsiStr& url,
                                         const AnsiStr& contentType, const AnsiStr& body, AnsiStr& response,
                                         LONG& status, bool ignoreConflict, bool compress) override {
    if (http_ == nullptr) return NoHttp(error, status);
    QivGuiBase::Blob buffer;
    // An empty body is posted with the buffer as constructed. Create is called for a body with
    // content, and its failure is the one case in which nothing is sent although there is an HTTP
    // interface.
    if (body.GetLen() != 0 && !buffer.Create(body.GetStr(), body.GetLen())) return E_OUTOFMEMORY;
    QivGuiBase::KVMap values;
    // The map works in both directions: it carries the content type in and brings the error text
    // and status back. An empty content type adds no entry at all, instead of an entry with an
    // empty value.
    if (contentType.GetLen() != 0) values.Set(AnsiStr("contentType"), QivGuiBase::Val(contentType));
    const HRESULT hr = http_->HttpPostBuffer(url, buffer, compress, ignoreConflict, response, values);
    ReadHttpValues(values, error, status, nullptr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE HttpDelete(MonTransaction*, AnsiStr& error, const AnsiStr& url, const AnsiStr& parent,
                                       AnsiStr& response, LONG& status) override {
    if (http_ == nullptr) return NoHttp(error, status);
    QivGuiBase::KVMap values;
    const HRESULT hr = http_->HttpDelete(url, true, parent, response, values);
    ReadHttpValues(values, error, status, nullptr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE HttpGetBlob(MonTransaction* tx, AnsiStr& error, const AnsiStr& url,
                                        const QivGuiBase::KVMap& requestHeaders, QivGuiBase::KVMap& responseHeaders,
                                        LONG& status, const AnsiStr& itemKey, uint64_t expectedSize,
                                        const AnsiStr& hash, uint64_t blobTime, AnsiStr& contentDate,
                                        AnsiStr& lastChanged, bool contentDateMode, uint64_t localId, AnsiStr& path,
                                        ISyncRunning* running, CX::CurrentOperationWS* record) override {
    if (http_ == nullptr) return NoHttp(error, status);
    // Unlike the text requests, a download passes the caller's error, status and header variables
    // straight to the client, so there is no map to unpack afterwards. The upload below works the
    // same way.
    return http_->HttpDownload(error, tx, url, requestHeaders, responseHeaders, status, itemKey, expectedSize, hash,
                               blobTime, contentDate, lastChanged, contentDateMode, localId, path, running, record);
  }
  HRESULT STDMETHODCALLTYPE HttpPutFile(MonTransaction* tx, AnsiStr& error, AnsiStr& notice, const AnsiStr& url,
                                        QivGuiBase::KVMap& requestHeaders, QivGuiBase::KVMap& responseHeaders,
                                        LONG& status, const AnsiStr& itemKey, AnsiStr& hash, AnsiStr& changedAt,
                                        AnsiStr& contentDate, const AnsiStr& modifiedAt, const AnsiStr& path,
                                        const AnsiStr& unused, const AnsiStr& documentPath, ISyncRunning* running,
                                        CX::CurrentOperationWS* record) override {
    if (http_ == nullptr) return NoHttp(error, status);
    return http_->HttpPutFile(error, notice, tx, url, requestHeaders, responseHeaders, status, itemKey, hash,
                              changedAt, contentDate, modifiedAt, path, unused, documentPath, running, record);
  }
  HRESULT STDMETHODCALLTYPE Encrypt(MonTransaction* tx, AnsiStr& error, const AnsiStr& wsid, const AnsiStr& source,
                                    const AnsiStr& target, bool& flag) override {
    return client_->Encrypt(tx, error, wsid, source, target, flag);
  }
  HRESULT STDMETHODCALLTYPE Decrypt(MonTransaction* tx, AnsiStr& error, AnsiStr& warning, const AnsiStr& wsid,
                                    const AnsiStr& source, const AnsiStr& target) override {
    return client_->Decrypt(tx, error, warning, wsid, source, target);
  }

  HRESULT STDMETHODCALLTYPE CreateFSStore(IFSStore** store, uint32_t value) override {
    if (store == nullptr) return E_POINTER;
    *store = nullptr;
    // The root's values are taken under the lock that Start assigns them under; the client's store
    // is made outside it.
    AnsiStr rootPath;
    AnsiStr recyclePath;
    FSInformation root;
    {
      Hold hold(lock_);
      rootPath = context_.RootFolder;
      recyclePath = context_.RecycleBin;
      root = fsInfo_;
    }
    const HRESULT hr = client_->CreateFSStore(store, this, value);
    // The pointer is tested as well as the code, because a success may come without a store. A
    // store is initialized before the caller sees it, so callers need not do it and get one that
    // knows its root.
    if (SUCCEEDED(hr) && *store != nullptr) (*store)->Initialize(rootPath, recyclePath, root);
    return hr;
  }
  // The workspace store starts from the root's domain address (with its slash), under which the
  // server's services lie, and from the known server root.
  HRESULT STDMETHODCALLTYPE CreateWSStore(IWSStore** store, uint32_t value) override {
    if (store == nullptr) return E_POINTER;
    *store = nullptr;
    AnsiStr domain;
    WSInformation root;
    {
      Hold hold(lock_);
      domain = context_.GetDomainHref();
      root = wsInfo_;
    }
    // An address "a/b" becomes "a/b/", and one that ends in a slash stays as it is. The length is
    // tested first because an empty address has no last character to look at; it is handed on
    // empty.
    if (domain.GetLen() != 0 && domain[domain.GetLen() - 1] != '/') domain.Append('/');
    const HRESULT hr = client_->CreateWSStore(store, this, value);
    if (SUCCEEDED(hr) && *store != nullptr) (*store)->Initialize(domain, root);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateDbStore(IDBStore** store) override {
    if (store == nullptr) return E_POINTER;
    // The location is copied so that the lock taken here is gone before the store is made. Start
    // and CreateDatabase call this with the lock already held, and for them it stays held
    // throughout.
    Directory dataLocation;
    {
      Hold hold(lock_);
      dataLocation = context_.DataLocation;
    }
    return NewDBStore(store, this, dataLocation);
  }

  // ---- ISyncSystem: the root and database operations, the subscription and the state tree ----
  HRESULT STDMETHODCALLTYPE CreateDatabase(MonTransaction* tx, IDBStore* store) override;
  HRESULT STDMETHODCALLTYPE RemoveDatabase(MonTransaction* tx, IDBStore* store) override;
  HRESULT STDMETHODCALLTYPE ReconnectWS(MonTransaction* tx, IWSStore* store, AnsiStr& text, TextList& inclusions,
                                        TextList& exclusions, bool& nuking) override;
  HRESULT STDMETHODCALLTYPE ScanChanges(MonTransaction* tx, KroBase::Timer& timer, TextList& wsids,
                                        uint64_t& latest) override;
  HRESULT STDMETHODCALLTYPE EvaluateChanges(IWSStore* store, AllModifiedObjects& modified) override {
    // The evaluation gets a monitoring transaction of its own, which lives until Apply has
    // returned. CheckCreate runs first so that Apply finds the subscription looked after; the
    // result of this method is Apply's alone.
    Monitoring::MonTransaction tx(monitoringApplication_, GetWsContext(), nullptr);
    tx.Fire(SEntry::GetMonitoringModule(), 1001, 0, 0, "|wscs| looking for changed objects");
    subscription_.CheckCreate(&tx, this, store);
    return subscription_.Apply(&tx, this, store, modified);
  }
  HRESULT STDMETHODCALLTYPE InvalidateSubscription() override {
    subscription_.Invalidate(nullptr, this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SubscribeObject(const AnsiStr& wsid) override {
    // A complex WSID is not added to the subscription, and S_FALSE tells the caller so; it is no
    // error.
    if (KroBase::IsComplexWSID(wsid)) return S_FALSE;
    subscription_.AddObject(nullptr, this, wsid);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DropSubscription(MonTransaction* tx, IWSStore* store) override {
    subscription_.Drop(tx, this, store);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DisableStateTree(IDBStore* store) override;
  HRESULT STDMETHODCALLTYPE RebuildStateTree(IDBStore* store, IFSStore* fsStore) override;
  HRESULT STDMETHODCALLTYPE ApplyStateTree(IDBStore* store, IFSStore* fsStore) override;
  HRESULT STDMETHODCALLTYPE MergeStateTree(IDBStore* store, IFSStore* fsStore, const StateTreeBatch& batch) override;

 private:
  template <class T>
  static void Drop(T*& object) {
    // The field is emptied before the release, so that anything which runs as a result of the
    // release finds null in it and not a pointer to an object on its way out. A null field is
    // allowed, so the call can be repeated.
    T* old = object;
    object = nullptr;
    if (old != nullptr) old->Release();
  }

  // A client without IHttpSync: no request could be sent.
  static HRESULT NoHttp(AnsiStr& error, LONG& status) {
    // 900 lies outside the range of HTTP status codes, 100 to 599, so a caller can tell this from
    // an answer of a server.
    error = AnsiStr("no HTTP interface");
    status = 900;
    return E_NOINTERFACE;
  }

  // The worker's command; E_UNEXPECTED without a worker of the engine's own kind.
  HRESULT Command(const AnsiStr& path, void (ContextWorkerSync::*command)(const AnsiStr&)) {
    // The cast of a null pointer gives null too, so an engine that has no worker yet, or has lost
    // it in Shutdown, takes the same exit as one with a worker of another kind. S_OK means that
    // the path was handed to the worker, not that the work is done.
    auto* worker = dynamic_cast<ContextWorkerSync*>(worker_.load());
    if (worker == nullptr) return E_UNEXPECTED;
    (worker->*command)(path);
    return S_OK;
  }
  HRESULT PathInfo(MonTransaction* tx, const AnsiStr& wsid, const AnsiStr& cleanPoint, AnsiStr& hash, bool& flag,
                   AnsiStr* path);
  // Under the lock: the first row of the WSID or of the file index (any creation time); S_FALSE
  // when there is none.
  HRESULT LookupWsid(const AnsiStr& wsid, SEntry& entry);
  HRESULT LookupIndex(uint64_t index, uint64_t createdAt, SEntry& entry);
  // Under the lock: the names of the entry's parent folders from below the root.
  HRESULT Location(const SEntry& entry, TextList& names);

  // Under the lock: the tree cleared while its maintenance is disabled, else built; user flag 2
  // tells whether it was cleared.
  HRESULT ClearOrBuildTree(IDBStore* store, TreeReports& reports, bool& built);
  // After the lock: the client repaints the whole root after a build, the file-system store the
  // reported folders.
  void ReportTree(IFSStore* fsStore, const TreeReports& reports, bool built);

  // The database event, fired when there is a transaction, and its trace line.
  void DatabaseEvent(MonTransaction* tx, const AnsiStr& text, uint8_t flags) {
    if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), 1003, 0, flags, text);
    SHInformation(AnsiStr("|tyvo|           ") + text);
  }
  // The offline state that follows the requested one, set, merged and handed to the client.
  uint32_t MoveOffline(uint32_t requested, uint32_t current) {
    // The caller holds the lock and passes the state it has just loaded, as GoOffline and
    // RemoveDatabase do; otherwise the step from current to next could overwrite a change made in
    // between. The state is set, merged and persisted even when next equals current. It is
    // returned because RemoveDatabase acts on the value 22.
    const uint32_t next = NextOfflineState(requested, current);
    SHInformation(AnsiStr("|tyvo| nextstate [") + KroBase::SyncOffline2Str(next) + "][" + context_.RootFolder + "]");
    context_.Offline = next;
    context_.MergeUserOffline(next);
    client_->PersistOffline(next, wsInfo_.texts[2]);
    return next;
  }

  // The root key, "objs" and the WSID's key; empty for an empty WSID.
  AnsiStr ObjectKey(const AnsiStr& wsid) const {
    if (!wsid.IsValid()) return AnsiStr();
    QivGuiBase::Registry key;
    {
      Hold hold(lock_);
      key = rootKey_;
    }
    // The parts are appended to a copy, since rootKey_ itself must go on naming the root for all
    // the settings read through it.
    key.Append("objs");
    key.Append(KroBase::MakeWsidKey(wsid));
    return key.GetPath();
  }

  // A counted reference, taken in the constructor and given back as the last act of the
  // destructor, so it can be used without a null test in every method.
  IUserContextSync* client_;
  // The same object as client_ seen through its other interface. No reference is counted for it;
  // it stays valid because client_ holds the object.
  IHttpSync* http_;
  // Assigned by Start and changed by FsAssign and the offline methods, so it is used under lock_.
  // Loading the offline state writes to it as well, which is why even that question needs the
  // lock.
  RootContext context_;
  QivGuiBase::Registry rootKey_;
  // The local root. An index of 0 means that the root is not known yet, and Start then pushes the
  // worker only if the root is flagged for removal.
  FSInformation fsInfo_;
  // The server root. Start fills texts[4] with the root's WSID and texts[3] with its name from the
  // database; ReconnectWS replaces the whole record with the server's answer. texts[2] goes to the
  // client with each change of the offline state.
  WSInformation wsInfo_;
  std::atomic<uint32_t> maxPath_{259};
  std::atomic<uint32_t> minTail_{12};
  // Taken by the const questions too.
  mutable EngineLock lock_;
  // Called without the engine's lock by the methods here, with the engine passed in as the site.
  WsChangeSubscription subscription_;
  // Changed and searched under lock_. It is filled from the database by ClearOrBuildTree, kept up
  // to date by Merge, and answers GetTransferState without a database read where it can.
  StateTree tree_;
  // Read without the lock by GetWorkState; the client does not run Start, Shutdown and the last
  // Release at the same time.
  std::atomic<IContextWorker*> worker_{nullptr};
  // For the queries a null here means that the engine is not running. Start and CreateDatabase set
  // it; Shutdown and RemoveDatabase drop it, each under the lock, so a query that holds the lock
  // can use it to its end.
  IDBStore* dbStore_ = nullptr;
  IFSStore* fsStore_ = nullptr;
  // Set just before the first worker is made, even if making it then fails. Neither this flag nor
  // workerStarted_ is ever set back; stopped_ alone changes both ways, set by Shutdown and cleared
  // when Start pushes a worker. GetWorkState tells its cases apart by the three.
  std::atomic<bool> startedOnce_{false};
  std::atomic<bool> workerStarted_{false};
  std::atomic<bool> stopped_{false};
  uint32_t monitoringApplication_;
};

// Works in five steps: take over the context, read the root from the database, make the worker if
// there is none, check the root on disk, and push the worker if there is a root to work on. A step
// that fails ends the start, and the later steps do not run. It can be called again, on a running
// engine or after Shutdown, and then reuses the stores and worker that still exist.
HRESULT SyncEngine::Start(MonTransaction* tx, AnsiStr& error, const SyncDirContext& context, uint32_t& rootFlags) {
  // From the first Start on, GetMaxPath and GetMinTail answer 0 in place of the 259 and 12 they
  // are constructed with.
  maxPath_.store(0);
  minTail_.store(0);
  Directory dataLocation;
  AnsiStr rootFolder;
  AnsiStr recycleBin;
  uint64_t rootId = 0;
  {
    Hold hold(lock_);
    context_.AssignAll(context);
    // The key is derived from the context, so it has to be read after AssignAll; before it, it
    // would still name the former root's settings.
    rootKey_ = context_.GetRegistry();
    fsInfo_.tracker = context_.Tracker;
    dataLocation = context_.DataLocation;
    rootFolder = context_.RootFolder;
    recycleBin = context_.RecycleBin;
    rootId = context_.RootId;
  }
  // The file is read, and a failure traced, outside the engine's lock.
  if (!IsObjectRoot()) subscription_.Initialize(tx, this, dataLocation);

  HRESULT hr = S_OK;
  {
    // CreateDbStore, called below, takes the same lock again, so EngineLock has to let the thread
    // that holds it enter once more. CreateFSStore and CreateDatabase depend on this too.
    Hold hold(lock_);
    IDBStore* store = dbStore_;
    if (store != nullptr)
      store->AddRef();
    else
      hr = CreateDbStore(&store);
    // The engine's own store gets an extra reference and a temporary one already has its own, so
    // the single Release at the end of this block is right for both. If no store could be made, hr
    // keeps the failure of its creation.
    if (store != nullptr) {
      SEntry root;
      hr = store->Open(tx, error, context_.DataLocation, root);
      // An open can succeed without a root, for instance with S_FALSE when there is no database
      // yet. fsInfo_ and wsInfo_ then keep what an earlier FsAssign or Start put there, and an
      // index from FsAssign is still enough to push the worker further down.
      if (SUCCEEDED(hr) && root.fsid != 0) {
        fsInfo_.tracker = context_.Tracker;
        fsInfo_.name = root.fsname;
        fsInfo_.index = root.fsid;
        fsInfo_.createdAt = root.fscreatedat;
        wsInfo_.texts[4] = root.wsid;
        wsInfo_.texts[3] = root.wsname;
      }
      store->Release();
    }
  }

  // A worker that exists is kept, so a repeated Start does not make a second one. After Shutdown
  // the pointer is null and a fresh worker is made.
  if (SUCCEEDED(hr) && worker_.load() == nullptr) {
    startedOnce_.store(true);
    IContextWorker* worker = nullptr;
    if (FAILED(GetWorkerFactory()(&worker, this, rootFolder, recycleBin, rootId)) ||
        worker == nullptr)
      return E_OUTOFMEMORY;
    worker_.store(worker);
  }

  if (SUCCEEDED(hr)) {
    IFSStore* store = nullptr;
    FSInformation fsRoot;
    WSInformation wsRoot;
    AnsiStr rootPath;
    AnsiStr recyclePath;
    {
      // The store and copies of the root's values are collected under the lock, and the check runs
      // after it on those copies, because it looks at the disk and may take a while. A store made
      // here is a temporary one; fsStore_ is set later, once it is clear that the worker will run.
      Hold hold(lock_);
      store = fsStore_;
      if (store != nullptr) {
        store->AddRef();
      } else {
        const HRESULT made = CreateFSStore(&store, 0);
        if (FAILED(made)) {
          store = nullptr;
          hr = made;
        }
      }
      fsRoot = fsInfo_;
      wsRoot = wsInfo_;
      rootPath = context_.RootFolder;
      recyclePath = context_.RecycleBin;
    }
    // rootFlags is both input and output of the check, and the two tests after this block use what
    // has come back in it.
    if (store != nullptr) {
      // The read's S_FALSE (no database yet) stays the answer unless the check fails.
      const HRESULT checked = store->CheckRoot(tx, rootPath, recyclePath, fsRoot, wsRoot, rootFlags, rootFlags);
      if (FAILED(checked)) hr = checked;
      store->Release();
    }
  }
  // The result can be a success although the root is invalid, so the caller has to look at
  // rootFlags as well as at the code. In that case the worker exists but is not pushed.
  if (FAILED(hr) || (rootFlags & ROOT_INVALID) != 0) return hr;

  bool push = false;
  {
    Hold hold(lock_);
    // A known root is worked on, and so is one flagged for removal even without an index, since
    // the removal is the worker's task. With neither, Start returns its code and GetWorkState goes
    // on saying that the engine has never been started.
    if (fsInfo_.index != 0 || (rootFlags & ROOT_NUKE) != 0) {
      if (dbStore_ == nullptr) {
        const HRESULT made = CreateDbStore(&dbStore_);
        if (FAILED(made)) return made;
        if (fsStore_ == nullptr) {
          const HRESULT fsMade = CreateFSStore(&fsStore_, 0);
          if (FAILED(fsMade)) {
            // A failed creation hands out no reference.
            fsStore_ = nullptr;
            return fsMade;
          }
          SHInformation("|tyvo| sync root [starting worker]");
        }
      }
      SHInformation("|tyvo| sync root [pushing worker]");
      push = true;
    }
  }

  // The lock is free here, because a worker that begins to run asks the engine for values that
  // need it. worker_ is not null at this point: it was made above, and the client does not run
  // Shutdown at the same time.
  if (push) {
    IContextWorker* worker = worker_.load();
    worker->Push();
    // Both flags are set before the worker's Start. After an earlier Shutdown stopped_ is still
    // true, and a new thread that asked GetOfflineState too early would be told 2.
    workerStarted_.store(true);
    stopped_.store(false);
    if (FAILED(worker->Start())) hr = KroBase::HrFromSystem(error);
  }
  return hr;
}

// The flags are tested before the pointer, because after Shutdown the worker is null as well and
// would otherwise be taken for one whose creation failed. E_UNEXPECTED means that the engine is
// not in a started state, E_FAIL that the worker is missing or has ended. All three outputs are 0
// on each of these exits.
HRESULT SyncEngine::GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) {
  red = 0;
  blue = 0;
  redCycles = 0;
  if (!startedOnce_.load()) {
    SHInformation("|tyvo| workstate [untouched engine]");
    return E_UNEXPECTED;
  }
  if (!workerStarted_.load()) {
    SHInformation("|tyvo| workstate [engine has never been started]");
    return E_UNEXPECTED;
  }
  if (stopped_.load()) {
    SHInformation("|tyvo| workstate [engine has been stopped]");
    return E_UNEXPECTED;
  }
  IContextWorker* worker = worker_.load();
  if (worker == nullptr) {
    SHInformation("|tyvo| workstate [worker thread creation has failed]");
    return E_FAIL;
  }
  if (FAILED(worker->IsAlive())) {
    SHInformation("|tyvo| workstate [worker thread had to stop]");
    return E_FAIL;
  }
  return worker->GetWorkState(red, blue, redCycles);
}

// The stores go first, so queries that arrive during the stop answer that the engine is not
// running. The lock must be released before the wait below: a worker thread that still wants it
// could otherwise never reach its end. A second call finds no worker and returns S_FALSE.
HRESULT SyncEngine::Shutdown(MonTransaction*) {
  SHInformation("|tyvo| shutdown >>>");
  {
    Hold hold(lock_);
    Drop(dbStore_);
    Drop(fsStore_);
  }
  HRESULT hr = S_FALSE;
  if (IContextWorker* worker = worker_.exchange(nullptr)) {
    // Set before the worker is told to stop, so that its threads already get the state 2 from
    // GetOfflineState while they finish. The exchange above has emptied worker_, so user commands
    // are refused from then on.
    stopped_.store(true);
    worker->Stop();
    worker->RequestClose();
    // The thread ends before the engine lets the worker go: once Shutdown returns nothing of the
    // worker runs on (its stores, its trace context, its reference to the engine), so the client's
    // last release ends the engine on the client's thread, and a process may exit right after it.
    worker->AwaitEnd();
    worker->Release();
    hr = S_OK;
  }
  SHInformation("|tyvo| shutdown <<<");
  return hr;
}

// The engine's values are changed first, under the lock, so a question asked by the client or the
// worker during the calls below is answered with the new root. The client goes before the worker
// because its flagsOut is the worker's input. With a worker the result is the worker's, without
// one the client's.
HRESULT SyncEngine::FsAssign(uint32_t tracker, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                             uint64_t rootIndex, uint64_t rootCreatedAt, uint32_t flagsIn, uint32_t& flagsOut,
                             AnsiStr& text) {
  {
    Hold hold(lock_);
    context_.AssignRoot(tracker, rootPath, recyclePath, rootIndex);
    fsInfo_.FsAssign(tracker, rootPath, rootIndex, rootCreatedAt);
  }
  const HRESULT hr =
      client_->FsConfigure(tracker, rootPath, recyclePath, rootIndex, rootCreatedAt, flagsIn, flagsOut, text);
  if (IContextWorker* worker = worker_.load()) return worker->Configure(rootPath, recyclePath, rootIndex, flagsOut);
  return hr;
}

// True means that the root is already removed and nothing was changed. False covers all other
// cases, also those in which the request has no effect: request 20 over state 13 stays at 13 and
// still returns false. The lock spans load and move, so two requests cannot both start from the
// same state.
bool SyncEngine::GoOffline(uint32_t requested) {
  Hold hold(lock_);
  const uint32_t current = context_.LoadOfflineStateSetting(rootKey_);
  if (KroBase::IsNukedState(current)) return true;
  MoveOffline(requested, current);
  return false;
}

void SyncEngine::CheckUntrash() {
  Hold hold(lock_);
  const uint32_t stored = context_.LoadOfflineStateSetting(rootKey_);
  // Requests 20 and 21 keep the state 13, so they cannot lead out of it; this call is the way
  // back. In any other state it does nothing, so it may be called at any time.
  if (stored != 13) return;
  // The save skips a state it believes written already: it must see the stored one.
  context_.Offline = stored;
  if (context_.SaveValueSyncOffline("untrash", 0))
    SHInformation(AnsiStr("|tyvo|           |") + context_.RootFolder + "|came back from trash|");
}

// The engine lets go of its own connection before the caller's store creates the database, and
// opens a new one when that has worked. After a failure dbStore_ stays null and the queries report
// an engine that is not running. The first event is fired before the lock is taken.
HRESULT SyncEngine::CreateDatabase(MonTransaction* tx, IDBStore* store) {
  if (store == nullptr) return E_POINTER;
  DatabaseEvent(tx, "creating database", 0);
  Hold hold(lock_);
  Drop(dbStore_);
  AnsiStr error;
  const HRESULT hr = store->Create(tx, error, context_.DataLocation, fsInfo_, wsInfo_);
  if (FAILED(hr)) {
    DatabaseEvent(tx, AnsiStr("unable to create database (") + error + ")", 16);
    return hr;
  }
  return CreateDbStore(&dbStore_);
}

// The engine's connection is dropped first, as an open one could stand in the way of the removal.
// After a success dbStore_ stays null until CreateDatabase or a new Start. The offline state moves
// on only once the database is gone, so a failed removal leaves the nuking state in place.
HRESULT SyncEngine::RemoveDatabase(MonTransaction* tx, IDBStore* store) {
  if (store == nullptr) return E_POINTER;
  DatabaseEvent(tx, "removing database", 0);
  Hold hold(lock_);
  Drop(dbStore_);
  AnsiStr error;
  HRESULT hr = store->Remove(tx, error);
  if (FAILED(hr)) {
    DatabaseEvent(tx, AnsiStr("unable to remove database (") + error + ")", 16);
    return hr;
  }
  const uint32_t current = context_.LoadOfflineStateSetting(rootKey_);
  // The order of the two tests matters, since MoveOffline changes and persists the state and must
  // not run for a root that is not being removed. A state of 25 becomes 22 and the settings below
  // are written; a state of 15 becomes 12 and they are left alone.
  if (KroBase::IsNukingState(current) && MoveOffline(12, current) == 22) {
    // The server removed the root: local sync stays off until the user binds it again.
    if (!rootKey_.Write("config", "QRNVAPP@1.1001:enablelocalsync", AnsiStr("false")) ||
        !rootKey_.Write("config", "key", AnsiStr("pending")))
      hr = HRESULT_FROM_WIN32(GetLastError());
  }
  return hr;
}

// The server is asked without the lock, between two locked parts: the first copies what the
// request needs, the second takes over the answer. Since the offline state can change during the
// request, it is loaded again in the second part. An answer without a WSID for the root changes
// nothing in the engine.
HRESULT SyncEngine::ReconnectWS(MonTransaction* tx, IWSStore* store, AnsiStr& text, TextList& inclusions,
                                TextList& exclusions, bool& nuking) {
  AnsiStr user;
  AnsiStr displayName;
  AnsiStr dataLocation;
  WSInformation root;
  {
    Hold hold(lock_);
    // nuking is set here but not cleared, so a true passed in by the caller leads to the same
    // early exit as a root that is being removed.
    if (KroBase::IsNukingState(context_.LoadOfflineStateSetting(rootKey_))) {
      nuking = true;
    } else {
      user = context_.GetUserId();
      displayName = context_.GetUserDisplayName();
      dataLocation = context_.MakeDataLocation().GetName();
      root = wsInfo_;
    }
  }
  if (nuking) {
    if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), 1001, 0, 0, "nuking");
    text.Clear();
    inclusions.Clear();
    exclusions.Clear();
    return S_FALSE;
  }
  // Tested after the nuking exit, because a root that is being removed is answered without a
  // store.
  if (store == nullptr) return E_POINTER;
  WSInformation newRoot;
  const HRESULT hr = store->Reconnect(tx, user, displayName, root, newRoot, text, inclusions, exclusions);
  if (FAILED(hr)) return hr;

  uint32_t state = 0;
  const bool bound = newRoot.GetWsid().IsValid();
  {
    Hold hold(lock_);
    state = context_.LoadOfflineStateSetting(rootKey_);
    // A removal that began during the request wins: the new root is not taken over, and the nuking
    // state is what the client gets to persist below. Otherwise a bound root goes back to offline
    // state 0 and wsInfo_ is replaced in the same locked step, so no reader sees one without the
    // other.
    if (KroBase::IsNukingState(state)) {
      nuking = true;
    } else if (bound) {
      context_.Offline = 0;
      context_.MergeUserOffline(0);
      wsInfo_ = newRoot;
      state = 0;
    }
  }
  if (bound) {
    client_->PersistOffline(state, newRoot.texts[2]);
    // The device is registered after the new root has been taken over, and not for a root under
    // removal or one without texts[2].
    if (newRoot.texts[2].IsValid() && !nuking) store->RegisterDevice(tx, dataLocation);
  }
  return hr;
}

// The timer is stopped on each way out, with 1 for a success or a missing database and with 0 for
// a failure. Without a database wsids and latest are left untouched and S_FALSE is returned, so
// callers have to tell it from S_OK.
HRESULT SyncEngine::ScanChanges(MonTransaction* tx, KroBase::Timer& timer, TextList& wsids, uint64_t& latest) {
  timer.Start();
  AnsiStr error;
  HRESULT hr;
  {
    Hold hold(lock_);
    if (dbStore_ == nullptr) {
      timer.Stop(1);
      return S_FALSE;
    }
    // A connection of its own: the worker keeps using the engine's store meanwhile.
    IDBStore* store = nullptr;
    hr = NewDBStore(&store, this, context_.DataLocation);
    if (FAILED(hr) || store == nullptr) {
      // Whatever the reason for the missing store, the caller gets E_OUTOFMEMORY and its text.
      // Both lists are cleared after this point, so this failure leaves them as they were.
      error = KroBase::GetCleanErrorMessage(E_OUTOFMEMORY, 0);
      hr = E_OUTOFMEMORY;
    } else {
      wsids.Clear();
      latest = 0;
      hr = store->GetKnownWsids(wsids, latest);
      if (FAILED(hr)) store->GetLastErrorText(error);
      store->Release();
    }
  }
  if (SUCCEEDED(hr)) {
    timer.Stop(1);
    return hr;
  }
  AnsiStr line("|wscs| DB FAILED |");
  line.Append(error);
  line.Append('|');
  if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), 1003, 0, 16, line);
  SHInformation(line);
  timer.Stop(0);
  return hr;
}

// The caller holds the lock and has tested the store. User flag 1 is the wish to keep the tree
// switched off, user flag 2 the record that it really was cleared; RebuildStateTree needs both. A
// cleared tree returns S_FALSE with built left false, so ReportTree does not repaint the root.
HRESULT SyncEngine::ClearOrBuildTree(IDBStore* store, TreeReports& reports, bool& built) {
  HRESULT hr = S_FALSE;
  const bool cleared = store->GetUserFlag1();
  if (cleared) {
    tree_.Clear();
  } else {
    hr = tree_.Build(store, reports);
    built = true;
  }
  store->SetUserFlag2(cleared);
  return hr;
}

// The values are copied under the lock and both calls made after it, since either may come back to
// the engine with questions. The flags and text that the client returns are not used here.
void SyncEngine::ReportTree(IFSStore* fsStore, const TreeReports& reports, bool built) {
  if (built) {
    uint32_t tracker = 0;
    AnsiStr rootPath;
    AnsiStr recyclePath;
    uint64_t index = 0;
    uint64_t createdAt = 0;
    {
      Hold hold(lock_);
      tracker = fsInfo_.tracker;
      rootPath = context_.RootFolder;
      recyclePath = context_.RecycleBin;
      index = fsInfo_.index;
      createdAt = fsInfo_.createdAt;
    }
    uint32_t flagsOut = 0;
    AnsiStr text;
    client_->FsConfigure(tracker, rootPath, recyclePath, index, createdAt, ROOT_REDBLUE, flagsOut, text);
  }
  if (!reports.IsEmpty() && fsStore != nullptr) fsStore->NotifyStates(reports.red, reports.blue, reports.clean);
}

// This sets a flag and leaves the tree itself alone. The next ApplyStateTree clears the tree;
// MergeStateTree goes on merging as long as the tree is enabled.
HRESULT SyncEngine::DisableStateTree(IDBStore* store) {
  if (store == nullptr) return S_FALSE;
  store->SetUserFlag1(true);
  SHInformation("|tyvo|           re-building state tree disabled");
  return S_OK;
}

HRESULT SyncEngine::RebuildStateTree(IDBStore* store, IFSStore* fsStore) {
  if (store == nullptr) return S_FALSE;
  store->SetUserFlag1(false);
  SHInformation("|tyvo|           re-building state tree enabled");
  // A rebuild is due only if the tree was really cleared. After disable, apply and rebuild, flag 2
  // is true and the tree is built again; after disable and rebuild with no clearing in between it
  // is false, the old tree is still good, and S_FALSE is returned.
  if (!store->GetUserFlag2()) return S_FALSE;
  const HRESULT hr = ApplyStateTree(store, fsStore);
  if (hr == S_OK) SHInformation("|tyvo|           re-building state succeeded");
  return hr;
}

HRESULT SyncEngine::ApplyStateTree(IDBStore* store, IFSStore* fsStore) {
  HRESULT hr = S_FALSE;
  TreeReports reports;
  bool built = false;
  {
    Hold hold(lock_);
    if (dbStore_ != nullptr && store != nullptr) hr = ClearOrBuildTree(store, reports, built);
  }
  if (FAILED(hr)) return hr;
  // A build is followed by a repaint of the whole root, so the clean folders need not be named one
  // by one. MergeStateTree passes its clean list on, because after a merge those folders have to
  // lose their old mark.
  reports.clean.Clear();
  ReportTree(fsStore, reports, built);
  return hr;
}

HRESULT SyncEngine::MergeStateTree(IDBStore* store, IFSStore* fsStore, const StateTreeBatch& batch) {
  if (StateTree::IsIdle(batch)) return S_FALSE;
  HRESULT hr = S_FALSE;
  TreeReports reports;
  bool built = false;
  {
    Hold hold(lock_);
    if (dbStore_ != nullptr && store != nullptr) {
      // A tree that is not enabled has nothing to merge into and is cleared or built from the
      // store instead; the batch is not used then.
      if (tree_.IsEnabled())
        hr = tree_.Merge(store, batch, reports);
      else
        hr = ClearOrBuildTree(store, reports, built);
    }
  }
  if (FAILED(hr)) return hr;
  ReportTree(fsStore, reports, built);
  return hr;
}

// ---- the queries and user commands ----

constexpr unsigned kQueryFsid = 1, kQueryWsid = 11;
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040005);    // OLE_E_NOTRUNNING
constexpr HRESULT kBlankHash = static_cast<HRESULT>(0x80040007);     // OLE_E_BLANK
constexpr HRESULT kChangedState = static_cast<HRESULT>(0x8000000C);  // E_CHANGED_STATE

// GetWsidInfo marks its texts by their first character: "F" and a local path, or "W" and the WSID
// of the parent. An empty text has the terminating zero there and gives false.
bool BeginsWithF(const AnsiStr& text) { return text.GetStr()[0] == 'F'; }

// Cuts off that mark, so "Wabc" becomes "abc". The test keeps the pointer from moving past the
// terminating zero of an empty text.
AnsiStr AfterFirst(const AnsiStr& text) { return AnsiStr(text.GetStr()[0] != 0 ? text.GetStr() + 1 : ""); }

HRESULT SyncEngine::LookupWsid(const AnsiStr& wsid, SEntry& entry) {
  EntryList found;
  const HRESULT hr = dbStore_->SelectByField(nullptr, &wsid, 1, kQueryWsid, found);
  if (FAILED(hr)) return hr;
  // No row is S_FALSE, which SUCCEEDED accepts as well. Callers therefore compare with S_OK before
  // they use the entry, which is left as it was.
  if (found.GetCount() == 0) return S_FALSE;
  entry = found[0];
  return S_OK;
}

HRESULT SyncEngine::LookupIndex(uint64_t index, uint64_t createdAt, SEntry& entry) {
  EntryList found;
  const HRESULT hr = dbStore_->SelectByField(&index, nullptr, 1, kQueryFsid, found);
  if (FAILED(hr)) return hr;
  if (found.GetCount() == 0) return S_FALSE;
  // Several rows can share one file index, and the creation time decides between them. With rows
  // created at 100 and 200, a time of 200 picks the second; 0, or a time such as 300 that no row
  // has, falls back to the first.
  unsigned chosen = 0;
  if (createdAt != 0)
    for (unsigned i = 0; i < found.GetCount(); ++i)
      if (found[i].fscreatedat == createdAt) {
        chosen = i;
        break;
      }
  entry = found[chosen];
  return S_OK;
}

HRESULT SyncEngine::Location(const SEntry& entry, TextList& names) {
  names.Clear();
  // The root itself has no folders above it within the root, so its list is empty, and that is a
  // success.
  if (entry.fsid == fsInfo_.index) return S_OK;
  EntryPath chain;
  chain.rootIndex = fsInfo_.index;
  // An entry without a local parent is treated as if it lay directly below the root. The walk goes
  // upwards from here until it meets rootIndex.
  chain.start = entry.fsidparent != 0 ? FsSyncId(entry.fsidparent, entry.fsixparent)
                                      : FsSyncId(fsInfo_.index, fsInfo_.createdAt);
  chain.Resolve(this, dbStore_);
  if (FAILED(chain.result)) return chain.result;
  for (const AnsiStr& name : chain.names)
    if (!names.Add(name)) return E_OUTOFMEMORY;
  return S_OK;
}

// Finds out where the object, or else its parent, lies locally, lets the client settle the request
// by itself, and then either runs the verb on the local path or has the worker touch the parent.
// handled is true only if the client has settled it.
HRESULT SyncEngine::ResolveWsid(MonTransaction* tx, const AnsiStr& verb, const AnsiStr& wsid,
                                const AnsiStr& parentWsid, bool& handled) {
  handled = false;
  if (!wsid.IsValid()) return S_FALSE;
  TextStore asked;
  asked.Append(wsid);
  if (parentWsid.IsValid()) asked.Append(parentWsid);
  TextStore texts;
  // The result is not looked at; the texts decide. The object is asked for first and the parent
  // second, and GetWsidInfo answers in the order of the questions.
  GetWsidInfo(tx, false, false, asked, texts);
  // The store counts its items from 1.
  const AnsiStr own = texts.GetValue(1);
  const AnsiStr parent = texts.GetValue(2);
  // Without a local path for the object or its parent there is nothing on disk to act on. A text
  // marked "W" does not count, as it names a server parent and not a place.
  if (!BeginsWithF(own) && !BeginsWithF(parent)) return E_UNEXPECTED;
  const HRESULT settings = client_->ReadObjectSettings(verb, 'F', wsid, handled);
  if (FAILED(settings)) return settings;
  if (handled) return S_OK;
  if (BeginsWithF(own)) {
    const AnsiStr path = AfterFirst(own);
    // Opening or walking into an object also touches it, before the client runs the verb. The
    // result of the touch is ignored, so the verb runs even without a worker.
    if (verb == "open" || verb == "walk") ForceTouch(path);
    return client_->ExecuteVerb(verb, 'F', path);
  }
  // The worker brings the object into its local parent.
  return ForceTouch(AfterFirst(parent));
}

// The path text lists the object's ancestors from the nearest outwards, and the search stops at
// the first one that exists locally. For object d with "[c,b,a]" and b known, d and c are missing,
// c is marked for walking, and ResolveWsid gets d with b as its parent.
HRESULT SyncEngine::ResolveWsidPath(MonTransaction* tx, const AnsiStr& verb, const AnsiStr& wsid,
                                    const AnsiStr& pathText, bool& handled, bool& refused) {
  handled = false;
  refused = false;
  if (wsid.IsValid()) {
    // The state is loaded before the lock below is taken. A root being removed, already removed or
    // in the trash refuses each object; an empty WSID returns S_FALSE too, but with refused false.
    const uint32_t state = GetOfflineState();
    refused = KroBase::IsNukingState(state) || KroBase::IsNukedState(state) || KroBase::IsTrashedState(state);
  }
  if (!wsid.IsValid() || refused) return S_FALSE;
  TextList candidates;
  candidates.Add(wsid);
  const AnsiStr inner = QivGuiBase::SimpleUnQuote(pathText, '[', ']');
  const char* text = inner.GetStr();
  // Splits at the commas and adds a part on each turn, so "a,,b" gives a, an empty part and b, and
  // an empty text gives one empty part. The empty ones are skipped in the search. The pointers
  // lead into inner, which has to outlive the loop.
  for (const char* start = text;;) {
    const char* comma = std::strchr(start, ',');
    const size_t length = comma != nullptr ? static_cast<size_t>(comma - start) : std::strlen(start);
    candidates.Add(QivGuiBase::CleanStr(AnsiStr(std::string(start, length).c_str())));
    if (comma == nullptr) break;
    start = comma + 1;
  }
  HRESULT hr = S_OK;
  TextList missing;
  AnsiStr known;
  {
    Hold hold(lock_);
    if (dbStore_ == nullptr) {
      SHInformation("|tyvo| unable to retrieve WSID path information (engine not running)");
      refused = true;
      return S_FALSE;
    }
    for (const AnsiStr& candidate : candidates) {
      if (!candidate.IsValid()) continue;
      SEntry entry;
      const HRESULT found = LookupWsid(candidate, entry);
      if (FAILED(found)) {
        hr = found;
        break;
      }
      // A row without a file index is known from the server but has no local side, so it counts as
      // missing and the search goes on outwards.
      if (found == S_OK && entry.fsid != 0) {
        known = candidate;
        break;
      }
      missing.Add(candidate);
    }
  }
  if (!FAILED(hr) && missing.GetCount() != 0) {
    // missing is empty only if the object itself is known, because it is the first candidate. If
    // an ancestor is known instead, missing[0] is the object, which ResolveWsid deals with, and
    // the loop starts at 1.
    if (known.IsValid()) {
      // The ancestors between the object and the known folder are walked into in order.
      for (unsigned i = 1; i < missing.GetCount(); ++i) {
        bool settled = false;
        const HRESULT marked = client_->ReadObjectSettings("walk", 'F', missing[i], settled);
        if (FAILED(marked)) {
          hr = marked;
          break;
        }
      }
    } else {
      SHInformation(AnsiStr("|tyvo| path \"") + pathText + "\" does not point");
      SHInformation(AnsiStr("|tyvo| from \"") + wsid + "\" to any known folder");
      refused = true;
    }
  }
  if (FAILED(hr) || refused) return FAILED(hr) ? hr : S_FALSE;
  // An object that is itself known is passed on without a parent, as its own path is enough.
  return ResolveWsid(tx, verb, wsid, known == wsid ? AnsiStr() : known, handled);
}

// The tests run from the general to the particular, each with a code of its own, so the caller can
// tell an unknown object from one without content, one with work pending or one withheld. The lock
// is held through the path resolution, which keeps both stores alive.
HRESULT SyncEngine::PathInfo(MonTransaction* tx, const AnsiStr& wsid, const AnsiStr& cleanPoint, AnsiStr& hash,
                             bool& flag, AnsiStr* path) {
  hash.Clear();
  flag = false;
  if (path != nullptr) path->Clear();
  uint64_t clean = 0;
  if (!wsid.IsValid() || QivGuiBase::ISOStr2TimeStamp(cleanPoint.GetStr(), clean) != 0) return E_INVALIDARG;
  Hold hold(lock_);
  if (dbStore_ == nullptr || fsStore_ == nullptr) return kNotRunning;
  SEntry e;
  const HRESULT found = LookupWsid(wsid, e);
  // A failed lookup and a missing row both end here with the same code.
  if (found != S_OK) return STG_E_FILENOTFOUND;
  if (e.fstype != TYPE_DOCUMENT) return DISP_E_TYPEMISMATCH;
  if (!e.wsblobhash.IsValid()) return kBlankHash;
  // The caller asks for one exact version: the clean point must equal the stored one, and nothing
  // may be blocked, loading or waiting in either direction for the content. Otherwise the hash
  // would not describe the local file.
  if (static_cast<uint64_t>(e.wscleanpoint) != clean || e.red != 0 || (e.todo & (TODO_FS_BLOB | TODO_WS_BLOB)) != 0 ||
      e.load != 0)
    return STG_E_NOTCURRENT;
  if (e.IsVornholdWS()) return STG_E_ACCESSDENIED;
  // Set before the path is resolved, so the hash is filled even if one of the path steps below
  // fails.
  hash = e.wsblobhash;
  if (path == nullptr) return S_OK;
  TextList names;
  HRESULT hr = Location(e, names);
  if (FAILED(hr)) return hr;
  bool hidden = false;
  bool busy = false;
  hr = fsStore_->ResolveTargetPath(tx, *path, names, e, hidden, busy);
  if (FAILED(hr)) return hr;
  if (hidden || busy) return kChangedState;
  if (!path->IsValid()) return STG_E_PATHNOTFOUND;
  return S_OK;
}

HRESULT SyncEngine::GetRedEntries(uint32_t limit, TextStore& wsids, TextStore& names, TextStore& notes,
                                  TextStore* fourth) {
  wsids.Clear();
  names.Clear();
  notes.Clear();
  if (fourth != nullptr) fourth->Clear();
  Hold hold(lock_);
  if (dbStore_ == nullptr) {
    SHInformation("|tyvo| unable to retrieve error information (engine not running)");
    return S_FALSE;
  }
  EntryList blocked;
  const HRESULT hr = dbStore_->SelectBlocked(limit, blocked);
  // Item n of each list belongs to the same entry, so each entry is appended to all three. An
  // object that has no server name yet appears under its local one.
  for (const SEntry& e : blocked) {
    wsids.Append(e.wsid);
    names.Append(e.wsname.IsValid() ? e.wsname : e.fsname);
    notes.Append(e.note);
  }
  return hr;
}

HRESULT SyncEngine::GetFsidInfo(const IndexStore& indexes, TextStore& wsids, TextStore& names, TextStore* parents) {
  wsids.Clear();
  names.Clear();
  if (parents != nullptr) parents->Clear();
  if (indexes.IsEmpty()) return S_FALSE;
  Hold hold(lock_);
  if (dbStore_ == nullptr) {
    SHInformation("|tyvo| unable to retrieve FSID information (engine not running)");
    return S_FALSE;
  }
  HRESULT hr = S_OK;
  for (const auto* node = indexes.Get(1); node != nullptr && !FAILED(hr); node = node->next) {
    SEntry e;
    hr = LookupIndex(node->value, 0, e);
    // An index without a row, or a row without a WSID, is passed over and the loop goes on; a
    // failure ends it through the loop's condition. The code returned is that of the last lookup,
    // so S_FALSE can come with lists that are not empty.
    if (hr != S_OK || !e.wsid.IsValid()) continue;
    AnsiStr parentText;
    if (parents != nullptr) {
      SEntry parent;
      // fsixparent is the parent's creation time and picks the right row if its index occurs more
      // than once.
      hr = LookupIndex(e.fsidparent, e.fsixparent, parent);
      if (FAILED(hr)) break;
      if (hr == S_OK && parent.wsid.IsValid()) parentText = AnsiStr("W") + parent.wsid;
      // The three lists stay aligned: an item whose parent has no server side is left out.
      if (!parentText.IsValid()) continue;
    }
    wsids.Append(e.wsid);
    names.Append(KroBase::GetWSDisplayname(e.wsname));
    if (parents != nullptr) parents->Append(parentText);
  }
  return hr;
}

// Gives one text for each WSID, in order: "F" and the path if the object can be reached locally,
// else "W" and the WSID of its parent, else an empty text. ResolveWsid relies on these positions.
// A missing row does not end the loop; a failure does, after its empty text has been added.
HRESULT SyncEngine::GetWsidInfo(MonTransaction* tx, bool skipPath, bool skipParent, const TextStore& wsids,
                                TextStore& texts) {
  texts.Clear();
  if (wsids.IsEmpty()) return S_FALSE;
  Hold hold(lock_);
  if (dbStore_ == nullptr || fsStore_ == nullptr) {
    SHInformation("|tyvo| unable to retrieve WSID information (engine not running)");
    return S_FALSE;
  }
  HRESULT hr = S_OK;
  for (const auto* node = wsids.Get(1); node != nullptr && !FAILED(hr); node = node->next) {
    SEntry e;
    AnsiStr text;
    hr = LookupWsid(node->value, e);
    // Kept apart because hr is overwritten by the steps below, while the search for the parent
    // still has to know whether there was a row.
    const bool found = hr == S_OK;
    if (found && !skipPath && (e.fstype == TYPE_DOCUMENT || e.fstype == TYPE_FOLDER)) {
      TextList names;
      hr = Location(e, names);
      AnsiStr path;
      bool changed = false;
      if (SUCCEEDED(hr)) {
        if (e.fstype == TYPE_DOCUMENT) {
          bool busy = false;
          hr = fsStore_->ResolveTargetPath(tx, path, names, e, changed, busy);
          // A document that is busy is treated like a changed one: it gets no path here and falls
          // back to its parent.
          changed = changed || busy;
        } else {
          hr = fsStore_->ResolvePath(tx, path, names, e, changed);
        }
      }
      if (SUCCEEDED(hr) && !changed && path.IsValid()) text = AnsiStr("F") + path;
    }
    if (found && SUCCEEDED(hr) && !skipParent && !text.IsValid() && e.fsidparent != 0) {
      SEntry parent;
      hr = LookupIndex(e.fsidparent, e.fsixparent, parent);
      if (hr == S_OK && parent.wsid.IsValid()) text = AnsiStr("W") + parent.wsid;
    }
    // Added even when empty, so that the answer keeps its place beside the question.
    texts.Append(text);
  }
  return hr;
}

HRESULT SyncEngine::GetWsidNames(const TextStore& wsids, TextStore& names) {
  names.Clear();
  Hold hold(lock_);
  if (dbStore_ == nullptr) {
    SHInformation("|tyvo| unable to retrieve WSID names (engine not running)");
    return S_FALSE;
  }
  if (wsids.IsEmpty()) return S_FALSE;
  HRESULT hr = S_OK;
  // Unlike GetWsidInfo this loop does not stop at a failure, so each WSID gets a name or an empty
  // text. The code returned is that of the last lookup.
  for (const auto* node = wsids.Get(1); node != nullptr; node = node->next) {
    SEntry e;
    hr = LookupWsid(node->value, e);
    names.Append(hr == S_OK ? e.wsname : AnsiStr());
  }
  return hr;
}

HRESULT SyncEngine::GetTransferState(uint32_t, uint64_t index, AnsiStr& wsid, uint32_t& kind, bool& pinned,
                                     bool& isRoot, AnsiStr& error) {
  wsid.Clear();
  kind = 0;
  pinned = false;
  error.Clear();
  Hold hold(lock_);
  // Worked out before the exits below, so the answer about the root holds even without a database.
  // An index of 0 is no root, although fsInfo_.index is 0 as well while the root is unknown.
  isRoot = index != 0 && index == fsInfo_.index;
  if (index == 0 || dbStore_ == nullptr) return S_FALSE;
  const StateTree::Node* node = tree_.Find(index);
  if (node != nullptr) {
    // kind is 4 if something is blocked, 2 if work is pending, 3 if neither. A folder's counts
    // cover more than its own row, so a folder can be 4 while its row has no red mark, and the row
    // below does not take that back.
    wsid = node->wsid;
    if (node->redCount != 0) {
      kind = 4;
      error = node->note;
    } else {
      kind = node->blueCount == 0 ? 3 : 2;
    }
    // A file that is not blocked and has a WSID is answered from the tree alone. A folder needs
    // its row for the pinned and purged flags, and a blocked file has its note read from there.
    if (!node->folder && node->redCount == 0 && wsid.IsValid()) return S_OK;
  }
  SEntry e;
  const HRESULT hr = LookupIndex(index, 0, e);
  if (FAILED(hr)) {
    dbStore_->GetLastErrorText(error);
    return hr;
  }
  if (hr == S_OK) {
    wsid = e.wsid;
    if (e.red != 0) {
      kind = 4;
      error = e.note;
    } else if (node == nullptr && kind == 0) {
      kind = e.load == 0 ? 3 : 2;
    }
    if (e.fstype == TYPE_FOLDER) {
      // Pinned goes before purged. A purged folder becomes 1 only if nothing is pending or
      // blocked, so 3 turns into 1 while 2 and 4 stay. If neither a node nor a row exists, the
      // answer is S_OK with kind 0 and an empty WSID.
      if ((e.fsflags & FLAG_PINNED) != 0)
        pinned = true;
      else if ((e.fsflags & FLAG_PURGED) != 0 && (kind == 0 || kind == 3))
        kind = 1;
    }
  }
  return S_OK;
}

}  // namespace

// The output is set to null before a missing client is reported, so a failure never leaves an old
// pointer in it. The constructor uses the client at once, which is why it does not run without
// one. The allocation does not throw; running out of memory shows as a null pointer and
// E_OUTOFMEMORY.
HRESULT CreateSyncEngine(ISyncEngine** engine, IUserContextSync* client, uint32_t monitoringApplication) {
  if (engine == nullptr) return E_POINTER;
  *engine = client != nullptr ? new (std::nothrow) SyncEngine(client, monitoringApplication) : nullptr;
  if (client == nullptr) return E_POINTER;
  return *engine != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Tyvo
