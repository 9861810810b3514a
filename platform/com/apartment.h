// The carrier of calls between apartments, as the message dispatch sees it.
#pragma once

#include "plat/com.h"
#include "plat/msgqueue.h"

namespace QivPlatInternal {
// Runs a call carried into the calling thread's apartment; false for any other message.
bool DispatchApartmentCall(const MSG* msg);
// The calling thread's registered message filter (no reference taken), or null.
IMessageFilter* CurrentMessageFilter();
// Whether the calling thread is initialised as a single-threaded apartment.
bool InSingleThreadedApartment();
// An object of the single-threaded apartment of thread owner as the calling thread may use it: the
// object itself on that thread, else a proxy (its IDispatch carried over; E_NOINTERFACE without one).
HRESULT ObjectForCaller(IUnknown* object, DWORD owner, IUnknown** out);
}  // namespace QivPlatInternal
