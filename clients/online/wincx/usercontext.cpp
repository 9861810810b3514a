// The user context: see usercontext.h.
#include "clients/online/wincx/usercontext.h"

#include <new>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/invoker.h"
#include "clients/online/wincx/nativereply.h"
#include "plat/clipboard.h"

namespace CX {
namespace {

// A call site whose work is built later: it says so in the trace and answers as a failed call.
void Waiting(const char* handler, const AnsiStr& argument = AnsiStr("")) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] %s [%s]", handler, argument.GetStr()));
}

}  // namespace

QivGuiBase::Val MakeFailData(int code, const char* cause, const QivGuiBase::Val& request) {
  QivGuiBase::KVMap map;
  map.SetEntry(AnsiStr("code"), QivGuiBase::Val(code));
  map.SetEntry(AnsiStr("cause"), QivGuiBase::Val(cause));
  map.SetEntry(AnsiStr("request"), request);
  return QivGuiBase::Val(map);
}

QrnUserContext* QrnUserContext::Create(const AnsiStr& url, const AnsiStr& user) {
  return new (std::nothrow) QrnUserContext(url, user);
}

QrnUserContext::~QrnUserContext() {
  for (MsgSendContext* call : clipboardListeners_) delete call;
  if (clipboardData_ != nullptr) clipboardData_->Release();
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

bool QrnUserContext::ProcessHasUI() const {
  const QivGuiBase::WideStr name(KroBase::GetUIClassName());
  return FindWindowW(name.GetStr(), nullptr) != nullptr;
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
  Waiting("CNatClipboard::HandleRelease");
}

void QrnUserContext::Exit() { Waiting("Exit"); }
void QrnUserContext::DetachMainWorker() { Waiting("DetachMainWorker"); }
void QrnUserContext::RemoveOwnedTempFiles() {
  // The current time, not the creation time: measured from the creation day, an item registered
  // after midnight would have a negative age and outlive the context.
  CXCommon::FileOwnerKey::RemoveOwnedItems(ownerKey_.GetKey(), CXCommon::GetLocalNow(), 0);
}
void QrnUserContext::LogoutCredentials() { Waiting("LogoutCredentials"); }
void QrnUserContext::WakeMonitoring() { Waiting("WakeMonitoring"); }

void QrnUserContext::Logout() { Waiting("Logout"); }
bool QrnUserContext::HasLoginToken() {
  Waiting("HasLoginToken");
  return false;
}
LRESULT QrnUserContext::LogHimIn(const AnsiStr& text) {
  Waiting("LogHimIn", text);
  return 0;
}
bool QrnUserContext::LogMeInLegacy(const AnsiStr& text, HWND) {
  Waiting("LogMeInLegacy", text);
  return false;
}
void QrnUserContext::LogoutContext(bool withDevice) { Waiting("LogoutContext", AnsiStr(withDevice ? "1" : "0")); }
HRESULT QrnUserContext::LanSetPeerAddress(const AnsiStr& text) {
  Waiting("LanSetPeerAddress", text);
  return E_NOTIMPL;
}
HRESULT QrnUserContext::LanDocQry(const AnsiStr& text) {
  Waiting("LanDocQry", text);
  return E_NOTIMPL;
}
HRESULT QrnUserContext::LanDocAck(const AnsiStr& text) {
  Waiting("LanDocAck", text);
  return E_NOTIMPL;
}
HRESULT QrnUserContext::LanDocGet(const AnsiStr& text) {
  Waiting("LanDocGet", text);
  return E_NOTIMPL;
}
HRESULT QrnUserContext::LanWhoIAm(const AnsiStr& text) {
  Waiting("LanWhoIAm", text);
  return E_NOTIMPL;
}
LRESULT QrnUserContext::DocManage(const AnsiStr& text, bool foreground) {
  Waiting(foreground ? "DocManageForeground" : "DocManage", text);
  return 0;
}
LRESULT QrnUserContext::AppLoad(const AnsiStr& text) {
  Waiting("AppLoad", text);
  return 0;
}
LRESULT QrnUserContext::App2017(const AnsiStr& text) {
  Waiting("App2017", text);
  return 0;
}
LRESULT QrnUserContext::App2017() {
  Waiting("App2017Completion");
  return 0;
}
LRESULT QrnUserContext::SyncGetIconInfo(const AnsiStr& text) {
  Waiting("SyncGetIconInfo", text);
  return 0;
}
LRESULT QrnUserContext::SyncGetItemInfo(const AnsiStr& text) {
  Waiting("SyncGetItemInfo", text);
  return 0;
}
LRESULT QrnUserContext::SyncGetUserInfo(const AnsiStr& text) {
  Waiting("SyncGetUserInfo", text);
  return 0;
}
void QrnUserContext::Advise() { Waiting("Advise"); }
LRESULT QrnUserContext::SyncFolderTouched(const AnsiStr& path) {
  Waiting("SyncFolderTouched", path);
  return 0;
}
LRESULT QrnUserContext::SyncFolderPin(const AnsiStr& path) {
  Waiting("SyncFolderPin", path);
  return 0;
}
LRESULT QrnUserContext::SyncFolderUnpin(const AnsiStr& path) {
  Waiting("SyncFolderUnpin", path);
  return 0;
}
LRESULT QrnUserContext::GatherSyncFolderClipboard(const AnsiStr& text) {
  Waiting("GatherSyncFolderClipboard", text);
  return 0;
}
LRESULT QrnUserContext::SyncBoot(bool first, bool second) {
  Waiting("SyncBoot", QivGuiBase::FmtArgs("%d %d", first ? 1 : 0, second ? 1 : 0));
  return 0;
}
LRESULT QrnUserContext::SyncGetWorkState(const AnsiStr& text) {
  Waiting("SyncGetWorkState", text);
  return 0;
}
LRESULT QrnUserContext::SyncNuke_P() {
  Waiting("SyncNuke_P");
  return 0;
}
LRESULT QrnUserContext::SyncBoot_X(bool first, bool second) {
  Waiting("SyncBoot_X", QivGuiBase::FmtArgs("%d %d", first ? 1 : 0, second ? 1 : 0));
  return 0;
}
bool QrnUserContext::GetNetworkEventHandler() {
  Waiting("GetNetworkEventHandler");
  return false;
}
LRESULT QrnUserContext::ShowCredentialUI() {
  Waiting("ShowCredentialUI");
  return 0;
}
LRESULT QrnUserContext::OpenServerConnection(bool consumeMark) {
  Waiting("OpenServerConnection", AnsiStr(consumeMark ? "1" : "0"));
  return 0;
}
LRESULT QrnUserContext::SelectObjects(char kind) {
  Waiting("SelectObjects", QivGuiBase::FmtArgs("%c", kind));
  return 0;
}
LRESULT QrnUserContext::WorkCopyTasks(char kind) {
  Waiting("WorkCopyTasks", QivGuiBase::FmtArgs("%c", kind));
  return 0;
}
LRESULT QrnUserContext::SyncOpen(bool consumeMark) {
  Waiting("SyncOpen", AnsiStr(consumeMark ? "1" : "0"));
  return 0;
}
void QrnUserContext::ResolveConflict(const AnsiStr& argument) { Waiting("ResolveConflict", argument); }
bool QrnUserContext::OpenQueuedWindows() {
  // The user-interface host container runs command 2 once it exists.
  Waiting("OpenQueuedWindows");
  return false;
}
LRESULT QrnUserContext::SyncNuke_X() {
  Waiting("SyncNuke_X");
  return 0;
}
bool QrnUserContext::HasExports() const { return false; }
void QrnUserContext::FinalizeExports(bool flag) { Waiting("FinalizeExports", AnsiStr(flag ? "1" : "0")); }
LRESULT QrnUserContext::SymaOpen_X(int kind, bool flag) {
  Waiting("SymaOpen_X", QivGuiBase::FmtArgs("%d %d", kind, flag ? 1 : 0));
  return 0;
}
LRESULT QrnUserContext::SymaBoot_X(int kind, bool first, bool second) {
  Waiting("SymaBoot_X", QivGuiBase::FmtArgs("%d %d %d", kind, first ? 1 : 0, second ? 1 : 0));
  return 0;
}
LRESULT QrnUserContext::SymaUpload_X(int kind, LPARAM value) {
  Waiting("SymaUpload_X", QivGuiBase::FmtArgs("%d %lld", kind, static_cast<long long>(value)));
  return 0;
}
LRESULT QrnUserContext::SymaDownload_X(int kind, LPARAM value) {
  Waiting("SymaDownload_X", QivGuiBase::FmtArgs("%d %lld", kind, static_cast<long long>(value)));
  return 0;
}
LRESULT QrnUserContext::MapiMove_X(int mode) {
  Waiting("MapiMove_X", QivGuiBase::FmtArgs("%d", mode));
  return 0;
}

bool QrnUserContext::IsSourceWindowAlive(const AnsiStr& windowText, const AnsiStr& id) const {
  return CX::IsSourceWindowAlive(windowText, id);
}

}  // namespace CX
