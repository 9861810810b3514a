/*
 * Checks the host status cache on three sides: expiry, probing and what it tells the outside.
 * Tests of expiry and throttling install a manual clock, so deadlines are met to the millisecond
 * without waiting. Tests of probing send real requests through local scripted proxies or a closed
 * port, and read the proxy's log to see what arrived. The remaining tests replace the client's
 * message sink or read back the event log under the private home directory. Each test makes its
 * own cache, so no marks carry over between them.
 */
#include "platform/testing/earlyplaces.h"
#include "clients/common/http/request/proxy/hoststatus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/session/clientmessages.h"
#include "clients/common/http/request/session/session.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "platform/testing/privatehome.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;
using QivPlat::ManualClock;

constexpr DWORD kHalfHour = 1800000;

// The cache's destructor is private, so it cannot live on the stack; this holder creates it and
// gives up its reference at the end of the test. It must not be copied, since each copy would
// release the same object.
struct Cache {
  Cache() : object(new HttpRequestHostStatusCacheSystray) {}
  ~Cache() { object->Release(); }
  HttpRequestHostStatusCacheSystray* operator->() const { return object; }
  HttpRequestHostStatusCacheSystray* object;
};

// Puts the manual clock in place for one test. Declared before the cache, it outlives it, as
// locals are destroyed in reverse order. Time then moves only when the test advances it.
struct Clock {
  Clock() { ManualClock::Install(); }
  ~Clock() { ManualClock::Uninstall(); }
};

TEST(HostStatusCache, AMarkedHostIsUnreachableUntilItsDeadlineAndTheNextLookupRemovesIt) {
  Clock clock;
  Cache cache;
  EXPECT_TRUE(cache->HostWasUnreachable(AnsiStr("Proxy.Example:8080"), kHalfHour, AnsiStr("http://a/"), nullptr));
  EXPECT_TRUE(cache->IsHostUnreachable(AnsiStr("proxy.example:8080")));
  EXPECT_TRUE(cache->IsHostUnreachable(AnsiStr("PROXY.EXAMPLE:8080")));
  EXPECT_FALSE(cache->IsHostUnreachable(AnsiStr("proxy.example:3128")));
  // Lands exactly on the deadline, where the strict comparison in the lookup still keeps the
  // entry; the next smallest step takes it past.
  ManualClock::AdvanceMilliseconds(kHalfHour);
  EXPECT_TRUE(cache->IsHostUnreachable(AnsiStr("proxy.example:8080"))) << "the deadline itself still counts";
  ManualClock::Advance(1);
  // Counting does not purge, so the expired entry is still held here.
  EXPECT_EQ(cache->UnreachableCount(), 1u);
  // Any lookup purges what expired, not only one of the same host.
  EXPECT_FALSE(cache->IsHostUnreachable(AnsiStr("other:1")));
  EXPECT_EQ(cache->UnreachableCount(), 0u);
}

TEST(HostStatusCache, HostKeysIgnoreCaseAndUrlsDoNot) {
  Clock clock;
  Cache cache;
  cache->HostWasUnreachable(AnsiStr("proxy:1"), kHalfHour, AnsiStr(), nullptr);
  // The mark was made in lower case and is dropped in upper case, so both calls must build the
  // same key. The empty URL in these calls does no harm, as it is read only when there is a probe.
  cache->ForgetHost(AnsiStr("PROXY:1"));
  EXPECT_FALSE(cache->IsHostUnreachable(AnsiStr("proxy:1")));
  cache->MarkUrlFresh(AnsiStr("http://Config.Example/proxy.pac"), 1000);
  EXPECT_TRUE(cache->IsUrlFresh(AnsiStr("http://Config.Example/proxy.pac")));
  EXPECT_FALSE(cache->IsUrlFresh(AnsiStr("http://config.example/proxy.pac")));
  // One millisecond past the 1000 ms the URL was marked for; the lookup then both denies it and
  // removes the entry.
  ManualClock::AdvanceMilliseconds(1001);
  EXPECT_FALSE(cache->IsUrlFresh(AnsiStr("http://Config.Example/proxy.pac")));
  EXPECT_EQ(cache->FreshCount(), 0u);
  cache->MarkUrlFresh(AnsiStr("http://config.example/proxy.pac"), 1000);
  cache->HostWasUnreachable(AnsiStr("proxy:2"), kHalfHour, AnsiStr(), nullptr);
  cache->ResetUrlStates();
  EXPECT_FALSE(cache->IsUrlFresh(AnsiStr("http://config.example/proxy.pac")));
  EXPECT_TRUE(cache->IsHostUnreachable(AnsiStr("proxy:2"))) << "a reset keeps the unreachable hosts";
}

// The static runs the initialization once per process, and every caller checks the stored result.
// ASSERT_EQ returns from the function it stands in, so this helper must return void, and a failure
// here does not by itself end the calling test.
void Start() {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  ASSERT_EQ(started, S_OK);
}

// Makes a request that goes through the given proxy. The helper's own reference to the entry is
// released once the request exists; the caller must release the returned request.
HttpRequestCURL* Probe(const std::string& proxy) {
  auto* entry = new HttpRequestProxyServer;
  entry->address = AnsiStr(proxy.c_str());
  HttpRequestCURL* probe = CreateProxyProbeRequest(entry);
  entry->Release();
  return probe;
}

std::string Log(const char* name) { return plattest::PrivatePlaces().home + "/" + name; }

// Any status of the proxy shows it there: a 502 of its own or a 407 that asks for a login.
TEST(HostStatusCache, AProbeAnsweredWithAnyStatusLeavesTheHostUnmarked) {
  Start();
  for (const char* status : {"502 Bad Gateway", "407 Proxy Authentication Required"}) {
    SCOPED_TRACE(status);
    const std::string log = Log("status.log");
    // The log is compared whole below, so the line of the previous status must be gone first.
    std::remove(log.c_str());
    httptest::ScriptServer proxy(std::string(QIV_SOURCE_DIR) + "/clients/common/http/request/testing/status_proxy.py",
                                 {status, log});
    ASSERT_NE(proxy.port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port);
    Cache cache;
    HttpRequestCURL* probe = Probe(address);
    EXPECT_FALSE(cache->HostWasUnreachable(AnsiStr(address.c_str()), kHalfHour,
                                           AnsiStr("http://target.example:8081/some/path?q"), probe));
    probe->Release();
    EXPECT_FALSE(cache->IsHostUnreachable(AnsiStr(address.c_str())));
    // The full URL in the request line shows that the probe went through the proxy. Port 8081 is
    // kept, while the path and query of the original URL are dropped.
    EXPECT_EQ(httptest::ReadFile(log), "HEAD http://target.example:8081/ HTTP/1.1\n");
  }
}

// The connection is refused, so no status arrives and the failure is one of transport: the one
// outcome, besides a time-out, that marks the host.
TEST(HostStatusCache, AProbeThatReachesNothingMarksTheHost) {
  Start();
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  const std::string refused = "127.0.0.1:" + std::to_string(closed.port);
  Cache cache;
  HttpRequestCURL* probe = Probe(refused);
  EXPECT_TRUE(cache->HostWasUnreachable(AnsiStr(refused.c_str()), kHalfHour, AnsiStr("http://target.example/"), probe));
  probe->Release();
  EXPECT_TRUE(cache->IsHostUnreachable(AnsiStr(refused.c_str())));
}

// While one thread's probe waits for the proxy, the others keep using the cache.
TEST(HostStatusCache, TheProbeRunsOutsideTheLock) {
  Start();
  const std::string log = Log("held.log"), release = Log("release");
  std::remove(log.c_str());
  // A release file left from before would let the proxy answer at once, and the probe would no
  // longer be pending during the checks.
  std::remove(release.c_str());
  httptest::ScriptServer proxy(std::string(QIV_SOURCE_DIR) + "/clients/common/http/request/testing/status_proxy.py",
                               {"502 Bad Gateway", log, release});
  ASSERT_NE(proxy.port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port);
  Cache cache;
  HttpRequestCURL* probe = Probe(address);
  // Starts as true so that the final false can come only from the prober's call.
  bool marked = true;
  std::thread prober([&] {
    marked = cache->HostWasUnreachable(AnsiStr(address.c_str()), kHalfHour, AnsiStr("http://target.example/"), probe);
  });
  // The proxy has the probe's request and holds its answer.
  while (httptest::ReadFile(log).empty()) usleep(1000);
  // If the probe ran under the lock, this call would wait for it, while the probe waits for the
  // release file written further down. Such an error therefore shows as a hanging test rather than
  // a failed check.
  cache->HostWasUnreachable(AnsiStr("other:1"), kHalfHour, AnsiStr(), nullptr);
  EXPECT_TRUE(cache->IsHostUnreachable(AnsiStr("other:1")));
  cache->SetSecurityState(AnsiStr("server:443"), 1);
  EXPECT_EQ(cache->GetSecurityState(AnsiStr("server:443")), 1);
  std::ofstream(release.c_str()) << "go";
  // The join must come before the probe is released, as the thread uses it, and before marked is
  // read, as the thread writes it.
  prober.join();
  probe->Release();
  EXPECT_FALSE(marked);
}

// Stands in for the client's messages while it lives: it registers itself on construction and puts
// null back on destruction. It answers with the English text it is given and records the rows and
// messages.
class RecordingMessages final : public ClientMessages {
 public:
  RecordingMessages() { SetClientMessages(this); }
  ~RecordingMessages() override { SetClientMessages(nullptr); }
  AnsiStr GetUserText(int32_t row, const AnsiStr& english, const AnsiStr& argument) override {
    rows.push_back(row);
    std::string text(english.GetStr());
    // The English text must contain "%1$s"; without it find gives npos and replace throws.
    text.replace(text.find("%1$s"), 4, argument.GetStr());
    return AnsiStr(text.c_str());
  }
  void LogUserMessage(uint32_t type, const AnsiStr& text) override {
    messages.push_back(std::to_string(type) + " " + text.GetStr());
  }
  AnsiStr GetProductDisplayName() override { return AnsiStr("Recorded"); }
  std::vector<int32_t> rows;
  std::vector<std::string> messages;
};

TEST(HostStatusCache, OnlyANewNotSecureStateTellsTheUser) {
  RecordingMessages recorded;
  Cache cache;
  // The first 2 is new and tells the user, the second is not. The 1 is stored silently, which
  // makes the following 2 new again. The first 3 tells with the general text and the last is
  // silent: three messages from six calls.
  for (LONG state : {2, 2, 1, 2, 3, 3}) cache->SetSecurityState(AnsiStr("Server.Example:443"), state);
  EXPECT_EQ(cache->GetSecurityState(AnsiStr("server.example:443")), 3);
  EXPECT_EQ(cache->GetSecurityState(AnsiStr("unknown:443")), 0);
  // The message shows the host as the caller wrote it; only the key is in lower case.
  const std::string revocation =
      "20 The connection to Server.Example:443 is not secure because the certificate revocation list could not be "
      "checked.";
  const std::vector<std::string> expected = {revocation, revocation,
                                             "20 The connection to Server.Example:443 is not secure."};
  EXPECT_EQ(recorded.messages, expected);
  EXPECT_EQ(recorded.rows, (std::vector<int32_t>{485, 485, 484}));
}

// The events of the product's source, as jq reads them: one JSON line each.
std::string Events() {
  const std::string file = plattest::PrivatePlaces().home + "/eventlog/" + scope_dispname_full + ".jsonl";
  // Errors of jq are discarded, so a log that does not exist yet reads as no events. The -c option
  // keeps each event on one line.
  const std::string command = "jq -c '[.level, .message]' '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(HostStatusCache, AThrottledReportIsWrittenOnceAnHourPerKeyWhateverItsCase) {
  Clock clock;
  Cache cache;
  const std::string line =
      "[\"error\",\"Script failed (cxhttprequest_proxy_test version: 23.0.3.4)\"]\n";
  cache->ReportError(AnsiStr("http://wpad/wpad.dat"), AnsiStr("Script failed"), true);
  EXPECT_EQ(Events(), line);
  cache->ReportError(AnsiStr("HTTP://WPAD/wpad.dat"), AnsiStr("Script failed"), true);
  // Brings the gap to 3599 whole seconds, still under the hour. The millisecond added below makes
  // it 3600, and the report passes although two were suppressed in between.
  ManualClock::AdvanceMilliseconds(3599999);
  cache->ReportError(AnsiStr("http://wpad/wpad.dat"), AnsiStr("Script failed"), true);
  EXPECT_EQ(Events(), line);
  ManualClock::AdvanceMilliseconds(1);
  cache->ReportError(AnsiStr("http://wpad/wpad.dat"), AnsiStr("Script failed"), true);
  EXPECT_EQ(Events(), line + line);
  // Clears the report times, so the next report is written although no time has passed since the
  // last one.
  cache->ResetUrlStates();
  cache->ReportError(AnsiStr("http://wpad/wpad.dat"), AnsiStr("Script failed"), true);
  EXPECT_EQ(Events(), line + line + line);
  // Unthrottled reports are always written and leave the throttle alone.
  cache->ReportError(AnsiStr("http://wpad/wpad.dat"), AnsiStr("Script failed"), false);
  cache->ReportError(AnsiStr("http://wpad/wpad.dat"), AnsiStr("Script failed"), true);
  EXPECT_EQ(Events(), line + line + line + line);
}

}  // namespace
