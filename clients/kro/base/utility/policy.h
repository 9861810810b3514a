// A value of the machine policy key of this product scope,
// HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Quendrix\NativeClient\<scope subkey>.
#pragma once

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

class KROBASE_API PolicyValue {
 public:
  explicit PolicyValue(const char* name);

  // Whether the value exists; text gets it (the empty text when it does not).
  bool Read(QivGuiBase::AnsiStr& text) const;

  const QivGuiBase::Registry& GetKey() const { return key_; }
  const QivGuiBase::AnsiStr& GetName() const { return name_; }

 private:
  QivGuiBase::Registry key_;
  QivGuiBase::AnsiStr name_;
};

}  // namespace KroBase
