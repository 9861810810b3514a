// The mail merge of a downloaded main document with its data source: all records into one new
// document, or one document per record, each produced letter reported in the document's bulletin and
// kept in the entry's split-mailing record for the uploads that follow. Word documents are merged
// through the Word automation, office-suite documents ("sxw", "odt") through the product extension's
// macros; the data source of an office-suite document is added to and removed from the suite.
//
// The option "LogMailMerge" (HKEY_COMPANY\QOZCIS) naming a folder makes every merge copy its inputs
// into a dated folder there first.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class DocEntry;
struct IUserContextMain;

// Both need the entry's split-mailing record (E_UNEXPECTED without it). On failure the message says why.
HRESULT CreateMergedDocument(QivGuiBase::AnsiStr& message, DocEntry& entry, IUserContextMain* main);
HRESULT CreateSplitMergedDocuments(QivGuiBase::AnsiStr& message, DocEntry& entry, IUserContextMain* main);
// S_FALSE for an extension state that is neither missing, disabled nor ready.
HRESULT AddOfficeDataSource(QivGuiBase::AnsiStr& message, DocEntry& entry);
HRESULT RemoveOfficeDataSource(QivGuiBase::AnsiStr& message, DocEntry& entry);

// One produced letter: the note "Creating (<n> serial letters)" with the first, the file into the
// record's letters, the meter at letters out of total (in ten-thousandths, as the bulletin takes it).
void ReportMergedDocument(DocEntry& entry, IUserContextMain* main, uint32_t total, const QivGuiBase::AnsiStr& file);

// The dated copy of the work file and data source below the "LogMailMerge" folder, when it is set;
// the folder made, or empty. Failures are traced only.
QivGuiBase::AnsiStr CopyMailMergeInputs(const DocEntry& entry);

}  // namespace CX
