// The sync side as the engine's client object: its IUnknown, the slots of IUserContextSync and of
// the engine's IHttpSync, the creation of its engine and the shutdown that waits for the engine's end.
#include <atomic>
#include <optional>

#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/logs/processlog.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/sync/stubstores.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/sync/syncreports.h"
#include "plat/clock.h"
#include "plat/sync.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

constexpr DWORD kEngineShutdownMs = 900000;
constexpr DWORD kNoEventSleepMs = 3000;
constexpr uint64_t kSyncEvent = 1101;
constexpr unsigned kTraceDetail = 2;

uint32_t SyncModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

std::atomic<SyncEngineFactory> g_engineFactory{nullptr};

// The texts of the user interface hold "%1$s" and "%2$s"; they may come from the registry, so they are
// never used as a format.
AnsiStr PutArguments(const AnsiStr& text, const AnsiStr& first, const AnsiStr& second) {
  AnsiStr result;
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  while (p < end) {
    if (end - p >= 4 && p[0] == '%' && (p[1] == '1' || p[1] == '2') && p[2] == '$' && p[3] == 's') {
      result += p[1] == '1' ? first : second;
      p += 4;
      continue;
    }
    result += *p++;
  }
  return result;
}

// The user log's message event on the engine's transaction.
class TransactionMessage final : public IMessageEvent {
 public:
  explicit TransactionMessage(const Monitoring::MonTransaction& transaction) : transaction_(transaction) {}
  void FireMessage(uint8_t level, const AnsiStr& text) const override {
    transaction_.Fire(SyncModule(), kSyncEvent, level, 0, text);
  }

 private:
  const Monitoring::MonTransaction& transaction_;
};

}  // namespace

void SetSyncEngineFactory(SyncEngineFactory factory) { g_engineFactory.store(factory); }

// ---- IUnknown ----

HRESULT STDMETHODCALLTYPE QrnUserContextSync::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(static_cast<Tyvo::IUserContextSync*>(this));
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE QrnUserContextSync::AddRef() {
  const LONG count = refs_.fetch_add(1, std::memory_order_acq_rel) + 1;
  cx_.AddRef();
  return static_cast<ULONG>(count);
}

ULONG STDMETHODCALLTYPE QrnUserContextSync::Release() {
  QrnUserContext& owner = cx_;
  const LONG count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The owner's reference goes last: its release may end the context, which the side no longer needs.
  if (count == 0 && export_) delete this;
  owner.Release();
  return static_cast<ULONG>(count);
}

// ---- IUserContextSync ----

HRESULT STDMETHODCALLTYPE QrnUserContextSync::Encrypt(Monitoring::MonTransaction* tx, AnsiStr& error,
                                                      const AnsiStr& wsid, const AnsiStr& source, const AnsiStr& target,
                                                      bool& flag) {
  if (tx != nullptr) return cx_.Encrypt(*tx, error, wsid, source, target, flag);
  const Monitoring::MonTransaction own(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  return cx_.Encrypt(own, error, wsid, source, target, flag);
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::Decrypt(Monitoring::MonTransaction* tx, AnsiStr& error,
                                                      AnsiStr& warning, const AnsiStr& wsid, const AnsiStr& source,
                                                      const AnsiStr& target) {
  if (tx != nullptr) return cx_.Decrypt(*tx, error, warning, wsid, source, target);
  const Monitoring::MonTransaction own(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  return cx_.Decrypt(own, error, warning, wsid, source, target);
}

const KroBase::WsContext& STDMETHODCALLTYPE QrnUserContextSync::GetWsContext() {
  return static_cast<const QrnUserContext&>(cx_).GetWsContext();
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::FsConfigure(uint32_t tracker, const AnsiStr& rootPath,
                                                          const AnsiStr& recyclePath, uint64_t rootIndex,
                                                          uint64_t rootCreatedAt, uint32_t flagsIn, uint32_t& flagsOut,
                                                          AnsiStr& text) {
  return GetSyncReportPeers().FsConfigure(*this, tracker, rootPath, recyclePath, rootIndex, rootCreatedAt, flagsIn,
                                          flagsOut, text);
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::GetProgressRange(int32_t& low, int32_t& high) {
  low = 0;
  high = 100;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::PersistOffline(uint32_t state, const AnsiStr& text) {
  return GetSyncReportPeers().SaveUserOffline(*this, state, text);
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo,
                                                             int32_t load, int32_t move) {
  syncContext_.EagerRed = static_cast<uint32_t>(workable);
  syncContext_.ManualRed = static_cast<uint32_t>(blocked);
  syncContext_.Todos = static_cast<uint32_t>(todo);
  syncContext_.Loads = static_cast<uint32_t>(load);
  syncContext_.Moves = static_cast<uint32_t>(move);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::EngineGone() {
  ShutdownComplete();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::GetBlob(const AnsiStr& wsid, const AnsiStr& changedAt,
                                                      const AnsiStr& hash, int64_t, AnsiStr& lanSource,
                                                      AnsiStr& lanText) {
  // The engine does not use the time the query has waited.
  DWORD elapsed = 0;
  return FindLanPeers(wsid, changedAt, hash, lanSource, lanText, elapsed);
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::ReadObjectSettings(const AnsiStr& verb, char kind, const AnsiStr& wsid,
                                                                 bool& handled) {
  handled = false;
  QivGuiBase::Registry key = KroBase::GetCXRegistry(cx_.GetUrl(), cx_.GetUser());
  key.Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(wsid));
  handled = GetDocumentPeers().FindLegacyDocumentActivationKey(cx_.GetUser(), wsid).GetLen() > 0;
  SetLastError(ERROR_SUCCESS);
  if (GetSyncReportPeers().SelectDocument(key, wsid, verb, kind)) return S_OK;
  return KroBase::HrFromSystem();
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::ExecuteVerb(const AnsiStr& verb, char kind, const AnsiStr& path) {
  if (verb == "open" && kind == 'F') return GetSelectionPeers().OpenFolderInExplorer(path);
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::ExpandText(AnsiStr& out, uint32_t number, const AnsiStr& first,
                                                         const AnsiStr& second) {
  out = PutArguments(GetText(139 + static_cast<int32_t>(number & 0xFF), AnsiStr()), first, second);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::ExpandRescueText(AnsiStr& out, const AnsiStr& first, const AnsiStr&) {
  // The engine's interface has no flag: a first text tells that the files were modified.
  if (first.GetLen() == 0) {
    out = GetText(330, AnsiStr("Purging incomplete."));
    return S_OK;
  }
  const AnsiStr rescue = KroBase::GetRescueFolder().GetTail();
  out = KroBase::Join(GetText(331, AnsiStr("Pending modifications.")),
                      PutArguments(GetText(332, AnsiStr()), GetText(108, AnsiStr("Remove Local Files")), rescue));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::EnterFS(uint32_t operation, CurrentOperationFS* record,
                                                      const AnsiStr& first, const AnsiStr& second,
                                                      const AnsiStr& objectKey, const AnsiStr& wsid,
                                                      const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                                      const AnsiStr& documentType, bool registerFlag) {
  return GetSyncReportPeers().EnterFS(*this, operation, record, first, second, objectKey, wsid, update, displayName,
                                      documentType, registerFlag);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::EnterWS(uint32_t kind, CurrentOperationWS* record, const AnsiStr& first,
                                                      const AnsiStr& second, const AnsiStr& objectKey,
                                                      const AnsiStr& wsid, const ObjPredicateUpdate& update,
                                                      const AnsiStr& displayName, const AnsiStr& documentType,
                                                      bool registerFlag) {
  return GetSyncReportPeers().EnterWS(*this, kind, record, first, second, objectKey, wsid, update, displayName,
                                      documentType, registerFlag);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::LeaveFS(HRESULT result, CurrentOperationFS* record,
                                                      const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                                      const AnsiStr& documentType, bool drop) {
  return GetSyncReportPeers().LeaveFS(*this, result, record, update, displayName, documentType, drop);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::LeaveWS(HRESULT result, CurrentOperationWS* record,
                                                      const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                                      const AnsiStr& documentType, bool drop) {
  return GetSyncReportPeers().LeaveWS(*this, result, record, update, displayName, documentType, drop);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) {
  return GetSyncReportPeers().NotifyCount(*this, list, first, second, flag);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::NotifyText(uint32_t list, const AnsiStr& text) {
  return GetSyncReportPeers().NotifyText(*this, list, text);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::NotifyRoot(uint32_t flags, const AnsiStr& text) {
  return GetSyncReportPeers().NotifyRoot(*this, flags, text);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::NotifyServerWarnings(const AnsiStr& cleanPoint, const AnsiStr& warningId,
                                                                   const AnsiStr& warning) {
  return GetSyncReportPeers().NotifyServerWarnings(*this, cleanPoint, warningId, warning);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::SignalState(uint32_t state, const AnsiStr& note) {
  return GetSyncReportPeers().SignalState(*this, state, note);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::SignalOffline(uint32_t uploads, uint32_t downloads) {
  return GetSyncReportPeers().SignalCompletion(*this, uploads, downloads);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::ReportChanged(const AnsiStr& path) {
  return GetSyncReportPeers().ReportChanged(*this, path);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::ReportName(const AnsiStr& name) {
  return GetSyncReportPeers().ReportName(*this, name);
}
bool STDMETHODCALLTYPE QrnUserContextSync::ReportShutdown() { return GetSyncReportPeers().ReportShutdown(*this); }

HRESULT STDMETHODCALLTYPE QrnUserContextSync::SHNotify(const AnsiStr& text, Monitoring::MonTransaction* tx) {
  if (tx != nullptr) {
    const TransactionMessage message(*tx);
    LogMessage(&message, 20, text, false);
  } else {
    LogMessage(nullptr, 20, text, false);
  }
  CXCommon::LogThreadLine(CXCommon::SyncLog, text.GetStr());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::SHInformation(const AnsiStr& text) {
  CXCommon::LogThreadLine(CXCommon::SyncLog, text.GetStr());
  Trace(kTraceDetail, FmtArgs("|QERY| {TYVO} %p %s", static_cast<void*>(this), text.GetStr()));
  return S_OK;
}

bool STDMETHODCALLTYPE QrnUserContextSync::StopRequested() { return false; }

HRESULT STDMETHODCALLTYPE QrnUserContextSync::CreateFSStore(Tyvo::IFSStore** store, Tyvo::ISyncSystem* engine,
                                                            uint32_t) {
  if (store == nullptr) return E_POINTER;
  *store = nullptr;
  if (engine == nullptr) return E_POINTER;
  *store = new (std::nothrow) FSStore(engine);
  return *store != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE QrnUserContextSync::CreateWSStore(Tyvo::IWSStore** store, Tyvo::ISyncSystem* engine,
                                                            uint32_t) {
  if (store == nullptr) return E_POINTER;
  *store = nullptr;
  // The store works through its engine and cannot be made without one.
  if (engine == nullptr) return E_INVALIDARG;
  *store = new (std::nothrow) WSStore(engine);
  return *store != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- The engine's IHttpSync ----
// Each text request reaches the context's request of the kind with a transaction of its own and an
// empty request-header map; the dictionary gets the status ("status"), the error text ("error") and,
// where the context gives them, the response headers ("headers"). The download and the upload pass
// the caller's maps, texts and transaction on as they are.

namespace {

void FillValues(QivGuiBase::KVMap& values, LONG status, const AnsiStr& error, const QivGuiBase::KVMap* headers) {
  values.Set(AnsiStr("status"), QivGuiBase::Val(static_cast<int>(status)));
  values.Set(AnsiStr("error"), QivGuiBase::Val(error));
  if (headers != nullptr) values.Set(AnsiStr("headers"), QivGuiBase::Val(*headers));
}

AnsiStr BlobText(const QivGuiBase::Blob& buffer) {
  return buffer.GetLen() == 0 ? AnsiStr("")
                               : AnsiStr(reinterpret_cast<const char*>(buffer.GetData()), static_cast<unsigned>(buffer.GetLen()));
}

// The entry documents the stores send are XML.
const AnsiStr kEngineContentType("text/xml");

}  // namespace

HRESULT STDMETHODCALLTYPE QrnUserContextSync::HttpGet(const AnsiStr& url, AnsiStr& response, QivGuiBase::KVMap& values) {
  Monitoring::MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  AnsiStr error;
  QivGuiBase::KVMap headers, responseHeaders;
  LONG status = 0;
  const HRESULT hr = HttpGet(error, transaction, url, headers, response, responseHeaders, status);
  FillValues(values, status, error, &responseHeaders);
  return hr;
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::HttpSend(const AnsiStr& url, const AnsiStr& text,
                                                       const AnsiStr& contentType, AnsiStr& response,
                                                       QivGuiBase::KVMap& values) {
  Monitoring::MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  AnsiStr error;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  const HRESULT hr = cx_.HttpSend(error, transaction, url, contentType, text, headers, response, status);
  FillValues(values, status, error, nullptr);
  return hr;
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::HttpPostBuffer(const AnsiStr& url, const QivGuiBase::Blob& buffer,
                                                             bool gzip, bool ignoreConflict, AnsiStr& response,
                                                             QivGuiBase::KVMap& values) {
  Monitoring::MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  AnsiStr error;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  const QivGuiBase::Val* given = values.GetPtr(AnsiStr("contentType"));
  const AnsiStr contentType =
      given != nullptr && given->GetType() == QivGuiBase::VAL_STR && given->GetStr().GetLen() != 0 ? given->GetStr()
                                                                                                 : kEngineContentType;
  const HRESULT hr = HttpPostBuffer(error, transaction, url, contentType, BlobText(buffer), headers, response, status,
                                    ignoreConflict, gzip);
  FillValues(values, status, error, nullptr);
  return hr;
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::HttpDelete(const AnsiStr& url, bool, const AnsiStr& parent,
                                                         AnsiStr& response, QivGuiBase::KVMap& values) {
  Monitoring::MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  AnsiStr error;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  // The server's DELETE of a synchronised object always unshares it from its parent.
  const HRESULT hr = cx_.HttpDelete(error, transaction, url, parent, headers, response, status);
  FillValues(values, status, error, nullptr);
  return hr;
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::HttpDownload(AnsiStr& error, Monitoring::MonTransaction* tx,
                                                           const AnsiStr& url, const QivGuiBase::KVMap& requestHeaders,
                                                           QivGuiBase::KVMap& responseHeaders, LONG& status,
                                                           const AnsiStr& itemKey, uint64_t expectedSize,
                                                           const AnsiStr& hash, uint64_t blobTime,
                                                           AnsiStr& contentDate, AnsiStr& lastChanged,
                                                           bool contentDateMode, uint64_t localId, AnsiStr& path,
                                                           Tyvo::ISyncRunning* running, CurrentOperationWS* record) {
  std::optional<Monitoring::MonTransaction> own;
  if (tx == nullptr) own.emplace(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  BlobDownloadCall call{&error,        tx != nullptr ? tx : &*own, url,          &requestHeaders, &responseHeaders,
                        &status,       itemKey,                    expectedSize, hash,            blobTime,
                        &contentDate,  &lastChanged,               contentDateMode, localId,      &path,
                        running,       static_cast<CurrentOperation*>(record)};
  const HRESULT hr = cx_.HttpDownload(call);
  if (FAILED(hr)) SHInformation(FmtArgs("|host|     failed|%s|", error.GetStr()));
  return hr;
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::HttpPutFile(AnsiStr& error, AnsiStr& notice,
                                                          Monitoring::MonTransaction* tx, const AnsiStr& url,
                                                          QivGuiBase::KVMap& requestHeaders,
                                                          QivGuiBase::KVMap& responseHeaders, LONG& status,
                                                          const AnsiStr& itemKey, AnsiStr& hash, AnsiStr& changedAt,
                                                          AnsiStr& contentDate, const AnsiStr& modifiedAt,
                                                          const AnsiStr& path, const AnsiStr& unused,
                                                          const AnsiStr& documentPath, Tyvo::ISyncRunning* running,
                                                          CurrentOperationWS* record) {
  std::optional<Monitoring::MonTransaction> own;
  if (tx == nullptr) own.emplace(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  // The context and the workspace come in after the path, as the upload declares them.
  PutFileCall call{&error,      &notice,    tx != nullptr ? tx : &*own, url,       &requestHeaders,
                   &responseHeaders, &status, itemKey,                 &hash,     &changedAt,
                   &contentDate, modifiedAt, path,                      &cx_,      &cx_.GetWsContext(),
                   unused,      documentPath, running,                  static_cast<CurrentOperation*>(record)};
  if (putFilePerformer_ != nullptr) return putFilePerformer_(putFileOwner_, call);
  return cx_.HttpPutFile_X(call);
}
HRESULT STDMETHODCALLTYPE QrnUserContextSync::HttpPostFile(const AnsiStr& url, const AnsiStr& file, AnsiStr& response) {
  Monitoring::MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  AnsiStr error;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  return cx_.HttpPostFileBody(error, transaction, url, AnsiStr("application/octet-stream"), QivGuiBase::File(file),
                              headers, response, status);
}

// ---- The transfers' callback ----

void QrnUserContextSync::ReportProgress(void* operation, int64_t total, int64_t position, int64_t) {
  if (operation == nullptr) return;
  auto* record = static_cast<CurrentOperation*>(operation);
  record->transferTotal = total;
  record->transferDone = position;
  GetSyncReportPeers().ReportTransferProgress(*this, operation, total, position);
}

void QrnUserContextSync::ReportMessage(void* operation, const AnsiStr& text) {
  if (operation == nullptr) return;
  static_cast<CurrentOperation*>(operation)->transferText = text;
  GetSyncReportPeers().ReportTransferText(*this, operation, text);
}

// ---- The engine ----

Tyvo::ISyncEngine* QrnUserContextSync::GetEngine() const { return export_ ? engine_ : cx_.GetSyncEngine(); }

bool QrnUserContextSync::EnsureEngine(Monitoring::MonTransaction& transaction, bool allowCreation, HRESULT& hr) {
  hr = S_OK;
  if (GetEngine() != nullptr) return true;
  if (!allowCreation) {
    transaction.Fire(SyncModule(), kSyncEvent, AnsiStr("sync push skipped"));
    Trace(kTraceDetail, "| CX |  sync root|sync engine creation delayed|");
    hr = S_FALSE;
    return false;
  }
  const SyncEngineFactory factory = g_engineFactory.load();
  Tyvo::ISyncEngine* engine = nullptr;
  hr = (factory != nullptr ? factory : &Tyvo::CreateSyncEngine)(&engine, this, cx_.GetMonitoringNumber());
  if (FAILED(hr) || engine == nullptr) {
    if (SUCCEEDED(hr)) hr = E_OUTOFMEMORY;
    transaction.Fire(SyncModule(), kSyncEvent, AnsiStr("sync push"), AnsiStr("failed to create sync engine"));
    return false;
  }
  transaction.Fire(SyncModule(), kSyncEvent, AnsiStr("sync engine created"));
  // An engine made with this side as its client reports its end here (EngineGone).
  SetReportsShutdown(true);
  if (export_) {
    engine_ = engine;
    SetExportState(kExportEngineCreated);
    lastPending_ = 0;
    mostPending_ = 0;
  } else {
    // The context takes a reference of its own.
    cx_.SetSyncEngine(engine);
    engine->Release();
  }
  Trace(kTraceInfo, "| CX |  sync root|sync engine created|");
  return true;
}

void QrnUserContextSync::ExitQueryContext(bool pause) { GetSyncSidePeers().ExitQueryContext(*this, pause); }

void QrnUserContextSync::ShutdownOwnEngine(bool pause) {
  Tyvo::ISyncEngine* engine = nullptr;
  if (export_) {
    engine = engine_;
    engine_ = nullptr;
  } else {
    engine = cx_.GetSyncEngine();
    if (engine != nullptr) engine->AddRef();
    cx_.SetSyncEngine(nullptr);
  }
  Trace(kTraceDetail, FmtArgs("|QERY|   shutdown|%p|", static_cast<void*>(engine)));
  if (engine == nullptr) return;
  StopEngine(engine, pause);
}

void QrnUserContextSync::StopEngine(Tyvo::ISyncEngine* engine, bool pause) {
  SetShutdownEvent(nullptr);
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetShutdownEvent(stopped);
  Monitoring::MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
  engine->Shutdown(&transaction);
  engine->Release();
  if (ReportsShutdown()) {
    if (stopped != nullptr) {
      if (WaitForSingleObject(stopped, kEngineShutdownMs) == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
    } else if (pause) {
      Sleep(kNoEventSleepMs);
    }
  } else {
    // An engine this side did not make reports its end to its own client: waiting would only end
    // with the 15 minutes.
    Trace(kTraceInfo, FmtArgs("|TYVO|           |no stop report of %p|", static_cast<void*>(engine)));
  }
  SetShutdownEvent(nullptr);
}

void QrnUserContextSync::SetShutdownEvent(HANDLE event) {
  HANDLE old = nullptr;
  {
    std::lock_guard<std::mutex> hold(shutdownLock_);
    old = shutdownEvent_;
    shutdownEvent_ = event;
  }
  if (old != nullptr) CloseHandle(old);
}

bool QrnUserContextSync::HasShutdownEvent() {
  std::lock_guard<std::mutex> hold(shutdownLock_);
  return shutdownEvent_ != nullptr;
}

void QrnUserContextSync::ShutdownComplete() {
  std::lock_guard<std::mutex> hold(shutdownLock_);
  if (shutdownEvent_ != nullptr) SetEvent(shutdownEvent_);
}

}  // namespace CX
