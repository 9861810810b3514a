// The server objects that a document's hyperlinks name, taken through the hyperlink filter of the
// document operations: legacy placeholders, every linked object, and the hyperlinks themselves.
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/operations/documentoperations.h"

namespace OxAddIn {

namespace {

bool LinkedAppendOnce(KroBase::TextList& list, const QivGuiBase::AnsiStr& text) {
  if (list.Find(text) != nullptr) return false;
  list.Append(text);
  return true;
}

}  // namespace

bool CollectHyperlinkVisitor(IDispatch* hyperlink, void* context) {
  OfficeExtension& addIn = *static_cast<OfficeExtension*>(context);
  std::vector<IDispatch*>& links = addIn.GetHyperlinks();
  const uint32_t at = addIn.GetHyperlinkCount();
  if (at >= links.size()) links.resize(static_cast<size_t>(at) + 1, nullptr);
  if (hyperlink != nullptr) hyperlink->AddRef();
  if (links[at] != nullptr) links[at]->Release();
  links[at] = hyperlink;
  QivGuiBase::AnsiStr subAddress;
  QivGuiBase::AnsiStr address;
  if (HyperlinkAddress(hyperlink, subAddress, address) &&
      DocumentOperations::WsidFrom(addIn, address, subAddress).GetLen() != 0)
    addIn.SetHyperlinkCount(at + 1);
  return true;
}

bool CollectWsidVisitor(IDispatch* hyperlink, void* context) {
  OfficeExtension& addIn = *static_cast<OfficeExtension*>(context);
  QivGuiBase::AnsiStr subAddress;
  QivGuiBase::AnsiStr address;
  if (HyperlinkAddress(hyperlink, subAddress, address))
    addIn.CollectLinkedObject(address, subAddress);
  return !(addIn.IsSingleLink() && addIn.GetExtractions().GetCount() != 0);
}

void OfficeExtension::CollectLinkedObject(const AnsiStr& address, const AnsiStr& subAddress) {
  const AnsiStr wsid = DocumentOperations::WsidFrom(*this, address, subAddress);
  if (wsid.GetLen() != 0) LinkedAppendOnce(extractions_, wsid);
}

void OfficeExtension::ExtractLegacyModules(IDispatch* document, bool plain, bool selectionOnly) {
  SetLinkFilter(AnsiStr(plain ? "plainplaceholder" : "formattedplaceholder"), AnsiStr(), false);
  extractions_.Clear();
  AnsiStr error;
  WalkLinks(error, document, &CollectWsidVisitor, this, selectionOnly);
  TempError(error, "    modules|extract legacy");
}

void OfficeExtension::CollectLinkedObjects(IDispatch* document) {
  SetLinkFilter(AnsiStr(), AnsiStr(), false);
  extractions_.Clear();
  AnsiStr error;
  WalkHyperlinks(document, error, &CollectWsidVisitor, this);
  TempError(error, "    objects|collect");
}

}  // namespace OxAddIn
