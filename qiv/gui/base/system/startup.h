// Bringing the base library up and down in a process: the start-up object, lazily built process-wide
// objects with their life state, per-thread record slots with a shared fallback record, the
// per-thread init-section flag, thread-exit handlers, the library's module handle and DllGetVersion.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <new>

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class TimedCriticalSection;

// Every module holds static instances; the first construction in the process runs the library
// start-up, every later one does nothing.
class QIVGUI_API BaseInitializer {
 public:
  BaseInitializer();
  ~BaseInitializer() {}
};

// Life state of a lazily built object. Code that can run while the process ends tests it with the
// mask LifeUsableMask and leaves the object alone once it reads LifeDestroyed.
enum LifeState : int32_t { LifeNotBuilt = 1, LifeAlive = 2, LifeDestroyed = 4 };
constexpr int32_t LifeUsableMask = 3;

// The untyped core of LazyStatic. Instances are constant-initialised, so their state reads
// LifeNotBuilt before any constructor of the library ran.
class QIVGUI_API LazyStaticBase {
 public:
  constexpr LazyStaticBase(void* (*create)(), void (*destroy)(void*)) : create_(create), destroy_(destroy) {}
  LazyStaticBase(const LazyStaticBase&) = delete;
  LazyStaticBase& operator=(const LazyStaticBase&) = delete;

  int32_t State() const { return state_.load(std::memory_order_acquire); }
  bool IsUsable() const { return (State() & LifeUsableMask) != 0; }
  bool IsDestroyed() const { return State() == LifeDestroyed; }

 protected:
  // Null when the object could not be built or is already destroyed.
  void* GetPointer() {
    void* object = object_.load(std::memory_order_acquire);
    return object != nullptr ? object : Build();
  }

 private:
  void* Build();
  static void DestroyAtExit(void* self);

  void* (*create_)();
  void (*destroy_)(void*);
  std::atomic<void*> object_{nullptr};
  std::atomic<int32_t> state_{LifeNotBuilt};
  std::atomic<int32_t> once_{0};  // 0 not begun, 1 building, 2 done
  std::atomic<uint32_t> builder_{0};
};

// A process-wide object built on first use; its destruction is registered for process end at the
// moment it is built, so objects go down in the reverse order of their construction.
template <class T>
class LazyStatic : public LazyStaticBase {
 public:
  constexpr LazyStatic() : LazyStaticBase(&Create, &Destroy) {}
  T* Get() { return static_cast<T*>(GetPointer()); }

 private:
  static void* Create() { return new (std::nothrow) T(); }
  static void Destroy(void* object) { delete static_cast<T*>(object); }
};

// The marker a slot holds once its thread's record has been released.
inline void* const kTornDownRecord = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));

// The untyped core of ThreadSlot.
class QIVGUI_API ThreadSlotBase {
 public:
  struct Ops {
    void* (*create)(DWORD threadId);  // a new record of the thread, or null
    void (*release)(void* record);
    void* (*createFallback)();
    void (*destroyFallback)(void*);
  };

  constexpr ThreadSlotBase(const Ops& ops, void (*exitHandler)(), int priority)
      : ops_(ops), exitHandler_(exitHandler), priority_(priority), fallback_(ops.createFallback, ops.destroyFallback) {}
  ThreadSlotBase(const ThreadSlotBase&) = delete;
  ThreadSlotBase& operator=(const ThreadSlotBase&) = delete;

  // The calling thread's record, created on first use, or the fallback record (null only after the
  // fallback itself is destroyed at process end). The thread's last error is unchanged.
  void* GetRecord();
  // The calling thread's record when it has one of its own; null otherwise. Creates nothing.
  void* PeekOwnRecord();
  // The shared record of the threads that cannot have their own.
  void* GetFallbackRecord();
  // Builds the slot (its storage index) now; the static initialisation calls it to fix the order.
  void Build();
  int32_t State() const { return slot_.State(); }
  int Priority() const { return priority_; }
  DWORD Index();

  // The work of the slot's exit handler: marks the thread's slot torn down, then releases the record.
  void ReleaseThreadRecord();

 private:
  struct Core {
    Core();
    ~Core();
    DWORD index;
  };
  class CoreStatic : public LazyStatic<Core> {};
  class FallbackStatic : public LazyStaticBase {
   public:
    constexpr FallbackStatic(void* (*create)(), void (*destroy)(void*)) : LazyStaticBase(create, destroy) {}
    void* Get() { return GetPointer(); }
  };
  static void ProcessEndAction(void* self);

  Ops ops_;
  void (*exitHandler_)();
  int priority_;
  CoreStatic slot_;
  FallbackStatic fallback_;
  std::atomic<bool> processEndRegistered_{false};
};

// A per-thread record of type T. T provides:
//   static T* CreateRecord(DWORD threadId);  // null when it cannot be allocated
//   static void ReleaseRecord(T* record);
//   T();                                     // the fallback record
// The slot's owner writes a plain exit handler that calls ReleaseThreadRecord of the slot and passes
// it here with the record's priority.
template <class T>
class ThreadSlot : public ThreadSlotBase {
 public:
  constexpr ThreadSlot(void (*exitHandler)(), int priority) : ThreadSlotBase(kOps, exitHandler, priority) {}
  T* Get() { return static_cast<T*>(GetRecord()); }
  T* PeekOwn() { return static_cast<T*>(PeekOwnRecord()); }
  T* Fallback() { return static_cast<T*>(GetFallbackRecord()); }

 private:
  static void* Create(DWORD threadId) { return T::CreateRecord(threadId); }
  static void Release(void* record) { T::ReleaseRecord(static_cast<T*>(record)); }
  static void* CreateFallback() { return new (std::nothrow) T(); }
  static void DestroyFallback(void* record) { delete static_cast<T*>(record); }
  static constexpr Ops kOps{&Create, &Release, &CreateFallback, &DestroyFallback};
};

// The per-thread flag that tells code it runs inside a module entry point.
struct QIVGUI_API InitSectionRecord {
  InitSectionRecord();  // the fallback record: carries the id of the thread that first used it
  static InitSectionRecord* CreateRecord(DWORD threadId);
  static void ReleaseRecord(InitSectionRecord* record);

  uint32_t threadId;
  bool inside;
};

QIVGUI_API void EnterInitSection();
QIVGUI_API void LeaveInitSection();  // a plain flag: one call clears it however often it was entered
QIVGUI_API bool IsInitSection();

// The process-wide lock under which modules build their own lazily created objects. Re-entrant.
QIVGUI_API TimedCriticalSection& GetLazyStaticLock();

// Thread-exit handlers, run in descending priority (INT_MAX counts as 0), equal priorities in
// registration order. Registration is true also when the list is already gone at process end; false
// only when an entry could not be allocated, in which case nothing was stored.
QIVGUI_API bool SetThreadExitHandler(void (*handler)(), int priority = 0);
QIVGUI_API void DoThreadExitHandler();
QIVGUI_API void DoThreadExitHandler(void (*handler)());
QIVGUI_API void DoThreadExitHandler(unsigned long threadId);
QIVGUI_API void DoThreadExitHandler(unsigned long threadId, void (*handler)());

// The library's module handle; null before the library's process attach.
QIVGUI_API HINSTANCE GetLibraryInstance();

}  // namespace QivGuiBase

#define DLLVER_PLATFORM_WINDOWS 0x00000001u
#define DLLVER_PLATFORM_NT 0x00000002u

typedef struct _DLLVERSIONINFO {
  DWORD cbSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformID;
} DLLVERSIONINFO;

typedef struct _DLLVERSIONINFO2 {
  DLLVERSIONINFO info1;
  DWORD dwFlags;
  ULONGLONG ullVersion;
} DLLVERSIONINFO2;

static_assert(sizeof(DLLVERSIONINFO2) == 32, "the larger form is recognised by its size");

extern "C" QIVGUI_API HRESULT DllGetVersion(DLLVERSIONINFO2* info);
