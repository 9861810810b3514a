// Event reports: numbered, typed and categorised records of noteworthy failures.
//
// What exists so far is the path by which the library's own code raises an event (RaiseEvent) and
// the sink that receives it. Writing events to the event log or to a standard stream, echoing them
// into the trace and passing them to telemetry is still waiting to be built: until then an event
// reaches an installed sink or nowhere.
#pragma once

#include "qiv/gui/base/include/export.h"
#include "plat/types.h"

namespace QivGuiBase {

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
// back the default sink. The caller keeps the sink alive while events may still be raised through it.
QIVGUI_API IEventSink* SetEventSink(IEventSink* sink);

// Hands one event to the installed sink. Keeps the caller's last error. Returns the sink's answer;
// false from the default sink, which does not write events anywhere yet.
QIVGUI_API bool RaiseEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                           ReportEventType type, const EventField* fields = nullptr, unsigned fieldCount = 0);

}  // namespace Internal
}  // namespace QivGuiBase
