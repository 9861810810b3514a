/*
 * Finds out where a recorded sync root is now and derives its display name and offline state from
 * that. The IsServiceable without arguments does the lookup and leaves its result in
 * EjectedRootFolder, CheckedRootFolder and RecycledFolder. The const methods read these fields and
 * do not look at the disk for the root again, so the lookup has to run before them.
 */
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/kro/base/text/texthelpers.h"

namespace KroBase {

namespace {

AnsiStr TailOf(const AnsiStr& path) { return path.GetLen() != 0 ? Directory(path).GetTail() : AnsiStr(); }

}  // namespace

bool GetCurrentContextIdentity(AnsiStr& href, AnsiStr& user) {
  // The key is the user's; Reduce below moves it up to the domain's key, where DomainHref is kept.
  // UserId must therefore be read first.
  Registry key = GetCurrentCX(CurrentDomainExternal, true);
  href.Clear();
  user.Clear();
  if (key.GetPath().GetLen() != 0) {
    user = key.Read(AnsiStr(), AnsiStr("UserId"), AnsiStr());
    if (user.GetLen() != 0) {
      key.Reduce();
      href = key.Read(AnsiStr(), AnsiStr("DomainHref"), AnsiStr());
    }
  }
  // The caller gets both values or neither: a half-read identity is cleared again.
  if (href.GetLen() != 0 && user.GetLen() != 0) return true;
  href.Clear();
  user.Clear();
  return false;
}

bool SyncDirContext::IsServiceable() {
  // Cleared before the lookup because the readers test this field first; an old value would hide a
  // root whose drive has come back.
  EjectedRootFolder.Clear();
  if (RootId != 0) {
    // With a recorded id the search starts at the recycle bin path if there is one, else at the
    // root folder. The results go into locals, so the members change only on success.
    Directory checked(RecycleBin.GetLen() != 0 ? RecycleBin : RootFolder);
    Directory recycled(RecycleBin);
    bool found = CheckDirectoryIdentity(RootId, checked, recycled, RecycleBin.GetLen() != 0);
    // Tracker 0 means tracking is on; any other value leaves a moved root unfound.
    if (!found && Tracker == 0) found = TrackDirectoryIdentity(RootId, checked, recycled);
    if (found) {
      CheckedRootFolder = checked;
      RecycledFolder = recycled;
      return true;
    }
  } else {
    if (RootFolder.GetLen() != 0 && Directory(RootFolder).Exists()) {
      CheckedRootFolder = Directory(RootFolder);
      RecycledFolder = Directory();
      return true;
    }
    if (RecycleBin.GetLen() != 0 && Directory(RecycleBin).Exists()) {
      CheckedRootFolder.Clear();
      RecycledFolder = Directory(RecycleBin);
      return true;
    }
  }
  // A root on a drive that is gone counts as serviceable: it comes back with its drive.
  if (RootFolder.GetLen() != 0 && !Directory(RootFolder).GetDevice().Exists()) {
    EjectedRootFolder = Directory(RootFolder);
    CheckedRootFolder = Directory(RootFolder);
    RecycledFolder = Directory();
    return true;
  }
  CheckedRootFolder.Clear();
  RecycledFolder = Directory();
  return false;
}

// Chooses the name from the last lookup. A root that was not found still counts if this context is
// primary, has the identity of other, or is the current context.
bool SyncDirContext::IsServiceable(const SyncDirContext& other, bool* recycled, AnsiStr* name) const {
  if (recycled != nullptr) *recycled = RecycledFolder.GetName().GetLen() != 0;
  if (RootFolder.GetLen() == 0) return false;
  AnsiStr shown;
  bool result = true;
  if (EjectedRootFolder.GetName().GetLen() != 0) {
    shown = GetEjectedRootFolderName();
  } else if (RecycledFolder.GetName().GetLen() != 0) {
    shown = GetRootFolderName();
  } else if (CheckedRootFolder.GetName().GetLen() != 0) {
    shown = GetCheckedRootFolderName();
  } else if (Primary != 1 && !CompareIdentity(other.GetDomainHref(), other.GetUserId())) {
    AnsiStr href, user;
    result = GetCurrentContextIdentity(href, user) && CompareIdentity(href, user);
    shown = GetRootFolderName();
  } else {
    shown = GetRootFolderName();
  }
  // On failure name keeps the caller's value.
  if (result && name != nullptr) *name = shown;
  return result;
}

// Falls back to the recorded path when the root is not found or lies in the recycle bin.
void SyncDirContext::CheckRootFS(Directory& directory, uint64_t& rootId) {
  const bool found = IsServiceable();
  directory = found && CheckedRootFolder.GetName().GetLen() != 0 ? Directory(CheckedRootFolder.GetName())
                                                                : Directory(RootFolder);
  rootId = RootId;
}

uint32_t SyncDirContext::GetRootFolderSyncOffline() const {
  uint32_t state;
  if (EjectedRootFolder.GetName().GetLen() != 0) {
    state = 10;
  } else if (RecycledFolder.GetName().GetLen() != 0) {
    state = 13;
  } else {
    state = CheckedRootFolder.GetName().GetLen() != 0 ? Offline : 12;
  }
  // Missing access shows only on a root that is otherwise online: Offline 0 with access 10 gives
  // 21, while Offline 5 stays 5.
  if (state == 0 && GetUserAccess() >= 2) state = 21;
  return state;
}

AnsiStr SyncDirContext::GetRootFolderName() const { return TailOf(RootFolder); }

// The ">>> " mark tells the user that the root was found somewhere other than its recorded path.
AnsiStr SyncDirContext::GetCheckedRootFolderName() const {
  const AnsiStr tail = CheckedRootFolder.GetTail();
  if (QivGuiBase::DirectoryEntry::IsEqual(CheckedRootFolder, Directory(RootFolder))) return tail;
  return AnsiStr(">>> ") + tail;
}

AnsiStr SyncDirContext::GetEjectedRootFolderName() const {
  return Annotate(EjectedRootFolder.GetTail(), Directory(RootFolder).GetDevice().GetName());
}

AnsiStr SyncDirContext::GetMenuDisplay() const {
  AnsiStr name;
  if (IsServiceable(SyncDirContext(), nullptr, &name)) return name;
  return GetDomainDisplayName();
}

}  // namespace KroBase
