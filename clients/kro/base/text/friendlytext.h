// A text made safe as one file or folder name for the sync roots and object folders of the clients.
#pragma once

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

// Control characters 1-31 become blanks, and " * / : < > ? \ | their full-width forms (UTF-8). A
// result that is empty (unless allowEmpty), longer than maxBytes, begins with a blank or a dot, ends
// with one (above one byte) or is a reserved device name goes between square brackets, cut first at
// a character boundary to leave room for the brackets and up to three dots; maxBytes of 1 or less
// gives the empty text then.
KROBASE_API QivGuiBase::AnsiStr FriendlyText(const QivGuiBase::AnsiStr& text, unsigned maxBytes, bool allowEmpty);

}  // namespace KroBase
