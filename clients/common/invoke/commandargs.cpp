#include "clients/common/invoke/commandargs.h"

#include "qiv/gui/base/values/escape.h"

namespace CX {

void AppendCommandLineArgument(QivGuiBase::AnsiStr& line, const QivGuiBase::AnsiStr& text) {
  if (line.GetLen() != 0) line += " ";
  line += QivGuiBase::ExtendedQuote(text);
}

}  // namespace CX
