// Values of a registry key that may be missing, read once: the options of the client's programs
// that tell an unset value from a zero or an empty text, and the machine policies of the scope.
#pragma once

#include "clients/common/export.h"
#include "clients/kro/base/utility/policy.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Missing: present false and value 0.
struct CXCOMMON_API RegistryValue {
  RegistryValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name);
  explicit RegistryValue(const KroBase::PolicyValue& policy);
  bool present = false;
  DWORD value = 0;
};

// A text value; missing: present false and the empty text.
struct CXCOMMON_API RegistryStringValue {
  RegistryStringValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name);
  explicit RegistryStringValue(const KroBase::PolicyValue& policy);
  bool present = false;
  QivGuiBase::AnsiStr value;
};

}  // namespace CX
