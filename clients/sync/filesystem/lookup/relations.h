// The lookups that turn the references between entries (FS ids of parents and move targets, WSIDs)
// into entries of the store, and the folder path of an entry. The relations built on them are
// members of SEntry (relations.cpp).
//
// A lookup never fails loudly: its result travels in the selection, and an empty selection with a
// success result means the store has no such entry. The walks over parent chains stop at fixed
// step limits, so damaged or cyclic chains end.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"

namespace Tyvo {

struct IDBStore;
struct ISyncSystem;

struct TYVO_API EntrySelection {
  EntryList entries;
  HRESULT result = S_FALSE;
  unsigned selected = 0;
  bool HasEntries() const { return entries.GetCount() != 0; }
  SEntry& Selected() { return entries[selected]; }
  bool IsAnyPinned() const;
};

// The children of the folder; with a creation time only rows whose fsixparent is it or 0.
TYVO_API void SelectChildrenFS(ISyncSystem* system, IDBStore* db, const FsSyncId& folder, EntrySelection& out);
// The rows of the file index; with a creation time the last row that carries it is selected.
TYVO_API void SelectByIdFS(ISyncSystem* system, IDBStore* db, const FsSyncId& id, EntrySelection& out);
// The same among rows read before (all the store's rows of the index must be among them, in the
// store's order), so that the rows of many indexes can come from one query.
TYVO_API void SelectByIdFS(ISyncSystem* system, const EntryList& rows, const FsSyncId& id, EntrySelection& out);
TYVO_API void SelectByWsid(ISyncSystem* system, IDBStore* db, const AnsiStr& wsid, EntrySelection& out);

struct TYVO_API EntryPath {
  static constexpr unsigned kMaxSteps = 50;
  uint64_t rootIndex = 0;
  FsSyncId start;
  TextList names;
  bool notFound = false;
  bool tooDeep = false;
  HRESULT result = S_FALSE;
  // The names of the folders from below the root down to the start, the root's own left out.
  void Resolve(ISyncSystem* system, IDBStore* db);
};

}  // namespace Tyvo
