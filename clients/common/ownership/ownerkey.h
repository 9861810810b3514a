// Ownership of the desktop client's temporary files and folders. Each item is registered in the
// registry under an owner, a key unique to one object of one process:
//   HKEY_CURRENT_USER\Software\Quendrix\WebClient\TempFiles\<owner key text>
//     <registration stamp> = <full path>
// The owner removes its items when done; every new owner sweeps the items of all owners that are
// at least DELETEAFTERDAYS calendar days old, so the items of crashed processes go after a while.
// A file or folder that cannot be removed now (an application holds it) is recorded under
// HKEY_COMPANY\Pending Removes ("files", "dirs") and retried at the next deferral, under the named
// mutex "UpdateRemoveLists" shared by the user's client processes.
//
// Removal is confined: an owned path is removed only when it lies, by its real location, below the
// native documents directory, the temporary directory or a "quendrix.plugin" folder. The registry is
// writable by any program of the user, so a record naming anything else is only unregistered.
#pragma once

#include "clients/common/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

inline constexpr const char* kTempFilesKey = "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\TempFiles";
inline constexpr const char* kPendingRemovesKey = "HKEY_COMPANY\\Pending Removes";
inline constexpr const char* kRemoveListsMutex = "UpdateRemoveLists";

class CXCOMMON_API FileOwnerKey {
 public:
  // A new owner: "<local creation time>,<process id>,<this object's address>"; sweeps the records of
  // every owner against the retention.
  FileOwnerKey();
  // An existing owner whose key text came from elsewhere; creation time zero, no sweep.
  explicit FileOwnerKey(const AnsiStr& keyText);
  FileOwnerKey(const FileOwnerKey&) = delete;
  FileOwnerKey& operator=(const FileOwnerKey&) = delete;

  const datetime& GetCreationTime() const { return creation_; }
  const AnsiStr& GetKeyText() const { return keyText_; }
  Registry GetKey() const;

  // Registers (the path must exist) or unregisters an item. With dataFolderOnly the item must lie in
  // a data root, and the top folder below that root is what gets registered. S_OK or E_FAIL.
  static HRESULT UpdateOwnership(bool add, const FileOwnerKey& owner, const AnsiStr& path, bool dataFolderOnly);
  // Removes the owner's items at least minimumDays calendar days old at the reference time, and the
  // owner's key once nothing is left; an item that cannot be removed is written back.
  static void RemoveOwnedItems(const Registry& ownerKey, const datetime& reference, LONG minimumDays);
  // Removes an owned file or folder (a link as a link); true also when there is nothing, and for a
  // path outside the removal roots, which is left alone.
  static bool RemovePath(const AnsiStr& path);

 private:
  datetime creation_{};
  AnsiStr keyText_;
};

// The local date and time now; all zero when it cannot be read.
CXCOMMON_API datetime GetLocalNow();
// Whether the path lies below the client data folder (GetNatDir "Data") or a "quendrix.plugin"
// folder; on true, path becomes the top folder of the item below that root.
CXCOMMON_API bool IsClientDataPath(AnsiStr& path);
// Whether the removal of the path is allowed: see the head of this file.
CXCOMMON_API bool IsRemovablePath(const AnsiStr& path);
CXCOMMON_API void RemoveFileOrDefer(const QivGuiBase::File& file);
CXCOMMON_API void RemoveDirectoryOrDefer(const QivGuiBase::Directory& directory);
// Retries the pending removals and adds the path to them (when not empty).
CXCOMMON_API void UpdateRemoveLists(const AnsiStr& path, bool isFile);

}  // namespace CXCommon
