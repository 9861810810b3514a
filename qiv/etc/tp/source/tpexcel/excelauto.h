// Excel's automation objects: the run object that starts Excel and later quits it or hands it to
// the user, the application object with its queries, the document object, and Excel's document
// functions. The members they call are those of Excel's row of the application table.
#pragma once

#include "qiv/etc/tp/source/tprunning/officeapps.h"

namespace QivTP {

class QIVTP_API ExcelApp : public OfficeApp {
 public:
  ExcelApp() : OfficeApp(kOfficeExcel) {}
};

class QIVTP_API ExcelRun : public OfficeRunOf<ExcelRun, ExcelApp> {
 public:
  using OfficeRunOf::OfficeRunOf;
};

class QIVTP_API ExcelDoc : public OfficeDoc {
 public:
  ExcelDoc() : OfficeDoc(kOfficeExcel) {}
  using OfficeDoc::Open;
};

QIVTP_API QivGuiBase::File EXCEL_GetActiveFile(IDispatch* document);
QIVTP_API QivGuiBase::AnsiStr EXCEL_GetActiveName(IDispatch* document);
// The extension the document's save format stands for.
QIVTP_API QivGuiBase::AnsiStr EXCEL_GetExtension(IDispatch* document);
// The save format of the file's extension; false with known false for an extension not in the table.
QIVTP_API bool EXCEL_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known);

}  // namespace QivTP
