// How an import finds out which of its items exist on the server: the records of a PROPFIND's
// multistatus, their meeting with the items, the size limits and their texts. The session's side
// (the confirmation, the scans, the conflicts) is in contextmembers.h.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/importitem.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {

// One "response" element; the record stays empty unless its first "propstat" says
// "HTTP/1.1 200 OK". Every occurrence of urlArgs leaves the href, which is then cut to the path below
// the import target.
ImportMatch ReadImportMatch(QivOssXml::CXmlNode& response, const QivGuiBase::AnsiStr& urlArgs);
// The href's part below the import target: after the first "]" and the slash that follows, else
// after the first "%5D" (any case) and its slash, else after the first "/" behind "webdav".
QivGuiBase::AnsiStr CutImportHref(const QivGuiBase::AnsiStr& href);
// Decimal units ("999 B", "1 KB", "1.2 MB" with the user's decimal separator), one decimal
// truncated and left out when it is 0.
QivGuiBase::AnsiStr FormatByteSize(uint64_t bytes);
// The answer of a PROPFIND for the item at the depth, with its records.
void EvaluateImportMatches(CommonImport& session, ImportSourceItem* item, int depth, uint32_t status,
                           const std::vector<ImportMatch>& records);

}  // namespace CX
