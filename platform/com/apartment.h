// The carrier of calls between apartments, as the message dispatch sees it.
#pragma once

#include "plat/com.h"
#include "plat/msgqueue.h"

namespace QivPlatInternal {
// Runs a call carried into the calling thread's apartment; false for any other message.
bool DispatchApartmentCall(const MSG* msg);
// The calling thread's registered message filter (no reference taken), or null.
IMessageFilter* CurrentMessageFilter();
}  // namespace QivPlatInternal
