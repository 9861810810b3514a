// The one map from a fault signal to an exception record, shared by the guarded calls of this process
// and the debugger that reports the faults of another.
#pragma once

#include <signal.h>

#include <cstdint>

#include "plat/exception.h"

namespace QivPlat {

// instruction: the faulting instruction's address; access: 1 for a write, 0 for a read;
// stackOverflow: the fault address lies where the thread's stack could not grow.
void DescribeSignal(int signal, const siginfo_t* info, uintptr_t instruction, ULONG_PTR access, bool stackOverflow,
                    EXCEPTION_RECORD& record);

}  // namespace QivPlat
