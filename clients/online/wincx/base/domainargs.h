// The URL arguments of the domain address that the client keeps: only "gx", "qz", "sx", "ux" and
// "xx", in any case, whatever the web application passes.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The items (name=value joined by "&") whose unescaped name is one of the five, unchanged and in
// their order, joined by "&"; an item without "=" is all name.
QivGuiBase::AnsiStr FilterDomainHrefArgs(const QivGuiBase::AnsiStr& args);

}  // namespace CX
