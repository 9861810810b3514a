// How the structural steps write an entry into their batch: under the key its row has. A row without
// a local side is known by {fsidparent, wsid}; a key of file id 0 would name every such row at once.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/entry/sentry.h"

namespace Tyvo {
namespace moverecords {

constexpr unsigned kFieldMove = 22;

inline void RecordChange(DBXOps& batch, const SEntry& entry, uint64_t set) {
  if (entry.HasFSSide())
    batch.RecordUpdate(entry, set);
  else
    batch.RecordUpdateByParentWsid(entry, set);
}

// The move column becomes 0, the worker's move count following.
inline void ClearMove(DBXOps& batch, SEntry& entry, int& moves) {
  entry.AssignBlueMove(0, moves);
  if (entry.HasFSSide())
    batch.RecordValue(kFieldMove, 0, entry);
  else
    batch.RecordUpdateByParentWsid(entry, SEntry::FLDNUM2SET(kFieldMove));
}

}  // namespace moverecords
}  // namespace Tyvo
