// Event reports: the record, its texts and JSON line, the choice of target, the event sources and
// their handles, the echo into the trace and the hand-off to telemetry.
#include "qiv/gui/base/diagnostics/eventreport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/eventlog.h"
#include "plat/thread.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/diagnostics/telemetry.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/valtext.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

// Built in static storage and never torn down: events may be reported while the process ends.
template <typename T>
class Immortal {
 public:
  // The object is made by placement new in the raw bytes. The class has no destructor that would
  // end it, so a static Immortal leaves its object usable even after other statics are destroyed.
  template <typename... A>
  explicit Immortal(A... arguments) : object_(new (storage_) T(arguments...)) {}
  T& Get() { return *object_; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  T* object_;
};

}  // namespace

namespace QivGuiTrace {

// The lock is made on the first call, under the language's guard for local statics, so it works
// whatever the order of static initialisation. A critical section may be entered again by the
// thread that owns it, so code holding it can call other code that takes it.
CRITICAL_SECTION& GetTraceLock() {
  struct Section {
    Section() { InitializeCriticalSectionAndSpinCount(&section, QivGuiBase::DefaultCriticalSectionSpinCount()); }
    CRITICAL_SECTION section;
  };
  static Immortal<Section> lock;
  return lock.Get().section;
}

}  // namespace QivGuiTrace

namespace QivGuiBase {
namespace {

constexpr unsigned kTraceCategory = 0x1000;
// InstallEventSource and RemoveEventSource work on one key directly below this path. Changing keys
// there normally needs administrator rights.
const char kSourcesKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// Holds the trace's lock for a scope, so every return path leaves it. Copying is barred because a
// copy would leave the section a second time.
class DiagnosticsLock {
 public:
  DiagnosticsLock() { EnterCriticalSection(&QivGuiTrace::GetTraceLock()); }
  ~DiagnosticsLock() { LeaveCriticalSection(&QivGuiTrace::GetTraceLock()); }
  DiagnosticsLock(const DiagnosticsLock&) = delete;
  DiagnosticsLock& operator=(const DiagnosticsLock&) = delete;
};

struct EventSettings {
  AnsiStr source;
  AnsiStr messageFile;
  AnsiStr version{"23.0.3"};
  AnsiStr build{"0"};
};

EventSettings& Settings() {
  static Immortal<EventSettings> settings;
  return settings.Get();
}

// ---------------------------------------------------------------------------------------------------
// The nested-report guard

// How deep the calling thread is in reports: 1 inside the first, 2 inside one raised by the writer of
// the first (which only reaches telemetry), more never goes anywhere.
thread_local unsigned t_reportDepth = 0;

// Counts one report on the calling thread for as long as the scope lives. The depth is taken at
// construction: the first report gets 1 and writes, one raised while it is being written gets 2
// and only fires telemetry, and a third gets 3 and is dropped. Dropped reports count too, until
// their scope ends. The counter belongs to the thread, so reports of other threads are unaffected.
class ReportScope {
 public:
  ReportScope() : depth_(++t_reportDepth) {}
  ~ReportScope() { --t_reportDepth; }
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;
  bool Writes() const { return depth_ == 1; }
  bool Ignored() const { return depth_ > 2; }

 private:
  unsigned depth_;
};

// ---------------------------------------------------------------------------------------------------
// Texts

struct TypeInfo {
  // The event log uses this type, while the JSON line of the standard streams carries the level's
  // text instead. The trace level is for the echo, and the last three values go to EventStrings
  // unchanged.
  WORD eventLogType;
  const char* level;
  unsigned traceLevel;
  unsigned telemetryEvent;
  int telemetryLevel;
  int telemetryFlags;
};

// Indexed by the value of ReportEventType, so the rows must stay in the enumerators' order: error,
// warning, information, notice.
const TypeInfo kTypes[] = {
    {EVENTLOG_ERROR_TYPE, "err", 4, 104, 0, 16},
    {EVENTLOG_WARNING_TYPE, "warning", 32, 105, 0, 8},
    {EVENTLOG_INFORMATION_TYPE, "info", 2, 103, 60, 0},
    {EVENTLOG_SUCCESS, "notice", 2, 103, 60, 0},
};
// A value outside the enumeration is logged as an error in the event log, but traced and sent to
// telemetry like an information.
const TypeInfo kUnknownType = {EVENTLOG_ERROR_TYPE, "unknown", 2, 103, 60, 0};

// Both ends are checked because the type comes from callers and may hold a number without a row.
const TypeInfo& Type(ReportEventType type) {
  return type >= ReportEventError && type <= ReportEventNotice ? kTypes[type] : kUnknownType;
}

// Pairs the two arrays by index, so it relies on GetKeys and GetValues listing the entries in the
// same order.
void AppendEntries(KVMap& target, const KVMap& source) {
  Array<AnsiStr> keys = source.GetKeys();
  Array<Val> values = source.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) target.Set(keys[static_cast<int>(i)], values[static_cast<int>(i)]);
}

// Heading and ": ", the event id and ": ", the message, a line feed, the fields text: each part only
// when it is not empty (the line feed only between a head and fields).
AnsiStr ComposeText(const AnsiStr& heading, const AnsiStr& eventId, const AnsiStr& message, const AnsiStr& fields) {
  // With the event id "QIVGUI-00900", the message "stop" and the fields text F, the result is
  // "QIVGUI-00900: stop", a line feed and F. Without heading, id and message it is F alone, with
  // no empty line before it.
  AnsiStr text;
  if (heading.IsValid()) {
    text += heading;
    text += ": ";
  }
  if (eventId.IsValid()) {
    text += eventId;
    text += ": ";
  }
  text += message;
  if (text.IsValid() && fields.IsValid()) text += '\n';
  text += fields;
  return text;
}

// An error's echo is meant to be noticed at once: it may show a trace message box besides its line.
void TraceAlert(unsigned level, const char* text) {
  QivGuiTrace::TraceMsg(kTraceCategory, level, "QIVGUI", __FILE__, __LINE__, text);
}

// Splits the text so that each line becomes a trace entry of its own. The first carries
// "ReportEvent: " and the level of the type; the rest, usually the fields, are indented by two
// spaces and traced at level 2.
void EchoIntoTrace(const AnsiStr& text, ReportEventType type) {
  const TypeInfo& info = Type(type);
  LineIterator lines(text);
  bool first = true;
  while (lines.ToNext()) {
    if (first) {
      AnsiStr line("ReportEvent: ");
      line += lines.GetLine();
      // Only the first line takes this way, so an error whose fields fill many lines raises at
      // most one alert.
      if (type == ReportEventError) {
        TraceAlert(info.traceLevel, line.GetStr());
      } else {
        QivGuiTrace::TraceStr(kTraceCategory, info.traceLevel, "QIVGUI", __FILE__, __LINE__, line.GetStr());
      }
      first = false;
    } else {
      AnsiStr line("  ");
      line += lines.GetLine();
      QivGuiTrace::TraceStr(kTraceCategory, 2, "QIVGUI", __FILE__, __LINE__, line.GetStr());
    }
  }
}

// Runs before WriteEvent has touched the record, so the text has no process, thread or version
// fields and still holds any "%1" marks. The event id is left out of the text because it is passed
// as an argument of its own.
void FireTelemetry(const AnsiStr& source, const EventDic& record, ReportEventType type) {
  const TypeInfo& info = Type(type);
  const AnsiStr text =
      ComposeText(record.heading, AnsiStr(), record.message, Dic2Text(record.GetMergedFields(), AnsiStr()));
  GetQIVGUITelemetryModule().EventStrings(info.telemetryEvent, info.telemetryLevel, info.telemetryFlags, source,
                                          record.eventId, text);
}

AnsiStr CurrentTimestamp() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  GetCurrentDateTime(day, month, year, hour, minute, second, millisecond);
  // Milliseconds become a fraction of a second: 250 gives 0.25.
  const double fraction = millisecond / 1000.0;
  return DateTime2ISOStr(day, month, year, hour, minute, second, &fraction, nullptr);
}

AnsiStr LowerCase(const AnsiStr& text) {
  // ToLower works in place, so it is given a copy and the caller's component keeps its case for
  // the event id.
  AnsiStr lower = text.Copy();
  lower.ToLower();
  return lower;
}

// A source is one key name below the event log's key: no path of keys.
bool IsSingleKeyName(const AnsiStr& source) { return source.IsValid() && source.Find('\\') == source.GetLen(); }

// ---------------------------------------------------------------------------------------------------
// Targets

std::atomic<int> g_logType{-1};

// The callers have already looked at the slot without the lock. It is read again here because
// another thread may have filled it in the meantime, and two streams must not be made for one
// target. The release store pairs with the callers' acquire load, so they see a finished object.
// When memory is short the slot stays null and the next call tries again.
WriteStream* MakeStdStream(WriteStream*& slot, StdStream which) {
  DiagnosticsLock hold;
  WriteStream* stream = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (stream == nullptr) {
    stream = new (std::nothrow) WriteStream(which);
    __atomic_store_n(&slot, stream, __ATOMIC_RELEASE);
  }
  return stream;
}

WriteStream* g_stdOut = nullptr;  // guarded by the diagnostics lock until made, then never changed
WriteStream* g_stdErr = nullptr;

// The event sources met by this process, newest first. Read without the lock; a new entry is
// complete before it becomes the head.
struct SourceEntry {
  // A null handle is a valid state: it records that the source could not be registered.
  SourceEntry* next;
  AnsiStr name;
  HANDLE handle;
};

// Entries are only added, at the head, and stay until the list is destroyed. That is what lets
// Find walk the list without the lock and Get use an entry it returned.
class SourceList {
 public:
  SourceList() { InitializeCriticalSectionAndSpinCount(&lock_, DefaultCriticalSectionSpinCount()); }
  ~SourceList() {
    // The walk takes no lock, so no thread may still be inside Get. The next pointer is read
    // before the entry is freed. The entry was built in a block from AllocParticle, so its
    // destructor is called by hand and the block goes back with the same size.
    SourceEntry* entry = head_.exchange(nullptr);
    while (entry != nullptr) {
      SourceEntry* next = entry->next;
      if (entry->handle != nullptr) DeregisterEventSource(entry->handle);
      entry->~SourceEntry();
      FreeParticle(sizeof(SourceEntry), entry);
      entry = next;
    }
    DeleteCriticalSection(&lock_);
  }
  SourceList(const SourceList&) = delete;
  SourceList& operator=(const SourceList&) = delete;

  HANDLE Get(const AnsiStr& source, bool install) {
    // The usual case needs no lock. For a source already in the list, install has no effect.
    if (const SourceEntry* entry = Find(source)) return entry->handle;
    // The lock is held through installation and registration, so two threads meeting a new source
    // register it once. The second finds the entry in the repeated search below. Threads using
    // known sources do not wait.
    EnterCriticalSection(&lock_);
    HANDLE handle = nullptr;
    if (const SourceEntry* entry = Find(source)) {
      handle = entry->handle;
    } else {
      // The registry values are written before the handle is opened, so the source is already
      // described there when its first event arrives.
      if (install) InstallEventSource(source);
      const WideStr wide(source);
      handle = RegisterEventSourceW(nullptr, wide.GetStr());
      // A source that cannot be registered is kept with its null handle, so it is not tried again.
      void* block = AllocParticle(sizeof(SourceEntry));
      if (block != nullptr) {
        // The relaxed load is enough because the head changes only under this lock. The release
        // store that follows publishes the filled entry to the acquire load in Find.
        SourceEntry* entry = new (block) SourceEntry{head_.load(std::memory_order_relaxed), source, handle};
        head_.store(entry, std::memory_order_release);
      } else if (handle != nullptr) {
        // Without room to keep it the handle would leak: the event is lost instead.
        DeregisterEventSource(handle);
        // Nothing was added to the list, so the next event of this source tries the registration
        // again.
        handle = nullptr;
      }
    }
    LeaveCriticalSection(&lock_);
    return handle;
  }

 private:
  const SourceEntry* Find(const AnsiStr& source) const {
    // The comparison respects case: "App" and "app" get an entry and a handle each.
    for (const SourceEntry* entry = head_.load(std::memory_order_acquire); entry != nullptr; entry = entry->next)
      if (strcmp(entry->name.GetStr(), source.GetStr()) == 0) return entry;
    return nullptr;
  }

  CRITICAL_SECTION lock_;
  std::atomic<SourceEntry*> head_{nullptr};
};

// The constant initialisation makes the object usable by events raised during static
// initialisation. The list itself is made on first use, and Get can give null, which
// GetEventSourceHandle checks.
constinit LazyStatic<SourceList> g_sources;

// ---------------------------------------------------------------------------------------------------
// The writer

bool WriteEvent(const AnsiStr& source, EventDic& record, ReportEventMode mode, ReportEventType type,
                ReportEventCategory category, bool install) {
  // An event without a source or a message is neither echoed nor written, but its telemetry has
  // already been fired by Report.
  if (!source.IsValid() || !record.message.IsValid()) return false;
  const LogType target = GetLogType();
  // Only GetJSON uses the time and the level. The system's event log records a time and a type of
  // its own.
  if (target != LogTypeSystem) {
    record.timestamp = CurrentTimestamp();
    record.level = Type(type).level;
  }
  // The event viewer would take these for its own insertion marks.
  for (const char* mark : {"%1", "%2", "%3", "%4"}) record.message.Replace(AnsiStr(mark), AnsiStr("<unknown>"));
  // The bare mode leaves out the process, the thread and the version. GetMergedFields and GetJSON
  // skip them because their members then stay zero or empty.
  if (mode != ReportModeBare) {
    record.processName = GetModuleName(nullptr, false);
    record.processId = GetCurrentProcessId();
    record.threadId = GetCurrentThreadId();
    AnsiStr version = Settings().version.Copy();
    version += '.';
    version += Settings().build;
    record.appendedFields.Set(AnsiStr("version"), Val(version));
  }
  const AnsiStr text =
      ComposeText(record.heading, record.eventId, record.message, Dic2Text(record.GetMergedFields(), AnsiStr()));
  // The echo comes before the write, so the trace shows the event even when its target fails.
  // Events of the category Trace add no echo.
  if (category != ReportCategoryTrace) EchoIntoTrace(text, type);

  // Only the event log needs the source registered: a source that cannot be registered (or
  // installed) does not cost the events for the standard streams.
  if (target != LogTypeSystem) {
    // GetLogType gives only three values, so what is neither the system nor standard output is
    // standard error.
    WriteStream* stream = target == LogTypeStdOut ? GetStdOutStream() : GetStdErrStream();
    if (stream == nullptr) return false;
    AnsiStr line = record.GetJSON();
    if (!line.IsValid()) return false;
    line += '\n';
    // One write, so that lines of two reporting threads do not mix.
    return stream->Write(line.GetStr()) && stream->Flush();
  }
  // A null handle stands for a source that could not be registered now or at an earlier attempt.
  HANDLE handle = EventSourceHandles::GetEventSourceHandle(source, install);
  if (handle == nullptr) return false;
  const WideStr wide(text);
  LPCWSTR strings[1] = {wide.GetStr()};
  // The event id given to the system is 0 for every event. The component's own number appears only
  // in the text, as in "QIVGUI-00900: ...", which is passed as the single insertion string.
  return ReportEventW(handle, Type(type).eventLogType, static_cast<WORD>(category), 0, nullptr, 1, 0, strings,
                      nullptr) != FALSE;
}

// Prepares the record (nesting the fields under the component), fires telemetry and, unless the
// report is nested in another on this thread, writes the event.
bool Report(const ReportScope& scope, const AnsiStr& source, const AnsiStr& component, DWORD id,
            const AnsiStr& message, const KVMap* fields, ReportEventMode mode, ReportEventType type,
            ReportEventCategory category, bool nest, bool install) {
  EventDic record;
  record.message = message;
  if (fields != nullptr) {
    // A field "line" of the component "QIVGUI" ends up as "line" inside a map named "qivgui", so
    // equal field names of different components stay apart. Without a component, or with no
    // fields, there is nothing to nest and the map is taken as it is.
    if (nest && component.IsValid() && fields->IsValid()) {
      record.fields.Set(LowerCase(component), Val(*fields));
    } else {
      record.fields = *fields;
    }
  }
  if (component.IsValid() && id != 0) {
    char number[16];
    // Pads to five digits but does not cut: 900 gives "-00900" and 123456 gives "-123456". The
    // longest result, "-4294967295", is 11 characters and fits the buffer.
    snprintf(number, sizeof(number), "-%05u", static_cast<unsigned>(id));
    record.eventId = component;
    record.eventId += number;
  }
  // Stands before the test of the nesting depth so that a report raised by the writer still
  // reaches telemetry. Such a report returns false because no event is written.
  FireTelemetry(source, record, type);
  if (!scope.Writes()) return false;
  return WriteEvent(source, record, mode, type, category, install);
}

// The source of the forms without one, and whether it is installed on first use.
AnsiStr DefaultSource(bool& install) {
  // An explicitly set source is taken as already installed. Only the fallback, the module's name,
  // asks for installation.
  const AnsiStr& set = GetEventSource();
  install = !set.IsValid();
  return install ? GetModuleName(nullptr, false) : set;
}

bool ReportFromCaller(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                      const KVMap* fields, ReportEventMode mode, ReportEventType type, ReportEventCategory category,
                      bool nest, bool install) {
  // Declared first and therefore destroyed last, after the scope, the record and everything the
  // report called.
  QivPlat::LastErrorKeeper keepLastError;
  ReportScope scope;
  if (scope.Ignored()) return false;
  return Report(scope, source, component, id, message, fields, mode, type, category, nest, install);
}

bool ReportWithDefaultSource(const AnsiStr& component, DWORD id, const AnsiStr& message, const KVMap* fields,
                             ReportEventType type, ReportEventCategory category, bool nest) {
  QivPlat::LastErrorKeeper keepLastError;
  // Opened before the source's text is made, so that an event raised while making it counts as
  // nested.
  ReportScope scope;
  if (scope.Ignored()) return false;
  bool install = false;
  const AnsiStr source = DefaultSource(install);
  return Report(scope, source, component, id, message, fields, ReportModeFull, type, category, nest, install);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The record

KVMap EventDic::GetMergedFields() const {
  // Collects the fields for the plain text: the caller's first, then the process and thread, and
  // last the appended ones such as the version. Zero ids and an empty process name are left out.
  KVMap merged;
  AppendEntries(merged, fields);
  AppendEntries(merged, extraFields);
  if (processId != 0) merged.Set(AnsiStr("processid"), Val(static_cast<long long>(processId)));
  if (processName.IsValid()) merged.Set(AnsiStr("processname"), Val(processName));
  if (threadId != 0) merged.Set(AnsiStr("threadid"), Val(static_cast<long long>(threadId)));
  AppendEntries(merged, appendedFields);
  return merged;
}

// Differs from the merged fields in its layout: the process id stands at the top as "pid", while
// the event id and the other fields go into the nested map "qrn". The heading does not appear in
// the line.
AnsiStr EventDic::GetJSON() const {
  KVMap line;
  line.Set(AnsiStr("@timestamp"), Val(timestamp));
  line.Set(AnsiStr("level"), Val(level));
  line.Set(AnsiStr("message"), Val(message));
  if (processId != 0) line.Set(AnsiStr("pid"), Val(static_cast<long long>(processId)));
  KVMap qrn;
  AppendEntries(qrn, fields);
  if (eventId.IsValid()) qrn.Set(AnsiStr("id"), Val(eventId));
  AppendEntries(qrn, extraFields);
  if (processName.IsValid()) qrn.Set(AnsiStr("processname"), Val(processName));
  if (threadId != 0) qrn.Set(AnsiStr("threadid"), Val(static_cast<long long>(threadId)));
  AppendEntries(qrn, appendedFields);
  // An event with no fields, id or process data has no "qrn" entry at all.
  if (qrn.IsValid()) line.Set(AnsiStr("qrn"), Val(qrn));
  return Val2JSONStr(Val(line), true);
}

// ---------------------------------------------------------------------------------------------------
// The report forms

bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                  const KVMap& fields, ReportEventMode mode, ReportEventType type, ReportEventCategory category,
                  bool nest, bool install) {
  return ReportFromCaller(source, component, id, message, &fields, mode, type, category, nest, install);
}

bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                  const KVMap& fields, ReportEventType type, ReportEventCategory category, bool nest, bool install) {
  return ReportFromCaller(source, component, id, message, &fields, ReportModeFull, type, category, nest, install);
}

bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                  ReportEventMode mode, ReportEventType type, ReportEventCategory category, bool install) {
  return ReportFromCaller(source, component, id, message, nullptr, mode, type, category, false, install);
}

bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                  ReportEventType type, ReportEventCategory category, bool install) {
  return ReportFromCaller(source, component, id, message, nullptr, ReportModeFull, type, category, false, install);
}

bool ReportEventA(const AnsiStr& source, const AnsiStr& message, ReportEventMode mode, ReportEventType type,
                  ReportEventCategory category, bool install) {
  // The empty component and the id 0 leave the event id empty, so the text begins with the message
  // itself.
  return ReportFromCaller(source, AnsiStr(), 0, message, nullptr, mode, type, category, false, install);
}

bool ReportEventA(const AnsiStr& source, const AnsiStr& message, ReportEventType type, ReportEventCategory category,
                  bool install) {
  return ReportFromCaller(source, AnsiStr(), 0, message, nullptr, ReportModeFull, type, category, false, install);
}

bool ReportEventA(const AnsiStr& component, DWORD id, const AnsiStr& message, const KVMap& fields,
                  ReportEventType type, ReportEventCategory category) {
  // The forms without a source always nest their fields under the component; those with a source
  // leave that choice to the caller.
  return ReportWithDefaultSource(component, id, message, &fields, type, category, true);
}

bool ReportEventA(const AnsiStr& component, DWORD id, const AnsiStr& message, ReportEventType type,
                  ReportEventCategory category) {
  return ReportWithDefaultSource(component, id, message, nullptr, type, category, false);
}

bool ReportEventA(const AnsiStr& message, ReportEventType type, ReportEventCategory category) {
  return ReportWithDefaultSource(AnsiStr(), 0, message, nullptr, type, category, false);
}

// Gives the layout of a written event, message above fields, without reporting anything.
AnsiStr BuildEvent(const AnsiStr& message, const KVMap& fields) {
  return ComposeText(AnsiStr(), AnsiStr(), message, Dic2Text(fields, AnsiStr()));
}

// ---------------------------------------------------------------------------------------------------
// Settings, sources and targets

void SetEventSource(const AnsiStr& source) { Settings().source = source; }
// The reference is to the live setting, so it shows later changes. DefaultSource returns a copy
// instead, which a report can keep.
const AnsiStr& GetEventSource() { return Settings().source; }
void SetEventMessageFile(const AnsiStr& path) { Settings().messageFile = path; }
const AnsiStr& GetEventMessageFile() { return Settings().messageFile; }

void SetEventVersion(const char* version, const char* build) {
  Settings().version = AnsiStr(version);
  Settings().build = AnsiStr(build);
}

const AnsiStr& GetEventVersion() { return Settings().version; }
const AnsiStr& GetEventBuild() { return Settings().build; }

void InstallEventSource(const AnsiStr& source) {
  const AnsiStr file = GetEventMessageFile();
  // A source that is a path of keys, or a missing message file, is passed over silently.
  // SourceList::Get then still tries to register the source.
  if (!IsSingleKeyName(source) || !file.IsValid()) return;
  QivPlat::LastErrorKeeper keepLastError;
  // Types error, warning and information; the seven categories of the message table.
  RegWriteInt(kSourcesKey, source.GetStr(), "TypesSupported", 7, true);
  // The 7 here is a count. The 7 of TypesSupported is a set of bits: error 1, warning 2 and
  // information 4.
  RegWriteInt(kSourcesKey, source.GetStr(), "CategoryCount", 7, true);
  RegWriteStr(kSourcesKey, source.GetStr(), "CategoryMessageFile", file);
  RegWriteStr(kSourcesKey, source.GetStr(), "EventMessageFile", file);
}

void RemoveEventSource(const AnsiStr& source) {
  // An empty name or one like "A\B" would address something other than a direct child of the
  // sources' key. A handle already in the source list is not affected by the removal.
  if (!IsSingleKeyName(source)) return;
  Registry(AnsiStr(kSourcesKey)).RemoveKey(source);
}

// Reads the environment once and keeps the answer, so later changes of LOGTYPE have no effect. The
// value -1 means not yet decided. The second look under the lock keeps a thread that waited from
// deciding again.
LogType GetLogType() {
  const int known = g_logType.load(std::memory_order_acquire);
  if (known >= 0) return static_cast<LogType>(known);
  DiagnosticsLock hold;
  int type = g_logType.load(std::memory_order_relaxed);
  if (type >= 0) return static_cast<LogType>(type);
  type = LogTypeSystem;
  const AnsiStr value = GetEnvValue(AnsiStr("LOGTYPE"));
  if (value.IsValid()) {
    if (AnsiStr::Compare(value.GetStr(), "system", true) == 0) {
      type = LogTypeSystem;
    } else if (AnsiStr::Compare(value.GetStr(), "stdout", true) == 0) {
      type = LogTypeStdOut;
    } else if (AnsiStr::Compare(value.GetStr(), "stderr", true) == 0) {
      type = LogTypeStdErr;
    } else {
      AnsiStr line("GetLogType: Unknown type [");
      line += value;
      line += ']';
      // An unknown value such as "file" traces "GetLogType: Unknown type [file]" and leaves the
      // system's log as the target. The result is then stored, so the alert is not repeated with
      // every event.
      TraceAlert(4, line.GetStr());
    }
  }
  g_logType.store(type, std::memory_order_release);
  return static_cast<LogType>(type);
}

// Once the stream exists this is a single atomic load without the lock. Null means that the stream
// could not be allocated, and WriteEvent then returns false.
WriteStream* GetStdOutStream() {
  if (WriteStream* stream = __atomic_load_n(&g_stdOut, __ATOMIC_ACQUIRE)) return stream;
  return MakeStdStream(g_stdOut, StdOutput);
}

WriteStream* GetStdErrStream() {
  if (WriteStream* stream = __atomic_load_n(&g_stdErr, __ATOMIC_ACQUIRE)) return stream;
  return MakeStdStream(g_stdErr, StdError);
}

HANDLE EventSourceHandles::GetEventSourceHandle(const AnsiStr& source, bool install) {
  SourceList* list = g_sources.Get();
  return list != nullptr ? list->Get(source, install) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The library's own events

namespace Internal {
namespace {

// Marks that no sink is installed: events take the report path.
class DefaultEventSink final : public IEventSink {
 public:
  // RaiseEvent compares the current sink with this object's address and takes the report path
  // instead of calling it. The object exists so that the current sink is never null.
  bool ReportEvent(const char*, DWORD, const char*, ReportEventCategory, ReportEventType, const EventField*,
                   unsigned) override {
    return false;
  }
};

DefaultEventSink defaultSink;
std::atomic<IEventSink*> currentSink{&defaultSink};

}  // namespace

// Null restores the default, and null is also what is returned when the default was in place, so
// the result can be passed back later to undo the change. The sink is not owned: it must outlive
// every event that may still reach it, including one on a thread that has already loaded the
// pointer.
IEventSink* SetEventSink(IEventSink* sink) {
  IEventSink* previous = currentSink.exchange(sink != nullptr ? sink : &defaultSink, std::memory_order_acq_rel);
  return previous == &defaultSink ? nullptr : previous;
}

bool RaiseEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                ReportEventType type, const EventField* fields, unsigned fieldCount) {
  QivPlat::LastErrorKeeper keepLastError;
  if (fields == nullptr) fieldCount = 0;
  IEventSink* sink = currentSink.load(std::memory_order_acquire);
  // An installed sink replaces the whole report: no telemetry, echo or event is made here. The
  // depth guard does not cover it either, so a sink that raises events is called again. It gets
  // empty texts in place of null ones.
  if (sink != &defaultSink) {
    return sink->ReportEvent(component != nullptr ? component : "", id, message != nullptr ? message : "", category,
                             type, fields, fieldCount);
  }
  // The guard covers the making of the record too: a string that cannot be allocated there raises
  // its own event, which must not start another report.
  ReportScope scope;
  if (scope.Ignored()) return false;
  KVMap map;
  for (unsigned i = 0; i < fieldCount; ++i) {
    // A field without a name has no key and is skipped. When a field has a text, its number is
    // ignored.
    if (fields[i].name == nullptr) continue;
    if (fields[i].text != nullptr) {
      map.Set(AnsiStr(fields[i].name), Val(AnsiStr(fields[i].text)));
    } else {
      map.Set(AnsiStr(fields[i].name), Val(static_cast<long long>(fields[i].value)));
    }
  }
  bool install = false;
  const AnsiStr source = DefaultSource(install);
  // The fields are always nested, so those of the library's own events appear under the lower-case
  // component.
  return Report(scope, source, AnsiStr(component), id, AnsiStr(message), &map, ReportModeFull, type, category, true,
                install);
}

}  // namespace Internal
}  // namespace QivGuiBase
