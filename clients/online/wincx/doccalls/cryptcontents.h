// "CryptContents": one transfer per listed document that downloads its content into a work file and
// uploads it again encrypted or decrypted, reporting to the page that asked (its "src" and "srcid").
#pragma once

#include "clients/online/wincx/context/nativedispatch.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class IDownloadContext;
class QrnUserContext;

// The entry of the document (names from the hint, the key reference), its work file in "Encrypt" or
// "Decrypt", and the start of its transfer (70 or 80) reporting to context.
HRESULT StartCryptTransfer(QrnUserContext& cx, IDownloadContext* context, bool encrypt, const QivGuiBase::AnsiStr& url,
                           const QivGuiBase::AnsiStr& hint, const QivGuiBase::AnsiStr& extension,
                           const QivGuiBase::AnsiStr& enckey, const QivGuiBase::AnsiStr& jsin,
                           const QivGuiBase::AnsiStr& src, const QivGuiBase::AnsiStr& srcid);
// The handler's work: the transfers in order until one cannot start, which sets the failure value
// (code 1008) and starts no later one.
void CryptContents(QrnUserContext& cx, IDownloadContext* context, NativeArgs& args);

}  // namespace CX
