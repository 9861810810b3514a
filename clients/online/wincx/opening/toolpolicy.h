// Whether the client may start the application that opens a downloaded document: never the document
// itself, nothing from the client's own file area, no script host or interpreter, and, by default,
// only well-known programs or those the user approved ("Process Parameters" of the company key).
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The key of the policy: "Security" there, "DisallowRun" and "AllowRun" in a subkey per program.
QivGuiBase::Registry ToolPolicyKey();

// Programs that run scripts or edit the registry; names without extension, any case.
bool IsScriptHost(const QivGuiBase::AnsiStr& program);
// Programs allowed without approval in the white-list mode.
bool IsWellKnownViewer(const QivGuiBase::AnsiStr& program);

// 0 when the tool may run; E_ACCESSDENIED when refused; E_ABORT without a usable application or while
// the user's approval is pending (the question is then asked on a thread of its own).
HRESULT IsToolAllowed(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb, QivGuiBase::AnsiStr& message);

// Asks the user, in a topmost box on a detached thread, whether the program may open documents from
// now on; Yes writes its "AllowRun" 1. False when the thread cannot be started.
bool ConfirmThirdPartyTool(const QivGuiBase::AnsiStr& question, const QivGuiBase::AnsiStr& program);

}  // namespace CX
