// Stand-ins for the Office object models on a machine without Office. A Word document stand-in holds
// a real .docx file: its custom XML parts become XML documents that late-bound IDispatch objects
// (Document, CustomXMLParts, CustomXMLPart, CustomXMLNodes, CustomXMLNode) answer by DISPID, as the
// suite calls them. Its content controls are the w:sdt elements of the main part (Application,
// Selection, Range, ContentControls, ContentControl, XMLMapping, ContentControlListEntries and
// ContentControlListEntry): tag, title, type, colour, lock, date formats, list entries and data
// binding are read from and written to their WordprocessingML properties. It records every call it is given and fails any member on request, so the
// suite's error roads can be driven; saving writes the parts back into the package.
//
// Library qivplat_office. One thread uses a document and its objects at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/variant.h"

namespace QivPlat::Office {

// One call as the object received it. The object is "Document", "CustomXMLParts", "CustomXMLPart",
// "CustomXMLNodes", "CustomXMLNode", "Application", "Selection", "Range", "ContentControls",
// "ContentControl", "XMLMapping", "ContentControlListEntries" or "ContentControlListEntry"; the
// arguments are in parameter order (first parameter first, a put's value last) as "text:<UTF-8>",
// "long:<n>", "bool:true|false", "object", "null-object", "missing" (VT_ERROR with
// DISP_E_PARAMNOTFOUND), "empty" or "type:<vt>".
struct AutomationCall {
  std::string object;
  DISPID dispid = 0;
  WORD flags = 0;
  LCID locale = 0;
  std::vector<std::string> arguments;
};

class WordDocumentState;

class QIVPLAT_API WordDocumentStandIn {
 public:
  // Reads the package at path (a ZIP file with [Content_Types].xml). Null with a reason when it
  // cannot be read or a custom XML part is not well-formed.
  static std::unique_ptr<WordDocumentStandIn> Open(const std::string& path, std::string& error);
  ~WordDocumentStandIn();
  WordDocumentStandIn(const WordDocumentStandIn&) = delete;
  WordDocumentStandIn& operator=(const WordDocumentStandIn&) = delete;

  // The Word Document object, with a reference for the caller. Objects handed out stay usable after
  // the stand-in is destroyed; they share the document's state.
  IDispatch* Document();
  // The Word Application object whose active document this is, with a reference for the caller.
  IDispatch* Application();

  // The selection: a caret at the end of the document's last paragraph, or inside the content of
  // the n-th content control (document order, from 1; false when there is none). Content controls
  // are added at the selection.
  void SelectEnd();
  bool SelectInControl(unsigned n);
  // The main document part as it would be saved.
  std::string MainDocumentText() const;

  const std::vector<AutomationCall>& Calls() const;
  void ClearCalls();

  // Every later call of dispid on an object of that name (any object when object is empty) fails
  // with hr; the description and source go into the call's exception information (null for none).
  void Fail(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description);
  void ClearFailures();

  // The custom XML parts that are not deleted, in collection order: their XML texts.
  std::vector<std::string> PartTexts() const;

  // Writes the package with the current custom XML parts, their item-properties and relationship
  // parts, content types and document relationships, to the file it was read from or to path.
  // The file is replaced only when the whole package was written. False with a reason.
  bool Save(std::string& error);
  bool SaveAs(const std::string& path, std::string& error);

 private:
  explicit WordDocumentStandIn(std::shared_ptr<WordDocumentState> state);
  std::shared_ptr<WordDocumentState> state_;
};

}  // namespace QivPlat::Office
