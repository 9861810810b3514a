// Setting a mandatory integrity label (no write up), for directory entries and the library's own
// access-control code.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// The label of the open object handle, or, when handle is null, of the object named by path (plain
// UTF-16 form). False for a level outside the enumeration and whenever the system refuses.
QIVGUI_API bool ApplyIntegrityLevel(HANDLE handle, const AnsiStr& path, IntegrityLevel level);

}  // namespace QivGuiBase
