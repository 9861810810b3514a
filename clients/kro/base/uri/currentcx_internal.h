// The current top-level context key, as the context tree's reader gives it (falling back to the
// context the browser used last); the empty key when there is none.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

QivGuiBase::Registry CurrentTopLevelContextKey();

}  // namespace KroBase
