// The command lines that client processes hand each other in coded texts: arguments separated by one
// blank, each in double quotes with every double quote and backslash inside preceded by a backslash,
// so that the receiver's value iterator gives each argument back whole.
#pragma once

#include "clients/common/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// A blank (when the line is not empty), then the text in extended quoting.
CXCOMMON_API void AppendCommandLineArgument(QivGuiBase::AnsiStr& line, const QivGuiBase::AnsiStr& text);

}  // namespace CX
