// Linked containers: the ordered skip-list collections Set and Map, and the singly linked list
// stores Store and PtrStore with their cursor. Every node is a particle; none of them locks.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// The process-wide 15-bit generator that draws skip-list node levels. glibc's rand() spans 31 bits,
// so a "below 12054" test on it would almost never grow a level; this one follows the classic
// 15-bit linear congruential form. The state is atomic, so sets filled on several threads at once
// share it safely. The start-up seeds it once.
QIVGUI_API void SeedCollectionRandom(unsigned seed);
QIVGUI_API unsigned CollectionRandom();  // 0 to 0x7FFF

// Node memory of every container in this header. The hook lets the library's tests make node
// allocations fail; it is null (plain particles) otherwise.
typedef void* (*CollectionAllocHook)(size_t size);
QIVGUI_API void SetCollectionAllocHook(CollectionAllocHook hook);
QIVGUI_API void* AllocCollectionNode(size_t size);
QIVGUI_API void FreeCollectionNode(size_t size, void* block);

// Key orders. The general one uses the key's own "<"; strings compare byte-wise as unsigned bytes
// with a null string equal to the empty text.
template <class T>
struct SortedCollectionType {
  static int Compare(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }
};

template <>
struct SortedCollectionType<AnsiStr> {
  static int Compare(const AnsiStr& a, const AnsiStr& b) { return strcmp(a.GetStr(), b.GetStr()); }
};

// Pointers to T ordered by the objects they point at.
template <class T, class Inner = SortedCollectionType<T>>
struct SortedPtrCollectionType {
  static int Compare(const T* a, const T* b) { return Inner::Compare(*a, *b); }
};

// Skip-list nodes: key, next node on level 0, forward array of levels 1 to level, level.
template <class T>
struct SetNode {
  T key{};
  SetNode* next = nullptr;
  SetNode** forward = nullptr;
  unsigned level = 0;
};

template <class T>
using PtrSetNode = SetNode<T*>;

template <class K, class V>
struct MapNode {
  K key{};
  MapNode* next = nullptr;
  MapNode** forward = nullptr;
  unsigned level = 0;
  V value{};
};

template <class T, class CollectionType = SortedCollectionType<T>, class Node = SetNode<T>,
          class ArgT = const T&>
class Set {
 public:
  static constexpr int kMaxLevel = 32;

  Set() = default;
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;
  ~Set() { Clear(); }

  Node* Find(ArgT key) const {
    Node* path[kMaxLevel + 1];
    return FindPath(key, path, false);
  }

  // path[level] receives, for every level from the top down, the last node whose key is below key
  // (the header where there is none). An equal key without full ends the search at once.
  Node* FindPath(ArgT key, Node** path, bool full) const {
    if (header_ == nullptr) return nullptr;
    Node* found = nullptr;
    Node* x = header_;
    Node* stop = nullptr;  // the node that ended the level above needs no second comparison
    for (int lvl = top_; lvl >= 0; --lvl) {
      Node* nx;
      while ((nx = Link(x, lvl)) != nullptr && nx != stop) {
        int c = CollectionType::Compare(nx->key, key);
        if (c < 0) {
          x = nx;
          continue;
        }
        if (c == 0) {
          found = nx;
          if (!full) return found;
        }
        break;
      }
      stop = nx;
      path[lvl] = x;
    }
    return found;
  }

  // The node of key (new or found); null when unique was asked for and the key exists, or when
  // memory ran out.
  Node* InsertInternal(ArgT key, bool unique) {
    if (header_ == nullptr) {
      header_ = NewNode(kMaxLevel);
      if (header_ == nullptr) return nullptr;
    }
    Node* path[kMaxLevel + 1];
    Node* found = FindPath(key, path, false);
    if (found != nullptr) {
      if (unique) return nullptr;
      found->key = key;
      return found;
    }
    int level = 0;
    while (level < kMaxLevel && CollectionRandom() < 12054) ++level;
    if (level > top_) {
      for (int lvl = top_ + 1; lvl <= level; ++lvl) path[lvl] = header_;
      top_ = level;
    }
    Node* node = NewNode(static_cast<unsigned>(level));
    if (node == nullptr) return nullptr;
    node->key = key;
    for (int lvl = 0; lvl <= level; ++lvl) {
      Link(node, lvl) = Link(path[lvl], lvl);
      Link(path[lvl], lvl) = node;
    }
    return node;
  }

  bool Delete(ArgT key) {
    Node* path[kMaxLevel + 1];
    Node* node = FindPath(key, path, true);
    if (node == nullptr) return false;
    for (int lvl = 0; lvl <= static_cast<int>(node->level) && lvl <= top_; ++lvl) {
      if (Link(path[lvl], lvl) != node) break;
      Link(path[lvl], lvl) = Link(node, lvl);
    }
    FreeNode(node);
    while (top_ > 0 && Link(header_, top_) == nullptr) --top_;
    return true;
  }

  // Removes every node; the header stays for the next insertion.
  void Clear() {
    if (header_ == nullptr) return;
    Node* node = header_->next;
    while (node != nullptr) {
      Node* next = node->next;
      FreeNode(node);
      node = next;
    }
    FreeNode(header_);
    header_ = nullptr;
    top_ = 0;
  }

  // The first node in key order (walk on with node->next); null when empty.
  Node* GetFirst() const { return header_ != nullptr ? header_->next : nullptr; }
  int GetTopLevel() const { return top_; }
  bool IsEmpty() const { return GetFirst() == nullptr; }

 private:
  static Node*& Link(Node* node, int lvl) { return lvl == 0 ? node->next : node->forward[lvl - 1]; }

  static Node* NewNode(unsigned level) {
    void* block = AllocCollectionNode(sizeof(Node));
    if (block == nullptr) return nullptr;
    Node** forward = nullptr;
    if (level > 0) {
      forward = static_cast<Node**>(AllocCollectionNode(level * sizeof(Node*)));
      if (forward == nullptr) {
        FreeCollectionNode(sizeof(Node), block);
        return nullptr;
      }
      for (unsigned i = 0; i < level; ++i) forward[i] = nullptr;
    }
    Node* node = new (block) Node();
    node->forward = forward;
    node->level = level;
    return node;
  }

  static void FreeNode(Node* node) {
    if (node->forward != nullptr) FreeCollectionNode(node->level * sizeof(Node*), node->forward);
    node->~Node();
    FreeCollectionNode(sizeof(Node), node);
  }

  Node* header_ = nullptr;
  int top_ = 0;
};

template <class K, class V, class KeyCollectionType = SortedCollectionType<K>,
          class ValueCollectionType = SortedCollectionType<V>>
class Map : public Set<K, KeyCollectionType, MapNode<K, V>, const K&> {
 public:
  using Base = Set<K, KeyCollectionType, MapNode<K, V>, const K&>;
  using Base::InsertInternal;

  MapNode<K, V>* InsertInternal(const K& key, const V& value, bool unique) {
    MapNode<K, V>* node = Base::InsertInternal(key, unique);
    if (node != nullptr) node->value = value;
    return node;
  }
};

// Equality of store values: strings byte for byte (null equal to empty), others by "==".
template <class T>
struct CollectionEqual {
  static bool IsEqual(const T& a, const T& b) { return a == b; }
};

template <>
struct CollectionEqual<AnsiStr> {
  static bool IsEqual(const AnsiStr& a, const AnsiStr& b) { return strcmp(a.GetStr(), b.GetStr()) == 0; }
};

template <class T>
struct LinkedListNode {
  T value{};
  LinkedListNode* next = nullptr;

  static bool IsEqual(const T& a, const T& b) { return CollectionEqual<T>::IsEqual(a, b); }
};

// A pointer store's node; the store owns the nodes, never the objects.
template <class T>
struct PtrNode {
  T* value = nullptr;
  PtrNode* next = nullptr;

  static bool IsEqual(const T* a, const T* b) { return a == b; }
};

using StringNode = LinkedListNode<AnsiStr>;

// The merge sort and search of string chains behind Store<AnsiStr>.
QIVGUI_API StringNode* SortStringNodes(StringNode* first, bool ascending, bool& changed);
QIVGUI_API StringNode* FindStringNode(StringNode* first, const AnsiStr& text);

template <class T, class ArgT = const T&, class Node = LinkedListNode<T>>
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { Clear(); }

  // Returns value, as callers chain it; a node that could not be had leaves the store unchanged.
  T Append(ArgT value) {
    Node* last = cursor_ != nullptr ? cursor_ : head_;
    if (last != nullptr)
      while (last->next != nullptr) last = last->next;
    Node* node = NewNode(value);
    if (node == nullptr) return value;
    if (last != nullptr)
      last->next = node;
    else
      head_ = node;
    cursor_ = node;
    ++count_;
    return value;
  }

  // After the cursor, or in front of the head without one; the new node becomes the cursor.
  // False (and nothing changed) when no node could be had.
  bool Insert(ArgT value) {
    Node* node = NewNode(value);
    if (node == nullptr) return false;
    if (cursor_ != nullptr) {
      node->next = cursor_->next;
      cursor_->next = node;
    } else {
      node->next = head_;
      head_ = node;
    }
    cursor_ = node;
    ++count_;
    return true;
  }

  // Copies other's values in order after the cursor; false when a copy could not be made (the
  // copies made so far stay).
  bool Insert(const Store& other) {
    if (&other == this) {
      // Walking the chain that grows under the walk would copy the copies.
      Store snapshot;
      if (!snapshot.Insert(other)) return false;
      return Insert(snapshot);
    }
    for (Node* node = other.head_; node != nullptr; node = node->next)
      if (!Insert(node->value)) return false;
    return true;
  }

  bool AppendUnique(ArgT value) {
    if (Find(value) != nullptr) return false;
    unsigned before = count_;
    Append(value);
    return count_ != before;
  }

  Node* Find(ArgT value) const {
    for (Node* node = head_; node != nullptr; node = node->next)
      if (Node::IsEqual(node->value, value)) return node;
    return nullptr;
  }

  // String stores only.
  static Node* FindNode(Node* first, const AnsiStr& text) { return FindStringNode(first, text); }
  static Node* SortNodes(Node* first, bool ascending, bool& changed) {
    return SortStringNodes(first, ascending, changed);
  }
  // Sorts the store's own chain; the cursor stays on its node.
  void SortNodes(bool ascending, bool& changed) {
    if (head_ != nullptr) head_ = SortStringNodes(head_, ascending, changed);
  }

  // Pointer stores: a linked merge sort by compare (ascending, or descending when ascending is
  // false). Each run's first part keeps ceil(n / 2) nodes; the merge walks the second part and puts
  // the head of the first in front of the current node only when the comparison says the current
  // node belongs after it, so on a tie the node of the second part stays in front and equal
  // elements may change their order. The cursor stays on its node. True when any node moved.
  bool Sort(int (*compare)(T a, T b), bool ascending)
    requires std::is_pointer_v<T>
  {
    bool moved = false;
    if (count_ > 1) head_ = SortRun(head_, count_, compare, ascending, moved);
    return moved;
  }

  void Clear() {
    Node* node = head_;
    while (node != nullptr) {
      Node* next = node->next;
      node->~Node();
      FreeCollectionNode(sizeof(Node), node);
      node = next;
    }
    head_ = nullptr;
    cursor_ = nullptr;
    count_ = 0;
  }

  // Removes the first node holding value (identity for pointers) and returns that value, T{} when
  // there is none. A cursor on the removed node moves on to the node after it.
  T Delete(ArgT value) {
    Node* before = nullptr;
    for (Node* node = head_; node != nullptr; before = node, node = node->next) {
      if (!Node::IsEqual(node->value, value)) continue;
      Unchain(before, node);
      return value;
    }
    return T{};
  }
  // Removes the cursor's node; its value, T{} without a cursor.
  T Delete() {
    if (cursor_ == nullptr) return T{};
    Node* before = nullptr;
    for (Node* node = head_; node != cursor_; node = node->next) before = node;
    T value = cursor_->value;
    Unchain(before, cursor_);
    return value;
  }

  bool Clone(const Store& other) { return Insert(other); }
  bool Patch(const Store& other) {
    if (&other == this) return true;
    Clear();
    return Insert(other);
  }

  void Reset() { cursor_ = nullptr; }
  bool Reset(unsigned n) {
    cursor_ = Get(n);
    return cursor_ != nullptr;
  }
  bool ToNext() {
    cursor_ = cursor_ != nullptr ? cursor_->next : head_;
    return cursor_ != nullptr;
  }
  bool ToLast() { return Reset(count_); }

  T GetValue() const { return cursor_ != nullptr ? cursor_->value : T{}; }
  T GetValue(unsigned n) const {
    Node* node = Get(n);
    return node != nullptr ? node->value : T{};
  }
  T GetLast() {
    ToLast();
    return GetValue();
  }
  Node* Get() const { return cursor_; }
  Node* Get(unsigned n) const {
    if (n == 0) return nullptr;
    Node* node = head_;
    while (node != nullptr && --n > 0) node = node->next;
    return node;
  }

  unsigned GetCount() const { return count_; }
  bool IsEmpty() const { return head_ == nullptr; }
  bool IsFull() const { return head_ != nullptr; }
  explicit operator bool() const { return IsFull(); }

 private:
  // Sorts the chain of exactly n nodes that starts at first (its last node ends it) and returns the
  // new first node. The depth of the recursion is the logarithm of n.
  static Node* SortRun(Node* first, unsigned n, int (*compare)(T a, T b), bool ascending, bool& moved) {
    if (n < 2) {
      first->next = nullptr;
      return first;
    }
    const unsigned head = n - n / 2;
    Node* second = first;
    for (unsigned i = 0; i < head; ++i) second = second->next;
    Node* a = SortRun(first, head, compare, ascending, moved);
    Node* b = SortRun(second, n - head, compare, ascending, moved);
    Node merged;
    Node* tail = &merged;
    while (a != nullptr && b != nullptr) {
      const int c = compare(b->value, a->value);
      if (ascending ? c > 0 : c < 0) {
        tail->next = a;
        a = a->next;
      } else {
        tail->next = b;
        b = b->next;
        moved = true;
      }
      tail = tail->next;
    }
    tail->next = a != nullptr ? a : b;
    return merged.next;
  }

  void Unchain(Node* before, Node* node) {
    if (before != nullptr)
      before->next = node->next;
    else
      head_ = node->next;
    if (cursor_ == node) cursor_ = node->next;
    --count_;
    node->~Node();
    FreeCollectionNode(sizeof(Node), node);
  }

  static Node* NewNode(ArgT value) {
    void* block = AllocCollectionNode(sizeof(Node));
    if (block == nullptr) return nullptr;
    Node* node = new (block) Node();
    node->value = value;
    return node;
  }

  Node* head_ = nullptr;
  Node* cursor_ = nullptr;
  unsigned count_ = 0;
};

template <class T>
class PtrStore : public Store<T*, T*, PtrNode<T>> {};

// A walk over a store that takes the following node before it hands out the current one, so that
// the walk may remove the current node from the store (Delete) and go on. Removing any other node
// during the walk is not allowed. The store must outlive the walk.
template <class T, class ArgT = const T&, class Node = LinkedListNode<T>>
class Iterator {
 public:
  explicit Iterator(const Store<T, ArgT, Node>& store) : store_(store) { Reset(); }

  void Reset() {
    current_ = nullptr;
    next_ = store_.Get(1);
  }
  bool ToNext() {
    current_ = next_;
    next_ = current_ != nullptr ? current_->next : nullptr;
    return current_ != nullptr;
  }
  Node* Get() const { return current_; }
  T GetValue() const { return current_ != nullptr ? current_->value : T{}; }
  bool IsValid() const { return current_ != nullptr; }

 private:
  const Store<T, ArgT, Node>& store_;
  Node* current_ = nullptr;
  Node* next_ = nullptr;
};

template <class T>
class PtrIterator : public Iterator<T*, T*, PtrNode<T>> {
 public:
  explicit PtrIterator(const PtrStore<T>& store) : Iterator<T*, T*, PtrNode<T>>(store) {}
};

// A singly linked list of pointers in particle nodes, newest first; it owns its nodes, never the
// objects they point at.
template <class T>
class PtrQueue {
 public:
  PtrQueue() = default;
  PtrQueue(const PtrQueue&) = delete;
  PtrQueue& operator=(const PtrQueue&) = delete;
  PtrQueue(PtrQueue&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }
  ~PtrQueue() { Clear(); }

  // False when no node could be had; the list is then unchanged.
  bool PushFront(T* value) {
    void* block = AllocCollectionNode(sizeof(PtrNode<T>));
    if (block == nullptr) return false;
    auto* node = new (block) PtrNode<T>();
    node->value = value;
    node->next = head_;
    head_ = node;
    return true;
  }
  // Removes the first node that holds value; false when none does.
  bool Remove(const T* value) {
    for (PtrNode<T>** link = &head_; *link != nullptr; link = &(*link)->next) {
      if ((*link)->value != value) continue;
      PtrNode<T>* node = *link;
      *link = node->next;
      node->~PtrNode<T>();
      FreeCollectionNode(sizeof(PtrNode<T>), node);
      return true;
    }
    return false;
  }
  void Clear() {
    while (head_ != nullptr) Remove(head_->value);
  }
  // Empties out and fills it with the same pointers in the same order. False when a node could not
  // be had; out is then empty, so a partial copy is never taken for the whole list.
  bool Clone(PtrQueue& out) const {
    out.Clear();
    PtrNode<T>** tail = &out.head_;
    for (const PtrNode<T>* node = head_; node != nullptr; node = node->next) {
      void* block = AllocCollectionNode(sizeof(PtrNode<T>));
      if (block == nullptr) {
        out.Clear();
        return false;
      }
      auto* copy = new (block) PtrNode<T>();
      copy->value = node->value;
      copy->next = nullptr;
      *tail = copy;
      tail = &copy->next;
    }
    return true;
  }
  PtrNode<T>* GetFirst() const { return head_; }
  bool IsEmpty() const { return head_ == nullptr; }
  unsigned GetCount() const {
    unsigned n = 0;
    for (PtrNode<T>* node = head_; node != nullptr; node = node->next) ++n;
    return n;
  }

 private:
  PtrNode<T>* head_ = nullptr;
};

// An ordered list of owned objects, oldest first: clearing or destroying it destroys every object
// (delete, so the object's own operator delete frees it) and frees the nodes.
template <class T>
class PtrContainerQueue {
 public:
  PtrContainerQueue() = default;
  PtrContainerQueue(const PtrContainerQueue&) = delete;
  PtrContainerQueue& operator=(const PtrContainerQueue&) = delete;
  ~PtrContainerQueue() { Clear(); }

  // Takes ownership of value at the end. False when no node could be had: the caller keeps value.
  bool Append(T* value) {
    void* block = AllocCollectionNode(sizeof(PtrNode<T>));
    if (block == nullptr) return false;
    auto* node = new (block) PtrNode<T>();
    node->value = value;
    if (tail_ != nullptr)
      tail_->next = node;
    else
      head_ = node;
    tail_ = node;
    ++count_;
    return true;
  }
  void Clear() {
    while (head_ != nullptr) {
      PtrNode<T>* node = head_;
      head_ = node->next;
      delete node->value;
      node->~PtrNode<T>();
      FreeCollectionNode(sizeof(PtrNode<T>), node);
    }
    tail_ = nullptr;
    count_ = 0;
  }
  PtrNode<T>* GetFirst() const { return head_; }
  // The n-th object, counted from 1; null beyond the end.
  T* Get(unsigned n) const {
    if (n == 0) return nullptr;
    PtrNode<T>* node = head_;
    while (node != nullptr && --n > 0) node = node->next;
    return node != nullptr ? node->value : nullptr;
  }
  unsigned GetCount() const { return count_; }
  bool IsEmpty() const { return head_ == nullptr; }

 private:
  PtrNode<T>* head_ = nullptr;
  PtrNode<T>* tail_ = nullptr;
  unsigned count_ = 0;
};

}  // namespace QivGuiBase
