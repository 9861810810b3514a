// The entry store of one sync root: one row of table QRNEntry per synchronised item in the SQL
// database "data.db" of the root's data folder, with the schema version in table QRNVersion.
//
// Every statement is prepared once per query form and kept in a cache of 23 buckets for the
// store's life; each is timed, and the statistics go to the engine's trace when the store goes. The
// store has no lock: one thread uses a store object at a time. The operations from Insert to
// EndTransaction open the database on demand. The file and its write-ahead log are the user's
// alone (0600, in a folder made 0700): rows carry the local-network secret.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Tyvo {

using QivGuiBase::Directory;

struct ISyncSystem;

// The schema version this engine writes; stored versions up to 1899 are used as they are.
constexpr int64_t kSchemaVersion = 1801;
// The engine's version text in the refusal of a newer schema.
constexpr const char* kEngineVersionText = "23.0.3.4";

// The key sets that Delete and Update accept.
constexpr uint64_t kKeyFsid = 0x100;              // {fsid}
constexpr uint64_t kKeyFsidCreated = 0x300;       // {fsid, fscreatedat}
constexpr uint64_t kKeyWsid = 0x40000;            // {wsid}
constexpr uint64_t kKeyParentWsid = 0x60000;      // {fsidparent, wsid}

struct IDBStore : public IUnknown {
  virtual void STDMETHODCALLTYPE SetUserFlag1(bool on) = 0;
  virtual bool STDMETHODCALLTYPE GetUserFlag1() = 0;
  virtual void STDMETHODCALLTYPE SetUserFlag2(bool on) = 0;
  virtual bool STDMETHODCALLTYPE GetUserFlag2() = 0;
  // The library's last error message without surrounding punctuation; true when it is not empty.
  virtual bool STDMETHODCALLTYPE GetLastErrorText(AnsiStr& text) = 0;
  // S_FALSE for a missing or empty file; the root entry gets the single root row's ids and names.
  virtual HRESULT STDMETHODCALLTYPE Open(MonTransaction* tx, AnsiStr& error, const Directory& dataFolder,
                                         SEntry& root) = 0;
  virtual HRESULT STDMETHODCALLTYPE Create(MonTransaction* tx, AnsiStr& error, const Directory& dataFolder,
                                           const FSInformation& fsRoot, const WSInformation& wsRoot) = 0;
  // Closes the database and deletes its file and write-ahead log; S_FALSE when no file was there.
  virtual HRESULT STDMETHODCALLTYPE Remove(MonTransaction* tx, AnsiStr& error) = 0;
  virtual HRESULT STDMETHODCALLTYPE Insert(const SEntry& entry) = 0;
  // The entries in order, as Insert would write them one by one; stops at the first statement that
  // fails.
  virtual HRESULT STDMETHODCALLTYPE InsertRows(const SEntry* entries, unsigned count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(uint64_t keySet, const SEntry& entry) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update(uint64_t keySet, const SEntry& entry, uint64_t changed) = 0;
  // Exactly one of the two arrays is given; each item is one execution.
  virtual HRESULT STDMETHODCALLTYPE AddMoveBits(const FsSyncId* fsIds, const WsSyncId* wsIds, unsigned count,
                                                uint32_t bits) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddTodoBits(const FsSyncId* fsIds, const WsSyncId* wsIds, unsigned count,
                                                uint32_t bits) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateFsIds(const IdUpdate* updates, unsigned count) = 0;
  // Rows whose field equals one of the values: texts when given, else the 64-bit values.
  virtual HRESULT STDMETHODCALLTYPE SelectByField(const uint64_t* values, const AnsiStr* texts, unsigned count,
                                                  unsigned field, EntryList& out) = 0;
  // The rows of the file indexes with only what the state tree keeps of them: fsid, fsidparent, red,
  // todo, load, move, fstype, wsid and note; every other field keeps its default.
  virtual HRESULT STDMETHODCALLTYPE SelectTreeRows(const uint64_t* fsids, unsigned count, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectTodo(uint32_t limit, bool blue, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectMovesToTarget(uint32_t limit, bool blue, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectMovesWithoutTarget(uint32_t limit, bool blue, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectMoveSources(uint32_t limit, bool blue, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectUploads(uint32_t limit, bool blue, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectDownloads(uint32_t limit, bool blue, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE CountTodo(uint32_t& count) = 0;
  virtual HRESULT STDMETHODCALLTYPE CountLoad(uint32_t& count) = 0;
  virtual HRESULT STDMETHODCALLTYPE CountMove(uint32_t& count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectWithoutFsid(uint32_t limit, bool blue, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectPending(uint32_t limit, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectBlocked(uint32_t limit, EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE CountBlocked(uint32_t& count) = 0;
  // Ids beginning with '$' or 'X' and complex ids are left out; latest is the largest wschangedat of
  // every row, compared unsigned.
  virtual HRESULT STDMETHODCALLTYPE GetKnownWsids(TextList& wsids, uint64_t& latest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectAll(EntryList& out) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginTransaction() = 0;
  // A result below 0 aborts, any other commits; count goes to that timer's records.
  virtual HRESULT STDMETHODCALLTYPE EndTransaction(HRESULT result, uint32_t count) = 0;

 protected:
  ~IDBStore() = default;
};

// A new store for the engine on the data folder, with one reference; E_OUTOFMEMORY when it cannot be
// made.
TYVO_API HRESULT NewDBStore(IDBStore** store, ISyncSystem* engine, const Directory& dataFolder);

}  // namespace Tyvo
