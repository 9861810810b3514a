// The one user context of a desktop client process: the server address and user it serves, the ten
// interfaces through which the rest of the client reaches it, its members in their order, its main
// window with the timers, its life state, and the handlers that the main window's dispatch calls.
// Members are built in declaration order; one that cannot be built leaves the rest unbuilt and the
// context is not made. The user context's own start-up, sync, login, documents and web-app messaging
// are built by later work; until then each handler here traces "[CX][WAIT] <handler> [<argument>]"
// and answers as a handler that could not run does (0, or E_NOTIMPL).
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/contextpeers.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/base/davtype.h"
#include "clients/online/wincx/base/msgsend.h"
#include "clients/online/wincx/base/nativecall.h"
#include "plat/oledata.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/gui/messbox/messbox.h"
#include "qiv/oss/sec/digest/digest.h"

namespace CX {

using QivGuiBase::AnsiStr;

// The life state (32 bits): only the entry and the main window write it.
enum LifeState : LONG {
  LifeCreated = 1000,
  LifeRunning = 1010,
  LifeQuitRequested = 1020,
  LifeTerminating = 1099,
};

// The monitoring application of the desktop client's transactions.
constexpr uint32_t kMonitoringApplication = 0;

constexpr UINT_PTR kLogTimer = 154;
constexpr UINT kLogTimerPeriodMs = 20000;
constexpr UINT_PTR kCloseWatchTimer = 151;
constexpr UINT kCloseWatchPeriodMs = 2500;

class CommandArguments;
class CxMonitor;
class DocEntry;
class IOOperation;
class CxHttpRequest;
class FallbackClient;
class HttpInvocation;
class IDownloadContext;
class UserContextMainWorker;
class NetworkEventHandler;
struct NativeArgs;
enum NativeMethodIdentifier : int32_t;
class UserContextMoveWorker;
class UserContextSymaWorker;
}  // namespace CX
namespace Tyvo {
struct ISyncEngine;
struct ISyncRunning;
}  // namespace Tyvo
namespace CX {

// The server version of the web application: major, minor, patch, build.
struct ServerVersion {
  uint16_t part[4] = {0, 0, 0, 0};
};

// The temporary files of the native-method dispatcher: none yet, under the owner key.
struct TempFileRecord {
  void* pending = nullptr;
  AnsiStr ownerKey;
};

// The drop folders of the browser's file transfers (import/importdrop.cpp), which need no session:
// the drop base, set by the first prepare, and the owner every drop folder is registered under.
// Each "basedir" and "path" from the page is kept below the drop base.
class ImportDDFiles {
 public:
  explicit ImportDDFiles(const AnsiStr& ownerKey) : ownerKey_(ownerKey) {}
  void MsgSend_ImportDDPrepare(NativeArgs& args);
  void MsgSend_ImportDDCreateDirectory(NativeArgs& args);
  void MsgSend_ImportDDAppendFileData(NativeArgs& args);
  void MsgSend_ImportDDDelete(NativeArgs& args);
  const QivGuiBase::Directory& GetDropBase() const { return dropBase_; }
  // Whether the folder is one that a preparation made and no removal asked for since: an import
  // takes only such a folder as its drop folder, which it removes with all its content.
  bool IsPrepared(const AnsiStr& folder) const;

 private:
  QivGuiBase::Directory dropBase_;
  AnsiStr ownerKey_;
  // The native calls arrive on threads of their own.
  mutable std::mutex preparedLock_;
  std::set<std::string> prepared_;
};

// The running imports by their key; the map holds one reference on each.
class ImportMap {
 public:
  ImportMap() = default;
  ~ImportMap();
  ImportMap(const ImportMap&) = delete;
  ImportMap& operator=(const ImportMap&) = delete;
  std::map<std::string, CommonImport*> entries;
};

// The arguments of an upload of the sync engine, in their order; the outputs are pointers.
struct PutFileCall {
  AnsiStr* error;
  AnsiStr* warning;  // set only when the server sent a warning
  const Monitoring::MonTransaction* transaction;
  AnsiStr url;
  QivGuiBase::KVMap* headers;  // gains "X-QRN-SETFIELDS" "false" after the changed fields
  QivGuiBase::KVMap* responseHeaders;
  LONG* status;
  AnsiStr objectAddress;
  AnsiStr* digest;
  AnsiStr* userChangedAt;
  AnsiStr* contentDate;  // in: sent; out: the server's after a successful upload
  AnsiStr modifiedAt;
  AnsiStr path;
  IUserContextMain* main;  // may be null
  const KroBase::WsContext* workspace;
  AnsiStr unused;
  AnsiStr documentPath;  // empty: no changed fields to write
  Tyvo::ISyncRunning* running;  // may be null
  void* operation;  // the engine's current-operation record, passed through
};

// One ranged blob download of the sync engine (cxdownload.cpp). With an item key or a local id it
// works in the "Sync" folder with the item's data, validator and clean-point files, so that a broken
// download resumes and a finished one is reused within the hour; otherwise it downloads into a new
// file of the "Download" folder.
struct BlobDownloadCall {
  AnsiStr* error;
  const Monitoring::MonTransaction* transaction;
  AnsiStr url;
  const QivGuiBase::KVMap* headers;  // may be null
  QivGuiBase::KVMap* responseHeaders;
  LONG* status;
  AnsiStr itemKey;
  uint64_t expectedSize;
  AnsiStr hash;
  uint64_t blobTime;
  AnsiStr* contentDate;
  AnsiStr* lastChanged;
  bool contentDateMode;  // false: the "ETag" with "If-Match"
  uint64_t localId;
  AnsiStr* path;
  Tyvo::ISyncRunning* running;  // may be null
  void* operation;              // the engine's current-operation record, passed through
};

// How one piece of an answer goes into the data file (QrnUserContext::SaveResponseStream).
struct ResponsePiece {
  uint64_t expectedSize = 0;
  bool ranged = false;     // a 206 answer
  bool startOver = false;  // the piece begins at byte 0
  bool lastPiece = false;  // the piece ends the blob
  DWORD bufferSize = 16384;
  QivOssSec::DigestStream* digest = nullptr;  // fed with every byte written, when given
};

// The context's bases, in this order, each an interface pointer of its own; the first one is the
// object's own address and the last holds the reference count. Only IOleCommandTarget,
// IServiceProvider and IUnknown (the IUserContextMain base) are answered by QueryInterface; code of
// the client reaches the other bases by conversion.
class QrnUserContext final : public IOleCommandTarget,
                             public IServiceProvider,
                             public IMonitoringHttpClient,
                             public QivMivdra::ICryptClientHttp,
                             public IUserContextMain,
                             public INativeImplementation,
                             public IHttpDAV,
                             public IUserContextDeviceAuthentication,
                             public QivTP::BindProgressor::NotifySink,
                             public QivGuiBase::Reference {
 public:
  // Null when a member cannot be built: what was built is released again. The caller holds the one
  // reference.
  static QrnUserContext* Create(const AnsiStr& url, const AnsiStr& user);

  // IUnknown of every base.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  // Counts of 1 or less after AddRef and below 0 after Release end the process.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IOleCommandTarget
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override;
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) override;
  // IServiceProvider: a service equal to the interface is QueryInterface.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override;
  // IMonitoringHttp
  HRESULT STDMETHODCALLTYPE Post(AnsiStr& error, const AnsiStr& url, const AnsiStr& body, AnsiStr& response) override;
  HRESULT STDMETHODCALLTYPE Idle() override { return S_OK; }
  // ICryptClientHttp (services.cpp): the key server's request with the context's login, event 3157;
  // a context that libcurl does not serve sends it through the fallback client. body is the request's
  // body; the record's body file, when set, receives the answer's body.
  HRESULT STDMETHODCALLTYPE SendRequest(const AnsiStr& method, const AnsiStr& url, const QivGuiBase::KVMap& headers,
                                        const AnsiStr& body, QivMivdra::ICryptClientHttp::Response& response) override;
  // IUserContextMain (services.cpp)
  HRESULT STDMETHODCALLTYPE Encrypt(const Monitoring::MonTransaction& transaction, AnsiStr& error, const AnsiStr& key,
                                    const AnsiStr& source, const AnsiStr& target, bool& flag) override;
  HRESULT STDMETHODCALLTYPE Decrypt(const Monitoring::MonTransaction& transaction, AnsiStr& error, AnsiStr& warning,
                                    const AnsiStr& key, const AnsiStr& source, const AnsiStr& target) override;
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override { return workspace_; }
  const KroBase::WsContext& GetWsContext() const { return workspace_; }
  HRESULT STDMETHODCALLTYPE ExecJSAddress(const AnsiStr& address, const AnsiStr& argument) override;
  HRESULT STDMETHODCALLTYPE ExecJS(const AnsiStr& window, const AnsiStr& callback, const AnsiStr& function,
                                   const AnsiStr& argument) override;
  HRESULT STDMETHODCALLTYPE ChoosePrintVerb(const AnsiStr& path, AnsiStr& verb) override;
  HRESULT STDMETHODCALLTYPE Unused() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StartToolThread(ToolThread* thread) override;
  HRESULT STDMETHODCALLTYPE EndToolThread(ToolThread* thread) override;
  void STDMETHODCALLTYPE WakeTracking() override;
  void STDMETHODCALLTYPE DeclareBulletin(unsigned& slot, const AnsiStr& title, const AnsiStr& iconCaption,
                                         const AnsiStr& keyText, uint32_t stateCode, uint32_t stateFlags,
                                         const AnsiStr& iconLocation, const AnsiStr& note) override;
  void STDMETHODCALLTYPE UpdateBulletinNote(int position, const AnsiStr& note) override;
  void STDMETHODCALLTYPE UpdateBulletinMeter(int position, int64_t total, int64_t done, bool cancellable,
                                             bool detailsFlag) override;
  void STDMETHODCALLTYPE FeedBulletin(int position, LONG displayTime, const AnsiStr& first, const AnsiStr& second,
                                      const AnsiStr& third) override;
  void STDMETHODCALLTYPE FeedBulletinLast(int position, LONG displayTime, const AnsiStr& first, const AnsiStr& second,
                                          const AnsiStr& third) override;
  void STDMETHODCALLTYPE MarkBulletinOverwritten(int position, const AnsiStr& detail) override;
  void STDMETHODCALLTYPE OfferConflictResolution(int position, const AnsiStr& first, const AnsiStr& second) override;
  void STDMETHODCALLTYPE HideBulletinProgress(int position) override;
  void STDMETHODCALLTYPE HideBulletinDetailsAction(int position) override;
  void STDMETHODCALLTYPE FeedBulletinText(int position, LONG displayTime, const AnsiStr& text) override;
  bool STDMETHODCALLTYPE TestBulletinMark(int position) override;
  void STDMETHODCALLTYPE RemoveImport(CommonImport* importer) override;
  bool STDMETHODCALLTYPE AskBrowserIsValid(const AnsiStr& windowText, const AnsiStr& text) override;
  IHttpSync* STDMETHODCALLTYPE GetHttpSync() override { return sync_.GetHttpSync(); }
  QrnUserContextSync& GetSyncSide() { return sync_; }
  // IHttpDAV (cxdav.cpp)
  HRESULT STDMETHODCALLTYPE Get(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor, bool asynchronous,
                              bool secondFlag) override;
  HRESULT STDMETHODCALLTYPE Put(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor, bool asynchronous,
                              bool secondFlag) override;
  HRESULT STDMETHODCALLTYPE Post(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor, bool asynchronous,
                              bool secondFlag) override;
  HRESULT STDMETHODCALLTYPE Lock(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor, bool asynchronous,
                              bool secondFlag) override;
  HRESULT STDMETHODCALLTYPE Unlock(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor, bool asynchronous,
                              bool secondFlag) override;
  HRESULT STDMETHODCALLTYPE MkCol(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor, bool asynchronous,
                              bool secondFlag) override;
  HRESULT STDMETHODCALLTYPE PropFind(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor, bool asynchronous,
                              bool secondFlag) override;
  // IUserContextDeviceAuthentication
  HRESULT STDMETHODCALLTYPE SetDeviceToken(const AnsiStr& session) override;
  HWND STDMETHODCALLTYPE GetMainWindow() override { return mainWindow_; }
  HWND GetMainWindow() const { return mainWindow_; }
  // BindProgressor::NotifySink: a bind given the context as its sink reports to no one.
  void HandleBindingProblem(QivTP::BindProgressor*) override {}
  void HandleAuthentication(QivTP::BindProgressor*, WCHAR**, WCHAR**) override {}
  void ResExceedsLimit(QivTP::BindProgressor*, unsigned long) override {}
  void ResIsFullyDownloaded(QivTP::BindProgressor*) override {}

  // The synchronous GET of the server request pattern (cxhttp.cpp). Time-outs in milliseconds
  // replace the provider's; a total of 0 is no limit. status: 1 to 999, else 900.
  HRESULT HttpGet(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                  QivGuiBase::KVMap& headers, AnsiStr& response, QivGuiBase::KVMap& responseHeaders, LONG& status,
                  HWND parent, DWORD connectMs, DWORD stallMs, DWORD totalMs);
  // The sync engine's posts (event 3153): the answer into the file; the caller's map stays as it is.
  HRESULT HttpPostFile(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                       const AnsiStr& contentType, const AnsiStr& body, const QivGuiBase::KVMap& headers,
                       const QivGuiBase::File& responseFile, QivGuiBase::KVMap& responseHeaders, LONG& status,
                       HWND parent);
  // The answer into the text; with compress the body goes as gzip (level 9) when that shrinks it,
  // never through the fallback client.
  HRESULT HttpPostBuffer(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                         const AnsiStr& contentType, const AnsiStr& body, const QivGuiBase::KVMap& headers,
                         AnsiStr& response, LONG& status, bool ignoreConflict, HWND parent, bool compress);
  // The resumable upload of a synchronised file for the sync engine (cxupload.cpp): under a lock, in
  // chunks of at most 4 MiB, resumed from the state file in "Sync" when the file did not change.
  HRESULT HttpPutFile_X(const PutFileCall& call);
  // The sync engine's DELETE (event 3154): "X-QRN-UNSHARE" "true" and "X-QRN-PARENT" the parent, also
  // an empty one. status: 1 to 999, else 900.
  HRESULT HttpDelete(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                     const AnsiStr& parent, QivGuiBase::KVMap& headers, AnsiStr& response, LONG& status);
  // The sync engine's PUT of a text body (event 3152) with its content type.
  HRESULT HttpSend(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                   const AnsiStr& contentType, const AnsiStr& body, QivGuiBase::KVMap& headers, AnsiStr& response,
                   LONG& status);
  // The engine's own range of a URL (event 3155): bytes first to last into the file, appended at its
  // end unless the range starts at 0; a server that answers 200 gives the whole content anew.
  HRESULT HttpDownloadRange(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                            uint64_t first, uint64_t last, const AnsiStr& file, LONG& status);
  // A POST whose body is the file's bytes, streamed from disk (event 3153); the answer into the text.
  HRESULT HttpPostFileBody(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                           const AnsiStr& contentType, const QivGuiBase::File& file, QivGuiBase::KVMap& headers,
                           AnsiStr& response, LONG& status);
  // The ranged download of a blob (event 3155), in requests of at most 4,194,306 bytes through the
  // download limiter.
  HRESULT HttpDownload(const BlobDownloadCall& call);
  // One answer's body into the data file, through one buffer of the piece's size.
  HRESULT SaveResponseStream(const QivGuiBase::File& data, IStream* stream, const ResponsePiece& piece,
                             Tyvo::ISyncRunning* running, void* operation);
  // Whether a request to the URL leaves the domain's origin (scheme, host and port): such requests
  // carry none of the user's login.
  bool IsOtherOrigin(const AnsiStr& url) const;
  // The sync side's callback of transfers: progress and messages (null: none reported).
  void SetTransferCallback(ITransferCallback* callback) { transferCallback_ = callback; }
  TransferRate& GetUploadRate() { return uploadRate_; }
  TransferRate& GetDownloadRate() { return downloadRate_; }
  // The fallback client's request, for a context that libcurl does not serve (cxfallback.cpp): at
  // most two attempts, the second after a pre-authentication when the call asks for it.
  HRESULT HttpFallback(const HttpFallbackCall& call);
  // A fallback client opened for the method and URL with the request's headers: towards a peer client
  // ("X-QRN-LANVERSION" in the map) over libcurl without proxy, else over MSXML with the standard,
  // login and monitoring headers and, with a parent window, a site whose window owns the prompts.
  HRESULT PrepareHttpClient(const Monitoring::MonTransaction& transaction, FallbackClient& client,
                            const AnsiStr& method, const AnsiStr& url, const QivGuiBase::KVMap& headers, HWND parent);
  // A GET that lets the server establish the login ("QRN-PREAUTHENTICATE"); a cancelled prompt counts
  // as success.
  HRESULT PreAuthenticate(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                          HWND parent);

  // The verbs' common step: an HTTP operation with the method text (empty: the operation's choice)
  // and body flag, run on its own thread or on the caller's.
  HRESULT DavRequest(const AnsiStr& url, const AnsiStr& method, bool withBody, bool asynchronous, bool secondFlag,
                     const Monitoring::MonTransaction& transaction, IHttpRequestProvider* provider,
                     IHttpResponseProcessor* processor);
  // An exclusive write lock on the URL for the sync engine's upload (cxdav.cpp): only 200 or 201
  // with a lock token is a lock, and the object address of the answer must be the expected one
  // before its first "$". status: 1 to 999, else 900.
  HRESULT HttpLock(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                   const AnsiStr& expectedAddress, QivGuiBase::KVMap& headers, AnsiStr& lockToken, LONG& status);
  // Releases it; the token is sent exactly as the lock gave it. The address is not used.
  HRESULT HttpUnlock(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                     const AnsiStr& address, QivGuiBase::KVMap& headers, const AnsiStr& lockToken, LONG& status);

  // The plain GET (services.cpp). With a status or response-header output: HttpGet with 10 s to
  // connect, 670 s stall and no total limit. Otherwise through the request engine without keeping the
  // answer, or, when libcurl does not serve the context, through a URL moniker with the header map.
  HRESULT HttpGetText(AnsiStr& response, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                      QivGuiBase::KVMap& headers, LONG* status, QivGuiBase::KVMap* responseHeaders, HWND parent);
  // HttpGetText without any output (the GET of messages that need no answer).
  HRESULT HttpGetPlain(const Monitoring::MonTransaction& transaction, const AnsiStr& url, QivGuiBase::KVMap& headers);
  // An import of the map under its key (the map takes the caller's reference); false when the key is
  // taken.
  bool AddImport(CommonImport* importer);
  size_t CountImports();
  // The session of the key with a reference of the caller's; null when there is none.
  CommonImport* FindImport(const AnsiStr& key);
  // The import methods (import/importmethods.cpp): "ImportReset" makes a session, the others run on
  // the session of their key. Answers without a session go to "QrnPluginCB": a failure with the
  // numbered text, or the unknown session (a warning, with the "importid").
  void MsgSend_ImportReset(NativeArgs& args, Monitoring::MonTransaction& transaction);
  void MsgSend_ImportMethod(NativeArgs& args, NativeMethodIdentifier method, Monitoring::MonTransaction& transaction);
  void ImportRespondFailure(Monitoring::MonTransaction* transaction, const AnsiStr& source, const AnsiStr& sourceId,
                            HRESULT failure, int32_t row, const char* text);
  void ImportRespondMissing(const AnsiStr& source, const AnsiStr& sourceId, const AnsiStr& importId);
  ImportDDFiles& GetImportDDFiles() { return importDrops_; }

  QrnUserCredentials& GetCredentials() { return credentials_; }
  // The progress ping of document transfers to the client UI process (message 1058), at most once
  // per 1001 ms (httpoperation.cpp).
  void NotifyTransferProgress();
  // The sync side's progress message to the client UI process (1056), at most once a second.
  void NotifySyncProgress();
  // The name of the item being synchronised, which the bulletin list shows (set and cleared by the
  // sync side's reports); safe from any thread.
  void SetSyncingName(const QivGuiBase::WideStr& name) {
    std::lock_guard<std::mutex> hold(syncPingLock_);
    syncingName_ = name;
  }
  QivGuiBase::WideStr GetSyncingName() {
    std::lock_guard<std::mutex> hold(syncPingLock_);
    return syncingName_;
  }
  const AnsiStr& GetUrl() const { return url_; }
  const AnsiStr& GetUser() const { return user_; }
  void SetMainWindow(HWND window) { mainWindow_ = window; }
  LONG GetLifeState() const { return lifeState_; }
  void SetLifeState(LONG state) { lifeState_ = state; }
  // The sync side detached at shutdown: GetHttpSync is null afterwards.
  void DetachSyncSide() { sync_.Detach(); }
  BulletinWin& GetBulletins() { return bulletins_; }
  size_t CountToolThreads();
  // The tracking worker the context wakes (null: none); the worker's own lock is taken under the
  // tracking lock.
  void SetTrackWorker(IUserContextWorker* worker);
  HANDLE GetDocRegisterMutex() const { return docRegisterMutex_.Get(); }
  const KroBase::ProcessIdentification& GetProcessIdentification() const { return processId_; }
  const ServerVersion& GetServerVersion() const { return serverVersion_; }
  static ULONG_PTR LockSpinCount();

  void StartTimers();
  void StopTimers();
  UINT_PTR GetLogTimer() const { return logTimer_; }
  UINT_PTR GetCloseWatchTimer() const { return closeWatchTimer_; }
  // "CX-Quit": running becomes quit requested and the close watch is run at once; the state after.
  LONG RequestQuit(HWND window);
  // Whether the client UI process still runs: its cached window lives, or (without one) it answers
  // "UI-GetVersion" with a version that is not newer than this client's; the window is cached then.
  bool ProcessHasUI();
  HWND GetUIWindow() const { return uiWindow_; }
  // Whether the browser source window named by windowText exists and takes the id (invoker.h).
  bool IsSourceWindowAlive(const AnsiStr& windowText, const AnsiStr& id) const;

  // The clipboard listeners: a call waits for the next clipboard change (the messaging registers it;
  // the first one starts the window's listening).
  bool AddClipboardListener(MsgSendContext* call);
  // "WaitForClipboardEvent": a "lastsequencenr" other than 0 and the current number is answered at
  // once with the current number; otherwise the call waits for the next change (or the shutdown).
  void MsgSend_WaitForClipboardEvent(INativeInvocation* call);
  size_t CountClipboardListeners() const { return clipboardListeners_.size(); }
  bool IsClipboardListening() const { return clipboardListening_; }
  void NotifyClipboardListeners();
  void ExitClipboardListeners();
  // The data object the client put on the clipboard; held until the shutdown flushes it.
  void SetClipboardData(IDataObject* object);
  void ReleaseClipboardData();
  IDataObject* GetClipboardData() const { return clipboardData_; }
  // The objects' web-application links on the clipboard (linkrequests.cpp); the object placed is kept
  // until the next placement, also when placing failed. True when it was placed.
  bool PublishObjectLinks(const std::vector<AnsiStr>& addresses, const std::vector<AnsiStr>& names);

  // Start-up and shutdown of the user context itself. Start-up runs once, on the main thread, after
  // the main window exists: data folders, container, the sync-root context under the context-list
  // mutex, workers, the device binding and monitoring; nothing in it stops the start.
  HRESULT Startup();
  const QivGuiBase::Directory& GetSyncDataDir() const { return syncDataDir_; }
  const QivGuiBase::Directory& GetVappDir() const { return vappDir_; }
  const KroBase::SyncDirContext& GetSyncContext() const { return syncContext_; }
  SyncRootContext& GetSyncRootContext() { return syncContext_; }
  bool HasContainer() const { return hasContainer_; }
  // The ordered shutdown (cxexit.cpp): imports, tool executions, web-view host, network events,
  // exports, sync engine, the three workers and, with wait, the conversion pool; then, with wait,
  // the monitor, whose reference would keep the context alive. A second run finds nothing to stop.
  void Exit(bool wait);
  // Takes the document-management worker out of the context and detaches it; its thread ends alone.
  void DetachMainWorker();
  // The document-management worker (docworker.h): made on first use, its supervision resumed.
  void ResumeDocManagement();
  UserContextMainWorker* GetMainWorker() const { return mainWorker_; }
  // The work folders of the active documents, as the last round of the supervision found them; the
  // worker watches them and runs a round as soon as a file in one of them has been written and closed.
  // Take is true (and moves the list out) once after each Note.
  void NoteWorkFolders(std::vector<AnsiStr> folders);
  bool TakeWorkFolders(std::vector<AnsiStr>& folders);
  // The reports of the document supervision: the entry's label and the message as event 610 of the
  // document-management module (DocError at the error level), and as a trace line.
  void DocMtx(const Monitoring::MonTransaction& transaction, const DocEntry* entry, const AnsiStr& message);
  void DocError(const Monitoring::MonTransaction& transaction, const DocEntry* entry, const AnsiStr& message);
  void DocState(const DocEntry* entry, const IOOperation& operation, int state, const AnsiStr& message);
  // Records the state of a tracked run in the folder's ".tracking.json"; false for an empty folder,
  // a final state already recorded, or a file that cannot be written.
  bool CheckTrackingState(const Monitoring::MonTransaction& transaction, const DocEntry* entry,
                          const AnsiStr& folder, int state, int64_t age);
  // Removes every item this context owns, registered on whatever day (the context may have run past
  // midnight).
  void RemoveOwnedTempFiles();
  const CXCommon::FileOwnerKey& GetFileOwnerKey() const { return ownerKey_; }
  void LogoutCredentials();
  // Monitoring (cxmonitor.cpp). Monitor, start, wake and shutdown run on the window thread.
  void WakeMonitoring();
  void InitializeMonitoring();
  void InitializeMonitoring(const QivGuiBase::KVMap& init);
  void GetMonitoringSettings(const QivGuiBase::KVMap& init, AnsiStr& url, uint32_t& telemetry, uint32_t& feedback) const;
  void CreateMonitor(const AnsiStr& url);
  void StartMonitoring();
  void ShutdownMonitoring();
  CxMonitor* GetMonitor() const { return monitor_; }
  bool IsMonitoringWoken() const { return monitoringWoken_ != 0; }
  // The upload of the monitoring thread: a POST through the request engine that never prompts.
  HRESULT UploadMonitoring(AnsiStr& error, const AnsiStr& url, const AnsiStr& body, AnsiStr& response);

  // A document request of the web application (opening/docstart.cpp): a new entry under the active
  // documents, prepared under the document mutex, handed over when the document is already open,
  // else its first operation started (the lock of an edit, or a download by the options). A failure
  // finalizes the entry and goes into the user's message log. The text returned is always empty.
  // toolConfig ("jsin") goes to the preparation and is the callback text of the first operation;
  // keyReference and callerPid go into the entry's execution context.
  AnsiStr ExecTP(const AnsiStr& url, const AnsiStr& baseName, const AnsiStr& extension, const AnsiStr& displayName,
                 const AnsiStr& options, const AnsiStr& toolConfig, const AnsiStr& keyReference,
                 const AnsiStr& datasource, const AnsiStr& datasourceName, const AnsiStr& datasourcePath,
                 const AnsiStr& legacyFields, const AnsiStr& fields, int64_t aliasCount, const AnsiStr& identities,
                 const AnsiStr& callerPid, const Monitoring::MonTransaction& transaction);
  // The sync engine makes the object available under the local path (objecttask.cpp): 0 done (and
  // this context becomes the current one), 1 fully missing (or no engine), 2 a lock was asked for
  // (nothing done), 3 the engine failed.
  uint32_t ObjLocal_Task(Monitoring::MonTransaction& transaction, const AnsiStr& object, const AnsiStr& wsid,
                         const AnsiStr& path, bool lock, bool load);
  // In cloud-login mode with a token: the body of a short GET of "cmis/" into text, emptied when the
  // GET fails or answers outside 2xx. Otherwise the text stays as it is.
  void PeekCmisRoot(const Monitoring::MonTransaction& transaction, AnsiStr& text);
  // The download context of the document operations this context starts: made on first use and kept
  // for the context's life (the operations hold the context).
  IDownloadContext* GetDownloadContext();
  // The user is asked whether a new service password for the kind of connection should be made, and
  // for how long (servicepassword.cpp); reply is the button used. S_OK (or the request's success)
  // with the password; S_FALSE when declined, nothing sent; E_ACCESSDENIED without a login; E_FAIL
  // when the server gave none ("|no service token from|<address>|" appended to error).
  HRESULT RequestServicePassword(AnsiStr& error, DavType kind, const QivGuiBase::Array<AnsiStr>& arguments,
                                 QivGuiGui::StdReply& reply, bool firstConnection, bool passwordStored,
                                 AnsiStr& password);
  // The first request of a DAV collection with the stored secret of the kind and user
  // (davcollection.cpp): the credentials that worked come back and, when they changed, are stored.
  HRESULT InitialDavRequest(AnsiStr& error, DavType kind, const QivGuiBase::Array<AnsiStr>& arguments,
                            QivGuiGui::StdReply& reply, bool firstConnection, const AnsiStr& callTag,
                            HttpInvocation& call, const AnsiStr& method, const AnsiStr& url, bool alwaysRequest,
                            bool& done, AnsiStr& user, AnsiStr& password, bool& stored);

  // The current context of the user (contextswitch.cpp). BroadcastToSinks posts the message with the
  // value to the Office add-in's, the SAP part's, the mail move's and the contact sync's windows.
  void BroadcastToSinks(UINT message, LPARAM value);
  // Makes this context the user's current one, under the mutex "UpdateContextList": nothing when it
  // already is (letter case aside), and a context under the configured domain suffix never takes the
  // place of one outside it. After a switch the sinks and the UI process get 1042.
  void SwitchToSelf();
  // False while the device is being wiped ("DeviceState" 7003), with the user text in message.
  bool GetDeviceStateError(AnsiStr& message);
  // False, with the device-state text in the message log, while the device is being wiped.
  bool CheckLogin(Monitoring::MonTransaction& transaction);

  // The handlers of the main window's requests and private messages.
  // The user's logout with the removal of the device binding; after a logout the server confirmed,
  // a context in cloud-login mode logs out the user's other contexts too (1109, keeping the device).
  void Logout();
  bool HasLoginToken();
  LRESULT LogHimIn(const AnsiStr& text);
  bool LogMeInLegacy(const AnsiStr& text, HWND window);
  void LogoutContext(bool withDevice);
  // The LAN messages of the client UI process (lan/lanhandlers.cpp); the message text is "!" and the
  // path of the shared buffer that holds the arguments. The reset always answers E_FAIL.
  HRESULT LanReset(const AnsiStr& text);
  HRESULT LanDocQry(const AnsiStr& text);
  HRESULT LanDocAck(const AnsiStr& text);
  HRESULT LanDocGet(const AnsiStr& text);
  HRESULT LanWhoIAm(const AnsiStr& text);
  LRESULT DocManage(const AnsiStr& text, bool foreground);
  LRESULT AppLoad(const AnsiStr& text);
  // "CX-App2017": a text beginning with "!" names a shared buffer whose request runs at once and gets
  // the results as one command line; any other is kept as the pending call, which message 1049 runs
  // (App2017()) and answers to the caller's window with code 106.
  LRESULT App2017(const AnsiStr& text);
  LRESULT App2017();
  // Four tokens; the second is the caller's process identification.
  void ParseApp2017Arguments(CommandArguments& tokens);
  HRESULT RunApp2017Call(const AnsiStr& uri, std::vector<AnsiStr>& results);
  const AnsiStr& GetPendingCallUri() const { return pendingCallUri_; }
  HWND GetPendingCallWindow() const { return pendingCallWindow_; }
  // The server version, recorded once from the first native call that carries one.
  bool HasServerVersion() const;
  void SetServerVersion(const AnsiStr& text);
  LRESULT SyncGetIconInfo(const AnsiStr& text);
  LRESULT SyncGetItemInfo(const AnsiStr& text);
  LRESULT SyncGetUserInfo(const AnsiStr& text);
  void Advise();
  LRESULT SyncFolderTouched(const AnsiStr& path);
  LRESULT SyncFolderPin(const AnsiStr& path);
  LRESULT SyncFolderUnpin(const AnsiStr& path);
  // The item's state code (synccommands.h) from the sync engine; wsid, error, flags and exact as the
  // engine gave them.
  int32_t QueryItemState(const AnsiStr& path, bool isFile, AnsiStr& wsid, AnsiStr& error, uint32_t& flags,
                         bool& exact);
  // The context's sync engine; the context holds a reference. Null: no engine.
  void SetSyncEngine(Tyvo::ISyncEngine* engine);
  LanPeerTable& GetLanPeers() { return lanPeers_; }
  // The GET of a request to a peer client, whose answer is not used; a failure is traced.
  HRESULT LanGet(const Monitoring::MonTransaction& transaction, const AnsiStr& url, QivGuiBase::KVMap& headers);
  Tyvo::ISyncEngine* GetSyncEngine() const { return syncEngine_; }
  // "CX-SyncFolderClipboard": the links of the synchronised items whose file-system identifiers the
  // text holds, separated by white space (linkrequests.cpp). 1 when placed.
  LRESULT GatherSyncFolderClipboard(const AnsiStr& text);
  // Sync boot and reset (syncboot.cpp). SyncBoot and SyncNuke_P only post (1044, 1065; 1062) and may
  // be called on any thread; 1 when the (first) post succeeded. The _X operations run on the window
  // thread; 1 when the engine was pushed.
  LRESULT SyncBoot(bool catchup, bool main);
  // "CX-SyncGetWorkState": the request is a shared-buffer reference; the engine's work state goes
  // into the buffer as six decimal arguments. 1 when written.
  LRESULT SyncGetWorkState(const AnsiStr& text);
  LRESULT SyncNuke_P();
  LRESULT SyncBoot_X(bool catchup, bool main);
  // The device check, then the push of the sync roots with the flags a and b; a successful push posts
  // 1046 to the main window.
  bool SyncDeviceCheck(Monitoring::MonTransaction& transaction, int a, int b);
  // The sync-root context reloaded from the registry under the mutex "UpdateContextList".
  void ReloadContextList();
  // The dated task name of the context key: recorded with the kind letter (consume false) or taken
  // (true when a mark of that kind at most 15 minutes old was there; a mark of that kind goes).
  bool SetRegistryFlag(bool consume, const char* name, char kind);

  // The context's handler, created on first need; null when it cannot be made.
  NetworkEventHandler* GetNetworkEventHandler();
  // Command 2 of the command group (networkevents.cpp): only for an offline state of a missing
  // connection or missing credentials; after a login refresh that finds the user logged in, the
  // exports and then, with a sync root, the device check are pushed (flags 4 and 0).
  void Reconnect();
  // Refreshes the login state; true when the user is still not logged in (prompt: the login may ask).
  bool EnsureLoggedIn(Monitoring::MonTransaction& transaction, bool prompt);
  // Refreshes the login state; true when credentials are present.
  bool LoginStateRefresh(Monitoring::MonTransaction& transaction);
  // The domain logs in with a login token and none is present.
  bool CredentialsMissing();
  bool IsOpenPending(int which) const { return pendingOpen_[which != 0 ? 1 : 0]; }
  LRESULT ShowCredentialUI();
  // Message 1048: the server's WebDAV folder as a network drive in the file manager (webdavdrive.cpp);
  // always 1.
  LRESULT OpenServerConnection(bool consumeMark);
  LRESULT SelectObjects(char kind);
  // The links of the fresh copy tasks of the kind, which it consumes (linkrequests.cpp). 1 when placed.
  LRESULT WorkCopyTasks(char kind);
  LRESULT SyncOpen(bool consumeMark);
  // "resconf": the web application's conflict view of the object in the browser (webdavdrive.cpp).
  void ResolveConflict(const AnsiStr& wsid);
  bool OpenQueuedWindows();
  LRESULT SyncNuke_X();
  // Object-query exports (exports.cpp), on the window thread.
  bool HasExports() const { return !exports_.empty(); }
  const std::vector<QrnUserContextSync*>& GetExports() const { return exports_; }
  // names: the active exports below the user's "sync" data folder (a subkey of "objs" and "data.db");
  // obsolete "X" folders without subkey are removed.
  void CollectExportStates(std::vector<AnsiStr>& names, QivGuiBase::Directory& syncFolder);
  void PushExports(Monitoring::MonTransaction& transaction, int a, int b);
  void PushExports(Monitoring::MonTransaction& transaction, int a, int b, const std::vector<AnsiStr>& names,
                   const QivGuiBase::Directory& syncFolder);
  // Appends the export of the name to the list: an existing one not in state 1 unchanged, else one
  // (made when missing) configured from its query; nothing for a query without name or key.
  void GetExport(const AnsiStr& name, const QivGuiBase::Directory& syncFolder, std::vector<QrnUserContextSync*>& list);
  // The first export whose key text is the name, with its state; null when none.
  QrnUserContextSync* FindExport(const AnsiStr& name, uint32_t& state) const;
  // Message 1063: all asks each export's sync side about its state; otherwise the active exports in
  // state 5, 6 or 8 end their query contexts.
  void FinalizeExports(bool all);
  LRESULT SymaOpen_X(int kind, bool flag);
  LRESULT SymaBoot_X(int kind, bool first, bool second);
  LRESULT SymaUpload_X(int kind, LPARAM value);
  LRESULT SymaDownload_X(int kind, LPARAM value);
  LRESULT MapiMove_X(int mode);
  // Records the text in the user's message log (type 10) while the contact-sync log, or the mail-move
  // log, is armed, and disarms it; an empty text changes nothing.
  void SymaLog(const AnsiStr& text);
  void MoveLog(const AnsiStr& text);
  bool IsSymaLogArmed() const { return symaLogArmed_ != 0; }
  bool IsMoveLogArmed() const { return moveLogArmed_ != 0; }
  // The context takes over the caller's reference; null lets the present one go.
  void SetSymaWorker(UserContextSymaWorker* worker);
  void SetMoveWorker(UserContextMoveWorker* worker);
  UserContextSymaWorker* GetSymaWorker() const { return symaWorker_; }
  UserContextMoveWorker* GetMoveWorker() const { return moveWorker_; }
  // The web-view host (one reference of the context's own).
  void SetWebViewHost(IOleCommandTarget* host);
  IOleCommandTarget* GetWebViewHost() const { return webViewHost_; }

  // Native calls (nativedispatch.cpp). The door of message 1801: the JSON request becomes a call
  // object; 1 when the call was run, refused or started, 0 for a text that is no JSON or a call that
  // could not start or be answered.
  LRESULT InvokeNative(const AnsiStr& text);
  // Both doors: the call runs inline when its method does, before the page's "Init" and when a
  // login is required; it is refused for "DocLoadGetContent" in cloud-login mode without a token.
  bool InvokeNative(INativeInvocation* call, bool synchronous, VARIANT* result);
  // The dispatcher: the call's output or failure value is filled; the reply follows in RespondNative.
  void InvokeNative(INativeInvocation* call) override;
  bool RespondNative(INativeInvocation* call, bool synchronous, VARIANT* result) override;
  // In cloud-login mode without a valid login, for every method that is not login-free.
  bool LoginRequired(const AnsiStr& method);
  bool RefusesWithoutCredentials(const AnsiStr& method);
  // Set by the page's first "Init", never cleared.
  bool IsWebAppInitialized() const { return webAppInitialized_.load(std::memory_order_acquire); }
  // 1: cloud login (the sync-root context logs in with the login token).
  uint32_t GetLoginMode() const { return syncContext_.GetUseLoginToken(); }
  // The monitoring application of the context's transactions.
  uint32_t GetMonitoringNumber() const { return monitoringNumber_.load(std::memory_order_acquire); }
  void SetMonitoringNumber(uint32_t number) { monitoringNumber_.store(number, std::memory_order_release); }

  // The configuration, language and domain methods (configmethods.cpp); they run inline.
  void MsgSend_GetConfigValue(NativeArgs& args);
  void MsgSend_SetConfigValues(NativeArgs& args);
  void MsgSend_SetTPConfigValues(NativeArgs& args);
  void MsgSend_GetLangString(NativeArgs& args);
  void MsgSend_SetLangStrings(NativeArgs& args);
  void MsgSend_UpdateDomainHrefArgs(NativeArgs& args);

  // The document methods of the web application (docmethods.cpp). "DocLoad" hands its thirteen
  // members to the document start and writes no reply; the dispatcher answers.
  void MsgSend_DocLoad(NativeArgs& args, Monitoring::MonTransaction& transaction);
  // The content of a document of this server as Base64, decrypted when the server marks it so.
  void MsgSend_DocLoadGetContent(NativeArgs& args);
  void MsgSend_DocSetHints(NativeArgs& args);
  void MsgSend_IsDocumentOpen(NativeArgs& args);
  // The comparison and mail-merge loads, the content encryption of listed documents and the temporary
  // files of the web application (doccalls/). The three loads hand over to ExecTP and write no reply.
  void MsgSend_CompareDocuments(NativeArgs& args, Monitoring::MonTransaction& transaction);
  void MsgSend_MergeToNewDocument(NativeArgs& args, Monitoring::MonTransaction& transaction);
  void MsgSend_MergeToNewDocumentSplit(NativeArgs& args, Monitoring::MonTransaction& transaction);
  void MsgSend_CryptContents(NativeArgs& args);
  void MsgSend_TempFileOperation(NativeArgs& args);
  // One round over the active documents of the context's user (opening/supervision.cpp); false when
  // the user has none.
  bool SuperviseActiveDocuments();

  // Web-app windows, object folders and tasks, the clipboard, mails and the security zones of Office
  // Online (webapp/). "AppLoad": the application URL of the domain with "ax" and "args" to App2020.
  void MsgSend_AppLoad(NativeArgs& args);
  // Brings the application's window to the front (and, with navigate, makes it go to the URL), or
  // opens a new one once no login is pending: 1 for an existing window or a pending login, else
  // ExecAppCommand's result.
  HRESULT App2020(const QivGuiBase::UriReference& url, int64_t appMode, const AnsiStr& appParent, const AnsiStr& source,
                  const AnsiStr& type, const AnsiStr& target, const AnsiStr& sink, uint32_t decryption, bool navigate);
  // The web-view container's commands for an application window (results: null for none).
  HRESULT ExecAppCommand(const AnsiStr& appKey, const AnsiStr& arguments, std::vector<QivGuiBase::WideStr>* results,
                         bool wait);
  void MsgSend_ObjLoad(NativeArgs& args);
  void MsgSend_ObjTask(NativeArgs& args, NativeMethodIdentifier method);
  void MsgSend_ReadFromClipboard(NativeArgs& args);
  void MsgSend_WriteToClipboard(NativeArgs& args);
  // What the clipboard holds that the page may take (the clipboard reader of the browser host).
  QivGuiBase::KVMap ReadClipboardData(const QivGuiBase::KVMap& types);
  CNatClipboard& GetClipboardOwner() { return clipboardOwner_; }
  CxLock& GetClipboardLock() { return clipboardLock_; }
  // "SendMail" and its steps: the claim of the one mail message (whether it was free), an attachment
  // fetched into a scratch folder, the server images of a body made local, the hand-over.
  void MsgSend_SendMail(NativeArgs& args);
  bool ClaimMailMessage(bool take, bool release);
  HRESULT FetchAttachmentFile(const AnsiStr& url, const AnsiStr& name, const AnsiStr& extension, bool attach,
                              AnsiStr& path, AnsiStr& error);
  AnsiStr LocalizeHtmlBody(const AnsiStr& html);
  // The hand-over to the mail client; the error text it left (empty: taken). The message is free after.
  AnsiStr SendComposedMail();
  void AddBccRecipient(const AnsiStr& name, const AnsiStr& type, const AnsiStr& address);
  MailMessage& GetMailMessage() { return mail_; }
  // One detection value of the mail client, read under the mail lock.
  AnsiStr GetMailClientInfoValue(const AnsiStr& key);
  void MsgSend_GetMailClientInfo(NativeArgs& args);
  void MsgSend_CheckOffice365SecZone(NativeArgs& args);
  CxLock& GetZoneLock() { return zoneLock_; }

  // The page load "Init" (pageload.cpp): stores what the page tells of its domain and user, hands
  // over its login cookies and device-binding token, and answers with this client's description;
  // never a failure. The events go to the transaction.
  void UiThreadBrowserF5(const QivGuiBase::KVMap& request, const QivGuiBase::KVMap& indata, QivGuiBase::Val& outdata,
                         Monitoring::MonTransaction& transaction);
  // The sync and login-token methods (syncmethods.cpp).
  void MsgSend_SyncBoot(NativeArgs& args);
  void MsgSend_SyncState(NativeArgs& args);
  void MsgSend_QueryDeviceTokenAuthSession(NativeArgs& args);
  // The login-token string of the page: the login state takes it, and a context offline for lack of
  // connection or credentials reconnects (also for an empty string).
  void ProcessTokenString(Monitoring::MonTransaction& transaction, const AnsiStr& tokenString);
  // The server's plug-in version, empty until a request succeeded; its timer.
  AnsiStr GetPluginVersion() const;
  TimeThresholdContext& GetPluginVersionTimer() { return refreshThreshold_; }
  // Set once the CMIS service document was handled (or by the first "Init" with domain data outside
  // cloud-login mode); while clear, every "Init" with domain data probes the CMIS endpoint.
  bool HasServiceDocument() const { return serviceDocument_.load(std::memory_order_acquire); }
  void SetServiceDocument() { serviceDocument_.store(true, std::memory_order_release); }

 private:
  void ReportSync(Monitoring::MonTransaction& transaction, const char* text);
  LRESULT SyncFolderCommand(const char* name, const AnsiStr& path);
  QrnUserContext(const AnsiStr& url, const AnsiStr& user);
  ~QrnUserContext();

  struct Upload;
  HRESULT PutChunk(Upload& up, DWORD chunk);
  HRESULT PutChunkFallback(Upload& up, DWORD chunk);
  void AddUploadHeaders(const Upload& up, QivGuiBase::KVMap& headers, DWORD chunk, bool fallback);
  static AnsiStr UploadRange(const Upload& up, DWORD chunk);
  HRESULT CheckChunk(Upload& up, DWORD chunk, const AnsiStr& address, const AnsiStr& warning,
                     const AnsiStr& contentDate, const AnsiStr& userChanged, bool engine);
  // The begin event and the post's completed copy of the caller's headers.
  QivGuiBase::KVMap CompletePostHeaders(const Monitoring::MonTransaction& transaction, CxHttpRequest& request,
                                        const QivGuiBase::KVMap& headers);
  // Set once a member could not be built; the members after it stay unbuilt.
  bool unbuilt_ = false;
  bool unwinding_ = false;
  // 1
  KroBase::WsContext workspace_;
  AnsiStr url_;
  AnsiStr user_;
  // 2
  QrnUserContextSync sync_;
  SyncRootContext& syncContext_;
  // 3
  KroBase::ProcessIdentification processId_;
  AnsiStr toolText_;
  CXCommon::FileOwnerKey ownerKey_;
  // 4
  ServerVersion serverVersion_;
  AnsiStr messagingText_;
  MailMessage mail_;
  uint8_t mailFlag_ = 1;
  // 5
  CxLock mailLock_;
  ImportMap imports_;
  CxLock importLock_;
  TempFileRecord tempFiles_;
  ImportDDFiles importDrops_;
  std::atomic<uint32_t> monitoringNumber_{kMonitoringApplication};
  CxMonitor* monitor_ = nullptr;
  uint8_t monitoringWoken_ = 0;
  CxLock contentLock_;
  std::list<ToolThread*> toolThreads_;
  LONG toolThreadCount_ = 0;
  CxLock toolLock_;
  // The export sync sides; the list holds one reference on each and only grows.
  std::vector<QrnUserContextSync*> exports_;
  UINT_PTR logTimer_ = 0;
  UINT_PTR closeWatchTimer_ = 0;
  HWND mainWindow_ = nullptr;
  HWND uiWindow_ = nullptr;
  // 6
  BulletinWin bulletins_;
  // 7
  uint8_t browserRefresh_ = 0;
  QrnUserCredentials credentials_;
  TransferRate uploadRate_;
  TransferRate downloadRate_;
  ITransferCallback* transferCallback_ = nullptr;
  LONG operationCounter_ = 0;
  CxLock operationCounterLock_;
  LONG syncCounter_ = 0;
  CxLock syncCounterLock_;
  LanPeerTable lanPeers_;
  Tyvo::ISyncEngine* syncEngine_ = nullptr;
  bool pendingOpen_[2] = {false, false};
  NetworkEventHandler* networkEvents_ = nullptr;
  IUserContextWorker* trackWorker_ = nullptr;
  CxLock trackLock_;
  UserContextMoveWorker* moveWorker_ = nullptr;
  std::atomic<uint8_t> moveLogArmed_{0};
  UserContextSymaWorker* symaWorker_ = nullptr;
  std::atomic<uint8_t> symaLogArmed_{0};
  IOleCommandTarget* webViewHost_ = nullptr;
  IDataObject* clipboardData_ = nullptr;
  CNatClipboard clipboardOwner_;
  CxLock clipboardLock_;
  std::vector<MsgSendContext*> clipboardListeners_;
  bool clipboardListening_ = false;
  CxLock zoneLock_;
  std::atomic<uint8_t> zoneDeclined_{0};
  UserContextMainWorker* mainWorker_ = nullptr;
  std::mutex workFoldersLock_;
  std::vector<AnsiStr> workFolders_;
  bool workFoldersNoted_ = false;
  // 8
  DocRegisterMutex docRegisterMutex_;
  AnsiStr pendingCallUri_;
  HWND pendingCallWindow_ = nullptr;
  LONG lifeState_ = LifeCreated;
  std::atomic<bool> webAppInitialized_{false};
  // The plug-in version and its timer; the version is read and written under its lock.
  AnsiStr refreshText_;
  TimeThresholdContext refreshThreshold_;
  mutable std::mutex refreshTextLock_;
  std::atomic<bool> serviceDocument_{false};

  // What the start-up found.
  QivGuiBase::Directory syncDataDir_;
  QivGuiBase::Directory vappDir_;
  bool hasContainer_ = false;
  bool hasTrackWorker_ = false;
  bool hasMoveWorker_ = false;
  bool hasSymaWorker_ = false;

  std::once_flag downloadsMade_;
  std::shared_ptr<IDownloadContext> downloads_;

  // The last progress ping (NotifyTransferProgress).
  std::mutex transferPingLock_;
  ULONGLONG lastTransferPing_ = 0;
  bool transferPinged_ = false;
  // The sync side's progress message and the item being synchronised.
  std::mutex syncPingLock_;
  DWORD lastSyncPing_ = 0;
  bool syncPinged_ = false;
  QivGuiBase::WideStr syncingName_;
};

// The domain suffix of the cloud servers ("CloudDomainSuffix" of the configuration key, 16
// characters with a leading dot): the current-context switch compares a host's last 16 characters
// with it.
AnsiStr GetCloudDomainSuffix();

// What a private message 1045 carries: the login text, made by the poster and freed by the window.
struct LoginTextCell {
  AnsiStr text;
};

}  // namespace CX
