// Locale settings of the calling thread.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/include/export.h"

namespace QivGuiBase {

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
