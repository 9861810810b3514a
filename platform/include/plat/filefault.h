// For tests of callers' failure paths: a switch that makes the calling thread's next write to a disk
// file fail, without writing anything, so that a test can see what its caller does with a file write
// that fails; one that makes the next search of OpenFileById fail; the count of the searches for
// outside writers that opens made; and the count of OpenFileById's searches of a volume.
#pragma once

#include "plat/types.h"

namespace QivPlat {

// The calling thread's next WriteFile on a regular disk file fails with error (0 clears the switch).
QIVPLAT_API void FailNextFileWrite(DWORD error);

// The next OpenFileById that searches its volume, on whichever thread, fails as a search cut short by
// this host error number would (EACCES: ERROR_ACCESS_DENIED), searching nothing (0 clears the
// switch). The search may run on a worker thread of the caller's, hence the process-wide switch.
QIVPLAT_API void FailNextFileIdSearch(int error);

// How many times the calling thread has searched other programs' descriptors for a writer of a file
// it opened without sharing writing: what an open costs beyond its system calls when the kernel
// cannot tell at once that no one else holds the file.
QIVPLAT_API unsigned long long ForeignWriterSearches();

// How many times the calling thread's OpenFileById searched a volume for its file: what finding an
// item by its index costs here beyond one open, a walk of the tree.
QIVPLAT_API unsigned long long FileIdSearches();

}  // namespace QivPlat
