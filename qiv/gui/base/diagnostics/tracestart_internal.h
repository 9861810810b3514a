// The trace facility's process-wide objects, built in the library's fixed start-up order. Internal to
// the library.
#pragma once

namespace QivGuiTrace {
namespace Internal {

void BuildTraceFileLock();
void BuildTraceSwitch();  // tracing on; its destruction at process end switches it off
void BuildTraceProcessContext();  // the shared field word and the slot of the per-thread records

}  // namespace Internal
}  // namespace QivGuiTrace
