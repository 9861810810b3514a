// Events: manual-reset and auto-reset, unnamed or named.
//
// An unnamed event's state is a word of its own object. A named event's state is a slot in a table
// shared by this user's processes, the runtime directory's "events" file, laid out like the named
// mutexes' table: name, signal word, a sequence word bumped at every SetEvent, and the processes that
// hold the name (pid and start time, so a process that ended without closing its handles no longer
// keeps the name). The table's robust process-shared lock is taken inside the dispatcher lock around
// every check-and-take (LockSharedEventsLocked, called by LockSharedObjectsLocked), so an auto-reset
// event is consumed by exactly one wait in all processes. A SetEvent satisfies the waits of its own
// process at once; a process with a blocked wait on a named event keeps a watcher thread sleeping on
// the slot's sequence word (a shared futex), which satisfies its waits after a SetEvent elsewhere.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "kernel/namedtable.h"
#include "kernel/waitable.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"

namespace QivPlat {
namespace {

struct EventState {
  uint32_t signalled;
  uint32_t manualReset;
};
using Slot = NamedSlot<EventState>;
using EventTable = NamedTable<EventState>;
constinit EventTable g_events("events", 0x51455654 /* "QEVT" */, 1);

struct EventWatch;

class Event final : public Waitable {
 public:
  // An unnamed event over its own state, or a named one over its slot in the table.
  Event(bool manualReset, bool signalled)
      : Waitable(ObjectType::Event), manualReset_(manualReset), own_(signalled ? 1 : 0), slot_(nullptr), index_(-1) {}
  Event(Slot* slot, int index)
      : Waitable(ObjectType::Event), manualReset_(slot->state.manualReset != 0), own_(0), slot_(slot), index_(index) {}

  // Under the dispatcher lock (and the shared lock, which the waits take, when named).
  bool IsSignalledForLocked(DWORD) const override {
    if (Signal() != 0) return true;
    if (slot_ && !watch_) StartWatchLocked();
    return false;
  }
  bool AcquireLocked(DWORD) override {
    if (!manualReset_) Signal() = 0;
    return false;
  }

  void Set() {
    DispatcherLock lock;
    LockSharedObjectsLocked();
    Signal() = 1;
    if (slot_) slot_->sequence.fetch_add(1, std::memory_order_release);
    UnlockSharedObjectsLocked();
    if (slot_) syscall(SYS_futex, &slot_->sequence, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    SatisfyWaitersLocked();
  }
  void Reset() {
    DispatcherLock lock;
    LockSharedObjectsLocked();
    Signal() = 0;
    UnlockSharedObjectsLocked();
  }
  // Releases the threads of this process waiting at this moment (one of them for an auto-reset
  // event) and leaves the event reset.
  void Pulse() {
    DispatcherLock lock;
    LockSharedObjectsLocked();
    Signal() = 1;
    UnlockSharedObjectsLocked();
    SatisfyWaitersLocked();
    LockSharedObjectsLocked();
    Signal() = 0;
    UnlockSharedObjectsLocked();
  }

  Slot* GetSlot() const { return slot_; }
  void WatchedLocked(EventWatch* watch) { watch_ = watch; }

 private:
  ~Event() override;
  void StartWatchLocked() const;
  uint32_t& Signal() const { return slot_ ? slot_->state.signalled : own_; }

  const bool manualReset_;
  mutable uint32_t own_;  // under the dispatcher lock
  Slot* const slot_;
  const int index_;
  mutable EventWatch* watch_ = nullptr;  // under the dispatcher lock
};

struct EventWatch {
  std::atomic<int> refs{2};
  Event* object;  // null once the object is gone; under the dispatcher lock
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// The process's one object per named slot, so every handle to a name in the process shares it.
Event* g_named[kNamedSlots];

// Sleeps on the slot's sequence word while the object has waits; the bounded sleep only keeps the
// thread from outliving the waits by long.
void* Watch(void* parameter) {
  auto* watch = static_cast<EventWatch*>(parameter);
  for (;;) {
    std::atomic<uint32_t>* word = nullptr;
    uint32_t seen = 0;
    {
      DispatcherLock lock;
      Event* object = watch->object;
      if (object) {
        word = &object->GetSlot()->sequence;
        seen = word->load(std::memory_order_acquire);
        object->SatisfyWaitersLocked();
      }
      if (!object || !object->HasWaitersLocked()) {
        if (object) {
          object->WatchedLocked(nullptr);
          watch->Release();  // the object's share: it no longer knows the watch
        }
        break;
      }
    }
    const timespec pause{0, 50 * 1000 * 1000};
    syscall(SYS_futex, word, FUTEX_WAIT, seen, &pause, nullptr, 0);
  }
  watch->Release();
  return nullptr;
}

void Event::StartWatchLocked() const {
  auto* watch = new (std::nothrow) EventWatch;
  if (!watch) return;
  watch->object = const_cast<Event*>(this);
  if (StartWatchThread(Watch, watch)) watch_ = watch;
  else delete watch;
}

Event::~Event() {
  if (!slot_) return;
  DispatcherLock lock;
  if (watch_) {
    watch_->object = nullptr;
    watch_->Release();
  }
  // A new object may already stand for the name (made while this one was going): it keeps the
  // process's place among the holders.
  if (g_named[index_] != this) return;
  g_named[index_] = nullptr;
  EventTable::Table* table = g_events.Loaded();
  LockNamedTable(&table->head);
  EventTable::ReleaseLocked(*slot_);
  UnlockNamedTable(&table->head);
}

// "Local\" names the session's namespace, which is the one unprefixed names live in.
std::u16string_view NamespaceName(std::u16string_view text) {
  static constexpr std::u16string_view kLocal = u"Local\\";
  if (text.substr(0, kLocal.size()) == kLocal) text.remove_prefix(kLocal.size());
  return text;
}

// The process's object for a name, with a new reference; the slot is made when create and no live
// process holds the name. Under nothing; takes the dispatcher and the table lock.
Event* FindNamed(std::u16string_view name, bool create, bool manualReset, bool initialState, bool& existed) {
  existed = false;
  EventTable::Table* table = g_events.Open();
  if (!table) return nullptr;
  DispatcherLock dispatcher;
  return g_events.FindObjectLocked(
      table, name, create, g_named,
      [&](Slot& slot) {
        slot.state.manualReset = manualReset ? 1 : 0;
        slot.state.signalled = initialState ? 1 : 0;
      },
      [](Slot& slot, int index) { return new (std::nothrow) Event(&slot, index); }, existed);
}

bool CheckName(std::u16string_view name) {
  if (name.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

HANDLE CreateEventObject(bool manualReset, bool initialState, LPCWSTR name) {
  Event* event = nullptr;
  bool existed = false;
  if (!name || !*name) {
    event = new (std::nothrow) Event(manualReset, initialState);
    if (!event) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } else {
    const std::u16string_view key = NamespaceName(name);
    if (!CheckName(key)) return nullptr;
    if (!g_events.Open()) {
      // Without the shared table (no runtime directory, as when it is removed while the process
      // ends) the event is still made, as this process's own: code that only signals itself keeps
      // working, and no other process can find the name.
      event = new (std::nothrow) Event(manualReset, initialState);
      if (!event) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } else {
      event = FindNamed(key, true, manualReset, initialState, existed);
    }
  }
  if (!event) return nullptr;
  HANDLE handle = InsertHandle(event);
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEventObject(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string_view key = NamespaceName(name);
  if (!CheckName(key)) return nullptr;
  bool existed = false;
  Event* event = FindNamed(key, false, false, false, existed);
  if (!event) return nullptr;
  HANDLE handle = InsertHandle(event);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

// The name's bytes are taken one to one as characters, which is exact for the ASCII names the suite
// gives its events.
std::u16string Widen(LPCSTR name) {
  std::u16string wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return wide;
}

ObjectRef<Event> ReferenceEvent(HANDLE handle) { return ReferenceHandleAs<Event>(handle, ObjectType::Event); }

}  // namespace

void LockSharedEventsLocked() { g_events.LockShared(); }

void UnlockSharedEventsLocked() { g_events.UnlockShared(); }

}  // namespace QivPlat

using namespace QivPlat;

namespace {
std::atomic<bool> g_eventCreationFails{false};

bool EventCreationRefused() {
  if (!g_eventCreationFails.load(std::memory_order_relaxed)) return false;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return true;
}
}  // namespace

void QivPlat::SetEventCreationFails(bool fail) { g_eventCreationFails.store(fail, std::memory_order_relaxed); }

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  (void)attributes;
  if (EventCreationRefused()) return nullptr;
  return CreateEventObject(manualReset != FALSE, initialState != FALSE, name);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  (void)attributes;
  if (EventCreationRefused()) return nullptr;
  if (!name) return CreateEventObject(manualReset != FALSE, initialState != FALSE, nullptr);
  return CreateEventObject(manualReset != FALSE, initialState != FALSE, Widen(name).c_str());
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access) {
  (void)attributes;
  (void)access;
  if (flags & ~(CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (EventCreationRefused()) return nullptr;
  return CreateEventObject((flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0, name);
}

HANDLE WINAPI OpenEventW(DWORD access, BOOL inherit, LPCWSTR name) {
  (void)access;
  (void)inherit;
  return OpenEventObject(name);
}

HANDLE WINAPI OpenEventA(DWORD access, BOOL inherit, LPCSTR name) {
  (void)access;
  (void)inherit;
  if (!name) return OpenEventObject(nullptr);
  return OpenEventObject(Widen(name).c_str());
}

BOOL WINAPI SetEvent(HANDLE handle) {
  ObjectRef<Event> event = ReferenceEvent(handle);
  if (!event) return FALSE;
  event->Set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  ObjectRef<Event> event = ReferenceEvent(handle);
  if (!event) return FALSE;
  event->Reset();
  return TRUE;
}

BOOL WINAPI PulseEvent(HANDLE handle) {
  ObjectRef<Event> event = ReferenceEvent(handle);
  if (!event) return FALSE;
  event->Pulse();
  return TRUE;
}
