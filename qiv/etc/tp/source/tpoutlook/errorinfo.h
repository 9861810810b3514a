// The error texts that failed Outlook exports and server requests report to the user.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// The text without surrounding white space and trailing ! , . : ; ?; the fallback when nothing is
// left.
QIVTP_API QivGuiBase::AnsiStr CleanMessageText(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& fallback);

}  // namespace QivTP
