// The tracking and mail-move workers of the user context and the base of the contact-sync worker
// (symaworker.h), in the form the context drives them: a counted worker with its own lock, the enabled
// and running flags, the wake event, a thread started on demand and stopped by Stop (stop flag, wake,
// wait for the done event), one cycle (Work) per wake.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "clients/online/wincx/context/contextmembers.h"
#include "plat/sync.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/uri.h"

namespace KroBase {
class SinglethreadedComContext;
}

namespace CX {

struct IUserContextMain;
class QrnUserContext;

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

// Where the tracking worker works: the registry root ("objs" of the context's key) and the folder
// "dc" of the data area "track".
struct TrackPlaces {
  QivGuiBase::Registry objsRoot;
  QivGuiBase::Directory folder;
};
TrackPlaces MakeTrackPlaces(const QivGuiBase::UriReference& url, const QivGuiBase::AnsiStr& user);

// The tracking worker: each wake takes at most one queued printout of its folder, claims it and
// starts its print verb with tracking (trackedprintout.h); the next printout waits for the next wake,
// which the queuing side or the end of a printout gives.
//
// The worker counts a reference to its context only while its thread runs (the context owns the
// worker; a reference of a worker never started would keep the context for ever). Wakes do nothing
// once the context was dropped.
class UserContextTrackWorker final : public UserContextWorker {
 public:
  UserContextTrackWorker(const QivGuiBase::UriReference& url, const QivGuiBase::AnsiStr& user,
                         IUserContextMain* context);
  // Only while the context is held: wakes the running thread or starts it.
  void WakeOrStart() override;
  // Stops a running thread after its cycle, then lets the context go.
  void Stop() override;
  void DropPending() override;
  bool HoldsContext();
  const TrackPlaces& GetPlaces() const { return places_; }

 private:
  ~UserContextTrackWorker() override;
  void Work() override;
  void ThreadEnter() override;
  void ThreadLeave() override;
  IUserContextMain* TakeContext();

  const TrackPlaces places_;
  // Guarded by lock_.
  IUserContextMain* context_ = nullptr;
  bool threadHolds_ = false;
  // The thread's own: the descriptions this worker claimed whose files are still there.
  std::set<std::string> claimed_;
  KroBase::SinglethreadedComContext* apartment_ = nullptr;
};

// Where the mail-move worker works: the server address ("url" option, ending in a slash), its
// origin, scheme and authority, the WebDAV root's path, the MAC address of the client's identity,
// the registry key "objs" of the context (traced only) and the move root (the folder "us" of the
// data area "move").
struct MovePlaces {
  QivGuiBase::AnsiStr uri, origin, hrefBase, hrefRoot, mac, objsRoot;
  QivGuiBase::Directory moveRoot;
};
MovePlaces MakeMovePlaces(const QivGuiBase::UriReference& url, const QivGuiBase::AnsiStr& user,
                          const QivGuiBase::AnsiStr& mac);

class UserContextMoveWorker;

// The cycle of the mail-move worker, which files mails on the server (an area above this one).
class IMoveBoxPeers {
 public:
  virtual ~IMoveBoxPeers() = default;
  virtual void Cycle(UserContextMoveWorker& worker, QrnUserContext& cx);
};
// Null: the default.
void SetMoveBoxPeers(IMoveBoxPeers* peers);
IMoveBoxPeers& GetMoveBoxPeers();

// The mail-move worker: one cycle per wake files the mails the Office add-in put into the move-box
// folders. The context counts as for the tracking worker.
class UserContextMoveWorker final : public UserContextWorker {
 public:
  UserContextMoveWorker(const QivGuiBase::UriReference& url, const QivGuiBase::AnsiStr& user,
                        const QivGuiBase::AnsiStr& mac, QrnUserContext* context);
  // Only while the context is held: wakes the running thread or starts it; true when started now.
  bool Trigger();
  void WakeOrStart() override { Trigger(); }
  void Stop() override;
  void DropPending() override;
  bool HoldsContext();
  // The user chose to be asked later: cycles only scan until the add-in reports new work.
  bool IsSnoozing();
  // The previous value.
  bool SetSnoozing(bool snoozing);
  const MovePlaces& GetPlaces() const { return places_; }

 private:
  ~UserContextMoveWorker() override;
  void Work() override;
  void ThreadEnter() override;
  void ThreadLeave() override;
  QrnUserContext* TakeContext();

  const MovePlaces places_;
  // Guarded by lock_.
  QrnUserContext* context_ = nullptr;
  bool threadHolds_ = false;
  bool snoozing_ = false;
  KroBase::SinglethreadedComContext* apartment_ = nullptr;
};

}  // namespace CX
