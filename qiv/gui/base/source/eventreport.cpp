// The path of an event from the code that raises it to its sink.
#include "qiv/gui/base/include/eventreport.h"

#include <atomic>

#include "plat/error.h"

namespace QivGuiBase {
namespace Internal {
namespace {

// WAITING: the event log, the LOGTYPE stream writers, the trace echo and the telemetry hand-off are
// not built yet. Until they are, an event nobody installed a sink for is dropped, and the caller is
// told so (false) rather than led to believe it was written.
class DefaultEventSink final : public IEventSink {
 public:
  bool ReportEvent(const char*, DWORD, const char*, ReportEventCategory, ReportEventType, const EventField*,
                   unsigned) override {
    return false;
  }
};

DefaultEventSink defaultSink;
std::atomic<IEventSink*> currentSink{&defaultSink};

}  // namespace

IEventSink* SetEventSink(IEventSink* sink) {
  IEventSink* previous = currentSink.exchange(sink != nullptr ? sink : &defaultSink, std::memory_order_acq_rel);
  return previous == &defaultSink ? nullptr : previous;
}

bool RaiseEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                ReportEventType type, const EventField* fields, unsigned fieldCount) {
  QivPlat::LastErrorKeeper keepLastError;
  if (fields == nullptr) fieldCount = 0;
  IEventSink* sink = currentSink.load(std::memory_order_acquire);
  return sink->ReportEvent(component != nullptr ? component : "", id, message != nullptr ? message : "", category,
                           type, fields, fieldCount);
}

}  // namespace Internal
}  // namespace QivGuiBase
