// The steps behind ProcessIdentification that tests take one by one.
#pragma once

#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/time/datetime.h"

namespace KroBase {
namespace Internal {

// The universal date and time of a file time, rounded to the second: from 500 ms on, up.
inline bool CreationDateTime(const FILETIME& created, ::datetime& result) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&created, &st)) return false;
  result = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  if (st.wMilliseconds >= 500) QivGuiBase::AddSeconds(result, 1);
  return true;
}

}  // namespace Internal
}  // namespace KroBase
