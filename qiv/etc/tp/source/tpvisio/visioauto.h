// Visio's automation objects: the run object that starts Visio and later quits it or hands it to
// the user, the application object with its queries, the document object, and Visio's document
// functions. The members they call are those of Visio's row of the application table.
#pragma once

#include "qiv/etc/tp/source/tprunning/officeapps.h"

namespace QivTP {

class QIVTP_API VisioApp : public OfficeApp {
 public:
  VisioApp() : OfficeApp(kOfficeVisio) {}
};

// Run mode 0 leaves Visio's settings alone, 1 switches its alerts off, 2 also forces its macro
// security to 3 (where Visio has one); the level found is put back by End and Leave.
class QIVTP_API VisioRun : public VisioApp {
 public:
  explicit VisioRun(int mode) : mode_(mode) {}
  ~VisioRun() override { End(); }
  VisioRun& Begin() {
    BeginRun(mode_, saved_);
    return *this;
  }
  // Puts the security back, quits Visio without saving and releases it.
  VisioRun& End() {
    EndRun(saved_);
    return *this;
  }
  // Puts the security back; with exit mode 2 Visio stays visible for the user; releases.
  VisioRun& Leave(int mode) {
    LeaveRun(mode, saved_);
    return *this;
  }
  long GetSavedSecurity() const { return saved_; }

 private:
  int mode_;
  long saved_ = 0;
};

class QIVTP_API VisioDoc : public OfficeDoc {
 public:
  VisioDoc() : OfficeDoc(kOfficeVisio) {}
  using OfficeDoc::Open;
};

QIVTP_API QivGuiBase::File VISIO_GetActiveFile(IDispatch* document);
QIVTP_API QivGuiBase::AnsiStr VISIO_GetActiveName(IDispatch* document);
// The extension the document's save format stands for.
QIVTP_API QivGuiBase::AnsiStr VISIO_GetExtension(IDispatch* document);
// The save format of the file's extension; false with known false for an extension not in the table.
QIVTP_API bool VISIO_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known);

}  // namespace QivTP
