// The lookups by FS id, WSID and path, and the relations of an entry built on them.
#include "clients/sync/filesystem/lookup/relations.h"

#include "clients/kro/base/assoc/assoc.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"

namespace Tyvo {
namespace {

// Reads entries from the store by field number and follows their parent references upward. Query
// fills a selection, and the Select functions filter its rows or choose one of them. The walks
// repeat SelectByIdFS, taking fsidparent and fsixparent of the selected row as the next id, until
// they find what they look for, run out of parents, fail a lookup or reach their step limit. Other
// members compare entries already in memory, and the last one clears an entry's move bits and
// records that for the store.
constexpr unsigned kFieldFsid = 1;
constexpr unsigned kFieldParent = 10;
constexpr unsigned kFieldWsid = 11;
constexpr unsigned kFieldMove = 22;
constexpr unsigned kAncestorLookups = 10000;
constexpr unsigned kVolatileLookups = 9999;

// A null system only silences the trace; the lookups work the same without it.
void Trace(ISyncSystem* system, const char* head, const AnsiStr& text) {
  if (system == nullptr) return;
  AnsiStr line(head);
  line.Append(text);
  system->SHInformation(line);
}

// Callers pass either a number or a text and leave the other null. The selection is emptied first,
// so a reused one never shows old rows, and a missing store becomes E_POINTER in the result.
void Query(IDBStore* db, const uint64_t* value, const AnsiStr* text, unsigned field, EntrySelection& out) {
  out.entries.Clear();
  out.selected = 0;
  out.result = db != nullptr ? db->SelectByField(value, text, 1, field, out.entries) : E_POINTER;
}

}  // namespace

// Looks at every row found, not just the selected one.
bool EntrySelection::IsAnyPinned() const {
  for (unsigned i = 0; i < entries.GetCount(); ++i)
    if (entries[i].IsPinned()) return true;
  return false;
}

void SelectChildrenFS(ISyncSystem* system, IDBStore* db, const FsSyncId& folder, EntrySelection& out) {
  Query(db, &folder.index, nullptr, kFieldParent, out);
  // The query matched the parent's index alone. Without a creation time there is nothing more to
  // compare, and all rows stay.
  if (FAILED(out.result) || !out.HasEntries() || folder.createdAt == 0) return;
  EntryList kept;
  bool dropped = false;
  for (unsigned i = 0; i < out.entries.GetCount(); ++i) {
    const SEntry& e = out.entries[i];
    if (e.fsixparent == folder.createdAt || e.fsixparent == 0) {
      if (!kept.Add(e)) {
        // The rows are still the unfiltered ones at this point, so the result has to be checked
        // before they are used.
        out.result = E_OUTOFMEMORY;
        return;
      }
    } else {
      Trace(system, "|DB| keyfilter ", e.GetNameLogStr());
      dropped = true;
    }
  }
  if (!dropped) return;
  out.entries.Clear();
  for (unsigned i = 0; i < kept.GetCount(); ++i) out.entries.Add(kept[i]);
}

namespace {

// The selection among the rows of a file index: with a creation time the last row that carries it.
void ChooseByIdFS(ISyncSystem* system, const FsSyncId& id, EntrySelection& out) {
  bool carried = false;
  if (id.createdAt != 0)
    for (unsigned i = 0; i < out.entries.GetCount(); ++i)
      if (out.entries[i].fscreatedat == id.createdAt) {
        // There is no break, so the last matching row wins. Without a match the selection stays on
        // row 0.
        out.selected = i;
        carried = true;
      }
  if (out.entries.GetCount() > 1)
    for (unsigned i = 0; i < out.entries.GetCount(); ++i) Trace(system, "|DB| ambiguous ", out.entries[i].GetNameLogStr());
  // No row carries the wanted creation time, yet the first row stays selected and the mismatch is
  // only traced. A caller that needs an exact match must compare the time itself.
  if (id.createdAt != 0 && !carried && out.HasEntries()) {
    Trace(system, "|DB| selected  ", out.entries[out.selected].GetNameLogStr());
    Trace(system, "|DB| ignoring  ", SEntry::Id2Str(id));
  }
}

}  // namespace

void SelectByIdFS(ISyncSystem* system, IDBStore* db, const FsSyncId& id, EntrySelection& out) {
  Query(db, &id.index, nullptr, kFieldFsid, out);
  if (FAILED(out.result)) return;
  ChooseByIdFS(system, id, out);
}

void SelectByIdFS(ISyncSystem* system, const EntryList& rows, const FsSyncId& id, EntrySelection& out) {
  out.entries.Clear();
  out.selected = 0;
  // Success is set even if no row matches: an empty list with S_OK means not found.
  out.result = S_OK;
  for (const SEntry& row : rows)
    if (row.fsid == id.index && !out.entries.Add(row)) {
      out.result = E_OUTOFMEMORY;
      return;
    }
  ChooseByIdFS(system, id, out);
}

// Does not choose among several rows; the first one stays selected.
void SelectByWsid(ISyncSystem*, IDBStore* db, const AnsiStr& wsid, EntrySelection& out) {
  Query(db, nullptr, &wsid, kFieldWsid, out);
}

void EntryPath::Resolve(ISyncSystem* system, IDBStore* db) {
  FsSyncId current = start;
  unsigned steps = 0;
  TextList found;
  // The flags and the result are read here but not reset, so an object that has already stopped on
  // one of them does no further lookup. If the start is the root, the loop is skipped and names
  // ends up empty.
  while (current.index != rootIndex && !notFound && !tooDeep && !FAILED(result)) {
    ++steps;
    EntrySelection selection;
    SelectByIdFS(system, db, current, selection);
    result = selection.result;
    if (SUCCEEDED(result) && selection.HasEntries()) {
      const SEntry& e = selection.Selected();
      if (!found.Add(e.fsname)) {
        result = E_OUTOFMEMORY;
        break;
      }
      current = FsSyncId(e.fsidparent, e.fsixparent);
    } else if (SUCCEEDED(result)) {
      Trace(system, "|DB| not found ", SEntry::Id2Str(current));
      notFound = true;
    }
    // The check comes after the step up, so 51 lookups that end at the root still succeed; with
    // the root not reached by then, the path is too deep.
    if (steps > kMaxSteps && !notFound && current.index != rootIndex) {
      Trace(system, "|DB| deep path ", SEntry::Id2Str(current));
      tooDeep = true;
    }
  }
  // Runs after a failed walk too, so names then holds the part that was found. The walk collected
  // c, b, a from the start upward, and the reversal gives a, b, c.
  names.Clear();
  for (unsigned i = found.GetCount(); i > 0; --i) names.Add(found[i - 1]);
}

// ---- relations of an entry ----

HRESULT SEntry::GetParents(IDBStore* db, const EntryList& entries, EntryList& parents) {
  IndexList wanted;
  for (unsigned i = 0; i < entries.GetCount(); ++i) {
    bool seen = false;
    // Siblings share a parent, so each parent index goes into the query once.
    for (unsigned k = 0; k < wanted.GetCount() && !seen; ++k) seen = wanted[k] == entries[i].fsidparent;
    if (!seen && !wanted.Add(entries[i].fsidparent)) return S_FALSE;
  }
  // S_FALSE means that nothing was queried and parents is untouched.
  if (wanted.GetCount() == 0) return S_FALSE;
  return db->SelectByField(wanted.begin(), nullptr, wanted.GetCount(), kFieldFsid, parents);
}

SEntry* SEntry::FindParent(EntryList& candidates) const {
  if (fsidparent == 0) return nullptr;
  for (unsigned i = 0; i < candidates.GetCount(); ++i) {
    SEntry& c = candidates[i];
    // A creation time of 0 on either side matches anything; two times that are set must be equal.
    // The returned pointer leads into candidates and holds only as long as that list is not
    // changed.
    if (c.fsid == fsidparent && (c.fscreatedat == fsixparent || c.fscreatedat == 0 || fsixparent == 0)) return &c;
  }
  return nullptr;
}

SEntry* SEntry::FindNameMatch(EntryList& candidates) {
  if (fstype != TYPE_DOCUMENT) return nullptr;
  for (unsigned i = 0; i < candidates.GetCount(); ++i) {
    SEntry& c = candidates[i];
    if (c.fstype == TYPE_DOCUMENT && AnsiStr::IsEqual(c.fsname.GetStr(), fsname.GetStr(), true)) {
      // The link is set on the candidate only and points to this entry, which must stay in place
      // while the link is used.
      c.partner = this;
      return &c;
    }
  }
  return nullptr;
}

// Tells whether this entry is start itself or lies above it. The list below carries ids already
// known to be under this entry from call to call: after a walk C, B, A has succeeded for A, a
// start D in C needs one lookup, since C is known.
bool SEntry::IsAncestorFS(Monitoring::MonTransaction* tx, ISyncSystem* system, IDBStore* db, const FsSyncId& start,
                          Vector<FsSyncId, 200>& below, char prefix) const {
  Vector<FsSyncId, 200> path;
  FsSyncId current = start;
  const FsSyncId own = GetFsSyncId();
  bool yes = false;
  for (unsigned lookups = 0;;) {
    bool known = false;
    for (unsigned i = 0; i < below.GetCount() && !known; ++i) known = below[i].Matches(current);
    if (known) {
      yes = true;
      break;
    }
    if (own.Matches(current)) {
      path.Add(current);
      yes = true;
      break;
    }
    // Index 0 ends the chain; the limit ends a chain that runs in a circle.
    if (current.index == 0 || lookups >= kAncestorLookups) break;
    ++lookups;
    EntrySelection selection;
    SelectByIdFS(system, db, current, selection);
    if (FAILED(selection.result) || !selection.HasEntries()) break;
    path.Add(current);
    const SEntry& e = selection.Selected();
    current = FsSyncId(e.fsidparent, e.fsixparent);
  }
  // The path is given up on a no, so below only ever gains ids of walks that reached this entry.
  if (!yes) return false;
  for (unsigned i = 0; i < path.GetCount(); ++i) {
    AnsiStr line;
    line.Append(prefix);
    line.Append(' ');
    line.Append(Id2Str(path[i]));
    if (system != nullptr) system->SHInformation(line);
    if (tx != nullptr) tx->Fire(GetMonitoringModule(), 1001, line);
    below.Add(path[i]);
  }
  return true;
}

// Compares WSIDs but climbs by the FS parent ids of the stored rows. The folder itself counts, and
// a failed or empty lookup answers false just like a chain that ends.
bool SEntry::IsAncestorWS(ISyncSystem* system, IDBStore* db, const SEntry& folder) const {
  if (wsid == folder.wsid) return true;
  FsSyncId current(folder.fsidparent, folder.fsixparent);
  for (unsigned lookups = 0; current.index != 0 && lookups < kAncestorLookups; ++lookups) {
    EntrySelection selection;
    SelectByIdFS(system, db, current, selection);
    if (FAILED(selection.result) || !selection.HasEntries()) return false;
    const SEntry& e = selection.Selected();
    if (wsid == e.wsid) return true;
    current = FsSyncId(e.fsidparent, e.fsixparent);
  }
  return false;
}

// True when this entry or a folder above it has a gone bit in move. The nearest such entry is
// copied to cause, which stays unchanged when the answer is false.
bool SEntry::IsVolatile(ISyncSystem* system, IDBStore* db, SEntry& cause) const {
  if ((move & (MOVE_FS_GONE | MOVE_WS_GONE)) != 0) {
    cause = *this;
    return true;
  }
  FsSyncId current(fsidparent, fsixparent);
  for (unsigned lookups = 0; current.index != 0 && lookups < kVolatileLookups; ++lookups) {
    EntrySelection selection;
    SelectByIdFS(system, db, current, selection);
    if (FAILED(selection.result) || !selection.HasEntries()) return false;
    const SEntry& e = selection.Selected();
    if ((e.move & (MOVE_FS_GONE | MOVE_WS_GONE)) != 0) {
      cause = e;
      return true;
    }
    current = FsSyncId(e.fsidparent, e.fsixparent);
  }
  return false;
}

bool SEntry::IsTypeMismatchFS(const SEntry& other) const {
  if (!HasFSSide()) return false;
  if (fstype != other.fstype) return true;
  // Equal types settle it for anything but documents; two documents must also have the same
  // association, taken from their names.
  if (fstype != TYPE_DOCUMENT) return false;
  return !AnsiStr::IsEqual(KroBase::GetFSAssociation(fsname).GetStr(),
                           KroBase::GetFSAssociation(other.fsname).GetStr(), true);
}

bool SEntry::IsTypeMismatchWS(const SEntry& other) const {
  if (!HasFSSide()) return false;
  // Compares across the sides: the other entry's WS type with this entry's FS type.
  return other.wstype != fstype;
}

void SEntry::ResetLocationRelations(ISyncSystem* system, DBXOps& ops, int& moveCount) {
  if (move == 0) return;
  Trace(system, "|work| un-relate ", GetNameLogStr());
  // Kept because the next call clears move, and the gone bits must be put back afterwards.
  const uint32_t had = move;
  AssignBlueMove(0, moveCount);
  // The zero is recorded before the bits that follow, so that it cannot wipe them. An entry with
  // MOVE_FS_GONE and another bit ends with MOVE_FS_GONE alone.
  ops.RecordValue(kFieldMove, 0, *this);
  if ((had & MOVE_FS_GONE) != 0 && MergeBlueMove(MOVE_FS_GONE, moveCount)) ops.RecordMoveBits(MOVE_FS_GONE, *this);
  if ((had & MOVE_WS_GONE) != 0 && MergeBlueMove(MOVE_WS_GONE, moveCount)) ops.RecordMoveBits(MOVE_WS_GONE, *this);
}

}  // namespace Tyvo
