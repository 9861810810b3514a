// The platform layer's whole interface: the Windows facilities the suite calls, built on Linux.
#pragma once

#include "plat/types.h"
#include "plat/error.h"
#include "plat/interlocked.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/debug.h"
#include "plat/nls.h"
#include "plat/shlwapi.h"
#include "plat/message.h"
#include "plat/mapping.h"
#include "plat/file.h"
#include "plat/pipe.h"
#include "plat/registry.h"
