// The conflict record and the pending user action that a document's object key may hold, tested
// and reset by their owners once the user has settled them (or a fresh edit load replaces them).
//
//   <object key>\conflict   "cleanpoint" REG_SZ: a conflict with the server is pending
//   <object key>            "detailsaction", "detailsactionargument": the action the bulletin offers
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// A non-empty "cleanpoint" in the key's "conflict" subkey; false for an empty key path.
bool HasPendingConflict(const QivGuiBase::AnsiStr& key);
// Removes the key's "conflict" subkey; nothing for an empty key path.
void UnmarkConflict(const QivGuiBase::AnsiStr& key);
// Deletes the key's "detailsaction" and "detailsactionargument"; nothing for an empty key path.
void UnmarkDetailsAction(const QivGuiBase::AnsiStr& key);

}  // namespace CX
