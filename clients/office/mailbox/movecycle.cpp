// The move box's processing cycle on Outlook's user-interface thread: the boxes loaded from the
// desktop client's user contexts, the new mails of each connected folder moved into its stash folder
// and recorded, the state files worked off, and the desktop client told of waiting work. Both loops
// over many objects give the user interface back after kYieldMs and leave the rest to a later cycle.
#include <strings.h>

#include <string>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/mailbox/mapimove.h"
#include "clients/office/mailbox/moveinvoke.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

// Each ending is five characters long, hence the fixed 5. For "12.save" the comparison starts at
// 2; a name shorter than five is ruled out first, as the unsigned subtraction would wrap.
bool CycleIsStateFile(const AnsiStr& name) {
  const std::string text(name.GetStr() != nullptr ? name.GetStr() : "");
  for (const char* end : {".save", ".meta", ".done"})
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, end) == 0) return true;
  return false;
}

bool CycleHasEntry(BoxFolder::Listing& listing, const char* name) {
  for (unsigned i = 0; i < listing.GetCount(); ++i)
    if (!listing[static_cast<int>(i)].isDirectory && listing[static_cast<int>(i)].name == AnsiStr(name)) return true;
  return false;
}

}  // namespace

void MapiMove::InitBoxes() {
  const QivGuiBase::Registry client(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  // Counts the boxes kept and is also the next slot to fill. With three users of whom the second
  // has no folder, the third overwrites slot 1 and the final resize leaves two boxes.
  size_t used = 0;
  const unsigned domains = client.GetKeyCount();
  for (unsigned d = 0; d < domains; ++d) {
    const AnsiStr domainKey = client.GetKey(d);
    // Only keys that begin with a bracket are domains; other keys beside them are passed over.
    if (domainKey.GetLen() == 0 || domainKey.GetStr()[0] != '[') continue;
    const AnsiStr href = client.Read(domainKey, AnsiStr("DomainHref"), AnsiStr());
    if (href.GetLen() == 0) continue;
    QivGuiBase::Registry domain(client);
    domain.Append(domainKey);
    const unsigned users = domain.GetKeyCount();
    for (unsigned u = 0; u < users; ++u) {
      const AnsiStr userKey = domain.GetKey(u);
      const AnsiStr user = domain.Read(userKey, AnsiStr("UserId"), AnsiStr());
      if (user.GetLen() == 0) continue;
      if (used == boxes_.size()) boxes_.emplace_back();
      // The slot may hold a rejected user or a box from an earlier start, so it is reset before it
      // is filled.
      boxes_[used] = BoxContext();
      boxes_[used].Initialize(href, user);
      if (InitBoxFolders(boxes_[used])) ++used;
    }
  }
  boxes_.resize(used);
  // Without a box no timer is armed, so an unused installation causes no cycles.
  if (!boxes_.empty()) ScheduleNextCycle();
}

bool MapiMove::AppendContext(const AnsiStr& key, unsigned& index) {
  if (key.GetLen() == 0) return false;
  // A context already loaded is found by its registry path, compared without regard to case as
  // registry keys are, so a repeated switch to it returns its index and adds no second box.
  for (size_t i = 0; i < boxes_.size(); ++i)
    if (const AnsiStr& path = boxes_[i].context.GetKey().GetPath();
        path.GetLen() != 0 && strcasecmp(path.GetStr(), key.GetStr()) == 0) {
      index = static_cast<unsigned>(i);
      return true;
    }
  // Set before the remaining checks, so a refusal below leaves the index one past the last box;
  // callers must look at the result before using it.
  index = static_cast<unsigned>(boxes_.size());
  const QivGuiBase::Registry userKey(key);
  QivGuiBase::Registry domainKey(key);
  // The address is stored one level above the user, so the second key is cut back to its parent.
  domainKey.Reduce();
  const AnsiStr user = userKey.Read(AnsiStr(), AnsiStr("UserId"), AnsiStr());
  const AnsiStr href = domainKey.Read(AnsiStr(), AnsiStr("DomainHref"), AnsiStr());
  if (user.GetLen() == 0 || href.GetLen() == 0) return false;
  boxes_.emplace_back();
  boxes_.back().Initialize(href, user);
  // The box has to be initialised before this can be known, so it is appended first and taken off
  // again if no application is configured.
  if (boxes_.back().configuredApp.GetLen() == 0) {
    boxes_.resize(index);
    return false;
  }
  // The result is ignored on purpose of the flow: unlike InitBoxes, this keeps a box without
  // folders, so its index stays valid for the caller.
  InitBoxFolders(boxes_.back());
  return true;
}

bool MapiMove::InitBoxFolders(BoxContext& box) {
  box.root.stateDirectory = box.RootDirectory();
  BoxFolder::Listing listing;
  box.root.GetContent(listing);
  // Works like the slot counter in InitBoxes: a rejected directory leaves kept unchanged, and the
  // next one reuses its record after Unbind.
  size_t kept = 0;
  for (unsigned c = 0; c < listing.GetCount(); ++c) {
    if (!listing[static_cast<int>(c)].isDirectory) continue;
    // Registration sits inside the loop after the directory test, so a box without any
    // subdirectory is not registered with the monitor.
    if (monitor_ != nullptr) box.transactionModule = monitor_->RegisterBox(box);
    const Monitoring::MonTransaction transaction(box.transactionModule, box.context, nullptr);
    if (kept == box.folders.size()) box.folders.emplace_back();
    BoxFolder& record = box.folders[kept];
    record.Unbind();
    record.stateDirectory = QivGuiBase::Directory(box.root.stateDirectory, listing[static_cast<int>(c)].name);
    AnsiStr error;
    if (!record.ReadState(error)) {
      Error(transaction, kEventInitContext, QivGuiBase::FmtArgs("invalid node %s", record.Describe().GetStr()), error);
      // State that cannot be read is dropped for good, whereas a folder that is merely out of
      // reach is only unbound below and keeps its files.
      record.DropServerState();
      continue;
    }
    IDispatch* folder = nullptr;
    if (!GetSpecificDocumentNode(&folder, error, record.state, false, 0) || folder == nullptr) {
      // A store that is not online yet is no evidence against the connection: its files wait for
      // the next start.
      Error(transaction, kEventInitContext, QivGuiBase::FmtArgs("missing node %s", record.Describe().GetStr()), error);
      record.Unbind();
      continue;
    }
    DescribeFolder(transaction, kEventInitContext, record, folder);
    bool noParent = false;
    // A true result covers two cases, a folder in the trash and one without a parent. Both end the
    // connection and differ only in how they are reported.
    if (IsItemTrashed(error, noParent, folder)) {
      if (noParent)
        Error(transaction, kEventInitContext, AnsiStr("no parent folder"), error);
      else
        Warning(transaction, kEventInitContext, AnsiStr("deleted folder seen"));
      record.DropServerState();
      folder->Release();
      continue;
    }
    // Counted before the connection is tested: an unconnected folder stays in the list without
    // sinks, so a later request can still find and connect it.
    ++kept;
    if (record.IsConnected())
      record.AttachSinks(window_, folder);
    else
      Warning(transaction, kEventInitContext, AnsiStr("unconnected folder seen"));
    folder->Release();
  }
  box.folders.resize(kept);
  return kept > 0;
}

// Only the sinks are dropped; boxes and folders stay in place. The inner loop counts down and
// tests before it decrements, so two folders are visited as 1, 0 and the unsigned index stops
// there.
void MapiMove::ExitBoxes() {
  for (BoxContext& box : boxes_)
    for (size_t i = box.folders.size(); i-- > 0;) box.folders[i].DropSinks(true);
}

void MapiMove::Cycle(bool timer, int32_t doneCount) {
  // The flag must outlive PrepareAll, because PrepareBox reads it to include folders without new
  // arrivals. A cycle that is neither timed nor follows a finished run clears it without
  // preparing.
  if (force_) {
    if (timer || doneCount > 0) GetMoveBoxLater().PrepareAll(*this);
    force_ = false;
  }
  bool pending = false;
  // CycleBox stands to the left of the "or" so that every box gets its turn; the other way round,
  // the first box with pending work would keep the rest from running.
  for (BoxContext& box : boxes_) pending = CycleBox(box, timer, doneCount) || pending;
  if (pending || doneCount > 0) ScheduleNextCycle();
}

bool MapiMove::CycleBox(BoxContext& box, bool timer, int32_t doneCount) {
  bool pending = false;
  const unsigned n = static_cast<unsigned>(box.folders.size());
  // The count taken at the start also appears in the report; the second bound guards against a
  // list that has become shorter during the calls in the loop.
  for (unsigned i = 0; i < n && i < box.folders.size(); ++i) {
    BoxFolder& record = box.folders[i];
    if (!record.IsConnected()) continue;
    AnsiStr error;
    // A failure here is reported but does not skip the folder; its state files are still worked
    // off below.
    if (!record.ConcludeConnection(error)) {
      const Monitoring::MonTransaction transaction(box.transactionModule, box.context, nullptr);
      Error(transaction, kEventInitConnection,
            QivGuiBase::FmtArgs("failed to conclude connection to %s", record.Describe().GetStr()), error);
    }
    BoxFolder::Listing listing;
    if (record.GetContent(listing) == 0) continue;
    // Either marker ends the connection. They differ in the stash: the drop marker has it deleted
    // if empty, the other only renamed, and with both present the drop marker wins.
    const bool dropped = CycleHasEntry(listing, kThisDrop);
    if (dropped || CycleHasEntry(listing, kThisGone)) {
      const Monitoring::MonTransaction transaction(box.transactionModule, box.context, nullptr);
      GetMoveBoxLater().DropConnection(*this, transaction, record, GetStashNodeName(box), dropped);
      continue;
    }
    // Looks for at least one state file first, so a folder holding other files opens no
    // transaction and fires no report.
    bool stateFiles = false;
    for (unsigned e = 0; e < listing.GetCount() && !stateFiles; ++e)
      stateFiles = !listing[static_cast<int>(e)].isDirectory && CycleIsStateFile(listing[static_cast<int>(e)].name);
    if (!stateFiles) continue;
    const Monitoring::MonTransaction transaction(box.transactionModule, box.context, nullptr);
    unsigned save = 0, busy = 0, done = 0;
    ProcessState(transaction, record, listing, save, busy, done);
    transaction.Fire(EventModule(), kEventCycle, 0, 0,
                     QivGuiBase::FmtArgs("%02u/%02u: save/busy/done %03u/%03u/%03u |%s|", i, n, save, busy, done,
                                         record.Describe().GetStr()));
    // Finished entries count as pending too, since one that could not be handled keeps its files
    // and has to be met again.
    if (save != 0 || busy != 0 || done != 0) pending = true;
  }
  if (monitor_ != nullptr) monitor_->Wakeup(nullptr);
  // The monitor is woken for every box, but the desktop client only when this box still has work
  // waiting.
  if (pending) box.WakeClient(timer, doneCount, EventModule(), kEventCycle);
  return pending;
}

void MapiMove::PrepareAll() {
  for (BoxContext& box : boxes_) PrepareBox(box);
  ScheduleNextCycle();
}

void MapiMove::PrepareBox(BoxContext& box) {
  int32_t sum = 0;
  const unsigned n = static_cast<unsigned>(box.folders.size());
  for (unsigned i = 0; i < n; ++i) {
    BoxFolder& record = box.folders[i];
    if (!record.IsConnected()) continue;
    const uint32_t added = record.leafSink != nullptr ? record.leafSink->TakeArrivalCount() : 0;
    // An ordinary run visits only folders with arrivals; a forced one visits each connected folder
    // and so also picks up mails that no sink has counted.
    if (added == 0 && !force_) continue;
    // A folder whose connection is about to end gets no more mails moved into its stash, as the
    // next CycleBox renames or deletes that stash.
    if (record.HasStateFile(AnsiStr(kThisDrop)) || record.HasStateFile(AnsiStr(kThisGone))) continue;
    const Monitoring::MonTransaction transaction(box.transactionModule, box.context, nullptr);
    int32_t full = 0, read = 0, moved = 0, todo = 0;
    IDispatch* folder = nullptr;
    AnsiStr error;
    if (GetSpecificDocumentNode(&folder, error, record.state, false, 0) && folder != nullptr) {
      PrepareState(transaction, record, folder, GetStashNodeName(box), full, read, moved, todo);
      folder->Release();
    } else {
      Error(transaction, kEventStash, QivGuiBase::FmtArgs("failed to find node %s", record.Describe().GetStr()), error);
    }
    transaction.Fire(EventModule(), kEventStash, 0, 0,
                     QivGuiBase::FmtArgs("%02u/%02u: full/read/move/todo %03ld/%03ld/%03ld/%03ld |%s|", i, n,
                                         static_cast<long>(full), static_cast<long>(read), static_cast<long>(moved),
                                         static_cast<long>(todo), record.Describe().GetStr()));
    sum += todo;
  }
  // Added to the box's running total, which is not reset here, so several runs add up.
  box.total += sum;
}

void MapiMove::PrepareState(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* folder,
                            const AnsiStr& nodeName, int32_t& full, int32_t& read, int32_t& moved, int32_t& todo) {
  IDispatch* stash = PrepareNode(transaction, record, folder, nodeName, false);
  if (stash == nullptr) return;
  IDispatch* items = nullptr;
  AnsiStr error;
  if (FAILED(MoveCalls::GetObject(folder, 0x3100, items, error))) {
    Error(transaction, kEventStash, AnsiStr("failed to get node list"), error);
    stash->Release();
    return;
  }
  // A count that cannot be read stays at zero and ends the run as an empty folder would, without
  // entering the loop.
  LONG count = 0;
  MoveCalls::GetLong(items, 0x50, count, error);
  if (count == 0) OxTrace(2, QivGuiBase::FmtArgs("|MOVE|no items|%s|", record.Describe().GetStr()));
  full = count;
  // Each move takes the item out of the collection and shifts those behind it, so the loop runs
  // from the last position down to 1. Going upwards with three items, moving the first would make
  // the old third the new second, and the old second would be missed.
  for (int32_t index = full; index >= 1; --index) {
    // Asked before every move, so no item is left half done; those not reached stay in the folder.
    if (UiYieldDue()) {
      Warning(transaction, kEventStash,
              QivGuiBase::FmtArgs("at index|%04ld| have to yield UI before move %04ld of %04ld", static_cast<long>(index),
                                  static_cast<long>(moved + 1), static_cast<long>(full)));
      break;
    }
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    position.lVal = index;
    IDispatch* item = nullptr;
    MoveCalls::GetObject(items, 0x51, item, error, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &position, 1);
    if (item == nullptr) {
      Error(transaction, kEventSeen, QivGuiBase::FmtArgs(" <seen> |%04ld| failed to get node", static_cast<long>(index)),
            error);
      continue;
    }
    ++read;
    VARIANT target;
    VariantInit(&target);
    target.vt = VT_DISPATCH;
    // The variant only borrows the stash pointer and is not cleared after the call, since clearing
    // would give up a reference that belongs to this method.
    target.pdispVal = stash;
    IDispatch* result = nullptr;
    MoveCalls::GetObject(item, 0xF034, result, error, DISPATCH_METHOD, &target, 1);
    item->Release();
    if (result == nullptr) {
      Error(transaction, kEventSeen, QivGuiBase::FmtArgs(" <seen> |%04ld| failed to move", static_cast<long>(index)),
            error);
      continue;
    }
    AnsiStr entryId;
    if (SeenItem(transaction, record, result, index, entryId)) ++todo;
    result->Release();
    ++moved;
    LONG len = 0;
    AnsiStr ignored;
    MoveCalls::GetLong(items, 0x50, len, ignored);
    // Items that failed to move stay in the collection and in full alike, so the two should agree:
    // five items after two moves leave three. Another number means that the folder changed
    // meanwhile, which is only reported.
    if (len != full - moved)
      Warning(transaction, kEventSeen,
              QivGuiBase::FmtArgs("at index|%04ld| len %04ld after move %04ld of %04ld", static_cast<long>(index),
                                  static_cast<long>(len), static_cast<long>(moved), static_cast<long>(full)));
  }
  items->Release();
  stash->Release();
}

void MapiMove::ProcessState(const Monitoring::MonTransaction& transaction, BoxFolder& record,
                            const BoxFolder::Listing& listing, unsigned& save, unsigned& busy, unsigned& done) {
  BoxFolder::Listing entries(listing);
  const unsigned n = entries.GetCount();
  for (unsigned i = 0; i < n; ++i) {
    // Stopping here leaves the counters at what was seen so far. The next cycle needs no bookmark,
    // since it lists the directory again.
    if (UiYieldDue()) {
      Warning(transaction, kEventCycle, QivGuiBase::FmtArgs(" <meta> |%u of %u| have to yield UI", i + 1, n));
      return;
    }
    const QivGuiBase::DirectoryEntry::Data& entry = entries[static_cast<int>(i)];
    bool isSave = false, isDone = false;
    QivGuiBase::KVMap meta;
    AnsiStr error;
    // Three outcomes matter when the entry is neither to save nor done: ours means busy, a refusal
    // with a reason is an error, and a refusal without one is a foreign entry passed over in
    // silence.
    const bool ours = record.ReadEntryState(error, entry, isSave, isDone, meta);
    if (!isSave && !isDone) {
      if (ours) ++busy;  // the move worker's, never touched here
      else if (error.GetLen() != 0)
        Error(transaction, kEventSave, QivGuiBase::FmtArgs("failed to read FS state %s", entry.name.GetStr()), error);
      continue;
    }
    const uint64_t event = isSave ? kEventSave : kEventDrop;
    if (!ours) {
      Error(transaction, event, QivGuiBase::FmtArgs("failed to read FS state %s", entry.name.GetStr()), error);
      continue;
    }
    // Counted before the work is tried, so an entry that fails still makes the box pending and is
    // tried again.
    if (isSave) ++save;
    else ++done;
    IDispatch* item = nullptr;
    if (GetSpecificDocumentNode(&item, error, meta, true, 0) && item != nullptr) {
      bool handled = false;
      if (isSave) {
        handled = SaveItem(transaction, record, item, meta);
        if (handled) {
          OxTrace(1, QivGuiBase::FmtArgs("|MOVE| <save> |%s|", entry.name.GetStr()));
          transaction.Fire(EventModule(), kEventSave, 0, 0, entry.name);
        }
      } else {
        handled = DropItem(transaction, record, item, meta, entry.name);
        if (handled) {
          OxTrace(1, QivGuiBase::FmtArgs("|MOVE| <drop> |%s|", entry.name.GetStr()));
          transaction.Fire(EventModule(), kEventDrop, 0, 0, entry.name);
        }
      }
      item->Release();
      // The files are what leads back to the mail, so they must stay for as long as the mail could
      // not be dropped.
      if (!handled && isDone) continue;  // the item stays with its files for a later cycle
    } else {
      // A mail that cannot be reached does not hold up a finished entry: the error is reported,
      // and the files are still removed below.
      Error(transaction, event, QivGuiBase::FmtArgs("failed to access %s", entry.name.GetStr()), error);
    }
    if (!isDone) continue;
    if (record.DropServerState(error, entry.name, meta)) {
      OxTrace(1, QivGuiBase::FmtArgs("|MOVE| <done> |%s|", entry.name.GetStr()));
      // The second drop event with the same name: the first reported the mail, this one the
      // removal of its state files.
      transaction.Fire(EventModule(), kEventDrop, 0, 0, entry.name);
    } else {
      Error(transaction, kEventDrop, QivGuiBase::FmtArgs("failed to drop FS state %s", entry.name.GetStr()), error);
    }
  }
}

bool MapiMove::UiYieldDue() {
  // The unsigned 32-bit difference stays right when the tick count wraps: from 0xFFFFFFF0 to
  // 0x00000010 it is 32 milliseconds. Exactly kYieldMs is not yet due.
  if (static_cast<uint32_t>(static_cast<uint32_t>(GetTickCount()) - cycleStart_) <= kYieldMs) return false;
  // The next cycle is arranged here, so both loops only have to stop when they get true.
  ScheduleNextCycle();
  return true;
}

}  // namespace OxAddIn
