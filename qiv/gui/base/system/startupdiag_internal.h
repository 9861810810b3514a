// Diagnostics of the start-up objects, exported for the library's own tests only.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/system/startup.h"

namespace QivGuiBase {

// The shared init-section record of threads that cannot have their own.
QIVGUI_API InitSectionRecord* DiagInitSectionFallback();
// Whether the calling thread has an init-section record of its own (creates none).
QIVGUI_API bool DiagHasOwnInitSectionRecord();
// Whether the start-up has run.
QIVGUI_API bool DiagStartupDone();

}  // namespace QivGuiBase
