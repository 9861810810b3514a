#include "clients/common/options/registryvalue.h"

namespace CX {

RegistryValue::RegistryValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name)
    : present(key.IsValueName(name)),
      value(present ? static_cast<DWORD>(key.Read(QivGuiBase::AnsiStr(""), name, 0u, false)) : 0) {}

RegistryValue::RegistryValue(const KroBase::PolicyValue& policy) : RegistryValue(policy.GetKey(), policy.GetName()) {}

RegistryStringValue::RegistryStringValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name)
    : present(key.IsValueName(name)),
      value(present ? key.Read(QivGuiBase::AnsiStr(""), name, QivGuiBase::AnsiStr("")) : QivGuiBase::AnsiStr("")) {}

RegistryStringValue::RegistryStringValue(const KroBase::PolicyValue& policy)
    : RegistryStringValue(policy.GetKey(), policy.GetName()) {}

}  // namespace CX
