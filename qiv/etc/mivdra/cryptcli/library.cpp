// The library's start: the base library comes up before anything of the library runs.
#include "qiv/gui/base/system/startup.h"

namespace {

QivGuiBase::BaseInitializer g_baseInit;

}  // namespace
