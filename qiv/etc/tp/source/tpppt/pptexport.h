// PowerPoint's PDF export of a presentation held late-bound; a slide range goes through the
// presentation's print options and is taken out of them again afterwards.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivTP {

// As WORD_Export, for slides; a range that cannot be set up fails with that step's status and
// exports nothing.
QIVTP_API long PPT_Export(QivGuiBase::AnsiStr& error, IDispatch* presentation, const char* file, unsigned first,
                          unsigned last);

}  // namespace QivTP
