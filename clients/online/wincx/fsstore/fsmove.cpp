// Removals, rescues, moves and renames that the server asks for, carried into the sync folder while
// the user may be working on the same items: nothing the engine has not seen is destroyed.
#include <ctime>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/friendlytext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/sync/filesystem/entry/sentry.h"

namespace CX {
namespace {

constexpr uint32_t kMoveDocumentType = 100;
constexpr uint32_t kMoveFolderType = 200;

// A file time (nanoseconds since 1601) as ISO 8601 in universal time, for the race traces.
AnsiStr MoveIsoTime(uint64_t stamp) {
  constexpr int64_t kEpochDifference = 11644473600;
  // The division must come before the signed cast: in nanoseconds since 1601, dates after about
  // 1893 exceed the int64_t range and would turn negative. A stamp of 11644473600000000000 divides
  // to 11644473600 seconds; less the difference that is 0, printed as 1970-01-01T00:00:00Z.
  const std::time_t seconds = static_cast<std::time_t>(static_cast<int64_t>(stamp / 1000000000u) - kEpochDifference);
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return AnsiStr();
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return AnsiStr();
  return AnsiStr(text);
}

// Whether the path is the folder or lies below it.
bool MoveIsInside(const AnsiStr& path, const AnsiStr& folder) {
  // A matching prefix alone is not enough: C:\a\bc starts with C:\a\b but is not below it, so a
  // separator has to follow the prefix unless the folder already ends in one. Equal paths count as
  // inside.
  if (!folder.IsValid() || path.GetLen() < folder.GetLen() || AnsiStr(path.GetStr(), folder.GetLen()) != folder) return false;
  if (path.GetLen() == folder.GetLen()) return true;
  const char last = folder.GetStr()[folder.GetLen() - 1];
  if (last == '\\' || last == '/') return true;
  const char next = path.GetStr()[folder.GetLen()];
  return next == '\\' || next == '/';
}

}  // namespace

// Deletes the file only when its change time still equals the one recorded in the entry; otherwise
// the file stays and dirty is set. dirty is also an input: it is not cleared here, and a caller
// that passes true gets no deletion.
HRESULT FSStore::RemoveDocument(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                const Tyvo::SEntry& entry, bool& missing, bool& dirty, bool nameOnly) {
  missing = false;
  // 1
  if (nameOnly)
    EnterOperation(16, entry.fsname);
  else
    EnterOperation(16, entry.fsname, entry, false);
  // 2
  AnsiStr parent = folderPath;
  HRESULT hr = TrackFolder(tx, parent, parentFsid, true, missing);
  if (FAILED(hr) || missing || dirty) return LeaveOperation(hr);
  const Directory folder(parent);
  const QivGuiBase::File document(folder, entry.fsname);
  // 3
  if (!document.ExistsAsFile()) {
    missing = true;
    return LeaveOperation(hr);
  }
  // 4: the parent and the document are there, so what follows answers for the document.
  hr = S_OK;
  // Present-day file times exceed the positive range of int64_t, yet the cast in step 5 keeps all
  // 64 bits, so comparing for equality with the signed recorded value works. An order comparison
  // would not.
  uint64_t changed = 0;
  if (!document.GetTimeStamps(nullptr, &changed, nullptr)) return LeaveOperation(SetSystemErrorTextPlain(214, 0));
  // 5
  if (static_cast<int64_t>(changed) == entry.fschangedat) {
    ToResult(hr, document.Remove(true));
    return LeaveOperation(hr);
  }
  // 6: the user changed it; a listing that still shows the recorded time for the name means the two
  // reads disagree, so nothing can be decided now.
  TraceLine(QivGuiBase::FmtArgs("| FS | changedat |%s|%s|", MoveIsoTime(changed).GetStr(), entry.fsname.GetStr()));
  TraceLine(QivGuiBase::FmtArgs("| FS | persisted |%s|dirty-document-on-remove| race condition seen",
                                MoveIsoTime(static_cast<uint64_t>(entry.fschangedat)).GetStr()));
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  if (folder.GetContent(records)) {
    for (unsigned i = 0; i < records.GetCount(); ++i) {
      const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
      // Both name and recorded time must match. With 500 recorded and 700 read from the file, a
      // listing that says 500 contradicts that read and gives E_FAIL; one that says 700 leaves
      // S_OK.
      if (AnsiStr::Compare(record.name, entry.fsname, true) != 0 ||
          static_cast<int64_t>(record.modificationTime) != entry.fschangedat)
        continue;
      hr = E_FAIL;
      SetErrorTextPlain(record_.errorTexts, 214, 0);
      TraceLine(QivGuiBase::FmtArgs("| FS | changedat |%s| in parent", MoveIsoTime(record.modificationTime).GetStr()));
      break;
    }
  }
  // Set on the E_FAIL path too, so a caller must look at the result before it takes dirty for a
  // settled user change.
  dirty = true;
  // 7
  return LeaveOperation(hr);
}

// Works like RemoveDocument, except that a scan of the contents replaces the time comparison,
// because one folder time can't vouch for everything below it. A dirty finding keeps the whole
// folder.
HRESULT FSStore::RemoveFolder(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                              const Tyvo::SEntry& entry, bool& missing, bool& dirty, bool nameOnly) {
  missing = false;
  // 1
  if (nameOnly)
    EnterOperation(17, entry.fsname);
  else
    EnterOperation(17, entry.fsname, entry, false);
  AnsiStr parent = folderPath;
  HRESULT hr = TrackFolder(tx, parent, parentFsid, true, missing);
  if (FAILED(hr) || missing || dirty) return LeaveOperation(hr);
  const Directory folder(Directory(parent), entry.fsname);
  // 2
  if (!folder.ExistsAsDirectory()) {
    missing = true;
    return LeaveOperation(hr);
  }
  // 3
  const HRESULT scan = FindDirtyItems(folder, dirty, true);
  // A scan that failed proves nothing about the contents, so it must end the call before dirty is
  // read and the folder removed.
  if (FAILED(scan)) return LeaveOperation(scan);
  if (dirty) {
    TraceLine(AnsiStr("| FS |           |dirty-folder-on-remove| race condition seen"));
  } else {
    hr = S_OK;
    ToResult(hr, folder.Remove(true, true));
  }
  // 4
  return LeaveOperation(hr);
}

HRESULT FSStore::RescueDocument(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                const Tyvo::SEntry& entry, bool& missing) {
  return Rescue(tx, folderPath, parentFsid, entry, false, missing);
}

HRESULT FSStore::RescueFolder(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                              const Tyvo::SEntry& entry, bool& missing) {
  return Rescue(tx, folderPath, parentFsid, entry, true, missing);
}

// Moves the item into the rescue folder under a unique name. There is no dirty check as in the
// removals: the content survives the move, so local changes go along with it.
HRESULT FSStore::Rescue(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                        const Tyvo::SEntry& entry, bool isFolder, bool& missing) {
  missing = false;
  EnterOperation(isFolder ? 19 : 18, entry.fsname, entry, true);
  // 1
  AnsiStr parent = folderPath;
  HRESULT hr = TrackFolder(tx, parent, parentFsid, true, missing);
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  // 2
  const Directory rescue = KroBase::GetRescueFolder();
  if (!rescue.ExistsAsDirectory() && !ToResult(hr, rescue.Create(true, true))) return LeaveOperation(hr);
  // 3
  const QivGuiBase::File document(Directory(parent), entry.fsname);
  const Directory folder(Directory(parent), entry.fsname);
  if (isFolder ? !folder.ExistsAsDirectory() : !document.ExistsAsFile()) {
    missing = true;
    return LeaveOperation(hr);
  }
  // 4: the entry keeps its name; the engine forgets the item once it is rescued.
  bool moved = false;
  // The last argument comes back to the validator as its context and is cast to FSStore there, so
  // it must be this store.
  if (isFolder) {
    Directory result;
    moved = folder.MoveUnique(result, rescue, entry.fsname, &UniqueSuffix, GetValidator(), this);
  } else {
    QivGuiBase::File result;
    moved = document.MoveUnique(result, rescue, entry.fsname, &UniqueSuffix, GetValidator(), this);
  }
  hr = S_OK;
  ToResult(hr, moved);
  // 5
  return LeaveOperation(hr);
}

HRESULT FSStore::MoveDocument(Tyvo::MonTransaction* tx, const AnsiStr& sourcePath, const Tyvo::FsSyncId& sourceId,
                              Tyvo::SEntry& entry, const AnsiStr& targetPath, const Tyvo::FsSyncId& targetId,
                              bool& missing) {
  bool inside = false;
  return Move(tx, sourcePath, sourceId, entry, targetPath, targetId, false, missing, inside);
}

HRESULT FSStore::MoveFolder(Tyvo::MonTransaction* tx, const AnsiStr& sourcePath, const Tyvo::FsSyncId& sourceId,
                            Tyvo::SEntry& entry, const AnsiStr& targetPath, const Tyvo::FsSyncId& targetId,
                            bool& missing, bool& refused) {
  return Move(tx, sourcePath, sourceId, entry, targetPath, targetId, true, missing, refused);
}

// Finds the source and target folders, checks that the item exists, refuses a folder bound for its
// own subtree, then moves under a unique name. The entry changes only on success.
HRESULT FSStore::Move(Tyvo::MonTransaction* tx, const AnsiStr& sourcePath, const Tyvo::FsSyncId& sourceId,
                      Tyvo::SEntry& entry, const AnsiStr& targetPath, const Tyvo::FsSyncId& targetId, bool isFolder,
                      bool& missing, bool& inside) {
  missing = false;
  inside = false;
  EnterOperation(isFolder ? 21 : 20, Directory(targetPath).GetTail(), entry, true);
  // 1
  AnsiStr source = sourcePath;
  HRESULT hr = TrackFolder(tx, source, sourceId.index, true, missing);
  // One flag serves three cases: the source folder, the target folder and the item itself. It has
  // to be tested after each tracking call because the next one receives the same variable.
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  AnsiStr target = targetPath;
  hr = TrackFolder(tx, target, targetId.index, true, missing);
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  const Directory targetFolder(target);
  // 2
  const QivGuiBase::File document(Directory(source), entry.fsname);
  const Directory folder(Directory(source), entry.fsname);
  if (isFolder ? !folder.ExistsAsDirectory() : !document.ExistsAsFile()) {
    missing = true;
    return LeaveOperation(hr);
  }
  // 3
  if (isFolder && MoveIsInside(targetFolder.GetName(), folder.GetName())) {
    // Moving C:\r\a to C:\r\a or C:\r\a\b ends here. The refusal shows in the flag alone; hr keeps
    // its success code.
    inside = true;
    return LeaveOperation(hr);
  }
  // 4
  AnsiStr name;
  // The name is read from the result, since a unique move may have settled on another than the one
  // asked for.
  bool moved = false;
  if (isFolder) {
    Directory result;
    moved = folder.MoveUnique(result, targetFolder, entry.fsname, &UniqueSuffix, GetValidator(), this);
    if (moved) name = result.GetTail();
  } else {
    QivGuiBase::File result;
    moved = document.MoveUnique(result, targetFolder, entry.fsname, &UniqueSuffix, GetValidator(), this);
    if (moved) name = result.GetTail();
  }
  hr = S_OK;
  if (ToResult(hr, moved)) entry.fsname = name;
  // 5
  return LeaveOperation(hr);
}

// The engine names the parent by its entry: it is found by its index from the root on.
HRESULT FSStore::RenameLocal(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                             bool& skip) {
  // Cleared before the type check, so a caller that gets S_FALSE for another type doesn't read an
  // old value.
  skip = false;
  // 4
  const bool document = child.fstype == kMoveDocumentType;
  if (!document && child.fstype != kMoveFolderType) return S_FALSE;
  // 1
  EnterOperation(document ? 28 : 29, child.wsname, child, true);
  AnsiStr parent = root_.GetName();
  bool missing = false;
  HRESULT hr = TrackFolder(tx, parent, folder.fsid, true, missing);
  AnsiStr path;
  // The child is tracked only below a parent that was found, and by fsname, the name it has on
  // disk; wsname supplies the new name further down.
  if (SUCCEEDED(hr) && !missing) {
    path = document ? QivGuiBase::File(Directory(parent), child.fsname).GetName()
                    : Directory(Directory(parent), child.fsname).GetName();
    hr = document ? TrackDocument(tx, path, child.fsid, true, missing) : TrackFolder(tx, path, child.fsid, true, missing);
  }
  skip = missing;
  // 5
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  // 2, 3
  const AnsiStr name = document ? MakeLocalFileName(child.wsname, true) : KroBase::FriendlyText(child.wsname, 255, false);
  AnsiStr got;
  bool moved = false;
  if (document) {
    const QivGuiBase::File item(path);
    if (item.GetTail() == name) {
      // Already so named: a unique-name move would give it a numbered name beside itself.
      moved = true;
      got = name;
    } else {
      QivGuiBase::File result;
      // The target is the item's own folder, so this is a rename in place, subject to the same
      // length check as a move.
      moved = item.MoveUnique(result, item.GetDirectory(), name, &UniqueSuffix, GetValidator(), this);
      if (moved) got = result.GetTail();
    }
  } else {
    const Directory item(path);
    if (item.GetTail() == name) {
      moved = true;
      got = name;
    } else {
      Directory result;
      moved = item.MoveUnique(result, item.GetDirectory(), name, &UniqueSuffix, GetValidator(), this);
      if (moved) got = result.GetTail();
    }
  }
  hr = S_OK;
  if (!ToResult(hr, moved)) return LeaveOperation(hr);
  child.fsname = got;
  AnsiStr displayName;
  AnsiStr documentType;
  child.GetDisplayInfo(displayName, documentType);
  // Success leaves through the engine directly instead of LeaveOperation, and this report also
  // carries the display name and document type.
  return engine_->LeaveFS(hr, &record_, ObjPredicateUpdate{}, displayName, documentType, false);
}

}  // namespace CX
