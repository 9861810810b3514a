// The base library's whole public interface.
#pragma once

#include "plat/windows.h"

#include "qiv/gui/base/include/export.h"
#include "qiv/gui/base/include/startup.h"
#include "qiv/gui/base/include/alloc.h"
#include "qiv/gui/base/include/reference.h"
#include "qiv/gui/base/include/array.h"
#include "qiv/gui/base/include/error.h"
#include "qiv/gui/base/include/eventreport.h"
#include "qiv/gui/base/include/trace.h"
#include "qiv/gui/base/include/lockwatch.h"
#include "qiv/gui/base/include/intparse.h"
#include "qiv/gui/base/include/option.h"
#include "qiv/gui/base/include/system.h"
#include "qiv/gui/base/include/utf.h"
#include "qiv/gui/base/include/ansistr.h"
#include "qiv/gui/base/include/ansichar.h"
#include "qiv/gui/gui/include/dllcontext.h"
#include "qiv/gui/gui/include/instancelist.h"
