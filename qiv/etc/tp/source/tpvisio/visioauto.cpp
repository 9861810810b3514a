// Visio's automation objects and document functions: see visioauto.h.
#include "qiv/etc/tp/source/tpvisio/visioauto.h"

namespace QivTP {

// Binds the shared Office document functions to Visio by passing kOfficeVisio as the application.
// Nothing is computed or checked here, so results and failures are those the shared functions give
// for that application.
QivGuiBase::File VISIO_GetActiveFile(IDispatch* document) { return OfficeGetActiveFile(kOfficeVisio, document); }
QivGuiBase::AnsiStr VISIO_GetActiveName(IDispatch* document) { return OfficeGetActiveName(kOfficeVisio, document); }
QivGuiBase::AnsiStr VISIO_GetExtension(IDispatch* document) { return OfficeGetExtension(kOfficeVisio, document); }
bool VISIO_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known) {
  return OfficeFormatFromExtension(kOfficeVisio, file, format, known);
}

}  // namespace QivTP
