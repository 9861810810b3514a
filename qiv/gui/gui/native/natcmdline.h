// The text work between a registry association and a started program: the verb key of a ProgID, the
// placeholders of a command template, the split of a command line into program file and arguments,
// the program search and the report of the DLL that rundll32 runs.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

// The trace category of the native integration.
constexpr unsigned kNatTraceCategory = 0x3000;

// The verb key under root\progId\shell. A named verb gives its key whether or not it exists; an
// empty one takes the first existing key of the shell key's default list (commas read as blanks) or
// of "open play edit preview", passing over keys marked "NeverDefault" or "ProgrammaticAccessOnly".
// Empty when none qualifies.
QIVGUI_API QivGuiBase::Registry NatSelectCommandVerb(const QivGuiBase::Registry& root, const QivGuiBase::AnsiStr& progId,
                                                     const QivGuiBase::AnsiStr& verb);

// Replaces %l %L %1 (document), %2 %* (option), %3..%9 and %u, each enclosed in double quotes or
// bare, in one pass; every other byte, an unknown % sequence too, is copied. The inserted texts are
// never read again. noPlaceholder, when given, becomes true when none of them occurred.
QIVGUI_API QivGuiBase::AnsiStr NatExpandCmdline(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& document,
                                                const QivGuiBase::AnsiStr& option, bool* noPlaceholder = nullptr);

// The command line to run, beginning with the quoted program file that was checked, or empty when
// no program file was found. tool receives the program file, arguments what follows it.
QIVGUI_API QivGuiBase::AnsiStr NatSplitCmdline(const QivGuiBase::AnsiStr& command, QivGuiBase::File& tool,
                                               QivGuiBase::AnsiStr& arguments, bool quiet);

// The program search; the name itself when nothing is found.
QIVGUI_API QivGuiBase::File NatSearchTool(const QivGuiBase::AnsiStr& name);

// The tool to report: for rundll32 the DLL it runs, else the tool unchanged.
QIVGUI_API QivGuiBase::File NatResolveTool(const QivGuiBase::File& tool, const QivGuiBase::AnsiStr& arguments);

namespace NatInternal {
// A level-1 (or level-n) trace line of the native integration.
QIVGUI_API void Trace(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace NatInternal

}  // namespace QivGuiGui
