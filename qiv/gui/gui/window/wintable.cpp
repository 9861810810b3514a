// Window and control tables.

#include "qiv/gui/gui/window/wintable.h"

#include <new>

#include "qiv/gui/base/memory/alloc.h"

namespace QivGuiGui {

namespace {

// Keeps handle-to-object entries in a singly linked list that stays valid while it is being
// walked. Lookups, insertions and removals hold the list's lock, and a walk holds it from
// BeginWalk to EndWalk. Removals during a walk only blank the node, and the end of the outermost
// walk frees what was blanked.
struct Node {
  HWND key;
  void* value;  // null once taken out during a walk
  Node* next;
};

// Returns a reference, so assigning to the result changes list->head itself.
Node*& Head(InstanceList* list) { return reinterpret_cast<Node*&>(list->head); }

// Frees the nodes marked while walks ran; the caller holds the lock and no walk runs.
void Sweep(InstanceList* list) {
  // link points at the pointer that leads to the current node, so the head is unlinked like any
  // other node.
  Node** link = &Head(list);
  while (*link) {
    Node* n = *link;
    if (n->value == nullptr) {
      *link = n->next;
      QivGuiBase::FreeParticle(sizeof(Node), n);
    } else {
      link = &n->next;
    }
  }
  list->retired = false;
}

class Hold {
 public:
  explicit Hold(InstanceList* list) : list_(list) { list_->lock.Enter(); }
  ~Hold() { list_->lock.Leave(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  InstanceList* list_;
};

// Takes out every matching entry, duplicates included, and tells whether there was one. The lock
// is entered again when called from inside a walk, so it must be re-enterable.
template <class Match>
bool Remove(InstanceList* list, Match match) {
  if (list == nullptr) return false;
  Hold hold(list);
  bool any = false;
  Node** link = &Head(list);
  while (*link) {
    Node* n = *link;
    if (n->value != nullptr && match(n)) {
      any = true;
      // A cursor may stand on this node and still needs its next pointer, so it is blanked rather
      // than freed.
      if (list->iterations > 0) {
        n->value = nullptr;
        n->key = nullptr;
        list->retired = true;
        link = &n->next;
        continue;
      }
      *link = n->next;
      QivGuiBase::FreeParticle(sizeof(Node), n);
      continue;
    }
    link = &n->next;
  }
  return any;
}

}  // namespace

// Null values are refused because null marks a removed node. Keys are not checked for duplicates:
// the newest entry goes in front and is the one Find returns. Inserted during a walk, it lies
// behind the cursor and is not visited.
bool HandleTable::Insert(HWND key, void* value) {
  InstanceList* list = List();
  if (list == nullptr || value == nullptr) return false;
  void* memory = QivGuiBase::AllocParticle(sizeof(Node));
  if (memory == nullptr) return false;
  Hold hold(list);
  Head(list) = new (memory) Node{key, value, Head(list)};
  return true;
}

void* HandleTable::Find(HWND key) {
  InstanceList* list = List();
  if (list == nullptr) return nullptr;
  Hold hold(list);
  Node* previous = nullptr;
  for (Node* n = Head(list); n; previous = n, n = n->next) {
    if (n->value == nullptr || n->key != key) continue;
    // Moves a hit to the front, so A, B, C becomes C, A, B after finding C. During a walk the
    // order must stand, or the cursor would skip or repeat entries.
    if (list->iterations == 0 && previous != nullptr) {
      previous->next = n->next;
      n->next = Head(list);
      Head(list) = n;
    }
    return n->value;
  }
  return nullptr;
}

bool HandleTable::RemoveKey(HWND key) {
  return Remove(List(), [key](Node* n) { return n->key == key; });
}

// One object may be entered under several keys; all of them go. Null matches nothing.
bool HandleTable::RemoveValue(const void* value) {
  return Remove(List(), [value](Node* n) { return n->value == value; });
}

unsigned HandleTable::Count() {
  unsigned count = 0;
  Walk([&count](HWND, void*) {
    ++count;
    return true;
  });
  return count;
}

void HandleTable::BeginWalk() {
  InstanceList* list = List();
  if (list == nullptr) return;
  list->lock.Enter();
  ++list->iterations;
}

void HandleTable::EndWalk() {
  InstanceList* list = List();
  if (list == nullptr) return;
  // Walks can nest, so only the last one to end sweeps, and it does so before giving up the lock.
  if (--list->iterations == 0 && list->retired) Sweep(list);
  list->lock.Leave();
}

void* HandleTable::First(Cursor& c) {
  InstanceList* list = List();
  if (list == nullptr) return nullptr;
  c.node = Head(list);
  for (auto* n = static_cast<Node*>(c.node); n; n = n->next) {
    if (n->value != nullptr) {
      c.node = n;
      // The key is copied because removing the entry during the walk clears it in the node.
      c.key = n->key;
      return n->value;
    }
  }
  return nullptr;
}

void* HandleTable::Next(Cursor& c) {
  auto* current = static_cast<Node*>(c.node);
  // The node stays linked until the walk ends, even when it was taken out meanwhile.
  for (Node* n = current ? current->next : nullptr; n; n = n->next) {
    if (n->value != nullptr) {
      c.node = n;
      c.key = n->key;
      return n->value;
    }
  }
  return nullptr;
}

// Built on first call, so the table is usable whatever the order of static initialisation.
HandleTable& WindowTable() {
  static HandleTable table(InstanceClass::WindowImp);
  return table;
}

HandleTable& ControlTable() {
  static HandleTable table(InstanceClass::ControlImp);
  return table;
}

}  // namespace QivGuiGui
