// The process-wide tables from window handles to the implementation objects of windows and of
// controls, kept in the "WindowImp" and "ControlImp" instance lists.
#pragma once

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/gui/module/instancelist.h"

namespace QivGuiGui {

// One table over an instance list: a singly linked list, newest first, under the list's lock. A
// lookup moves the node it finds to the head unless a walk is running; a node taken out while a walk
// runs is only marked and freed once the last walk ends, so the walk can go on past it and no lookup
// ever returns it.
class QIVGUI_API HandleTable {
 public:
  explicit HandleTable(InstanceClass which) : which_(which) {}

  bool Insert(HWND key, void* value);
  void* Find(HWND key);
  // Takes out every node of the key (or of the value); true when there was one.
  bool RemoveKey(HWND key);
  bool RemoveValue(const void* value);
  // Calls visit for each live node in table order until it returns false; the lock is held for the
  // whole walk, so visit may look up and remove, but the list does not change under it.
  template <class Visit>
  void* Walk(Visit&& visit);
  unsigned Count();

  // Where the lock and the walk counter live.
  InstanceList* List() const { return GetInstanceList(which_); }

 private:
  void BeginWalk();
  void EndWalk();
  struct Cursor;
  void* First(Cursor& c);
  void* Next(Cursor& c);

  struct Cursor {
    void* node = nullptr;
    HWND key = nullptr;
  };

  InstanceClass which_;
};

template <class Visit>
void* HandleTable::Walk(Visit&& visit) {
  BeginWalk();
  Cursor c;
  void* found = nullptr;
  for (void* value = First(c); value != nullptr; value = Next(c)) {
    if (!visit(c.key, value)) {
      found = value;
      break;
    }
  }
  EndWalk();
  return found;
}

// The two tables of the windowing library.
QIVGUI_API HandleTable& WindowTable();
QIVGUI_API HandleTable& ControlTable();

}  // namespace QivGuiGui
