// Documents the user already has open, found in the running-object table: by file name among the
// file monikers Office registers for its documents (long, short and differently cased names of one
// file match), or, for the special items, Outlook's current window or the Word editor in it among
// the item monikers of the applications. "." is that editor, "/" the window itself, and "/n/" (a
// decimal number other than 0) behaves as "."; every other item is a file name.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivTP {

// Finds the object for the item; object comes back with a reference, or null. type is the host type
// asked for (1: any document of the four applications) and becomes the one found; status the
// HRESULT of the last step.
QIVTP_API void LookupRunningObjectTable(const char* item, long& status, IDispatch*& object, int& type);
// Whether the object is a document of the type (any of the four for 1); the type becomes the one found.
QIVTP_API bool HasWellknownDocumentType(IUnknown* object, int& type);
// The outcome of a lookup made the document object's status and error text: an object of another
// type than wanted is released (E_NOINTERFACE); no object gives RunningDocumentError.
QIVTP_API void CheckRunningDocument(const char* item, long& status, QivGuiBase::AnsiStr& error, IDispatch*& object,
                                    int found, int wanted);
// "[name] lookup: reason, path [directory]"; a status that is not negative becomes STG_E_FILENOTFOUND
// with the reason "not a running object".
QIVTP_API QivGuiBase::AnsiStr RunningDocumentError(const char* item, long& status);

}  // namespace QivTP
