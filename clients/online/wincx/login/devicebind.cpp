// The finalisation of a device binding: a member of the device-token manager (see devicesession.h).
#include <openssl/x509.h>

#include <set>
#include <string>
#include <vector>

#include "clients/common/http/request/certs/clientcert.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/sync/synclist.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/login/devicerequest.h"
#include "clients/online/wincx/login/devicesession.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/texts/uitexts.h"
#include "plat/sysinfo.h"
#include "plat/wincrypt.h"
#include "qiv/oss/sec/certificate/certificate.h"

namespace CXCommon {

using CX::DeviceTrace;
using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~Locked() { LeaveCriticalSection(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

}  // namespace

HRESULT DeviceTokenAuthMgr::FinalizeBinding(const IBindingReport* transaction, const AnsiStr& bindToken,
                                            const AnsiStr& secretId) {
  DeviceTrace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::FinalizeBinding: secretid %s", secretId.GetStr()));
  Locked locked(&lock_);
  AnsiStr errorText;
  bool withOrganization = false;
  HRESULT result = S_OK;
  const AnsiStr primary = contexts_.empty() ? AnsiStr() : contexts_[0];
  std::vector<AnsiStr> issuers;
  LoadIssuerCNs(issuers, transaction, primary, userId_);
  const AnsiStr certificate = GetValidComputerCertificateX509DERB64(transaction, issuers, errorText, false);
  if (certificate.GetLen() == 0) {
    DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::FinalizeBinding: could not get computer certificate"));
    result = E_FAIL;
    withOrganization = true;
  } else {
    const HRESULT loaded = key_.Load(transaction, secretId, dataLocation_);
    if (FAILED(loaded) || !key_.IsLoaded()) {
      DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::FinalizeBinding: failed loading certificate"));
      if (SUCCEEDED(loaded)) {
        errorText = AnsiStr("Could not find binding certificate");
        result = E_FAIL;
      } else {
        errorText = CX::CleanMessage(loaded);
        result = loaded;
      }
    } else if (secretId.GetLen() == 0) {
      DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::FinalizeBinding: unexpected, no secret id"));
      result = E_UNEXPECTED;
    } else {
      CXHttp::HttpRequest* request = nullptr;
      result = CX::CreateDeviceRequest(&request);
      if (SUCCEEDED(result)) {
        KVMap headers;
        headers.Set(AnsiStr("Host"), Val(host_));
        headers.Set(AnsiStr("QrnMAC"), Val(deviceText_));
        headers.Set(AnsiStr("Content-Type"), Val(AnsiStr("application/x-www-form-urlencoded")));
        headers.Set(AnsiStr("X-QRN-USEFBAUTH"), Val(AnsiStr("noredirect")));
        const AnsiStr body = AnsiStr("publickey=") + QivGuiBase::EscapeURL(key_.GetPublicKeyPem()) +
                             "&devicecert=" + QivGuiBase::EscapeURL(certificate);
        LONG status = 0;
        AnsiStr answer;
        const HRESULT performed = CX::PerformDeviceExchange(
            request, "POST",
            primary + "login/bind?bindtoken=" + QivGuiBase::EscapeURL(bindToken) + "&user=" + QivGuiBase::EscapeURL(userId_),
            headers, &body, status, answer);
        if (!CX::IsSuccessStatus(status)) {
          errorText = GetRequestErrorText(request);
          result = FAILED(performed) ? performed : E_FAIL;
        }
        request->Release();
      }
    }
    if (FAILED(result)) {
      DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::FinalizeBinding: failed, remove binding"));
      RemoveBinding(transaction, false);
    } else {
      state_ = kStateLoaded;
      DeviceTrace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::FinalizeBinding: store to context, secretid %s -> %s %s",
                                                   secretId.GetStr(), primary.GetStr(), userId_.GetStr()));
      KroBase::SyncDirContext context;
      context.LoadFromRegistry(primary, userId_);
      context.SaveDeviceBindingID(secretId);
      result = CreateSession(transaction, nullptr, nullptr, nullptr, errorText);
      UnloadBinding(transaction);
    }
  }
  if (errorText.GetLen() > 0) ReportBindingError(errorText, withOrganization);
  if (SUCCEEDED(result)) {
    for (size_t i = 1; i < contexts_.size(); ++i) {
      KroBase::SyncDirContext context;
      context.LoadFromRegistry(contexts_[i], userId_);
      if (context.RootFolder.GetLen() == 0 || context.Version != 1) continue;
      CX::ZorelInvoker invoker(contexts_[i], userId_);
      bool started = false;
      invoker.EnsureCXProcess(started);
    }
  }
  TraceResult(transaction, "FinalizeBinding", result, state_);
  return result;
}

}  // namespace CXCommon
