// The worker's events: what is recorded for it between its passes.
#include "clients/sync/filesystem/worker/workerevents.h"

#include "plat/clock.h"
#include "plat/process.h"

namespace Tyvo {

using Hold = EngineHold;

// The time starts at construction, so a first SetPending(false) leaves a valid time behind.
WorkerEvents::WorkerEvents() : lastEventTime_(GetTickCount()) {}

WorkerEvents::~WorkerEvents() = default;

void WorkerEvents::RecordFolder(const AnsiStr& folder) {
  Hold hold(lock_);
  pending_ = true;
  lastEventTime_ = GetTickCount();
  // A folder already in the set adds nothing, yet its event has restarted the silence above.
  sets_[FOLDERS].Insert(folder);
}

void WorkerEvents::Pin(const AnsiStr& path) {
  Hold hold(lock_);
  sets_[PINNED].Insert(path);
}

void WorkerEvents::Unpin(const AnsiStr& path) {
  Hold hold(lock_);
  sets_[UNPINNED].Insert(path);
}

void WorkerEvents::Touch(const AnsiStr& path) {
  Hold hold(lock_);
  // After Touch of a and then b, the set holds a while b waits in lastTouched_; TakeTouched alone
  // would miss b.
  if (lastTouched_.IsValid()) sets_[TOUCHED].Insert(lastTouched_);
  lastTouched_ = path;
}

void WorkerEvents::PutBack(Set set, const TextList& paths) {
  Hold hold(lock_);
  for (const AnsiStr& path : paths) sets_[set].Insert(path);
}

void WorkerEvents::SetPending(bool pending) {
  Hold hold(lock_);
  pending_ = pending;
  // Clearing the flag leaves the time of the last change as it was.
  if (pending) lastEventTime_ = GetTickCount();
}

bool WorkerEvents::TakeDue(TextList& folders) {
  Hold hold(lock_);
  // The unsigned difference survives the tick counter's wrap: from 4294967000 to 1704 is 2000 ms,
  // which is due.
  if (!pending_ || GetTickCount() - lastEventTime_ < kSilence) return false;
  pending_ = false;
  sets_[FOLDERS].Take(folders);
  return true;
}

DWORD WorkerEvents::SilenceTime() {
  Hold hold(lock_);
  const DWORD since = GetTickCount() - lastEventTime_;
  // With 500 ms passed the answer is 1550; the extra 50 lets a wait of that length end past the
  // limit TakeDue checks.
  return pending_ && since < kSilence ? kSilence + 50 - since : 0;
}

bool WorkerEvents::Take(Set set, TextList& paths) {
  Hold hold(lock_);
  return sets_[set].Take(paths);
}

bool WorkerEvents::TakeTouched(TextList& paths) { return Take(TOUCHED, paths); }
bool WorkerEvents::TakePinned(TextList& paths) { return Take(PINNED, paths); }
bool WorkerEvents::TakeUnpinned(TextList& paths) { return Take(UNPINNED, paths); }

AnsiStr WorkerEvents::TakeLastTouched() {
  Hold hold(lock_);
  // Copy and clear share one lock, so a Touch from another thread can't fall between them and be
  // lost.
  AnsiStr path = lastTouched_;
  lastTouched_.Clear();
  return path;
}

bool WorkerEvents::HasLastTouched() {
  Hold hold(lock_);
  return lastTouched_.IsValid();
}

}  // namespace Tyvo
