// The command line of the process.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/include/export.h"

namespace QivGuiBase {

// The command line of the process as UTF-8 arguments; argument 0 is the program.
class QIVGUI_API CmdLine {
 public:
  CmdLine();
  ~CmdLine();
  CmdLine(const CmdLine&) = delete;
  CmdLine& operator=(const CmdLine&) = delete;

  int Count() const { return count_; }
  // Null outside 0 .. Count() - 1.
  const char* Arg(int index) const;

  // Looks for an argument that begins with '-' or '/' followed by the name in exact case. The value
  // follows ':' or '=', or follows the name directly, or is the next argument unless that begins with
  // '-'. Returns whether the option is present; *value is its value ("" when it has none) and stays
  // valid as long as the command line does.
  bool FindOption(const char* name, const char** value) const;

 private:
  int count_ = 0;
  char** args_ = nullptr;  // one block: the pointers, then the texts
};

// Parsed once, on first use.
QIVGUI_API const CmdLine& GetCmdLine();

}  // namespace QivGuiBase
