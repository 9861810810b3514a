#include "clients/kro/base/utility/policy.h"

#include "clients/scope/kt/scope.h"

namespace KroBase {

PolicyValue::PolicyValue(const char* name)
    : key_(QivGuiBase::AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quendrix\\NativeClient\\") + scope_subkey),
      name_(name) {}

bool PolicyValue::Read(QivGuiBase::AnsiStr& text) const {
  text.Clear();
  if (!key_.IsValueName(name_)) return false;
  text = key_.Read(QivGuiBase::AnsiStr(), name_, QivGuiBase::AnsiStr());
  return true;
}

}  // namespace KroBase
