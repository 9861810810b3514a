/*
 * Keeps a monitoring front end in step with another program through files in two directories. The
 * source directory is opened as a persistence for the lifetime of the object; the support
 * directory holds small JSON files whose presence is itself the message. The status goes out as
 * red.json or blue.json, a compression job comes in as logs.json and is renamed to zip.json when
 * it is done, and an upload.json with a key marks a directory whose files are pending. Missing or
 * unreadable input files simply mean that there is nothing to do.
 */
#include "clients/monitoring/persistence/monpersistence.h"

#include <cstdio>

#include "clients/kro/base/values/wdic.h"
#include "clients/monitoring/persistence/apmpersist.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/dirlist.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/zip/archive/ziparchive.h"

namespace Monitoring {

namespace {

constexpr unsigned kCategory = 4096;

// The format must contain exactly one string conversion. Callers cut the text at 1000 characters,
// which leaves room for the prefix in the 1200-byte line.
void Trace(unsigned level, const char* format, const char* text) {
  char line[1200];
  std::snprintf(line, sizeof line, format, text);
  QivGuiTrace::TraceMsg(kCategory, level, __FILE__, __LINE__, line);
}

// Called before any Close or Remove that follows a failure, since those could replace the thread's
// last error.
void TraceError(const char* format, const char* text) {
  char line[1200];
  std::snprintf(line, sizeof line, format, text);
  QivGuiTrace::TraceLastError(kCategory, 4, __FILE__, __LINE__, line);
}

// A string member, empty when it is missing or not a string.
AnsiStr StringMember(const QivGuiBase::KVMap& map, const char* name) {
  const QivGuiBase::Val* value = map.GetPtr(name);
  if (!value || value->GetType() != QivGuiBase::VAL_STR) return AnsiStr();
  return value->GetStr();
}

// The JSON object of a small file of another program; false when it is missing or no object.
bool ReadObject(const File& file, QivGuiBase::KVMap& object) {
  KroBase::StrSource text(file.GetDirectory(), file.GetTail().GetStr(), false);
  // IsInvalid on a string means that it is empty, so an error that is not invalid is a failed
  // read. The caller's object is assigned only on success.
  if (!text.error.IsInvalid() || text.text.IsInvalid()) return false;
  KroBase::ValSource value(text);
  if (value.value.GetType() != QivGuiBase::VAL_DIC) return false;
  object = value.value.GetDic();
  return true;
}

// Reserves the path for a file of our own: created new, never through something already there.
bool ReserveNew(const File& file) {
  std::u16string path;
  const AnsiStr& name = file.GetName();
  // The length is passed explicitly, so n does not count a terminator; the string supplies its
  // own. An empty name gives 0 and fails here.
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.GetStr(), static_cast<int>(name.GetLen()), nullptr, 0);
  if (n <= 0) return false;
  path.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, name.GetStr(), static_cast<int>(name.GetLen()), path.data(), n);
  // CREATE_NEW checks and creates in one step, so no other file can slip in between. The empty
  // file stays after the handle is closed and holds the name.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace

MonPersistence::MonPersistence(const Directory& sourceDirectory, const Directory& supportDirectory,
                               const AnsiStr& uploadUrl)
    : persistence(APMWebPersistInit(sourceDirectory.GetName().GetStr(), kRecordSize)),
      support(supportDirectory),
      source(sourceDirectory),
      url(uploadUrl) {
  InitializeSource();
}

MonPersistence::~MonPersistence() {
  APMWebPersistClose(persistence);
  char line[64];
  std::snprintf(line, sizeof line, "|amIO|exit       |%u|", persistence);
  QivGuiTrace::TraceMsg(kCategory, 1, __FILE__, __LINE__, line);
}

// Only traces the persistence number and both directories; nothing is set up here.
void MonPersistence::InitializeSource() const {
  char line[64];
  std::snprintf(line, sizeof line, "|amIO|init       |%u|", persistence);
  QivGuiTrace::TraceMsg(kCategory, 1, __FILE__, __LINE__, line);
  Trace(1, "|amIO|source     |%.1000s|", source.GetName().GetStr());
  Trace(1, "|amIO|support    |%.1000s|", support.GetName().GetStr());
}

// True means that the file is gone, whether it was removed now or never existed.
bool MonPersistence::Cleanup(const File& file) {
  if (!file.Exists()) return true;
  if (!file.Remove(false)) {
    TraceError("|amIO|cleanup    |remove|%.1000s|", file.GetName().GetStr());
    return false;
  }
  Trace(2, "|amIO|cleanup    |remove|%.1000s|", file.GetTail().GetStr());
  return true;
}

// An error takes precedence over pending bytes. No error with 500 bytes removes red.json and
// writes blue.json; an error with 0 bytes does the reverse; no error and 0 bytes removes both and
// writes nothing.
void MonPersistence::PersistStatus(const AnsiStr& error, int64_t files, int64_t bytes) {
  const File red(support, "red.json");
  const File blue(support, "blue.json");
  if (error.IsInvalid()) Cleanup(red);
  if (bytes <= 0) Cleanup(blue);
  const File* target = !error.IsInvalid() ? &red : bytes > 0 ? &blue : nullptr;
  if (!target) return;

  QivGuiBase::KVMap status;
  QivGuiBase::Val number;
  status.Set("files", number.SetInt(static_cast<long long>(files)));
  status.Set("bytes", QivGuiBase::Val().SetInt(static_cast<long long>(bytes)));
  status.Set("error", QivGuiBase::Val().SetStr(error));
  QivGuiBase::Val value;
  value.SetDic(status);
  AnsiStr json;
  AnsiStr failure;
  if (!QivGuiBase::Val2JSON(value, json, failure, true)) return;

  QivGuiBase::MemoryFile file;
  // The 3 extra bytes are for the mark that is put before the JSON.
  if (!file.Create(*target, json.GetLen() + 3ull)) {
    TraceError("|amIO|status     |create|%.1000s|", target->GetName().GetStr());
    file.Close();
    return;
  }
  static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
  if (!file.Put(kMark, 3) || !file.Put(json.GetStr(), json.GetLen())) {
    TraceError("|amIO|status     |write |%.1000s|", target->GetTail().GetStr());
    // Closed before the removal, because an open file could refuse it. Removing it keeps a
    // half-written status from being read.
    file.Close();
    Cleanup(*target);
    return;
  }
  file.Close();
}

// The outputs are cleared first and filled only after both paths were found, so a false result
// leaves all four empty.
bool MonPersistence::PickupCompression(Directory& sourceOut, File& job, File& target, File& done) {
  sourceOut = Directory();
  job = File();
  target = File();
  done = File();
  const File logs(support, "logs.json");
  QivGuiBase::KVMap object;
  if (!ReadObject(logs, object)) return false;
  const AnsiStr from = StringMember(object, "source");
  const AnsiStr to = StringMember(object, "target");
  if (from.IsInvalid() || to.IsInvalid()) {
    Trace(4, "|amIO|compressing|invalid|%.1000s|", logs.GetName().GetStr());
    return false;
  }
  sourceOut = Directory(from);
  job = logs;
  target = File(to);
  done = File(support, "zip.json");
  return true;
}

// Success is the one path that returns early, after the rename; each failure after the
// reservation, and a cancellation, falls through to the removal of the target. The job file is
// then left alone, so a later call can pick it up again and reserve the same name.
void MonPersistence::ProcessCompression() {
  Directory from;
  File job;
  File target;
  File done;
  if (!PickupCompression(from, job, target, done)) return;
  // The target is reserved before anything is written, so that what a failure removes below is
  // always an archive this job made, never a file that was there before.
  if (!ReserveNew(target)) {
    TraceError("|amIO|compressing|create|%.1000s|", target.GetName().GetStr());
    return;
  }
  QivOssZip::ZIPArchive archive;
  if (FAILED(archive.Create(target))) {
    TraceError("|amIO|compressing|create|%.1000s|", target.GetName().GetStr());
  } else if (FAILED(archive.Compress(from))) {
    TraceError("|amIO|compressing|failed|%.1000s|", from.GetName().GetStr());
    archive.Close();
  } else {
    archive.Close();
    // Deleting the job file is how a job is cancelled. It is looked at only now, so a cancellation
    // takes effect once the compression has finished.
    if (!job.Exists()) {
      Trace(1, "|amIO|compressing|cancelled|%.1000s|", target.GetTail().GetStr());
    } else if (done.Exists() && !done.Remove(false)) {
      TraceError("|amIO|compressing|remove|%.1000s|", job.GetName().GetStr());
    } else if (job.Move(done, true)) {
      Trace(2, "|amIO|compressing|done|%.1000s|", target.GetTail().GetStr());
      return;
    } else {
      TraceError("|amIO|compressing|rename|%.1000s|", job.GetName().GetStr());
      Trace(4, "|amIO|compressing|rename|%.1000s|", done.GetName().GetStr());
    }
  }
  if (!target.Remove(false)) TraceError("|amIO|compressing|remove|%.1000s|", target.GetName().GetStr());
}

// Adds to count and bytes without resetting them, so totals can run over several directories: a
// count of 2 becomes 5 after a directory with 3 matches. The caller has to initialise both. The
// list and key pointers may be null, and nothing is touched when the result is false.
bool MonPersistence::PickupPending(const Directory& directory, int64_t& count, int64_t& bytes, const AnsiStr& pattern,
                                   QivGuiBase::Store<AnsiStr>* list, AnsiStr* key) {
  const File upload(directory, "upload.json");
  QivGuiBase::KVMap object;
  if (!ReadObject(upload, object)) return false;
  const AnsiStr reportKey = StringMember(object, "key");
  if (reportKey.IsInvalid()) {
    Trace(4, "|amIO|key missing|%.1000s|", upload.GetName().GetStr());
    return false;
  }
  QivGuiBase::FileIterator files(directory, pattern);
  while (files.ToNext()) {
    const File file = files.GetFile();
    count += 1;
    bytes += file.GetSize();
    if (list) list->Append(file.GetName());
  }
  if (key) *key = reportKey;
  return true;
}

}  // namespace Monitoring
