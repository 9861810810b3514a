// The places of one server object: a new place is filled from a local place that can serve instead
// of a download of its own, and a place deleted locally deletes the server object only when no other
// server folder holds it.
#include <cstdio>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/detect/paths.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/move/moves.h"
#include "clients/sync/filesystem/move/records.h"
#include "clients/sync/filesystem/todo/commands.h"

namespace Tyvo {
namespace {

// Column numbers of an entry's row, which FLDNUM2SET turns into bits of a column set. ProcessCopy
// runs through the numbers from kFieldFsid to kFieldFsHash as one range, so these two are also its
// bounds.
constexpr unsigned kFieldFsid = 1, kFieldFsHash = 8, kFieldFsidTarget = 9, kFieldWsCleanPoint = 18, kFieldRed = 19,
                   kFieldMove = 22, kFieldNote = 23, kFieldFsixTarget = 24, kFieldRedSeenAt = 29;
// The red code, its note and the time it was seen describe one state and are written together; a
// partial write would pair a new code with an old note.
const uint64_t kRedFields =
    SEntry::FLDNUM2SET(kFieldRed) | SEntry::FLDNUM2SET(kFieldNote) | SEntry::FLDNUM2SET(kFieldRedSeenAt);
// The target is a folder named by index and creation time. Both halves change together, or the key
// would point to another folder of the same index.
const uint64_t kTargetFields = SEntry::FLDNUM2SET(kFieldFsidTarget) | SEntry::FLDNUM2SET(kFieldFsixTarget);

void Trace(ISyncSystem* system, const AnsiStr& text) { system->SHInformation(text); }

AnsiStr Log(const SEntry& e) { return e.GetNameLogStr(); }

AnsiStr Folder(uint64_t index) { return SEntry::Id2Str(index); }

// A 32-bit count has at most ten digits, which with the terminator fits the 16 characters.
AnsiStr Count(unsigned n) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", n);
  return AnsiStr(text);
}

void ObjectLine(ISyncSystem* system, const SEntry& e, const char* tail) {
  Trace(system, AnsiStr("|WK| WS OBJECT ") + Log(e) + tail);
}

}  // namespace

bool AllowCreation(const EntryList& locations, ISyncSystem* system, const SEntry& entry) {
  if ((entry.move & MOVE_FS_GONE) != 0) {
    Trace(system, AnsiStr("|WK| pl-holder ") + Log(entry));
    return false;
  }
  unsigned candidates = 0;
  unsigned sources = 0;
  for (const SEntry& place : locations) {
    // A place is told apart by its folder: a row in the entry's own folder is the entry itself and
    // must not count as a source for it.
    if (place.fsidparent == entry.fsidparent) continue;
    // A place with both marks counts once, as a candidate; the sources are those that have been
    // chosen already.
    if ((place.todo & TODO_WS_LOCATION) != 0)
      ++candidates;
    else if ((place.move & MOVE_WS_SOURCE) != 0)
      ++sources;
    Trace(system, AnsiStr("|WK| reference ") + Log(place) + " at " + Folder(place.fsidparent));
  }
  if (locations.GetCount() < 2) return true;
  Trace(system, AnsiStr("|WK| WS OBJECT ") + Log(entry));
  Trace(system, AnsiStr("|WK|           total location count = ") + Count(locations.GetCount()));
  Trace(system, AnsiStr("|WK|           copy candidate count = ") + Count(candidates));
  Trace(system, AnsiStr("|WK|           copy source count = ") + Count(sources));
  if (candidates != 0 || sources != 0) return false;
  Trace(system, AnsiStr("|WK|           allow additional creation in ") + Folder(entry.fsidparent));
  return true;
}

// Finds a use for a finished local item, in two attempts: a place that still lacks a local side
// or, when the server object has left this entry's folder, the target that another source already
// holds. Everything is recorded in the batch, and nothing reaches the store before the caller
// commits it.
void ChooseSource(EntryList& locations, ISyncSystem* system, DBXOps& batch, SEntry& entry, int& moveCount) {
  // Until its download is done the local item does not hold the full content, so copying from it
  // would spread an incomplete file. The entry and the batch stay as they are.
  if ((entry.load & LOAD_DOWNLOAD) != 0) {
    ObjectLine(system, entry, "");
    Trace(system, "|WK|           not yet usable as local source");
    return;
  }
  if ((entry.move & MOVE_FS_GONE) != 0) {
    ObjectLine(system, entry, "");
    Trace(system, "|WK|           no longer usable as local source");
    return;
  }
  bool chosen = false;
  for (SEntry& place : locations) {
    // A place that already carries MOVE_WS_TARGET has its source. Since the place has no local
    // side, its server type is compared with the local type of the entry.
    if (place.HasFSSide() || place.wstype != entry.fstype || (place.move & MOVE_WS_TARGET) != 0) continue;
    if (place.MergeBlueMove(MOVE_WS_TARGET, moveCount)) batch.RecordWsMoveBits(MOVE_WS_TARGET, place);
    // The place has no local id yet, so the target is named by the folder it lies in.
    // FindCopyTarget and DropMovedPlaceholder find the place again through this folder.
    entry.fsidtarget = place.fsidparent;
    entry.fsixtarget = place.fsixparent;
    ObjectLine(system, entry, " is source of");
    ObjectLine(system, place, "");
    chosen = true;
    // An entry has room for one target, so the first fitting place wins and this call marks no
    // other.
    break;
  }
  const bool serverGone = (entry.move & MOVE_WS_GONE) != 0;
  // An entry whose server object left its folder can be moved instead of copied, which makes it
  // the better source: it may take over the target of a source that stays where it is.
  if (!chosen && serverGone) {
    for (SEntry& place : locations) {
      if (!place.HasFSSide() || place.fstype != entry.fstype || place.GetFsSyncId().Matches(entry.GetFsSyncId()))
        continue;
      // The other source must still have its server place. One that is marked gone is itself to be
      // moved to its target and keeps it.
      if ((place.move & MOVE_WS_SOURCE) == 0 || (place.move & MOVE_WS_GONE) != 0) continue;
      entry.fsidtarget = place.fsidtarget;
      entry.fsixtarget = place.fsixtarget;
      // The target changes hands, so the former source must lose it, or the place would be filled
      // twice. It keeps MOVE_WS_SOURCE with a target of 0, which ProcessCopy answers by just
      // clearing the mark.
      place.fsidtarget = 0;
      place.fsixtarget = 0;
      batch.RecordUpdate(place, kTargetFields);
      ObjectLine(system, entry, " is better source than");
      ObjectLine(system, place, "");
      chosen = true;
      break;
    }
  }
  if (!chosen) return;
  // The move processing carries a source whose server side left to its target as a move.
  entry.AssignBlueMove(serverGone ? MOVE_WS_SOURCE | MOVE_WS_GONE : MOVE_WS_SOURCE, moveCount);
  batch.RecordValue(kFieldMove, MOVE_WS_SOURCE, entry);
  // The mark of the source is recorded as the value of the column first, and the gone bit is
  // recorded after it.
  if (serverGone) batch.RecordMoveBits(MOVE_WS_GONE, entry);
  batch.RecordUpdate(entry, kTargetFields);
}

// Returns true when the server object is to be deleted, and false when it is merely to leave this
// folder. In the second case remaining receives a place that still holds it; with true it is left
// untouched.
bool ChooseRemoval(const EntryList& locations, ISyncSystem* system, IDBStore* db, const SEntry& entry,
                   SEntry& remaining) {
  EntryList parents;
  SEntry::GetParents(db, locations, parents);
  const SEntry* own = entry.FindParent(parents);
  const AnsiStr ownWsid = own != nullptr ? own->wsid : AnsiStr();
  for (const SEntry& place : locations) {
    if (place.fsidparent == entry.fsidparent) continue;
    const SEntry* parent = place.FindParent(parents);
    const AnsiStr wsid = parent != nullptr ? parent->wsid : AnsiStr();
    // What counts is the server folder behind a place, not the local one. If the entry lies in a
    // folder with the WSID WF and another place in a second local folder that is also WF, the
    // object is held once and may be deleted; a place in WG leads to the unshare.
    if (wsid != ownWsid) {
      remaining = place;
      Trace(system, AnsiStr("|WK| WS OBJECT ") + Log(entry) + " also at location " + Folder(place.fsidparent) +
                        " => UNSHARE");
      return false;
    }
    Trace(system, AnsiStr("|WK| WS OBJECT ") + Log(entry) + " also at location " + Folder(place.fsidparent) + " = [" +
                      wsid + "]");
  }
  Trace(system, AnsiStr("|WK| WS OBJECT ") + Log(entry) + " only at location [" + ownWsid + "] => DELETE");
  return true;
}

bool FindCopyTarget(const EntryList& locations, ISyncSystem* system, const SEntry& entry, SEntry& target) {
  for (const SEntry& place : locations) {
    if (place.fsidparent != entry.fsidtarget) continue;
    // The caller gets a copy of the row, so what it changes there reaches the store through the
    // batch alone.
    target = place;
    ObjectLine(system, entry, " will be copy source for");
    Trace(system, AnsiStr("|WK|           ") + Log(place) + " at " + Folder(entry.fsidtarget));
    return true;
  }
  return false;
}

// After a move the entry itself takes the place in the target folder. Rows of the same object that
// were waiting there for content are dropped, and the comparison of ids keeps the entry from being
// dropped with them.
void DropMovedPlaceholder(const EntryList& locations, ISyncSystem* system, DBXOps& batch, const SEntry& entry,
                          StepCounters& counters) {
  for (const SEntry& place : locations) {
    if (place.fsidparent != entry.fsidtarget || place.GetFsSyncId().Matches(entry.GetFsSyncId())) continue;
    SEntry dropped = place;
    DropByWsKey(batch, dropped, counters);
    ObjectLine(system, entry, " has been move source for");
    Trace(system, AnsiStr("|WK|           ") + Log(place) + " at " + Folder(entry.fsidtarget));
  }
}

// Fills the target place of a marked source from its local content. Both folder paths are resolved
// first, then the item is created, given its content and recorded, and in the end the source loses
// its mark and target or turns red and keeps them.
HRESULT ProcessCopy(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& e) {
  ISyncSystem* engine = worker.GetEngine();
  Monitoring::MonTransaction tx(worker.GetMonitoringApplication(), engine->GetWsContext(), nullptr);
  worker.EntryLine(&tx, "COPY >>>>", e);
  DBXOps batch(engine);
  StepCounters counters;
  const bool usable = e.HasFSSide() && e.HasWSSide() && (e.move & MOVE_WS_SOURCE) != 0;
  EntrySelection parentRead;
  EntrySelection targetRead;
  HRESULT hr = S_OK;
  if (usable) {
    SelectByIdFS(engine, stores.db, FsSyncId(e.fsidparent, e.fsixparent), parentRead);
    if (SUCCEEDED(parentRead.result) && e.fsidtarget != 0)
      SelectByIdFS(engine, stores.db, FsSyncId(e.fsidtarget, e.fsixtarget), targetRead);
    hr = FAILED(parentRead.result) ? parentRead.result : targetRead.result;
  }
  if (FAILED(hr)) {
    TraceDatabaseFailure(engine, stores.db, "PROCESSING COPY ENTRY");
    worker.EntryLine(nullptr, "COPY <<<<", e);
    return hr;
  }
  // Three ways to end: kFailure turns the source red and keeps mark and target for another pass,
  // kClearTarget removes both, and kClearMark removes the mark of an entry that has no target or
  // is not usable as a source.
  enum { kFailure, kClearTarget, kClearMark } next = kClearMark;
  HRESULT runResult = S_OK;
  if (usable && e.fsidtarget != 0) {
    // From here the target is given up unless a step fails. A target row, folder or place that is
    // not found therefore ends the copy instead of bringing it back in each pass.
    next = kClearTarget;
    SEntry* t = targetRead.HasEntries() ? &targetRead.Selected() : nullptr;
    SEntry* p = parentRead.HasEntries() ? &parentRead.Selected() : nullptr;
    if (t != nullptr && t->HasFSSide() && p != nullptr) {
      AnsiStr parentPath;
      AnsiStr targetPath;
      bool missing = false;
      HRESULT fsResult = FolderPath(worker, stores, &tx, *p, parentPath, missing);
      if (SUCCEEDED(fsResult) && !missing) fsResult = FolderPath(worker, stores, &tx, *t, targetPath, missing);
      EntrySelection places;
      if (SUCCEEDED(fsResult) && !missing) {
        SelectByWsid(engine, stores.db, e.wsid, places);
        if (FAILED(places.result)) fsResult = places.result;
      }
      SEntry n;
      if (FAILED(fsResult)) {
        next = kFailure;
      } else if (!missing && FindCopyTarget(places.entries, engine, e, n)) {
        const bool document = e.fstype != TYPE_FOLDER;
        // The two counts given to BeginCreate add up to one: 1 and 0 for a document, 0 and 1 for a
        // folder.
        unsigned documents = n.wstype == TYPE_FOLDER ? 0 : 1;
        HRESULT made = stores.fs->BeginCreate(&tx, *t, documents, 1 - documents);
        bool cancel = false;
        HRESULT itemResult = S_OK;
        if (SUCCEEDED(made)) {
          made = document ? stores.fs->CreateDocument(&tx, targetPath, *t, n, cancel, itemResult)
                          : stores.fs->CreateFolder(&tx, targetPath, *t, n, cancel, itemResult);
        }
        // Called for a failed creation too, with its result, so that each BeginCreate is followed
        // by its end.
        stores.fs->EndCreate(&tx, made);
        const bool folderMissing = !document && (cancel || !n.HasFSSide());
        // Two results are kept apart: made concerns the call as a whole and turns the source red,
        // while itemResult concerns the new item and turns the target row red further down.
        if (FAILED(made)) {
          next = kFailure;
        } else if (!folderMissing) {
          if (!document) PinOnCopy(worker, batch, n, counters);
          bool unusable = false;
          if (SUCCEEDED(itemResult) && document && n.wsblobsize != 0) {
            AnsiStr text;
            bool modified = false;
            itemResult = stores.fs->InstallContent(&tx, text, JoinPath(parentPath, e.fsname), *t, n, unusable,
                                                   modified);
          }
          if (SUCCEEDED(itemResult) && !unusable && document && t->IsIdMapRequired())
            runResult = UpdateIdMap(worker, stores, &tx, targetPath, *t, n, false);
          if (SUCCEEDED(itemResult)) {
            n.AssignRed0(counters.workable, counters.blocked);
          } else {
            // Used when the file store has no red of its own to offer: the result code itself then
            // supplies the text, so that the row does not turn red without a reason.
            int32_t red = RED_RETRYING;
            AnsiStr text;
            if (FAILED(stores.fs->GetLastRed(red, text)) || !text.IsValid())
              text = KroBase::GetCleanErrorMessage(itemResult, '.');
            n.AssignRed(red, text, counters.workable, counters.blocked);
          }
          n.wscleanpoint = n.wsblobchangedat;
          uint64_t set = kRedFields | SEntry::FLDNUM2SET(kFieldWsCleanPoint);
          for (unsigned f = kFieldFsid; f <= kFieldFsHash; ++f) set |= SEntry::FLDNUM2SET(f);
          if (n.HasFSSide()) {
            n.CreateFsSyncId(batch);
            n.AssignBlueMove(0, counters.move);
            batch.RecordValue(kFieldMove, 0, n);
          } else {
            // Nothing was made: the row keeps its key, its move column goes with it.
            n.AssignBlueMove(0, counters.move);
            set |= SEntry::FLDNUM2SET(kFieldMove);
          }
          // The stored row has no local id yet, so it can be found just by its folder and WSID;
          // the new id is among the columns written.
          batch.RecordUpdateByParentWsid(n, set);
        }
      }
    }
  }
  // The batch's commit ends the run; a refused one leaves the source marked for the next pass.
  auto commit = [&]() {
    const HRESULT committed = batch.Commit(stores.db, stores.fs);
    if (FAILED(committed))
      TraceDatabaseFailure(engine, stores.db, "PROCESSING COPY ENTRY");
    else
      counters.Flush(worker);
    // Reached after a failed commit as well, so the opening COPY line in the trace gets its
    // counterpart. The counters are flushed on success alone, as a refused batch changed no row.
    worker.EntryLine(nullptr, "COPY <<<<", e);
    return committed;
  };
  if (next == kFailure) {
    e.AssignRed(stores.fs, counters.workable, counters.blocked);
    moverecords::RecordChange(batch, e, kRedFields);
    return commit();
  }
  if (next == kClearTarget) {
    e.fsidtarget = 0;
    e.fsixtarget = 0;
    moverecords::RecordChange(batch, e, kTargetFields);
    if (FAILED(runResult)) {
      TraceDatabaseFailure(engine, stores.db, "PROCESSING COPY ENTRY");
      worker.EntryLine(nullptr, "COPY <<<<", e);
      return runResult;
    }
  }
  moverecords::ClearMove(batch, e, counters.move);
  return commit();
}

}  // namespace Tyvo
