// The workspace side of the modification detection: the comparison of a server folder's listing
// with the store, the markings of server changes, and the forgetting of a local subtree's server side.
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/store/dbstore.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldFlags = 6;
constexpr unsigned kFieldWsid = 11;
constexpr unsigned kFieldWsChangedAt = 12;
constexpr unsigned kFieldWsName = 13;
constexpr unsigned kFieldWsFlags = 15;
constexpr unsigned kFieldWsSize = 16;
constexpr unsigned kFieldWsBlobChangedAt = 17;
constexpr unsigned kFieldWsHash = 32;
constexpr unsigned kFieldWsMeta = 34;

constexpr uint64_t Set(unsigned n) { return SEntry::FLDNUM2SET(n); }
// The server fields GetModificationsWS copies into the stored entry. One differing field writes
// the whole set, so a field newly copied there has to be added here too, or the new value stays in
// memory only.
constexpr uint64_t kChangeSetWS = Set(kFieldWsChangedAt) | Set(kFieldWsName) | Set(kFieldWsFlags) |
                                  Set(kFieldWsSize) | Set(kFieldWsBlobChangedAt) | Set(kFieldWsHash) |
                                  Set(kFieldWsMeta);
// A chain of stored folders deeper than any local path can be is a loop of parent ids.
constexpr unsigned kUnseeDepth = 256;

void Line(ISyncSystem* system, const char* head, const AnsiStr& text) {
  AnsiStr line(head);
  line.Append(text);
  system->SHInformation(line);
}

AnsiStr SeenName(const char* head, const SEntry& entry, bool fsSide, const char* tail) {
  AnsiStr text = entry.GetNameLogStr(head, fsSide, false, nullptr);
  text.Append('|');
  text.Append(tail);
  return text;
}

// Runs once per entry: with the bit already set it returns before moveCount is passed on or
// anything is recorded. The new bit is ORed in, so other pending moves of the entry stay.
void MarkServerGone(DBXOps& ops, SEntry& entry, int& moveCount) {
  if ((entry.move & MOVE_WS_GONE) != 0) return;
  entry.AssignBlueMove(entry.move | MOVE_WS_GONE, moveCount);
  ops.RecordWsMoveBits(MOVE_WS_GONE, entry);
}

// Another location of an object the store knows elsewhere, or one to subscribe to.
void CheckLocations(ISyncSystem* system, DBXOps& ops, IDBStore* db, const SEntry& item, int& todoCount) {
  EntrySelection known;
  SelectByWsid(system, db, item.wsid, known);
  if (FAILED(known.result) || !known.HasEntries()) {
    system->SubscribeObject(item.wsid);
    return;
  }
  for (SEntry& e : known.entries) {
    // Leaves out places that cannot take the change as an update: no local item, another type, a
    // download still pending, a local item already gone, or an entry that is the source of a
    // server move.
    if (!e.HasFSSide() || e.fstype != item.wstype || (e.load & LOAD_DOWNLOAD) != 0 ||
        (e.move & (MOVE_FS_GONE | MOVE_WS_SOURCE)) != 0)
      continue;
    if (e.MergeBlueTodo(TODO_WS_LOCATION, todoCount)) ops.RecordTodoBits(TODO_WS_LOCATION, e);
    SEntry::GetModificationsWS(system, ops, e, item, todoCount);
  }
}

// Goes depth first, so a folder loses its WSID only after all its children succeeded. The first
// failure ends the walk; clearings recorded before it stay with ops. An entry without a local side
// is left alone.
HRESULT Unsee(SEntry& entry, ISyncSystem* system, DBXOps& ops, IDBStore* db, unsigned depth) {
  if (!entry.HasFSSide()) return S_OK;
  HRESULT hr = S_OK;
  // The entry UnseeWS starts from has depth 0. Folders down to depth 255 have their children read;
  // one at depth 256 is still cleared itself but not entered, which ends a loop of parent ids with
  // S_OK.
  if (entry.fstype == TYPE_FOLDER && depth < kUnseeDepth) {
    EntrySelection children;
    SelectChildrenFS(system, db, entry.GetFsSyncId(), children);
    if (FAILED(children.result)) return children.result;
    for (SEntry& child : children.entries) {
      hr = Unsee(child, system, ops, db, depth + 1);
      if (FAILED(hr)) return hr;
    }
  }
  if (entry.HasWSSide()) {
    Line(system, "|work| un-see ws ", entry.GetNameLogStr());
    entry.wsid.Clear();
    ops.RecordUpdate(entry, Set(kFieldWsid));
  }
  return S_OK;
}

}  // namespace

// Each block logs the known value, schedules local work if there is a local side, logs the seen
// value and only then copies it. The copy comes last because the log and the tests before it need
// the old value. As stored now equals listed in the compared fields, a second run with the same
// listing records nothing.
void SEntry::GetModificationsWS(ISyncSystem* system, DBXOps& ops, SEntry& stored, const SEntry& listed,
                                int& todoCount) {
  static const char kKnown[] = "|work| known     ";
  bool differed = false;
  if (!AnsiStr::IsEqual(stored.wsname.GetStr(), listed.wsname.GetStr())) {
    differed = true;
    system->SHInformation(stored.GetNameLogStr(kKnown, false, true, nullptr));
    if (stored.HasFSSide()) {
      if (stored.MergeBlueTodo(TODO_WS_NAME, todoCount)) ops.RecordWsTodoBits(TODO_WS_NAME, stored);
      system->SHInformation(
          SeenName("|work| seen name ", listed, false, "WS modification seen, FS NAME update scheduled"));
    } else {
      system->SHInformation(SeenName("|work| seen name ", listed, false, "WS NAME change will be recorded"));
    }
    stored.wsname = listed.wsname;
  }
  // Size and change time decide whether the content differs; the hash is not compared, only
  // carried along with them.
  if (stored.wsblobsize != listed.wsblobsize || stored.wsblobchangedat != listed.wsblobchangedat) {
    differed = true;
    system->SHInformation(stored.GetBlobLogStr(kKnown, false, true, nullptr));
    if (stored.HasFSSide() && stored.wstype == TYPE_DOCUMENT) {
      if (stored.MergeBlueTodo(TODO_WS_BLOB, todoCount)) ops.RecordWsTodoBits(TODO_WS_BLOB, stored);
      system->SHInformation(
          listed.GetBlobLogStr("|work| seen blob ", false, false, "WS modification seen, FS BLOB update scheduled"));
    } else {
      system->SHInformation(listed.GetBlobLogStr("|work| seen blob ", false, false, "WS BLOB change will be recorded"));
    }
    stored.wsblobsize = listed.wsblobsize;
    stored.wsblobhash = listed.wsblobhash;
    stored.wsblobchangedat = listed.wsblobchangedat;
  }
  if (stored.wsflags != listed.wsflags) {
    differed = true;
    system->SHInformation(stored.GetFlagLogStr(kKnown, false, true, nullptr));
    // Only a change of the read-only state needs work on the local item; other flag differences
    // are just recorded.
    if (stored.HasFSSide() && stored.IsReadonlyWS() != listed.IsReadonlyWS()) {
      if (stored.MergeBlueTodo(TODO_WS_PERM, todoCount)) ops.RecordWsTodoBits(TODO_WS_PERM, stored);
      system->SHInformation(
          listed.GetFlagLogStr("|work| seen flag ", false, false, "WS modification seen, FS PERM update scheduled"));
    } else {
      system->SHInformation(listed.GetFlagLogStr("|work| seen flag ", false, false, "WS FLAG change will be recorded"));
    }
    stored.wsflags = listed.wsflags;
  }
  if (!AnsiStr::IsEqual(stored.wsmeta1.GetStr(), listed.wsmeta1.GetStr())) {
    differed = true;
    if (stored.HasFSSide()) {
      if (stored.MergeBlueTodo(TODO_WS_META, todoCount)) ops.RecordWsTodoBits(TODO_WS_META, stored);
      system->SHInformation(SeenName("|work| seen meta ", listed, true, "WS modification seen, FS META update scheduled"));
    } else {
      system->SHInformation(SeenName("|work| seen meta ", listed, true, "WS META change will be recorded"));
    }
    stored.wsmeta1 = listed.wsmeta1;
  }
  // A new change time alone schedules no local work, but still causes the update below.
  if (stored.wschangedat != listed.wschangedat) {
    differed = true;
    stored.wschangedat = listed.wschangedat;
  }
  if (differed) ops.RecordUpdateByWsid(stored, kChangeSetWS);
}

// Used when the server object has another type than the local item. The move bit is recorded by
// MarkServerGone, so the update here needs to name the flags field only.
void SEntry::ResolveAsTypeWS(DBXOps& ops, SEntry& stored, int& moveCount) {
  MarkServerGone(ops, stored, moveCount);
  stored.RequireRecreation(true);
  ops.RecordUpdate(stored, Set(kFieldFlags));
}

HRESULT SEntry::CollectModificationsWS(MonTransaction*, ISyncSystem* system, DBXOps& ops, IDBStore* db,
                                       const SEntry& parent, EntryList& stored, EntryList& listed, int& todoCount,
                                       int& moveCount) {
  for (SEntry& e : stored) e.partner = nullptr;
  for (SEntry& l : listed) {
    l.partner = nullptr;
    // Without this test a listed item with an empty WSID would pair with a purely local entry,
    // whose WSID is empty too.
    if (!l.HasWSSide()) continue;
    for (SEntry& e : stored) {
      if (e.wsid == l.wsid) {
        l.partner = &e;
        e.partner = &l;
        break;
      }
    }
  }
  for (SEntry& entry : stored) {
    if (!entry.HasWSSide()) continue;
    if (entry.partner == nullptr) {
      Line(system, "|work|ws absence ", entry.GetNameLogStr());
      MarkServerGone(ops, entry, moveCount);
    } else if (entry.HasFSSide() && entry.partner->wstype != entry.fstype) {
      Line(system, "|work|ws newtype ", entry.GetNameLogStr());
      Line(system, "|work| re-create ", entry.partner->GetNameLogStr());
      ResolveAsTypeWS(ops, entry, moveCount);
    } else {
      GetModificationsWS(system, ops, entry, *entry.partner, todoCount);
    }
  }
  for (SEntry& item : listed) {
    if (item.partner == nullptr) {
      Line(system, "|work|ws arrival ", item.GetNameLogStr());
      // A folder that lies above parent would make the stored tree contain itself, so it is
      // neither inserted nor subscribed.
      if (item.wstype == TYPE_FOLDER && item.IsAncestorWS(system, db, parent)) {
        Line(system, "|work| recursive ", parent.GetNameLogStr());
        continue;
      }
      // The parent is identified by id and creation time together, and both must be set before the
      // insert.
      item.fsidparent = parent.fsid;
      item.fsixparent = parent.fscreatedat;
      ops.RecordInsert(item);
    } else if (item.partner->HasFSSide()) {
      continue;
    }
    CheckLocations(system, ops, db, item, todoCount);
  }
  // The pointers lead into the two lists of this call and would dangle once either list is gone.
  for (SEntry& e : stored) e.partner = nullptr;
  for (SEntry& l : listed) l.partner = nullptr;
  return S_OK;
}

HRESULT SEntry::UnseeWS(ISyncSystem* system, DBXOps& ops, IDBStore* db) { return Unsee(*this, system, ops, db, 0); }

}  // namespace Tyvo
