// The upload's optional status controls (state, data, result), text controls of the windowing
// library that a support window shows.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {
class BaseText;
}

namespace Monitoring {

// Sets (or, with an empty text, clears) the control's text; null: nothing.
void ShowStatusText(QivGuiGui::BaseText* control, const QivGuiBase::AnsiStr& text);

}  // namespace Monitoring
