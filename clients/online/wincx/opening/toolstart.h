// Starting a document's tool without tracking it, once the tool policy allows it.
#pragma once

#include "plat/types.h"

namespace Monitoring {
class MonTransaction;
}
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The policy's answer when it refuses; else the file opened with the verb and not waited for; a
// start that fails gives the system's HRESULT.
HRESULT ExecUntracked(QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb);
HRESULT ExecUntracked(const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& message,
                      const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb);

// Opens the file (with the parameters and the verb where given) as the desktop does, shown normally;
// a failure gives the system's HRESULT.
HRESULT ShellOpen(const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& message,
                  const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& parameters,
                  const QivGuiBase::AnsiStr& verb);

}  // namespace CX
