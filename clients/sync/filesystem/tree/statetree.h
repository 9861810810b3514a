// The state tree: an in-memory copy of every entry that is red or blue, with all its folders up to
// the root, each node counting the red and the blue nodes of its subtree. A committed batch is merged
// into it, and the folders whose aggregated state changed are reported so that only those are
// repainted.
//
// The tree belongs to the engine and is used under the engine's lock only; it has no lock itself.
// Nodes are kept in pages, one page per selection; a node names its parent by page and place. A hash
// of file indexes (the first node of an index in page order) stands in for the linear search.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "plat/types.h"

namespace Tyvo {

struct IDBStore;

// The three report lists of one operation: file indexes that became red, became blue, became clean.
struct TYVO_API TreeReports {
  IndexList red;
  IndexList blue;
  IndexList clean;
  bool IsEmpty() const { return red.GetCount() == 0 && blue.GetCount() == 0 && clean.GetCount() == 0; }
};

class TYVO_API StateTree {
 public:
  struct Node {
    uint64_t index = 0;
    uint64_t parentIndex = 0;
    int32_t red = 0;
    uint32_t blue = 0;
    bool folder = false;
    AnsiStr wsid;
    AnsiStr note;
    int32_t parentPage = -1;  // -1: not linked
    uint32_t parentNode = 0;
    uint32_t redCount = 0;
    uint32_t blueCount = 0;
  };

  StateTree() = default;
  ~StateTree();
  StateTree(const StateTree&) = delete;
  StateTree& operator=(const StateTree&) = delete;

  // The entry's blue bits as the tree keeps them: todo without the server pinning bits, with load
  // and move.
  static uint32_t BlueOf(const SEntry& entry) { return (entry.todo & ~0xC0000u) | entry.load | entry.move; }

  void Clear();
  bool IsEnabled() const { return enabled_; }
  // From the store's pending entries up to the root; S_FALSE without a store.
  HRESULT Build(IDBStore* store, TreeReports& reports);
  // One committed batch into the built tree: id creations, id updates, then the merge table. S_FALSE
  // when no step ran.
  HRESULT Merge(IDBStore* store, const StateTreeBatch& batch, TreeReports& reports);
  // True when the batch holds nothing the tree follows.
  static bool IsIdle(const StateTreeBatch& batch);

  const Node* Find(uint64_t index) const;
  const Node* Find(const AnsiStr& wsid, uint64_t parentIndex) const;
  const Node* GetParent(const Node& node) const;
  unsigned GetNodeCount() const;

 private:
  using Page = Vector<Node, 200>;
  struct Slot {
    uint64_t key;
    uint32_t page;
    uint32_t node;
  };

  Node& At(uint32_t page, uint32_t node) { return (*pages_[page])[node]; }
  Node* FindNode(uint64_t index);
  Node* FindNode(const AnsiStr& wsid, uint64_t parentIndex);
  bool IndexNode(uint64_t key, uint32_t page, uint32_t node);
  bool Reindex();
  HRESULT AddPage(const EntryList& entries, bool onlyWithIndex, TreeReports& reports, uint32_t& page);
  HRESULT Link(uint32_t page, TreeReports& reports);
  HRESULT Grow(IDBStore* store, uint32_t page, TreeReports& reports);
  HRESULT AddEntries(IDBStore* store, const EntryList& entries, TreeReports& reports);
  HRESULT Walk(uint32_t page, uint32_t node, bool red, bool up, TreeReports& reports);
  HRESULT SetClear(IDBStore* store, const IndexList& indexes, bool red, uint32_t set, uint32_t clear,
                   TreeReports& reports);
  HRESULT SetClearWsids(IDBStore* store, const TextList& wsids, uint32_t set, uint32_t clear, TreeReports& reports);
  HRESULT SetClearWsIds(IDBStore* store, const WsIdList& ids, uint32_t set, uint32_t clear, TreeReports& reports);

  Vector<Page*, 16> pages_;
  Slot* slots_ = nullptr;
  uint32_t slotCount_ = 0;
  uint32_t used_ = 0;
  bool enabled_ = false;
  // The id updates of the merge running now, applied to every index the merge table names.
  const IdUpdateList* renames_ = nullptr;
  uint64_t Renamed(uint64_t index) const;
};

}  // namespace Tyvo
