// Test helper: a lock held across the test processes of one session, for tests whose windows or
// names are one for the whole session (a window class every test process uses, say), so that one
// test never reaches another's.
#pragma once

#include "plat/sync.h"

namespace QivTest {

class SessionLock {
 public:
  explicit SessionLock(const char16_t* name) : mutex_(CreateMutexW(nullptr, FALSE, name)) {
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
  }
  ~SessionLock() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  HANDLE mutex_;
};

// The native-messaging host's window class is one for the whole session: the tests that make or
// address its windows take this lock.
class HostClassLock : public SessionLock {
 public:
  HostClassLock() : SessionLock(u"QivTestHostClassWindows") {}
};

}  // namespace QivTest
