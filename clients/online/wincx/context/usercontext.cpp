// The user context: see usercontext.h.
#include "clients/online/wincx/context/usercontext.h"

#include <new>

#include "clients/online/wincx/context/networkevents.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/scope/kt/scope.h"
#include "plat/clipboard.h"

namespace CX {
namespace {

// A call site whose work is built later: it says so in the trace and answers as a failed call.
}  // namespace

QivGuiBase::Val MakeFailData(int code, const char* cause, const QivGuiBase::Val& request) {
  QivGuiBase::KVMap map;
  map.SetEntry(AnsiStr("code"), QivGuiBase::Val(code));
  map.SetEntry(AnsiStr("cause"), QivGuiBase::Val(cause));
  map.SetEntry(AnsiStr("request"), request);
  return QivGuiBase::Val(map);
}

ImportMap::~ImportMap() {
  for (auto& entry : entries) entry.second->Release();
  entries.clear();
}

QrnUserContext* QrnUserContext::Create(const AnsiStr& url, const AnsiStr& user) {
  auto* cx = new (std::nothrow) QrnUserContext(url, user);
  if (cx == nullptr) return nullptr;
  if (cx->unbuilt_) {
    cx->unwinding_ = true;
    delete cx;
    return nullptr;
  }
  return cx;
}

QrnUserContext::QrnUserContext(const AnsiStr& url, const AnsiStr& user)
    : workspace_(url, user),
      url_(url),
      user_(user),
      sync_(*this, unbuilt_),
      syncContext_(sync_.GetSyncContext()),
      mail_(ownerKey_, unbuilt_),
      mailLock_("mail lock", unbuilt_),
      importLock_("import lock", unbuilt_),
      tempFiles_{nullptr, ownerKey_.GetKeyText()},
      importDrops_(ownerKey_.GetKeyText()),
      contentLock_("content lock", unbuilt_),
      toolLock_("tool-thread lock", unbuilt_),
      bulletins_(unbuilt_),
      credentials_(unbuilt_),
      uploadRate_(0, unbuilt_),
      downloadRate_(1, unbuilt_),
      operationCounterLock_("operation counter lock", unbuilt_),
      syncCounterLock_("sync counter lock", unbuilt_),
      lanPeers_(unbuilt_),
      trackLock_("tracking lock", unbuilt_),
      clipboardOwner_(ownerKey_, unbuilt_),
      clipboardLock_("clipboard lock", unbuilt_),
      zoneLock_("security-zone lock", unbuilt_),
      docRegisterMutex_(unbuilt_),
      refreshThreshold_(unbuilt_) {
  // The sync side hears the progress and texts of the engine's transfers.
  transferCallback_ = &sync_;
  if (!unbuilt_) GetContextPeers().InitializeMonitoring(*this);
}

QrnUserContext::~QrnUserContext() {
  if (!unwinding_) {
    GetContextPeers().Exit(*this, false);
    GetContextPeers().ShutdownMonitoring(*this);
    Trace(kTraceInfo, QivGuiBase::FmtArgs("QrnUserContext::dtor [%s %s]", scope_dispname_full, "23.0.3.4"));
  }
  for (MsgSendContext* call : clipboardListeners_) delete call;
  if (clipboardData_ != nullptr) clipboardData_->Release();
  SetSyncEngine(nullptr);
  if (networkEvents_ != nullptr) networkEvents_->Release();
  for (QrnUserContextSync* side : exports_) side->Release();
  exports_.clear();
}

ULONG_PTR QrnUserContext::LockSpinCount() {
  bool unbuilt = false;
  CxLock probe("", unbuilt);
  return probe.GetSpinCount();
}

HRESULT STDMETHODCALLTYPE QrnUserContext::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IOleCommandTarget) {
    *object = static_cast<IOleCommandTarget*>(this);
  } else if (riid == IID_IServiceProvider) {
    *object = static_cast<IServiceProvider*>(this);
  } else if (riid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(static_cast<IUserContextMain*>(this));
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE QrnUserContext::AddRef() { return Link(); }

ULONG STDMETHODCALLTYPE QrnUserContext::Release() {
  const LONG left = UnlinkGet();
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE QrnUserContext::QueryService(REFGUID service, REFIID riid, void** object) {
  if (service == riid) return QueryInterface(riid, object);
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE QrnUserContext::QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) { return E_NOTIMPL; }


HRESULT STDMETHODCALLTYPE QrnUserContext::Post(AnsiStr& error, const AnsiStr& url, const AnsiStr& body, AnsiStr& response) {
  return GetContextPeers().Upload(*this, error, url, body, response);
}

HRESULT STDMETHODCALLTYPE QrnUserContext::StartToolThread(ToolThread* thread) {
  if (thread == nullptr) return E_POINTER;
  CxLockHold hold(toolLock_);
  toolThreads_.push_back(thread);
  ++toolThreadCount_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContext::EndToolThread(ToolThread* thread) {
  CxLockHold hold(toolLock_);
  for (auto it = toolThreads_.begin(); it != toolThreads_.end(); ++it) {
    if (*it == thread) {
      toolThreads_.erase(it);
      --toolThreadCount_;
      break;
    }
  }
  return 0;
}

size_t QrnUserContext::CountToolThreads() {
  CxLockHold hold(toolLock_);
  return static_cast<size_t>(toolThreadCount_);
}

void QrnUserContext::SetTrackWorker(IUserContextWorker* worker) {
  CxLockHold hold(trackLock_);
  trackWorker_ = worker;
}

void STDMETHODCALLTYPE QrnUserContext::WakeTracking() {
  CxLockHold hold(trackLock_);
  if (trackWorker_ != nullptr) trackWorker_->WakeOrStart();
}

void STDMETHODCALLTYPE QrnUserContext::DeclareBulletin(unsigned& slot, const AnsiStr& title, const AnsiStr& iconCaption,
                                                       const AnsiStr& keyText, uint32_t stateCode, uint32_t stateFlags,
                                                       const AnsiStr& iconLocation, const AnsiStr& note) {
  bulletins_.DeclareEntry(keyText, slot, title);
  bulletins_.UpdateIcon(slot, iconLocation, iconCaption, BulletinState{stateCode, stateFlags});
  bulletins_.UpdateNote(slot, note);
}
void STDMETHODCALLTYPE QrnUserContext::UpdateBulletinNote(int position, const AnsiStr& note) {
  bulletins_.UpdateNote(static_cast<unsigned>(position), note);
}
void STDMETHODCALLTYPE QrnUserContext::UpdateBulletinMeter(int position, int64_t total, int64_t done, bool cancellable,
                                                           bool detailsFlag) {
  bulletins_.UpdateMeter(static_cast<unsigned>(position), total, done, cancellable, detailsFlag);
}
void STDMETHODCALLTYPE QrnUserContext::FeedBulletin(int position, LONG displayTime, const AnsiStr& first,
                                                    const AnsiStr& second, const AnsiStr& third) {
  bulletins_.FeedEntry(static_cast<unsigned>(position), displayTime, first, second, third, false);
}
void STDMETHODCALLTYPE QrnUserContext::FeedBulletinLast(int position, LONG displayTime, const AnsiStr& first,
                                                        const AnsiStr& second, const AnsiStr& third) {
  bulletins_.FeedEntry(static_cast<unsigned>(position), displayTime, first, second, third, true);
}
void STDMETHODCALLTYPE QrnUserContext::HideBulletinProgress(int position) {
  bulletins_.ClearNotice(static_cast<unsigned>(position));
}
void STDMETHODCALLTYPE QrnUserContext::HideBulletinDetailsAction(int position) {
  bulletins_.HideDetailsAction(static_cast<unsigned>(position));
}
void STDMETHODCALLTYPE QrnUserContext::FeedBulletinText(int position, LONG displayTime, const AnsiStr& text) {
  bulletins_.FeedEntry(static_cast<unsigned>(position), displayTime, text, AnsiStr(""), AnsiStr(""), false);
}
bool STDMETHODCALLTYPE QrnUserContext::TestBulletinMark(int position) {
  return bulletins_.TestMark(static_cast<unsigned>(position), false);
}

bool STDMETHODCALLTYPE QrnUserContext::AskBrowserIsValid(const AnsiStr& windowText, const AnsiStr& text) {
  return CX::IsSourceWindowAlive(windowText, text);
}



void QrnUserContext::StartTimers() {
  logTimer_ = SetTimer(mainWindow_, kLogTimer, kLogTimerPeriodMs, nullptr);
  closeWatchTimer_ = SetTimer(mainWindow_, kCloseWatchTimer, kCloseWatchPeriodMs, nullptr);
}

void QrnUserContext::StopTimers() {
  if (logTimer_ != 0) KillTimer(mainWindow_, logTimer_);
  logTimer_ = 0;
  if (closeWatchTimer_ != 0) KillTimer(mainWindow_, closeWatchTimer_);
  closeWatchTimer_ = 0;
}

LONG QrnUserContext::RequestQuit(HWND window) {
  if (lifeState_ == LifeRunning) {
    lifeState_ = LifeQuitRequested;
    PostMessageA(window, WM_TIMER, kCloseWatchTimer, 0);
  }
  return lifeState_;
}

bool QrnUserContext::AddClipboardListener(MsgSendContext* call) {
  if (call == nullptr) return false;
  clipboardListeners_.push_back(call);
  if (!clipboardListening_ && mainWindow_ != nullptr) clipboardListening_ = AddClipboardFormatListener(mainWindow_) != FALSE;
  return true;
}

void QrnUserContext::MsgSend_WaitForClipboardEvent(INativeInvocation* call) {
  if (call == nullptr) return;
  const QivGuiBase::Val* number = call->GetInData().GetPtr(AnsiStr("lastsequencenr"));
  const int64_t last = number != nullptr && number->GetType() == QivGuiBase::VAL_INT ? number->GetInt() : 0;
  auto* waiter = new (std::nothrow) NativeReplyContext(call->GetRequest());
  if (waiter == nullptr) {
    call->FailData() = QivGuiBase::Val(MakeFailDataFromHr(call->GetRequest(), E_OUTOFMEMORY));
    return;
  }
  if (!clipboardListening_ && mainWindow_ != nullptr) clipboardListening_ = AddClipboardFormatListener(mainWindow_) != FALSE;
  if (!clipboardListening_) {
    delete waiter;
    call->FailData() = QivGuiBase::Val(MakeFailDataFromHr(call->GetRequest(), E_FAIL));
    return;
  }
  const DWORD sequence = GetClipboardSequenceNumber();
  if (last != 0 && last != static_cast<int64_t>(sequence)) {
    waiter->MarshalResults(QivGuiBase::Val(static_cast<long long>(sequence)), QivGuiBase::Val());
    delete waiter;
    return;
  }
  clipboardListeners_.push_back(waiter);
}

void QrnUserContext::NotifyClipboardListeners() {
  const DWORD sequence = GetClipboardSequenceNumber();
  std::vector<MsgSendContext*> calls;
  calls.swap(clipboardListeners_);
  for (MsgSendContext* call : calls) {
    call->MarshalResults(QivGuiBase::Val(static_cast<long long>(sequence)), QivGuiBase::Val());
    delete call;
  }
}

void QrnUserContext::ExitClipboardListeners() {
  std::vector<MsgSendContext*> calls;
  calls.swap(clipboardListeners_);
  for (MsgSendContext* call : calls) {
    call->MarshalResults(QivGuiBase::Val(), MakeFailData(1010, "ExitClipboardListener", call->GetRequestValue()));
    delete call;
  }
  if (clipboardListening_) {
    RemoveClipboardFormatListener(mainWindow_);
    clipboardListening_ = false;
  }
}

void QrnUserContext::SetClipboardData(IDataObject* object) {
  if (object != nullptr) object->AddRef();
  if (clipboardData_ != nullptr) clipboardData_->Release();
  clipboardData_ = object;
}

void QrnUserContext::ReleaseClipboardData() {
  if (clipboardData_ != nullptr) {
    IDataObject* object = nullptr;
    if (SUCCEEDED(clipboardData_->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&object))) &&
        object != nullptr) {
      // Still the clipboard's: its data must outlive the process.
      if (OleIsCurrentClipboard(object) == S_OK) OleFlushClipboard();
      object->Release();
    }
    clipboardData_->Release();
    clipboardData_ = nullptr;
  }
  clipboardOwner_.HandleRelease(true);
}

void QrnUserContext::RemoveOwnedTempFiles() {
  // The current time, not the creation time: measured from the creation day, an item registered
  // after midnight would have a negative age and outlive the context.
  CXCommon::FileOwnerKey::RemoveOwnedItems(ownerKey_.GetKey(), CXCommon::GetLocalNow(), 0);
}

bool QrnUserContext::HasLoginToken() { return credentials_.HasToken(); }
LRESULT QrnUserContext::GatherSyncFolderClipboard(const AnsiStr& text) {
  TraceWaiting("GatherSyncFolderClipboard", text);
  return 0;
}
LRESULT QrnUserContext::WorkCopyTasks(char kind) {
  TraceWaiting("WorkCopyTasks", QivGuiBase::FmtArgs("%c", kind));
  return 0;
}
bool QrnUserContext::OpenQueuedWindows() {
  if (webViewHost_ == nullptr) return false;
  return SUCCEEDED(webViewHost_->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr));
}
bool QrnUserContext::IsSourceWindowAlive(const AnsiStr& windowText, const AnsiStr& id) const {
  return CX::IsSourceWindowAlive(windowText, id);
}

// The sync side asks the server through its context.
HRESULT QrnUserContextSync::HttpGet(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                    const QivGuiBase::AnsiStr& url, QivGuiBase::KVMap& headers,
                                    QivGuiBase::AnsiStr& response, QivGuiBase::KVMap& responseHeaders, LONG& status) {
  return cx_.HttpGet(error, transaction, url, headers, response, responseHeaders, status, nullptr, 10000, 670000, 0);
}

HRESULT QrnUserContextSync::HttpPostFile(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                         const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& contentType,
                                         const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                                         const QivGuiBase::File& responseFile, QivGuiBase::KVMap& responseHeaders,
                                         LONG& status) {
  return cx_.HttpPostFile(error, transaction, url, contentType, body, headers, responseFile, responseHeaders, status,
                          nullptr);
}

HRESULT QrnUserContextSync::HttpPostBuffer(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                           const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& contentType,
                                           const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                                           QivGuiBase::AnsiStr& response, LONG& status, bool ignoreConflict,
                                           bool compress) {
  return cx_.HttpPostBuffer(error, transaction, url, contentType, body, headers, response, status, ignoreConflict,
                            nullptr, compress);
}

}  // namespace CX
