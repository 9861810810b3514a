// The installed OpenOffice or LibreOffice and the product's extension in it: the suite's programs
// found through its registered service manager or its install path, and the extension's state read
// from the text that the suite's package tool "unopkg.com list" prints, one block of "key: value"
// lines per extension, "{" ... "}" holding the nested blocks of its packages.
#pragma once

#include <cstdint>

#include "clients/online/wincx/opening/officesuite.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The suite as the comparison and the mail merge ask for it (officesuite.h's default).
class InstalledOfficeSuite final : public IOfficeSuite {
 public:
  // The unquoted path of "soffice.exe"; empty when it is not found.
  QivGuiBase::AnsiStr GetStarOfficeDirectory() override;
  int32_t GetStarOfficeExtensionStatus() override;
};

// The path of "unopkg.com" (unopkg) or "soffice.exe", in double quotes with embedded quotes doubled;
// empty when it is not found.
QivGuiBase::AnsiStr GetStarOfficeDirectory(bool unopkg);
// The same without the quotes.
QivGuiBase::AnsiStr FindStarOfficeProgram(bool unopkg);
// The parsed "unopkg.com list" of the user's (or, shared, the installation's) extensions, with the
// tool's standard output and error; empty when the tool did not run or failed, and always in a
// per-user installation of the product.
QivGuiBase::Array<QivGuiBase::Val> GetStarOfficeExtensionInformation(QivGuiBase::AnsiStr& output,
                                                                     QivGuiBase::AnsiStr& errors, bool shared);
// One of OfficeExtensionStatus, from the user's and the shared list.
int32_t GetStarOfficeExtensionStatus();
// The state that the lists give: 2 registered, 1 installed but not registered, 0 not there.
int32_t StarOfficeExtensionStatusOf(const QivGuiBase::Array<QivGuiBase::Val>& extensions);

// The blocks of the text, one dictionary each; a member whose value is "{" holds the nested blocks up
// to the line "}" as a vector. rest receives the text after a closing "}" line that ends the list.
// Nesting deeper than kExtensionListDepth levels is skipped (its member an empty vector).
inline constexpr unsigned kExtensionListDepth = 16;
QivGuiBase::Array<QivGuiBase::Val> ParseExtensionList(const QivGuiBase::AnsiStr& text, QivGuiBase::AnsiStr& rest);

}  // namespace CX
