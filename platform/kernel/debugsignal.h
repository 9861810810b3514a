// The signal that carries a debuggee's OutputDebugString text to its debugger: queued to the calling
// thread with the text's address, it stops the thread at once in its tracer, which reads the text
// and drops the signal. Without a tracer the signal is ignored.
#pragma once

#include <signal.h>

namespace QivPlat {

inline int DebugOutputSignal() { return SIGRTMAX - 1; }

}  // namespace QivPlat
