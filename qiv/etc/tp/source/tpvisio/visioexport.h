// Visio's PDF export of a drawing held late-bound, and the activation of the drawing's window.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivTP {

// As WORD_Export, for pages of a drawing.
QIVTP_API long VISIO_Export(QivGuiBase::AnsiStr& error, IDispatch* document, const char* file, unsigned first,
                            unsigned last);
// Activates the first drawing window of the application that shows this document.
QIVTP_API void VISIO_ActivateDocumentWindow(IDispatch* document);

}  // namespace QivTP
