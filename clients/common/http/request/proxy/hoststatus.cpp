// The host status cache: see hoststatus.h.
#include "clients/common/http/request/proxy/hoststatus.h"

#include <string_view>
#include <vector>

#include "clients/common/http/request/session/clientmessages.h"
#include "clients/scope/kt/scope.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {
namespace {

constexpr uint64_t kReportSeconds = 3600;
constexpr uint32_t kUserMessageType = 20;
constexpr int32_t kNotSecureText = 484;
constexpr int32_t kRevocationText = 485;

// Makes the key for hosts and reports. Only ASCII letters change, whatever the locale, so the same
// name gives the same key everywhere; other bytes pass through untouched.
std::string Lower(const AnsiStr& text) {
  std::string out(text.GetStr(), text.GetLen());
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void Trace(const char* text) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, text); }

// The program's file name, as the event text names it.
std::string ProgramName() {
  const AnsiStr path = QivGuiBase::GetModulePath(nullptr);
  const std::string_view whole(path.GetStr(), path.GetLen());
  // Both separators count. Without any, find_last_of gives npos and the whole text is the name.
  // The result is copied into a string because the view points into the local path.
  const size_t slash = whole.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
}

}  // namespace

// The milliseconds are widened to 64 bits before the multiplication, which would overflow 32 bits
// quickly, and the division comes last to keep fractions of a second. At 10,000,000 ticks a
// second, 1500 ms add 15,000,000 ticks.
uint64_t HttpRequestHostStatusCacheSystray::Deadline(DWORD milliseconds) {
  return QivGuiBase::GetHighResolutionClockTicks() +
         uint64_t{milliseconds} * QivGuiBase::GetHighResolutionClockFrequency() / 1000;
}

bool HttpRequestHostStatusCacheSystray::LookUp(std::map<std::string, uint64_t>& map, const std::string& key) {
  const uint64_t now = QivGuiBase::GetHighResolutionClockTicks();
  bool found = false;
  // The walk goes on after the key is found, so that every lookup purges the whole map. This keeps
  // it from growing with hosts nobody asks for again, at a cost linear in its size.
  for (auto it = map.begin(); it != map.end();) {
    // The comparison is strict, so an entry still counts at the exact tick of its deadline. erase
    // returns the next entry, hence no step forward on that path.
    if (it->second < now) {
      it = map.erase(it);
      continue;
    }
    if (it->first == key) found = true;
    ++it;
  }
  return found;
}

bool HttpRequestHostStatusCacheSystray::IsHostUnreachable(const AnsiStr& host) {
  const std::string key = Lower(host);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return LookUp(unreachable_, key);
}

bool HttpRequestHostStatusCacheSystray::HostWasUnreachable(const AnsiStr& host, DWORD milliseconds,
                                                           const AnsiStr& url, HttpRequest* probe) {
  if (probe != nullptr) {
    const QivGuiBase::UriReference uri(url);
    std::string target = std::string(uri.GetScheme().GetStr()) + "://" + uri.GetHost().GetStr();
    if (uri.Port().IsPresent()) target += std::string(":") + uri.Port().GetValue().GetStr();
    LONG status = 0, kind = 0;
    const HRESULT performed = probe->Perform(AnsiStr(target.c_str()), AnsiStr("HEAD"), nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr,
                                             &kind, nullptr, nullptr, nullptr, false, 0);
    // A status other than 0 means something answered, even if Perform reports failure, as with a
    // 502 or 407 of the proxy. A failure of any other kind than transport or time-out says nothing
    // about the host, so it is not held against it.
    if (SUCCEEDED(performed) || status != 0 || (kind != HttpErrorTransport && kind != HttpErrorTimeout)) {
      Trace("HttpRequestHostStatusCache::HostWasUnreachable: check if host is reachable succeeded: host is not "
            "unreachable");
      return false;
    }
    Trace("HttpRequestHostStatusCache::HostWasUnreachable: check if host is reachable failed: host is really "
          "unreachable");
  }
  const std::string key = Lower(host);
  // Taken only now, after the probe, so a slow host does not block other threads. Marking a host
  // again replaces its deadline.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  unreachable_[key] = Deadline(milliseconds);
  return true;
}

void HttpRequestHostStatusCacheSystray::ForgetHost(const AnsiStr& host) {
  const std::string key = Lower(host);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  unreachable_.erase(key);
}

// URLs are keyed as written, unlike hosts, because their paths may depend on case.
bool HttpRequestHostStatusCacheSystray::IsUrlFresh(const AnsiStr& url) {
  const std::string key(url.GetStr(), url.GetLen());
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return LookUp(fresh_, key);
}

void HttpRequestHostStatusCacheSystray::MarkUrlFresh(const AnsiStr& url, DWORD milliseconds) {
  std::string key(url.GetStr(), url.GetLen());
  std::lock_guard<std::recursive_mutex> hold(lock_);
  fresh_[std::move(key)] = Deadline(milliseconds);
}

// Clearing the report times lets the next throttled error through at once. Unreachable hosts and
// security states stay.
void HttpRequestHostStatusCacheSystray::ResetUrlStates() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  fresh_.clear();
  reports_.clear();
}

LONG HttpRequestHostStatusCacheSystray::GetSecurityState(const AnsiStr& host) {
  const std::string key = Lower(host);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto it = security_.find(key);
  return it == security_.end() ? 0 : it->second;
}

void HttpRequestHostStatusCacheSystray::SetSecurityState(const AnsiStr& host, LONG state) {
  const std::string key = Lower(host);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Locks again on the same thread, which is why the mutex is recursive. Holding it from this read
  // to the store below keeps two threads from both announcing the same new state.
  const LONG stored = GetSecurityState(host);
  if (state > 1 && state != stored) {
    ClientMessages& client = GetClientMessages();
    AnsiStr message;
    if (state == 2)
      message = client.GetUserText(kRevocationText,
                                   AnsiStr("The connection to %1$s is not secure because the certificate revocation "
                                           "list could not be checked."),
                                   host);
    // State 2 first tries the revocation text; an empty answer falls back to the general one,
    // which any higher state uses directly.
    if (state != 2 || message.GetLen() == 0)
      message = client.GetUserText(kNotSecureText, AnsiStr("The connection to %1$s is not secure."), host);
    client.LogUserMessage(kUserMessageType, message);
  }
  // Stored even when nobody is told, so going from 2 to 1 and back to 2 tells the user again.
  security_[key] = state;
}

void HttpRequestHostStatusCacheSystray::ReportError(const AnsiStr& key, const AnsiStr& message, bool throttled) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (throttled) {
    const std::string lowered = Lower(key);
    const uint64_t now = QivGuiBase::GetHighResolutionClockTicks();
    const auto it = reports_.find(lowered);
    const uint64_t frequency = QivGuiBase::GetHighResolutionClockFrequency();
    // Counts whole seconds: 3599.999 s give 3599 and stay silent, 3600 s pass. A suppressed report
    // leaves the stored time as it is, so steady errors still get through once an hour. A
    // frequency of 0 skips the division and the report is written.
    if (it != reports_.end() && frequency != 0 && (now - it->second) / frequency < kReportSeconds) return;
    reports_[lowered] = now;
  }
  const std::string text =
      std::string(message.GetStr()) + " (" + ProgramName() + " version: 23.0.3.4)";
  QivGuiBase::ReportEventA(AnsiStr(scope_dispname_full), AnsiStr(text.c_str()), QivGuiBase::ReportModeBare,
                           QivGuiBase::ReportEventError, QivGuiBase::ReportCategoryNone, true);
}

// Purges nothing, so expired entries are counted until the next lookup removes them.
size_t HttpRequestHostStatusCacheSystray::UnreachableCount() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return unreachable_.size();
}

size_t HttpRequestHostStatusCacheSystray::FreshCount() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return fresh_.size();
}

}  // namespace CXHttp
