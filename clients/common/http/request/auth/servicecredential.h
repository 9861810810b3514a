// The credential store as other parts use it: one generic credential per target, its secret a text.
// Targets longer than the store keeps are shortened through StoredCredentialTarget, never merely cut,
// so two targets that differ late keep two records.
#pragma once

#include "clients/common/http/request/export.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"

namespace CXHttp {

using QivGuiBase::AnsiStr;

// What the store keeps of a target: a target of at most 337 characters as it is; a longer one its
// first 272 characters, "#" and the hexadecimal SHA-256 of the whole target's UTF-8 bytes. Every
// direct call of the store's functions on such a target goes through this.
CXHTTPREQUEST_API QivGuiBase::WideStr StoredCredentialTarget(const AnsiStr& target);

// The secret of the target's record when its user name (empty when it has none) is the expected one.
CXHTTPREQUEST_API bool ReadServiceCredential(const AnsiStr& target, const AnsiStr& expectedUser, AnsiStr& secret);
// persistence 0 for the logon session, 1 for the local machine; the user name only when not empty.
CXHTTPREQUEST_API bool WriteServiceCredential(const AnsiStr& target, const AnsiStr& user, const AnsiStr& secret,
                                              LONG persistence);
// True when the record is gone, also when there was none.
CXHTTPREQUEST_API bool DeleteServiceCredential(const AnsiStr& target);

// Overwrites the text's bytes before it lets it go: for passwords and secrets. Copies of a text share
// its bytes, so only a text whose copies are all done with may be wiped.
CXHTTPREQUEST_API void WipeText(AnsiStr& text);

}  // namespace CXHttp
