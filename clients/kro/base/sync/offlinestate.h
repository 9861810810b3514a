// The offline states of sync roots and the access values of user contexts: small numbers shared with
// the sync engine and the desktop client, their texts and the predicates that group them. FS is the
// local file-system side of a root, WS the server workspace side; nuking is the removal of a root.
#pragma once

#include <cstdint>

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;

KROBASE_API bool IsAbandonedState(uint32_t state);
KROBASE_API bool IsNukedState(uint32_t state);
KROBASE_API bool IsNukingState(uint32_t state);
KROBASE_API bool IsOnlineOrDisconnectedState(uint32_t state);
KROBASE_API bool IsPausedState(uint32_t state);
KROBASE_API bool IsTrashedState(uint32_t state);
KROBASE_API bool SawMissingConnection(uint32_t state);
KROBASE_API bool SawMissingCredentials(uint32_t state);
KROBASE_API bool SawUnavailableFS(uint32_t state);
KROBASE_API bool SawUnavailableWS(uint32_t state);

// The state's text; empty for the online state and for numbers without one.
KROBASE_API AnsiStr SyncOffline2Str(uint32_t state);
// The access value's text; empty for values without one.
KROBASE_API AnsiStr SyncUserAccess2Str(uint32_t access);

}  // namespace KroBase
