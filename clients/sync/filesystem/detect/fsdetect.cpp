// The file-system side of the modification detection: one step of the walk, the folder comparison,
// the markings it records and the pinning state of folders.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/detect/paths.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "plat/windows.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldFsid = 1;
constexpr unsigned kFieldCreatedAt = 2;
constexpr unsigned kFieldChangedAt = 3;
constexpr unsigned kFieldName = 4;
constexpr unsigned kFieldFlags = 6;
constexpr unsigned kFieldSize = 7;
constexpr unsigned kFieldHash = 8;
constexpr unsigned kFieldTarget = 9;
constexpr unsigned kFieldMove = 22;
constexpr unsigned kFieldTargetTime = 24;
constexpr unsigned kFieldMeta = 33;

constexpr uint64_t Set(unsigned n) { return SEntry::FLDNUM2SET(n); }
constexpr uint64_t kTargetSet = Set(kFieldTarget) | Set(kFieldTargetTime);
constexpr uint64_t kChangeSetFS = Set(kFieldChangedAt) | Set(kFieldName) | Set(kFieldFlags) | Set(kFieldSize) |
                                  Set(kFieldHash) | Set(kFieldMeta);

void Line(ISyncSystem* system, const char* head, const AnsiStr& text) {
  AnsiStr line(head);
  line.Append(text);
  system->SHInformation(line);
}

// Whether a listed entry is still there, asked relative to its folder held open: making, converting and
// resolving the whole path of each of a large folder's arrivals cost more than the rest of the
// comparison. A folder that cannot be opened is asked by whole paths.
class ListedFolder {
 public:
  explicit ListedFolder(const AnsiStr& path) : path_(path) {}
  ~ListedFolder() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ListedFolder(const ListedFolder&) = delete;
  ListedFolder& operator=(const ListedFolder&) = delete;

  bool Holds(const AnsiStr& name, bool folder) {
    if (!opened_) {
      opened_ = true;
      handle_ = CreateFileW(QivGuiBase::MakeExtendedLengthPath(path_).GetStr(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (handle_ == INVALID_HANDLE_VALUE) {
      const AnsiStr whole = JoinPath(path_, name);
      return folder ? QivGuiBase::Directory(whole).Exists() : QivGuiBase::File(whole).Exists();
    }
    const DWORD attributes = GetFileAttributesBeneathW(handle_, QivGuiBase::WideStr(name).GetStr());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
  }

 private:
  AnsiStr path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool opened_ = false;
};

void Fire(MonTransaction* tx, uint8_t flags, const AnsiStr& text) {
  if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), 1001, 0, flags, text);
}

// A seen line: the tag, the listed item's local name, then the closing text.
AnsiStr SeenName(const char* head, const SEntry& listed, const char* tail) {
  AnsiStr text = listed.GetNameLogStr(head, true, false, nullptr);
  text.Append('|');
  text.Append(tail);
  return text;
}

bool MetaDiffers(const Blob& a, const Blob& b) {
  if (a.GetLen() != b.GetLen()) return true;
  return a.GetLen() != 0 && std::memcmp(a.GetData(), b.GetData(), a.GetLen()) != 0;
}

void MarkRecreated(DBXOps& ops, SEntry& entry, int& moveCount) {
  entry.fsidtarget = 0;
  entry.fsixtarget = 0;
  if (entry.MergeBlueMove(MOVE_FS_GONE, moveCount)) ops.RecordMoveBits(MOVE_FS_GONE, entry);
  entry.RequireRecreation(true);
  ops.RecordUpdate(entry, Set(kFieldFlags) | kTargetSet);
}

void MarkReturned(DBXOps& ops, SEntry& entry, int& todoCount, int& moveCount) {
  entry.fsidtarget = 0;
  entry.fsixtarget = 0;
  if (entry.MergeBlueTodo(TODO_FS_NEW, todoCount)) ops.RecordTodoBits(TODO_FS_NEW, entry);
  entry.AssignBlueMove(0, moveCount);
  ops.RecordValue(kFieldMove, 0, entry);
  ops.RecordUpdate(entry, kTargetSet);
}

void MarkGone(DBXOps& ops, SEntry& entry, int& moveCount) {
  entry.fsidtarget = 0;
  entry.fsixtarget = 0;
  if (entry.MergeBlueMove(MOVE_FS_GONE, moveCount)) ops.RecordMoveBits(MOVE_FS_GONE, entry);
  ops.RecordUpdate(entry, kTargetSet);
}

void MarkMovedHere(DBXOps& ops, SEntry& entry, const SEntry& folder, int& moveCount) {
  const bool wsGone = (entry.move & MOVE_WS_GONE) != 0;
  entry.fsidtarget = folder.fsid;
  entry.fsixtarget = folder.fscreatedat;
  entry.AssignBlueMove(MOVE_FS_GONE, moveCount);
  ops.RecordValue(kFieldMove, MOVE_FS_GONE, entry);
  ops.RecordUpdate(entry, kTargetSet);
  if (wsGone && entry.MergeBlueMove(MOVE_WS_GONE, moveCount)) ops.RecordMoveBits(MOVE_WS_GONE, entry);
}

bool Contains(const TextStore& list, const AnsiStr& wsid) { return list.Find(wsid) != nullptr; }

// The pin and pex roots among the folder's store entries join the walk's lists.
void CollectRootDefinition(ISyncSystem* system, const SEntry& entry, TextStore& inclusions, TextStore& exclusions,
                           bool& seen) {
  if (entry.IsPinRoot()) Line(system, "|PINS| inclusion ", entry.GetNameLogStr());
  if (entry.IsPexRoot()) Line(system, "|PINS| exclusion ", entry.GetNameLogStr());
  if (!seen) {
    system->SHInformation("|PINS|           |database has root definitions|");
    seen = true;
  }
  if (!entry.HasWSSide()) return;
  if (entry.IsPinRoot()) {
    if (!Contains(inclusions, entry.wsid)) inclusions.Append(entry.wsid);
  } else if (!Contains(inclusions, entry.wsid) && !Contains(exclusions, entry.wsid)) {
    exclusions.Append(entry.wsid);
  }
}

// Each listed item's partner is the first stored row, in the rows' order, with a local side that
// matches its id. The rows are looked up sorted by file index (a folder of n items would otherwise
// compare n times n ids); should the sorted keys not fit in memory, every row is tried in turn.
void PairByFsid(EntryList& stored, EntryList& listed) {
  struct Key {
    uint64_t fsid;
    unsigned at;
  };
  Vector<Key, 64> keys;
  bool sorted = keys.Grow(stored.GetCount());
  for (unsigned i = 0; i < stored.GetCount() && sorted; ++i)
    if (stored[i].HasFSSide()) sorted = keys.Add(Key{stored[i].fsid, i});
  if (!sorted) {
    for (SEntry& l : listed)
      for (SEntry& e : stored)
        if (e.HasFSSide() && e.GetFsSyncId().Matches(l.GetFsSyncId())) {
          l.partner = &e;
          e.partner = &l;
          break;
        }
    return;
  }
  const auto less = [](const Key& a, const Key& b) { return a.fsid != b.fsid ? a.fsid < b.fsid : a.at < b.at; };
  std::sort(keys.begin(), keys.end(), less);
  for (SEntry& l : listed) {
    const Key* k = std::lower_bound(keys.begin(), keys.end(), Key{l.fsid, 0}, less);
    for (; k != keys.end() && k->fsid == l.fsid; ++k) {
      SEntry& e = stored[k->at];
      if (e.GetFsSyncId().Matches(l.GetFsSyncId())) {
        l.partner = &e;
        e.partner = &l;
        break;
      }
    }
  }
}

}  // namespace

void SEntry::GetModificationsFS(ISyncSystem* system, DBXOps& ops, SEntry& stored, const SEntry& listed,
                                int& todoCount) {
  static const char kKnown[] = "|work| known     ";
  bool differed = false;
  if (!AnsiStr::IsEqual(stored.fsname.GetStr(), listed.fsname.GetStr())) {
    differed = true;
    system->SHInformation(stored.GetNameLogStr(kKnown, true, true, nullptr));
    if (stored.HasWSSide()) {
      if (stored.MergeBlueTodo(TODO_FS_NAME, todoCount)) ops.RecordTodoBits(TODO_FS_NAME, stored);
      system->SHInformation(SeenName("|work| seen name ", listed, "FS modification seen, WS NAME update scheduled"));
    } else {
      system->SHInformation(SeenName("|work| seen name ", listed, "FS NAME change will be recorded"));
    }
    stored.fsname = listed.fsname;
  }
  const bool sizeDiffers = stored.fsblobsize != listed.fsblobsize;
  const bool timeDiffers = stored.fschangedat != listed.fschangedat;
  if (sizeDiffers || timeDiffers) {
    differed = true;
    system->SHInformation(stored.GetBlobLogStr(kKnown, true, true, nullptr));
    if (stored.HasWSSide() && stored.fstype == TYPE_DOCUMENT && (stored.fsblobsize != 0 || listed.fsblobsize != 0)) {
      if (stored.MergeBlueTodo(TODO_FS_BLOB, todoCount)) ops.RecordTodoBits(TODO_FS_BLOB, stored);
      system->SHInformation(
          listed.GetBlobLogStr("|work| seen blob ", true, false, "FS modification seen, WS BLOB update scheduled"));
    } else {
      if (sizeDiffers)
        system->SHInformation(listed.GetBlobLogStr("|work| seen size ", true, false, "Modified FS size will be recorded"));
      if (timeDiffers)
        system->SHInformation(
            listed.GetBlobLogStr("|work| seen time ", true, false, "Modified FS time stamp will be recorded"));
    }
    stored.fsblobsize = listed.fsblobsize;
    stored.fsblobhash = listed.fsblobhash;
    stored.fschangedat = listed.fschangedat;
  }
  if (stored.IsReadonlyFS() != listed.IsReadonlyFS()) {
    differed = true;
    system->SHInformation(stored.GetFlagLogStr(kKnown, true, true, nullptr));
    system->SHInformation(listed.GetFlagLogStr("|work| seen flag ", true, false,
                                               stored.HasWSSide() ? "FS modification seen (no WS PERM update)"
                                                                  : "FS PERM change will be recorded"));
    stored.SetReadonlyFS(listed.IsReadonlyFS());
  }
  if (MetaDiffers(stored.fsmeta1, listed.fsmeta1)) {
    differed = true;
    if (stored.HasWSSide()) {
      if (stored.MergeBlueTodo(TODO_FS_META, todoCount)) ops.RecordTodoBits(TODO_FS_META, stored);
      system->SHInformation(SeenName("|work| seen meta ", listed, "FS modification seen, WS META update scheduled"));
    } else {
      system->SHInformation(SeenName("|work| seen meta ", listed, "FS META change will be recorded"));
    }
    stored.fsmeta1 = listed.fsmeta1;
  }
  if (differed) ops.RecordUpdate(stored, kChangeSetFS);
}

void SEntry::ReplaceOrInsert(ISyncSystem* system, DBXOps& ops, EntryList& vanished, int& todoCount) {
  SEntry* match = FindNameMatch(vanished);
  if (match != nullptr) {
    Line(system, "|work| replace > ", match->GetNameLogStr());
    GetModificationsFS(system, ops, *match, *this, todoCount);
    match->UpdateFsSyncId(ops);
    return;
  }
  Line(system, "|work| insert >> ", GetNameLogStr());
  MergeBlueTodo(TODO_FS_NEW, todoCount);
  ops.RecordInsert(*this);
}

void SEntry::ResolveAsSwapFS(DBXOps& ops, SEntry& stored, int& moveCount) {
  stored.fsid = 0;
  stored.fscreatedat = 0;
  stored.fsidtarget = 0;
  stored.fsixtarget = 0;
  if (stored.MergeBlueMove(MOVE_FS_GONE, moveCount)) ops.RecordWsMoveBits(MOVE_FS_GONE, stored);
  ops.RecordUpdateByParentWsid(stored, Set(kFieldFsid) | Set(kFieldCreatedAt) | kTargetSet);
}

HRESULT SEntry::CollectPinningFS(MonTransaction* tx, ISyncSystem* system, IDBStore* db, const FsSyncId& folderId,
                                 bool inclusion, bool exclusion, TextStore& inclusions, TextStore& exclusions,
                                 bool& rootDefinitionsSeen) {
  const char* prefix = inclusion ? "|PINS|(inclusion)" : "|PINS|(exclusion)";
  EntrySelection selection;
  SelectByIdFS(system, db, folderId, selection);
  if (FAILED(selection.result)) {
    AnsiStr line("|data| operation failed");
    AnsiStr error;
    if (db != nullptr && db->GetLastErrorText(error)) {
      line.Append(": ");
      line.Append(error);
    }
    system->SHInformation(line);
    Fire(tx, 16, line);
    return selection.result;
  }
  if (!selection.HasEntries()) {
    const AnsiStr line = AnsiStr(prefix) + "seen for the first time";
    system->SHInformation(line);
    Fire(tx, 0, line);
    return S_OK;
  }
  const SEntry& entry = selection.Selected();
  const char* notes[6];
  unsigned count = 0;
  if (entry.fsidparent == 0) {
    notes[count++] = "top level";
  } else if (!entry.HasWSSide()) {
    notes[count++] = "FS only";
  } else {
    if (!rootDefinitionsSeen && entry.HasPinningRootDefinition()) {
      rootDefinitionsSeen = true;
      notes[count++] = "database has root definitions";
    }
    EntrySelection same;
    if (exclusion) SelectByWsid(system, db, entry.wsid, same);
    if (exclusion && SUCCEEDED(same.result) && same.IsAnyPinned()) {
      notes[count++] = "known as pinned [not an exclusion]";
    } else {
      const bool inIncl = Contains(inclusions, entry.wsid);
      const bool inExcl = Contains(exclusions, entry.wsid);
      if (inclusion && inIncl) notes[count++] = "seen as inclusion here and elsewhere";
      if (exclusion && inExcl) notes[count++] = "seen as exclusion here and elsewhere";
      if (inclusion && inExcl) notes[count++] = "seen as inclusion here but excluded elsewhere [unregister as exclusion]";
      if (exclusion && inIncl) notes[count++] = "seen as exclusion here but included elsewhere [do not register as exclusion]";
      if (inclusion) {
        if (inExcl) exclusions.Delete(entry.wsid);
        if (!inIncl) inclusions.Append(entry.wsid);
      }
      if (exclusion && !inIncl && !inExcl) exclusions.Append(entry.wsid);
      if (inclusion && !inIncl) notes[count++] = "FS UI state registered as inclusion";
      if (exclusion && !inIncl && !inExcl) notes[count++] = "FS UI state registered as exclusion";
    }
  }
  const AnsiStr log = entry.GetNameLogStr();
  system->SHInformation(AnsiStr(prefix) + log);
  Fire(tx, 0, log);
  for (unsigned i = 0; i < count; ++i) {
    system->SHInformation(AnsiStr("|PINS|           ") + notes[i]);
    Fire(tx, 0, AnsiStr(notes[i]));
  }
  return S_OK;
}

HRESULT SEntry::CollectModificationsFS(MonTransaction* tx, ISyncSystem* system, DBXOps& ops, IDBStore* db,
                                       IFSStore* fs, const AnsiStr& folderPath, const SEntry& folder,
                                       EntryList& stored, EntryList& listed, TextStore* inclusions,
                                       TextStore* exclusions, bool* rootDefinitionsSeen, int& todoCount,
                                       int& moveCount) {
  const bool pinning = inclusions != nullptr && exclusions != nullptr && rootDefinitionsSeen != nullptr;
  for (SEntry& e : stored) e.partner = nullptr;
  for (SEntry& l : listed) l.partner = nullptr;
  PairByFsid(stored, listed);
  const bool untracked = system->IsUntracked();
  HRESULT result = S_OK;
  EntryList vanished;

  for (SEntry& entry : stored) {
    if (entry.HasFSSide() && entry.partner != nullptr) {
      if (entry.IsTypeMismatchFS(*entry.partner)) {
        Line(system, "|work|fs newtype ", entry.GetNameLogStr());
        Line(system, "|work| re-create ", entry.partner->GetNameLogStr());
        MarkRecreated(ops, entry, moveCount);
      } else {
        GetModificationsFS(system, ops, entry, *entry.partner, todoCount);
        if (entry.move == MOVE_FS_GONE && entry.fsidtarget != 0) {
          Line(system, "|work|fs return  ", entry.GetNameLogStr());
          Line(system, "|work|           previously moved to ", Id2Str(FsSyncId(entry.fsidtarget, entry.fsixtarget)));
          MarkReturned(ops, entry, todoCount, moveCount);
        }
      }
    } else if (entry.HasFSSide()) {
      bool found = false;
      AnsiStr foundPath;
      if (untracked) {
        bool skip = false;
        if (entry.fstype == TYPE_FOLDER) {
          found = SUCCEEDED(fs->FindFolderById(tx, foundPath, entry, skip)) && !skip;
        } else {
          bool hidden = false;
          found = SUCCEEDED(fs->FindDocumentById(tx, foundPath, entry, hidden, skip)) && !hidden && !skip;
        }
      }
      Line(system, "|work|fs absence ", entry.GetNameLogStr());
      if (found) {
        Line(system, "|work|           has been found at <", foundPath + ">");
      } else {
        Line(system, "|work|           ", Id2Str(entry.GetFsSyncId()) + " vanished");
        if (!vanished.Add(entry)) {
          result = E_OUTOFMEMORY;
          break;
        }
      }
    }
    if (pinning && entry.HasPinningRootDefinition())
      CollectRootDefinition(system, entry, *inclusions, *exclusions, *rootDefinitionsSeen);
  }

  // The store's rows of every arrival's file index, in one query for the folder (the batch writes
  // nothing before its commit, so they are what a query per arrival would find); should it fail,
  // each arrival asks on its own.
  EntryList known;
  bool prefetched = false;
  if (SUCCEEDED(result) && db != nullptr) {
    IndexList arrivals;
    bool listedAll = true;
    for (const SEntry& item : listed)
      if (item.partner == nullptr && !arrivals.Add(item.fsid)) listedAll = false;
    prefetched = listedAll && (arrivals.GetCount() == 0 ||
                               SUCCEEDED(db->SelectByField(arrivals.begin(), nullptr, arrivals.GetCount(), kFieldFsid,
                                                           known)));
  }

  if (SUCCEEDED(result)) {
    ListedFolder here(folderPath);
    for (SEntry& item : listed) {
      if (item.partner != nullptr) continue;
      if (!untracked) {
        if (!here.Holds(item.fsname, item.fstype == TYPE_FOLDER)) {
          Line(system, "|work|ghost seen ", item.GetNameLogStr());
          continue;
        }
      }
      Line(system, "|work|fs arrival ", item.GetNameLogStr());
      EntrySelection seen;
      if (prefetched)
        SelectByIdFS(system, known, item.GetFsSyncId(), seen);
      else
        SelectByIdFS(system, db, item.GetFsSyncId(), seen);
      if (FAILED(seen.result) || !seen.HasEntries()) {
        item.ReplaceOrInsert(system, ops, vanished, todoCount);
        if (FAILED(seen.result)) {
          result = seen.result;
          break;
        }
        continue;
      }
      SEntry& old = seen.Selected();
      Line(system, "|work|           previously seen at ", Id2Str(FsSyncId(old.fsidparent, old.fsixparent)));
      if (!untracked) {
        item.ReplaceOrInsert(system, ops, vanished, todoCount);
        if (old.HasWSSide()) {
          Line(system, "|work| remove << ", old.GetNameLogStr());
          ResolveAsSwapFS(ops, old, moveCount);
          result = item.UnseeWS(system, ops, db);
          if (FAILED(result)) break;
        }
        continue;
      }
      if (old.HasWSSide()) {
        EntrySelection locations;
        SelectByWsid(system, db, old.wsid, locations);
        const SEntry* colliding = nullptr;
        for (const SEntry& e : locations.entries)
          if (e.fsidparent == item.fsidparent) {
            colliding = &e;
            break;
          }
        if (colliding != nullptr) {
          AnsiStr index;
          LogFSID(index, item.fsidparent);
          system->SHInformation(AnsiStr("|WK| colliding ") + colliding->GetNameLogStr() + " exists at location " + index);
          item.ReplaceOrInsert(system, ops, vanished, todoCount);
          Line(system, "|WK| remove << ", old.GetNameLogStr());
          ResolveAsSwapFS(ops, old, moveCount);
          continue;
        }
      }
      GetModificationsFS(system, ops, old, item, todoCount);
      MarkMovedHere(ops, old, folder, moveCount);
    }
  }

  if (SUCCEEDED(result)) {
    for (SEntry& copy : vanished) {
      if (!copy.HasFSSide() || copy.partner != nullptr) continue;
      Line(system, "|work|fs gone    ", copy.GetNameLogStr());
      MarkGone(ops, copy, moveCount);
    }
  }
  for (SEntry& e : stored) e.partner = nullptr;
  for (SEntry& l : listed) l.partner = nullptr;
  return result;
}

HRESULT SEntry::CollectModificationsFS(MonTransaction* tx, ISyncSystem* system, DBXOps& ops, IDBStore* db,
                                       IFSStore* fs, TextStore& queue, TextStore* inclusions, TextStore* exclusions,
                                       bool* rootDefinitionsSeen, int& todoCount, int& moveCount) {
  if (queue.IsEmpty()) return S_FALSE;
  queue.Reset(1);
  const AnsiStr item = queue.Delete();
  const char marker = item.GetLen() > 0 ? item[0u] : '~';
  const AnsiStr path = item.GetLen() > 0 ? item.GetTail(1) : AnsiStr();

  FsSyncId id;
  if (FAILED(fs->GetFolderId(path, id))) return S_FALSE;
  SEntry folder(id);
  EntryList listed;
  bool skip = false;
  if (FAILED(fs->ListFolder(tx, path, folder, listed, skip)) || skip) return S_FALSE;

  const bool pinning = inclusions != nullptr && exclusions != nullptr && rootDefinitionsSeen != nullptr;
  if (pinning) {
    const bool inclusion = marker != '*' && folder.IsPinned();
    const bool exclusion = marker == '*' && !folder.IsPinned();
    if (inclusion || exclusion)
      CollectPinningFS(tx, system, db, folder.GetFsSyncId(), inclusion, exclusion, *inclusions, *exclusions,
                       *rootDefinitionsSeen);
  }
  const char childMarker = folder.IsPinned() ? '*' : '~';
  for (const SEntry& child : listed) {
    if (child.fstype != TYPE_FOLDER) continue;
    AnsiStr next(childMarker);
    next.Append(JoinPath(path, child.fsname));
    queue.Append(next);
  }
  system->ReportName(PathTail(path));

  EntrySelection stored;
  SelectChildrenFS(system, db, folder.GetFsSyncId(), stored);
  if (FAILED(stored.result)) return stored.result;
  return CollectModificationsFS(tx, system, ops, db, fs, path, folder, stored.entries, listed, inclusions, exclusions,
                                rootDefinitionsSeen, todoCount, moveCount);
}

}  // namespace Tyvo
