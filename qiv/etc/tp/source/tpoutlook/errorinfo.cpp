// The error texts: see errorinfo.h.
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"

namespace QivTP {

QivGuiBase::AnsiStr CleanMessageText(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& fallback) {
  QivGuiBase::AnsiStr cleaned = QivGuiBase::CleanStrPunct(text);
  return cleaned.GetLen() == 0 ? fallback : cleaned;
}

}  // namespace QivTP
