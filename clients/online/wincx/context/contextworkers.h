// The tracking and mail-move workers of the user context and the base of the contact-sync worker
// (symaworker.h), in the form the context drives them: a counted worker with its own lock, the enabled
// and running flags, the wake event, a thread started on demand and stopped by Stop (stop flag, wake,
// wait for the done event). Their work belongs to the Office tools, which fill Work in; until then a
// pass only counts itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "clients/online/wincx/context/contextmembers.h"
#include "plat/sync.h"
#include "plat/types.h"

namespace CX {

class UserContextWorker : public IUserContextWorker {
 public:
  // name: the worker's name in its trace lines. Enabled from the start.
  explicit UserContextWorker(const char* name);
  UserContextWorker(const UserContextWorker&) = delete;
  UserContextWorker& operator=(const UserContextWorker&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() override;

  // Under the worker's lock, only when enabled: a running thread is woken, otherwise the thread is
  // started (holding a reference of its own) and marked running. True when it was started now.
  bool WakeOrStartReport();
  void WakeOrStart() override { WakeOrStartReport(); }
  // Sets the stop flag, signals the wake event and waits without time-out for a running thread to end.
  void Stop() override { StopReport(); }
  // The same; true when the thread was running.
  bool StopReport();
  void DropPending() override {}

  void SetEnabled(bool enabled);
  bool IsEnabled();
  bool IsRunning();
  // The passes the thread has made.
  uint32_t GetPasses() const { return passes_.load(std::memory_order_acquire); }
  // The start of the thread fails (tests).
  void SetStartFails(bool fails) { startFails_ = fails; }

 protected:
  virtual ~UserContextWorker();
  // One pass after each wake; the base only counts it.
  virtual void Work() {}
  // On the thread, before its first wait and after its last pass (the stop seen).
  virtual void ThreadEnter() {}
  virtual void ThreadLeave() {}
  // Under the lock: wake a running thread (no start).
  void SignalIfRunningLocked();
  bool IsEnabledLocked() const { return enabled_; }
  bool IsStopSetLocked() const { return stop_; }
  bool WakeOrStartLocked();
  std::mutex lock_;

 private:
  static DWORD WINAPI Run(LPVOID self);

  const char* name_;
  std::atomic<LONG> refs_{1};
  bool enabled_ = true;
  bool running_ = false;
  bool stop_ = false;
  bool startFails_ = false;
  HANDLE wake_ = nullptr;
  HANDLE done_ = nullptr;
  // The thread's own handle: it still runs a little after it signals done_ (it lets its reference go
  // and ends), so Stop waits for this as well.
  HANDLE thread_ = nullptr;
  std::atomic<uint32_t> passes_{0};
};

class UserContextTrackWorker final : public UserContextWorker {
 public:
  UserContextTrackWorker() : UserContextWorker("TRAC") {}
  void DropPending() override;
  bool HasPending();
  void SetPending(bool pending);

 private:
  ~UserContextTrackWorker() override = default;
  bool pending_ = false;
};

class UserContextMoveWorker final : public UserContextWorker {
 public:
  UserContextMoveWorker() : UserContextWorker("MOMA") {}
  // The 8-bit wait flag, set at the start.
  void ClearWait();
  bool GetWait();
  void DropPending() override;
  bool HasPending();
  void SetPending(bool pending);

 private:
  ~UserContextMoveWorker() override = default;
  uint8_t wait_ = 1;
  bool pending_ = false;
};

}  // namespace CX
