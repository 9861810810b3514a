// COM's error results that few callers need, apart from com.h so that adding one rebuilds only them.
#pragma once

#include "plat/types.h"

// The path is longer than the system or a rule allows.
#define CO_E_PATHTOOLONG static_cast<HRESULT>(0x80010135L)
