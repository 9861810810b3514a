// The pinning lists, their comparison, the pins tree and the changes derived from it.
#include "clients/sync/filesystem/pinning/pinning.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"

namespace Tyvo {
namespace {

// Keeps the lists of included and excluded server ids and works out what a change of them means
// for the stored rows. PinningState takes the lists from the scan, the server and the user, and
// passes them to PinsTree, which remembers the previous ones. Update loads the rows of old and new
// ids with all their ancestors, Collect compares the wanted root bits with the stored ones, and
// ApplyChanges writes the difference in one batch. The order matters: Start or an earlier Update
// sets the lists that the next Update compares with, and Collect yields work once per Update.
constexpr unsigned kFieldFsid = 1, kFieldFsFlags = 6, kFieldWsid = 11;
constexpr uint32_t kRootBits = FLAG_PIN_ROOT | FLAG_PEX_ROOT;

// The format may use fewer than four numbers, as printf ignores surplus arguments, but each must
// be a %u. Text beyond 127 characters is cut.
void Trace(ISyncSystem* system, const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  system->SHInformation(AnsiStr(text));
}

// A null string sorts as an empty one, so strcmp never gets a null pointer and Same finds the two
// equal.
bool Less(const AnsiStr& a, const AnsiStr& b) {
  const char* x = a.GetStr() != nullptr ? a.GetStr() : "";
  const char* y = b.GetStr() != nullptr ? b.GetStr() : "";
  return std::strcmp(x, y) < 0;
}

bool Same(const AnsiStr& a, const AnsiStr& b) { return !Less(a, b) && !Less(b, a); }

// Takes out the first match only and tells whether there was one. Update relies on this to see
// which listed ids no row answered to.
bool Remove(TextList& list, const AnsiStr& wsid) {
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    if (!Same(list[i], wsid)) continue;
    TextList rest;
    for (unsigned k = 0; k < list.GetCount(); ++k)
      if (k != i) rest.Add(list[k]);
    CopyList(list, rest);
    return true;
  }
  return false;
}

// True also when the id was there already; false only if adding it failed.
bool AddOnce(IndexList& set, uint64_t fsid) {
  for (uint64_t id : set)
    if (id == fsid) return true;
  return set.Add(fsid);
}

}  // namespace

// The log line is written in any case, the monitoring event only with a transaction.
void LogPins(MonTransaction* tx, ISyncSystem* system, const char* label, const AnsiStr& text) {
  if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), 1001, 0, 0, AnsiStr(label) + " " + text);
  char head[32];
  std::snprintf(head, sizeof head, "|PINS| %-10s", label);
  system->SHInformation(AnsiStr(head) + text);
}

void SortList(TextList& list) { std::sort(list.begin(), list.end(), Less); }

bool ListHas(const TextList& list, const AnsiStr& wsid) {
  for (const AnsiStr& item : list)
    if (Same(item, wsid)) return true;
  return false;
}

bool CopyList(TextList& to, const TextList& from) {
  // Without this test, copying a list onto itself would clear the source before reading it.
  if (&to == &from) return true;
  to.Clear();
  for (const AnsiStr& item : from)
    if (!to.Add(item)) return false;
  return true;
}

// Sorts next, but compares position by position, so current must be in the same order. On a
// difference current takes over next and the result is true. The log names one difference at most:
// if the lengths differ only the counts, otherwise the first position that differs. From {A, B} to
// {B, C}, position 0 holds B, which current has, so "A gone" is logged; from {A, C} to {B, C} it
// is "B seen".
bool CompareLists(MonTransaction* tx, ISyncSystem* system, TextList& current, TextList& next, const char* label) {
  SortList(next);
  if (current.GetCount() != next.GetCount()) {
    char text[48];
    std::snprintf(text, sizeof text, "|%u => %u|", current.GetCount(), next.GetCount());
    LogPins(tx, system, label, AnsiStr(text));
    CopyList(current, next);
    return true;
  }
  for (unsigned i = 0; i < next.GetCount(); ++i) {
    if (Same(current[i], next[i])) continue;
    if (!ListHas(current, next[i]))
      LogPins(tx, system, label, AnsiStr("|") + next[i] + "| seen");
    else
      LogPins(tx, system, label, AnsiStr("|") + current[i] + "| gone");
    CopyList(current, next);
    return true;
  }
  return false;
}

// ---- the pins tree ----

bool PinsTree::Changes::Any() const {
  return newPinRoots.GetCount() + gonePinRoots.GetCount() + newPexRoots.GetCount() + gonePexRoots.GetCount() +
             make.GetCount() + take.GetCount() !=
         0;
}

// Sets the lists to compare with later, without reading the store. The tree stays empty, so
// Collect finds nothing until Update has run.
void PinsTree::Start(ISyncSystem* system, const TextList& inclusion, const TextList& exclusion) {
  nodes_.Free();
  pending_ = false;
  Trace(system, "|PINS| startup   |inclusion: %u, exclusion: %u|", inclusion.GetCount(), exclusion.GetCount());
  CopyList(inclusion_, inclusion);
  CopyList(exclusion_, exclusion);
}

// A binary search, valid only while all of nodes_ is in fsid order. After AddLevel has appended
// nodes, the whole array must be sorted before this is called.
int PinsTree::IndexOf(uint64_t fsid) const {
  unsigned low = 0;
  unsigned high = nodes_.GetCount();
  while (low < high) {
    const unsigned mid = (low + high) / 2;
    if (nodes_[mid].fsid < fsid)
      low = mid + 1;
    else
      high = mid;
  }
  return low < nodes_.GetCount() && nodes_[low].fsid == fsid ? static_cast<int>(low) : -1;
}

// The pointer lasts only until the next Start or Update, which free the nodes.
const PinsTree::Node* PinsTree::Find(uint64_t fsid) const {
  const int i = IndexOf(fsid);
  return i < 0 ? nullptr : &nodes_[static_cast<unsigned>(i)];
}

HRESULT PinsTree::AddLevel(ISyncSystem* system, EntryList& entries, unsigned& first) {
  first = nodes_.GetCount();
  for (const SEntry& entry : entries) {
    bool known = false;
    // A linear search, because nodes appended in this call are not in order yet. It also catches
    // rows that come back twice, as an id in both the old and the new lists is asked for twice.
    for (const Node& node : nodes_) known = known || node.fsid == entry.fsid;
    if (known || entry.fsid == 0) continue;
    Node* node = nodes_.Add();
    if (node == nullptr) return E_OUTOFMEMORY;
    node->stored = entry.GetPinning();
    node->fsid = entry.fsid;
    // An entry that is its own parent is the top of the tree; 0 ends the climb there.
    node->fsidparent = entry.fsidparent == entry.fsid ? 0 : entry.fsidparent;
    node->wsid = entry.wsid;
    system->SHInformation(AnsiStr("|PINS| tree node ") + entry.GetNameLogStr());
  }
  std::sort(nodes_.begin() + first, nodes_.end(), [](const Node& a, const Node& b) { return a.fsid < b.fsid; });
  return S_OK;
}

// parent is an index into nodes_, so every sort or append makes it stale and Link has to run
// again.
void PinsTree::Link() {
  for (Node& node : nodes_) node.parent = node.fsidparent != 0 ? IndexOf(node.fsidparent) : -1;
  // A chain that comes back to its start is cut there.
  for (unsigned i = 0; i < nodes_.GetCount(); ++i) {
    int at = nodes_[i].parent;
    // The step limit ends a climb that runs into a loop not containing node i. For A under B under
    // A, the climb from A returns to A and cuts it; B then simply hangs under A.
    for (unsigned steps = 0; at >= 0 && steps <= nodes_.GetCount(); ++steps) {
      if (static_cast<unsigned>(at) == i) {
        nodes_[i].fsidparent = 0;
        nodes_[i].parent = -1;
        break;
      }
      at = nodes_[static_cast<unsigned>(at)].parent;
    }
  }
}

HRESULT PinsTree::Update(ISyncSystem* system, IDBStore* db, const TextList& inclusion, const TextList& exclusion) {
  TextList oldInclusion;
  TextList oldExclusion;
  // The old lists are needed as well: an id that has left them still has rows whose root bits must
  // be cleared, so those rows belong in the tree.
  if (!CopyList(oldInclusion, inclusion_) || !CopyList(oldExclusion, exclusion_)) return E_OUTOFMEMORY;
  nodes_.Free();
  pending_ = false;
  Trace(system, "|PINS| update    |inclusion: %u => %u, exclusion: %u => %u|", oldInclusion.GetCount(),
        inclusion.GetCount(), oldExclusion.GetCount(), exclusion.GetCount());
  if (!CopyList(inclusion_, inclusion) || !CopyList(exclusion_, exclusion)) return E_OUTOFMEMORY;
  // Nothing was listed and nothing is now, so the store is not asked.
  if (oldInclusion.GetCount() + oldExclusion.GetCount() + inclusion.GetCount() + exclusion.GetCount() == 0)
    return S_FALSE;
  TextList wsids;
  for (const TextList* list : {&oldInclusion, &oldExclusion, &inclusion_, &exclusion_})
    for (const AnsiStr& wsid : *list)
      if (!wsids.Add(wsid)) return E_OUTOFMEMORY;
  EntryList entries;
  // One server id can bring several rows, one for each place it has; they become a group below.
  HRESULT hr = db->SelectByField(nullptr, wsids.begin(), wsids.GetCount(), kFieldWsid, entries);
  if (FAILED(hr)) return hr;
  unsigned first = 0;
  hr = AddLevel(system, entries, first);
  if (FAILED(hr)) return hr;
  // Upward, one level of parents at a time, until no node of the newest level has an unknown parent.
  for (;;) {
    // AddLevel sorted only its own part, but Link searches the whole array.
    std::sort(nodes_.begin(), nodes_.end(), [](const Node& a, const Node& b) { return a.fsid < b.fsid; });
    Link();
    IndexList parents;
    for (const Node& node : nodes_) {
      // A parent id without a node means that its row has not been loaded yet. For c in b in a,
      // the rounds fetch b, then a, then the folder above, until a node has no parent id left.
      if (node.fsidparent == 0 || node.parent >= 0) continue;
      bool seen = false;
      for (uint64_t id : parents) seen = seen || id == node.fsidparent;
      if (!seen && !parents.Add(node.fsidparent)) return E_OUTOFMEMORY;
    }
    if (parents.GetCount() == 0) break;
    Trace(system, "|PINS| tree      |parent count = %u|", parents.GetCount());
    entries.Clear();
    hr = db->SelectByField(parents.begin(), nullptr, parents.GetCount(), kFieldFsid, entries);
    if (FAILED(hr)) return hr;
    const unsigned before = nodes_.GetCount();
    hr = AddLevel(system, entries, first);
    if (FAILED(hr)) return hr;
    // The missing parents have no usable rows, and asking again would loop for ever. The tree is
    // still finished with what is there, and S_FALSE tells the caller that it is incomplete.
    if (nodes_.GetCount() == before) {
      hr = S_FALSE;
      break;
    }
  }
  std::sort(nodes_.begin(), nodes_.end(), [](const Node& a, const Node& b) { return a.fsid < b.fsid; });
  Link();
  // Depth: from the last node without a parent down.
  int top = -1;
  for (unsigned i = 0; i < nodes_.GetCount(); ++i)
    if (nodes_[i].parent < 0) top = static_cast<int>(i);
  for (unsigned i = 0; i < nodes_.GetCount(); ++i) {
    // The top gets 1, its children 2 and so on: for b in a in the top, the climb from b takes two
    // steps and gives 3. Nodes below another parentless node get 0.
    uint32_t depth = 1;
    int at = static_cast<int>(i);
    while (at >= 0 && at != top && depth <= nodes_.GetCount()) {
      at = nodes_[static_cast<unsigned>(at)].parent;
      ++depth;
    }
    nodes_[i].depth = at == top && top >= 0 ? depth : 0;
  }
  // The groups of one server object and the root bits the lists want for them.
  TextList included;
  TextList excluded;
  if (!CopyList(included, inclusion_) || !CopyList(excluded, exclusion_)) return E_OUTOFMEMORY;
  for (unsigned i = 0; i < nodes_.GetCount(); ++i) {
    if (nodes_[i].group >= 0) continue;
    uint32_t wanted = 0;
    // Each group uses up its id in the list, and inclusion is asked first, so an id on both lists
    // counts as included. What remains afterwards matched no row and is logged as unknown.
    if (Remove(included, nodes_[i].wsid))
      wanted = FLAG_PIN_ROOT;
    else if (Remove(excluded, nodes_[i].wsid))
      wanted = FLAG_PEX_ROOT;
    for (unsigned k = i; k < nodes_.GetCount(); ++k) {
      if (nodes_[k].group >= 0 || !Same(nodes_[k].wsid, nodes_[i].wsid)) continue;
      // The group number is the index of its first member, and the wanted bit holds for all places
      // of the object.
      nodes_[k].group = static_cast<int>(i);
      nodes_[k].wanted = wanted;
    }
  }
  for (const AnsiStr& wsid : included) system->SHInformation(AnsiStr("|PINS| inclusion |") + wsid + "| unknown");
  for (const AnsiStr& wsid : excluded) system->SHInformation(AnsiStr("|PINS| exclusion |") + wsid + "| unknown");
  return hr;
}

// Starts at the parent, so a node's own wish does not count. The nearest listed ancestor decides:
// below an exclusion that lies inside an inclusion, the exclusion is found.
int PinsTree::NearestWanted(int node) const {
  for (int at = nodes_[static_cast<unsigned>(node)].parent, steps = 0;
       at >= 0 && steps <= static_cast<int>(nodes_.GetCount()); at = nodes_[static_cast<unsigned>(at)].parent, ++steps)
    if ((nodes_[static_cast<unsigned>(at)].wanted & kRootBits) != 0) return at;
  return -1;
}

// Works group by group, not node by node. Ancestors loaded only to complete the tree pass through
// as well, with nothing wanted, which clears root bits left on them. A second call without an
// Update in between gives false: either changes are still pending or the groups are handled.
bool PinsTree::Collect(Changes& changes) {
  if (pending_) return false;
  for (unsigned i = 0; i < nodes_.GetCount(); ++i) {
    Node& node = nodes_[i];
    if (node.handled) continue;
    const int group = node.group;
    auto members = [&](auto&& each) {
      for (unsigned k = 0; k < nodes_.GetCount(); ++k)
        if (nodes_[k].group == group) each(nodes_[k]);
    };
    const uint32_t w = node.wanted;
    uint32_t s = 0;
    // The root bits of all members count together, so one place that already is a pin root is
    // enough for the object. A group whose first node has no parent counts as having none stored.
    if (node.parent >= 0) members([&](const Node& m) { s |= m.stored & kRootBits; });
    // The member with the smallest depth (nodes are in fsid order: the first wins a tie).
    auto shallowest = [&](bool needPinnedParent) -> const Node* {
      const Node* best = nullptr;
      members([&](const Node& m) {
        // With needPinnedParent, only places inside a folder stored as pinned qualify, and the
        // result may be null.
        if (needPinnedParent && (m.parent < 0 || (nodes_[static_cast<unsigned>(m.parent)].stored & FLAG_PINNED) == 0))
          return;
        if (best == nullptr || m.depth < best->depth) best = &m;
      });
      return best;
    };
    if ((w & FLAG_PIN_ROOT) != 0) {
      // Only one place of the object becomes the pin root. With places at depths 2 and 4, the one
      // at 2 gets the bit and the pin, the other neither.
      if ((s & FLAG_PIN_ROOT) == 0) {
        if (const Node* m = shallowest(false)) {
          AddOnce(changes.newPinRoots, m->fsid);
          AddOnce(changes.make, m->fsid);
        }
      }
      members([&](const Node& m) {
        if ((m.stored & FLAG_PEX_ROOT) != 0) AddOnce(changes.gonePexRoots, m.fsid);
      });
    } else {
      const int ancestor = NearestWanted(static_cast<int>(i));
      const bool underInclusion =
          ancestor >= 0 && (nodes_[static_cast<unsigned>(ancestor)].wanted & FLAG_PIN_ROOT) != 0;
      // The object has lost its own inclusion. It is unpinned only if no inclusion above covers
      // it; otherwise it stays pinned and merely loses the root bit below.
      if ((s & FLAG_PIN_ROOT) != 0 && !underInclusion) {
        members([&](const Node& m) {
          if ((m.stored & FLAG_PINNED) != 0) AddOnce(changes.take, m.fsid);
        });
      }
      if ((w & FLAG_PEX_ROOT) != 0) {
        // Unlike an inclusion, an exclusion applies to every place of the object, even below an
        // included folder.
        members([&](const Node& m) {
          if ((m.stored & FLAG_PINNED) != 0) AddOnce(changes.take, m.fsid);
          if ((m.stored & FLAG_PEX_ROOT) == 0) AddOnce(changes.newPexRoots, m.fsid);
        });
      } else {
        // An exclusion lifted inside an included folder: the object is pinned again, in the
        // shallowest place whose parent is pinned.
        if ((s & FLAG_PEX_ROOT) != 0 && underInclusion) {
          if (const Node* m = shallowest(true)) AddOnce(changes.make, m->fsid);
        }
        members([&](const Node& m) {
          if ((m.stored & FLAG_PEX_ROOT) != 0) AddOnce(changes.gonePexRoots, m.fsid);
        });
      }
      members([&](const Node& m) {
        if ((m.stored & FLAG_PIN_ROOT) != 0) AddOnce(changes.gonePinRoots, m.fsid);
      });
    }
    // Later nodes of the group are skipped, as their changes are already collected.
    members([&](Node& m) { m.handled = true; });
  }
  pending_ = changes.Any();
  return pending_;
}

// ---- the pinning state ----

bool PinningState::LoadFromScan(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db, IFSStore* fs,
                                const TextStore& inclusion, const TextStore& exclusion, bool rootDefinitionsSeen) {
  TextList savedInclusion;
  TextList savedExclusion;
  if (wsListsSeen_ && (!CopyList(savedInclusion, inclusion_) || !CopyList(savedExclusion, exclusion_))) {
    hr = E_OUTOFMEMORY;
    return false;
  }
  inclusion_.Clear();
  exclusion_.Clear();
  // The values of a TextStore are numbered from 1.
  for (unsigned n = 1; n <= inclusion.GetCount(); ++n) inclusion_.Add(inclusion.GetValue(n));
  for (unsigned n = 1; n <= exclusion.GetCount(); ++n) exclusion_.Add(exclusion.GetValue(n));
  hr = S_OK;
  // Lists the user interface knew before the store had root bits: the bits are written now.
  if (inclusion_.GetCount() + exclusion_.GetCount() != 0 && !rootDefinitionsSeen) {
    LogPins(tx, system, "migrate", "|pinning roots seen in UI, but no flags in DB|");
    DBXOps batch(system);
    for (int pass = 0; pass < 2; ++pass) {
      const TextList& list = pass == 0 ? inclusion_ : exclusion_;
      if (list.GetCount() == 0) continue;
      EntryList found;
      const HRESULT selected = db->SelectByField(nullptr, list.begin(), list.GetCount(), kFieldWsid, found);
      if (FAILED(selected)) {
        hr = selected;
        // A failed lookup of one list does not hold up the other; the commit still runs, and its
        // result does not hide the earlier error.
        continue;
      }
      for (SEntry& entry : found) {
        entry.SetPinningRoot(pass == 0);
        batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kFieldFsFlags));
      }
    }
    const HRESULT committed = batch.Commit(db, fs);
    if (SUCCEEDED(hr)) hr = committed;
  }
  bool differ = false;
  if (SUCCEEDED(hr)) {
    // Must come before the comparison, which may overwrite inclusion_ and exclusion_ with the
    // server's lists: Update needs the scan's lists as the old ones.
    pins_.Start(system, inclusion_, exclusion_);
    if (wsListsSeen_) {
      // Two separate calls, since CompareLists also takes over the new list; a short-circuited
      // "or" would leave the second one unread.
      const bool a = CompareLists(tx, system, inclusion_, savedInclusion, "WS pin(v)");
      const bool b = CompareLists(tx, system, exclusion_, savedExclusion, "WS pin(-)");
      differ = a || b;
      const HRESULT updated = pins_.Update(system, db, inclusion_, exclusion_);
      if (FAILED(updated)) hr = updated;
    }
  }
  // The next CompareLists takes these as current and needs them in order.
  SortList(inclusion_);
  SortList(exclusion_);
  fsListsSeen_ = true;
  return differ;
}

bool PinningState::LoadFromServer(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db,
                                  const TextList& inclusion, const TextList& exclusion) {
  bool differ = false;
  hr = S_OK;
  if (fsListsSeen_) {
    TextList nextInclusion;
    TextList nextExclusion;
    // CompareLists sorts its second list, so the server's lists are copied first.
    CopyList(nextInclusion, inclusion);
    CopyList(nextExclusion, exclusion);
    const bool a = CompareLists(tx, system, inclusion_, nextInclusion, "WS pin(v)");
    const bool b = CompareLists(tx, system, exclusion_, nextExclusion, "WS pin(-)");
    differ = a || b;
    hr = pins_.Update(system, db, inclusion_, exclusion_);
  } else {
    // Nothing to compare with before the scan; the lists are kept, and LoadFromScan does the
    // comparison later.
    CopyList(inclusion_, inclusion);
    CopyList(exclusion_, exclusion);
    pins_.Start(system, inclusion_, exclusion_);
  }
  SortList(inclusion_);
  SortList(exclusion_);
  wsListsSeen_ = true;
  return differ;
}

// Pinning takes the id off the exclusions and puts it on the inclusions, unpinning does the
// reverse. If neither list changes, as when pinning an id already included, hr keeps the value the
// caller gave it.
void PinningState::ChangeFromUser(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db, bool pin,
                                  bool unpin, const AnsiStr& wsid) {
  bool inclusionChanged = false;
  bool exclusionChanged = false;
  if (pin) {
    exclusionChanged = Remove(exclusion_, wsid) || exclusionChanged;
    if (!ListHas(inclusion_, wsid)) inclusionChanged = inclusion_.Add(wsid);
  }
  if (unpin) {
    inclusionChanged = Remove(inclusion_, wsid) || inclusionChanged;
    if (!ListHas(exclusion_, wsid)) exclusionChanged = exclusion_.Add(wsid) || exclusionChanged;
  }
  if (!inclusionChanged && !exclusionChanged) return;
  // pins_ holds its own copy of the previous lists, so the edited ones can be passed directly;
  // their order does not matter to Update.
  hr = pins_.Update(system, db, inclusion_, exclusion_);
  const AnsiStr item = AnsiStr("|") + wsid;
  if (inclusionChanged) {
    if (pin) LogPins(tx, system, "UI pin(v)", item + "| added");
    if (unpin) LogPins(tx, system, "UI pin(v)", item + "| removed");
    SortList(inclusion_);
  }
  if (exclusionChanged) {
    if (pin) LogPins(tx, system, "UI pin(-)", item + "| removed");
    if (unpin) LogPins(tx, system, "UI pin(-)", item + "| added");
    SortList(exclusion_);
  }
}

// Turns the collected changes into row updates. S_FALSE means there was nothing to do. A failed
// lookup ends the work with nothing committed.
void PinningState::ApplyChanges(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db, IFSStore* fs,
                                int& todoCount) {
  PinsTree::Changes changes;
  if (!pins_.Collect(changes)) {
    LogPins(tx, system, "idle", "|root list changes did not trigger work|");
    hr = S_FALSE;
    return;
  }
  DBXOps batch(system);
  hr = S_OK;
  struct Rule {
    const IndexList* set;
    uint32_t add;
    uint32_t drop;
    const char* label;
  } rules[] = {
      {&changes.newPinRoots, FLAG_PIN_ROOT, FLAG_PEX_ROOT, "seen"},
      {&changes.gonePinRoots, 0, FLAG_PIN_ROOT, "gone"},
      {&changes.newPexRoots, FLAG_PEX_ROOT, FLAG_PIN_ROOT, "seen"},
      {&changes.gonePexRoots, 0, FLAG_PEX_ROOT, "gone"},
  };
  for (const Rule& rule : rules) {
    if (FAILED(hr) || rule.set->GetCount() == 0) continue;
    EntryList found;
    hr = db->SelectByField(rule.set->begin(), nullptr, rule.set->GetCount(), kFieldFsid, found);
    if (FAILED(hr)) break;
    for (SEntry& entry : found) {
      // Bits are added first, then dropped. If the flags come out unchanged, the row is neither
      // written nor logged.
      const uint32_t flags = (entry.fsflags | rule.add) & ~rule.drop;
      if (flags == entry.fsflags) continue;
      entry.fsflags = flags;
      batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kFieldFsFlags));
      LogPins(tx, system, rule.label, entry.GetNameLogStr());
    }
  }
  if (SUCCEEDED(hr) && !system->StopRequested()) {
    // Unpinning is recorded before pinning. Collect never puts one id into both sets, so no row
    // gets both bits from here.
    for (int pass = 0; pass < 2 && SUCCEEDED(hr); ++pass) {
      const IndexList& set = pass == 0 ? changes.take : changes.make;
      const uint32_t bit = pass == 0 ? TODO_WS_UNPIN : TODO_WS_PIN;
      if (set.GetCount() == 0) continue;
      EntryList found;
      hr = db->SelectByField(set.begin(), nullptr, set.GetCount(), kFieldFsid, found);
      if (FAILED(hr)) break;
      for (SEntry& entry : found) {
        // The bit is recorded only if the merge reports a change; the log line is written either
        // way.
        if (entry.MergeBlueTodo(bit, todoCount)) batch.RecordTodoBits(bit, entry);
        LogPins(tx, system, pass == 0 ? "take" : "make", entry.GetNameLogStr());
      }
    }
  }
  if (SUCCEEDED(hr)) hr = batch.Commit(db, fs);
}

}  // namespace Tyvo
