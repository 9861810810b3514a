// Test helper: the threads a test must see end before it returns. A thread of the code under test
// that still runs when the test returns can touch what the test or the process's static destruction
// frees; signs it gives before it is done (a trace line, a count, a list it leaves) do not tell that
// it has ended, its own handle does.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>

#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/gui/native/nattable.h"

namespace cxtest {

// The id of the thread that wrote a trace line as the trace hands it to its handler
// ("level|0xprocess|0xthread|..."); 0 when the line has no such field.
inline DWORD TracingThreadId(const std::string& line) {
  const size_t first = line.find('|');
  if (first == std::string::npos) return 0;
  const size_t second = line.find('|', first + 1);
  if (second == std::string::npos) return 0;
  const size_t end = line.find('|', second + 1);
  if (end == std::string::npos) return 0;
  const std::string field = line.substr(second + 1, end - second - 1);
  char* stop = nullptr;
  const unsigned long id = std::strtoul(field.c_str(), &stop, 16);
  return stop != nullptr && *stop == '\0' && !field.empty() ? static_cast<DWORD>(id) : 0;
}

// A handle to wait on for the thread of that id, or null when it has already ended (or is none the
// layer knows).
inline HANDLE OpenThreadToWait(DWORD id) { return id != 0 ? OpenThread(SYNCHRONIZE, FALSE, id) : nullptr; }

// The threads of the process that begin after it is made. WaitForAll waits until each of them that
// the layer knows has ended, also those they start meanwhile; the caller's own thread is not waited
// for. Only for tests whose code under test keeps no thread running for the process's life.
class NewThreads {
 public:
  NewThreads() : before_(Running()) {}

  void WaitForAll() {
    std::set<DWORD> waited;
    for (;;) {
      bool found = false;
      for (DWORD id : Running()) {
        if (before_.count(id) != 0 || waited.count(id) != 0 || id == GetCurrentThreadId()) continue;
        waited.insert(id);
        if (HANDLE thread = OpenThreadToWait(id)) {
          found = true;
          WaitForSingleObject(thread, INFINITE);
          CloseHandle(thread);
        }
      }
      if (!found) return;
    }
  }

 private:
  static std::set<DWORD> Running() {
    std::set<DWORD> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
      while (const dirent* task = readdir(tasks))
        if (task->d_name[0] != '.') ids.insert(static_cast<DWORD>(std::strtoul(task->d_name, nullptr, 10)));
      closedir(tasks);
    }
    return ids;
  }

  std::set<DWORD> before_;
};

// An untracked start of a known tool looks for the tool's window on a thread of its own, then hands
// the process to the tracking thread; with the default waits that search outlives the test by
// minutes. Tests that start such tools shorten the search for the tools' configurations, and at their
// end wait for the search, the tracking and both threads to be over.
inline void ShortenToolWindowSearch(std::initializer_list<const char*> configIds) {
  const QivGuiBase::Registry parameters(QivGuiBase::AnsiStr("HKEY_COMPANY\\Process Parameters"));
  for (const char* configId : configIds)
    for (const char* count : {"WaitCount", "MainWaitCount", "SecureWaitCount"})
      parameters.Write(QivGuiBase::AnsiStr(configId), QivGuiBase::AnsiStr(count), QivGuiBase::AnsiStr("1"));
}
// False when the tracking did not end (the bound only keeps such a failure from hanging the test).
inline bool AwaitToolWindowSearches() {
  // The searches first: each hands its entry to a tracking thread before it ends.
  QivGuiGui::NatInternal::AwaitTrackerThreads();
  bool ended = false;
  for (int i = 0; i < 3000 && !ended; ++i) {
    ended = QivGuiGui::NatInternal::TrackedEntryCount() == 0 && !QivGuiGui::NatInternal::TrackingThreadRunning();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended) QivGuiGui::NatInternal::AwaitTrackerThreads();
  QivGuiBase::Registry(QivGuiBase::AnsiStr("HKEY_COMPANY\\Process Parameters")).RemoveKey();
  return ended;
}

}  // namespace cxtest
