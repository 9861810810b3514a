// Excel's automation objects and document functions: see excelauto.h.
#include "qiv/etc/tp/source/tpexcel/excelauto.h"

namespace QivTP {

// Every function forwards to the shared Office helper with kOfficeExcel as the application and
// returns its result unchanged, so a change in the lookup logic belongs in those helpers, not
// here.
QivGuiBase::File EXCEL_GetActiveFile(IDispatch* document) { return OfficeGetActiveFile(kOfficeExcel, document); }
QivGuiBase::AnsiStr EXCEL_GetActiveName(IDispatch* document) { return OfficeGetActiveName(kOfficeExcel, document); }
QivGuiBase::AnsiStr EXCEL_GetExtension(IDispatch* document) { return OfficeGetExtension(kOfficeExcel, document); }
bool EXCEL_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known) {
  return OfficeFormatFromExtension(kOfficeExcel, file, format, known);
}

}  // namespace QivTP
