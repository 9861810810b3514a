// Creating the local counterpart of a server document or folder, and the attributes that follow the
// server: read-only state, user tags, time stamps. A new item is read back (index, times, name)
// into the entry the engine stores; one whose identity cannot be read goes again.
#include "clients/base/documents/iooperand.h"
#include "clients/kro/base/text/friendlytext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/gui/base/time/datetext.h"

namespace CX {
namespace {

// These codes go into the entry's fstype when an item is made, and ApplyMetadata tells a document
// from a folder by them.
constexpr uint32_t kCreateDocumentType = 100;
constexpr uint32_t kCreateFolderType = 200;
constexpr uint32_t kCreateOverlayReady = 3;
// The byte of the Finder information that carries the label colour, and the information's size.
constexpr unsigned kCreateLabelColourByte = 9;
constexpr unsigned kCreateFinderInfoSize = 32;

// Gives a stamp as text such as 2024-05-06T07:08:09; its callers put the text into trace lines and
// nowhere else.
AnsiStr CreateIsoText(uint64_t stamp) { return QivGuiBase::TimeStamp2ISOStr(stamp, false); }

}  // namespace

// ---- Time stamps and tags ----

bool FSStore::ReadTimeStamps(const AnsiStr& path, Tyvo::SEntry& entry, bool trace) {
  uint64_t created = 0;
  uint64_t changed = 0;
  // Both times are read in one call before the entry is touched, so after a failure the entry
  // still holds its former stamps.
  if (!QivGuiBase::File(path).GetTimeStamps(&created, &changed, nullptr)) return false;
  entry.fschangedat = static_cast<int64_t>(changed);
  if (withCreationTime_) {
    entry.fscreatedat = created;
    TraceLine(QivGuiBase::FmtArgs("| FS | createdat [%s]", CreateIsoText(created).GetStr()));
  } else {
    // Zero stands for no creation time. It replaces whatever the entry held before, so an old
    // value cannot pass for one just read.
    entry.fscreatedat = 0;
  }
  // The flag governs this line alone; a creation time, where the store keeps one, is traced for
  // every caller.
  if (trace) TraceLine(QivGuiBase::FmtArgs("| FS | changedat [%s]", CreateIsoText(changed).GetStr()));
  return true;
}

// A time of zero means none: the first one that is set wins, and with both at zero the item keeps
// the time it has. With changedAt 0 and fallbackChangedAt 500, 500 is written. A failure is traced
// but not returned, so the caller goes on and must read the time back to learn what really holds.
void FSStore::WriteChangeTime(const AnsiStr& path, int64_t changedAt, int64_t fallbackChangedAt) {
  if (changedAt == 0 && fallbackChangedAt == 0) return;
  const uint64_t changed = static_cast<uint64_t>(changedAt != 0 ? changedAt : fallbackChangedAt);
  if (QivGuiBase::File(path).SetTimeStamps(nullptr, &changed, nullptr)) {
    TraceLine(QivGuiBase::FmtArgs("| FS | changedat |%s| assigned", CreateIsoText(changed).GetStr()));
    return;
  }
  const AnsiStr call = QivGuiBase::FmtArgs("DirectoryEntry::SetTimeStamps(---, %llu)",
                                           static_cast<unsigned long long>(changed));
  TraceApiError(path, call.GetStr());
}

// Sets both times in one call, or leaves the work to WriteChangeTime if there is no creation time.
// As there, a failure ends in the trace.
void FSStore::WriteTimeStamps(const AnsiStr& path, uint64_t createdAt, int64_t changedAt,
                              int64_t fallbackChangedAt) {
  if (createdAt == 0) {
    WriteChangeTime(path, changedAt, fallbackChangedAt);
    return;
  }
  const uint64_t changed = static_cast<uint64_t>(changedAt != 0 ? changedAt : fallbackChangedAt);
  // With a creation time but no change time, a null pointer goes out in place of the second stamp;
  // passing the address of a zero would ask for a stamp of zero.
  if (QivGuiBase::File(path).SetTimeStamps(&createdAt, changed != 0 ? &changed : nullptr, nullptr)) {
    TraceLine(QivGuiBase::FmtArgs("| FS | createdat |%s| assigned", CreateIsoText(createdAt).GetStr()));
    if (changed != 0)
      TraceLine(QivGuiBase::FmtArgs("| FS | changedat |%s| assigned", CreateIsoText(changed).GetStr()));
    return;
  }
  const AnsiStr call =
      QivGuiBase::FmtArgs("DirectoryEntry::SetTimeStamps(%llu, %llu)", static_cast<unsigned long long>(createdAt),
                          static_cast<unsigned long long>(changed));
  TraceApiError(path, call.GetStr());
}

void FSStore::WriteUserTags(const AnsiStr& path, const Tyvo::SEntry& entry) {
  const QivGuiBase::File item(path);
  // 1
  if (!item.SetExtendedAttribute(tagsAttributeName_, entry.fsmeta1)) return;
  // 2
  TraceLine(QivGuiBase::FmtArgs("| FS | user tags |%s| assigned", entry.wsmeta1.GetStr()));
  // 3
  QivGuiBase::Blob info;
  // The exact length keeps the byte index 9 within the data. Information of 31 or 33 bytes is left
  // as it is.
  if (!item.GetExtendedAttribute(finderInfoAttributeName_, info) || info.GetLen() != kCreateFinderInfoSize) return;
  // The block is written back whole, so the other 31 bytes must stay as they were read.
  info.GetData()[kCreateLabelColourByte] = 0;
  if (item.SetExtendedAttribute(finderInfoAttributeName_, info)) TraceLine("| FS | user tags |label color cleared|");
}

void FSStore::ReadUserTags(const AnsiStr& path, Tyvo::SEntry& entry) {
  timers_[1].Start();
  QivGuiBase::Blob tags;
  // If the attribute cannot be read, the entry keeps the tags it came with; they are not emptied.
  if (QivGuiBase::File(path).GetExtendedAttribute(tagsAttributeName_, tags)) entry.fsmeta1 = tags;
  timers_[1].Stop(1);
}

// ---- Finding the folder of an operation ----

HRESULT FSStore::TrackParent(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::SEntry& folder, bool& missing) {
  // An empty path stands for the store's root. The path is the caller's own variable, so the
  // caller can build the child's path from it afterwards.
  if (!path.IsValid()) path = root_.GetName();
  return TrackFolder(tx, path, folder.fsid, true, missing);
}

// ---- Creation ----

HRESULT FSStore::CreateDocument(Tyvo::MonTransaction* tx, const AnsiStr& folder, const Tyvo::SEntry& parent,
                                Tyvo::SEntry& child, bool& cancel, HRESULT& subResult) {
  return CreateItem(tx, folder, parent, child, false, cancel, subResult);
}

HRESULT FSStore::CreateFolder(Tyvo::MonTransaction* tx, const AnsiStr& folder, const Tyvo::SEntry& parent,
                              Tyvo::SEntry& child, bool& cancel, HRESULT& subResult) {
  return CreateItem(tx, folder, parent, child, true, cancel, subResult);
}

// Answers through three values: hr says whether the operation went through, cancel that the parent
// folder is missing, and subResult whether the new item could be read back. Steps up to the
// creation leave early with nothing made; from then on a failed subResult leads to the cleanup in
// step 6.
HRESULT FSStore::CreateItem(Tyvo::MonTransaction* tx, const AnsiStr& folder, const Tyvo::SEntry& parent,
                            Tyvo::SEntry& child, bool isFolder, bool& cancel, HRESULT& subResult) {
  cancel = false;
  // 1
  EnterOperation(isFolder ? 15 : 14, child.wsname, child, false);
  // 2: the engine prepared the parent before (BeginCreate); only a stop in between asks again.
  HRESULT hr = S_FALSE;
  AnsiStr parentPath = folder.IsValid() ? folder : root_.GetName();
  bool missing = false;
  // Without a stop hr keeps S_FALSE, which counts as success, and the checks are passed over. With
  // one, each check runs only if those before it succeeded and the parent was found.
  if (engine_->StopRequested()) {
    hr = TrackFolder(tx, parentPath, parent.fsid, true, missing);
    if (SUCCEEDED(hr) && !missing) hr = CheckFreeSpace();
    if (SUCCEEDED(hr) && !missing && child.IsVornholdWS()) hr = EnsureEncrypted(Directory(parentPath));
  }
  // 3
  subResult = 1;
  cancel = missing;
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  // 4
  const Directory place(parentPath);
  AnsiStr path;
  bool made = false;
  if (isFolder) {
    Directory created;
    // The name may come out different from the server's, because a taken one gets a suffix: beside
    // an existing Report.txt the new document's name starts with "Report (". The path is therefore
    // taken from the created object, here and for documents.
    made = place.CreateUnique(created, KroBase::FriendlyText(child.wsname, 255, false), &UniqueSuffix,
                              GetValidator(), this);
    if (made) path = created.GetName();
  } else {
    QivGuiBase::File created;
    made = place.CreateUnique(created, MakeLocalFileName(child.wsname, true), &UniqueSuffix, GetValidator(), this);
    if (made) path = created.GetName();
  }
  if (!ToResult(hr, made)) return LeaveOperation(hr);
  // 5
  const QivGuiBase::File item(path);
  // A new folder starts purged: its content comes only once it is pinned.
  if (isFolder) WritePurgeMarker(Directory(path));
  // The server's displayed time is preferred; its change time serves if that is zero.
  WriteChangeTime(path, child.wsdispat, child.wschangedat);
  WriteUserTags(path, child);
  bool readOnly = false;
  // An empty document gets no content that the attribute would then keep out.
  if (!isFolder && child.IsReadonlyWS() && child.wsblobsize != 0) readOnly = item.SetAccess(QivGuiBase::FileRead);
  child.SetReadonlyFS(readOnly);
  ReadUserTags(path, child);
  // A failure does not leave at once: the index is still tried, and if that fails too, text 213
  // takes the place of 214.
  if (!ReadTimeStamps(path, child, true)) subResult = SetSystemErrorTextPlain(214, 0);
  child.fsid = item.GetIndexNumber();
  if (child.fsid == 0) subResult = SetSystemErrorTextPlain(213, 0);
  hr = S_OK;
  child.fsname = item.GetTail();
  child.fstype = isFolder ? kCreateFolderType : kCreateDocumentType;
  // The new item is empty whatever size the server reports, so size and hash describe the local
  // state and not the document to come.
  child.fsblobsize = 0;
  child.fsblobhash.Clear();
  pathCache_.Learn(child.fsid, path);
  // A document that is empty on the server is complete as soon as it exists. One with content, or
  // a folder, gets no such refresh here.
  if (!isFolder && child.wsblobsize == 0 && child.fsid != 0 && engine_->IsUntracked())
    RefreshOverlay(child.fsid, kCreateOverlayReady);
  // 6
  if (FAILED(subResult)) {
    bool removed = false;
    if (isFolder) {
      // The marker written above would keep the folder from going without its content.
      RemovePurgeMarker(Directory(path));
      removed = Directory(path).Remove(false, false);
    } else {
      removed = item.Remove(false);
    }
    // hr takes the failure only when the item is really gone. If the removal fails, hr stays S_OK
    // and subResult alone carries the error, while the entry still describes the item left behind.
    if (removed)
      hr = subResult;
    else
      TraceItem("cleanup after error failed", tx, child.fsid, path);
    return LeaveOperation(hr);
  }
  // The tasks the user asked for before the folder existed.
  if (isFolder && record_.IsValid()) {
    const IOOperand operand(record_.registryKey);
    // Both tasks are taken before either is acted on, because the choice at the open task depends
    // on the walk task.
    const bool walk = operand.TakeTask(AnsiStr("walk"), 'F');
    const bool open = operand.TakeTask(AnsiStr("open"), 'F');
    if (walk) {
      TraceLine(QivGuiBase::FmtArgs("| FS |           [%s] WALK task scheduled", path.GetStr()));
      engine_->ForceTouch(path);
    }
    if (open) {
      TraceLine(QivGuiBase::FmtArgs("| FS |           [%s] OPEN task scheduled", path.GetStr()));
      // With both tasks waiting the folder is touched once, not twice.
      if (!walk) engine_->ForceTouch(path);
      engine_->ExecuteVerb(AnsiStr("open"), 'F', path);
    }
  }
  // 7
  return LeaveOperation(hr);
}

// ---- Attributes that follow the server ----

HRESULT FSStore::ApplyPermissions(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                                  bool& skip) {
  skip = false;
  EnterOperation(32, AnsiStr(), child, true);
  // 1
  AnsiStr parent;
  bool missing = false;
  HRESULT hr = TrackParent(tx, parent, folder, missing);
  AnsiStr path;
  if (SUCCEEDED(hr) && !missing) {
    // The path is put together from the folder found just before and the last known local name;
    // TrackDocument then checks it against the document's index.
    path = QivGuiBase::File(Directory(parent), child.fsname).GetName();
    hr = TrackDocument(tx, path, child.fsid, true, missing);
  }
  skip = missing;
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  // 2
  const QivGuiBase::File item(path);
  // Access is changed only where it differs from the server's wish. A document already read-only
  // stays so without a call; a writable one becomes read-only if SetAccess succeeds. In the other
  // direction it remains read-only only if it was so and SetAccess fails.
  const bool writable = item.IsWritable();
  bool readOnly = false;
  if (child.IsReadonlyWS())
    readOnly = !writable || item.SetAccess(QivGuiBase::FileRead);
  else
    readOnly = !writable && !item.SetAccess(QivGuiBase::FileRead | QivGuiBase::FileWrite);
  // 3
  uint64_t changed = 0;
  // Read after the access change, and before the entry is altered: on failure the entry keeps both
  // its old time and its old read-only state.
  if (!item.GetTimeStamps(nullptr, &changed, nullptr)) return LeaveOperation(SetSystemErrorTextPlain(214, 0));
  child.fschangedat = static_cast<int64_t>(changed);
  child.SetReadonlyFS(readOnly);
  // 4
  return LeaveOperation(S_OK);
}

HRESULT FSStore::ApplyMetadata(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                               bool& skip) {
  skip = false;
  const bool document = child.fstype == kCreateDocumentType;
  // Left before EnterOperation, so there is no operation to close with LeaveOperation.
  if (!document && child.fstype != kCreateFolderType) return S_FALSE;
  EnterOperation(33, child.wsname, child, true);
  AnsiStr parent;
  bool missing = false;
  HRESULT hr = TrackParent(tx, parent, folder, missing);
  AnsiStr path;
  if (SUCCEEDED(hr) && !missing) {
    path = document ? QivGuiBase::File(Directory(parent), child.fsname).GetName()
                    : Directory(Directory(parent), child.fsname).GetName();
    hr = document ? TrackDocument(tx, path, child.fsid, true, missing) : TrackFolder(tx, path, child.fsid, true, missing);
  }
  skip = missing;
  if (SUCCEEDED(hr) && !missing) {
    WriteUserTags(path, child);
    // Reading back puts into the entry what the file system holds after the write, which may
    // differ if the write failed. The tags do not affect the result: hr comes from the tracking
    // alone.
    ReadUserTags(path, child);
  }
  return LeaveOperation(hr);
}

}  // namespace CX
