// Timeouts: thread timers without window, found again through a process-wide table by timer id.

#include "qiv/gui/gui/desktop/timeout.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "plat/winuser.h"

namespace QivGuiGui {

struct TimeoutRecord {
  UINT_PTR id = 0;
  bool busy = false;
  Timeout* owner = nullptr;
};

namespace {

struct TimerTable {
  std::recursive_mutex lock;
  std::unordered_map<UINT_PTR, TimeoutRecord*> records;
};

TimerTable& Table() {
  static TimerTable* table = new TimerTable;
  return *table;
}

}  // namespace

struct TimeoutCall {
  static bool Expire(Timeout* t) { return t->Expire(); }
};

namespace {

void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  TimeoutRecord* record;
  {
    std::lock_guard<std::recursive_mutex> hold(Table().lock);
    auto found = Table().records.find(id);
    if (found == Table().records.end() || found->second->busy) return;
    record = found->second;
    record->busy = true;
  }
  // Called outside the lock: the operation may start or end other timeouts.
  const bool done = TimeoutCall::Expire(record->owner);
  std::lock_guard<std::recursive_mutex> hold(Table().lock);
  if (record->owner == nullptr) {
    // The owner was destroyed by its own operation and left the record to be freed here.
    delete record;
    return;
  }
  if (done && record->id != 0) {
    Table().records.erase(record->id);
    KillTimer(nullptr, record->id);
    record->id = 0;
  }
  record->busy = false;
}

}  // namespace

Timeout::Timeout(unsigned milliseconds) {
  record_ = new (std::nothrow) TimeoutRecord;
  if (record_ == nullptr) return;
  record_->owner = this;
  record_->id = SetTimer(nullptr, 0, milliseconds, &TimerProc);
  if (record_->id != 0) {
    std::lock_guard<std::recursive_mutex> hold(Table().lock);
    Table().records[record_->id] = record_;
  }
}

Timeout::~Timeout() {
  if (record_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(Table().lock);
  if (record_->id != 0) {
    Table().records.erase(record_->id);
    KillTimer(nullptr, record_->id);
    record_->id = 0;
  }
  if (record_->busy) {
    record_->owner = nullptr;
    return;
  }
  delete record_;
}

bool Timeout::IsRunning() const {
  std::lock_guard<std::recursive_mutex> hold(Table().lock);
  return record_ != nullptr && record_->id != 0;
}

}  // namespace QivGuiGui
