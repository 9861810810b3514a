// What the engine learns of a folder: its children from one enumeration, with the store's own
// markers and map kept out of the list but read as the folder's pinning state; and the markers that
// pin a folder or leave it a placeholder.
#include "clients/base/documents/wellknown.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/sync/filesystem/entry/sentry.h"

namespace CX {
namespace {

constexpr uint32_t kListFolderType = 200;
constexpr uint32_t kListDocumentType = 100;
constexpr uint32_t kListPinnedIconIndex = 5;

bool ListNameIs(const AnsiStr& name, const AnsiStr& other) { return name == other; }

}  // namespace

// Does two jobs for one record: it says whether the engine gets it as a child, and it notes on the
// folder what a marker means. With a pinned marker and a.txt in the folder, the marker sets the
// pinned state and yields false, and a.txt yields true. Names are tested before the hidden
// attribute, since a hidden marker or map would otherwise be dropped unread. Only files count as
// markers; a directory of the same name is an ordinary child.
bool FSStore::IsListedChild(const QivGuiBase::DirectoryEntry::Data& record, Tyvo::SEntry& folder) {
  // 1
  if (record.isDirectory && (record.name == "." || record.name == "..")) return false;
  // 2
  if (!record.isDirectory) {
    if (ListNameIs(record.name, pendingDownloadName_)) {
      folder.SetPurged();
      return false;
    }
    // Kept out of the list without any effect on the folder's state.
    if (ListNameIs(record.name, pendingRemovalName_)) return false;
    // The file's presence alone is the pin; its content is not read here.
    if (ListNameIs(record.name, pinnedMarkerName_)) {
      folder.SetPinned();
      return false;
    }
    if (ListNameIs(record.name, idMapName_)) {
      folder.SawIdMapFS(true);
      return false;
    }
    if (IsWellknownLocalTail(std::string_view(record.name.GetStr(), record.name.GetLen()))) return false;
  }
  // 3
  return record.indexNumber != 0 && !record.isHidden;
}

// Copies one record into a new child and ties it to its parent by the parent's index and creation
// time. Without withCreationTime_ both creation times are 0, so that child and parent are
// identified by index alone.
void FSStore::FillChildEntry(Tyvo::SEntry& entry, const QivGuiBase::DirectoryEntry::Data& record,
                             const Tyvo::SEntry& folder) {
  entry.fsid = record.indexNumber;
  entry.fscreatedat = withCreationTime_ ? record.creationTime : 0;
  entry.fschangedat = static_cast<int64_t>(record.modificationTime);
  entry.fstype = record.isDirectory ? kListFolderType : kListDocumentType;
  entry.fsname = record.name;
  entry.fsblobsize = record.isDirectory ? 0 : static_cast<int64_t>(record.size);
  entry.fsidparent = folder.fsid;
  entry.fsixparent = withCreationTime_ ? folder.fscreatedat : 0;
}

// Refreshes the folder's own entry and appends its children. A folder that is gone sets skip and
// adds nothing, which is different from an empty folder, where skip stays false. Each return after
// EnterOperation goes through LeaveOperation, which closes the operation.
HRESULT FSStore::ListFolder(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, Tyvo::SEntry& folder,
                            Tyvo::EntryList& children, bool& skip) {
  skip = false;
  // 1
  AnsiStr path = folderPath;
  EnterOperation(22, Directory(path).GetTail());
  bool missing = false;
  HRESULT hr = TrackFolder(tx, path, folder.fsid, true, missing);
  skip = missing;
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  const Directory directory(path);
  // 2
  uint64_t changed = 0;
  // The time is read before the enumeration: a change made during the listing then leaves the
  // folder with a later time than the one kept here.
  if (!directory.GetTimeStamps(nullptr, &changed, nullptr)) return LeaveOperation(SetSystemErrorTextPlain(214, 0));
  folder.fschangedat = static_cast<int64_t>(changed);
  QivGuiBase::Blob tags;
  // A folder without the attribute gets an empty blob, so tags that were removed do not linger in
  // the entry. The children are treated the same way below.
  folder.fsmeta1 = directory.GetExtendedAttribute(tagsAttributeName_, tags) ? tags : QivGuiBase::Blob();
  folder.fsname = directory.GetTail();
  // Cleared first, because the enumeration can only set it: IsListedChild reports the map when it
  // comes across it.
  folder.SawIdMapFS(false);
  // 3
  timers_[0].Start();
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  if (!directory.GetContent(records)) {
    timers_[0].Stop(0);
    // TrackFolder leaves S_FALSE here when the folder was still at its path, so the value is reset
    // before the error is turned into a result.
    hr = S_OK;
    ToResult(hr, false);
    return LeaveOperation(hr);
  }
  // 4
  hr = S_OK;
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    if (!IsListedChild(record, folder)) continue;
    Tyvo::SEntry* child = children.Add();
    if (child == nullptr) {
      // The loop ends but the function goes on, so that the timer is stopped and the operation
      // closed. The failure also skips the reading of the tags.
      hr = E_OUTOFMEMORY;
      break;
    }
    FillChildEntry(*child, record, folder);
  }
  // 5
  timers_[0].Stop(records.GetCount());
  // 6: the root's own desktop.ini is its marker, not a pin.
  if (folder.IsPinned() && folder.fsid == rootIndex_) folder.SetUnfirm();
  // A folder that no marker has made pinned or purged becomes unfirm, so the engine gets a
  // definite state after each full listing.
  if (!folder.IsPinned() && !folder.IsPurged()) folder.SetUnfirm();
  // 7
  if (SUCCEEDED(hr)) {
    // The tags need a call for each child, so they are read in a pass of their own and timed apart
    // from the enumeration.
    timers_[1].Start();
    for (Tyvo::SEntry& child : children) {
      const QivGuiBase::File item(directory, child.fsname);
      QivGuiBase::Blob value;
      child.fsmeta1 = item.GetExtendedAttribute(tagsAttributeName_, value) ? value : QivGuiBase::Blob();
    }
    timers_[1].Stop(children.GetCount());
  }
  // 8
  return LeaveOperation(hr);
}

// ---- Pinning ----

HRESULT FSStore::SetPinState(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, Tyvo::SEntry& entry, bool pinned,
                             bool& missing) {
  missing = false;
  AnsiStr path = folderPath;
  // The name is taken from the path as the caller gave it, before tracking may replace it with the
  // place where the folder was found.
  EnterOperation(pinned ? 5 : 6, Directory(path).GetTail(), entry, false);
  // 1
  HRESULT hr = TrackFolder(tx, path, entry.fsid, true, missing);
  // 2
  if (SUCCEEDED(hr) && !missing && entry.fsid != rootIndex_)
    hr = pinned ? WritePinnedMarker(Directory(path)) : RemovePinnedMarker(Directory(path));
  // 3
  return LeaveOperation(hr);
}

// Only the tracking decides the result. The entry itself is not changed here; the state returns to
// the engine when IsListedChild meets the marker.
HRESULT FSStore::SetFolderState(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, Tyvo::SEntry& entry, bool purged,
                                bool& missing) {
  missing = false;
  AnsiStr path = folderPath;
  EnterOperation(purged ? 9 : 10, Directory(path).GetTail(), entry, false);
  // 1
  const HRESULT hr = TrackFolder(tx, path, entry.fsid, true, missing);
  // 2: the markers' own outcome is seen at the next listing.
  if (SUCCEEDED(hr) && !missing) {
    if (purged) {
      WritePurgeMarker(Directory(path));
      engine_->ReportShutdown();
    } else {
      RemovePurgeMarker(Directory(path));
    }
  }
  // 3
  return LeaveOperation(hr);
}

// S_FALSE means that this kind of root takes no markers. An existing marker is left as it is, so
// pinning twice writes once.
HRESULT FSStore::WritePinnedMarker(const Directory& folder) {
  if (!engine_->IsUserRoot()) return S_FALSE;
  const QivGuiBase::File marker(folder, pinnedMarkerName_);
  if (marker.Exists()) return S_OK;
  return WriteFolderIcon(marker, kListPinnedIconIndex) ? S_OK : E_FAIL;
}

// A folder without a marker counts as done. Otherwise the marker is handled through its icon
// setting, with an empty icon, and not by a plain removal.
HRESULT FSStore::RemovePinnedMarker(const Directory& folder) {
  if (!engine_->IsUserRoot()) return S_FALSE;
  const QivGuiBase::File marker(folder, pinnedMarkerName_);
  if (!marker.Exists()) return S_OK;
  return SetFolderIcon(marker, AnsiStr(), 0) ? S_OK : E_FAIL;
}

// The answer comes from looking for the file afterwards, not from Create, so a marker that
// something else made in the meantime counts as success. A root that takes no markers answers
// true, as nothing was to be done.
bool FSStore::WritePurgeMarker(const Directory& folder) {
  if (!engine_->IsUserRoot()) return true;
  const QivGuiBase::File marker(folder, pendingDownloadName_);
  if (!marker.Exists()) marker.Create();
  return marker.Exists();
}

// The counterpart of WritePurgeMarker, judged the same way: true when no marker is left, whether
// or not there was one before.
bool FSStore::RemovePurgeMarker(const Directory& folder) {
  if (!engine_->IsUserRoot()) return true;
  const QivGuiBase::File marker(folder, pendingDownloadName_);
  if (marker.Exists()) marker.Remove(true);
  return !marker.Exists();
}

}  // namespace CX
