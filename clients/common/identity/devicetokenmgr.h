// The device-token authentication manager of the process (GetDeviceTokenAuthMgr in lazystatics.h)
// and the side of a user context it works with.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "clients/common/export.h"
#include "clients/common/identity/devicebinding.h"
#include "plat/com.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "clients/kro/base/context/domaincontext.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {
class SyncDirContextList;
}
namespace CXHttp {
class HttpRequest;
}

namespace CXCommon {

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

// The device-token authentication manager of the process: it owns everything about the device
// binding of the one user context it serves: the domains it serves (entry 0 the user context's own,
// then the complementary domains of the same user), where the binding's key name is stored, the
// opened device key and the binding's state. The binding's table operations live beside the key
// store (cxcommon); the device sessions, the device token and the binding's finalisation talk HTTP
// and are the desktop client's (wincx, which links the request engine).
//
// Its lock is recursive and covers whole device sessions and removals. Every operation takes an
// optional report (the caller's monitoring transaction) that receives its trace lines.
class CXCOMMON_API DeviceTokenAuthMgr {
 public:
  // Binding states.
  enum : uint32_t {
    kStateEmpty = 0,
    kStateFatalError = 1,
    kStateNoCertificate = 2,
    kStatePreparing = 3,
    kStateLoaded = 4,
  };

  // Takes the machine's MAC address and computer name for the device text.
  DeviceTokenAuthMgr();
  // Frees a loaded key.
  ~DeviceTokenAuthMgr();
  DeviceTokenAuthMgr(const DeviceTokenAuthMgr&) = delete;
  DeviceTokenAuthMgr& operator=(const DeviceTokenAuthMgr&) = delete;
  // Holds a reference to the context (null releases it) and makes its domain and user the primary
  // context; the complementary domains are dropped.
  void SetUserContext(IDeviceAuthentication* context);
  // The context set, without a reference of the caller's own.
  IDeviceAuthentication* GetUserContext() const { return context_.load(std::memory_order_acquire); }

  // The user context it binds for: its domain and user, and the host of its server address (after
  // any user information, URL-decoded), which the binding sends as "Host".
  void SetDomainUserContext(const KroBase::DomainUserContext& context) {
    SetDomainUserContext(context.GetDomainHref(), context.GetUserId());
  }
  void SetDomainUserContext(const QivGuiBase::AnsiStr& domainHref, const QivGuiBase::AnsiStr& user);
  // "<MAC address>;<computer name>;400", sent as "QrnMAC".
  QivGuiBase::AnsiStr GetDeviceText() const;
  QivGuiBase::AnsiStr GetMacAddress() const { return macAddress_; }
  QivGuiBase::AnsiStr GetComputerName() const { return computerName_; }
  // Entry 0 of the contexts (empty without a user context).
  QivGuiBase::AnsiStr GetDomainHref() const;
  QivGuiBase::AnsiStr GetUser() const;
  QivGuiBase::AnsiStr GetHost() const;
  // The domain hrefs served, entry 0 first.
  std::vector<QivGuiBase::AnsiStr> GetContexts() const;
  // Where the device certificate's key is kept for the bound context (empty: the default place).
  void SetDataLocation(const QivGuiBase::AnsiStr& location);
  uint32_t GetState() const;
  bool IsKeyLoaded() const;

  // Loads the other sync roots' contexts of the same user once (again with force).
  void LoadComplementaryContexts(const IBindingReport* transaction, bool force);
  // Entry 0 stays; the contexts of the list complementary to it follow in list order.
  void SetComplementaryContextList(const IBindingReport* transaction, const KroBase::SyncDirContextList& list);
  // Whether a context of the list, the bound one first, has a device binding whose key exists here.
  bool HasExistingBinding(const IBindingReport* report);

  // S_OK with the key of a stored binding open, S_FALSE when there is none, else the key store's
  // failure.
  HRESULT LoadBinding(const IBindingReport* transaction);
  // The key stays open and the state unchanged.
  void UnloadBinding(const IBindingReport* transaction);
  // Frees the key; the state stays, so a binding left "Loaded" waits for a removal or a restart.
  void ClearLoadedBinding(const IBindingReport* transaction);
  // Frees the key, deletes the stored bindings' keys (of every domain with force, else of entry 0)
  // and clears their stored ids.
  HRESULT RemoveBinding(const IBindingReport* transaction, bool force);
  // Records the failure as a user message ("Permanent registration error." and the text).
  void ReportBindingError(const QivGuiBase::AnsiStr& errorText, bool withOrganization);
  static QivGuiBase::AnsiStr StateName(uint32_t state);
  void TraceResult(const IBindingReport* transaction, const char* name, HRESULT hr, uint32_t state) const;

  // Device sessions (wincx). The check the login start runs; the flags tell the outcome.
  void CheckAndAuthenticate(const IBindingReport* transaction, bool showErrors, bool& offline, bool& authenticated,
                            bool& available);
  // Whether the server offers device login and this computer has a valid computer certificate.
  bool CheckAvailable(const IBindingReport* transaction, const QivGuiBase::AnsiStr& domainHref, bool& offline,
                      QivGuiBase::AnsiStr& errorText, bool& withOrganization);
  // A new server session with the loaded binding; the outputs may be null.
  HRESULT CreateSession(const IBindingReport* transaction, bool* revoked, bool* noBinding,
                        QivGuiBase::AnsiStr* sessionCookie, QivGuiBase::AnsiStr& errorText);
  HRESULT CreateNewSession(const IBindingReport* transaction, bool& revoked, QivGuiBase::AnsiStr& errorText);
  // The signed device token over the server's time text.
  HRESULT CreateJWTAuthToken(const IBindingReport* transaction, const QivGuiBase::AnsiStr& serverTime,
                             QivGuiBase::AnsiStr& token);
  // The user-facing error text of a failed device request.
  static QivGuiBase::AnsiStr GetRequestErrorText(CXHttp::HttpRequest* request);

  // Binding (wincx): sends the computer certificate and the device key's public half with the bind
  // token, stores the secret id and opens the first session.
  HRESULT FinalizeBinding(const IBindingReport* transaction, const QivGuiBase::AnsiStr& bindToken,
                          const QivGuiBase::AnsiStr& secretId);
  // The Base64 DER of the first qualifying computer certificate of the machine's "My" store, or empty
  // with the error text set.
  QivGuiBase::AnsiStr GetValidComputerCertificateX509DERB64(const IBindingReport* transaction,
                                                            const std::vector<QivGuiBase::AnsiStr>& issuers,
                                                            QivGuiBase::AnsiStr& errorText, bool quiet);
  // The distinct configured issuer entries in ascending byte order (an empty user: every context of
  // the domain).
  void LoadIssuerCNs(std::vector<QivGuiBase::AnsiStr>& issuers, const IBindingReport* transaction,
                     const QivGuiBase::AnsiStr& domainHref, const QivGuiBase::AnsiStr& userId);
  // The computer name with the DNS domain when there is one; empty on failure.
  static QivGuiBase::AnsiStr GetComputerFqdn();

 private:
  void SetPrimary(const QivGuiBase::AnsiStr& domainHref, const QivGuiBase::AnsiStr& user);
  void FreeKey();

  std::atomic<IDeviceAuthentication*> context_{nullptr};
  mutable CRITICAL_SECTION lock_;
  std::vector<QivGuiBase::AnsiStr> contexts_;
  QivGuiBase::AnsiStr userId_;
  QivGuiBase::AnsiStr host_;
  QivGuiBase::AnsiStr macAddress_;
  QivGuiBase::AnsiStr computerName_;
  QivGuiBase::AnsiStr deviceText_;
  QivGuiBase::AnsiStr dataLocation_;
  bool complementaryLoaded_ = false;
  uint32_t state_ = kStateEmpty;
  HttpAuthenticationCertificate key_;
};

}  // namespace CXCommon
