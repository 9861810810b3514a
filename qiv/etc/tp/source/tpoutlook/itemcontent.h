// The content of Outlook items as files: a mail or other item as a message file, an attachment as
// the file it carries, a recipient as its persisted object; encrypted items through a decrypted copy
// that is removed again; the items' names and security flags, and the save formats that file
// extensions stand for. Every operation takes a status (an HRESULT, negative when failed) and an
// error text and leaves the reason of a failure in both.
#pragma once

#include "plat/types.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"

struct IDispatch;

namespace QivTP {

// Whether the extension of the file's name (any case) is one of Outlook's item formats: "msg" 9
// (Unicode message), "vcf" 6 (vCard), "vcs" 7 (vCalendar), "ics" 8 (iCalendar). saveType gets the
// number, 0 for any other extension; isItem gets the result.
QIVTP_API bool OUTL_ItemTypeFromExtension(const QivGuiBase::File& file, LONG& saveType, bool& isItem);

// The display name (a recipient's Name, an attachment's DisplayName, an item's Subject or, when that
// is empty, its MessageClass) and a file name whose extension tells the kind ("x.recipient", the
// attachment's FileName, "x.msg"); either out may be null. The status starts as E_POINTER; the first
// failed read keeps its status and message, and a failure without a message gets the system's text.
QIVTP_API void OUTL_GetItemNames(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* item, bool recipient,
                                 bool attachment, QivGuiBase::AnsiStr* displayName, QivGuiBase::AnsiStr* fileName);

// The item's security flags (bit 0: encrypted) through its property accessor. On failure the flags
// are 0 and false is returned with the reason; on success the error text is emptied.
QIVTP_API bool OUTL_GetSecurityFlags(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* item, LONG& flags);
QIVTP_API bool OUTL_SetSecurityFlags(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* item, LONG flags);

// Writes the content of the item as a new uniquely named file in the target directory. The recipient
// flag wins over the attachment flag. With a cleanup folder an encrypted item is saved through a
// copy that is made, stored decrypted (up to ten attempts, the last five after 50 ms each) and
// removed again whatever happened, without changing the result.
QIVTP_API void OUTL_WriteItemContent(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* item,
                                     const QivGuiBase::Directory& target, bool recipient, bool attachment,
                                     IDispatch* cleanupFolder);

}  // namespace QivTP
