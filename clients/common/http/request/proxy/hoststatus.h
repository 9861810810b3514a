// The process's memory of hosts: proxies and script servers that did not answer (skipped for a
// while), script addresses loaded recently, connections found not fully secure, and when an error
// about a key was last written to the event log. Deadlines run on the high-resolution clock, so
// changes of the wall clock do not move them. Nothing is kept beyond the process.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "clients/common/http/request/engine/httprequest.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestHostStatusCacheSystray final : public HttpRequestHostStatusCache {
 public:
  HttpRequestHostStatusCacheSystray() = default;

  bool IsHostUnreachable(const AnsiStr& host) override;
  // With a probe, first sends it a HEAD to the URL's origin outside the lock: any answer, or any
  // failure but a network failure or a time-out, shows the host reachable and nothing is recorded.
  bool HostWasUnreachable(const AnsiStr& host, DWORD milliseconds, const AnsiStr& url, HttpRequest* probe) override;
  void ForgetHost(const AnsiStr& host) override;
  bool IsUrlFresh(const AnsiStr& url) override;
  void MarkUrlFresh(const AnsiStr& url, DWORD milliseconds) override;
  void ResetUrlStates() override;
  LONG GetSecurityState(const AnsiStr& host) override;
  // A new state above 1 tells the user (texts 485 and 484) through the client's message log.
  void SetSecurityState(const AnsiStr& host, LONG state) override;
  void ReportError(const AnsiStr& key, const AnsiStr& message, bool throttled) override;

  // Entries held, expired or not, for tests of the purging.
  size_t UnreachableCount();
  size_t FreshCount();

 private:
  ~HttpRequestHostStatusCacheSystray() override = default;
  static uint64_t Deadline(DWORD milliseconds);
  // Under the lock: whether key has a live entry; expired entries go.
  static bool LookUp(std::map<std::string, uint64_t>& map, const std::string& key);

  std::recursive_mutex lock_;
  std::map<std::string, uint64_t> unreachable_;
  std::map<std::string, uint64_t> fresh_;
  std::map<std::string, LONG> security_;
  std::map<std::string, uint64_t> reports_;
};

}  // namespace CXHttp
