// A 32-bit value of a registry key that may be missing, read once: the options of the client's
// programs that tell an unset value from a zero.
#pragma once

#include "clients/common/export.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Missing: present false and value 0.
struct CXCOMMON_API RegistryValue {
  RegistryValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name);
  bool present = false;
  DWORD value = 0;
};

}  // namespace CX
