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
//
// A "Global\" event that root creates is machine-wide: a FIFO of that name in the machine runtime
// directory (QIVPLAT_MACHINE_RUNTIME, /run/qivplat by default, root's and 0755), mode 0622, so any
// user's SetEvent writes a byte into it and nobody but root can make, replace or read it. Its
// creator reads it: a wait that finds bytes there drains them all, so several signals before one
// wait give one wake-up, as an auto-reset event does. The creator holds a lock beside the FIFO; the
// FIFO of a creator that is gone is taken over, a live one's gives ERROR_ALREADY_EXISTS with a handle
// that signals it. Anyone opening the name while the FIFO is there gets such a handle; a wait on it
// is never satisfied, since only the creator may read.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
  // A machine-wide event over its FIFO: read by its creator (lock held), else only written.
  Event(int fifo, int lock, bool reader)
      : Waitable(ObjectType::Event), manualReset_(false), own_(0), slot_(nullptr), index_(-1), fifo_(fifo),
        lock_(lock), reader_(reader) {}

  // Under the dispatcher lock (and the shared lock, which the waits take, when named).
  bool IsSignalledForLocked(DWORD) const override {
    if (Signal() != 0) return true;
    if (fifo_ >= 0) {
      if (!reader_) return false;
      pollfd ready{fifo_, POLLIN, 0};
      if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) return true;
      if (!watch_) StartWatchLocked();
      return false;
    }
    if (slot_ && !watch_) StartWatchLocked();
    return false;
  }
  bool AcquireLocked(DWORD) override {
    if (!manualReset_) Signal() = 0;
    if (fifo_ >= 0 && reader_) {
      char drained[256];
      while (read(fifo_, drained, sizeof(drained)) > 0) {
      }
    }
    return false;
  }

  int Fifo() const { return fifo_; }

  void Set() {
    if (fifo_ >= 0 && !reader_) {
      const char one = 1;
      (void)!write(fifo_, &one, 1);  // a full FIFO is signalled already
      return;
    }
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
  const int fifo_ = -1;
  const int lock_ = -1;
  const bool reader_ = false;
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
    int fifo = -1;
    {
      DispatcherLock lock;
      Event* object = watch->object;
      if (object && object->Fifo() >= 0) {
        fifo = object->Fifo();
        object->SatisfyWaitersLocked();
      } else if (object) {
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
    if (fifo >= 0) {
      // Should the object go meanwhile, the poll ends at once on the closed descriptor (or
      // within the bound) and the next round finds it gone.
      pollfd ready{fifo, POLLIN, 0};
      poll(&ready, 1, 50);
      continue;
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
  if (fifo_ >= 0) {
    {
      DispatcherLock lock;
      if (watch_) {
        watch_->object = nullptr;
        watch_->Release();
      }
    }
    close(fifo_);
    if (lock_ >= 0) close(lock_);
    return;
  }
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

// The machine-wide events' directory: made by root when missing, and trusted only while it is root's
// and no one else may write it.
std::string MachineRuntime(bool create) {
  const char* named = std::getenv("QIVPLAT_MACHINE_RUNTIME");
  const std::string dir = named != nullptr && named[0] == '/' ? named : "/run/qivplat";
  if (create && mkdir(dir.c_str(), 0755) == 0) chmod(dir.c_str(), 0755);
  struct stat facts {};
  if (lstat(dir.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != 0 || (facts.st_mode & 022) != 0) {
    return std::string();
  }
  return dir;
}

// The FIFO's path of a "Global\" name; empty for another name or one that is no plain file name.
std::string GlobalFifoPath(std::u16string_view name, bool create) {
  static constexpr std::u16string_view kGlobal = u"Global\\";
  if (name.substr(0, kGlobal.size()) != kGlobal) return std::string();
  std::string file;
  for (char16_t unit : name.substr(kGlobal.size())) {
    if (unit < 0x20 || unit >= 0x7F || unit == u'/' || unit == u'\\') return std::string();
    file.push_back(static_cast<char>(unit));
  }
  if (file.empty() || file == "." || file == "..") return std::string();
  const std::string dir = MachineRuntime(create);
  return dir.empty() ? std::string() : dir + "/" + file;
}

// A handle that signals the machine-wide event whose FIFO is at path; null (last error set) when no
// creator reads it.
Event* OpenGlobalWriter(const std::string& path) {
  const int fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat facts {};
  if (fifo < 0 || fstat(fifo, &facts) != 0 || !S_ISFIFO(facts.st_mode) || facts.st_uid != 0) {
    if (fifo >= 0) close(fifo);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto* event = new (std::nothrow) Event(fifo, -1, false);
  if (!event) {
    close(fifo);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return event;
}

// Root's machine-wide event at path: its FIFO made anew unless a live creator holds it (then a
// writer with existed set).
Event* CreateGlobal(const std::string& path, bool& existed) {
  existed = false;
  const std::string lockPath = path + ".lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    existed = true;
    return OpenGlobalWriter(path);
  }
  // The creator before is gone: its FIFO (or whatever lies under the name) is replaced.
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0622) != 0 || chmod(path.c_str(), 0622) != 0) {
    close(lock);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fifo < 0) {
    close(lock);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* event = new (std::nothrow) Event(fifo, lock, true);
  if (!event) {
    close(fifo);
    close(lock);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return event;
}

HANDLE CreateEventObject(bool manualReset, bool initialState, LPCWSTR name) {
  Event* event = nullptr;
  bool existed = false;
  if (!name || !*name) {
    event = new (std::nothrow) Event(manualReset, initialState);
    if (!event) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } else if (const std::string fifo = GlobalFifoPath(name, geteuid() == 0); !fifo.empty() &&
             (geteuid() == 0 || access(fifo.c_str(), F_OK) == 0)) {
    // Root makes the machine-wide event; anyone else may only signal the one root made.
    event = geteuid() == 0 ? CreateGlobal(fifo, existed) : OpenGlobalWriter(fifo);
    if (event && geteuid() != 0) existed = true;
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
  const std::string fifo = GlobalFifoPath(name, false);
  if (!fifo.empty() && access(fifo.c_str(), F_OK) == 0) {
    Event* writer = OpenGlobalWriter(fifo);
    if (!writer) return nullptr;
    HANDLE handle = InsertHandle(writer);
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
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
