// What the engine asks of its worker.
//
// The engine makes its worker (ContextWorkerSync) through a factory that can be replaced, so that a
// test puts its own in the engine's one place of creation; the small stand-in made here keeps its
// running flag, the close request and its work state without a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/sync/filesystem/async/interfaces.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/export.h"
#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Monitoring {
class MonTransaction;
}

namespace Tyvo {

using Monitoring::MonTransaction;
using QivGuiBase::AnsiStr;

struct ISyncSystem;

struct IContextWorker : public IAsync {
  // A fresh cycle with the values the engine holds now.
  virtual HRESULT STDMETHODCALLTYPE Push() = 0;
  // Traces "|work|           worker receives close request" and wakes the worker.
  virtual HRESULT STDMETHODCALLTYPE RequestClose() = 0;
  // Red state, blue state and red cycles, under the worker's own lock.
  virtual HRESULT STDMETHODCALLTYPE GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) = 0;
  virtual HRESULT STDMETHODCALLTYPE Configure(const AnsiStr& rootPath, const AnsiStr& recyclePath, uint64_t rootIndex,
                                              uint32_t rootFlags) = 0;
  // After Stop and RequestClose: returns once the worker's own thread has ended (S_OK), S_FALSE at
  // once without one or on that thread itself.
  virtual HRESULT STDMETHODCALLTYPE AwaitEnd() = 0;

 protected:
  ~IContextWorker() = default;
};

using WorkerFactory = HRESULT (*)(IContextWorker** worker, ISyncSystem* engine, const AnsiStr& rootPath,
                                  const AnsiStr& recyclePath, uint64_t rootIndex);

// The factory every engine creates its worker with; null puts the real worker back. Returns the one
// that was in place.
TYVO_API WorkerFactory SetWorkerFactory(WorkerFactory factory);
TYVO_API WorkerFactory GetWorkerFactory();

// The stand-in worker: Start and Stop only set its running flag (no thread runs), Push counts,
// RequestClose traces and marks the close, and the work state is what SetWorkState gave (INIT, INIT,
// 0 at first).
class TYVO_API StandInWorker : public IUBase<IContextWorker> {
 public:
  StandInWorker(ISyncSystem* engine, const AnsiStr& rootPath, const AnsiStr& recyclePath, uint64_t rootIndex);
  ~StandInWorker() override;

  static HRESULT Make(IContextWorker** worker, ISyncSystem* engine, const AnsiStr& rootPath,
                      const AnsiStr& recyclePath, uint64_t rootIndex);

  void SetWorkState(int32_t red, int32_t blue, uint32_t redCycles);
  unsigned GetPushCount() const { return pushes_.load(); }
  unsigned GetStartCount() const { return starts_.load(); }
  bool IsCloseRequested() const { return closeRequested_.load(); }
  uint32_t GetConfiguredFlags() const { return configuredFlags_.load(); }

  HRESULT STDMETHODCALLTYPE IsAlive() override;
  bool STDMETHODCALLTYPE IsCancelled() override { return false; }
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE RunSync(IAsync* linked) override;
  HRESULT STDMETHODCALLTYPE RunOnce(IAsync* linked) override;
  HRESULT STDMETHODCALLTYPE Push() override;
  HRESULT STDMETHODCALLTYPE RequestClose() override;
  HRESULT STDMETHODCALLTYPE GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) override;
  HRESULT STDMETHODCALLTYPE Configure(const AnsiStr& rootPath, const AnsiStr& recyclePath, uint64_t rootIndex,
                                      uint32_t rootFlags) override;
  HRESULT STDMETHODCALLTYPE AwaitEnd() override { return S_FALSE; }

 private:
  ISyncSystem* engine_;
  std::atomic<bool> running_{false};
  std::atomic<bool> closeRequested_{false};
  std::atomic<unsigned> pushes_{0};
  std::atomic<unsigned> starts_{0};
  std::atomic<int32_t> red_{0};
  std::atomic<int32_t> blue_{0};
  std::atomic<uint32_t> redCycles_{0};
  std::atomic<uint32_t> configuredFlags_{0};
};

}  // namespace Tyvo
