// File associations as the shell reads them, with the product's own class overrides first: the
// command of a document type's verb, its COM tool, package and DDE values; and new, empty documents
// of a file type from the type's "ShellNew" registry data, as the Explorer's "New" menu makes them.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/registry/registry.h"

struct HICON__;

namespace QivGuiGui {

// True when the document exists afterwards, made from the ShellNew data of its extension's type (the
// ProgID's key before the class key) and its "Command"; else false with the last error.
QIVGUI_API bool NatCreateNew(const QivGuiBase::File& document);

// The command line of the file's type for the verb (used as one key name): true with the program's
// configuration id, the program, the document (the file), the program's arguments and the command
// line. A command that runs the document itself leaves the configuration id and tool unset. False,
// with everything but the command line emptied, when the type has no command for the verb.
QIVGUI_API bool NatGetCommand(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb,
                              QivGuiBase::AnsiStr& configId, QivGuiBase::AnsiStr& tool, QivGuiBase::AnsiStr& document,
                              QivGuiBase::AnsiStr& arguments, QivGuiBase::AnsiStr& commandLine);
// The program that opens files of the extension (without dot) with the verb: the program of its
// command (a rundll32 host replaced by its DLL), else its COM tool; empty when there is none.
QIVGUI_API QivGuiBase::File NatGetTool(const QivGuiBase::AnsiStr& extension, const QivGuiBase::AnsiStr& verb);
// "print" for an empty printer, else "printto:" and the printer.
QIVGUI_API QivGuiBase::AnsiStr NatGetPrintVerb(const QivGuiBase::AnsiStr& printer);
// The shell's icon of the file's type (the file need not exist), large or small; the caller destroys
// it. Null when there is none.
QIVGUI_API HICON__* NatGetIcon(const QivGuiBase::AnsiStr& file, bool large);

namespace NatInternal {
// The association of one verb: the command pair of DDE is the default value and "ifexec" of ddeexec.
struct NatDdeOutputs {
  QivGuiBase::AnsiStr* service = nullptr;
  QivGuiBase::AnsiStr* topic = nullptr;
  QivGuiBase::AnsiStr* command = nullptr;
  QivGuiBase::AnsiStr* startCommand = nullptr;
  bool Wanted() const { return service != nullptr || topic != nullptr || command != nullptr || startCommand != nullptr; }
};

// The command template of the extension's (without dot) verb from the first ProgID candidate that
// has one (or a COM tool, when comTool is given), each tried below HKEY_COMPANY "Classes" before
// HKEY_CLASSES_ROOT. Candidates: the user's choice, the application, the only OpenWithProgids value
// of the FileExts key, the class key's default value and its only OpenWithProgids value, each
// followed by its CurVer chain.
QIVGUI_API QivGuiBase::AnsiStr NatReadAssociation(const QivGuiBase::AnsiStr& extension, const QivGuiBase::AnsiStr& verb,
                                                  QivGuiBase::AnsiStr& packageId, QivGuiBase::File* comTool,
                                                  const NatDdeOutputs& dde);
// Appends a ProgID not yet listed (without case) and its CurVer chain below root.
QIVGUI_API void CollectProgid(const QivGuiBase::Registry& root, const QivGuiBase::AnsiStr& progId,
                              const QivGuiBase::AnsiStr& fileId, QivGuiBase::Store<QivGuiBase::AnsiStr>& candidates);
// The command template of the ProgID's verb key below root; the outputs are touched only when the
// verb key exists.
QIVGUI_API QivGuiBase::AnsiStr NatReadRegistry(const QivGuiBase::Registry& root, const QivGuiBase::AnsiStr& progId,
                                               const QivGuiBase::AnsiStr& verb, QivGuiBase::AnsiStr& packageId,
                                               QivGuiBase::File* tool, const NatDdeOutputs& dde);
// "tool|..|arg|..|name|..|clsid|.." of a registered COM class; tool, when given, gets its server.
QIVGUI_API QivGuiBase::AnsiStr NatDescribeComServer(const QivGuiBase::AnsiStr& clsid, QivGuiBase::File* tool);
QIVGUI_API QivGuiBase::AnsiStr GetApplicationProgid(const QivGuiBase::Registry& key);
QIVGUI_API QivGuiBase::AnsiStr GetOpenWithProgid(const QivGuiBase::Registry& key);
// The separator line of a phase in the traces.
QIVGUI_API void TracePhase(const char* phase);

// Applies the ShellNew data below key; true when a method was found there (the file may still be
// missing: a template not found, a failed write, a "Command" that writes nothing).
QIVGUI_API bool NatCreateNew(const QivGuiBase::Registry& key, const QivGuiBase::File& document);
}  // namespace NatInternal

}  // namespace QivGuiGui
