// System facts the base library needs early: the parsed command line, the operating-system version,
// processor counts, module names and the calling thread's time-zone bias.
#pragma once

#include <cstddef>

#include "plat/process.h"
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

// Filled once: the extended record first, the basic one when that fails.
QIVGUI_API const OSVERSIONINFOEXA& GetCachedVersionInfo();

// Cores from the system's processor records, else the logical processors divided by the cores per
// package.
QIVGUI_API unsigned GetProcessorCoreCount();
// Cores per processor package from the processor's identification, else 1.
QIVGUI_API unsigned GetCoresPerPackage();

// The base name of the module's file, without directory and extension; a null module is the
// program. Upper case unless keepCase. Writes at most size - 1 bytes and a terminator; returns the
// length written (0 when the name is unknown).
QIVGUI_API size_t GetModuleName(HINSTANCE module, bool keepCase, char* buffer, size_t size);

class QIVGUI_API System {
 public:
  // Logical processors.
  static unsigned GetProcessorCount();
};

class QIVGUI_API Setup {
 public:
  // Minutes; universal time = local time + bias. The calling thread's own bias when it set one,
  // otherwise the system's current bias.
  static int GetTimeZoneBias();
  // Sets the calling thread's own bias (a thread that cannot have a record of its own sets the shared
  // fallback record). False only when there is no record at all (process end).
  static bool SetTimeZoneBias(int bias);
  static bool IsTimeZoneBiasSet();
};

}  // namespace QivGuiBase
