// Signed arithmetic on decimal texts, the layer of Number between its operators and the digit
// kernels (digits.h). A decimal text is the normal form of a Number; the empty text is no number and
// gives the empty text.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// a - b, exact, in normal form.
QIVGUI_API AnsiStr SubtractDecimal(const AnsiStr& a, const AnsiStr& b);

// A non-negative decimal text without its leading zeros (one kept before the point), its trailing
// fraction zeros and a point that nothing follows; a text of zeros gives "0".
AnsiStr NormalizeDecimal(const AnsiStr& text);

}  // namespace QivGuiBase
