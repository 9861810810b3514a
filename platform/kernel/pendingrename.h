// The list of file renames pending for the next start of the system, kept as Windows keeps it: the
// REG_MULTI_SZ value "PendingFileRenameOperations" of the key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager, pairs of strings: the
// source ("\??\C:\x"), then the target ("!\??\C:\y" when it may be replaced, "\??\C:\y" when
// not, empty for a deletion). The registry lends the store when it loads; the file operations
// (MoveFileExW, the performing at a start) use it.
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

namespace QivPlat {

struct PendingRenameStore {
  // Appends one pair, in one registry transaction.
  LONG (*append)(const std::u16string& source, const std::u16string& target);
  // Gives the whole list and empties it, in one transaction.
  LONG (*take)(std::vector<std::u16string>& strings);
  // Removes the last pair with exactly this source and target (as stored), in one transaction;
  // ERROR_FILE_NOT_FOUND when there is none.
  LONG (*withdraw)(const std::u16string& source, const std::u16string& target);
};

void LendPendingRenameStore(const PendingRenameStore* store);
// Null until the registry has lent it.
const PendingRenameStore* PendingRenames();

}  // namespace QivPlat
