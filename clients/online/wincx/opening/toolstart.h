// Starting a document's tool without tracking it, once the tool policy allows it.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The policy's answer when it refuses; else the file opened with the verb and not waited for; a
// start that fails gives the system's HRESULT.
HRESULT ExecUntracked(QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb);

}  // namespace CX
