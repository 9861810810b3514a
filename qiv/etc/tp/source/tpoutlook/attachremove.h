// The attachments of the mail an Outlook window is editing taken away once they have been filed on
// the server, except those that belong to the mail's body (OLE objects and hidden inline images).
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// The window is an explorer (its inline response) or an inspector (its current item); other
// objects are ignored. The item is saved first; the removal itself is left unsaved. An attachment
// that is skipped or cannot be checked or deleted stays and leaves the status 1; the error text is
// not changed by the walk.
QIVTP_API void OUTL_RemoveAttachments(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* window);

}  // namespace QivTP
