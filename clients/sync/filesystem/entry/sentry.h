// The record of one synchronised item, its bit sets, the small id and information records passed
// between the engine, its store and the desktop client, and the engine's growable array.
//
// An entry holds the local side (fields fs...), the server side (fields ws...), the error state
// ("red": red, note, redseenat) and the pending work ("blue": todo, load, move). It is a value: a
// copy links the texts and the blob of the original. The column catalogue and the row mapping are
// in fields.cpp, the log texts in logtext/.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "clients/sync/filesystem/export.h"
#include "plat/types.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivOssSQL {
class SqlStmt;
}

namespace Monitoring {
class MonTransaction;
}

namespace Tyvo {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;
using QivGuiBase::Blob;

struct IFSStore;
struct IWSStore;
struct ISyncSystem;
struct IDBStore;
class DBXOps;

// The blue bits: one set shared by the columns todo, load and move; each bit belongs to one column.
enum EntryToDo : uint32_t {
  TODO_NONE = 0,
  MOVE_FS_GONE = 0x1,          // "F----" (move)
  TODO_FS_NEW = 0x2,           // "F>>>>"
  TODO_FS_PIN = 0x4,           // "F+pin"
  TODO_FS_UNPIN = 0x8,         // "F~pin"
  TODO_FS_NAME = 0x10,         // "Fname"
  TODO_FS_BLOB = 0x20,         // "Fblob"
  TODO_FS_META = 0x80,         // "Fmeta"
  MOVE_WS_GONE = 0x10000,      // "W----" (move)
  TODO_WS_LOOK = 0x20000,      // "Wxxxx"
  TODO_WS_PIN = 0x40000,       // "W+pin"
  TODO_WS_UNPIN = 0x80000,     // "W~pin"
  TODO_WS_NAME = 0x100000,     // "Wname"
  TODO_WS_BLOB = 0x200000,     // "Wblob"
  TODO_WS_PERM = 0x400000,     // "Wperm"
  TODO_WS_META = 0x800000,     // "Wmeta"
  TODO_WS_LOCATION = 0x1000000,  // "Wloca"
  MOVE_WS_SOURCE = 0x4000000,  // "W+src" (move)
  MOVE_WS_TARGET = 0x8000000,  // "W+tar" (move)
  LOAD_DOWNLOAD = 0x40000000,  // "<DNL>" (load)
  LOAD_UPLOAD = 0x80000000,    // "<UPL>" (load)
};

// The error states.
enum EntryRed : int32_t {
  RED_NONE = 0,
  RED_RETRYING = 1,
  RED_BLOCKING = 0x10000,
};

// The flag bits of both sides (fsflags and wsflags).
enum EntryFlag : uint32_t {
  FLAG_READONLY = 0x1,       // "Rdo"
  FLAG_VORNHOLD = 0x2,       // "Enc"
  FLAG_PATCH = 0x4,          // "Pat"
  FLAG_RECREATE = 0x80,      // "Rec"
  FLAG_PINNED = 0x100,       // "vvv"
  FLAG_UNFIRM = 0x200,       // "~~~"
  FLAG_PURGED = 0x400,       // "---"
  FLAG_RESCUE = 0x800,       // "Res"
  FLAG_IDMAP = 0x1000,       // "Map"
  FLAG_PIN_ROOT = 0x10000,   // "(v)"
  FLAG_PEX_ROOT = 0x20000,   // "(-)"
};

enum EntryType : uint32_t {
  TYPE_NONE = 0,
  TYPE_DOCUMENT = 100,
  TYPE_FOLDER = 200,
};

// A local item's id: its file index and creation time stamp. A set index with a time of 0 is weak.
struct TYVO_API FsSyncId {
  uint64_t index = 0;
  uint64_t createdAt = 0;

  FsSyncId() = default;
  FsSyncId(uint64_t i, uint64_t t) : index(i), createdAt(t) {}
  bool IsWeak() const { return index != 0 && createdAt == 0; }
  // Equal indexes, and equal times or either of them 0: how the engine pairs entries by FS id.
  bool Matches(const FsSyncId& other) const {
    return index == other.index && (createdAt == other.createdAt || createdAt == 0 || other.createdAt == 0);
  }
};

// An entry without a local side, named by its WSID and its parent folder's FS id.
struct TYVO_API WsSyncId {
  AnsiStr wsid;
  uint64_t parentIndex = 0;
  uint64_t parentCreatedAt = 0;
};

struct TYVO_API IdCreate {
  AnsiStr wsid;
  uint64_t parentIndex = 0;
  uint64_t parentCreatedAt = 0;
  uint64_t index = 0;
  uint64_t createdAt = 0;
  uint32_t type = TYPE_DOCUMENT;
};

// Applied by setting fsid and fscreatedat to the new values in the row that holds the old ones.
struct TYVO_API IdUpdate {
  uint64_t oldIndex = 0;
  uint64_t newIndex = 0;
  uint64_t oldCreatedAt = 0;
  uint64_t newCreatedAt = 0;
  uint32_t type = TYPE_DOCUMENT;
};

// The sync root on the local side.
struct TYVO_API FSInformation {
  uint32_t tracker = 0;
  AnsiStr name;  // the root folder's name
  uint64_t index = 0;
  uint64_t createdAt = 0;

  // Takes the tracker, the last component of path as the name, and the id.
  void FsAssign(uint32_t tracker, const AnsiStr& path, uint64_t index, uint64_t createdAt);
};

// The sync root's server object, as the desktop client fills it: seven texts, then five values.
struct TYVO_API WSInformation {
  AnsiStr texts[7];
  uint64_t values[5] = {0, 0, 0, 0, 0};

  const AnsiStr& GetDisplayName() const { return texts[3]; }
  const AnsiStr& GetWsid() const { return texts[4]; }
  void Clear();
};

// The repository information of a domain, as the desktop client fills it from the server's service
// document. Texts start empty, numbers 0.
struct TYVO_API CMIS_RepositoryInfo {
  AnsiStr repositoryName;  // the repository's own name
  AnsiStr rootFolderId;
  AnsiStr domainName;
  AnsiStr productName;  // the prefix of a joined domain name
  AnsiStr baseUrl;  // the domain href of the repository, ending in "/"
  AnsiStr publicAccessBaseUrl;
  uint64_t maxQuota = 0;
  uint64_t curQuota = 0;
  uint64_t maxObjectCount = 0;
  uint64_t curObjectCount = 0;
  uint64_t maxContentSize = 0;
  AnsiStr supportTeamName;
  AnsiStr supportSource;
  AnsiStr usePerformanceMonitoring;
  AnsiStr performanceMonitoringUrl;
  AnsiStr domainId;
  AnsiStr userName;
  AnsiStr userAddress;
  AnsiStr userLogName;

  // domainName = the product name (when joinPrefix) and name joined by a blank; name gives way to
  // the repository's own name when preferOwn and that is not empty.
  void PatchDomainName(const AnsiStr& name, bool joinPrefix, bool preferOwn);
};

// The engine's growable array. Room grows by the request plus two thirds of the old capacity; an
// append to a full array asks for Step more. A failed allocation leaves the array as it was.
template <class T, unsigned Step>
class Vector {
 public:
  Vector() = default;
  ~Vector() { Free(); }
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  unsigned GetCount() const { return count_; }
  unsigned GetCapacity() const { return capacity_; }
  T& operator[](unsigned i) { return items_[i]; }
  const T& operator[](unsigned i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

  // Room for the old capacity, plus n, plus two thirds of the old capacity.
  bool Grow(unsigned n) {
    const uint64_t wanted = static_cast<uint64_t>(capacity_) + n + capacity_ * 2ull / 3;
    if (wanted > 0xFFFFFFFFull / sizeof(T)) return false;
    T* items = static_cast<T*>(::operator new(static_cast<size_t>(wanted) * sizeof(T), std::nothrow));
    if (items == nullptr) return false;
    for (unsigned i = 0; i < count_; ++i) {
      new (&items[i]) T(std::move(items_[i]));
      items_[i].~T();
    }
    ::operator delete(items_);
    items_ = items;
    capacity_ = static_cast<unsigned>(wanted);
    return true;
  }
  // A new empty element at the end; null when there is no room and none can be made.
  T* Add() {
    if (count_ == capacity_ && !Grow(Step)) return nullptr;
    return new (&items_[count_++]) T();
  }
  bool Add(const T& item) {
    T* slot = Add();
    if (slot == nullptr) return false;
    *slot = item;
    return true;
  }
  // Destroys the elements and keeps the room.
  void Clear() {
    for (unsigned i = 0; i < count_; ++i) items_[i].~T();
    count_ = 0;
  }
  void Free() {
    Clear();
    ::operator delete(items_);
    items_ = nullptr;
    capacity_ = 0;
  }

 private:
  unsigned capacity_ = 0;
  unsigned count_ = 0;
  T* items_ = nullptr;
};

struct TYVO_API SEntry {
  uint64_t fsid = 0;
  uint64_t fscreatedat = 0;
  int64_t fschangedat = 0;
  AnsiStr fsname;
  uint32_t fstype = 0;
  uint32_t fsflags = 0;
  Blob fsmeta1;
  int64_t fsblobsize = 0;
  AnsiStr fsblobhash;
  uint64_t fsidtarget = 0;
  uint64_t fsidparent = 0;
  uint64_t fsixtarget = 0;
  uint64_t fsixparent = 0;
  uint64_t fsidwsheir = 0;
  uint64_t fsixwsheir = 0;
  AnsiStr wsid;
  int64_t wschangedat = 0;
  AnsiStr wsname;
  uint32_t wstype = 0;
  uint32_t wsflags = 0;
  AnsiStr wsmeta1;
  int64_t wsblobsize = 0;
  AnsiStr wsblobhash;
  int64_t wsblobchangedat = 0;
  int64_t wscleanpoint = 0;
  int64_t wsdispat = 0;
  AnsiStr lansecret;
  int32_t red = 0;
  uint32_t todo = 0;
  uint32_t load = 0;
  uint32_t move = 0;
  int64_t redseenat = 0;
  int64_t todoseenat = 0;
  int64_t moveseenat = 0;
  AnsiStr note;
  uint64_t changeset = 0;
  SEntry* partner = nullptr;  // not owned; valid only during the comparison that set it

  SEntry() = default;
  explicit SEntry(const FsSyncId& id);
  explicit SEntry(const FSInformation& root);
  explicit SEntry(const WSInformation& root);

  bool HasFSSide() const { return fsid != 0; }
  bool HasWSSide() const { return wsid.IsValid(); }
  FsSyncId GetFsSyncId() const { return FsSyncId(fsid, fscreatedat); }

  void ClearFS();
  void ClearWS();
  void ClearRed();
  void ClearBlue();
  // Everything but lansecret.
  void Clear();

  // ---- flags ----
  bool IsReadonlyFS() const { return (fsflags & FLAG_READONLY) != 0; }
  void SetReadonlyFS(bool on) { SetBit(fsflags, FLAG_READONLY, on); }
  bool IsReadonlyWS() const { return (wsflags & FLAG_READONLY) != 0; }
  void SetReadonlyWS(bool on) { SetBit(wsflags, FLAG_READONLY, on); }
  bool IsVornholdWS() const { return (wsflags & FLAG_VORNHOLD) != 0; }
  void SetVornholdWS(bool on) { SetBit(wsflags, FLAG_VORNHOLD, on); }
  // Content patching is never used: the bit is kept and printed only.
  bool IsPatchContentWS() const { return false; }
  void SetPatchContentWS(bool on) { SetBit(wsflags, FLAG_PATCH, on); }
  bool IsRecreationRequired() const { return (fsflags & FLAG_RECREATE) != 0; }
  void RequireRecreation(bool on) { SetBit(fsflags, FLAG_RECREATE, on); }
  bool HasIdMap() const { return (fsflags & FLAG_IDMAP) != 0; }
  void SawIdMapFS(bool on) { SetBit(fsflags, FLAG_IDMAP, on); }
  bool IsIdMapRequired() const { return (wsflags & FLAG_IDMAP) != 0; }
  void RequireIdMapWS(bool on) { SetBit(wsflags, FLAG_IDMAP, on); }
  // Removals always may rescue locally changed items, whatever the bit holds.
  bool InRescueMode() const { return true; }
  bool InRescueMode(ISyncSystem* system, IFSStore* store) const;
  void SetRescueMode(bool on) { SetBit(fsflags, FLAG_RESCUE, on); }
  uint32_t FlagsUpdateEnterFS() const { return fsflags; }
  uint32_t FlagsUpdateEnterWS() const { return wsflags; }
  bool FlagsUpdateLeaveFS(uint32_t old) const { return fsflags != old; }
  bool FlagsUpdateLeaveWS(uint32_t old) const { return wsflags != old; }

  // ---- pinning ----
  void SetPinned() { fsflags = (fsflags & ~0x600u) | FLAG_PINNED; }
  void SetUnfirm() { fsflags = (fsflags & ~0x500u) | FLAG_UNFIRM; }
  void SetPurged() { fsflags = (fsflags & ~0x300u) | FLAG_PURGED; }
  void SetPinningRoot(bool inclusion) {
    fsflags = inclusion ? (fsflags & ~FLAG_PEX_ROOT) | FLAG_PIN_ROOT : (fsflags & ~FLAG_PIN_ROOT) | FLAG_PEX_ROOT;
  }
  void ResetPinningRoot(bool inclusion) { fsflags &= ~(inclusion ? FLAG_PIN_ROOT : FLAG_PEX_ROOT); }
  void UpdatePinningRoot(bool inclusion, bool exclusion) {
    if (inclusion)
      SetPinningRoot(true);
    else if (exclusion)
      SetPinningRoot(false);
  }
  bool IsPinned() const { return (fsflags & FLAG_PINNED) != 0; }
  bool IsPurged() const { return (fsflags & FLAG_PURGED) != 0; }
  bool IsPinRoot() const { return (fsflags & FLAG_PIN_ROOT) != 0; }
  bool IsPexRoot() const { return (fsflags & FLAG_PEX_ROOT) != 0; }
  uint32_t GetPinning() const { return fsflags & 0x30700u; }
  bool HasPinningDefinition() const { return (fsflags & 0x700u) != 0; }
  bool HasPinningRootDefinition() const { return (fsflags & 0x30000u) != 0; }

  // ---- blue state: the caller's counter follows the weight of the column ----
  static int TodoWeight(uint32_t bits);
  static int LoadWeight(uint32_t bits);
  static int MoveWeight(uint32_t bits);
  void AssignBlueTodo(uint32_t bits, int& count);
  void AssignBlueLoad(uint32_t bits, int& count);
  void AssignBlueMove(uint32_t bits, int& count);
  // False, changing nothing, when any of bits is already set in the column.
  bool MergeBlueTodo(uint32_t bits, int& count);
  bool MergeBlueLoad(uint32_t bits, int& count);
  bool MergeBlueMove(uint32_t bits, int& count);

  // ---- red state ----
  // Blocked: an error other than retrying that has been seen. Everything else is workable.
  bool IsBlocked() const { return red != RED_RETRYING && redseenat != 0; }
  void AssignRed(int32_t state, const AnsiStr& text, int& workable, int& blocked);
  // Without a text of the caller the store's last failure gives state and text.
  void AssignRed(const AnsiStr& text, IFSStore* store, int& workable, int& blocked);
  void AssignRed(const AnsiStr& text, IWSStore* store, int& workable, int& blocked);
  void AssignRed(IFSStore* store, int& workable, int& blocked);
  void AssignRed(IWSStore* store, int& workable, int& blocked);
  void AssignRed0(int& workable, int& blocked);

  // ---- display and monitoring ----
  void GetDisplayInfo(AnsiStr& name, AnsiStr& typeText) const;
  // Registers the monitoring module "KRO SY (FS)" and its events once per process.
  static void InitMonitoring();
  // The module's number; 0 before InitMonitoring.
  static uint32_t GetMonitoringModule();

  // ---- field catalogue and row mapping (fields.cpp) ----
  static constexpr unsigned kFieldCount = 34;
  static constexpr uint64_t FLDNUM2SET(unsigned n) { return 1ull << ((n + 7) % 64); }
  static AnsiSubStr GetFieldName(unsigned n);
  static AnsiStr GetFieldNameList();
  static AnsiStr GetFieldNamePlaceholders(unsigned n);
  static AnsiStr FmtFieldSet(uint64_t set, const AnsiStr& suffix, const AnsiStr& separator);
  // Every field to the parameters 1 to 34; false at the first bind that fails. Texts and bytes are
  // bound where the entry holds them, not copied: the entry stays unchanged until the statement has
  // run and is reset.
  static bool PutInto(const SEntry& entry, QivOssSQL::SqlStmt& stmt);
  // The fields of set in ascending number, each bound to index, which then moves on (also past a
  // bind that failed, after which nothing more is bound).
  static bool PutInto(const SEntry& entry, QivOssSQL::SqlStmt& stmt, unsigned& index, uint64_t set);
  // Result columns 0 to 33 of the current row into the stored fields.
  static bool GetFrom(SEntry& entry, const QivOssSQL::SqlStmt& stmt);

  // ---- ids recorded in a work batch (batch/dbxops.cpp) ----
  // The id this entry was given on creation; an allocation failure is the batch's result.
  void CreateFsSyncId(DBXOps& ops) const;
  // This entry's id changes to that of its partner, the entry that now stands for the same item.
  void UpdateFsSyncId(DBXOps& ops) const;

  // ---- relations over the store (lookup/relations.cpp) ----
  // The parents of the entries by file index alone; S_FALSE without a query for no entries.
  static HRESULT GetParents(IDBStore* db, const Vector<SEntry, 200>& entries, Vector<SEntry, 200>& parents);
  SEntry* FindParent(Vector<SEntry, 200>& candidates) const;
  // Documents only, names compared ignoring case; the match's partner becomes this entry.
  SEntry* FindNameMatch(Vector<SEntry, 200>& candidates);
  // Whether start lies at or below this entry; below caches ids known to lie below it.
  bool IsAncestorFS(Monitoring::MonTransaction* tx, ISyncSystem* system, IDBStore* db, const FsSyncId& start,
                    Vector<FsSyncId, 200>& below, char prefix) const;
  bool IsAncestorWS(ISyncSystem* system, IDBStore* db, const SEntry& folder) const;
  // A pending removal on the entry or a stored ancestor; cause gets that entry.
  bool IsVolatile(ISyncSystem* system, IDBStore* db, SEntry& cause) const;
  bool IsTypeMismatchFS(const SEntry& other) const;
  bool IsTypeMismatchWS(const SEntry& other) const;
  // Drops every location bit but the two gone markers, recorded in the batch.
  void ResetLocationRelations(ISyncSystem* system, DBXOps& ops, int& moveCount);

  // ---- modification detection of both sides (detect/) ----
  // One step of the walk: the queue's first folder (its marker '*' or '~', then its path) is listed
  // and compared; its child folders join the queue's end. The pinning lists are read only when all
  // three are given. S_FALSE when the folder cannot be listed.
  static HRESULT CollectModificationsFS(Monitoring::MonTransaction* tx, ISyncSystem* system, DBXOps& ops,
                                        IDBStore* db, IFSStore* fs, QivGuiBase::Store<AnsiStr>& queue,
                                        QivGuiBase::Store<AnsiStr>* inclusions,
                                        QivGuiBase::Store<AnsiStr>* exclusions, bool* rootDefinitionsSeen,
                                        int& todoCount, int& moveCount);
  // The comparison of one folder's store entries with what the folder lists.
  static HRESULT CollectModificationsFS(Monitoring::MonTransaction* tx, ISyncSystem* system, DBXOps& ops,
                                        IDBStore* db, IFSStore* fs, const AnsiStr& folderPath, const SEntry& folder,
                                        Vector<SEntry, 200>& stored, Vector<SEntry, 200>& listed,
                                        QivGuiBase::Store<AnsiStr>* inclusions,
                                        QivGuiBase::Store<AnsiStr>* exclusions, bool* rootDefinitionsSeen,
                                        int& todoCount, int& moveCount);
  static void GetModificationsFS(ISyncSystem* system, DBXOps& ops, SEntry& stored, const SEntry& listed,
                                 int& todoCount);
  // A newly listed item: the replacement of a vanished document of its name, or an insert.
  void ReplaceOrInsert(ISyncSystem* system, DBXOps& ops, Vector<SEntry, 200>& vanished, int& todoCount);
  static HRESULT CollectPinningFS(Monitoring::MonTransaction* tx, ISyncSystem* system, IDBStore* db,
                                  const FsSyncId& folderId, bool inclusion, bool exclusion,
                                  QivGuiBase::Store<AnsiStr>& inclusions, QivGuiBase::Store<AnsiStr>& exclusions,
                                  bool& rootDefinitionsSeen);
  // The entry loses its local side (another item took its place).
  static void ResolveAsSwapFS(DBXOps& ops, SEntry& stored, int& moveCount);
  // The comparison of a server folder's listing with the store entries of the local folder.
  static HRESULT CollectModificationsWS(Monitoring::MonTransaction* tx, ISyncSystem* system, DBXOps& ops,
                                        IDBStore* db, const SEntry& parent, Vector<SEntry, 200>& stored,
                                        Vector<SEntry, 200>& listed, int& todoCount, int& moveCount);
  static void GetModificationsWS(ISyncSystem* system, DBXOps& ops, SEntry& stored, const SEntry& listed,
                                 int& todoCount);
  static void ResolveAsTypeWS(DBXOps& ops, SEntry& stored, int& moveCount);
  // Forgets the WSID of this entry and, for a folder, of its stored descendants with a local side.
  HRESULT UnseeWS(ISyncSystem* system, DBXOps& ops, IDBStore* db);

  // ---- log texts (logtext/entrylog.cpp) ----
  static void LogFSID(AnsiStr& out, uint64_t index);
  static void LogFSID(AnsiStr& out, uint64_t index, char ch);
  static void LogFSID(AnsiStr& out, uint64_t index, uint64_t time, char ch);
  static void LogFSID(AnsiStr& out, const FsSyncId& id, char ch);
  static AnsiStr Id2Str(const FsSyncId& id);
  static AnsiStr Id2Str(uint64_t index);
  static void LogWSID(AnsiStr& out, const AnsiStr& wsid);
  static void LogWSID(AnsiStr& out, const AnsiStr& wsid, char ch);
  static void LogWSID(AnsiStr& out, const AnsiStr& wsid, uint64_t index, uint64_t time, char ch);
  static void LogWSID(AnsiStr& out, const WsSyncId& id, char ch);
  void LogInfo(AnsiStr& out) const;
  void LogToDo(AnsiStr& out) const;
  void LogNameFS(AnsiStr& out) const;
  void LogNameWS(AnsiStr& out) const;
  void LogTimeFS(AnsiStr& out) const;
  void LogTimeWS(AnsiStr& out) const;
  void LogBlob(AnsiStr& out) const;
  void LogError(AnsiStr& out) const;
  AnsiStr GetNameLogStr() const;
  AnsiStr GetNameLogStr(const char* head, bool fsSide, bool withInfo, const char* tail) const;
  AnsiStr GetBlobLogStr(const char* head, bool fsSide, bool withInfo, const char* tail) const;
  AnsiStr GetFlagLogStr(const char* head, bool fsSide, bool withInfo, const char* tail) const;

 private:
  static void SetBit(uint32_t& flags, uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }
};

}  // namespace Tyvo
