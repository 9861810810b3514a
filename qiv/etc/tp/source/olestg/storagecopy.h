// Copies around compound files (the binary Office documents, message files, OLE objects): plain byte
// copies between a file and a COM stream, and the rewritten copy of a compound file, which drops the
// cached presentation pictures on request and works even while another program holds the file open.
#pragma once

#include "plat/com.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// The bytes of source written to target (4096 at a time); false when the file cannot be opened or
// read, the stream refuses a write, or target is null.
QIVTP_API bool FlatCopy(const QivGuiBase::File& source, IStream* target);
// The bytes of source into the file target, created or emptied; false when the file cannot be made
// or written, the stream fails a read, or source is null.
QIVTP_API bool FlatCopy(IStream* source, const QivGuiBase::File& target);

// A rewritten copy of source moved over target (which is replaced). Without keepPresentation the
// cached pictures "\x02OlePres000" to "\x02OlePres002" are left out. A compound file that cannot be
// opened as it lies (another program has it open) is rewritten from a byte copy; a file that is no
// compound file ends up as a plain copy. False when no copy could be made or the move failed; source
// is never changed and no temporary file is left behind.
QIVTP_API bool StructuredCopy(const QivGuiBase::File& source, const QivGuiBase::File& target, bool keepPresentation);

}  // namespace QivTP
