// The content of Outlook items as files: the save formats that file extensions stand for.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/file.h"

namespace QivTP {

// Whether the extension of the file's name (any case) is one of Outlook's item formats: "msg" 9
// (Unicode message), "vcf" 6 (vCard), "vcs" 7 (vCalendar), "ics" 8 (iCalendar). saveType gets the
// number, 0 for any other extension; isItem gets the result.
QIVTP_API bool OUTL_ItemTypeFromExtension(const QivGuiBase::File& file, LONG& saveType, bool& isItem);

}  // namespace QivTP
