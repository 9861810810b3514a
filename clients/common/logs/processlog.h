// The desktop client's own log files: per process up to two logs (0 the main log, mode "INFO", which
// copies every trace line; 1 the sync log, mode "SYNC", written by the sync integration), each a
// folder below the client's "Logs" folder named "YYYY-MM-DD-[hhmmss]-<pid>-<mode>", and inside it one
// file "thread-<id>.trc" per writing thread. Lines are gathered per thread and appended in batches:
// when the minute changes, more than 9 s after the last full prefix, on a new day, or when more than
// 131072 bytes wait. The main log also holds the export of the company's registry key at its start
// and its end. The "Logs" folder and every log folder are the user's alone, and so are their files.
#pragma once

#include "clients/common/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

enum LogKind : int { MainLog = 0, SyncLog = 1 };

// Each line starts with a prefix of this many characters and ends with CR LF.
constexpr unsigned kLogPrefixLength = 23;
// More than this many pending bytes are written at once.
constexpr size_t kLogBatchBytes = 131072;

class CXCOMMON_API ProcessLogContext {
 public:
  // Opens the main log ("INFO") and saves "registry.start.txt" into it.
  ProcessLogContext();
  // Names a kind and opens nothing; CreateLog opens it later.
  explicit ProcessLogContext(int kind) : kind_(kind) {}
  int Kind() const { return kind_; }

  // CreateLog; for the main log also the registry snapshot "registry.start.txt".
  static void Init(int kind, const char* mode);
  // Creates a new folder for the kind and makes it the kind's folder; false (the kind unchanged)
  // when it cannot be created. The main log installs the trace-line handler.
  static bool CreateLog(int kind, const char* mode);
  // The kind's folder (1 the sync log, every other value the main log); empty while closed.
  static Directory GetLogDirectory(int kind);
  // The export of the company's registry key into the main log's folder; nothing while it is closed.
  static bool ExportRegistry(const AnsiStr& fileName);
  // Writes the calling thread's last line "| regular process termination" and closes the kind: an
  // empty sync log folder goes; the main log ends tracing and saves "registry.stop.txt".
  static void Exit(int kind);
  // When the kind's folder is expired (IsExpiredLogName): removes it with everything in it and
  // answers true, also when the removal failed, so that a new one is begun.
  static bool PurgeCurrentLog(int kind);

 private:
  int kind_ = MainLog;
};

// Whether a log folder's name ("YYYY-MM-DD-...") dates from more than two days before today (local).
CXCOMMON_API bool IsExpiredLogName(const AnsiStr& name);

// Adds one line to the calling thread's log of that kind (0 or 1).
CXCOMMON_API void LogThreadLine(int kind, const char* line);

// The trace-line handler of the main log: adds the line and answers false, so tracing goes on.
CXCOMMON_API bool TraceLineToLog(const char* line);

// The calling thread's context writes what it holds for the kind now (tests and shutdown).
CXCOMMON_API void FlushThreadLog(int kind);

}  // namespace CXCommon
