// The work batch: recording, the commit in its fixed order and the data-write trace lines.
#include "clients/sync/filesystem/batch/dbxops.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/logtext/entrylog.h"
#include "clients/sync/filesystem/store/dbstore.h"

namespace Tyvo {
namespace {

// These numbers are field positions in a change set. SEntry::FLDNUM2SET turns one into the mask
// that IDBStore::Update takes, so they must match the numbering SEntry uses.
constexpr unsigned kFieldRed = 19;
constexpr unsigned kFieldTodo = 20;
constexpr unsigned kFieldLoad = 21;
constexpr unsigned kFieldMove = 22;

// Countdown shared by all batches in the process. Zero means that no growth is made to fail.
std::atomic<unsigned> g_failAfter{0};

// False when a test asked this growth to fail.
bool AllocationAllowed() {
  // The nth growth after FailAllocationAfter(n) is the one that fails: with 2, the first call
  // takes the counter to 1 and returns true, the second takes it to 0 and returns false, and later
  // calls see 0 and pass. A failed exchange reloads n, so the loop also ends when another thread
  // has used up the count.
  unsigned n = g_failAfter.load();
  while (n != 0) {
    if (g_failAfter.compare_exchange_weak(n, n - 1)) return n != 1;
  }
  return true;
}

template <class List, class T>
bool Append(List& list, const T& item) {
  // Only an item that finds the list full counts as a growth. Items that fit the present capacity
  // never touch the countdown, so a test has to count growths and not items.
  if (list.GetCount() == list.GetCapacity() && !AllocationAllowed()) return false;
  return list.Add(item);
}

AnsiStr Rule(const char* tail) {
  AnsiStr line;
  for (int i = 0; i < 162; ++i) line.Append('~');
  line.Append(tail);
  return line;
}

AnsiStr Blanks(unsigned n) {
  AnsiStr text;
  for (unsigned i = 0; i < n; ++i) text.Append(' ');
  return text;
}

// Writes one trace line per entry, with the label on the first line only. Labels must be nine
// characters wide, as "INSERT   " is, because later lines put nine blanks in their place to keep
// the columns aligned.
void TraceEntries(ISyncSystem* engine, EntryList& list, const char* label) {
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const SEntry& e = list[i];
    AnsiStr line("|data| ");
    line.Append(i == 0 ? AnsiStr(label) : Blanks(9));
    line.Append(' ');
    e.LogInfo(line);
    e.LogToDo(line);
    e.LogNameFS(line);
    e.LogTimeFS(line);
    e.LogNameWS(line);
    e.LogTimeWS(line);
    e.LogBlob(line);
    e.LogError(line);
    engine->SHInformation(line);
  }
}

// head, one blank, the value's name (or five blanks on later lines), one blank, perLine ids a line.
template <class Ids, class Put>
void TraceIds(ISyncSystem* engine, const char* head, uint32_t value, Ids& ids, unsigned perLine, Put put) {
  // The outer loop steps by whole lines and the inner one stops at the end of the list: seven ids
  // at three a line give lines of 3, 3 and 1. An empty list writes nothing.
  const unsigned count = ids.GetCount();
  for (unsigned first = 0; first < count; first += perLine) {
    AnsiStr line(head);
    line.Append(' ');
    line.Append(first == 0 ? EntryBlue2Str(static_cast<EntryToDo>(value)) : EntryBlue2Str());
    line.Append(' ');
    for (unsigned i = first; i < count && i < first + perLine; ++i) put(line, ids[i]);
    engine->SHInformation(line);
  }
}

void PutFsId(AnsiStr& line, const FsSyncId& id) { line.Append(SEntry::Id2Str(id)); }
void PutWsId(AnsiStr& line, const WsSyncId& id) { SEntry::LogWSID(line, id, '|'); }

void TraceIdUpdates(ISyncSystem* engine, IdUpdateList& list) {
  const unsigned count = list.GetCount();
  // Four old=>new pairs go on a line, so five updates give a full line and one with a single pair.
  // "UPDATE ID" is itself nine characters, which the blanks on later lines match.
  for (unsigned first = 0; first < count; first += 4) {
    AnsiStr line("|data| ");
    line.Append(first == 0 ? AnsiStr("UPDATE ID") : Blanks(9));
    line.Append(' ');
    for (unsigned i = first; i < count && i < first + 4; ++i) {
      line.Append(SEntry::Id2Str(FsSyncId(list[i].oldIndex, list[i].oldCreatedAt)));
      line.Append("=>");
      line.Append(SEntry::Id2Str(FsSyncId(list[i].newIndex, list[i].newCreatedAt)));
    }
    engine->SHInformation(line);
  }
}

// The format has to consume exactly two unsigned long long values, whole milliseconds first. Text
// beyond 95 characters is cut by snprintf.
AnsiStr Duration(const char* format, uint64_t micros) {
  const uint64_t t = micros + 500;
  char text[96];
  snprintf(text, sizeof text, format, static_cast<unsigned long long>(t / 1000),
           static_cast<unsigned long long>((t % 1000) / 100));
  return AnsiStr(text);
}

uint64_t MicrosSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// ---- the bulk-change records ----

void RedUpdate::Clear() {
  redIndexes.Free();
  clearedIndexes.Free();
  redIds.Free();
  clearedIds.Free();
  redWsIds.Free();
  clearedWsIds.Free();
}

bool RedUpdate::IsEmpty() const {
  return redIndexes.GetCount() == 0 && clearedIndexes.GetCount() == 0 && redIds.GetCount() == 0 &&
         clearedIds.GetCount() == 0 && redWsIds.GetCount() == 0 && clearedWsIds.GetCount() == 0;
}

void BlueReset::Clear() {
  for (unsigned i = 0; i < kColumns; ++i) {
    indexes[i].Free();
    ids[i].Free();
  }
}

const uint32_t BlueUpdate::kColumnField[kValues] = {kFieldMove, kFieldMove, kFieldTodo, kFieldTodo,
                                                    kFieldTodo, kFieldTodo, kFieldTodo, kFieldTodo,
                                                    kFieldTodo, kFieldLoad, kFieldLoad};
const uint32_t BlueUpdate::kValue[kValues] = {MOVE_FS_GONE,  MOVE_WS_SOURCE, TODO_FS_PIN,  TODO_FS_UNPIN,
                                              TODO_FS_NAME,  TODO_FS_META,   TODO_WS_LOOK, TODO_WS_NAME,
                                              TODO_WS_META,  LOAD_DOWNLOAD,  LOAD_UPLOAD};

// Field and value are matched together, so a value listed under one column is not accepted for
// another. The answer is -1 for a pair the tables lack.
int BlueUpdate::Slot(unsigned field, uint32_t value) {
  for (unsigned i = 0; i < kValues; ++i)
    if (kColumnField[i] == field && kValue[i] == value) return static_cast<int>(i);
  return -1;
}

IndexList* BlueUpdate::Indexes(unsigned slot) {
  if (slot < 2) return &moveIndexes[slot];
  if (slot < 9) return &todoIndexes[slot - 2];
  return &loadIndexes[slot - 9];
}

FsIdList* BlueUpdate::Ids(unsigned slot) {
  if (slot < 2) return &moveIds[slot];
  if (slot < 9) return &todoIds[slot - 2];
  return &loadIds[slot - 9];
}

void BlueUpdate::Clear() {
  for (unsigned i = 0; i < kValues; ++i) {
    Indexes(i)->Free();
    Ids(i)->Free();
  }
}

// Position in each of these four tables is also the position of the bit's lists in the matching
// arrays. The first two tables serve rows addressed by file id, the two kWs tables rows addressed
// by wsid.
const uint32_t BlueExtend::kMove[kMoveBits] = {MOVE_FS_GONE, MOVE_WS_GONE};
const uint32_t BlueExtend::kTodo[kTodoBits] = {TODO_FS_NEW,  TODO_WS_PIN,  TODO_WS_UNPIN,   TODO_FS_NAME,
                                               TODO_FS_BLOB, TODO_FS_META, TODO_WS_LOCATION};
const uint32_t BlueExtend::kWsMove[kWsMoveBits] = {MOVE_FS_GONE, MOVE_WS_GONE, MOVE_WS_TARGET};
const uint32_t BlueExtend::kWsTodo[kWsTodoBits] = {TODO_WS_LOOK, TODO_WS_NAME, TODO_WS_BLOB, TODO_WS_PERM,
                                                   TODO_WS_META};

void BlueExtend::Clear() {
  for (unsigned i = 0; i < kMoveBits; ++i) {
    moveIndexes[i].Free();
    moveIds[i].Free();
  }
  for (unsigned i = 0; i < kTodoBits; ++i) {
    todoIndexes[i].Free();
    todoIds[i].Free();
  }
  for (unsigned i = 0; i < kWsMoveBits; ++i) {
    wsMoveWsids[i].Free();
    wsMoveIds[i].Free();
  }
  for (unsigned i = 0; i < kWsTodoBits; ++i) {
    wsTodoWsids[i].Free();
    wsTodoIds[i].Free();
  }
}

// ---- recording ----

DBXOps::DBXOps(ISyncSystem* engine) : engine_(engine) {
  // The batch holds its own reference until the destructor. A null engine is accepted for
  // recording, but Commit then answers E_POINTER once there are changes.
  if (engine_ != nullptr) engine_->AddRef();
}

DBXOps::~DBXOps() {
  red.Clear();
  reset.Clear();
  update.Clear();
  extend.Clear();
  if (engine_ != nullptr) engine_->Release();
}

void DBXOps::FailAllocationAfter(unsigned n) { g_failAfter.store(n); }

// The failure sticks: nothing here sets result_ back, and Commit returns it before opening a
// transaction, so a batch with a lost record is never written in part. The false return lets
// callers write "Append(...) || Fail()".
bool DBXOps::Fail() {
  result_ = E_OUTOFMEMORY;
  return false;
}

bool DBXOps::RecordEntry(EntryList& list, const SEntry& entry, uint64_t changeSet) {
  // The red lists are filled only when the change set covers the red column. Apply does not read
  // them; the column reaches the store with the entry itself, and the lists go to the state tree
  // through GetTreeBatch.
  if ((changeSet & SEntry::FLDNUM2SET(kFieldRed)) != 0) {
    if (engine_ != nullptr) {
      if ((entry.red & RED_RETRYING) != 0)
        engine_->SHInformation(entry.GetNameLogStr("!!!! retrying ", true, true, entry.note.GetStr()));
      if ((entry.red & RED_BLOCKING) != 0)
        engine_->SHInformation(entry.GetNameLogStr("!!!! blocking ", false, true, entry.note.GetStr()));
    }
    const bool isRed = entry.red != 0;
    bool ok;
    // Without a file id the entry can only be named by its wsid and its parent's ids. Otherwise
    // the bare index and the full id are added as a pair, so both lists keep the same order.
    if (entry.fsid == 0) {
      WsSyncId id;
      id.wsid = entry.wsid;
      id.parentIndex = entry.fsidparent;
      id.parentCreatedAt = entry.fsixparent;
      ok = Append(isRed ? red.redWsIds : red.clearedWsIds, id);
    } else {
      ok = Append(isRed ? red.redIndexes : red.clearedIndexes, entry.fsid) &&
           Append(isRed ? red.redIds : red.clearedIds, entry.GetFsSyncId());
    }
    if (!ok) return Fail();
  }
  if (!Append(list, entry)) return Fail();
  // The change set is kept on the stored element because Apply later passes it to Update as the
  // column mask. The caller's entry stays as it was.
  list[list.GetCount() - 1].changeset = changeSet;
  // The stored element carries no partner, so UpdateFsSyncId has to be called on the caller's
  // entry; on an element of these lists it would do nothing.
  list[list.GetCount() - 1].partner = nullptr;
  ++changes_;
  return true;
}

bool DBXOps::RecordId(FsIdList& list, uint64_t fsid, uint64_t createdAt) {
  return Append(list, FsSyncId(fsid, createdAt)) || Fail();
}

bool DBXOps::RecordBareId(IndexList& list, uint64_t fsid) { return Append(list, fsid) || Fail(); }

bool DBXOps::RecordWsid(TextList& list, const AnsiStr& wsid) { return Append(list, wsid) || Fail(); }

bool DBXOps::RecordWsId(WsIdList& list, const WsSyncId& id) { return Append(list, id) || Fail(); }

bool DBXOps::RecordIdCreate(const IdCreate& id) {
  if (!Append(idCreates, id)) return Fail();
  ++changes_;
  return true;
}

bool DBXOps::RecordIdUpdate(const IdUpdate& id) {
  if (!Append(idUpdates, id)) return Fail();
  ++changes_;
  return true;
}

// A zero value goes to the reset lists, which have one pair per column, and any other value to the
// slot found by Slot. An unknown field or value returns false without touching result_ or
// changes_, unlike a failed allocation, which also makes Commit fail.
bool DBXOps::RecordValue(unsigned field, uint32_t value, const SEntry& entry) {
  IndexList* indexes = nullptr;
  FsIdList* ids = nullptr;
  if (value == 0) {
    const unsigned column = field == kFieldMove ? BlueReset::MOVE : field == kFieldTodo ? BlueReset::TODO
                                                                                        : BlueReset::LOAD;
    // The choice above falls back to LOAD for every other field, so this check must come before
    // the column is used.
    if (field != kFieldMove && field != kFieldTodo && field != kFieldLoad) return false;
    indexes = &reset.indexes[column];
    ids = &reset.ids[column];
  } else {
    const int slot = BlueUpdate::Slot(field, value);
    if (slot < 0) return false;
    indexes = update.Indexes(static_cast<unsigned>(slot));
    ids = update.Ids(static_cast<unsigned>(slot));
  }
  if (!RecordId(*ids, entry.fsid, entry.fscreatedat) || !RecordBareId(*indexes, entry.fsid)) return false;
  ++changes_;
  return true;
}

bool DBXOps::AssignAndRecord(SEntry& entry, unsigned field, uint32_t value, int& counter) {
  uint32_t& column = field == kFieldLoad ? entry.load : entry.todo;
  // Counts only columns that were zero before, so moving an entry from one value to another does
  // not count it twice.
  if (column == 0) ++counter;
  column = value;
  return RecordValue(field, value, entry);
}

namespace {
int IndexOf(const uint32_t* bits, unsigned count, uint32_t bit) {
  for (unsigned i = 0; i < count; ++i)
    if (bits[i] == bit) return static_cast<int>(i);
  return -1;
}
}  // namespace

bool DBXOps::RecordTodoBits(uint32_t bit, const SEntry& entry) {
  const int i = IndexOf(BlueExtend::kTodo, BlueExtend::kTodoBits, bit);
  if (i < 0) return false;
  // The full id is what Apply sends to the store; the bare index is recorded beside it for the
  // state tree. One change is counted for the pair, and only when both went in.
  if (!RecordId(extend.todoIds[i], entry.fsid, entry.fscreatedat) || !RecordBareId(extend.todoIndexes[i], entry.fsid))
    return false;
  ++changes_;
  return true;
}

bool DBXOps::RecordMoveBits(uint32_t bit, const SEntry& entry) {
  const int i = IndexOf(BlueExtend::kMove, BlueExtend::kMoveBits, bit);
  if (i < 0) return false;
  if (!RecordId(extend.moveIds[i], entry.fsid, entry.fscreatedat) || !RecordBareId(extend.moveIndexes[i], entry.fsid))
    return false;
  ++changes_;
  return true;
}

// Like RecordTodoBits, but for rows addressed by wsid: the parent's ids travel with the wsid, and
// the bit must be in kWsTodo, a different set from kTodo.
bool DBXOps::RecordWsTodoBits(uint32_t bit, const SEntry& entry) {
  const int i = IndexOf(BlueExtend::kWsTodo, BlueExtend::kWsTodoBits, bit);
  if (i < 0) return false;
  WsSyncId id;
  id.wsid = entry.wsid;
  id.parentIndex = entry.fsidparent;
  id.parentCreatedAt = entry.fsixparent;
  if (!RecordWsId(extend.wsTodoIds[i], id) || !RecordWsid(extend.wsTodoWsids[i], entry.wsid)) return false;
  ++changes_;
  return true;
}

bool DBXOps::RecordWsMoveBits(uint32_t bit, const SEntry& entry) {
  const int i = IndexOf(BlueExtend::kWsMove, BlueExtend::kWsMoveBits, bit);
  if (i < 0) return false;
  WsSyncId id;
  id.wsid = entry.wsid;
  id.parentIndex = entry.fsidparent;
  id.parentCreatedAt = entry.fsixparent;
  if (!RecordWsId(extend.wsMoveIds[i], id) || !RecordWsid(extend.wsMoveWsids[i], entry.wsid)) return false;
  ++changes_;
  return true;
}

// ---- the commit ----

HRESULT DBXOps::Apply(IDBStore* store) {
  // One result is shared by all the steps below. After the first failure each remaining step
  // returns at once, without tracing or writing, so the caller gets that first error.
  HRESULT hr = S_OK;
  auto rows = [&](EntryList& list, const char* label, auto write) {
    if (FAILED(hr) || list.GetCount() == 0) return;
    // The whole list is traced before its first write, so after a failure the trace can show rows
    // that were never written.
    TraceEntries(engine_, list, label);
    for (unsigned i = 0; i < list.GetCount() && SUCCEEDED(hr); ++i) hr = write(list[i]);
  };
  rows(inserts, "INSERT   ", [&](const SEntry& e) { return store->Insert(e); });
  rows(updates, "UPDATE   ", [&](const SEntry& e) { return store->Update(kKeyFsidCreated, e, e.changeset); });
  rows(updatesByWsid, "update   ", [&](const SEntry& e) { return store->Update(kKeyWsid, e, e.changeset); });
  rows(updatesByParentWsid, "update   ",
       [&](const SEntry& e) { return store->Update(kKeyParentWsid, e, e.changeset); });

  auto assign = [&](FsIdList& ids, unsigned field, uint32_t value) {
    if (FAILED(hr) || ids.GetCount() == 0) return;
    TraceIds(engine_, "|data| := ", value, ids, 3, PutFsId);
    for (unsigned i = 0; i < ids.GetCount() && SUCCEEDED(hr); ++i) {
      // A blank entry with only its id and the one column filled is enough, because the mask
      // passed to Update names just that column.
      SEntry e(ids[i]);
      (field == kFieldMove ? e.move : field == kFieldTodo ? e.todo : e.load) = value;
      hr = store->Update(kKeyFsidCreated, e, SEntry::FLDNUM2SET(field));
    }
  };
  assign(reset.ids[BlueReset::MOVE], kFieldMove, 0);
  assign(reset.ids[BlueReset::TODO], kFieldTodo, 0);
  assign(reset.ids[BlueReset::LOAD], kFieldLoad, 0);
  for (unsigned slot = 0; slot < BlueUpdate::kValues; ++slot)
    assign(*update.Ids(slot), BlueUpdate::kColumnField[slot], BlueUpdate::kValue[slot]);

  // Here the store gets the whole list in one call instead of one per row. Exactly one of the two
  // id pointers is set, and that tells the store how the rows are addressed.
  auto addById = [&](FsIdList& ids, bool move, uint32_t bit) {
    if (FAILED(hr) || ids.GetCount() == 0) return;
    TraceIds(engine_, "|data| += ", bit, ids, 3, PutFsId);
    hr = move ? store->AddMoveBits(ids.begin(), nullptr, ids.GetCount(), bit)
              : store->AddTodoBits(ids.begin(), nullptr, ids.GetCount(), bit);
  };
  for (unsigned i = 0; i < BlueExtend::kMoveBits; ++i) addById(extend.moveIds[i], true, BlueExtend::kMove[i]);
  for (unsigned i = 0; i < BlueExtend::kTodoBits; ++i) addById(extend.todoIds[i], false, BlueExtend::kTodo[i]);

  auto addByWsid = [&](WsIdList& ids, bool move, uint32_t bit) {
    if (FAILED(hr) || ids.GetCount() == 0) return;
    TraceIds(engine_, "|data| += ", bit, ids, 8, PutWsId);
    hr = move ? store->AddMoveBits(nullptr, ids.begin(), ids.GetCount(), bit)
              : store->AddTodoBits(nullptr, ids.begin(), ids.GetCount(), bit);
  };
  for (unsigned i = 0; i < BlueExtend::kWsMoveBits; ++i) addByWsid(extend.wsMoveIds[i], true, BlueExtend::kWsMove[i]);
  for (unsigned i = 0; i < BlueExtend::kWsTodoBits; ++i) addByWsid(extend.wsTodoIds[i], false, BlueExtend::kWsTodo[i]);

  // Ids change only after the steps above, which address rows by the ids they were recorded with.
  // The deletions below run afterwards and so look for rows under the ids valid after this step.
  if (SUCCEEDED(hr) && idUpdates.GetCount() != 0) {
    TraceIdUpdates(engine_, idUpdates);
    hr = store->UpdateFsIds(idUpdates.begin(), idUpdates.GetCount());
  }

  rows(deletions, "DELETE   ", [&](const SEntry& e) { return store->Delete(kKeyFsidCreated, e); });
  rows(deletionsByParentWsid, "delete   ", [&](const SEntry& e) { return store->Delete(kKeyParentWsid, e); });
  return hr;
}

HRESULT DBXOps::Commit(IDBStore* store, IFSStore* fsStore) {
  // An empty batch returns before the pointer checks, so it may be committed without a store or an
  // engine. The lists are not emptied by a commit, so a second call would write the same records
  // again.
  if (changes_ == 0 || FAILED(result_)) return result_;
  if (store == nullptr || engine_ == nullptr) return E_POINTER;
  engine_->SHInformation(Rule(" >>>"));
  const auto start = std::chrono::steady_clock::now();

  HRESULT result = result_;
  const char* step = nullptr;
  AnsiStr error;
  // When the transaction cannot be opened, neither Apply nor EndTransaction is called.
  const HRESULT begun = store->BeginTransaction();
  if (FAILED(begun)) {
    store->GetLastErrorText(error);
    step = "ON ENTERING TRANSACTION";
    result = begun;
  } else {
    const HRESULT applied = Apply(store);
    if (FAILED(applied)) {
      // The text is fetched before EndTransaction, which may put another error in its place.
      store->GetLastErrorText(error);
      step = "DURING TRANSACTION";
      result = applied;
    }
    // The transaction is ended after a failed Apply too, and the store learns the outcome from the
    // first argument.
    const HRESULT ended = store->EndTransaction(applied, changes_);
    if (FAILED(ended)) {
      // An error on leaving is reported only if Apply succeeded; otherwise the earlier error, its
      // step and its text are kept.
      if (step == nullptr) {
        store->GetLastErrorText(error);
        step = "ON LEAVING TRANSACTION";
        result = ended;
      }
    }
  }

  const uint64_t micros = MicrosSince(start);
  writeMicros_ = micros;
  if (step != nullptr) {
    AnsiStr line;
    // The texts go in after formatting: an error text may hold a percent sign.
    char head[64];
    // The longest step, "ON ENTERING TRANSACTION", makes a head of 47 characters, so the buffer
    // holds each of the three. A longer step text needs a larger buffer.
    snprintf(head, sizeof head, "|data| DATABASE ERROR %s [", step);
    const uint64_t t = micros + 500;
    char tail[64];
    snprintf(tail, sizeof tail, "] %llu.%01llu ms", static_cast<unsigned long long>(t / 1000),
             static_cast<unsigned long long>((t % 1000) / 100));
    line.Append(head);
    line.Append(error);
    line.Append(tail);
    engine_->SHInformation(line);
  } else if (micros > 100000) {
    // Written only for a successful commit that took more than 100 ms; a failed one already has
    // its time in the error line.
    engine_->SHInformation(Duration("|data| update required %llu.%01llu ms", micros));
  }
  engine_->SHInformation(Rule(" <<<"));

  // The state tree follows the database, so it is touched only once the transaction has succeeded.
  if (SUCCEEDED(result)) {
    const auto treeStart = std::chrono::steady_clock::now();
    const bool deleted = deletions.GetCount() != 0 || deletionsByParentWsid.GetCount() != 0;
    if (deleted) engine_->InvalidateSubscription();
    // The batch for merging has no deletion lists, so a commit with deletions takes the
    // ApplyStateTree path even when no rebuild was asked for.
    if (rebuild_ || deleted) {
      engine_->ApplyStateTree(store, fsStore);
    } else {
      engine_->MergeStateTree(store, fsStore, GetTreeBatch());
    }
    const uint64_t treeMicros = MicrosSince(treeStart);
    treeMicros_ = treeMicros;
    if (treeMicros > 100000) engine_->SHInformation(Duration("| UI | update required %llu.%01llu ms", treeMicros));
  }
  return result;
}

// The result of the recording is not returned. A failed allocation still shows up, because it
// stays in the batch and makes Commit fail.
void SEntry::CreateFsSyncId(DBXOps& ops) const {
  IdCreate id;
  id.wsid = wsid;
  id.parentIndex = fsidparent;
  id.parentCreatedAt = fsixparent;
  id.index = fsid;
  id.createdAt = fscreatedat;
  id.type = fstype;
  ops.RecordIdCreate(id);
}

// This entry supplies the old id and its partner the new one. Without a partner there is nothing
// to change to, and no record is made.
void SEntry::UpdateFsSyncId(DBXOps& ops) const {
  if (partner == nullptr) return;
  IdUpdate id;
  id.oldIndex = fsid;
  id.newIndex = partner->fsid;
  id.oldCreatedAt = fscreatedat;
  id.newCreatedAt = partner->fscreatedat;
  id.type = fstype;
  ops.RecordIdUpdate(id);
}

// The batch only points at this object's lists, so it must not be used after they change or after
// the object is gone.
StateTreeBatch DBXOps::GetTreeBatch() const {
  StateTreeBatch batch;
  batch.inserts = &inserts;
  batch.idCreates = &idCreates;
  batch.idUpdates = &idUpdates;
  batch.red = &red;
  batch.reset = &reset;
  batch.update = &update;
  batch.extend = &extend;
  return batch;
}

// A null engine means no trace at all. A null store, or one with no error text to give, leaves a
// line that ends with the step.
void TraceDatabaseFailure(ISyncSystem* engine, IDBStore* store, const char* step) {
  if (engine == nullptr) return;
  AnsiStr line("|work| DB FAILED |");
  line.Append(step);
  AnsiStr error;
  if (store != nullptr && store->GetLastErrorText(error)) {
    line.Append('|');
    line.Append(error);
    line.Append('|');
  }
  engine->SHInformation(line);
}

}  // namespace Tyvo
