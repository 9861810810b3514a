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

// Run mode 0 leaves Excel's settings alone, 1 switches its alerts off, 2 also forces its macro
// security to 3 (where Excel has one); the level found is put back by End and Leave.
class QIVTP_API ExcelRun : public ExcelApp {
 public:
  explicit ExcelRun(int mode) : mode_(mode) {}
  ~ExcelRun() override { End(); }
  ExcelRun& Begin() {
    BeginRun(mode_, saved_);
    return *this;
  }
  // Puts the security back, quits Excel without saving and releases it.
  ExcelRun& End() {
    EndRun(saved_);
    return *this;
  }
  // Puts the security back; with exit mode 2 Excel stays visible for the user; releases.
  ExcelRun& Leave(int mode) {
    LeaveRun(mode, saved_);
    return *this;
  }
  long GetSavedSecurity() const { return saved_; }

 private:
  int mode_;
  long saved_ = 0;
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
