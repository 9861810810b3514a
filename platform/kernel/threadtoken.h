// The impersonation token a thread carries, for the security area, which owns tokens: the thread
// object keeps a referenced object and releases it when the thread ends.
#pragma once

#include "kernel/handle.h"
#include "plat/types.h"

namespace QivPlat {

// The token the thread of the handle carries, with a reference; empty when it carries none. ok is
// false (with the last error set) when the handle names no thread.
ObjectRef<KernelObject> CarriedThreadToken(HANDLE thread, bool& ok);
// Gives the thread the token (adding a reference; null ends the impersonation); false when the handle
// names no thread.
bool CarryThreadToken(HANDLE thread, KernelObject* token);

}  // namespace QivPlat
