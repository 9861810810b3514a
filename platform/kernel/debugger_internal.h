// The debugger's side of a process started with DEBUG_PROCESS (spawn.cpp): the debug session of the
// calling thread learns of the new process, stopped in its tracer after its exec.
#pragma once

#include <sys/types.h>

#include "kernel/process_internal.h"

namespace QivPlat {

// followChildren: DEBUG_PROCESS (its forks are debugged too), not DEBUG_ONLY_THIS_PROCESS.
void AdoptCreatedDebuggee(pid_t pid, ProcessObject* object, bool followChildren);

}  // namespace QivPlat
