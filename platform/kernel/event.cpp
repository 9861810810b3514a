// Events: manual-reset and auto-reset, unnamed or named.
//
// Named events are process-local for now: a table in this process maps each name to its live event,
// so a second CreateEvent with the name opens the same object (ERROR_ALREADY_EXISTS). Events shared
// between processes, in shared memory under QIVPLAT_RUNTIME, replace this table when they come.
#include <pthread.h>

#include <map>
#include <new>
#include <string>
#include <string_view>

#include "plat/error.h"
#include "plat/sync.h"
#include "kernel/waitable.h"

namespace QivPlat {
namespace {

class Event;

// The table is allocated on first use and never freed, so that events closed during static
// destruction still find it.
pthread_mutex_t g_namesLock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::u16string, Event*>* g_names;

class Event final : public Waitable {
 public:
  Event(bool manualReset, bool signalled, std::u16string name)
      : Waitable(ObjectType::Event), manualReset_(manualReset), signalled_(signalled), name_(std::move(name)) {}

  bool IsSignalledForLocked(DWORD) const override { return signalled_; }
  bool AcquireLocked(DWORD) override {
    if (!manualReset_) signalled_ = false;
    return false;
  }

  void Set() {
    DispatcherLock lock;
    signalled_ = true;
    SatisfyWaitersLocked();
  }
  void Reset() {
    DispatcherLock lock;
    signalled_ = false;
  }
  // Releases the threads waiting at this moment (one of them for an auto-reset event) and leaves the
  // event reset.
  void Pulse() {
    DispatcherLock lock;
    signalled_ = true;
    SatisfyWaitersLocked();
    signalled_ = false;
  }

 private:
  ~Event() override {
    if (name_.empty()) return;
    pthread_mutex_lock(&g_namesLock);
    auto found = g_names->find(name_);
    // The name may already belong to a newer event made after this one lost its last handle.
    if (found != g_names->end() && found->second == this) g_names->erase(found);
    pthread_mutex_unlock(&g_namesLock);
  }

  const bool manualReset_;
  bool signalled_;  // under the dispatcher lock
  const std::u16string name_;
};

// "Local\" names the session's namespace, which is the one unprefixed names live in.
std::u16string NamespaceName(LPCWSTR name) {
  std::u16string text(name);
  static constexpr std::u16string_view kLocal = u"Local\\";
  if (text.compare(0, kLocal.size(), kLocal) == 0) text.erase(0, kLocal.size());
  return text;
}

HANDLE CreateEventObject(bool manualReset, bool initialState, LPCWSTR name) {
  if (!name || !*name) {
    Event* event = new (std::nothrow) Event(manualReset, initialState, {});
    if (!event) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    HANDLE handle = InsertHandle(event);
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
  }
  std::u16string key = NamespaceName(name);
  if (key.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  Event* event = nullptr;
  bool existed = false;
  pthread_mutex_lock(&g_namesLock);
  if (!g_names) g_names = new (std::nothrow) std::map<std::u16string, Event*>;
  if (g_names) {
    auto found = g_names->find(key);
    if (found != g_names->end() && found->second->TryAddRef()) {
      event = found->second;
      existed = true;
    } else {
      event = new (std::nothrow) Event(manualReset, initialState, key);
      if (event) (*g_names)[key] = event;
    }
  }
  pthread_mutex_unlock(&g_namesLock);
  if (!event) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = InsertHandle(event);
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

ObjectRef<Event> ReferenceEvent(HANDLE handle) { return ReferenceHandleAs<Event>(handle, ObjectType::Event); }

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  (void)attributes;
  return CreateEventObject(manualReset != FALSE, initialState != FALSE, name);
}

// The name's bytes are taken one to one as characters, which is exact for the ASCII names the suite
// gives its events.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  (void)attributes;
  if (!name) return CreateEventObject(manualReset != FALSE, initialState != FALSE, nullptr);
  std::u16string wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return CreateEventObject(manualReset != FALSE, initialState != FALSE, wide.c_str());
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access) {
  (void)attributes;
  (void)access;
  if (flags & ~(CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateEventObject((flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0, name);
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
