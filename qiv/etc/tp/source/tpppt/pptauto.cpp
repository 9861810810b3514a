// PowerPoint's automation objects and document functions: see pptauto.h.
#include "qiv/etc/tp/source/tpppt/pptauto.h"

namespace QivTP {

QivGuiBase::File PPT_GetActiveFile(IDispatch* document) { return OfficeGetActiveFile(kOfficePowerPoint, document); }
QivGuiBase::AnsiStr PPT_GetActiveName(IDispatch* document) { return OfficeGetActiveName(kOfficePowerPoint, document); }
bool PPT_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known) {
  return OfficeFormatFromExtension(kOfficePowerPoint, file, format, known);
}

}  // namespace QivTP
