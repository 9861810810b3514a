// For tests of callers' failure paths: a switch that makes the calling thread's next write to a disk
// file fail, without writing anything, so that a test can see what its caller does with a file write
// that fails.
#pragma once

#include "plat/types.h"

namespace QivPlat {

// The calling thread's next WriteFile on a regular disk file fails with error (0 clears the switch).
QIVPLAT_API void FailNextFileWrite(DWORD error);

}  // namespace QivPlat
