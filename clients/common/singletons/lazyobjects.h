// The objects behind the watched accessors of lazystatics.h that later work fills: here each holds
// only what the process start-up and shutdown already use.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "clients/common/export.h"
#include "plat/com.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "clients/kro/base/context/domaincontext.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

class IBindingReport;

// The balloon notifications of the process: lines ("message"|"product"|type, each text quoted)
// shown by the client UI process, queued while balloons are off and shown, in order, when they are
// switched on again. Usable from any thread; the lines are sent outside the lock, so a slow UI
// process holds up nobody who only queues.
class CXCOMMON_API CXShowBalloon {
 public:
  // What sends a batch of lines to the UI process (the desktop client installs it); without one
  // the lines are dropped once taken out of the queue.
  using Sender = void (*)(const std::vector<QivGuiBase::AnsiStr>& lines);
  static void SetSender(Sender sender);

  CXShowBalloon();
  ~CXShowBalloon();
  CXShowBalloon(const CXShowBalloon&) = delete;
  CXShowBalloon& operator=(const CXShowBalloon&) = delete;

  // Queues the line; when balloons are on, everything queued is shown at once.
  void Add(const QivGuiBase::AnsiStr& line);
  // Switching on shows the queue; an empty queue sends nothing.
  void SetActive(bool on);
  bool IsActive() const;
  size_t GetQueueLength() const;

 private:
  mutable CRITICAL_SECTION lock_;
  bool active_ = true;
  std::vector<QivGuiBase::AnsiStr> queue_;
};

// The device-authentication side of a user context, as the token manager sees it: the new device
// session becomes the context's confirmed login token; its workspace and main window.
struct IUserContextDeviceAuthentication : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetDeviceToken(const QivGuiBase::AnsiStr& session) = 0;
  virtual const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() = 0;
  virtual HWND STDMETHODCALLTYPE GetMainWindow() = 0;

 protected:
  ~IUserContextDeviceAuthentication() = default;
};
using IDeviceAuthentication = IUserContextDeviceAuthentication;

// The device-token authentication manager of the process: it knows the one user context whose
// device authentication it serves, and the identity it binds the device with. The token exchange
// itself is the device-binding work's, which fills in this class.
class CXCOMMON_API DeviceTokenAuthMgr {
 public:
  // Takes the machine's MAC address and computer name for the device text.
  DeviceTokenAuthMgr();
  ~DeviceTokenAuthMgr();
  DeviceTokenAuthMgr(const DeviceTokenAuthMgr&) = delete;
  DeviceTokenAuthMgr& operator=(const DeviceTokenAuthMgr&) = delete;
  // Null unregisters.
  void SetUserContext(IDeviceAuthentication* context) { context_.store(context, std::memory_order_release); }
  IDeviceAuthentication* GetUserContext() const { return context_.load(std::memory_order_acquire); }

  // The user context it binds for: its domain and user, and the host of its server address (after
  // any user information, URL-decoded), which the binding sends as "Host".
  void SetDomainUserContext(const KroBase::DomainUserContext& context) {
    SetDomainUserContext(context.GetDomainHref(), context.GetUserId());
  }
  void SetDomainUserContext(const QivGuiBase::AnsiStr& domainHref, const QivGuiBase::AnsiStr& user);
  // "<MAC address>;<computer name>;400", sent as "QrnMAC".
  QivGuiBase::AnsiStr GetDeviceText() const;
  QivGuiBase::AnsiStr GetDomainHref() const;
  QivGuiBase::AnsiStr GetUser() const;
  QivGuiBase::AnsiStr GetHost() const;
  // Where the device certificate's key is kept for the bound context (empty: the default place).
  void SetDataLocation(const QivGuiBase::AnsiStr& location);

  // Loads the other sync roots' contexts of the same user once (again with force).
  void LoadComplementaryContexts(bool force);
  // Whether a context of the list, the bound one first, has a device binding whose key exists here.
  bool HasExistingBinding(const IBindingReport* report);

 private:
  std::atomic<IDeviceAuthentication*> context_{nullptr};
  mutable CRITICAL_SECTION lock_;
  QivGuiBase::AnsiStr deviceText_;
  QivGuiBase::AnsiStr domainHref_;
  QivGuiBase::AnsiStr user_;
  QivGuiBase::AnsiStr host_;
  QivGuiBase::AnsiStr dataLocation_;
  std::vector<std::pair<QivGuiBase::AnsiStr, QivGuiBase::AnsiStr>> complementary_;  // domain href, user
};

// The callback provider of the process's HTTP requests (authentications, prompts).
class IHttpCallbackProvider {
 public:
  virtual ~IHttpCallbackProvider() = default;
  // Ends every authentication still waiting (its prompt closes); later ones fail at once.
  virtual void CancelAllAuthentications() = 0;
};

// The process-wide slot of the HTTP callback provider, empty until the HTTP start-up fills it.
class CXCOMMON_API HttpRequestSystraySession {
 public:
  HttpRequestSystraySession() = default;
  HttpRequestSystraySession(const HttpRequestSystraySession&) = delete;
  HttpRequestSystraySession& operator=(const HttpRequestSystraySession&) = delete;
  IHttpCallbackProvider* GetProvider() const { return provider_.load(std::memory_order_acquire); }
  void SetProvider(IHttpCallbackProvider* provider) { provider_.store(provider, std::memory_order_release); }

 private:
  std::atomic<IHttpCallbackProvider*> provider_{nullptr};
};

// The settings of the process's systray HTTP requests; zero until the HTTP layer sets them.
struct CXCOMMON_API HttpRequestSystray {
  DWORD flags = 0;
  DWORD timeoutMs = 0;
};

// The pool of document conversions: as many conversions at once as the machine has processors.
class CXCOMMON_API ConversionPool {
 public:
  ConversionPool();
  ~ConversionPool();
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;
  DWORD GetCapacity() const { return capacity_; }
  DWORD GetWorkCount() const { return work_; }

 private:
  DWORD capacity_ = 1;
  DWORD work_ = 0;
  CRITICAL_SECTION queueLock_;
  CRITICAL_SECTION workLock_;
};

}  // namespace CXCommon
