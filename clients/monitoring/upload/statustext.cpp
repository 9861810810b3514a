#include "clients/monitoring/upload/statustext.h"

#include "qiv/gui/gui/control/control.h"

namespace Monitoring {

void ShowStatusText(QivGuiGui::BaseText* control, const QivGuiBase::AnsiStr& text) {
  if (!control) return;
  if (text.GetLen() == 0)
    control->Clear();
  else
    control->SetText(text);
}

}  // namespace Monitoring
