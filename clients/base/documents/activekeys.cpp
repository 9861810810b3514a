// Activation keys, pending uploads, conflict records and the cleanup of entries: see activekeys.h.
#include "clients/base/documents/activekeys.h"

#include <atomic>
#include <string>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/events/monitoringmodules.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/iooperation.h"

namespace CX {
namespace {

// A value that is not there reads as an empty string, so the callers below test for length 0 and
// need no separate check for existence.
AnsiStr Text(const Registry& key, const char* name) { return key.Read(AnsiStr(name), AnsiStr()); }

// A missing or unreadable date yields a zeroed datetime. The fresh value is returned on failure
// because the parser may already have filled part of the local one.
datetime Date(const Registry& key, const char* name) {
  datetime date{};
  const AnsiStr text = Text(key, name);
  if (text.GetLen() == 0 || QivGuiBase::ISOStr2DateTime(text.GetStr(), date, nullptr, nullptr, nullptr) != 0)
    return datetime{};
  return date;
}

// Only the text "true" counts; a missing value, an empty one or "1" gives false.
bool Flag(const Registry& key, const char* name) { return Text(key, name).IsEqual("true", true); }

void TraceMissing(const char* what, const AnsiStr& path) {
  TraceError(QivGuiBase::FmtArgs("|EXEC|           |missing|%s|for|%s|", what, path.GetStr()).GetStr());
}

// A forced removal: a read-only attribute is cleared first, what does not exist counts as removed.
// The paths come from the entry's key, which any program of the user can write: what lies outside
// the client's own folders is left alone and only forgotten.
bool RemoveFileForced(const AnsiStr& path) {
  // An entry without such a file has an empty path, which means there is nothing to remove and no
  // failure to report.
  if (path.GetLen() == 0) return true;
  const QivGuiBase::File file(path);
  // The true returned here keeps RemoveWithReport from recording a failure. A path that names a
  // directory also ends here, untouched.
  if (!file.ExistsAsFile() || !CXCommon::IsRemovablePath(path)) return true;
  return file.Remove(true);
}

// Follows the rules of RemoveFileForced: an empty path, a missing directory or one outside the
// permitted folders counts as success.
bool RemoveDirectoryForced(const AnsiStr& path) {
  if (path.GetLen() == 0) return true;
  const QivGuiBase::Directory directory(path);
  if (!directory.ExistsAsDirectory() || !CXCommon::IsRemovablePath(path)) return true;
  return directory.Remove(true, true);
}

// The flag is only ever set to false, so several removals can share it and a later success does
// not hide an earlier failure. The caller has to start it at true.
void RemoveWithReport(const Monitoring::MonTransaction& transaction, const DocEntry& entry, const AnsiStr& path,
                      bool directory, const char* label, bool& ok) {
  if (directory ? RemoveDirectoryForced(path) : RemoveFileForced(path)) return;
  // RemoveFailed adds to the entry's failure list, hence the cast; the callers pass their own
  // non-const object. It reads the thread's last error, so no other call may come between the
  // failed removal and this one.
  const_cast<DocEntry&>(entry).RemoveFailed(transaction, label);
  ok = false;
}

}  // namespace

// Overwrites every field listed here: a value missing from the key becomes an empty string, false
// or a zeroed date, and nothing is reported. The address, user and key name are not set, so the
// callers supply them themselves.
void LoadDocEntryBaseFromRegistry(const Registry& key, DocEntryBase& entry) {
  entry.file = Text(key, "File");
  entry.readAt = Date(key, "ReadAt");
  entry.saveAt = Date(key, "SaveAt");
  entry.saveAtConv = Date(key, "SaveAtConv");
  entry.encrypted = Flag(key, "Encrypted");
  entry.encryptedV2 = Flag(key, "EncryptedV2");
  entry.isProject = Flag(key, "IsProject");
  entry.projectFile = Text(key, "ProjectFile");
  entry.projectStop = Text(key, "ProjectStop");
  entry.projectFill = Text(key, "ProjectFill");
  entry.projectData = Text(key, "ProjectData");
  entry.projectSave = Text(key, "ProjectSave");
}

// Finds the key that owns the file, rebuilds an entry from it and asks that entry. A missing key,
// address or user is traced and answered with false, the same answer as for a document with
// nothing pending.
bool RegDocumentHasPendingUploads(const AnsiStr& localFile) {
  if (localFile.GetLen() == 0) return false;
  const Registry key = RegFindOwnerKeyOfFile(localFile);
  if (key.GetPath().GetLen() == 0) {
    TraceMissing("legacy key", localFile);
    return false;
  }
  const AnsiStr url = Text(key, "Url");
  if (url.GetLen() == 0) {
    TraceMissing("Url key", localFile);
    return false;
  }
  const AnsiStr user = Text(key, "UserId");
  if (user.GetLen() == 0) {
    TraceMissing("UserId key", localFile);
    return false;
  }
  DocEntry entry(AnsiStr(), WsidReference(false, url, user));
  const std::string path = key.GetPath().GetStr();
  // Keeps the last part of the path: in "A\B\doc1" the last backslash is at 3, so the name starts
  // at 4 and is "doc1". Without a backslash, npos + 1 wraps to 0 and the whole path is kept.
  entry.keyName = AnsiStr(path.substr(path.rfind('\\') + 1).c_str());
  LoadDocEntryBaseFromRegistry(key, entry);
  // Required by the call as an output; only the returned answer matters here.
  bool hasData = false;
  return entry.IsSavePending(hasData);
}

// Returns the name of the key under which the document is active, or an empty string if it may be
// activated. The empty string covers several cases, such as no matching key, no local work data or
// a foreign lock; only the trace tells some of them apart.
AnsiStr RegFindLegacyDocumentActivationKey(const AnsiStr& userId, const AnsiStr& wsid) {
  if (userId.GetLen() == 0 || wsid.GetLen() == 0) return AnsiStr();
  const Registry root = ActiveDocumentsRoot();
  AnsiStr candidate;
  Registry key;
  for (unsigned i = 0;; ++i) {
    const AnsiStr name = root.GetKey(i);
    if (name.GetLen() == 0) break;
    // Append changes the key it is called on, so it works on a copy and root stays in place for
    // the next index.
    Registry probe(root);
    probe.Append(name);
    if (!IsRelevantDocumentScope(probe)) continue;
    const AnsiStr url = Text(probe, "Url");
    if (url.GetLen() == 0) continue;
    if (!KroBase::WsidFromUri(QivGuiBase::UriReference(url)).IsEqual(wsid)) continue;
    if (!Text(probe, "UserId").IsEqual(userId)) continue;
    // The name and the key are kept together, and the first match ends the search; a second key
    // for the same document and user would not be looked at.
    candidate = name;
    key = probe;
    break;
  }
  if (candidate.GetLen() == 0) return AnsiStr();
  DocEntry entry(AnsiStr(), WsidReference(false, Text(key, "Url"), userId));
  entry.keyName = candidate;
  LoadDocEntryBaseFromRegistry(key, entry);
  if (!entry.HasWorkData()) {
    Trace(kTraceInfo,
          QivGuiBase::FmtArgs("|EXEC|           |%s|no local document, activation allowed|", wsid.GetStr()));
    return AnsiStr();
  }
  datetime date{};
  uint64_t process = 0;
  const int tracking = IOOperation(AnsiStr("tooltracking"), candidate, entry.objectKey).GetState(date, process, true);
  bool hasData = false;
  // A tool that has started and not stopped makes the document active at once. One that has
  // stopped still counts as active while a save is pending. For a tool that never started,
  // IsSavePending is not asked and the lock below decides.
  if (tracking == IOOperation::NOT_STOPPED ||
      (tracking != IOOperation::NOT_STARTED && entry.IsSavePending(hasData))) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |%s|is active|", wsid.GetStr()));
    return candidate;
  }
  if (tracking != IOOperation::NOT_STARTED) {
    Trace(kTraceInfo,
          QivGuiBase::FmtArgs("|EXEC|           |%s|is shutting down, re-activation allowed|", wsid.GetStr()));
    return AnsiStr();
  }
  const IOOperation lock(AnsiStr("lock"), candidate, entry.objectKey);
  uint64_t lockProcess = 0;
  // No lock is treated like a lock of this process. With own id 4120, a missing lock gives 4120
  // and the key is returned; a lock held by process 880 leads to the empty result.
  if (lock.GetState(date, lockProcess, true) == IOOperation::NOT_STARTED) lockProcess = GetCurrentProcessId();
  if (lockProcess == GetCurrentProcessId()) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |%s|is going to be active|", wsid.GetStr()));
    return candidate;
  }
  Trace(kTraceInfo,
        QivGuiBase::FmtArgs("|EXEC|           |%s|locked by previous process, activation allowed|", wsid.GetStr()));
  return AnsiStr();
}

bool IsPendingState(const AnsiStr& keyName) {
  // The length check comes first, so an empty name is answered without a read of the registry.
  return keyName.GetLen() > 0 && RegReadActivation(keyName).IsEqual("pending");
}

void SaveConflict(const AnsiStr& keyPath, const AnsiStr& cleanpoint, const AnsiStr& message, const AnsiStr& time) {
  // Without a key path there is no place for the record, and it is dropped silently.
  if (keyPath.GetLen() == 0) return;
  const Registry key(keyPath);
  key.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), cleanpoint);
  key.Write(AnsiStr("conflict"), AnsiStr("message"), message);
  key.Write(AnsiStr("conflict"), AnsiStr("time"), time);
}

void SaveResolveConflictAction(const AnsiStr& keyPath, const AnsiStr& first, const AnsiStr& second) {
  if (keyPath.GetLen() == 0) return;
  const Registry key(keyPath);
  key.Write(AnsiStr(), AnsiStr("detailsaction"), AnsiStr("resconf"));
  // Joins both parts with a bar: "a" and "b" become "a|b", and an empty first part gives "|b".
  AnsiStr argument(first);
  argument += "|";
  argument += second;
  key.Write(AnsiStr(), AnsiStr("detailsactionargument"), argument);
}

bool DocEntry::RemoveEncryptionSecret(const Monitoring::MonTransaction& transaction) {
  // The reference only tells whether a secret exists; the deletion itself goes by the document's
  // address.
  if (encryptionKeyRef.GetLen() == 0) return true;
  // The secret was stored under the document's address by the store's target rule; a secret that is
  // not there counts as deleted. A failed delete keeps the key, lest the secret outlive its entry.
  if (CXHttp::DeleteServiceCredential(url)) return true;
  RemoveFailed(transaction, "encryption secret");
  return false;
}

bool DocEntry::RemoveUploadFile(const Monitoring::MonTransaction& transaction) {
  bool ok = true;
  RemoveWithReport(transaction, *this, transferFile, false, "upload file", ok);
  return ok;
}

bool DocEntry::RemoveWorkspace(const Monitoring::MonTransaction& transaction) {
  AnsiStr directory, workFile;
  GetWorkLocation(directory, workFile);
  bool ok = true;
  // Both removals are tried even if the first fails. The directory goes first; a work file inside
  // it is then already gone, which counts as removed.
  RemoveWithReport(transaction, *this, directory, true, "work space", ok);
  RemoveWithReport(transaction, *this, workFile, false, "work file", ok);
  return ok;
}

bool DocEntry::RemoveConversionFiles(const Monitoring::MonTransaction& transaction) {
  bool ok = true;
  // The companion's path is stored in the entry's key, so it can be read only if the entry has a
  // key name. The conversion result is a field of the entry and is removed either way.
  if (keyName.GetLen() > 0) {
    const AnsiStr companion = GetActiveKey().Read(AnsiStr("FilePDF"), AnsiStr());
    RemoveWithReport(transaction, *this, companion, false, "PDF", ok);
  }
  RemoveWithReport(transaction, *this, transferFileConv, false, "conversion result", ok);
  return ok;
}

void DocEntry::RemoveFailed(const Monitoring::MonTransaction& transaction, const char* what) {
  // Must remain the first statement: the allocations and calls that follow can overwrite the
  // thread's last error.
  const DWORD code = GetLastError();
  // The list keeps the address of the transaction, not a copy, so the transaction must live as
  // long as the list is used through it.
  failures_.push_back({&transaction, what});
  AnsiStr text("Unable to remove ");
  // The label completes the sentence, as in "Unable to remove work file", so callers pass a plain
  // noun. The same text goes to monitoring and to the trace.
  text += what;
  const AnsiStr detail = KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(code), '.');
  transaction.Fire(GetCxMonitoringModules().documents, 710, text, detail);
  TraceError(QivGuiBase::FmtArgs("|EXEC|           |%s|%s|", text.GetStr(), detail.GetStr()).GetStr());
}

}  // namespace CX
