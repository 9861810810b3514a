// The Office add-in's mail converter run in a process of its own: its command line and the name of
// the event it sets once its status file is complete. The call itself still waits.
#pragma once

#include <vector>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

struct ConverterProcess {
  QivGuiBase::AnsiStr addInFile;
  bool outlook64 = false;
  // "IntoMime", "IntoICS", "IntoVCF", "SplitMail" or "GetInfo".
  QivGuiBase::AnsiStr verb;
  QivGuiBase::AnsiStr statusFile;
  std::vector<QivGuiBase::AnsiStr> arguments;

  // The system folder's rundll32.exe with the add-in's "ConvertMain" entry, the verb, the status file
  // and the arguments, each of the last quoted with backslash escapes.
  QivGuiBase::AnsiStr GetCommand() const;
};

// The status file's name without folder and extension, followed by the shared suffix.
QivGuiBase::AnsiStr GetConverterProcessConditionName(const QivGuiBase::AnsiStr& statusFile);

}  // namespace CX
