// The state tree: build, linking with the cut of parent cycles, the set and clear steps and the
// merge table.
#include "clients/sync/filesystem/tree/statetree.h"

#include <new>

#include "clients/sync/filesystem/store/dbstore.h"

namespace Tyvo {
namespace {

// Keeps nodes for red and blue entries in memory and reports which file indexes change state.
// Build turns the pending rows into a page of nodes, and Grow alternates between linking and
// selecting missing parents until the chains end. Merge first corrects node indexes, then runs a
// fixed table of steps that change bits through SetClear and its two wsid variants; Walk carries a
// change up the parent chain. All of them share pages_ and the hash in slots_, and both links and
// slots name a node by page and place, so a node must never move. The batch must already be
// committed when Merge runs, because entries the tree lacks are read from the store.
constexpr unsigned kFieldWsid = 11;
// As a set mask this turns red into -1, as a clear mask into 0. The red steps need nothing finer,
// because the code here only tests red against zero.
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kPendingLimit = 20000;

// The probe loops take a slot from the low bits of the result, so the shifts fold the high half of
// the key down and the multiply spreads it. Each probe loop has to start from this same function,
// or it would miss keys that IndexNode stored.
uint64_t Hash(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return key;
}

// One row of the merge table: which list, on red or on blue, and the masks.
enum class ListKind { Indexes, WsIds, Wsids };
// The kind alone tells Merge which type to cast list back to, so a row must pair its kind with a
// list of exactly that type. The red flag is read for Indexes rows only: WsIds rows change red and
// Wsids rows change blue, whatever the flag says.
struct Step {
  ListKind kind;
  bool red;
  uint32_t set;
  uint32_t clear;
  const void* list;
};

}  // namespace

StateTree::~StateTree() { Clear(); }

// The tree owns its pages through raw pointers, so they are deleted one by one before the vector
// lets go of them. Build calls this first, and with enabled_ reset here a build that fails midway
// leaves the tree disabled.
void StateTree::Clear() {
  for (unsigned i = 0; i < pages_.GetCount(); ++i) delete pages_[i];
  pages_.Free();
  delete[] slots_;
  slots_ = nullptr;
  slotCount_ = 0;
  used_ = 0;
  enabled_ = false;
}

unsigned StateTree::GetNodeCount() const {
  unsigned n = 0;
  for (unsigned i = 0; i < pages_.GetCount(); ++i) n += pages_[i]->GetCount();
  return n;
}

// Outside a merge with id updates renames_ is null and the index comes back unchanged. The first
// matching update wins and the result is not looked up again: with 1 to 2 and 2 to 3 in the list,
// 1 gives 2.
uint64_t StateTree::Renamed(uint64_t index) const {
  if (renames_ == nullptr) return index;
  for (unsigned i = 0; i < renames_->GetCount(); ++i)
    if ((*renames_)[i].oldIndex == index) return (*renames_)[i].newIndex;
  return index;
}

// ---- the index of file indexes ----

bool StateTree::IndexNode(uint64_t key, uint32_t page, uint32_t node) {
  // Zero marks an empty slot, so it cannot be a key. An entry without a file index counts as
  // success here and is found by wsid and parent instead.
  if (key == 0) return true;
  // At most half of the slots are filled, which guarantees an empty slot to end every probe. With
  // 1024 slots, the call that finds 512 in use computes 1026 and doubles the table. The size stays
  // a power of two, as the mask slotCount_ - 1 requires.
  if ((used_ + 1) * 2 > slotCount_) {
    const uint32_t count = slotCount_ == 0 ? 1024 : slotCount_ * 2;
    // The trailing parentheses zero the slots, which makes them all empty. If the allocation
    // fails, the old table is still in place and complete.
    Slot* slots = new (std::nothrow) Slot[count]();
    if (slots == nullptr) return false;
    Slot* old = slots_;
    const uint32_t oldCount = slotCount_;
    slots_ = slots;
    slotCount_ = count;
    used_ = 0;
    // The new table is already installed, so the recursive calls fill it. They cannot trigger
    // another growth, since the old keys take up about a quarter of it.
    for (uint32_t i = 0; i < oldCount; ++i)
      if (old[i].key != 0) IndexNode(old[i].key, old[i].page, old[i].node);
    delete[] old;
  }
  for (uint64_t i = Hash(key) & (slotCount_ - 1);; i = (i + 1) & (slotCount_ - 1)) {
    Slot& slot = slots_[i];
    if (slot.key == key) return true;  // the first node in page order keeps the index
    if (slot.key == 0) {
      slot = Slot{key, page, node};
      ++used_;
      return true;
    }
  }
}

// The hash has no removal, so once node indexes have changed it is rebuilt from nothing. Going
// through pages and nodes in ascending order lets the earliest node win again when two carry the
// same index.
bool StateTree::Reindex() {
  delete[] slots_;
  slots_ = nullptr;
  slotCount_ = 0;
  used_ = 0;
  for (uint32_t p = 0; p < pages_.GetCount(); ++p)
    for (uint32_t n = 0; n < pages_[p]->GetCount(); ++n)
      if (!IndexNode(At(p, n).index, p, n)) return false;
  return true;
}

StateTree::Node* StateTree::FindNode(uint64_t index) {
  // Without slots the mask would be 0 - 1 and the probe would read through a null table. Index 0
  // is never stored, so it is answered at once.
  if (index == 0 || slotCount_ == 0) return nullptr;
  for (uint64_t i = Hash(index) & (slotCount_ - 1);; i = (i + 1) & (slotCount_ - 1)) {
    const Slot& slot = slots_[i];
    if (slot.key == 0) return nullptr;
    if (slot.key == index) return &At(slot.page, slot.node);
  }
}

// Scans every page, because the hash knows file indexes only. This is the way to reach nodes whose
// index is 0. The parent is compared by the index stored in the node, so after a rename the caller
// must pass the new parent index.
StateTree::Node* StateTree::FindNode(const AnsiStr& wsid, uint64_t parentIndex) {
  for (uint32_t p = 0; p < pages_.GetCount(); ++p)
    for (uint32_t n = 0; n < pages_[p]->GetCount(); ++n) {
      Node& node = At(p, n);
      if (node.parentIndex == parentIndex && node.wsid == wsid) return &node;
    }
  return nullptr;
}

// The cast lets both constnesses share one lookup; FindNode changes nothing.
const StateTree::Node* StateTree::Find(uint64_t index) const { return const_cast<StateTree*>(this)->FindNode(index); }

const StateTree::Node* StateTree::Find(const AnsiStr& wsid, uint64_t parentIndex) const {
  return const_cast<StateTree*>(this)->FindNode(wsid, parentIndex);
}

const StateTree::Node* StateTree::GetParent(const Node& node) const {
  if (node.parentPage < 0) return nullptr;
  return &(*pages_[static_cast<uint32_t>(node.parentPage)])[node.parentNode];
}

// ---- build ----

HRESULT StateTree::AddPage(const EntryList& entries, bool onlyWithIndex, TreeReports& reports, uint32_t& page) {
  Page* made = new (std::nothrow) Page();
  if (made == nullptr) return E_OUTOFMEMORY;
  // Room for all entries is reserved before the loop, which uses the node from Add without testing
  // it.
  if (entries.GetCount() != 0 && !made->Grow(entries.GetCount())) {
    delete made;
    return E_OUTOFMEMORY;
  }
  // From here pages_ owns the page. Failures above delete it, while failures below leave it in the
  // tree for Clear.
  if (!pages_.Add(made)) {
    delete made;
    return E_OUTOFMEMORY;
  }
  page = pages_.GetCount() - 1;
  for (unsigned i = 0; i < entries.GetCount(); ++i) {
    const SEntry& e = entries[i];
    // Pending rows and parent rows are dropped when they have no file index. AddEntries passes
    // false, so a row that has only a wsid can still become a node.
    if (onlyWithIndex && e.fsid == 0) continue;
    Node* node = made->Add();
    node->index = e.fsid;
    node->parentIndex = e.fsidparent;
    node->red = e.red;
    node->blue = BlueOf(e);
    node->folder = e.fstype == TYPE_FOLDER;
    node->wsid = e.wsid;
    node->note = e.note;
    if (node->red != 0) {
      // A node counts itself, so redCount and blueCount are never about the descendants alone. A
      // red file without children has redCount 1.
      node->redCount = 1;
      if (!reports.red.Add(node->index)) return E_OUTOFMEMORY;
    }
    if (node->blue != 0) {
      node->blueCount = 1;
      if (!reports.blue.Add(node->index)) return E_OUTOFMEMORY;
    }
    // The place is the page's count minus one and not i, because skipped entries leave the two
    // apart: if entry 0 is skipped, entry 1 sits at place 0.
    if (!IndexNode(node->index, page, made->GetCount() - 1)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Connects the still unlinked nodes of one page to parents found anywhere in the tree, and adds
// their counts to every ancestor. Nodes whose parent is not loaded stay unlinked, so the call can
// be repeated on the same page after more pages arrive.
HRESULT StateTree::Link(uint32_t page, TreeReports& reports) {
  const unsigned total = GetNodeCount();
  for (uint32_t n = 0; n < pages_[page]->GetCount(); ++n) {
    Node& node = At(page, n);
    if (node.parentPage >= 0 || node.parentIndex == 0) continue;
    Node* parent = FindNode(node.parentIndex);
    if (parent == nullptr) continue;
    // The node must not be on its parent's chain: that link would close a cycle.
    bool cycle = false;
    unsigned steps = 0;
    // A chain cannot hold more nodes than the tree, so the step limit only bounds the walk.
    // Example: 500 names 501 as parent and 501 names 500. Once 500 is linked under 501, the chain
    // from 500 leads to 501, so linking 501 under 500 is refused.
    for (const Node* up = parent; up != nullptr && steps <= total; up = GetParent(*up), ++steps)
      if (up == &node) {
        cycle = true;
        break;
      }
    if (cycle) {
      // With parent 0 the node becomes a top node: later Link calls skip it and Grow does not
      // select its parent again.
      node.parentIndex = 0;
      continue;
    }
    const Slot* where = nullptr;
    // FindNode has just found this key, so the probe is sure to meet it. It is repeated because
    // the link needs page and place, not a pointer.
    for (uint64_t i = Hash(parent->index) & (slotCount_ - 1);; i = (i + 1) & (slotCount_ - 1))
      if (slots_[i].key == parent->index) {
        where = &slots_[i];
        break;
      }
    node.parentPage = static_cast<int32_t>(where->page);
    node.parentNode = where->node;
    // The whole subtree count moves up, not just 1, because the node may have gained children
    // before it was linked. If a red file is linked to its folder first, the folder brings
    // redCount 1 along when it is linked in turn. An ancestor is reported only when its count
    // leaves zero, so a second red child adds no second report.
    for (Node* up = parent; up != nullptr; up = const_cast<Node*>(GetParent(*up))) {
      if (node.redCount != 0) {
        const bool was = up->redCount == 0;
        up->redCount += node.redCount;
        if (was && !reports.red.Add(up->index)) return E_OUTOFMEMORY;
      }
      if (node.blueCount != 0) {
        const bool was = up->blueCount == 0;
        up->blueCount += node.blueCount;
        if (was && !reports.blue.Add(up->index)) return E_OUTOFMEMORY;
      }
    }
  }
  return S_OK;
}

// Links the page, then loads its missing parents one level a selection until the root or a parent
// the store does not have.
HRESULT StateTree::Grow(IDBStore* store, uint32_t page, TreeReports& reports) {
  HRESULT hr = Link(page, reports);
  while (SUCCEEDED(hr)) {
    IndexList wanted;
    for (uint32_t n = 0; n < pages_[page]->GetCount(); ++n) {
      const Node& node = At(page, n);
      if (node.parentPage >= 0 || node.parentIndex == 0) continue;
      bool seen = false;
      // Siblings share a parent, so each index is asked for once: files 200 and 201 in folder 101
      // give the single request 101.
      for (unsigned i = 0; i < wanted.GetCount() && !seen; ++i) seen = wanted[i] == node.parentIndex;
      if (!seen && !wanted.Add(node.parentIndex)) return E_OUTOFMEMORY;
    }
    if (wanted.GetCount() == 0) break;
    EntryList parents;
    hr = store->SelectTreeRows(wanted.begin(), wanted.GetCount(), parents);
    // No rows means the store has none of these parents. The nodes stay unlinked, and that is not
    // an error.
    if (FAILED(hr) || parents.GetCount() == 0) break;
    uint32_t next = 0;
    hr = AddPage(parents, true, reports, next);
    // The old page goes first so that its nodes find the parents just loaded; the new page is then
    // linked to folders already in the tree. Only the new page is searched for missing parents in
    // the next round, so each round climbs one level.
    if (SUCCEEDED(hr)) hr = Link(page, reports);
    if (SUCCEEDED(hr)) hr = Link(next, reports);
    page = next;
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StateTree::AddEntries(IDBStore* store, const EntryList& entries, TreeReports& reports) {
  if (entries.GetCount() == 0) return S_OK;
  uint32_t page = 0;
  HRESULT hr = AddPage(entries, false, reports, page);
  if (SUCCEEDED(hr)) hr = Grow(store, page, reports);
  return hr;
}

HRESULT StateTree::Build(IDBStore* store, TreeReports& reports) {
  Clear();
  // Without a store the result is an empty, disabled tree.
  if (store == nullptr) return S_FALSE;
  EntryList pending;
  HRESULT hr = store->SelectPending(kPendingLimit, pending);
  if (FAILED(hr)) return hr;
  uint32_t page = 0;
  hr = AddPage(pending, true, reports, page);
  if (SUCCEEDED(hr)) hr = Grow(store, page, reports);
  if (FAILED(hr)) return hr;
  enabled_ = true;
  return S_OK;
}

// ---- set and clear ----

HRESULT StateTree::Walk(uint32_t page, uint32_t node, bool red, bool up, TreeReports& reports) {
  // Starts at the node itself and changes one counter by one on each node up to the top. It must
  // be called only when the node's own red or blue went from zero to nonzero or back, otherwise
  // the ancestors' counts drift from the number of nodes below.
  for (Node* at = &At(page, node); at != nullptr; at = const_cast<Node*>(GetParent(*at))) {
    uint32_t& count = red ? at->redCount : at->blueCount;
    if (up) {
      // Blue is counted everywhere but reported only where redCount is 0. If a folder has a red
      // file and another file in it turns blue, the folder's blueCount rises without a report.
      if (++count == 1 && (red || at->redCount == 0) && !(red ? reports.red : reports.blue).Add(at->index))
        return E_OUTOFMEMORY;
    } else if (count != 0) {
      if (--count == 0 && (red || at->redCount == 0) && !reports.clean.Add(at->index)) return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

// Applies one pair of masks to red or blue of the listed nodes. Indexes the tree does not hold are
// collected and read from the store in one selection; they get no masks, since their rows already
// carry the committed bits.
HRESULT StateTree::SetClear(IDBStore* store, const IndexList& indexes, bool red, uint32_t set, uint32_t clear,
                            TreeReports& reports) {
  IndexList missing;
  for (unsigned i = 0; i < indexes.GetCount(); ++i) {
    // The nodes were renamed before the table runs, while the batch may still name an entry by its
    // old index.
    const uint64_t index = Renamed(indexes[i]);
    Node* node = FindNode(index);
    if (node == nullptr) {
      if (index != 0 && !missing.Add(index)) return E_OUTOFMEMORY;
      continue;
    }
    const uint32_t old = red ? static_cast<uint32_t>(node->red) : node->blue;
    // Set wins over clear where the masks overlap, and bits in neither mask survive. With old 0x2,
    // set 0x4 and clear 0x1FE00BA the result is 0x4.
    const uint32_t now = set | (old & ~clear);
    if (red)
      node->red = static_cast<int32_t>(now);
    else
      node->blue = now;
    // The counts follow zero against nonzero, not single bits. Going from 0x2 to 0x4 changes the
    // node but no counter and no report.
    if ((old == 0) == (now == 0)) continue;
    // The node's place for the walk.
    uint32_t page = 0;
    uint32_t place = 0;
    for (uint64_t s = Hash(index) & (slotCount_ - 1);; s = (s + 1) & (slotCount_ - 1))
      if (slots_[s].key == index) {
        page = slots_[s].page;
        place = slots_[s].node;
        break;
      }
    const HRESULT hr = Walk(page, place, red, old == 0, reports);
    if (FAILED(hr)) return hr;
  }
  if (missing.GetCount() == 0) return S_OK;
  EntryList found;
  HRESULT hr = store->SelectTreeRows(missing.begin(), missing.GetCount(), found);
  if (SUCCEEDED(hr)) hr = AddEntries(store, found, reports);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StateTree::SetClearWsids(IDBStore* store, const TextList& wsids, uint32_t set, uint32_t clear,
                                 TreeReports& reports) {
  EntryList found;
  // Nodes cannot be looked up by wsid alone, so the store translates the wsids into file indexes,
  // and SetClear then works on blue. Rows without a file index are left out.
  HRESULT hr = store->SelectByField(nullptr, wsids.begin(), wsids.GetCount(), kFieldWsid, found);
  if (FAILED(hr)) return hr;
  IndexList indexes;
  for (unsigned i = 0; i < found.GetCount(); ++i)
    if (found[i].fsid != 0 && !indexes.Add(found[i].fsid)) return E_OUTOFMEMORY;
  return SetClear(store, indexes, false, set, clear, reports);
}

HRESULT StateTree::SetClearWsIds(IDBStore* store, const WsIdList& ids, uint32_t set, uint32_t clear,
                                 TreeReports& reports) {
  TextList missing;
  IndexList missingParents;
  for (unsigned i = 0; i < ids.GetCount(); ++i) {
    const uint64_t parent = Renamed(ids[i].parentIndex);
    Node* node = FindNode(ids[i].wsid, parent);
    if (node == nullptr) {
      // The two lists run in parallel: position k in both describes one missing entry.
      if (!missing.Add(ids[i].wsid) || !missingParents.Add(parent)) return E_OUTOFMEMORY;
      continue;
    }
    const uint32_t old = static_cast<uint32_t>(node->red);
    const uint32_t now = set | (old & ~clear);
    node->red = static_cast<int32_t>(now);
    if ((old == 0) == (now == 0)) continue;
    // A node without a file index is not in the hash: find its place by a walk over the pages.
    for (uint32_t p = 0; p < pages_.GetCount(); ++p)
      for (uint32_t n = 0; n < pages_[p]->GetCount(); ++n)
        if (&At(p, n) == node) {
          const HRESULT hr = Walk(p, n, true, old == 0, reports);
          if (FAILED(hr)) return hr;
        }
  }
  if (missing.GetCount() == 0) return S_OK;
  EntryList found;
  HRESULT hr = store->SelectByField(nullptr, missing.begin(), missing.GetCount(), kFieldWsid, found);
  if (FAILED(hr)) return hr;
  EntryList matching;
  // The selection matched on wsid alone and can return the same wsid under other parents, so the
  // parent decides here. The break adds a row once even if the pair was listed twice.
  for (unsigned i = 0; i < found.GetCount(); ++i)
    for (unsigned k = 0; k < missing.GetCount(); ++k)
      if (found[i].wsid == missing[k] && found[i].fsidparent == missingParents[k]) {
        if (!matching.Add(found[i])) return E_OUTOFMEMORY;
        break;
      }
  hr = AddEntries(store, matching, reports);
  return FAILED(hr) ? hr : S_OK;
}

// ---- merge ----

bool StateTree::IsIdle(const StateTreeBatch& b) {
  auto empty = [](const auto* list) { return list == nullptr || list->GetCount() == 0; };
  if (!empty(b.idCreates) || !empty(b.idUpdates)) return false;
  // An insert counts only with a file index, the same test by which Merge picks the inserted
  // entries.
  if (b.inserts != nullptr)
    for (unsigned i = 0; i < b.inserts->GetCount(); ++i)
      if ((*b.inserts)[i].fsid != 0) return false;
  if (b.red != nullptr && (b.red->redIndexes.GetCount() != 0 || b.red->clearedIndexes.GetCount() != 0 ||
                           b.red->redWsIds.GetCount() != 0 || b.red->clearedWsIds.GetCount() != 0))
    return false;
  if (b.reset != nullptr)
    for (unsigned i = 0; i < BlueReset::kColumns; ++i)
      if (!empty(&b.reset->indexes[i])) return false;
  if (b.update != nullptr)
    for (unsigned i = 0; i < BlueUpdate::kValues; ++i)
      if (!empty(b.update->Indexes(i))) return false;
  if (b.extend != nullptr) {
    for (unsigned i = 0; i < BlueExtend::kMoveBits; ++i)
      if (!empty(&b.extend->moveIndexes[i])) return false;
    for (unsigned i = 0; i < BlueExtend::kTodoBits; ++i)
      if (!empty(&b.extend->todoIndexes[i])) return false;
    // Starts at 1 because the merge table has no step for wsTodoWsids[0].
    for (unsigned i = 1; i < BlueExtend::kWsTodoBits; ++i)
      if (!empty(&b.extend->wsTodoWsids[i])) return false;
  }
  return true;
}

HRESULT StateTree::Merge(IDBStore* store, const StateTreeBatch& batch, TreeReports& reports) {
  // Stays S_FALSE until an id list is applied or a step runs.
  HRESULT hr = S_FALSE;
  // Id creations: a node without a local side takes the index its entry was given.
  if (batch.idCreates != nullptr && batch.idCreates->GetCount() != 0) {
    for (uint32_t p = 0; p < pages_.GetCount(); ++p)
      for (uint32_t n = 0; n < pages_[p]->GetCount(); ++n) {
        Node& node = At(p, n);
        if (node.index != 0) continue;
        for (unsigned i = 0; i < batch.idCreates->GetCount(); ++i) {
          const IdCreate& c = (*batch.idCreates)[i];
          // The match uses the parent index from before the id updates, so this pass has to come
          // first. An index given here can still be renamed by the next pass.
          if (c.parentIndex == node.parentIndex && c.wsid == node.wsid) {
            node.index = c.index;
            break;
          }
        }
      }
    hr = Reindex() ? S_OK : E_OUTOFMEMORY;
  }
  // Id updates: the nodes, and every index the merge table names below.
  renames_ = nullptr;
  if (SUCCEEDED(hr) && batch.idUpdates != nullptr && batch.idUpdates->GetCount() != 0) {
    renames_ = batch.idUpdates;
    for (uint32_t p = 0; p < pages_.GetCount(); ++p)
      for (uint32_t n = 0; n < pages_[p]->GetCount(); ++n) {
        Node& node = At(p, n);
        // Links hold page and place, so they survive the change of index and nothing is linked
        // again. Only the hash is keyed by index and has to be rebuilt.
        node.index = Renamed(node.index);
        node.parentIndex = Renamed(node.parentIndex);
      }
    hr = Reindex() ? S_OK : E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;

  // The inserted entries that have a local side count as new local items.
  IndexList inserted;
  if (batch.inserts != nullptr)
    for (unsigned i = 0; i < batch.inserts->GetCount(); ++i)
      if ((*batch.inserts)[i].fsid != 0 && !inserted.Add((*batch.inserts)[i].fsid)) return E_OUTOFMEMORY;

  // Empty lists stand in for absent parts of the batch, so each row has a valid pointer and the
  // loop skips it by its count. They live in this scope because the table keeps only their
  // addresses.
  const IndexList empty;
  const TextList noTexts;
  const WsIdList noIds;
  const RedUpdate* r = batch.red;
  const BlueReset* z = batch.reset;
  const BlueUpdate* u = batch.update;
  const BlueExtend* x = batch.extend;
  auto ix = [&](const IndexList* list) -> const void* { return list != nullptr ? list : &empty; };
  // Order decides the outcome. Red clears precede red sets, so an index in both lists ends red. In
  // blue, each reset row clears a group of bits, each update row sets one bit and clears the
  // others of its group, and the rows with clear mask 0 only add. For the group 0xC010001, update
  // 0 sets 0x1 and clears 0xC010000, and update 1 sets 0x4000000 and clears 0x8010001.
  const Step steps[] = {
      {ListKind::Indexes, true, 0, kAll, r ? ix(&r->clearedIndexes) : &empty},
      {ListKind::Indexes, true, kAll, 0, r ? ix(&r->redIndexes) : &empty},
      {ListKind::WsIds, true, 0, kAll, r ? static_cast<const void*>(&r->clearedWsIds) : &noIds},
      {ListKind::WsIds, true, kAll, 0, r ? static_cast<const void*>(&r->redWsIds) : &noIds},
      {ListKind::Indexes, false, 0, 0xC010001, z ? ix(&z->indexes[BlueReset::MOVE]) : &empty},
      {ListKind::Indexes, false, 0x1, 0xC010000, u ? ix(u->Indexes(0)) : &empty},
      {ListKind::Indexes, false, 0x4000000, 0x8010001, u ? ix(u->Indexes(1)) : &empty},
      {ListKind::Indexes, false, 0x1, 0, x ? ix(&x->moveIndexes[0]) : &empty},
      {ListKind::Indexes, false, 0x10000, 0, x ? ix(&x->moveIndexes[1]) : &empty},
      {ListKind::Indexes, false, 0, 0x1FE00BE, z ? ix(&z->indexes[BlueReset::TODO]) : &empty},
      {ListKind::Indexes, false, 0x4, 0x1FE00BA, u ? ix(u->Indexes(2)) : &empty},
      {ListKind::Indexes, false, 0x8, 0x1FE00B6, u ? ix(u->Indexes(3)) : &empty},
      {ListKind::Indexes, false, 0x20000, 0x1FC00BE, u ? ix(u->Indexes(6)) : &empty},
      {ListKind::Indexes, false, 0x2, 0, &inserted},
      {ListKind::Indexes, false, 0x10, 0x1FE00AE, u ? ix(u->Indexes(4)) : &empty},
      {ListKind::Indexes, false, 0x100000, 0x1EE00BE, u ? ix(u->Indexes(7)) : &empty},
      {ListKind::Indexes, false, 0x10, 0, x ? ix(&x->todoIndexes[3]) : &empty},
      {ListKind::Indexes, false, 0x20, 0, x ? ix(&x->todoIndexes[4]) : &empty},
      {ListKind::Indexes, false, 0x80, 0x1FE003E, u ? ix(u->Indexes(5)) : &empty},
      {ListKind::Indexes, false, 0x800000, 0x17E00BE, u ? ix(u->Indexes(8)) : &empty},
      {ListKind::Indexes, false, 0x80, 0, x ? ix(&x->todoIndexes[5]) : &empty},
      {ListKind::Indexes, false, 0x1000000, 0, x ? ix(&x->todoIndexes[6]) : &empty},
      {ListKind::Wsids, false, 0x100000, 0, x ? static_cast<const void*>(&x->wsTodoWsids[1]) : &noTexts},
      {ListKind::Wsids, false, 0x200000, 0, x ? static_cast<const void*>(&x->wsTodoWsids[2]) : &noTexts},
      {ListKind::Wsids, false, 0x400000, 0, x ? static_cast<const void*>(&x->wsTodoWsids[3]) : &noTexts},
      {ListKind::Wsids, false, 0x800000, 0, x ? static_cast<const void*>(&x->wsTodoWsids[4]) : &noTexts},
      {ListKind::Indexes, false, 0, 0xC0000000, z ? ix(&z->indexes[BlueReset::LOAD]) : &empty},
      {ListKind::Indexes, false, 0x80000000, 0x40000000, u ? ix(u->Indexes(10)) : &empty},
      {ListKind::Indexes, false, 0x40000000, 0x80000000, u ? ix(u->Indexes(9)) : &empty},
  };
  static_assert(sizeof(steps) / sizeof(steps[0]) == 29, "the merge table has 29 steps");
  for (const Step& step : steps) {
    switch (step.kind) {
      case ListKind::Indexes: {
        const IndexList& list = *static_cast<const IndexList*>(step.list);
        if (list.GetCount() != 0) hr = SetClear(store, list, step.red, step.set, step.clear, reports);
        break;
      }
      case ListKind::WsIds: {
        const WsIdList& list = *static_cast<const WsIdList*>(step.list);
        if (list.GetCount() != 0) hr = SetClearWsIds(store, list, step.set, step.clear, reports);
        break;
      }
      case ListKind::Wsids: {
        const TextList& list = *static_cast<const TextList*>(step.list);
        if (list.GetCount() != 0) hr = SetClearWsids(store, list, step.set, step.clear, reports);
        break;
      }
    }
    // The first failure ends the merge. Steps already run stay applied and their reports stay in
    // the lists.
    if (FAILED(hr)) break;
  }
  renames_ = nullptr;
  return hr;
}

}  // namespace Tyvo
