// The process's kernel objects and the table that maps HANDLE values to them.
//
// Every object a handle can name (events now; mutexes, semaphores, threads, processes, file mappings
// later) derives from KernelObject and is reference counted: each open handle holds one reference,
// and so does every call that is using the object (a wait keeps its objects alive even when another
// thread closes their handles meanwhile). Handle values are small multiples of 4 from 4 upwards, as
// on Windows, so they fit the 32-bit slots and decimal texts the suite passes them through.
#pragma once

#include <atomic>
#include <utility>

#include "plat/types.h"

namespace QivPlat {

// New kinds are added here as their facilities arrive; a handle of the wrong kind fails with
// ERROR_INVALID_HANDLE, as it does on Windows.
enum class ObjectType : uint32_t {
  Event = 1,
  Never = 2,  // what the current-process and current-thread pseudo handles wait on
  FileMapping = 3,
  Pipe = 4,  // either end of a named pipe
  Thread = 5,
  Token = 6,
  MessageQueue = 7,  // a thread's queue; never in the handle table
  Desktop = 8,
  WindowStation = 9,
  File = 10,  // a regular file or a directory opened by CreateFileW
  Find = 11,  // a listing of FindFirstFileW
  Process = 12,  // a process of the session opened by OpenProcess
  EventSource = 16,  // not waitable; closed by DeregisterEventSource
  AnonymousPipe = 17,  // either end of a host pipe made by CreatePipe
  Mutex = 18,
  Semaphore = 19,
  Snapshot = 20,  // a Tool Help snapshot; not waitable
};

class KernelObject {
 public:
  explicit KernelObject(ObjectType type) : type_(type) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectType Type() const { return type_; }
  // Whether the wait functions accept the object (see waitable.h).
  virtual bool IsWaitable() const { return false; }
  // The host descriptor of an object whose bytes a file mapping can hold (a regular file), with what
  // it allows; -1 for every other object.
  virtual int MappableDescriptor(bool& readable, bool& writable) const {
    readable = writable = false;
    return -1;
  }

  // The host descriptor on which a security descriptor written on the object is applied (a file or
  // directory); -1 for objects that live in the user's runtime directory or in the process.
  virtual int SecuredDescriptor() const { return -1; }

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Fails once the last reference is gone: a table that finds objects by name may still see an
  // object whose destructor has not yet removed it.
  bool TryAddRef() {
    LONG n = refs_.load(std::memory_order_relaxed);
    while (n > 0) {
      if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~KernelObject() = default;

 private:
  std::atomic<LONG> refs_{1};
  const ObjectType type_;
};

// Holds one reference for a scope.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(T* object) : object_(object) {}  // adopts a reference
  ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { Reset(); }

  void Reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }
  T* Detach() { return std::exchange(object_, nullptr); }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

inline HANDLE CurrentProcessPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
inline bool IsPseudoHandle(HANDLE handle) {
  return handle == CurrentProcessPseudoHandle() || handle == CurrentThreadPseudoHandle();
}

// Enters the object into the table, taking over the caller's reference. On failure (the table is
// full) the reference is dropped, the last error set and null returned.
HANDLE InsertHandle(KernelObject* object);

// The object a handle names, with a new reference; null with ERROR_INVALID_HANDLE when the handle is
// not open (pseudo handles are not in the table either).
KernelObject* ReferenceHandle(HANDLE handle);

// The same, restricted to one kind of object.
template <class T>
ObjectRef<T> ReferenceHandleAs(HANDLE handle, ObjectType type);

// Removes the handle from the table and drops its reference; false with ERROR_INVALID_HANDLE when
// the handle is not open.
bool RemoveHandle(HANDLE handle);

void SetInvalidHandleError();

template <class T>
ObjectRef<T> ReferenceHandleAs(HANDLE handle, ObjectType type) {
  KernelObject* object = ReferenceHandle(handle);
  if (!object) return {};
  if (object->Type() != type) {
    object->Release();
    SetInvalidHandleError();
    return {};
  }
  return ObjectRef<T>(static_cast<T*>(object));
}

}  // namespace QivPlat
