// The rest of a blank-separated command text, taken argument by argument; an argument may be quoted
// and carries the extended quoting of the base library.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class CommandArguments {
 public:
  explicit CommandArguments(const QivGuiBase::AnsiStr& text) : rest_(text) {}
  // The next argument without its quoting; false (text unchanged) when none is left.
  bool GetNext(QivGuiBase::AnsiStr& text);
  // The next argument as an unsigned decimal number; false when there is none or it is no number.
  bool GetNextUInt(unsigned& number);
  const QivGuiBase::AnsiStr& GetRest() const { return rest_; }

 private:
  QivGuiBase::AnsiStr rest_;
};

}  // namespace CX
