// Event reports: numbered, typed and categorised records of noteworthy failures and happenings.
//
// One event goes to up to three places: the event log of its source (the default) or, chosen once
// per process by the option LOGTYPE ("system", "stdout", "stderr"), one JSON line on standard output
// or standard error; the trace, unless its category is Trace; and the telemetry runtime, always.
//
// The event log is the platform's: one JSON line per event in QIVPLAT_HOME/eventlog/<source>.jsonl.
// A source is registered in the event log (and, when asked, installed under HKEY_LOCAL_MACHINE) on
// its first event; a source that cannot be registered is not tried again, and its events are lost
// for every target.
//
// An event raised on a thread that is already writing one (a string that cannot be allocated while
// the writer builds its text, say) is only passed to telemetry and gives false, so a report can
// never recurse without end; other threads are not affected.
//
// The echo of an error event in the trace goes through the trace's message path, so it shows a
// trace message box where the trace settings ask for one.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/files/stream.h"
#include "plat/sync.h"
#include "plat/types.h"

namespace QivGuiBase {

// Other values count as errors, with the JSON level "unknown".
enum ReportEventType : int {
  ReportEventError = 0,
  ReportEventWarning = 1,
  ReportEventInformation = 2,
  ReportEventNotice = 3,
};

// The numbers are the event-log category numbers.
enum ReportEventCategory : int {
  ReportCategoryNone = 0,
  ReportCategoryUnknown = 1,
  ReportCategoryInternal = 2,
  ReportCategoryTrace = 3,
  ReportCategoryMessage = 4,
  ReportCategoryApplication = 5,
  ReportCategoryInstallation = 6,
  ReportCategoryPerformance = 7,
};

// 0 adds the process fields and the version to the event; 1 writes only what the caller gives.
enum ReportEventMode : int {
  ReportModeFull = 0,
  ReportModeBare = 1,
};

enum LogType : int {
  LogTypeSystem = 0,  // the event log
  LogTypeStdOut = 1,
  LogTypeStdErr = 2,
};

// The record of one event as the writer sees it. The exported report forms fill only the message and
// the fields; the writer fills the rest on its own copy.
class QIVGUI_API EventDic {
 public:
  EventDic() = default;
  EventDic(const AnsiStr& text, const KVMap& values) : message(text), fields(values) {}

  // The caller's fields, the extra fields, "processid", "processname", "threadid" (each when set),
  // then the appended fields; a repeated key keeps its first place and takes the last value.
  KVMap GetMergedFields() const;
  // The JSON object of the standard-stream targets, on one line.
  AnsiStr GetJSON() const;

  AnsiStr message;
  AnsiStr heading;    // written before the message with ": " when not empty
  AnsiStr level;      // the JSON level
  AnsiStr timestamp;  // the JSON "@timestamp"
  AnsiStr eventId;    // "QIVGUI-00801"
  DWORD processId = 0;
  AnsiStr processName;
  DWORD threadId = 0;
  KVMap fields;
  KVMap extraFields;     // written after the caller's fields
  KVMap appendedFields;  // written after the process fields; gets "version"
};

// The forms of a report. All give true when the event was written to its target (event log or
// stream). "nest": when the component and the fields are both given, the fields are written as one
// dictionary named after the component in lower case ("qivgui.length1: 10"). "install": the source
// is installed in the event log's registry on its first event (writing there needs administrative
// rights; without them the events are still written).
QIVGUI_API bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                             const KVMap& fields, ReportEventMode mode, ReportEventType type,
                             ReportEventCategory category, bool nest, bool install);
QIVGUI_API bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                             const KVMap& fields, ReportEventType type, ReportEventCategory category, bool nest,
                             bool install);
QIVGUI_API bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                             ReportEventMode mode, ReportEventType type, ReportEventCategory category, bool install);
QIVGUI_API bool ReportEventA(const AnsiStr& source, const AnsiStr& component, DWORD id, const AnsiStr& message,
                             ReportEventType type, ReportEventCategory category, bool install);
QIVGUI_API bool ReportEventA(const AnsiStr& source, const AnsiStr& message, ReportEventMode mode,
                             ReportEventType type, ReportEventCategory category, bool install);
QIVGUI_API bool ReportEventA(const AnsiStr& source, const AnsiStr& message, ReportEventType type,
                             ReportEventCategory category, bool install);
// The forms without a source write under the default source: the event source when one is set,
// otherwise the program's module name in upper case, which is then installed on first use.
QIVGUI_API bool ReportEventA(const AnsiStr& component, DWORD id, const AnsiStr& message, const KVMap& fields,
                             ReportEventType type, ReportEventCategory category);
QIVGUI_API bool ReportEventA(const AnsiStr& component, DWORD id, const AnsiStr& message, ReportEventType type,
                             ReportEventCategory category);
QIVGUI_API bool ReportEventA(const AnsiStr& message, ReportEventType type, ReportEventCategory category);

// The message, a line feed when both the message and the fields text are not empty, and the fields
// text.
QIVGUI_API AnsiStr BuildEvent(const AnsiStr& message, const KVMap& fields);

// Process-wide settings of the reports.
QIVGUI_API void SetEventSource(const AnsiStr& source);
QIVGUI_API const AnsiStr& GetEventSource();
QIVGUI_API void SetEventMessageFile(const AnsiStr& path);
QIVGUI_API const AnsiStr& GetEventMessageFile();
// The "version" field is version "." build, "23.0.3.0" until changed.
QIVGUI_API void SetEventVersion(const char* version, const char* build);
QIVGUI_API const AnsiStr& GetEventVersion();
QIVGUI_API const AnsiStr& GetEventBuild();

// Registers the source below the event log's key of HKEY_LOCAL_MACHINE with the event message file
// (nothing for an empty name or an empty message file, or a name that is not a single key name);
// failures are not reported.
QIVGUI_API void InstallEventSource(const AnsiStr& source);
// Removes the source's key with all its values.
QIVGUI_API void RemoveEventSource(const AnsiStr& source);

// The target chosen by LOGTYPE, read once per process; an unknown word is traced once and gives the
// event log.
QIVGUI_API LogType GetLogType();

// The C run time's standard output and standard error as text writers, each made once; null only
// when it could not be made.
QIVGUI_API WriteStream* GetStdOutStream();
QIVGUI_API WriteStream* GetStdErrStream();

// The event-log handles of the sources that reported, one per source for the life of the process.
class QIVGUI_API EventSourceHandles {
 public:
  // The source's handle, registered (and installed when asked) on its first use; null when it could
  // not be registered, then and for every later use.
  static HANDLE GetEventSourceHandle(const AnsiStr& source, bool install);
};

namespace Internal {

// One named field of an event: a number, or a text when text is not null.
struct EventField {
  const char* name;
  long long value;
  const char* text = nullptr;
};

// Receives every event the library raises. The texts and the field list belong to the caller and are
// valid only during the call.
class QIVGUI_API IEventSink {
 public:
  // Returns whether the event was written somewhere.
  virtual bool ReportEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                           ReportEventType type, const EventField* fields, unsigned fieldCount) = 0;

 protected:
  ~IEventSink() = default;
};

// Installs the sink that receives events from now on and returns the one it replaces; null puts
// back the default sink, which writes the report. The caller keeps the sink alive while events may still be raised through it.
QIVGUI_API IEventSink* SetEventSink(IEventSink* sink);

// Raises one event of the library's own code: to the installed sink, or, by default, as the report
// form without a source, with the fields nested under the component. Keeps the caller's last error.
// Returns whether the event was written.
QIVGUI_API bool RaiseEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                           ReportEventType type, const EventField* fields = nullptr, unsigned fieldCount = 0);

}  // namespace Internal
}  // namespace QivGuiBase

namespace QivGuiTrace {
// The diagnostics lock: the one-time LOGTYPE value and the standard-stream writers of the event reports.
QIVGUI_API CRITICAL_SECTION& GetTraceLock();
}  // namespace QivGuiTrace
