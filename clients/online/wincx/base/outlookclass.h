// Where Outlook's local server is and whether it is a 32-bit or a 64-bit program, from the COM
// registration of "Outlook.Application": the import, the conversions and the mail client use it.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class OutlookClass {
 public:
  // Reads the registration; the object is then only read.
  OutlookClass();

  // Empty when the class is not registered.
  const QivGuiBase::AnsiStr& GetServer() const { return server_; }
  // Null unless the bitness is known.
  const GUID& GetClassId() const { return classId_; }
  // 32, 64, or 0 when unknown.
  uint32_t GetBitness() const { return bitness_; }

 private:
  QivGuiBase::AnsiStr server_;
  GUID classId_{};
  uint32_t bitness_ = 0;
};

}  // namespace CX
