// The small rules of opening a document: which extensions are refused, shown in the browser or word
// processors; the size and count texts of the bulletin; the extra request lines of a document
// download; and the project kinds that an entry's project items select.
#pragma once

#include <cstdint>

#include "clients/base/documents/docentry.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Extensions compared without case, without the dot.
bool IsRefusedExtension(const QivGuiBase::AnsiStr& extension);  // "url", "website", "lnk"
bool RunsInBrowser(const QivGuiBase::AnsiStr& extension);       // "htm", "html", "mht", "mhtml", "eml"
// 1 for "doc", "docx", "docm"; 2 for "sxw", "odt"; else 0.
int GetWordProcessorKind(const QivGuiBase::AnsiStr& extension);

// Empty below 1000 bytes, "1 KB" to 1499, else the kilobytes rounded, grouped by the locale.
QivGuiBase::AnsiStr MakeByteCountText(uint64_t count);
// Empty for 0, the singular row's text for 1, else the plural row's text with the grouped count.
QivGuiBase::AnsiStr MakeNumberText(uint32_t count, int32_t pluralRow, int32_t singularRow);

// Whether the "open" command of the extension's files runs a program of the office suite (which
// fills fields and text modules itself); false when the type has no command.
bool IsOfficeSuiteDocument(const QivGuiBase::AnsiStr& extension);
// The extra request lines of a document download, each ending in CR LF: the lock token's "If:",
// "X-QRN-CANSETFIELDS" and "X-QRN-CANEDITTEXTMODULES" where the document's kind takes them.
QivGuiBase::AnsiStr MakeDownloadRequestHeaders(const QivGuiBase::AnsiStr& lockToken,
                                               const QivGuiBase::AnsiStr& extension);

// The project kinds; all false unless the entry is a project.
bool ProjectIsMove(const DocEntryBase& entry);
bool ProjectIsUnzip(const DocEntryBase& entry);
bool ProjectIsFolder(const DocEntryBase& entry);
bool ProjectIsZip(const DocEntryBase& entry);
bool ProjectIsZipModified(const DocEntryBase& entry);

}  // namespace CX
