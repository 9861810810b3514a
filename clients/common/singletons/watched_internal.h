// The pattern of every watched accessor: one object of the type, built in place under the base
// library's lock for lazily created statics with the watcher's name as the lock site, destroyed at
// process exit.
#pragma once

#include <cstdlib>
#include <new>

#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

template <class T>
struct LazyCell {
  alignas(T) unsigned char storage[sizeof(T)];
  T* object = nullptr;

  static void Destroy() { Cell().object->~T(); }
  static LazyCell& Cell() {
    static LazyCell cell;  // trivially destructible: the object goes through Destroy
    return cell;
  }
};

template <class T>
T* WatchedLazyStatic(const char* watcher) {
  QivGuiBase::TimedCriticalSection& lock = QivGuiBase::GetLazyStaticLock();
  // A nested call (a constructor reaching another accessor) passes: the lock is re-entrant, and its
  // Enter then counts neither a wait nor a hold.
  lock.Enter(QivGuiBase::AnsiStr(watcher));
  LazyCell<T>& cell = LazyCell<T>::Cell();
  if (cell.object == nullptr) {
    cell.object = new (cell.storage) T();
    atexit(&LazyCell<T>::Destroy);
  }
  T* object = cell.object;
  // A hold past the lock's threshold is reported (event 500) after the lock is left.
  lock.Leave();
  return object;
}

}  // namespace CXCommon
