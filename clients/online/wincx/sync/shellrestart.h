// The shell extension's elevated overlay registration and the restart of Explorer, which only loads
// new overlays when its processes start anew. Plain blocking functions, called from an engine thread.
#pragma once

#include <vector>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The extension's library as installed for the machine: the program's folder, else the machine-wide
// setups key's "LibPath"; empty unless that file exists, belongs to root and nobody else may write it
// (a per-user installation has no elevated registration). The per-user settings only ask for it.
QivGuiBase::AnsiStr InstalledShellExtensionLibrary();

// Runs regsvr32 elevated on the installed library and waits for it; true when it ran.
bool RunDllInstallElevated();
// Ends Explorer (every process when all, else those that loaded the extension) and waits for a new
// shell; true when none ran with the extension or the restart completed.
bool TerminateExplorer(bool all);

// The processes whose program is image (ignoring case) and, with a module name, that loaded
// module + ".dll"; the HRESULT of the process walk.
HRESULT GetShellProcesses(QivGuiBase::AnsiStr& error, const WCHAR* image, const char* module,
                          std::vector<DWORD>& processes);
// Ends the processes in order; the first failure stops and is returned; S_FALSE for none.
HRESULT TerminateProcesses(QivGuiBase::AnsiStr& error, const std::vector<DWORD>& processes);
// Polls every 500 ms, at most 2 x seconds times, until no ended process is listed among the shell's
// processes (and, unless emptyAllowed, a shell runs again); ERROR_TIMEOUT when the polls run out.
HRESULT CheckShellProcesses(QivGuiBase::AnsiStr& error, const std::vector<DWORD>& processes, bool emptyAllowed,
                            unsigned seconds);

}  // namespace CX
