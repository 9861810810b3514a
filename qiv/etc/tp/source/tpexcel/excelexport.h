// Excel's PDF export of a workbook held late-bound; a protected workbook is refused before anything
// is written.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivTP {

// As WORD_Export, for a workbook.
QIVTP_API long EXCEL_Export(QivGuiBase::AnsiStr& error, IDispatch* workbook, const char* file, unsigned first,
                            unsigned last);

}  // namespace QivTP
