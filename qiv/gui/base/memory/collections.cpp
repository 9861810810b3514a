// The skip-list level generator, node memory and the string-chain sort of the stores.
#include "qiv/gui/base/memory/collections.h"

#include <atomic>

namespace QivGuiBase {

namespace {

// Unseeded it starts where the C run time's generator starts.
std::atomic<unsigned> g_randomState{1};
std::atomic<CollectionAllocHook> g_allocHook{nullptr};

}  // namespace

void SeedCollectionRandom(unsigned seed) { g_randomState.store(seed, std::memory_order_relaxed); }

unsigned CollectionRandom() {
  unsigned state = g_randomState.load(std::memory_order_relaxed);
  unsigned next;
  // A failed exchange reloads state, so the step is computed anew and no two threads take the same
  // step.
  do {
    next = state * 214013u + 2531011u;
  } while (!g_randomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  // From state 1 the next state is 2745024, which yields 41.
  return (next >> 16) & 0x7FFFu;
}

void SetCollectionAllocHook(CollectionAllocHook hook) { g_allocHook.store(hook); }

void* AllocCollectionNode(size_t size) {
  CollectionAllocHook hook = g_allocHook.load(std::memory_order_relaxed);
  return hook != nullptr ? hook(size) : AllocParticle(size);
}

// Blocks from a hook come back here too, so a hook must return null or a block that FreeParticle
// accepts.
void FreeCollectionNode(size_t size, void* block) { FreeParticle(size, block); }

StringNode* FindStringNode(StringNode* first, const AnsiStr& text) {
  for (StringNode* node = first; node != nullptr; node = node->next)
    if (strcmp(node->value.GetStr(), text.GetStr()) == 0) return node;
  return nullptr;
}

namespace {

// True when b must come before a.
bool ComesBefore(const StringNode* b, const StringNode* a, bool ascending) {
  int c = AnsiStr::Compare(a->value.GetStr(), b->value.GetStr());
  return ascending ? c > 0 : c < 0;
}

StringNode* Merge(StringNode* a, StringNode* b, bool ascending, bool& changed) {
  StringNode head;
  StringNode* tail = &head;
  while (a != nullptr && b != nullptr) {
    // On a tie the node of a goes first, so equal strings keep their order and changed is not set.
    if (ComesBefore(b, a, ascending)) {
      changed = true;
      tail->next = b;
      b = b->next;
    } else {
      tail->next = a;
      a = a->next;
    }
    tail = tail->next;
  }
  tail->next = a != nullptr ? a : b;
  StringNode* first = head.next;
  head.next = nullptr;
  return first;
}

}  // namespace

// changed is only ever set to true, so the caller must initialise it.
StringNode* SortStringNodes(StringNode* first, bool ascending, bool& changed) {
  if (first == nullptr || first->next == nullptr) return first;
  StringNode* slow = first;
  // Starting fast one node ahead splits five nodes into 3 and 2, and two into 1 and 1. Started at
  // first, two nodes would never be divided and the recursion would not end.
  StringNode* fast = first->next;
  while (fast != nullptr && fast->next != nullptr) {
    slow = slow->next;
    fast = fast->next->next;
  }
  StringNode* second = slow->next;
  // The first half must end here before it is sorted, or it would still run on into the second.
  slow->next = nullptr;
  StringNode* a = SortStringNodes(first, ascending, changed);
  StringNode* b = SortStringNodes(second, ascending, changed);
  return Merge(a, b, ascending, changed);
}

}  // namespace QivGuiBase
