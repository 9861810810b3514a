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

class QIVTP_API VisioRun : public OfficeRunOf<VisioRun, VisioApp> {
 public:
  using OfficeRunOf::OfficeRunOf;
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
