// The engine's interface, one ordered table of operations over the chain IUnknown, ISyncRunning,
// ISyncEngine, IStoreSite, ISyncSystem. The desktop client holds the engine as ISyncEngine; the
// engine's own threads and the stores hold it as ISyncSystem. The order of the slots is binding: the
// client and the stores call by position.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/client/usercontext.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace KroBase {
class SyncDirContext;
class Timer;
}  // namespace KroBase

namespace Tyvo {

struct IDBStore;
class AllModifiedObjects;
// One committed batch as the state tree merges it; its records come with the work batches.
struct StateTreeBatch;

using TextStore = QivGuiBase::Store<AnsiStr>;
using IndexStore = QivGuiBase::Store<uint64_t>;

// The root flags the client passes to Start and the file-system store may change.
enum SyncRootFlag : uint32_t {
  ROOT_BOOT = 0x1,
  ROOT_REDBLUE = 0x80,
  ROOT_INVALID = 0x200,
  ROOT_NUKE = 0x400,
};

// The worker's red and blue states.
enum WorkState : int32_t {
  WORK_INIT = 0,
  WORK_IDLE = 1,
  WORK_TODO = 2,
  WORK_LOAD = 3,
  WORK_MOVE = 4,
};

struct ISyncEngine : public ISyncRunning {
  virtual HRESULT STDMETHODCALLTYPE Start(MonTransaction* tx, AnsiStr& error, const KroBase::SyncDirContext& context,
                                          uint32_t& rootFlags) = 0;
  // Returns the stopped flag.
  virtual bool STDMETHODCALLTYPE GetLifeState(bool& startedOnce, bool& workerStarted, bool& stopped) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) = 0;
  // S_OK when a worker was stopped, S_FALSE when there was none.
  virtual HRESULT STDMETHODCALLTYPE Shutdown(MonTransaction* tx) = 0;

  virtual HRESULT STDMETHODCALLTYPE ForceTouch(const AnsiStr& path) = 0;
  virtual HRESULT STDMETHODCALLTYPE ForcePin(const AnsiStr& path) = 0;
  virtual HRESULT STDMETHODCALLTYPE ForceUnpin(const AnsiStr& path) = 0;

  virtual HRESULT STDMETHODCALLTYPE ResolveWsid(MonTransaction* tx, const AnsiStr& verb, const AnsiStr& wsid,
                                                const AnsiStr& parentWsid, bool& handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResolveWsidPath(MonTransaction* tx, const AnsiStr& verb, const AnsiStr& wsid,
                                                    const AnsiStr& pathText, bool& handled, bool& refused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPathInfoShort(MonTransaction* tx, const AnsiStr& wsid,
                                                     const AnsiStr& cleanPoint, AnsiStr& hash) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPathInfo(MonTransaction* tx, const AnsiStr& wsid, const AnsiStr& cleanPoint,
                                                AnsiStr& hash, bool& flag, AnsiStr& path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRedEntries(uint32_t limit, TextStore& wsids, TextStore& names,
                                                  TextStore& notes, TextStore* fourth) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFsidInfo(const IndexStore& indexes, TextStore& wsids, TextStore& names,
                                                TextStore* parents) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWsidInfo(MonTransaction* tx, bool skipPath, bool skipParent,
                                                const TextStore& wsids, TextStore& texts) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWsidNames(const TextStore& wsids, TextStore& names) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTransferState(uint32_t ignored, uint64_t index, AnsiStr& wsid,
                                                     uint32_t& kind, bool& pinned, bool& isRoot,
                                                     AnsiStr& error) = 0;
  // The five values of the root's workspace information; valid for the engine's life.
  virtual const uint64_t* STDMETHODCALLTYPE GetRootInformation() = 0;
  virtual HRESULT STDMETHODCALLTYPE FsAssign(uint32_t tracker, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                             uint64_t rootIndex, uint64_t rootCreatedAt, uint32_t flagsIn,
                                             uint32_t& flagsOut, AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgressRange(int32_t& low, int32_t& high) = 0;
  virtual void STDMETHODCALLTYPE CheckUntrash() = 0;
  virtual bool STDMETHODCALLTYPE GoOffline(uint32_t requested) = 0;
  virtual uint32_t STDMETHODCALLTYPE GetOfflineState() = 0;
  virtual uint32_t STDMETHODCALLTYPE GetMonitoringApplication() = 0;
  virtual bool STDMETHODCALLTYPE IsUntracked() = 0;
  virtual bool STDMETHODCALLTYPE IsUserRoot() = 0;
  virtual bool STDMETHODCALLTYPE IsObjectRoot() = 0;
  // 0 asks for the defaults 259 and 12.
  virtual uint32_t STDMETHODCALLTYPE GetMaxPath() = 0;
  virtual uint32_t STDMETHODCALLTYPE GetMinTail() = 0;

 protected:
  ~ISyncEngine() = default;
};

struct IStoreSite : public ISyncEngine {
  virtual const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() = 0;
  virtual bool STDMETHODCALLTYPE GetSyncObject(AnsiStr& id, AnsiStr& name) = 0;
  virtual bool STDMETHODCALLTYPE GetSyncObjectText(AnsiStr& text) = 0;
  virtual bool STDMETHODCALLTYPE GetRoleQuery(AnsiStr& text) = 0;
  // The table names the operation a second time here; it is the same function as above.
  bool STDMETHODCALLTYPE IsObjectRoot() override = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(const SEntry& entry, int64_t size, AnsiStr& lanSource,
                                            AnsiStr& lanText) = 0;
  virtual bool STDMETHODCALLTYPE GetSyncObjectPath(const SEntry& entry, AnsiStr& first, AnsiStr& second) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadObjectSettings(const AnsiStr& verb, char kind, const AnsiStr& wsid,
                                                       bool& handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteVerb(const AnsiStr& verb, char kind, const AnsiStr& path) = 0;
  virtual const AnsiStr& STDMETHODCALLTYPE ExpandText(AnsiStr& out, uint32_t number, const AnsiStr& first,
                                                      const AnsiStr& second) = 0;
  virtual const AnsiStr& STDMETHODCALLTYPE ExpandRescueText(AnsiStr& out, const AnsiStr& first,
                                                            const AnsiStr& second) = 0;
  // The client's EnterFS with the operand's key put in before the workspace id.
  virtual HRESULT STDMETHODCALLTYPE EnterFS(uint32_t operation, CX::CurrentOperationFS* record, const AnsiStr& first,
                                            const AnsiStr& second, const AnsiStr& wsid,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool registerFlag) = 0;
  // The workspace store's announcements with its operation record and the operand's predicate
  // update, which the engine hands to the client unread.
  virtual HRESULT STDMETHODCALLTYPE EnterWS(uint32_t kind, CX::CurrentOperationWS* record, const AnsiStr& first,
                                            const AnsiStr& second, const AnsiStr& wsid,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool registerFlag) = 0;
  // The client's answer: 0 on success, else the result.
  virtual HRESULT STDMETHODCALLTYPE LeaveWS(HRESULT result, CX::CurrentOperationWS* record,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool drop) = 0;
  virtual HRESULT STDMETHODCALLTYPE LeaveFS(HRESULT result, CX::CurrentOperationFS* record,
                                            const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                            const AnsiStr& documentType, bool drop) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyText(uint32_t list, const AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyRoot(uint32_t flags, const AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyServerWarnings(const AnsiStr& cleanPoint, const AnsiStr& warningId,
                                                         const AnsiStr& warning) = 0;
  virtual HRESULT STDMETHODCALLTYPE SignalState(uint32_t state, const AnsiStr& note) = 0;
  virtual HRESULT STDMETHODCALLTYPE SignalOffline(uint32_t uploads, uint32_t downloads) = 0;
  virtual HRESULT STDMETHODCALLTYPE PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo, int32_t load,
                                                   int32_t move) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportChanged(const AnsiStr& path) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportName(const AnsiStr& name) = 0;
  virtual bool STDMETHODCALLTYPE ReportShutdown() = 0;
  virtual void STDMETHODCALLTYPE ReportPerf() = 0;
  virtual HRESULT STDMETHODCALLTYPE SHNotify(const AnsiStr& text, MonTransaction* tx) = 0;
  // Every trace line of the engine goes this way; empty lines are dropped.
  virtual HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr& text) = 0;
  virtual bool STDMETHODCALLTYPE StopRequested() = 0;
  // The store-site text requests. error: the calling operation's error text (the reason of a
  // failure); status: the HTTP status as the client's IHttpSync normalises it (900 when no answer
  // arrived); the request headers are the client's own. The transaction is the store operation's.
  virtual HRESULT STDMETHODCALLTYPE HttpGetText(MonTransaction* tx, AnsiStr& error, const AnsiStr& url,
                                                AnsiStr& response, QivGuiBase::KVMap& responseHeaders,
                                                LONG& status) = 0;
  virtual HRESULT STDMETHODCALLTYPE HttpPutText(MonTransaction* tx, AnsiStr& error, const AnsiStr& url,
                                                const AnsiStr& contentType, const AnsiStr& body, AnsiStr& response,
                                                LONG& status) = 0;
  virtual HRESULT STDMETHODCALLTYPE HttpPostData(MonTransaction* tx, AnsiStr& error, const AnsiStr& url,
                                                 const AnsiStr& contentType, const AnsiStr& body, AnsiStr& response,
                                                 LONG& status, bool ignoreConflict, bool compress) = 0;
  // The object is unshared from the parent.
  virtual HRESULT STDMETHODCALLTYPE HttpDelete(MonTransaction* tx, AnsiStr& error, const AnsiStr& url,
                                               const AnsiStr& parent, AnsiStr& response, LONG& status) = 0;
  // The client's download and upload with the caller's maps and texts as they are; error takes the
  // operation record's place before the arguments, the record itself comes last.
  virtual HRESULT STDMETHODCALLTYPE HttpGetBlob(MonTransaction* tx, AnsiStr& error, const AnsiStr& url,
                                                const QivGuiBase::KVMap& requestHeaders,
                                                QivGuiBase::KVMap& responseHeaders, LONG& status,
                                                const AnsiStr& itemKey, uint64_t expectedSize, const AnsiStr& hash,
                                                uint64_t blobTime, AnsiStr& contentDate, AnsiStr& lastChanged,
                                                bool contentDateMode, uint64_t localId, AnsiStr& path,
                                                ISyncRunning* running, CX::CurrentOperationWS* record) = 0;
  virtual HRESULT STDMETHODCALLTYPE HttpPutFile(MonTransaction* tx, AnsiStr& error, AnsiStr& notice,
                                                const AnsiStr& url, QivGuiBase::KVMap& requestHeaders,
                                                QivGuiBase::KVMap& responseHeaders, LONG& status,
                                                const AnsiStr& itemKey, AnsiStr& hash, AnsiStr& changedAt,
                                                AnsiStr& contentDate, const AnsiStr& modifiedAt, const AnsiStr& path,
                                                const AnsiStr& unused, const AnsiStr& documentPath,
                                                ISyncRunning* running, CX::CurrentOperationWS* record) = 0;
  // The client's file encryption (ICrypt), passed on as given.
  virtual HRESULT STDMETHODCALLTYPE Encrypt(MonTransaction* tx, AnsiStr& error, const AnsiStr& wsid,
                                            const AnsiStr& source, const AnsiStr& target, bool& flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Decrypt(MonTransaction* tx, AnsiStr& error, AnsiStr& warning, const AnsiStr& wsid,
                                            const AnsiStr& source, const AnsiStr& target) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFSStore(IFSStore** store, uint32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWSStore(IWSStore** store, uint32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDbStore(IDBStore** store) = 0;

 protected:
  ~IStoreSite() = default;
};

struct ISyncSystem : public IStoreSite {
  virtual HRESULT STDMETHODCALLTYPE CreateDatabase(MonTransaction* tx, IDBStore* store) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveDatabase(MonTransaction* tx, IDBStore* store) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReconnectWS(MonTransaction* tx, IWSStore* store, AnsiStr& text,
                                                TextList& inclusions, TextList& exclusions, bool& nuking) = 0;
  virtual HRESULT STDMETHODCALLTYPE ScanChanges(MonTransaction* tx, KroBase::Timer& timer, TextList& wsids,
                                                uint64_t& latest) = 0;
  virtual HRESULT STDMETHODCALLTYPE EvaluateChanges(IWSStore* store, AllModifiedObjects& modified) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvalidateSubscription() = 0;
  virtual HRESULT STDMETHODCALLTYPE SubscribeObject(const AnsiStr& wsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE DropSubscription(MonTransaction* tx, IWSStore* store) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisableStateTree(IDBStore* store) = 0;
  virtual HRESULT STDMETHODCALLTYPE RebuildStateTree(IDBStore* store, IFSStore* fsStore) = 0;
  virtual HRESULT STDMETHODCALLTYPE ApplyStateTree(IDBStore* store, IFSStore* fsStore) = 0;
  virtual HRESULT STDMETHODCALLTYPE MergeStateTree(IDBStore* store, IFSStore* fsStore,
                                                   const StateTreeBatch& batch) = 0;

 protected:
  ~ISyncSystem() = default;
};

// The engine's only factory: E_POINTER for a null out pointer, E_OUTOFMEMORY (and null) when the
// engine cannot be made; the new engine holds one reference to the client.
TYVO_API HRESULT CreateSyncEngine(ISyncEngine** engine, IUserContextSync* client, uint32_t monitoringApplication);

}  // namespace Tyvo
