// The sync root as the store supervises it: where it is (moved, in the recycle bin, gone, on a drive
// that went away), its removal when the root is dismantled and nothing of the user's is left in it,
// its re-creation, and the marker file that gives it its icon in Explorer.
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/scope/kt/scope.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "plat/error.h"
#include "plat/path.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {
namespace {

using Tyvo::ROOTFLAG_BOOT;
using Tyvo::ROOTFLAG_CHANGED;
using Tyvo::ROOTFLAG_CREATED;
using Tyvo::ROOTFLAG_DELETED;
using Tyvo::ROOTFLAG_EJECTED;
using Tyvo::ROOTFLAG_OPEN;

// The flags after which the engine is given the root again: NUKE, CREATED, CONNECT, OPEN, BOOT.
constexpr uint32_t kRootGivenFlags = 0x417;

AnsiStr RootCanonical(const AnsiStr& text) {
  if (!text.IsValid()) return AnsiStr();
  return QivGuiBase::File::GetCanonicalName(QivGuiBase::WideStr(text).GetStr());
}

}  // namespace

HRESULT FSStore::Initialize(const AnsiStr& rootPath, const AnsiStr& recyclePath, const Tyvo::FSInformation& root) {
  // 1
  tracker_ = root.tracker;
  rootIndex_ = root.index;
  rootCreatedAt_ = root.createdAt;
  withCreationTime_ = tracker_ == 0;
  // 2
  root_ = rootPath.IsValid() ? Directory(RootCanonical(rootPath)) : Directory();
  recycle_ = recyclePath.IsValid() ? Directory(RootCanonical(recyclePath)) : Directory();
  pathCache_.Reset(root_);
  // 3
  const AnsiStr id = Tyvo::SEntry::Id2Str(Tyvo::FsSyncId(rootIndex_, rootCreatedAt_));
  if (recyclePath.IsValid())
    TraceLine(QivGuiBase::FmtArgs("| FS | init with %s[%s] = recycled [%s]", id.GetStr(), root_.GetName().GetStr(),
                                  recycle_.GetName().GetStr()));
  else
    TraceLine(QivGuiBase::FmtArgs("| FS | init with %s[%s]", id.GetStr(), root_.GetName().GetStr()));
  return S_OK;
}

void FSStore::ClearRoot() { Initialize(AnsiStr(), AnsiStr(), Tyvo::FSInformation()); }

HRESULT FSStore::CheckRoot(Tyvo::MonTransaction* tx, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                           const Tyvo::FSInformation& fsRoot, const Tyvo::WSInformation& wsRoot, uint32_t flagsIn,
                           uint32_t& flagsOut) {
  // 1
  Initialize(rootPath, recyclePath, fsRoot);
  // 2
  const Tyvo::SEntry entry(wsRoot);
  EnterOperation(2, AnsiStr(), entry, false);
  // 3
  uint32_t flags = flagsIn;
  RootCheck check;
  CheckRootLocation(tx, flags, check);
  HRESULT hr = S_FALSE;
  // 4
  if (check.removing) {
    hr = RemoveCleanRoot();
    if (FAILED(hr)) {
      flagsOut = flags;
      return LeaveOperation(hr);
    }
    check = RootCheck();
    CheckRootLocation(tx, flags, check);
  }
  // 5
  if (check.recreate) {
    Initialize(rootPath, AnsiStr(), Tyvo::FSInformation());
    hr = CreateRoot();
    if (FAILED(hr)) {
      flagsOut = flags;
      return LeaveOperation(hr);
    }
    flags |= ROOTFLAG_CREATED;
  }
  // 6
  if ((flags & kRootGivenFlags) != 0)
    engine_->FsAssign(tracker_, root_.GetName(), recycle_.GetName(), rootIndex_, rootCreatedAt_, flags, flags,
                      record_.errorTexts[0]);
  flagsOut = flags;
  // 7
  return LeaveOperation(hr);
}

void FSStore::CheckRootLocation(Tyvo::MonTransaction* tx, uint32_t& flags, RootCheck& check) {
  // 1
  const bool open = (flags & ROOTFLAG_OPEN) != 0;
  flags &= ~ROOTFLAG_OPEN;
  bool restoreOpen = open;
  // 2
  if (rootIndex_ != 0) {
    // 3
    const bool inBin = recycle_.GetName().IsValid();
    const Directory place = inBin ? recycle_ : root_;
    Directory current = place;
    Directory recycled;
    bool deleted = false;
    bool ejected = false;
    if (!KroBase::CheckDirectoryIdentity(rootIndex_, current, recycled, inBin)) {
      current = place;
      recycled = Directory();
      if (engine_->IsUntracked()) {
        if (!KroBase::TrackDirectoryIdentity(rootIndex_, current, recycled)) {
          check.unusable = true;
          deleted = true;
        }
      } else {
        check.unusable = true;
        if (CheckDevice(tx, place.GetName()))
          deleted = true;
        else
          ejected = true;
      }
    }
    if (deleted) {
      // 4
      flags |= ROOTFLAG_DELETED;
      engine_->ReportChanged(place.GetName());
      TraceItem("root missing", tx, rootIndex_, place.GetName());
      engine_->FsAssign(0, AnsiStr(), AnsiStr(), 0, 0, flags, flags, record_.errorTexts[0]);
      ClearRoot();
    } else if (ejected) {
      // 5
      flags |= ROOTFLAG_EJECTED;
      engine_->GoOffline(10);
      engine_->ReportChanged(AnsiStr());
      engine_->FsAssign(tracker_, root_.GetName(), AnsiStr(), rootIndex_, rootCreatedAt_, flags, flags,
                        record_.errorTexts[0]);
    } else if (recycled.GetName().IsValid()) {
      // 6: in the recycle bin.
      check.unusable = true;
      if (!QivGuiBase::DirectoryEntry::IsEqual(recycled, place)) {
        engine_->ReportChanged(AnsiStr());
        flags |= ROOTFLAG_CHANGED;
        TraceItem("root recycled", tx, rootIndex_, recycled.GetName());
      }
      engine_->FsAssign(tracker_, root_.GetName(), recycled.GetName(), rootIndex_, rootCreatedAt_, flags, flags,
                        record_.errorTexts[0]);
      if ((flags & ROOTFLAG_DELETED) != 0) {
        engine_->ReportChanged(place.GetName());
        ClearRoot();
      } else {
        recycle_ = recycled;
        flags &= ~(ROOTFLAG_BOOT | ROOTFLAG_OPEN);
        restoreOpen = false;
      }
    } else if (current.GetName().IsValid() && !QivGuiBase::DirectoryEntry::IsEqual(current, place)) {
      // 6: moved, or back from the recycle bin.
      flags |= ROOTFLAG_CHANGED;
      TraceItem("root moved to", tx, rootIndex_, current.GetName());
      engine_->FsAssign(tracker_, current.GetName(), AnsiStr(), rootIndex_, rootCreatedAt_, flags, flags,
                        record_.errorTexts[0]);
      engine_->CheckUntrash();
      root_ = current;
      recycle_ = Directory();
      pathCache_.Reset(root_);
    }
  } else {
    check.unusable = true;
  }
  // 7
  const uint32_t state = engine_->GetOfflineState();
  if (KroBase::IsNukingState(state)) {
    if (rootIndex_ == 0) flags |= ROOTFLAG_DELETED;
    check.removing = true;
    return;
  }
  // 8
  if ((flags & ROOTFLAG_BOOT) != 0 &&
      (rootIndex_ == 0 || KroBase::IsNukedState(state) || KroBase::IsTrashedState(state)))
    check.recreate = true;
  // 9
  if (restoreOpen) flags |= ROOTFLAG_OPEN;
}

bool FSStore::CheckDevice(Tyvo::MonTransaction* tx, const AnsiStr& path) {
  if (Directory(path).GetDevice().Exists()) return true;
  TraceItem("device missing", tx, rootIndex_, path);
  return false;
}

HRESULT FSStore::RemoveCleanRoot() {
  // 1
  if (!root_.Exists()) return S_FALSE;
  // 2: whatever the user left in the root keeps it.
  bool race = false;
  const HRESULT scanned = FindDirtyItems(root_, race, false);
  if (FAILED(scanned) || race) return scanned;
  // 3
  if (!root_.Remove(true, true)) {
    AnsiStr message;
    const HRESULT hr = KroBase::HrFromSystem(message);
    record_.errorTexts[0] = message;
    return hr;
  }
  return S_OK;
}

HRESULT FSStore::CreateRoot() {
  if (root_.Exists()) {
    // 1
    bool race = false;
    const HRESULT scanned = FindDirtyItems(root_, race, true);
    if (FAILED(scanned)) return scanned;
    if (race) {
      SetErrorText(record_.errorTexts, 145, root_.GetName(), 0);
      return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
  } else if (!root_.Create(true, true)) {
    // 2
    AnsiStr message;
    const HRESULT hr = KroBase::HrFromSystem(message);
    record_.errorTexts[0] = message;
    return hr;
  }
  // 3
  const HRESULT marked = WriteRootMarker(root_);
  if (FAILED(marked)) return marked;
  // 4
  rootIndex_ = root_.GetIndexNumber();
  if (rootIndex_ == 0) return SetSystemErrorTextPlain(213, 0);
  // 5
  Directory found = root_;
  QivGuiBase::DirectoryEntry& search = found;
  tracker_ = search.Track(rootIndex_) && QivGuiBase::DirectoryEntry::IsEqual(found, root_) ? 0 : 1;
  withCreationTime_ = tracker_ == 0;
  // 6
  if (tracker_ == 0) {
    uint64_t created = 0;
    if (!root_.GetTimeStamps(&created, nullptr, nullptr)) return SetSystemErrorTextPlain(214, 0);
    rootCreatedAt_ = created;
  }
  // 7
  return S_OK;
}

// ---- The marker files ----

AnsiStr MakeDesktopIni(const AnsiStr& iconFile, uint32_t iconIndex) {
  AnsiStr text("[.ShellClassInfo]\r\nIconResource=");
  text += iconFile.Find(',') < iconFile.GetLen() ? QivGuiBase::SimpleQuote(iconFile) : iconFile;
  text += QivGuiBase::FmtArgs(",%u\r\nInfoTip=", static_cast<unsigned>(iconIndex));
  text += scope_dispname_full;
  text += "\r\n";
  return text;
}

HRESULT FSStore::WriteRootMarker(const Directory& folder) {
  if (!engine_->IsUserRoot()) return S_FALSE;
  const QivGuiBase::File marker(folder, rootMarkerName_);
  if (marker.Exists()) return S_OK;
  return WriteFolderIcon(marker, 3) ? S_OK : E_FAIL;
}

bool FSStore::WriteFolderIcon(const QivGuiBase::File& marker, uint32_t iconIndex) {
  return SetFolderIcon(marker, QivGuiBase::App::GetPath(), iconIndex);
}

bool FSStore::SetFolderIcon(const QivGuiBase::File& marker, const AnsiStr& iconFile, uint32_t iconIndex) {
  if (iconFile.IsValid()) {
    bool written = true;
    if (!marker.Exists())
      written = WriteSystemFile(marker, marker.GetDirectory().GetShortName(), MakeDesktopIni(iconFile, iconIndex));
    const DWORD error = GetLastError();
    const bool exists = marker.Exists();
    SetLastError(error);
    return written && exists;
  }
  if (!marker.Exists() || marker.Remove(true)) return true;
  SetErrorText(record_.errorTexts, 319, AnsiStr("File::Remove"), 0);
  return false;
}

bool FSStore::WriteSystemFile(const QivGuiBase::File& file, const AnsiStr& folderShortPath, const AnsiStr& content) {
  const char* failed = nullptr;
  {
    QivGuiBase::MemoryFile out;
    if (!out.Open(file, QivGuiBase::MemoryFile::ModeCreateAlways)) {
      failed = "MemoryFile::Open";
    } else {
      const bool put = out.Put(content.GetStr(), content.GetLen());
      const DWORD error = GetLastError();
      const bool closed = out.Close();
      if (!put || !closed) {
        failed = "MemoryFile::Write";
        if (!put) SetLastError(error);
      }
    }
  }
  if (failed == nullptr) {
    // A folder that keeps its plain look still has its marker.
    if (!PathMakeSystemFolderW(QivGuiBase::WideStr(folderShortPath).GetStr()))
      TraceApiError(folderShortPath, "PathMakeSystemFolderW");
    if (!file.SetHidden(true))
      failed = "File::SetHidden";
    else if (!file.SetSystem(true))
      failed = "File::SetSystem";
  }
  if (failed == nullptr) return true;
  SetSystemErrorTextPlain(125, 1);
  SetErrorText(record_.errorTexts, 319, AnsiStr(failed), 0);
  TraceLine(QivGuiBase::FmtArgs("| FS | api error !%s][%s]", file.GetName().GetStr(), failed));
  return false;
}

}  // namespace CX
