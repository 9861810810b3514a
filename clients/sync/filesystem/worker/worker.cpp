// The stand-in of the worker.
#include "clients/sync/filesystem/worker/worker.h"

#include <new>

#include "clients/sync/filesystem/client/syncsystem.h"

namespace Tyvo {
// The engine owns the worker, so the worker holds the engine without a reference of its own.
StandInWorker::StandInWorker(ISyncSystem* engine, const AnsiStr&, const AnsiStr&, uint64_t) : engine_(engine) {}

StandInWorker::~StandInWorker() = default;

HRESULT StandInWorker::Make(IContextWorker** worker, ISyncSystem* engine, const AnsiStr& rootPath,
                            const AnsiStr& recyclePath, uint64_t rootIndex) {
  // Only the out pointer is checked; a null engine is accepted, and RequestClose allows for it.
  if (worker == nullptr) return E_POINTER;
  *worker = new (std::nothrow) StandInWorker(engine, rootPath, recyclePath, rootIndex);
  // The nothrow new leaves *worker null on failure, which becomes E_OUTOFMEMORY instead of an
  // exception.
  return *worker != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The three values are separate atomics written one after the other, not as a unit.
void StandInWorker::SetWorkState(int32_t red, int32_t blue, uint32_t redCycles) {
  red_.store(red);
  blue_.store(blue);
  redCycles_.store(redCycles);
}

HRESULT StandInWorker::IsAlive() {
  // A close request outweighs the running flag: after RequestClose the answer stays E_ABORT, even
  // if Start is called again.
  return running_.load() && !closeRequested_.load() ? S_OK : E_ABORT;
}

HRESULT StandInWorker::Start() {
  // The exchange sets the flag and reads the old one in one step, so of two concurrent calls one
  // counts. Start, Start, Stop, Start gives a start count of 2.
  if (running_.exchange(true)) return S_OK;
  starts_.fetch_add(1);
  return S_OK;
}

HRESULT StandInWorker::Stop() {
  running_.store(false);
  return S_OK;
}

// There is no pass to run here, so both ways of running one are refused.
HRESULT StandInWorker::RunSync(IAsync*) { return E_NOTIMPL; }
HRESULT StandInWorker::RunOnce(IAsync*) { return E_NOTIMPL; }

HRESULT StandInWorker::Push() {
  pushes_.fetch_add(1);
  return S_OK;
}

HRESULT StandInWorker::RequestClose() {
  if (engine_ != nullptr) engine_->SHInformation("|work|           worker receives close request");
  closeRequested_.store(true);
  return S_OK;
}

HRESULT StandInWorker::GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) {
  red = red_.load();
  blue = blue_.load();
  redCycles = redCycles_.load();
  return S_OK;
}

HRESULT StandInWorker::Configure(const AnsiStr&, const AnsiStr&, uint64_t, uint32_t rootFlags) {
  // Only the flags are kept; the paths and the root index are ignored.
  configuredFlags_.store(rootFlags);
  return S_OK;
}

}  // namespace Tyvo
