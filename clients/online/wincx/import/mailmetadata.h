// The metadata dictionary of a mail that the import meets as a message file (".msg"), read straight
// from the compound file with the message-file collectors of the Office integration library: no
// mail program and no converter process take part.
//
// The file is walked twice: first for the code page of its 8-bit texts and the identifiers of its
// named properties, then for the message, its times, recipients and attachments. Recipients that
// lack a name or an address are completed from the mail's transport headers; addresses become
// "Name <address>" texts; a signed or encrypted mail is told by its secure attachment, whose content
// is copied into a temporary file of the item's owner key for that question and removed again.
//
// The dictionary keeps its keys in a fixed order (insertion order): msgclass, sent, received,
// modified, messageflags, sender, receiver, to, cc, bcc, subject, messageid, inreplytomessageid,
// referencesmessageids, importance, signed, encrypted, keywords and, only when no secure attachment
// was met, attachmentcount. Dates are UTC texts such as "2023-05-17T08:30:00Z".
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// A file that cannot be opened as a compound file gives the storage error and leaves metadata as it
// was; once the file is open, metadata is always replaced, also when a later step fails (the result
// then says which failure came last).
HRESULT ReadMailMetadata(const QivGuiBase::AnsiStr& path, const QivGuiBase::AnsiStr& ownerKey,
                         QivGuiBase::KVMap& metadata);

}  // namespace CX
