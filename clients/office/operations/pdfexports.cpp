/*
 * Keeps a PDF copy next to a document that has an entry in the registry. UpdateExports looks up
 * the entry, lets EnsurePdfTarget settle which file to write, exports into it and records its path
 * under the entry's FilePDF key. An empty target is the signal between the two methods that no PDF
 * remains, and the key is then removed.
 */
#include "clients/office/operations/pdfexports.h"

#include "clients/base/documents/docentry.h"
#include "clients/base/documents/pdfoptions.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "qiv/gui/base/registry/registry.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;

// Text other than "true", including an empty value, counts as false.
bool PdfEntryFlag(const QivGuiBase::Registry& entry, const char* name) {
  return entry.Read(AnsiStr(name), AnsiStr(), AnsiStr()).IsEqual("true", true);
}

void TracePdf(const char* before, const AnsiStr& path, const char* after) {
  AnsiStr line(before);
  line += path;
  line += after;
  OxTrace(1, line);
}

}  // namespace

// The autosave result means nothing unless known is true, so callers must test known first.
void PdfExports::QueryPdfAutosave(const AnsiStr& domainHref, const AnsiStr& userId, int32_t hostType, bool encrypted,
                                  bool encryptedV2, bool& known, bool& autosave) {
  known = domainHref.GetLen() != 0 && userId.GetLen() != 0;
  autosave = CX::RegIsPdfAutosaveEnabled(hostType, encrypted, encryptedV2, KroBase::GetCXRegistry(domainHref, userId));
}

bool PdfExports::EnsurePdfTarget(OfficeExtension& addIn, AnsiStr& error, const AnsiStr& baseName,
                                 QivGuiBase::File& target, bool encrypted, bool encryptedV2) {
  bool known = false;
  bool autosave = false;
  QueryPdfAutosave(addIn.GetToplevel().GetDomainHref(), addIn.GetToplevel().GetUserId(), addIn.GetHostType(),
                   encrypted, encryptedV2, known, autosave);
  // Without a domain or user the setting can't be judged, so target is left as it came in. A
  // recorded PDF and its key therefore survive.
  if (!known) return false;
  if (autosave) {
    // Reusing the recorded file keeps its path stable from one export to the next. If it has been
    // deleted meanwhile, a new one is created below.
    if (target.GetName().GetLen() != 0 && target.Exists()) {
      TracePdf("| OX | target [", target.GetName(), "] exists");
      return true;
    }
    AnsiStr path;
    if (KroBase::CreateNatFile(error, path, baseName, AnsiStr("pdf"), AnsiStr("PDF")) == 0 && path.GetLen() != 0) {
      target = QivGuiBase::File(path);
      TracePdf("| OX | target [", target.GetName(), "] created");
      return true;
    }
    TracePdf("| OX | target creation failed (", error, ")");
  }
  // Reached with autosave off or after a failed creation. In the second case there is no existing
  // file to delete, so this removes PDFs left from when autosave was on.
  if (target.GetName().GetLen() != 0 && target.Exists()) {
    target.Remove(false);
    TracePdf("| OX | target [", target.GetName(), "] removed");
  }
  target = QivGuiBase::File();
  return false;
}

void PdfExports::UpdateExports(OfficeExtension& addIn, IDispatch* document) {
  const QivGuiBase::File file = addIn.GetDocumentFile(document, nullptr);
  if (file.GetName().GetLen() == 0) return;
  const QivGuiBase::Registry entry = CX::RegFindOwnerKeyOfFile(file.GetName());
  if (entry.GetPath().GetLen() == 0) return;
  TracePdf("| OX | source [", file.GetName(), "]");
  const bool encrypted = PdfEntryFlag(entry, "Encrypted");
  const bool encryptedV2 = PdfEntryFlag(entry, "EncryptedV2");
  // A copy is extended to the subkey, so entry itself still points to the document's key.
  QivGuiBase::Registry record = entry;
  record.Append(AnsiStr("FilePDF"));
  const AnsiStr recorded = record.Read(AnsiStr(), AnsiStr(), AnsiStr());
  QivGuiBase::File target = recorded.GetLen() != 0 ? QivGuiBase::File(recorded) : QivGuiBase::File();
  AnsiStr error;
  if (EnsurePdfTarget(addIn, error, file.GetBasename(), target, encrypted, encryptedV2)) {
    addIn.ExportDocument(document, error, target.GetName(), 0, 0);
    // A failed export may leave the earlier rendition in place; it is stale, not written.
    if (error.GetLen() == 0 && target.GetSize() > 0) {
      TracePdf("| OX | target [", target.GetName(), "] written");
      // The path is recorded after a successful export that left more than zero bytes, so a failed
      // one is never written here.
      record.Write(AnsiStr(), AnsiStr(), target.GetName());
    } else {
      target.Remove(false);
      AnsiStr line("| OX | target [");
      line += target.GetName();
      line += "] removed (";
      line += error;
      line += ")";
      OxTrace(1, line);
      target = QivGuiBase::File();
    }
  }
  // Covers autosave turned off, a target that couldn't be created and a failed export alike. IsKey
  // avoids removing a key that was never made.
  if (target.GetName().GetLen() == 0 && record.IsKey()) record.RemoveKey();
}

}  // namespace OxAddIn
