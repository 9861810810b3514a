// The references of content controls bound to the fields part, rewritten in a live Word document:
// through an identity table sent along, or, for a reference written in brackets, into the fixed
// related-object form. Each rewrite puts the new reference into the control's tag and its XPath.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivTP::ComAddIn {

// The new reference and XPath for the XPath of a control bound to the fields part; false when it is
// to be left alone (not a field's XPath, an unclosed bracket, a reference the table does not change).
QIVTP_API bool RewriteFieldReference(const QivGuiBase::AnsiStr& xpath, const QivGuiBase::KVMap& identities,
                                     QivGuiBase::AnsiStr& reference, QivGuiBase::AnsiStr& rewritten);

// The number of controls whose mapping was rewritten; a saved document stays saved.
QIVTP_API unsigned UpdateIdentitiesOf(IDispatch* document, const QivGuiBase::KVMap& identities);

}  // namespace QivTP::ComAddIn
