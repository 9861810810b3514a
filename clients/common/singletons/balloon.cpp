// The balloon queue: see CXShowBalloon in lazyobjects.h.
#include <atomic>

#include "clients/common/singletons/lazyobjects.h"

namespace CXCommon {
namespace {
std::atomic<CXShowBalloon::Sender> g_sender{nullptr};
}  // namespace

// The release store pairs with the acquire load in SetActive, so what was written before the
// sender was set is visible to the thread that calls it.
void CXShowBalloon::SetSender(Sender sender) { g_sender.store(sender, std::memory_order_release); }

CXShowBalloon::CXShowBalloon() { InitializeCriticalSection(&lock_); }
CXShowBalloon::~CXShowBalloon() { DeleteCriticalSection(&lock_); }

void CXShowBalloon::Add(const QivGuiBase::AnsiStr& line) {
  EnterCriticalSection(&lock_);
  queue_.push_back(line);
  const bool active = active_;
  LeaveCriticalSection(&lock_);
  if (active) SetActive(true);
}

void CXShowBalloon::SetActive(bool on) {
  std::vector<QivGuiBase::AnsiStr> lines;
  EnterCriticalSection(&lock_);
  active_ = on;
  // The swap takes the whole queue under the lock, so each line goes to one caller only, and the
  // sender then runs without holding up other threads. Lines taken while no sender is set are
  // dropped.
  if (on) lines.swap(queue_);
  LeaveCriticalSection(&lock_);
  if (lines.empty()) return;
  const Sender sender = g_sender.load(std::memory_order_acquire);
  if (sender != nullptr) sender(lines);
}

bool CXShowBalloon::IsActive() const {
  EnterCriticalSection(&lock_);
  const bool active = active_;
  LeaveCriticalSection(&lock_);
  return active;
}

size_t CXShowBalloon::GetQueueLength() const {
  EnterCriticalSection(&lock_);
  const size_t length = queue_.size();
  LeaveCriticalSection(&lock_);
  return length;
}

}  // namespace CXCommon
