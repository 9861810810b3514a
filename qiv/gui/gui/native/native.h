// Starting programs: the run restrictions of the Explorer policy, new processes, the check of a
// known process and window, and the plain start functions.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"

struct HWND__;

namespace QivGuiGui {

// The status of a document start. On input, kNatExclusive asks for exclusive preparation and for the
// document file to be deleted when its tracking ends.
using NatStatus = int;
constexpr NatStatus kNatStarted = 0;
constexpr NatStatus kNatStartFailed = 1;
constexpr NatStatus kNatInvalidParameters = 2;
constexpr NatStatus kNatRefused = 3;
constexpr NatStatus kNatExclusive = 4;

// False when the "DisallowRun" list names the program file (".exe" added to a name without a dot)
// or a "RestrictRun" list is in force and does not name it; compared without case.
QIVGUI_API bool NatCheckRestriction(const QivGuiBase::AnsiStr& name);

// Starts the command line as a process of its own (no shell, no inherited handles): shown with the
// busy cursor or hidden without it. With allowForeground the process may take the foreground and
// the call waits up to 5000 ms for it to become input-idle. The process id (all bits set for an id
// of 0) with events 2105, or 0 with event 2106. processHandle, when given, receives the handle.
QIVGUI_API unsigned long NatCreateProcess(const QivGuiBase::AnsiStr& command, const char* directory, bool show,
                               bool allowForeground, HANDLE* processHandle);

// Opens the document through the shell with the verb (the shell's default verb when empty), shown,
// waiting for the program to become input-idle. True with status 0 and, when a process came back, its
// id and handle (the handle closed when not asked for); false with status 1, 1 for an empty document
// and event 2118 for a failed shell execution.
QIVGUI_API bool NatShellExecute(const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                                unsigned long* processId, HANDLE* processHandle);

// The process id when it is running (and owns the window, when one is given; an id of 0 then takes
// the window's owner), else 0. processHandle, when given, receives a handle to it.
QIVGUI_API unsigned long NatValidateProcess(unsigned long processId, HWND__* window, HANDLE* processHandle);

// The plain starts. The forms with an exit code wait for the end while dispatching the thread's
// messages (all input with allMessages, else paints, posts and sends) and give false for an exit code
// of 259, which cannot be told from a process still running.
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& directory, bool show,
                        bool allowForeground);
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& directory, bool show,
                        bool allMessages, unsigned& exitCode);
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& directory, bool show);
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command);
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command, unsigned& exitCode);
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command, bool show, bool allMessages, unsigned& exitCode);
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command, bool show);
// A console program with its output captured (System::Exec); error becomes 0 or the last error.
QIVGUI_API bool NatExec(const QivGuiBase::AnsiStr& command, const QivGuiBase::Store<QivGuiBase::AnsiStr>& environment,
                        int& error, int& exitCode, QivGuiBase::AnsiStr& output, QivGuiBase::AnsiStr& errors,
                        unsigned flags);

class NatNotify;

// Opens a document (or runs a custom command) with the verb ("verb:option" gives the option for %2
// and %*) in the program its association and the policies choose: attaching to a known process, by
// the shell when the type has no command, by DDE, or as a new process. processId and window are a
// known instance (notify may fill them in); status becomes 1 (start failed), 2 (invalid parameters)
// or 3 (refused by policy) on failure; processIdOut and processHandle receive the application;
// configId the program's configuration id and document the document opened (empty for a custom
// command line).
QIVGUI_API bool NatProcess(unsigned long& processId, HWND__*& window, NatNotify& notify,
                           const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file,
                           const QivGuiBase::AnsiStr& verb, NatStatus* status, bool show, unsigned long* processIdOut,
                           HANDLE* processHandle, QivGuiBase::AnsiStr& configId, QivGuiBase::File& document);
// The untracked opens: the default verb, "print" and "printto" with the printer.
QIVGUI_API bool NatOpen(const QivGuiBase::AnsiStr& file);
QIVGUI_API bool NatPrint(const QivGuiBase::AnsiStr& file);
QIVGUI_API bool NatPrintTo(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& printer);

namespace NatInternal {
// The per-application tuning values below HKEY_COMPANY "Process Parameters", in the subkey named by
// the DDE service or the configuration id. A DWORD value is read as REG_DWORD; a count as decimal
// text, where anything that is no unsigned decimal number gives the default.
QIVGUI_API unsigned ReadProcessDword(const QivGuiBase::AnsiStr& application, const char* name, unsigned def);
QIVGUI_API unsigned ReadProcessCount(const QivGuiBase::AnsiStr& application, const char* name, unsigned def);
// "NoDDE" of the service: by default set for "msaccess", "winproj", "iexplore" and "folders".
QIVGUI_API bool ReadNoDde(const QivGuiBase::AnsiStr& service);

// The wait of the exit-code forms on a started process; the handle stays open.
QIVGUI_API bool WaitForExitCode(HANDLE process, const QivGuiBase::AnsiStr& command, bool allMessages, unsigned& exitCode);
}  // namespace NatInternal

}  // namespace QivGuiGui
