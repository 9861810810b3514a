// A linked shape for a server object in a Word document or a mail edited in Word: an AutoShape at the
// page position of the selection (in the header's shapes when the selection is in a header or
// footer), labelled with the address's "label" argument, described by its fragment and carrying a
// hyperlink to the address.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivTP {

// The error text is that of the last call that finds the shape collection or adds the shape (empty
// when it succeeded); the label, alternative text and hyperlink are best effort. The shape type and
// size are passed on as given.
QIVTP_API void WORD_EmbedShape(QivGuiBase::AnsiStr& error, IDispatch* document, IDispatch* selection,
                               const QivGuiBase::AnsiStr& address, long shapeType, unsigned width, unsigned height);

}  // namespace QivTP
