// The upload's optional status controls (state, data, result). The text controls of the windowing
// library are not part of this build yet: a control handed in is not shown anything, and the first
// such call is traced, so that a caller sees why its control stays empty.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {
class BaseText;
}

namespace Monitoring {

// Sets (or, with an empty text, clears) the control's text; null: nothing.
void ShowStatusText(QivGuiGui::BaseText* control, const QivGuiBase::AnsiStr& text);

}  // namespace Monitoring
