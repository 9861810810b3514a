// The process and thread logs: see processlog.h.
#include "clients/common/logs/processlog.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/process.h"
#include "plat/systime.h"
#include "plat/thread.h"

namespace CXCommon {
namespace {

constexpr unsigned kTraceCategory = 0x1000;
constexpr int kExitHandlerId = 0x7FFFFFFF;

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(kTraceCategory, level, "cxlogs", __FILE__, __LINE__, text.GetStr());
}

// The kinds' folders. The main thread sets and clears them; every thread reads them when it writes a
// batch, so the read takes the lock (a batch is rare, a line never takes it).
struct Folders {
  std::mutex lock;
  Directory folder[2];
};

Folders& TheFolders() {
  static Folders* folders = new Folders;  // lives until the process is gone: threads may still write
  return *folders;
}

int Index(int kind) { return kind == SyncLog ? 1 : 0; }

Directory Folder(int kind) {
  Folders& f = TheFolders();
  std::lock_guard<std::mutex> hold(f.lock);
  return f.folder[Index(kind)];
}

void SetFolder(int kind, const Directory& folder) {
  Folders& f = TheFolders();
  std::lock_guard<std::mutex> hold(f.lock);
  f.folder[Index(kind)] = folder;
}

// Support logs hold the whole registry tree and every trace line: the user's alone. The entries made
// inside inherit the list, so the files are the user's alone as well.
void MakePrivate(const Directory& folder) { QivGuiBase::ModifyObjectAccess(nullptr, folder.GetName(), true, false); }

struct KindState {
  std::string pending;
  char datePrefix[48] = {};
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  bool written = false;
};

void DatePrefix(KindState& state) {
  snprintf(state.datePrefix, sizeof state.datePrefix, "|%02d-%02d-%02d ", state.year % 100, state.month, state.day);
}

// The local time of a line, with milliseconds: the universal clock plus the zone's offset, which
// each thread takes again once a minute. Zones change their offsets on whole minutes, and asking the
// zone for every line would serialise the threads' logging on the zone's lock. All 0 on failure.
struct LocalOffset {
  int64_t minute = INT64_MIN;
  int64_t ticks = 0;
};
thread_local LocalOffset t_offset;

SYSTEMTIME Now() {
  FILETIME universal{};
  GetSystemTimeAsFileTime(&universal);
  const uint64_t ticks = (static_cast<uint64_t>(universal.dwHighDateTime) << 32) | universal.dwLowDateTime;
  const int64_t minute = static_cast<int64_t>(ticks / 600000000ull);
  if (minute != t_offset.minute) {
    FILETIME local{};
    t_offset.ticks = 0;
    if (FileTimeToLocalFileTime(&universal, &local))
      t_offset.ticks = static_cast<int64_t>(((static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime) - ticks);
    t_offset.minute = minute;
  }
  const uint64_t localTicks = ticks + static_cast<uint64_t>(t_offset.ticks);
  const FILETIME local{static_cast<DWORD>(localTicks), static_cast<DWORD>(localTicks >> 32)};
  SYSTEMTIME now{};
  if (!FileTimeToSystemTime(&local, &now)) now = SYSTEMTIME{};
  return now;
}

class ThreadLogContext {
 public:
  ThreadLogContext() : threadId_(GetCurrentThreadId()) {
    const SYSTEMTIME now = Now();
    for (KindState& state : kinds_) {
      state.year = now.wYear;
      state.month = now.wMonth;
      state.day = now.wDay;
      DatePrefix(state);
    }
  }
  ~ThreadLogContext() {
    FinishSyncLog("| regular thread termination");
    FinishMainLog("| regular thread termination");
  }

  DWORD ThreadId() const { return threadId_; }
  KindState& Kind(int kind) { return kinds_[Index(kind)]; }

  // Formats the line into the kind's pending text; true when the batch is due.
  bool LinePrefix(int kind, const char* line);
  void Persist(int kind);
  void FinishMainLog(const char* text) { Finish(MainLog, text); }
  void FinishSyncLog(const char* text) { Finish(SyncLog, text); }

 private:
  void Finish(int kind, const char* text) {
    if (!Kind(kind).written) return;
    LinePrefix(kind, text);
    Persist(kind);
  }

  DWORD threadId_;
  KindState kinds_[2];
};

bool ThreadLogContext::LinePrefix(int kind, const char* line) {
  KindState& state = Kind(kind);
  SYSTEMTIME now = Now();
  bool flush = false;
  char prefix[128];
  if (now.wYear == state.year && now.wMonth == state.month && now.wDay == state.day) {
    if (now.wHour == state.hour && now.wMinute == state.minute && now.wSecond == state.second) {
      snprintf(prefix, sizeof prefix, "|%18s%03u ", "", static_cast<unsigned>(now.wMilliseconds % 1000));
    } else {
      flush = now.wHour != state.hour || now.wMinute != state.minute || now.wSecond > state.second + 9;
      state.hour = now.wHour;
      state.minute = now.wMinute;
      state.second = now.wSecond;
      snprintf(prefix, sizeof prefix, "%s%02d:%02d:%02d.%03u ", state.datePrefix, state.hour, state.minute,
               state.second, static_cast<unsigned>(now.wMilliseconds % 1000));
    }
  } else {
    state.year = now.wYear;
    state.month = now.wMonth;
    state.day = now.wDay;
    DatePrefix(state);
    state.hour = now.wHour;
    state.minute = now.wMinute;
    state.second = now.wSecond;
    snprintf(prefix, sizeof prefix, "%s%02d:%02d:%02d.%03u ", state.datePrefix, state.hour, state.minute,
             state.second, static_cast<unsigned>(now.wMilliseconds % 1000));
    flush = true;
  }
  state.pending += prefix;
  state.pending += line ? line : "";
  state.pending += "\r\n";
  state.written = true;
  return flush || state.pending.size() > kLogBatchBytes;
}

void ThreadLogContext::Persist(int kind) {
  KindState& state = Kind(kind);
  const Directory folder = Folder(kind);
  if (folder.GetName().GetLen() == 0 || state.pending.empty()) return;  // stays pending until the kind opens
  char name[64];
  snprintf(name, sizeof name, "thread-%p.trc", reinterpret_cast<void*>(static_cast<uintptr_t>(threadId_)));
  const QivGuiBase::File file(folder, AnsiStr(name));
  const QivGuiBase::WideStr path(file.GetName());
  FILE* out = _wfopen(path.GetStr(), u"ab");
  if (out == nullptr) return;
  const size_t n = fwrite(state.pending.data(), 1, state.pending.size(), out);
  const bool ok = fclose(out) == 0 && n == state.pending.size();
  if (ok) state.pending.clear();
  else if (n > 0) state.pending.erase(0, n);  // what reached the file is not written twice
}

// The thread's slot: its context, and whether the thread is ending (no new context then).
struct Slot {
  ThreadLogContext* context = nullptr;
  bool ending = false;
};
thread_local Slot t_slot;

// The context of the threads that cannot have their own: shared without a lock, used only when the
// thread's own cannot be made.
ThreadLogContext& Fallback() {
  static ThreadLogContext* shared = new ThreadLogContext;
  return *shared;
}

void ThreadLogExitHandler() {
  ThreadLogContext* context = t_slot.context;
  t_slot.context = nullptr;
  t_slot.ending = true;
  delete context;
}

ThreadLogContext& Context() {
  if (t_slot.context != nullptr) return *t_slot.context;
  if (t_slot.ending) return Fallback();
  auto* context = new (std::nothrow) ThreadLogContext;
  if (context == nullptr) return Fallback();
  if (!QivGuiBase::SetThreadExitHandler(&ThreadLogExitHandler, kExitHandlerId)) {
    delete context;
    return Fallback();
  }
  t_slot.context = context;
  return *context;
}

}  // namespace

ProcessLogContext::ProcessLogContext() : kind_(MainLog) { Init(MainLog, "INFO"); }

void ProcessLogContext::Init(int kind, const char* mode) {
  CreateLog(kind, mode);
  if (Index(kind) == 0) ExportRegistry("registry.start.txt");
}

bool ProcessLogContext::CreateLog(int kind, const char* mode) {
  HRESULT result = S_OK;
  const Directory logs = KroBase::CreateNatDir("Logs", &result);
  if (SUCCEEDED(result)) MakePrivate(logs);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char name[128];
  snprintf(name, sizeof name, "%04u-%02u-%02u-[%02u%02u%02u]-%p-%s", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond, reinterpret_cast<void*>(static_cast<uintptr_t>(GetCurrentProcessId())),
           mode ? mode : "");
  const Directory folder(logs, AnsiStr(name));
  if (folder.GetName().GetLen() == 0 || !folder.Create(true, false)) {
    QivGuiTrace::TraceLastError(kTraceCategory, 4, "cxlogs", __FILE__, __LINE__,
                                QivGuiBase::FmtArgs("ProcessLogContext: unable to create log directory [%s]",
                                                    folder.GetName().GetStr())
                                    .GetStr());
    return false;
  }
  MakePrivate(folder);
  SetFolder(kind, folder);
  Trace(1, QivGuiBase::FmtArgs("ProcessLogContext: logging to [%s]", folder.GetName().GetStr()));
  if (Index(kind) == 0) QivGuiTrace::TraceSetStrHandler(&TraceLineToLog);
  return true;
}

Directory ProcessLogContext::GetLogDirectory(int kind) { return Folder(kind); }

bool ProcessLogContext::ExportRegistry(const AnsiStr& fileName) {
  const Directory folder = Folder(MainLog);
  if (folder.GetName().GetLen() == 0) return false;
  const QivGuiBase::File file(folder, fileName);
  return QivGuiBase::Registry(AnsiStr("HKEY_CURRENT_USER\\Software")).Export(file, AnsiStr("Quendrix"));
}

void ProcessLogContext::Exit(int kind) {
  const Directory folder = Folder(kind);
  if (folder.GetName().GetLen() == 0) return;
  ThreadLogContext& context = Context();
  if (Index(kind) == 1) {
    context.FinishSyncLog("| regular process termination");
    // Only an empty folder can be removed so; one that holds a thread's file stays.
    RemoveDirectoryW(QivGuiBase::WideStr(folder.GetName()).GetStr());
  } else {
    context.FinishMainLog("| regular process termination");
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivGuiTrace::TraceShutdown();
    ExportRegistry("registry.stop.txt");
  }
  SetFolder(kind, Directory());
}

bool ProcessLogContext::PurgeCurrentLog(int kind) {
  const Directory folder = Folder(kind);
  if (folder.GetName().GetLen() == 0) return false;
  if (!IsExpiredLogName(QivGuiBase::File(folder.GetName()).GetBasename())) return false;
  if (Index(kind) == 0) QivGuiTrace::TraceSetStrHandler(nullptr);
  if (folder.Remove(true, true)) {
    Trace(1, QivGuiBase::FmtArgs("ProcessLogContext: current log [%s] purged", folder.GetName().GetStr()));
  } else {
    QivGuiTrace::TraceLastError(
        kTraceCategory, 4, "cxlogs", __FILE__, __LINE__,
        QivGuiBase::FmtArgs("ProcessLogContext: unable to purge [%s]", folder.GetName().GetStr()).GetStr());
  }
  return true;
}

bool IsExpiredLogName(const AnsiStr& name) {
  // The three parts exist only when the name has two hyphens at least.
  const char* first = strchr(name.GetStr(), '-');
  if (first == nullptr || strchr(first + 1, '-') == nullptr) return false;
  int parts[3] = {0, 0, 0};
  const char* p = name.GetStr();
  for (int i = 0; i < 3; ++i) {
    if (p == nullptr) return false;
    const char* end = strchr(p, '-');
    const std::string part = end ? std::string(p, end) : std::string(p);
    unsigned value = 0;
    const char* stop = nullptr;
    if (!part.empty() && QivGuiBase::Str2UInt(part.c_str(), &stop, &value, false, 10) == 0 && stop && *stop == 0)
      parts[i] = static_cast<int>(value);
    p = end ? end + 1 : nullptr;
  }
  const date opened{parts[0], parts[1], parts[2]};
  if (!QivGuiBase::IsValidDate(opened)) return false;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const date today{now.wYear, now.wMonth, now.wDay};
  return QivGuiBase::CountDays(opened, today) > 2;
}

void LogThreadLine(int kind, const char* line) {
  ThreadLogContext& context = Context();
  if (context.LinePrefix(kind, line)) context.Persist(kind);
}

bool TraceLineToLog(const char* line) {
  if (line == nullptr) return false;
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  if (line[n] == 0) {
    LogThreadLine(MainLog, line);
  } else {
    LogThreadLine(MainLog, std::string(line, n).c_str());
  }
  return false;
}

void FlushThreadLog(int kind) { Context().Persist(kind); }

}  // namespace CXCommon
