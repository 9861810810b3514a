// The user context's monitoring: see cxmonitor.h.
#include "clients/online/wincx/app/cxmonitor.h"

#include <new>
#include <string>

#include "clients/common/identity/machineid.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/thread/monhost.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/scope/kt/scope.h"
#include "clients/sync/filesystem/entry/sentry.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Creates, starts, wakes and shuts down the user context's monitor, and sends its uploads over
// HTTP. The monitor holds a reference to the context while the context points back through
// monitor_, so the context cannot be destroyed until the monitor is gone. A monitor is created
// first and started in a separate step; a new target means shutting the old one down before
// creating the next. The upload address and the telemetry and feedback states come from the page's
// init values, with the sync context supplying defaults.
constexpr const char* kVersion = "23.0.3.4";

// "telemetryisactive" and "showfeedbackbranch": a boolean decides, anything else leaves the default.
uint32_t StateOf(const KVMap& init, const char* key, uint32_t fallback) {
  const Val* value = init.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_BOOL) return fallback;
  return value->GetBool() ? kMonitoringOn : kMonitoringOff;
}

// Leaves text untouched when it returns false. An empty string counts as present and returns true,
// a difference GetMonitoringSettings relies on.
bool TextOf(const KVMap& init, const char* key, AnsiStr& text) {
  const Val* value = init.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return false;
  text = value->GetStr();
  return true;
}

AnsiStr HostOf(const AnsiStr& url) { return QivGuiBase::UriReference(url).GetHost(); }

}  // namespace

CxMonitor::CxMonitor(IServiceProvider* site) : site_(site) {
  // This reference keeps the context alive for as long as the monitor exists; the destructor gives
  // it back.
  if (site_ != nullptr) site_->AddRef();
}

CxMonitor::~CxMonitor() {
  Trace(kTraceInfo, "|amCX|   monitor~|");
  // May be the context's last reference, in which case the context's destructor runs here, on
  // whichever thread deletes the monitor.
  if (site_ != nullptr) site_->Release();
}

void QrnUserContext::InitializeMonitoring() {
  const AnsiStr target = Monitoring::MonitoringHost::ReadTarget(workspace_);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|amCX|ctor    |%s|%s|%s|", scope_dispname, kVersion, target.GetStr()));
  if (target.GetLen() > 0) {
    // Only creates the monitor; its thread runs once StartMonitoring is called.
    CreateMonitor(target);
    Monitoring::MonTransaction::Init();
    Tyvo::SEntry::InitMonitoring();
  }
  // Runs with or without a target; the flag tells the modules which case it is.
  RegisterCxMonitoringModules(target.GetLen() > 0);
}

void QrnUserContext::GetMonitoringSettings(const KVMap& init, AnsiStr& url, uint32_t& telemetry,
                                           uint32_t& feedback) const {
  telemetry = StateOf(init, "telemetryisactive", syncContext_.GetUserTelemetry());
  feedback = StateOf(init, "showfeedbackbranch", syncContext_.GetUserFeedback());
  url = AnsiStr("");
  AnsiStr current;
  AnsiStr telemetryUrl;
  // A missing or non-text entry selects the configured target, whereas an entry that is present
  // but empty leaves url empty, which turns monitoring off in InitializeMonitoring.
  if (!TextOf(init, "currenturl", current) || !TextOf(init, "telemetryurl", telemetryUrl)) {
    url = syncContext_.GetMonitoringTarget();
    return;
  }
  if (current.GetLen() == 0 || telemetryUrl.GetLen() == 0) return;
  const std::string page(current.GetStr(), current.GetLen());
  const size_t slash = page.rfind('/');
  // Replaces whatever follows the page's last slash: "a/b/page" with "telemetry" gives
  // "a/b/telemetry". A page without a slash leaves the telemetry text on its own.
  const std::string candidate = (slash == std::string::npos ? std::string() : page.substr(0, slash + 1)) +
                                std::string(telemetryUrl.GetStr(), telemetryUrl.GetLen());
  const AnsiStr candidateText(candidate.c_str(), static_cast<unsigned>(candidate.size()));
  const AnsiStr host = HostOf(candidateText);
  // A telemetry address elsewhere than the server would carry the user's data to a third party.
  if (host.GetLen() > 0 && host.IsEqual(HostOf(url_), true)) url = candidateText;
}

void QrnUserContext::InitializeMonitoring(const KVMap& init) {
  AnsiStr url;
  uint32_t telemetry = 0;
  uint32_t feedback = 0;
  GetMonitoringSettings(init, url, telemetry, feedback);
  // Only an explicit off state blocks telemetry; any other value lets it run, provided there is an
  // address.
  const bool on = url.GetLen() > 0 && telemetry != kMonitoringOff;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|amCX|init    |%s|%s|%s|%s", scope_dispname, kVersion,
                                        on ? url.GetStr() : "user telemetry not enabled",
                                        on && feedback == kMonitoringOff ? "" : "user feedback disabled|"));
  if (!on) {
    ShutdownMonitoring();
    return;
  }
  // Without a monitor the current target is empty, so it differs from the non-empty url and one
  // gets built. An equal target leaves the existing monitor as it is, neither rebuilt nor started
  // here.
  const AnsiStr current = monitor_ != nullptr ? monitor_->GetUploadTarget(0) : AnsiStr("");
  if (!current.IsEqual(url)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|amCX|exit    |%s|%s|%s|", scope_dispname, kVersion, current.GetStr()));
    // Has to come before CreateMonitor, which returns at once while monitor_ is still set.
    ShutdownMonitoring();
    CreateMonitor(url);
    StartMonitoring();
  }
  Monitoring::MonTransaction::Init();
  Tyvo::SEntry::InitMonitoring();
}

void QrnUserContext::CreateMonitor(const AnsiStr& url) {
  if (monitor_ != nullptr) return;
  // If the allocation fails, monitor_ stays null and no error is reported; the other methods treat
  // null as no monitor.
  auto* monitor = new (std::nothrow) CxMonitor(static_cast<IServiceProvider*>(this));
  if (monitor == nullptr) return;
  monitor_ = monitor;
  SetMonitoringNumber(monitor->RegisterAM(AnsiStr(scope_dispname_full), AnsiStr("Native Client"), AnsiStr("CX"),
                                          workspace_, url, true, nullptr));
}

void QrnUserContext::StartMonitoring() {
  if (monitor_ == nullptr || monitor_->Start()) return;
  CxMonitor* monitor = monitor_;
  monitor_ = nullptr;
  // Deleted directly because Start failed; a started monitor goes through Shutdown instead and is
  // deleted by its own thread. The delete also drops a reference to this context, so the caller
  // must hold one of its own.
  delete monitor;
}

void QrnUserContext::WakeMonitoring() {
  if (monitor_ == nullptr) return;
  const bool curl = CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_));
  // With curl enabled the monitor gets this context as its HTTP interface, otherwise null.
  monitor_->Wakeup(curl ? static_cast<Monitoring::IMonitoringHttp*>(this) : nullptr);
  monitoringWoken_ = 1;
}

void QrnUserContext::ShutdownMonitoring() {
  if (monitor_ == nullptr) return;
  CxMonitor* monitor = monitor_;
  // Cleared before Shutdown, so a repeated call does nothing. The object is not deleted here, and
  // its thread may still be running for a short while after this returns.
  monitor_ = nullptr;
  monitor->Shutdown();
}

HRESULT QrnUserContext::UploadMonitoring(AnsiStr& error, const AnsiStr& url, const AnsiStr& body, AnsiStr& response) {
  CXHttp::HttpRequest* request = nullptr;
  const HRESULT made = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &request);
  if (FAILED(made) || request == nullptr) {
    if (request != nullptr) request->Release();
    // A call that succeeds but yields no request is reported as E_FAIL, so the caller does not see
    // success without an upload. The response is left unchanged on this path.
    const HRESULT failure = FAILED(made) ? made : E_FAIL;
    error = KroBase::GetCleanErrorMessage(failure, '.');
    return failure;
  }
  HttpInvocation call(request);
  // Gives up the creation reference; from here on the request is reached through call.
  request->Release();
  // No prompt for the server, the proxy or a certificate: the upload runs unattended.
  call.request->SetInteractive(false, false, false);
  call.requestHeaders.SetEntry(AnsiStr("X-QRN-USEFBAUTH"), Val("noredirect"));
  call.requestHeaders.SetEntry(AnsiStr("QrnMAC"), Val(CXCommon::GetMACAddress()));
  // Referer and Origin are built from the context's server address, not from the upload url.
  call.requestHeaders.SetEntry(AnsiStr("Referer"), Val(url_));
  call.requestHeaders.SetEntry(AnsiStr("Origin"), Val(KroBase::MakeOriginUri(url_)));
  call.requestBody += body;
  call.Call(url.GetStr(), "POST", "amCX");
  // Response and error text are copied whatever the outcome; the returned result tells whether the
  // call succeeded.
  response = call.responseText;
  error = call.errorText;
  return call.result;
}

}  // namespace CX
