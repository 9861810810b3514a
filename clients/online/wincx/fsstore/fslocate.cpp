// Finding an item again before the store touches it, and the checks before content is written into a
// folder: room on the volume and the encryption that items encrypted through the key service need.
#include "clients/base/documents/wellknown.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "plat/error.h"

namespace CX {
namespace {

// The search's answers that say the item is not on the volume: a walk that ended without it, or no
// such file or folder. Anything else (no access, a walk cut short) says nothing about the item.
bool LocateSaysGone(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool LocateHiddenOrWellKnown(const AnsiStr& path) {
  const QivGuiBase::File file(path);
  if (file.IsHidden()) return true;
  const AnsiStr tail = file.GetTail();
  return IsWellknownLocalTail(std::string_view(tail.GetStr(), tail.GetLen()));
}

}  // namespace

HRESULT FSStore::TrackByIndex(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool& missing) {
  missing = false;
  // 1
  uint32_t flags = 0;
  RootCheck root;
  CheckRootLocation(tx, flags, root);
  if (root.unusable) {
    missing = true;
    return S_FALSE;
  }
  // 2
  if (!engine_->IsUntracked()) {
    missing = true;
    return S_FALSE;
  }
  // 3: where the store last saw the item, when it is still there; else a search of the volume.
  if (const AnsiStr seen = pathCache_.Look(index); seen.IsValid()) {
    path = seen;
    return S_OK;
  }
  QivGuiBase::File item(path);
  QivGuiBase::DirectoryEntry& found = item;
  if (!found.Track(index)) {
    // 4: only an answer that the item is not there makes it missing, since the engine takes a
    // missing item as removed by the user and removes it on the server too.
    const DWORD error = GetLastError();
    if (LocateSaysGone(error)) {
      missing = true;
      return S_FALSE;
    }
    const HRESULT hr = KroBase::HrFromSystem(error);
    record_.errorTexts[0] = KroBase::GetCleanErrorMessage(hr, 0);
    return hr;
  }
  // 5: an item that left the root is gone for the sync.
  if (index != rootIndex_ && !found.GetTail(root_).IsValid()) {
    missing = true;
    return S_FALSE;
  }
  path = found.GetName();
  pathCache_.Learn(index, path);
  return S_OK;
}

HRESULT FSStore::Track(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool check, bool folder,
                       bool& missing) {
  missing = false;
  // 1
  if (check) {
    const QivGuiBase::File item(path);
    const bool there = folder ? item.ExistsAsDirectory() : item.ExistsAsFile();
    if (there && item.GetIndexNumber() == index) {
      TraceItem(nullptr, tx, index, path);
      return S_FALSE;
    }
  }
  // 2
  const HRESULT hr = TrackByIndex(tx, path, index, missing);
  // 3
  if (FAILED(hr)) {
    TraceItem(folder ? "folder tracking failed" : "document tracking failed", tx, index, path);
    return hr;
  }
  // 4
  if (check) {
    if (missing)
      TraceItem(folder ? "folder missing" : "document missing", tx, index, path);
    else
      TraceItem(folder ? "folder tracked" : "document tracked", tx, index, path);
  }
  return hr;
}

HRESULT FSStore::TrackDocument(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool check, bool& missing) {
  return Track(tx, path, index, check, false, missing);
}

HRESULT FSStore::TrackFolder(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool check, bool& missing) {
  return Track(tx, path, index, check, true, missing);
}

// ---- The locate slots ----

HRESULT FSStore::ResolveTargetPath(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::TextList& ancestors,
                                   const Tyvo::SEntry& entry, bool& hiddenOrWellKnown, bool& busy) {
  hiddenOrWellKnown = false;
  busy = false;
  AnsiStr current = BuildPath(ancestors, entry.fsname);
  EnterOperation(12, entry.fsname);
  bool missing = false;
  const HRESULT hr = TrackDocument(tx, current, entry.fsid, true, missing);
  busy = missing;
  if (SUCCEEDED(hr) && !missing) {
    path = current;
    hiddenOrWellKnown = LocateHiddenOrWellKnown(current);
  }
  return LeaveOperation(hr);
}

HRESULT FSStore::FindDocumentById(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::SEntry& entry,
                                  bool& hiddenOrWellKnown, bool& skip) {
  hiddenOrWellKnown = false;
  skip = false;
  AnsiStr current = QivGuiBase::File(root_, AnsiStr("dummy.document")).GetName();
  EnterOperation(12, entry.fsname);
  bool missing = false;
  const HRESULT hr = TrackDocument(tx, current, entry.fsid, false, missing);
  skip = missing;
  if (SUCCEEDED(hr) && !missing) {
    path = current;
    hiddenOrWellKnown = LocateHiddenOrWellKnown(current);
  }
  return LeaveOperation(hr);
}

HRESULT FSStore::ResolvePath(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::TextList& parentNames,
                             Tyvo::SEntry& entry, bool& missing) {
  missing = false;
  // 1: the root is supervised, not announced.
  if (entry.fsid == rootIndex_) {
    uint32_t flags = 0;
    RootCheck root;
    CheckRootLocation(tx, flags, root);
    const bool removing = root.removing;
    HRESULT removed = S_FALSE;
    if (removing) {
      removed = RemoveCleanRoot();
      if (FAILED(removed)) return removed;
      flags = 0;
      root = RootCheck();
      CheckRootLocation(tx, flags, root);
    }
    missing = root.unusable;
    if (!missing) path = root_.GetName();
    if (removing) return removed;
    if (engine_->StopRequested()) entry.SetPinned();
    return S_OK;
  }
  // 2
  AnsiStr current = BuildPath(parentNames, entry.fsname);
  EnterOperation(13, entry.fsname);
  const HRESULT hr = TrackFolder(tx, current, entry.fsid, true, missing);
  // 3
  if (SUCCEEDED(hr) && !missing) {
    path = current;
    if (engine_->StopRequested()) {
      entry.SetPinned();
    } else if (!entry.HasPinningDefinition()) {
      const Directory folder(current);
      if (QivGuiBase::File(folder, pinnedMarkerName_).Exists()) {
        entry.SetPinned();
      } else {
        entry.SetUnfirm();
        if (QivGuiBase::File(folder, pendingDownloadName_).Exists()) {
          bool race = false;
          if (SUCCEEDED(FindDirtyItems(folder, race, false)) && !race) entry.SetPurged();
        }
      }
    }
  }
  // 4
  return LeaveOperation(hr);
}

HRESULT FSStore::FindFolderById(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::SEntry& entry, bool& skip) {
  skip = false;
  AnsiStr current = root_.GetName();
  EnterOperation(13, entry.fsname);
  bool missing = false;
  const HRESULT hr = TrackFolder(tx, current, entry.fsid, false, missing);
  skip = missing;
  if (SUCCEEDED(hr) && !missing) path = current;
  return LeaveOperation(hr);
}

// ---- Before writing into a folder ----

// The engine names the folder by its entry alone: it is found by its index from the root on. S_FALSE
// (nothing to create) when it is gone.
HRESULT FSStore::BeginCreate(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, unsigned, unsigned) {
  // 1
  AnsiStr current = root_.GetName();
  bool missing = false;
  HRESULT hr = TrackFolder(tx, current, folder.fsid, true, missing);
  if (FAILED(hr)) return hr;
  if (missing) return S_FALSE;
  // 2
  hr = CheckFreeSpace();
  // 3
  if (SUCCEEDED(hr) && folder.IsVornholdWS()) hr = EnsureEncrypted(Directory(current));
  // 4
  return hr;
}

HRESULT FSStore::CheckFreeSpace() {
  // 1
  if (!root_.GetName().IsValid()) return S_OK;
  // 2
  const QivGuiBase::Device volume = root_.GetDevice();
  if (volume.GetAvailableSpace() >= kFSLeastFreeSpace) return S_OK;
  // 3
  const AnsiStr label = volume.GetVolumeName();
  const AnsiStr name = label.IsValid() ? KroBase::Annotate(label, volume.GetName()) : volume.GetName();
  SetErrorText(record_.errorTexts, 141, name, 0);
  engine_->GoOffline(11);
  engine_->SignalState(1, record_.errorTexts[0]);
  return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
}

HRESULT FSStore::EnsureEncrypted(const Directory& folder) {
  // 1
  if (engine_->IsObjectRoot()) {
    QivGuiBase::EncryptionNature nature = QivGuiBase::NatureUnknown;
    QivGuiBase::EncryptionExclusion exclusion = QivGuiBase::ExclusionNone;
    if (folder.Encrypt(nature, exclusion)) return S_OK;
    errorKind_ = kFSErrorBlocked;
    SetSystemErrorText(nature == QivGuiBase::NatureNotEncryptable ? 210 : 743, folder.GetTail(), 0);
    return STG_E_CANTSAVE;
  }
  // 2
  bool encrypted = false;
  return CheckEncrypted(folder, true, encrypted);
}

HRESULT FSStore::CheckEncrypted(const Directory& folder, bool required, bool& encrypted) {
  QivGuiBase::EncryptionNature nature = QivGuiBase::NatureUnknown;
  QivGuiBase::EncryptionExclusion exclusion = QivGuiBase::ExclusionNone;
  encrypted = folder.IsEncrypted(nature, exclusion);
  if (!required || encrypted) return S_OK;
  errorKind_ = kFSErrorBlocked;
  SetErrorText(record_.errorTexts, nature == QivGuiBase::NatureNotEncryptable ? 210 : 209, folder.GetTail(), 0);
  return STG_E_CANTSAVE;
}

}  // namespace CX
