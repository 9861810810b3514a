// Windows Sockets start-up and the resolver with its test hook (plat/winsock.h).
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/winsock.h"

namespace {

// Counts Windows Sockets start-ups and puts a table of test rules in front of the system's
// resolver. GetAddrInfo asks the table first, which may delay the lookup or make it fail, and only
// then calls getaddrinfo; GetHostName likewise prefers a name set by a test. The rules and the own
// name share one mutex, while the start count is a separate atomic.
std::atomic<unsigned> g_starts{0};

struct Rule {
  std::string name;
  DWORD delayMs;
  bool fail;
};

std::mutex g_lock;
std::vector<Rule> g_rules;
bool g_ownNameSet = false;
std::string g_ownName;

// Waits as the rule for the name says; false when the lookup is to fail.
bool Apply(const char* name) {
  if (name == nullptr) return true;
  DWORD delay = 0;
  bool fail = false;
  {
    // The rule is copied out under the lock and the wait happens after it is released, so a
    // delayed lookup holds up neither other lookups nor changes to the rules.
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Rule& rule : g_rules) {
      if (strcasecmp(rule.name.c_str(), name) != 0) continue;
      delay = rule.delayMs;
      fail = rule.fail;
    }
  }
  if (delay != 0) Sleep(delay);
  return !fail;
}

}  // namespace

extern "C" int WINAPI WSAStartup(WORD version, LPWSADATA data) {
  if (data != nullptr) {
    std::memset(data, 0, sizeof *data);
    const WORD highest = 0x0202;
    // A request for 0x0101 is answered with 0x0101, one for 0x0303 with 0x0202.
    data->wVersion = version < highest ? version : highest;
    data->wHighVersion = highest;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
  }
  ++g_starts;
  return 0;
}

extern "C" int WINAPI WSACleanup() {
  unsigned now = g_starts.load();
  while (now != 0) {
    // On failure compare_exchange_weak reloads now, so the loop tests for zero again. The count
    // therefore never wraps below zero, and a cleanup without a matching start gets -1.
    if (g_starts.compare_exchange_weak(now, now - 1)) return 0;
  }
  return -1;
}

namespace QivPlat {

int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  // Cleared before the rule is applied, so that a simulated failure also leaves the caller a null
  // list.
  if (result != nullptr) *result = nullptr;
  if (!Apply(node)) return EAI_NONAME;
  return getaddrinfo(node, service, hints, result);
}

void FreeAddrInfo(addrinfo* result) {
  if (result != nullptr) freeaddrinfo(result);
}

int GetNameInfo(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                socklen_t serviceLength, int flags) {
  return getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
}

int GetHostName(char* name, size_t length) {
  if (name == nullptr || length == 0) return -1;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_ownNameSet) {
      // The terminator needs room too: a name of 4 characters takes a buffer of 5. A name that
      // does not fit is refused, not cut.
      if (g_ownName.size() + 1 > length) return -1;
      std::memcpy(name, g_ownName.c_str(), g_ownName.size() + 1);
      return 0;
    }
  }
  return gethostname(name, length);
}

void SetResolverTestRule(const char* name, DWORD delayMs, bool fail) {
  if (name == nullptr) return;
  std::lock_guard<std::mutex> hold(g_lock);
  // A name has at most one rule, compared without regard to case; setting it again replaces delay
  // and outcome.
  for (Rule& rule : g_rules) {
    if (strcasecmp(rule.name.c_str(), name) == 0) {
      rule.delayMs = delayMs;
      rule.fail = fail;
      return;
    }
  }
  g_rules.push_back(Rule{name, delayMs, fail});
}

void SetResolverTestHostName(const char* name) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Null gives GetHostName back to the system's gethostname.
  g_ownNameSet = name != nullptr;
  g_ownName = name != nullptr ? name : "";
}

void ClearResolverTestRules() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_rules.clear();
  g_ownNameSet = false;
  g_ownName.clear();
}

unsigned WinsockStartCount() { return g_starts.load(); }

}  // namespace QivPlat
