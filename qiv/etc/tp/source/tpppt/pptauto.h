// PowerPoint's automation objects: the run object that starts PowerPoint and later quits it or hands it to
// the user, the application object with its queries, the document object, and PowerPoint's document
// functions. The members they call are those of PowerPoint's row of the application table.
#pragma once

#include "qiv/etc/tp/source/tprunning/officeapps.h"

namespace QivTP {

class QIVTP_API PowerPointApp : public OfficeApp {
 public:
  PowerPointApp() : OfficeApp(kOfficePowerPoint) {}
};

// Run mode 0 leaves PowerPoint's settings alone, 1 switches its alerts off, 2 also forces its macro
// security to 3 (where PowerPoint has one); the level found is put back by End and Leave.
class QIVTP_API PowerPointRun : public PowerPointApp {
 public:
  explicit PowerPointRun(int mode) : mode_(mode) {}
  ~PowerPointRun() override { End(); }
  PowerPointRun& Begin() {
    BeginRun(mode_, saved_);
    return *this;
  }
  // Puts the security back, quits PowerPoint without saving and releases it.
  PowerPointRun& End() {
    EndRun(saved_);
    return *this;
  }
  // Puts the security back; with exit mode 2 PowerPoint stays visible for the user; releases.
  PowerPointRun& Leave(int mode) {
    LeaveRun(mode, saved_);
    return *this;
  }
  long GetSavedSecurity() const { return saved_; }

 private:
  int mode_;
  long saved_ = 0;
};

class QIVTP_API PowerPointDoc : public OfficeDoc {
 public:
  PowerPointDoc() : OfficeDoc(kOfficePowerPoint) {}
  using OfficeDoc::Open;
};

QIVTP_API QivGuiBase::File PPT_GetActiveFile(IDispatch* document);
QIVTP_API QivGuiBase::AnsiStr PPT_GetActiveName(IDispatch* document);
// The save format of the file's extension; false with known false for an extension not in the table.
QIVTP_API bool PPT_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known);

}  // namespace QivTP
