// Where the work of a document lies, whether it changed since its clean point and the copy of a
// changed work folder: see docentry.h.
//
// The stored dates are local times; a file's time is universal. Comparing in local time makes a save
// in the second pass of a repeated autumn hour look older than a download in its first pass, so the
// save is never uploaded: every comparison here runs in universal time, a stored local time read as
// the earlier instant of a repeated hour (an extra upload does no harm).
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/wellknown.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/base/documents/pdfoptions.h"

namespace CX {
namespace {

// Decides whether a document's local work has to be uploaded, and copies a changed work folder.
// SavePending leads: it locates the work file or directory, takes the clean point from the last
// upload, a suppressed upload or the download, in that order, and compares modification times with
// it; the PDF companion is looked at last. Folder walks leave out the files that
// IsWellknownLocalTail names, so an editor's lock file is no change. Stored dates pass through
// Universal before a comparison, and file times through Local before they are stored or traced.
constexpr LONG kAgesUnknown = 2147483647;

bool Valid(const datetime& date) { return QivGuiBase::IsValidDateTime(date); }
bool Later(const datetime& a, const datetime& b) { return QivGuiBase::CompareDateTime(a, b) > 0; }
AnsiStr Iso(const datetime& date) { return QivGuiBase::DateTime2ISOStr(date, nullptr, nullptr); }

datetime Universal(const datetime& local) { return Valid(local) ? QivGuiBase::GetUniversalDateTime(local) : datetime{}; }
datetime Local(const datetime& universal) {
  return Valid(universal) ? QivGuiBase::GetLocalDateTime(universal) : datetime{};
}

// A listing's time stamp: nanoseconds since 1601.
datetime FileTimeOf(uint64_t nanoseconds) {
  // A zero stamp means no date and must stay invalid instead of becoming a day in 1601. Otherwise
  // 100 nanoseconds make one file time unit, so one second is 10,000,000 units.
  if (nanoseconds == 0) return datetime{};
  return QivGuiBase::FileTime2DateTime(QivGuiBase::UHyper2FileTime(nanoseconds / 100));
}

// An empty path and a missing file give an empty date, which the callers filter out with Valid
// before they compare.
datetime ModificationOf(const AnsiStr& path) {
  if (path.GetLen() == 0) return datetime{};
  const QivGuiBase::File file(path);
  if (!file.ExistsAsFile()) return datetime{};
  return file.GetModificationTime();
}

bool IsPacked(const DocEntryBase& entry) { return ProjectIsZip(entry) || ProjectIsZipModified(entry); }

datetime UniversalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  return datetime{year, month, day, hour, minute, second};
}

AnsiStr Joined(const AnsiStr& directory, const AnsiStr& name) {
  return QivGuiBase::File(QivGuiBase::Directory(directory), name).GetName();
}

}  // namespace

// Both results are cleared first. A plain document gives only the file. A project that is not kept
// as a folder gives its file and the directory around it. A folder project gives the directory
// when its path is one, else the file when its path is one, and nothing when neither exists.
void DocEntryBase::GetWorkLocation(AnsiStr& directory, AnsiStr& workFile) const {
  directory.Clear();
  workFile.Clear();
  if (!isProject) {
    workFile = file;
    return;
  }
  if (!ProjectIsFolder(*this)) {
    workFile = file;
    if (file.GetLen() > 0) directory = QivGuiBase::File(file).GetDirectory().GetName();
    return;
  }
  if (file.GetLen() == 0) return;
  if (QivGuiBase::Directory(file).ExistsAsDirectory()) directory = QivGuiBase::Directory(file).GetName();
  else if (QivGuiBase::File(file).ExistsAsFile()) workFile = file;
}

// A directory takes precedence: when there is one, only its existence counts and the work file is
// not checked.
bool DocEntryBase::CheckWorkLocation(AnsiStr& directory, AnsiStr& workFile) const {
  GetWorkLocation(directory, workFile);
  if (directory.GetLen() > 0) return QivGuiBase::Directory(directory).ExistsAsDirectory();
  return workFile.GetLen() > 0 && QivGuiBase::File(workFile).ExistsAsFile();
}

bool DocEntryBase::HasWorkData() const {
  AnsiStr directory, workFile;
  return CheckWorkLocation(directory, workFile);
}

// Walks the whole tree but looks at files alone; a directory's own stamp is not used. The result
// stays invalid for an empty name, an unreadable directory or a tree without dated files.
void GetLatestModification(datetime& latest, const AnsiStr& directory) {
  latest = datetime{};
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  if (directory.GetLen() == 0 || !QivGuiBase::Directory(directory).GetContent(records)) return;
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    datetime candidate{};
    if (record.isDirectory) {
      GetLatestModification(candidate, Joined(directory, record.name));
    } else {
      if (IsWellknownLocalTail(std::string_view(record.name.GetStr(), record.name.GetLen()))) continue;
      candidate = FileTimeOf(record.modificationTime);
    }
    if (Valid(candidate) && (!Valid(latest) || Later(candidate, latest))) latest = candidate;
  }
}

// For a packed project with a directory the newest file in that tree counts. If the tree holds no
// dated file the answer is an invalid date; there is no fallback to the work file.
datetime DocEntryBase::GetWorkModificationUniversal() const {
  if (IsPacked(*this)) {
    AnsiStr directory, workFile;
    GetWorkLocation(directory, workFile);
    if (directory.GetLen() > 0) {
      datetime latest{};
      GetLatestModification(latest, directory);
      return latest;
    }
    return ModificationOf(workFile);
  }
  return ModificationOf(file);
}

datetime DocEntryBase::GetWorkModificationTime() const { return Local(GetWorkModificationUniversal()); }

// Uses the upload and download dates only. Unlike HasCleanpoint it does not ask for a suppressed
// upload, so the two can differ.
datetime DocEntryBase::GetCleanpointUniversal() const {
  if (Valid(saveAt)) return Universal(saveAt);
  if (Valid(readAt)) return Universal(readAt);
  return datetime{};
}

// The clean point is given back in local time, as it is stored. Without an upload date this call
// may record a suppressed upload on its way, so it is more than a plain query.
bool DocEntryBase::HasCleanpoint(datetime& cleanpoint) const {
  if (Valid(saveAt)) {
    cleanpoint = saveAt;
    return true;
  }
  if (HasSuppressedUploadCleanpoint(cleanpoint)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |%s|clean point from suppressed upload|",
                                          Iso(cleanpoint).GetStr()));
    return true;
  }
  if (Valid(readAt)) {
    cleanpoint = readAt;
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |%s|clean point from download|", Iso(readAt).GetStr()));
    return true;
  }
  return false;
}

// Takes a change that came with the running tool as clean, so that it is not uploaded as the
// user's work. It needs a tool execution that has started and not failed, and a tracking that has
// not ended. A suppressed upload recorded earlier is then reused; otherwise one may be recorded
// now from the work's modification time.
bool DocEntryBase::HasSuppressedUploadCleanpoint(datetime& cleanpoint) const {
  datetime date{};
  uint64_t toolProcess = 0;
  const IOOperation execution(AnsiStr("toolexecution"), keyName, objectKey);
  const int executionState = execution.GetState(date, toolProcess, true);
  if (executionState == IOOperation::NOT_STARTED || executionState == IOOperation::HAS_FAILED) return false;
  uint64_t trackingProcess = 0;
  datetime trackingStart{};
  const IOOperation tracking(AnsiStr("tooltracking"), keyName, objectKey);
  const int trackingState = tracking.GetState(trackingStart, trackingProcess, true);
  if (trackingState == IOOperation::HAS_SUCCEEDED || trackingState == IOOperation::HAS_FAILED) return false;

  const IOOperation suppressed(AnsiStr("suppressedupload"), keyName, objectKey);
  datetime suppressedDate{};
  uint64_t suppressedProcess = 0;
  int state = suppressed.GetState(suppressedDate, suppressedProcess, true);
  // As long as no tracking has begun, a change may be suppressed without a time limit.
  bool due = trackingState == IOOperation::NOT_STARTED;
  if (trackingState == IOOperation::NOT_STOPPED && trackingProcess == toolProcess) {
    // The stamps hold local times: the tracking's start is measured against the local now.
    const datetime nowLocal = Local(UniversalNow());
    // Once the tool's own process is being tracked, only the first two seconds count: a start at
    // 10:00:00 is still due at 10:00:02 but not at 10:00:03. Both times take the same way from
    // local to universal, so a repeated hour shifts them alike.
    due = Valid(trackingStart) && Valid(nowLocal) &&
          QivGuiBase::CountSeconds(Universal(trackingStart), Universal(nowLocal)) <= 2;
  }
  // Recorded only while no suppressed upload exists, so later changes do not move the clean point,
  // and only for work that is newer than the download.
  if (due && state == IOOperation::NOT_STARTED && Valid(readAt)) {
    const datetime modified = GetWorkModificationUniversal();
    if (Valid(modified) && Later(modified, Universal(readAt)) &&
        RegWriteOperationFileTime(suppressed, Local(modified))) {
      // The file time has been stored by now; the operation may not count as succeeded before its
      // date can be read.
      suppressed.Start();
      suppressed.Finish(S_OK, AnsiStr());
      state = suppressed.GetState(suppressedDate, suppressedProcess, true);
    }
  }
  if (state != IOOperation::HAS_SUCCEEDED) return false;
  return suppressed.GetFileDate(cleanpoint);
}

// Gives 0 for a clean tree, else the seconds since its latest change, at least 1. Changes 40 and
// 12 seconds old give 12. Without a valid now the first change found ends the walk with
// kAgesUnknown.
LONG DocEntryBase::CountSecondsDirty(const AnsiStr& directory, const datetime& cleanpoint, const datetime& now) const {
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  if (directory.GetLen() == 0 || !QivGuiBase::Directory(directory).GetContent(records)) return 0;
  const datetime clean = Universal(cleanpoint);
  bool counted = false;
  LONG smallest = kAgesUnknown;
  const auto count = [&](LONG seconds) {
    counted = true;
    if (seconds < smallest) smallest = seconds;
  };
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    if (record.isDirectory) continue;
    const datetime modified = FileTimeOf(record.modificationTime);
    // A file as old as the clean point is clean. Without a valid clean point every file with a
    // date counts as changed.
    if (!Valid(modified) || (Valid(clean) && !Later(modified, clean))) continue;
    const bool wellknown = IsWellknownLocalTail(std::string_view(record.name.GetStr(), record.name.GetLen()));
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|     %s|%s|modified at|%s|clean point|%s|",
                                          wellknown ? "ignore" : "      ", record.name.GetStr(),
                                          Iso(Local(modified)).GetStr(), Iso(cleanpoint).GetStr()));
    // Skipped only after the trace, so that the log still shows which newer files were ignored.
    if (wellknown) continue;
    if (!Valid(now)) return kAgesUnknown;
    count(QivGuiBase::CountSeconds(modified, now));
  }
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    if (!record.isDirectory) continue;
    // A directory below gives its own smallest age, or 0 when it is clean.
    const LONG below = CountSecondsDirty(Joined(directory, record.name), cleanpoint, now);
    if (below <= 0) continue;
    if (!Valid(now)) return kAgesUnknown;
    count(below);
  }
  if (!counted) return 0;
  // A file stamped in this second or in the future has an age of 0 or less, which the caller would
  // take for a clean tree.
  return smallest < 1 ? 1 : smallest;
}

// now is universal time and may be invalid, in which case ages are reported as unknown. hasData
// and secondsSinceUpload are filled even when nothing is pending; secondsQuiet is set only for a
// changed directory. workDirectory is given just for a project that ProjectIsZipModified accepts.
bool DocEntryBase::SavePending(bool& hasData, AnsiStr& workDirectory, const datetime& now, DWORD& secondsSinceUpload,
                               DWORD& secondsQuiet) {
  AnsiStr directory, workFile;
  hasData = CheckWorkLocation(directory, workFile);
  workDirectory = ProjectIsZipModified(*this) ? directory : AnsiStr();
  secondsSinceUpload = 0;
  secondsQuiet = 0;
  if (Valid(saveAt)) {
    if (!Valid(now)) {
      secondsSinceUpload = static_cast<DWORD>(kAgesUnknown);
    } else {
      const LONG since = QivGuiBase::CountSeconds(Universal(saveAt), now);
      // At least 1, since 0 tells the caller that there was no upload.
      secondsSinceUpload = static_cast<DWORD>(since > 1 ? since : 1);
    }
  }
  datetime cleanpoint{};
  // Without a clean point there is nothing to compare with, so the work is not reported as
  // pending.
  if (!hasData || !HasCleanpoint(cleanpoint)) return false;
  if (IsPacked(*this) && directory.GetLen() > 0) {
    const LONG quiet = CountSecondsDirty(directory, cleanpoint, now);
    if (quiet > 0) {
      secondsQuiet = static_cast<DWORD>(quiet);
      return true;
    }
  } else {
    const datetime modified = ModificationOf(workFile);
    // Only a strictly later time is a change; equal times mean that the file is as it was at the
    // clean point.
    if (Valid(modified) && Later(modified, Universal(cleanpoint))) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |%s|modified at|%s|clean point|%s|",
                                            QivGuiBase::File(workFile).GetTail().GetStr(),
                                            Iso(Local(modified)).GetStr(), Iso(cleanpoint).GetStr()));
      if (IsPdfDocument(file) && keyName.GetLen() > 0 &&
          IsPdfConversionAccepted(pdfFile, QivGuiBase::File(file).GetDirectory().GetName(), encrypted, encryptedV2,
                                  KroBase::GetCXRegistry(domainHref, userId))) {
        // A PDF document is its own companion.
        Registry key = ActiveDocumentsRoot();
        key.Append(keyName);
        key.Write(AnsiStr("FilePDF"), file);
      }
      return true;
    }
  }
  // Reached only when the work itself is unchanged, so a changed document goes before its
  // companion.
  if (keyName.GetLen() > 0) {
    Registry key = ActiveDocumentsRoot();
    key.Append(keyName);
    const AnsiStr companion = key.Read(AnsiStr("FilePDF"), AnsiStr());
    if (companion.GetLen() > 0) {
      const datetime pdf = ModificationOf(companion);
      const datetime work = ModificationOf(workFile.GetLen() > 0 ? workFile : file);
      if (Valid(pdf) && (!Valid(saveAtConv) || Later(pdf, Universal(saveAtConv))) && Valid(work) &&
          !Later(pdf, work)) {
        // Asking changes the entry: the companion's time is noted here, before an upload has run,
        // so outside a repeated hour the next call on this entry does not report the same PDF
        // again.
        saveAtConv = Local(pdf);
        pdfFile = companion;
        pdfUploadPath = AnsiStr("/setcontents/");
        pdfUploadPath += wsidHead;
        return true;
      }
    }
  }
  return false;
}

// The empty date stands for an unknown now, so a changed directory is reported at its first
// change, without ages. The effects of SavePending on the entry and the registry remain.
bool DocEntryBase::IsSavePending(bool& hasData) {
  AnsiStr directory;
  DWORD since = 0, quiet = 0;
  return SavePending(hasData, directory, datetime{}, since, quiet);
}

// limit is universal time; an invalid one copies everything but the well-known files. The result
// starts as S_FALSE and changes only when a step fails, so the two counters, which the recursion
// adds to, tell what was copied. The first failure ends the work and leaves the copies made so
// far.
LONG DocEntryBase::CopyWorkspace(AnsiStr& message, const datetime& limit, const AnsiStr& source,
                                 const AnsiStr& target, DWORD& directories, DWORD& files) const {
  LONG result = S_FALSE;
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  if (!QivGuiBase::Directory(source).GetContent(records)) return result;
  const char* action = nullptr;
  AnsiStr failedName, systemMessage;
  for (unsigned i = 0; i < records.GetCount() && result >= 0; ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    if (record.isDirectory) continue;
    const datetime modified = FileTimeOf(record.modificationTime);
    // A file without a valid date is copied, since it cannot be shown to be old.
    if (Valid(limit) && Valid(modified) && !Later(modified, limit)) continue;
    if (IsWellknownLocalTail(std::string_view(record.name.GetStr(), record.name.GetLen()))) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|       skip|%s|", record.name.GetStr()));
      continue;
    }
    const QivGuiBase::File to(Joined(target, record.name));
    if (QivGuiBase::File(Joined(source, record.name)).Copy(to, true)) {
      ++files;
    } else {
      result = KroBase::HrFromSystem(systemMessage);
      action = "copy";
      failedName = to.GetName();
    }
  }
  for (unsigned i = 0; i < records.GetCount() && result >= 0; ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    if (!record.isDirectory) continue;
    const AnsiStr from = Joined(source, record.name);
    datetime latest{};
    GetLatestModification(latest, from);
    // A directory whose newest file is not later than the limit is left out whole. One without
    // dated files has no valid latest time and is still created.
    if (Valid(limit) && Valid(latest) && !Later(latest, limit)) continue;
    const QivGuiBase::Directory to(Joined(target, record.name));
    if (to.Create(true, false)) {
      ++directories;
      result = CopyWorkspace(message, limit, from, to.GetName(), directories, files);
    } else {
      result = KroBase::HrFromSystem(systemMessage);
      action = "create directory";
      failedName = record.name;
    }
  }
  // A failure further down has already filled message and leaves action null here, so the deeper
  // text is not overwritten.
  if (action != nullptr)
    message = QivGuiBase::FmtArgs("unable to %s |%s|, %s", action, failedName.GetStr(), systemMessage.GetStr());
  return result;
}

}  // namespace CX
