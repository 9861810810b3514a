// The PDF rendition of a server document that is edited here: after each save the document is
// exported into a work file that its active-documents entry records as "FilePDF", where the desktop
// client takes it. Whether one is made follows the configuration of the host and the document's
// encryption; an unwanted or failed rendition goes with its record.
#pragma once

#include "clients/office/export.h"
#include "plat/variant.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace OxAddIn {

class OfficeExtension;

class OXADDIN_API PdfExports {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;

  // Run for every saved document; documents without an entry get nothing.
  static void UpdateExports(OfficeExtension& addIn, IDispatch* document);
  // True when a PDF is to be written to target (an existing or a new work file); false with an
  // empty target (an older file deleted) when none is wanted. error gets a failed creation's text.
  static bool EnsurePdfTarget(OfficeExtension& addIn, AnsiStr& error, const AnsiStr& baseName,
                              QivGuiBase::File& target, bool encrypted, bool encryptedV2);
  // known: both the domain and the user are set; autosave: the configuration's answer for the host
  // and the two encryption schemes, on the desktop client's key of that domain and user.
  static void QueryPdfAutosave(const AnsiStr& domainHref, const AnsiStr& userId, int32_t hostType, bool encrypted,
                               bool encryptedV2, bool& known, bool& autosave);
};

}  // namespace OxAddIn
