#include "clients/common/options/registryvalue.h"

namespace CX {

RegistryValue::RegistryValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name)
    : present(key.IsValueName(name)),
      value(present ? static_cast<DWORD>(key.Read(QivGuiBase::AnsiStr(""), name, 0u, false)) : 0) {}

}  // namespace CX
