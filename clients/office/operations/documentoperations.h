// The "OX-" requests of the desktop client on the add-in that holds the document: the document
// found by its path among the host's open ones, the common part of the codes (clean, save, close,
// "Missing parameters"), then the operation of the code. The answer is empty for success, else the
// failure text; the notification window turns it into 2 or -1, and a request not taken into 1.
// Beside them the hyperlink filter through which linked server objects are taken.
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/iterators.h"

namespace OxAddIn {

class OfficeExtension;

class OXADDIN_API DocumentOperations {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;
  using Values = QivGuiBase::StrValueIterator;

  // False when the request has no value or no open document of the host has its path; true
  // otherwise, also when the operation failed (its text is then in answer).
  static bool Run(OfficeExtension& addIn, uint32_t code, const AnsiStr& request, AnsiStr& answer);
  // The server object reference of a hyperlink (its address and sub-address), empty when the
  // sub-address filter, the domain or the object filter leaves it out.
  static AnsiStr WsidFrom(OfficeExtension& addIn, const AnsiStr& address, const AnsiStr& subAddress);

  // The handlers that read their own values, starting at the value after the path.
  static void EmbedShapeOperation(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document, Values& values);
  static void ExtractTopOperation(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document, Values& values);
  static void ExtractNestedOperation(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document, Values& values);

 private:
  static void Operate(OfficeExtension& addIn, uint32_t code, const AnsiStr& path, IDispatch* document,
                      Values& values, AnsiStr& answer);
  static void WriteLegacyFields(OfficeExtension& addIn, IDispatch* document, const AnsiStr& path, Values& values,
                                AnsiStr& answer);
  static void WriteFields(OfficeExtension& addIn, IDispatch* document, const AnsiStr& path, const AnsiStr& xml);
  static void Import(OfficeExtension& addIn, uint32_t code, IDispatch* document, Values& values, AnsiStr& answer);
};

}  // namespace OxAddIn
