// System facts the base library needs early: the operating-system version, processor counts and
// module names (with the command line and the locale settings, which it includes).
#pragma once

#include <cstddef>

#include "plat/process.h"
#include "plat/types.h"
#include "qiv/gui/base/include/ansistr.h"
#include "qiv/gui/base/include/cmdline.h"
#include "qiv/gui/base/include/export.h"
#include "qiv/gui/base/include/localesetup.h"

namespace QivGuiBase {

// Filled once: the extended record first, the basic one when that fails.
QIVGUI_API const OSVERSIONINFOEXA& GetCachedVersionInfo();

// Cores from the system's processor records, else the logical processors divided by the cores per
// package.
QIVGUI_API unsigned GetProcessorCoreCount();
// Cores per processor package from the processor's identification, else 1.
QIVGUI_API unsigned GetCoresPerPackage();

// The base name of the module's file, without directory and extension (the part from the last dot,
// unless that dot begins the name); a null module is the program. Upper case unless keepCase. Empty
// when the file name cannot be had (also when its path is longer than MAX_PATH).
QIVGUI_API AnsiStr GetModuleName(HINSTANCE module, bool keepCase);
// The same into a buffer: at most size - 1 bytes and a terminator; returns the length written.
QIVGUI_API size_t GetModuleName(HINSTANCE module, bool keepCase, char* buffer, size_t size);

class QIVGUI_API System {
 public:
  // Logical processors.
  static unsigned GetProcessorCount();
};

}  // namespace QivGuiBase
