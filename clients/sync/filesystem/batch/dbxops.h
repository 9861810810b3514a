// The work batch: every change the worker, its transfer threads and the rescans make to the entry
// store is recorded here first and written by Commit in one transaction, in a fixed order; the
// state tree then follows the committed changes.
//
// A batch belongs to the thread that made it and lives for one piece of work. Recording never
// fails loudly: a list that cannot grow leaves E_OUTOFMEMORY as the batch's result, and Commit then
// writes nothing and answers it.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "plat/types.h"

namespace Tyvo {

struct IDBStore;
struct ISyncSystem;

using FsIdList = Vector<FsSyncId, 200>;
using WsIdList = Vector<WsSyncId, 200>;
using IdCreateList = Vector<IdCreate, 200>;
using IdUpdateList = Vector<IdUpdate, 200>;

// Red changes for the state tree: indexes that became red, indexes that stopped being red, the same
// two as FS ids, and as WS ids for entries without a local side.
struct TYVO_API RedUpdate {
  IndexList redIndexes;        // 0
  IndexList clearedIndexes;    // 1
  FsIdList redIds;             // 2
  FsIdList clearedIds;         // 3
  WsIdList redWsIds;           // 4
  WsIdList clearedWsIds;       // 5
  void Clear();
  bool IsEmpty() const;
};

// Columns that become 0: the bare indexes for the tree (move, todo, load), then the keys.
struct TYVO_API BlueReset {
  enum Column : unsigned { MOVE = 0, TODO = 1, LOAD = 2, kColumns = 3 };
  IndexList indexes[kColumns];
  FsIdList ids[kColumns];
  void Clear();
};

// Columns that become one value. The values in the order the commit writes them.
struct TYVO_API BlueUpdate {
  static constexpr unsigned kValues = 11;
  static const uint32_t kColumnField[kValues];  // the field number of each value's column
  static const uint32_t kValue[kValues];
  // The value's place in the lists, by value.
  static int Slot(unsigned field, uint32_t value);
  // Bare indexes for the tree, then the keys: 0,1 move indexes; 2,3 move ids; 4..10 todo indexes;
  // 11..17 todo ids; 18,19 load indexes; 20,21 load ids.
  IndexList* Indexes(unsigned slot);
  FsIdList* Ids(unsigned slot);
  const IndexList* Indexes(unsigned slot) const { return const_cast<BlueUpdate*>(this)->Indexes(slot); }
  const FsIdList* Ids(unsigned slot) const { return const_cast<BlueUpdate*>(this)->Ids(slot); }
  IndexList moveIndexes[2];
  FsIdList moveIds[2];
  IndexList todoIndexes[7];
  FsIdList todoIds[7];
  IndexList loadIndexes[2];
  FsIdList loadIds[2];
  void Clear();
};

// Bits added to a column: by id (bare indexes for the tree beside the keys) and by WS id (WSIDs
// for the tree beside the keys).
struct TYVO_API BlueExtend {
  static constexpr unsigned kMoveBits = 2;
  static constexpr unsigned kTodoBits = 7;
  static constexpr unsigned kWsMoveBits = 3;
  static constexpr unsigned kWsTodoBits = 5;
  static const uint32_t kMove[kMoveBits];
  static const uint32_t kTodo[kTodoBits];
  static const uint32_t kWsMove[kWsMoveBits];
  static const uint32_t kWsTodo[kWsTodoBits];
  IndexList moveIndexes[kMoveBits];    // lists 0, 1
  FsIdList moveIds[kMoveBits];         // 2, 3
  IndexList todoIndexes[kTodoBits];    // 4 .. 10
  FsIdList todoIds[kTodoBits];         // 11 .. 17
  TextList wsMoveWsids[kWsMoveBits];   // 18 .. 20
  WsIdList wsMoveIds[kWsMoveBits];     // 21 .. 23
  TextList wsTodoWsids[kWsTodoBits];   // 24 .. 28
  WsIdList wsTodoIds[kWsTodoBits];     // 29 .. 33
  void Clear();
};

// One committed batch as the state tree merges it.
struct StateTreeBatch {
  const EntryList* inserts = nullptr;
  const IdCreateList* idCreates = nullptr;
  const IdUpdateList* idUpdates = nullptr;
  const RedUpdate* red = nullptr;
  const BlueReset* reset = nullptr;
  const BlueUpdate* update = nullptr;
  const BlueExtend* extend = nullptr;
};

class TYVO_API DBXOps {
  // The members in the order the batch has always laid them out.
  ISyncSystem* engine_;
  HRESULT result_ = S_FALSE;
  uint32_t changes_ = 0;
  bool rebuild_ = false;
  uint64_t writeMicros_ = 0;
  uint64_t treeMicros_ = 0;

 public:
  explicit DBXOps(ISyncSystem* engine);
  ~DBXOps();
  DBXOps(const DBXOps&) = delete;
  DBXOps& operator=(const DBXOps&) = delete;

  HRESULT GetResult() const { return result_; }
  uint32_t GetChangeCount() const { return changes_; }
  void CountChange() { ++changes_; }
  // How long the commit took in the store's transaction and in the state tree.
  uint64_t GetWriteMicros() const { return writeMicros_; }
  uint64_t GetTreeMicros() const { return treeMicros_; }
  void RequestRebuild() { rebuild_ = true; }

  // Entries with their change set; each counts one change. A set that names the column red also
  // traces the error and records the entry's id for the tree.
  bool RecordInsert(const SEntry& entry) { return RecordEntry(inserts, entry, 0); }
  bool RecordUpdate(const SEntry& entry, uint64_t changeSet) { return RecordEntry(updates, entry, changeSet); }
  bool RecordUpdateByWsid(const SEntry& entry, uint64_t changeSet) {
    return RecordEntry(updatesByWsid, entry, changeSet);
  }
  bool RecordUpdateByParentWsid(const SEntry& entry, uint64_t changeSet) {
    return RecordEntry(updatesByParentWsid, entry, changeSet);
  }
  bool RecordDelete(const SEntry& entry) { return RecordEntry(deletions, entry, 0); }
  bool RecordDeleteByParentWsid(const SEntry& entry) { return RecordEntry(deletionsByParentWsid, entry, 0); }
  bool RecordEntry(EntryList& list, const SEntry& entry, uint64_t changeSet);

  bool RecordId(FsIdList& list, uint64_t fsid, uint64_t createdAt);
  bool RecordBareId(IndexList& list, uint64_t fsid);
  bool RecordWsid(TextList& list, const AnsiStr& wsid);
  bool RecordWsId(WsIdList& list, const WsSyncId& id);
  bool RecordIdCreate(const IdCreate& id);
  bool RecordIdUpdate(const IdUpdate& id);

  // A column that becomes one value (both the key and the tree's index); counts one change.
  bool RecordValue(unsigned field, uint32_t value, const SEntry& entry);
  // Bits added by id or by WS id; counts one change.
  bool RecordTodoBits(uint32_t bit, const SEntry& entry);
  bool RecordMoveBits(uint32_t bit, const SEntry& entry);
  bool RecordWsTodoBits(uint32_t bit, const SEntry& entry);
  bool RecordWsMoveBits(uint32_t bit, const SEntry& entry);

  // The worker's assignments: the column takes the value, the counter rises by 1 when it was 0.
  bool AssignDownload(SEntry& entry, int& loads) { return AssignAndRecord(entry, 21, LOAD_DOWNLOAD, loads); }
  bool AssignUpload(SEntry& entry, int& loads) { return AssignAndRecord(entry, 21, LOAD_UPLOAD, loads); }
  bool AssignTodoUnpin(SEntry& entry, int& todos) { return AssignAndRecord(entry, 20, TODO_FS_UNPIN, todos); }
  bool AssignTodoLook(SEntry& entry, int& todos) { return AssignAndRecord(entry, 20, TODO_WS_LOOK, todos); }

  HRESULT Commit(IDBStore* store, IFSStore* fsStore);
  // The lists the state tree merges after a commit.
  StateTreeBatch GetTreeBatch() const;

  // A test's way to make the n-th next growth of a list fail (0: none); process-wide.
  static void FailAllocationAfter(unsigned n);

  EntryList inserts;
  EntryList updates;
  EntryList updatesByWsid;
  EntryList updatesByParentWsid;
  RedUpdate red;
  BlueReset reset;
  BlueUpdate update;
  BlueExtend extend;
  IdCreateList idCreates;
  IdUpdateList idUpdates;
  EntryList deletions;
  EntryList deletionsByParentWsid;

 private:
  bool AssignAndRecord(SEntry& entry, unsigned field, uint32_t value, int& counter);
  bool Fail();
  HRESULT Apply(IDBStore* store);
};

// "|work| DB FAILED |" and the step, then the store's last error text between bars when it has one.
TYVO_API void TraceDatabaseFailure(ISyncSystem* engine, IDBStore* store, const char* step);

}  // namespace Tyvo
