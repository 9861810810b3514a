// The first request of a DAV collection (QrnUserContext::InitialDavRequest, usercontext.h): the
// credential target of a collection and the stored secret's form.
#pragma once

#include "clients/online/wincx/base/davtype.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The domain text, the kind's segment ("carddav/") and the user text, joined without separators.
QivGuiBase::AnsiStr MakeDavCredentialTarget(const QivGuiBase::AnsiStr& domainHref, DavType kind,
                                           const QivGuiBase::AnsiStr& user);

// User name and password of a stored secret {"username": text, "password": text}; both empty for an
// empty secret and, with a trace that names the reason but never the secret, for any other form.
void ParseSecretValue(const QivGuiBase::AnsiStr& secret, QivGuiBase::AnsiStr& user, QivGuiBase::AnsiStr& password);

}  // namespace CX
