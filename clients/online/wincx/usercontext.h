// The one user context of a desktop client process: the server address and user it serves, its main
// window with the timers, its life state, and the handlers that the main window's dispatch calls.
// The user context's own start-up, sync, login, documents and web-app messaging are built by later
// work; until then each handler here traces "[CX][WAIT] <handler> [<argument>]" and answers as a
// handler that could not run does (0, or E_NOTIMPL).
#pragma once

#include <atomic>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/online/wincx/msgsend.h"
#include "clients/online/wincx/nativecall.h"
#include "clients/online/wincx/nativedispatch.h"
#include "plat/oledata.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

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

// The sync-root context of the user context, which merges its offline state into the user's.
class SyncRootContext : public KroBase::SyncDirContext {
 public:
  using KroBase::DomainUserContext::MergeUserOffline;
};

class QrnUserContext : public CXCommon::IDeviceAuthentication, public INativeImplementation {
 public:
  // Null when it cannot be made. The caller holds the one reference.
  static QrnUserContext* Create(const AnsiStr& url, const AnsiStr& user);
  // Only IID_IUnknown: the native calls hold the context through it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  const AnsiStr& GetUrl() const { return url_; }
  const AnsiStr& GetUser() const { return user_; }
  HWND GetMainWindow() const { return mainWindow_; }
  void SetMainWindow(HWND window) { mainWindow_ = window; }
  LONG GetLifeState() const { return lifeState_; }
  void SetLifeState(LONG state) { lifeState_ = state; }

  void StartTimers();
  void StopTimers();
  UINT_PTR GetLogTimer() const { return logTimer_; }
  UINT_PTR GetCloseWatchTimer() const { return closeWatchTimer_; }

  // "CX-Quit": running becomes quit requested and the close watch is run at once; the state after.
  LONG RequestQuit(HWND window);
  // Whether the client UI process has its window.
  bool ProcessHasUI() const;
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

  // Start-up and shutdown of the user context itself. Start-up runs once, on the main thread, after
  // the main window exists: data folders, container, the sync-root context under the context-list
  // mutex, workers, the device binding and monitoring; nothing in it stops the start.
  HRESULT Startup();
  const QivGuiBase::Directory& GetSyncDataDir() const { return syncDataDir_; }
  const QivGuiBase::Directory& GetVappDir() const { return vappDir_; }
  const KroBase::SyncDirContext& GetSyncContext() const { return syncContext_; }
  bool HasContainer() const { return hasContainer_; }
  void Exit();
  void DetachMainWorker();
  // Removes every item this context owns, registered on whatever day (the context may have run past
  // midnight).
  void RemoveOwnedTempFiles();
  const CXCommon::FileOwnerKey& GetFileOwnerKey() const { return ownerKey_; }
  void LogoutCredentials();
  void WakeMonitoring();

  // The handlers of the main window's requests and private messages.
  void Logout();
  bool HasLoginToken();
  LRESULT LogHimIn(const AnsiStr& text);
  bool LogMeInLegacy(const AnsiStr& text, HWND window);
  void LogoutContext(bool withDevice);
  HRESULT LanSetPeerAddress(const AnsiStr& text);
  HRESULT LanDocQry(const AnsiStr& text);
  HRESULT LanDocAck(const AnsiStr& text);
  HRESULT LanDocGet(const AnsiStr& text);
  HRESULT LanWhoIAm(const AnsiStr& text);
  LRESULT DocManage(const AnsiStr& text, bool foreground);
  LRESULT AppLoad(const AnsiStr& text);
  LRESULT App2017(const AnsiStr& text);
  LRESULT App2017();
  LRESULT SyncGetIconInfo(const AnsiStr& text);
  LRESULT SyncGetItemInfo(const AnsiStr& text);
  LRESULT SyncGetUserInfo(const AnsiStr& text);
  void Advise();
  LRESULT SyncFolderTouched(const AnsiStr& path);
  LRESULT SyncFolderPin(const AnsiStr& path);
  LRESULT SyncFolderUnpin(const AnsiStr& path);
  LRESULT GatherSyncFolderClipboard(const AnsiStr& text);
  LRESULT SyncBoot(bool first, bool second);
  LRESULT SyncGetWorkState(const AnsiStr& text);
  LRESULT SyncNuke_P();
  LRESULT SyncBoot_X(bool first, bool second);
  bool GetNetworkEventHandler();
  LRESULT ShowCredentialUI();
  LRESULT OpenServerConnection(bool consumeMark);
  LRESULT SelectObjects(char kind);
  LRESULT WorkCopyTasks(char kind);
  LRESULT SyncOpen(bool consumeMark);
  void ResolveConflict(const AnsiStr& argument);
  bool OpenQueuedWindows();
  LRESULT SyncNuke_X();
  bool HasExports() const;
  void FinalizeExports(bool flag);
  LRESULT SymaOpen_X(int kind, bool flag);
  LRESULT SymaBoot_X(int kind, bool first, bool second);
  LRESULT SymaUpload_X(int kind, LPARAM value);
  LRESULT SymaDownload_X(int kind, LPARAM value);
  LRESULT MapiMove_X(int mode);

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
  KroBase::WsContext GetWsContext() const { return KroBase::WsContext(url_, user_); }

  // The configuration, language and domain methods (configmethods.cpp); they run inline.
  void MsgSend_GetConfigValue(NativeArgs& args);
  void MsgSend_SetConfigValues(NativeArgs& args);
  void MsgSend_SetTPConfigValues(NativeArgs& args);
  void MsgSend_GetLangString(NativeArgs& args);
  void MsgSend_SetLangStrings(NativeArgs& args);
  void MsgSend_UpdateDomainHrefArgs(NativeArgs& args);

 private:
  QrnUserContext(const AnsiStr& url, const AnsiStr& user) : url_(url), user_(user) {}
  ~QrnUserContext();

  std::atomic<long> refs_{1};
  AnsiStr url_;
  AnsiStr user_;
  HWND mainWindow_ = nullptr;
  UINT_PTR logTimer_ = 0;
  UINT_PTR closeWatchTimer_ = 0;
  LONG lifeState_ = LifeCreated;
  std::vector<MsgSendContext*> clipboardListeners_;
  bool clipboardListening_ = false;
  IDataObject* clipboardData_ = nullptr;
  CXCommon::FileOwnerKey ownerKey_;
  QivGuiBase::Directory syncDataDir_;
  QivGuiBase::Directory vappDir_;
  SyncRootContext syncContext_;
  bool hasContainer_ = false;
  bool hasTrackWorker_ = false;
  bool hasMoveWorker_ = false;
  bool hasSymaWorker_ = false;
  std::atomic<bool> webAppInitialized_{false};
  std::atomic<uint32_t> monitoringNumber_{kMonitoringApplication};
};

// What a private message 1045 carries: the login text, made by the poster and freed by the window.
struct LoginTextCell {
  AnsiStr text;
};

}  // namespace CX
