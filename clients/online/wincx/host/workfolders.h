// The document members that exchange files with the Office add-in through a working folder: the
// client makes a folder below its data folder "Import", "Report" or "Export", names it in the action,
// and hands the result file the add-in wrote there (or the folder's path) back to the page. An
// import's folder is remembered as the window key's "target" from its first step to its conclusion.
#pragma once

#include "clients/online/wincx/host/documentcall.h"

namespace CX {

// "[%03ld]%s" of index and suffix in the folder as the answer text; a negative index answers the
// folder's path. A file that cannot be read answers an empty text, or fails with STG_E_UNKNOWN and
// the read error as message when it must exist.
HRESULT ReadResultFile(bool mustExist, QivGuiBase::AnsiStr& message, VARIANT* result,
                       const QivGuiBase::AnsiStr& folder, long index, const char* suffix);

// Whether the path names a folder directly below one of the data folders "Import", "Report" and
// "Export" (its normalised form, without a link in its place): only such a folder is removed.
bool IsWorkingFolder(const QivGuiBase::AnsiStr& path);
// Removes the working folder with its content when it exists (a path that names no working folder is
// traced and left alone).
void RemoveWorkingFolder(const QivGuiBase::AnsiStr& path);
// The same for the window key's "target", whose subkey goes in any case.
void RemoveImportTarget(const QivGuiBase::Registry& windowKey, const QivGuiBase::AnsiStr& target);

// The handlers; each reads the window's source first and answers through AssignExceptionInformation.
HRESULT ProcessImport(const DocumentCall& call);
HRESULT ReportProperties(const DocumentCall& call);
HRESULT AssignContent(const DocumentCall& call);
HRESULT ExportDocumentTree(const DocumentCall& call);

}  // namespace CX
