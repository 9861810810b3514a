// Starting a document over DDE: the association's command to a running server, or the server
// started and sent its start command, and the partner brought to the front.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

// The partner's process id, 0 when nothing was executed (the caller then starts a process). The
// command pair is completed (each empty one takes the other) and expanded in place. processHandle,
// when given, receives a handle to the partner.
QIVGUI_API unsigned long NatExecDDE(const QivGuiBase::AnsiStr& service, const QivGuiBase::AnsiStr& topic,
                                    QivGuiBase::AnsiStr& ddeCommand, QivGuiBase::AnsiStr& startCommand,
                                    const QivGuiBase::AnsiStr& tool, const QivGuiBase::AnsiStr& toolArguments,
                                    const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& option,
                                    bool mayStart, HANDLE* processHandle);

}  // namespace QivGuiGui
