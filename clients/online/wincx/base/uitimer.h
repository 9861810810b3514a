// The timer calls' earlier names: a timer call is a UIExec, its handle a UIExecAsyncHandle (uiexec.h).
#pragma once

#include "clients/online/wincx/base/uiexec.h"

namespace CX {

using IUICallable = UIExec;
using UITimerHandle = UIExecAsyncHandle;

}  // namespace CX
