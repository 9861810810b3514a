#include "clients/monitoring/upload/statustext.h"

#include <atomic>

#include "qiv/gui/base/diagnostics/trace.h"

namespace Monitoring {

void ShowStatusText(QivGuiGui::BaseText* control, const QivGuiBase::AnsiStr&) {
  if (!control) return;
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  QivGuiTrace::TraceMsg(4096, 4, __FILE__, __LINE__, "|amIO|status     |no text controls in this build|");
}

}  // namespace Monitoring
