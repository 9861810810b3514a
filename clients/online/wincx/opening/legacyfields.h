// The hand-over of an opened document's legacy fields and field identities to the Office add-in:
// one request of the three quoted texts (file, legacy fields, identities) with code 301
// "OX-DocumentWriteLegacyFields" to every window of the add-in's notification class. A spreadsheet
// of the legacy format (extension "xls", any case) with legacy fields is given 2000 ms first, so
// that its application has the document settled before the add-in writes into it.
#pragma once

#include <functional>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr unsigned kLegacyFormatWaitMs = 2000;

// step (may be empty) hears each step as it begins: "await legacy format", "write legacy fields",
// "update identities". Nothing is sent when both texts are empty.
void SendLegacyFields(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& legacyFields,
                      const QivGuiBase::AnsiStr& identities, const std::function<void(const char*)>& step);

}  // namespace CX
