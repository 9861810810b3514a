// What the user context's members share as they are built and released: the recorder that tests set
// to hear them (and to make one fail), and the context's critical section.
#pragma once

#include "plat/sync.h"
#include "plat/types.h"

namespace CX {

class IMemberRecorder {
 public:
  virtual ~IMemberRecorder() = default;
  // False: the member cannot be built.
  virtual bool Built(const char* member) = 0;
  virtual void Released(const char* member) = 0;
};
// Null: members are built without being heard.
void SetMemberRecorder(IMemberRecorder* recorder);

// What every member does when built: false, and unbuilt set, when it cannot be.
bool BuildMember(const char* member, bool& unbuilt);
void ReleaseMember(const char* member);

// A critical section of the context: with a spin count of 4000 on a machine of more than one
// processor, none otherwise.
class CxLock {
 public:
  CxLock(const char* name, bool& unbuilt);
  // A lock inside a member, built and released with it rather than as a member of its own.
  struct Inner {};
  explicit CxLock(Inner);
  ~CxLock();
  CxLock(const CxLock&) = delete;
  CxLock& operator=(const CxLock&) = delete;
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }
  ULONG_PTR GetSpinCount() const { return section_.SpinCount; }
  // The threads that hold the lock or wait for it, less one (-1 while it is free); for tests that
  // must know a second caller waits.
  LONG CountContenders() const { return __atomic_load_n(&section_.LockCount, __ATOMIC_RELAXED); }

 private:
  const char* name_;
  bool built_;
  CRITICAL_SECTION section_{};
};

class CxLockHold {
 public:
  explicit CxLockHold(CxLock& lock) : lock_(lock) { lock_.Enter(); }
  ~CxLockHold() { lock_.Leave(); }
  CxLockHold(const CxLockHold&) = delete;
  CxLockHold& operator=(const CxLockHold&) = delete;

 private:
  CxLock& lock_;
};

}  // namespace CX
