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

class QIVTP_API PowerPointRun : public OfficeRunOf<PowerPointRun, PowerPointApp> {
 public:
  using OfficeRunOf::OfficeRunOf;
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
