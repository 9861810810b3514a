// The objects behind the watched accessors of lazystatics.h that later work fills: here each holds
// only what the process start-up and shutdown already use.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/common/export.h"
// The token manager is one of the watched objects; its class is the device identity's.
#include "clients/common/identity/devicetokenmgr.h"
#include "clients/common/singletons/conversionjobs.h"
#include "plat/sync.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

// The balloon notifications of the process: lines ("message"|"product"|type, each text quoted)
// shown by the client UI process, queued while balloons are off and shown, in order, when they are
// switched on again. Usable from any thread; the lines are sent outside the lock, so a slow UI
// process holds up nobody who only queues.
class CXCOMMON_API CXShowBalloon {
 public:
  // What sends a batch of lines to the UI process (the desktop client installs it); without one
  // the lines are dropped once taken out of the queue.
  using Sender = void (*)(const std::vector<QivGuiBase::AnsiStr>& lines);
  static void SetSender(Sender sender);

  CXShowBalloon();
  ~CXShowBalloon();
  CXShowBalloon(const CXShowBalloon&) = delete;
  CXShowBalloon& operator=(const CXShowBalloon&) = delete;

  // Queues the line; when balloons are on, everything queued is shown at once.
  void Add(const QivGuiBase::AnsiStr& line);
  // Switching on shows the queue; an empty queue sends nothing.
  void SetActive(bool on);
  bool IsActive() const;
  size_t GetQueueLength() const;

 private:
  mutable CRITICAL_SECTION lock_;
  bool active_ = true;
  std::vector<QivGuiBase::AnsiStr> queue_;
};

// The callback provider of the process's HTTP requests (authentications, prompts).
class IHttpCallbackProvider {
 public:
  virtual ~IHttpCallbackProvider() = default;
  // Ends every authentication still waiting (its prompt closes); later ones fail at once.
  virtual void CancelAllAuthentications() = 0;
};

// The process-wide slot of the HTTP callback provider, empty until the HTTP start-up fills it.
class CXCOMMON_API HttpRequestSystraySession {
 public:
  HttpRequestSystraySession() = default;
  HttpRequestSystraySession(const HttpRequestSystraySession&) = delete;
  HttpRequestSystraySession& operator=(const HttpRequestSystraySession&) = delete;
  IHttpCallbackProvider* GetProvider() const { return provider_.load(std::memory_order_acquire); }
  void SetProvider(IHttpCallbackProvider* provider) { provider_.store(provider, std::memory_order_release); }

 private:
  std::atomic<IHttpCallbackProvider*> provider_{nullptr};
};

// The settings of the process's systray HTTP requests; zero until the HTTP layer sets them.
struct CXCOMMON_API HttpRequestSystray {
  DWORD flags = 0;
  DWORD timeoutMs = 0;
};

// One conversion of the pool, counted: its cancel flag and, while it runs, its thread.
class CXCOMMON_API PoolConversion {
 public:
  PoolConversion() = default;
  PoolConversion(const PoolConversion&) = delete;
  PoolConversion& operator=(const PoolConversion&) = delete;
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  virtual void Cancel() { cancelled_.store(true, std::memory_order_release); }
  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // The running conversion's thread (the pool does not own it); null while it waits or is queued.
  HANDLE thread = nullptr;

 protected:
  virtual ~PoolConversion() = default;

 private:
  std::atomic<LONG> refs_{1};
  std::atomic<bool> cancelled_{false};
};

// The pool of document conversions: as many conversions at once as the machine has processors.
class CXCOMMON_API ConversionPool {
 public:
  ConversionPool();
  // The process's pool is as wide as the machine; a narrower one serves where that width is wrong.
  explicit ConversionPool(DWORD threadLimit);
  ~ConversionPool();
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;
  DWORD GetCapacity() const { return capacity_; }
  DWORD GetWorkCount() const { return work_; }
  // The pool holds one reference on each conversion it is given. kind: 0 waiting, 1 running, 2 queued.
  // False (nothing taken) once the pool is stopping.
  bool Add(PoolConversion* conversion, int kind);
  size_t Count(int kind);
  bool IsStopping();
  // Checks the job: S_FALSE (no handle) when there is nothing to convert; otherwise a new handle for
  // it, submitted, handed back with S_OK; the submit's error when that fails (no handle).
  HRESULT ScheduleConversion(ConversionJob* job, ConversionPoolHandle** handle);
  // Starts the handle's conversion when a thread is free (and, for PowerPoint, no PowerPoint
  // conversion runs), else queues it. E_FAIL once the pool is stopping.
  HRESULT Submit(ConversionPoolHandle* handle);
  // A queued handle never runs; a running one's result is removed once it is there.
  void Close(ConversionPoolHandle* handle);
  // Called by a conversion thread as its last act: the next queued conversion may start.
  void OnThreadEnded(ConversionThread* thread);
  ConversionSourceFileLock* AcquireSourceLock(const QivGuiBase::AnsiStr& name);
  void ReleaseSourceLock(ConversionSourceFileLock* lock);
  size_t GetQueuedCount();
  size_t GetRunningCount();
  // Office exports: the maker of the application threads (null: none can be made), the export of
  // source into target by an idle or new thread of the index (E_OUTOFMEMORY without one), a thread's
  // return to its idle list (false once stopping), its leaving, and the lock every PowerPoint export
  // of the process holds.
  void SetOfficeThreadMaker(IOfficeThreadMaker* maker);
  HRESULT ConvertWithOffice(uint32_t index, const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& target,
                            LONG first, LONG second);
  bool ReturnIdleThread(uint32_t index, ConversionOfficeToolThread* thread);
  void RemoveOfficeThread(ConversionOfficeToolThread* thread);
  void EnterPowerPointExport() { EnterCriticalSection(&powerPointLock_); }
  void LeavePowerPointExport() { LeaveCriticalSection(&powerPointLock_); }
  size_t GetOfficeThreadCount();
  // Marks the pool stopping; takes back every queued scheduled conversion, closes every running one
  // and waits for its thread to end. Then cancels the waiting conversions; cancels each running one and waits,
  // outside the lock, for its thread to end before letting it go; then takes each queued one out,
  // cancels and lets it go.
  void Stop();

 private:
  DWORD capacity_ = 1;
  DWORD work_ = 0;
  bool stopping_ = false;
  std::vector<PoolConversion*> lists_[3];
  // Scheduled conversions: each entry holds a reference.
  std::vector<ConversionPoolHandle*> queue_;
  std::vector<ConversionThread*> running_;
  std::map<std::string, ConversionSourceFileLock*> sourceLocks_;
  static constexpr uint32_t kOfficeApplications = 4;
  std::vector<ConversionOfficeToolThread*> idle_[kOfficeApplications];
  std::vector<ConversionOfficeToolThread*> officeThreads_;
  IOfficeThreadMaker* officeMaker_ = nullptr;
  CRITICAL_SECTION powerPointLock_;
  // Under the pool lock: the idle lists emptied and every Office thread stopped, the lock left
  // around each stop.
  void StopOfficeThreads();
  // Under the pool lock: starts the handle's thread or queues it.
  HRESULT SubmitLocked(ConversionPoolHandle* handle);
  bool IsPowerPointRunning() const;
  // Under the pool lock, stopping set: queued handles taken back, running ones closed and ended.
  void ShutdownScheduled();
  // The pool lock: it guards everything above and is never held while waiting for a thread.
  CRITICAL_SECTION queueLock_;
  CRITICAL_SECTION workLock_;
};

}  // namespace CXCommon
