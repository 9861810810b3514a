// The tables of named kernel objects shared by this user's processes (named mutexes, named events):
// one file per kind in the runtime directory, mapped by every process that uses a name of that kind,
// under a robust process-shared lock.
//
// A slot holds the name, a sequence word that the kind bumps at every change other processes must
// see (their watcher threads sleep on it, a shared futex), the kind's own state, and the processes
// that hold the name (pid and start time, so a process that ended without closing its handles no
// longer keeps it). A slot is free again once no live process holds it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "plat/error.h"
#include "plat/sync.h"
#include "plat/types.h"

namespace QivPlat {

constexpr unsigned kNamedSlots = 256;
constexpr unsigned kNamedHolders = 32;

struct NamedHolder {
  uint32_t pid;
  uint32_t pad;
  uint64_t start;
};

template <class State>
struct NamedSlot {
  uint32_t used;
  std::atomic<uint32_t> sequence;
  State state;
  uint32_t holderCount;
  uint32_t nameLength;
  NamedHolder holders[kNamedHolders];
  char16_t name[MAX_PATH];
};

struct NamedTableHead {
  std::atomic<uint32_t> magic;
  uint32_t version;
  pthread_mutex_t lock;
};

// Maps the runtime directory's file of a table of size bytes; a file whose magic or version differ
// is made fresh, with its lock. Null with the error set.
NamedTableHead* MapNamedTable(const char* file, size_t size, uint32_t magic, uint32_t version);
void LockNamedTable(NamedTableHead* head);
inline void UnlockNamedTable(NamedTableHead* head) { pthread_mutex_unlock(&head->lock); }

uint32_t CurrentPid();
// Whether the holder's process still runs (the same process, not a later one with its pid).
bool NamedHolderAlive(const NamedHolder& holder);
// The start time that identifies this process among a slot's holders.
uint64_t CurrentStartTicks();
// Runs thread(parameter) on a small detached thread; false when none could be made.
bool StartWatchThread(void* (*thread)(void*), void* parameter);

template <class State>
class NamedTable {
 public:
  using Slot = NamedSlot<State>;
  struct Table {
    NamedTableHead head;
    Slot slots[kNamedSlots];
  };

  constexpr NamedTable(const char* file, uint32_t magic, uint32_t version)
      : file_(file), magic_(magic), version_(version) {}

  // The table, mapped on first use; null with the error set.
  Table* Open() {
    if (Table* table = table_.load(std::memory_order_acquire)) return table;
    std::lock_guard<std::mutex> hold(open_);
    if (Table* table = table_.load(std::memory_order_acquire)) return table;
    auto* table = reinterpret_cast<Table*>(MapNamedTable(file_, sizeof(Table), magic_, version_));
    if (table != nullptr) table_.store(table, std::memory_order_release);
    return table;
  }
  // The table once mapped, else null.
  Table* Loaded() const { return table_.load(std::memory_order_acquire); }

  // The lock the dispatcher takes around every check-and-take, nested per thread. The table locked at
  // the outermost call is the one unlocked: another thread may map the table between the two.
  void LockShared() {
    if (t_depth++ != 0) return;
    t_locked = Loaded();
    if (t_locked != nullptr) LockNamedTable(&t_locked->head);
  }
  void UnlockShared() {
    if (--t_depth != 0) return;
    if (t_locked != nullptr) UnlockNamedTable(&t_locked->head);
    t_locked = nullptr;
  }

  // Under the table's lock, with processObject(i) telling whether this process still has an object
  // for slot i. The slot of name with this process among its holders; when no live process holds the
  // name and create, a cleared slot (fresh). -1 with the error otherwise: ERROR_FILE_NOT_FOUND,
  // ERROR_NO_SYSTEM_RESOURCES when the table or the slot's holders are full.
  template <class ProcessObject>
  int ClaimLocked(Table* table, std::u16string_view name, bool create, ProcessObject processObject, bool& fresh,
                  DWORD& error) {
    fresh = false;
    int found = -1;
    int freeSlot = -1;
    for (unsigned i = 0; i < kNamedSlots; ++i) {
      Slot& slot = table->slots[i];
      if (!slot.used) {
        if (freeSlot < 0) freeSlot = static_cast<int>(i);
        continue;
      }
      if (slot.nameLength == name.size() && std::u16string_view(slot.name, slot.nameLength) == name) {
        found = static_cast<int>(i);
        break;
      }
    }
    const uint32_t pid = CurrentPid();
    if (found >= 0) {
      // Holders that ended without closing their handles no longer keep the name.
      Slot& slot = table->slots[found];
      for (uint32_t i = 0; i < slot.holderCount;) {
        if (slot.holders[i].pid != pid && !NamedHolderAlive(slot.holders[i]))
          slot.holders[i] = slot.holders[--slot.holderCount];
        else
          ++i;
      }
      if (slot.holderCount == 0 && !processObject(found)) {
        slot.used = 0;
        if (freeSlot < 0 || found < freeSlot) freeSlot = found;
        found = -1;
      }
    }
    if (found < 0 && (!create || freeSlot < 0)) {
      error = create ? ERROR_NO_SYSTEM_RESOURCES : ERROR_FILE_NOT_FOUND;
      return -1;
    }
    const int index = found >= 0 ? found : freeSlot;
    Slot& slot = table->slots[index];
    if (found < 0) {
      // The sequence word goes on counting, so a watcher still asleep on it from the name before wakes.
      const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
      memset(static_cast<void*>(&slot), 0, sizeof slot);
      slot.sequence.store(sequence + 1, std::memory_order_relaxed);
      slot.used = 1;
      slot.nameLength = static_cast<uint32_t>(name.size());
      memcpy(slot.name, name.data(), name.size() * sizeof(char16_t));
      fresh = true;
    }
    bool listed = false;
    for (uint32_t i = 0; i < slot.holderCount && !listed; ++i) listed = slot.holders[i].pid == pid;
    if (!listed) {
      if (slot.holderCount == kNamedHolders) {
        error = ERROR_NO_SYSTEM_RESOURCES;
        return -1;
      }
      slot.holders[slot.holderCount++] = NamedHolder{pid, 0, CurrentStartTicks()};
    }
    return index;
  }

  // Under the dispatcher lock (the table's lock is taken here). The process's object for name in
  // named, the one per slot that every handle of the process shares, with a new reference: a live one
  // is shared, else make(slot, index) makes it, after init(slot) when the slot is fresh (existed
  // false). Null with the error set.
  template <class Object, class Init, class Make>
  Object* FindObjectLocked(Table* table, std::u16string_view name, bool create, Object* (&named)[kNamedSlots],
                           Init init, Make make, bool& existed) {
    existed = false;
    LockNamedTable(&table->head);
    bool fresh = false;
    DWORD error = ERROR_SUCCESS;
    const int index = ClaimLocked(table, name, create, [&named](int i) { return named[i] != nullptr; }, fresh, error);
    Object* object = nullptr;
    if (index >= 0) {
      Slot& slot = table->slots[index];
      existed = !fresh;
      if (fresh) init(slot);
      object = named[index];
      // An object on its way out still keeps its slot; the new one takes its place in named.
      if (object && !object->TryAddRef()) object = nullptr;
      if (!object) {
        object = make(slot, index);
        if (object) {
          named[index] = object;
        } else {
          if (!named[index]) ReleaseLocked(slot);
          error = ERROR_NOT_ENOUGH_MEMORY;
        }
      }
    }
    UnlockNamedTable(&table->head);
    if (!object) SetLastError(error);
    return object;
  }

  // Under the table's lock: this process no longer holds the slot, which is free once nobody does.
  static void ReleaseLocked(Slot& slot) {
    const uint32_t pid = CurrentPid();
    for (uint32_t i = 0; i < slot.holderCount; ++i) {
      if (slot.holders[i].pid == pid) {
        slot.holders[i] = slot.holders[--slot.holderCount];
        break;
      }
    }
    if (slot.holderCount == 0) slot.used = 0;
  }

 private:
  const char* const file_;
  const uint32_t magic_;
  const uint32_t version_;
  std::atomic<Table*> table_{nullptr};
  std::mutex open_;
  static inline thread_local int t_depth = 0;
  static inline thread_local Table* t_locked = nullptr;
};

}  // namespace QivPlat
