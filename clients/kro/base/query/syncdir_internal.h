// The user's "sync" data directory of a context, looked up or created, as the data-directory code of
// the library gives it.
#pragma once

#include "clients/kro/base/context/domaincontext.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

// The directory, created when asked; the empty directory (and, when creating, a reason in error) when
// it cannot be had. Without create the directory need not exist.
QivGuiBase::Directory SyncDataDirectory(const WsContext& context, bool create, QivGuiBase::AnsiStr* error);

}  // namespace KroBase
