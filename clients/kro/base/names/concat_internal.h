// Names made of fixed parts and scope constants, joined into one string body allocated once.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {
namespace Internal {

// A null scope constant counts as the empty text.
inline QivGuiBase::AnsiSubStr Part(const char* text) { return QivGuiBase::AnsiSubStr(text != nullptr ? text : ""); }

// The parts one after the other. When their lengths add up to 2^32 or more the result is empty and
// the last error DISP_E_OVERFLOW; when the body cannot be had it is empty.
inline QivGuiBase::AnsiStr Concat(std::initializer_list<QivGuiBase::AnsiSubStr> parts) {
  uint64_t total = 0;
  for (const QivGuiBase::AnsiSubStr& part : parts) total += part.GetLen();
  if (total > 0xFFFFFFFFu) {
    SetLastError(static_cast<DWORD>(DISP_E_OVERFLOW));
    return QivGuiBase::AnsiStr();
  }
  QivGuiBase::AnsiStr result;
  if (total == 0) return result;
  char* at = result.Alloc(static_cast<unsigned>(total));
  if (at == nullptr) return QivGuiBase::AnsiStr();
  for (const QivGuiBase::AnsiSubStr& part : parts) {
    std::memcpy(at, static_cast<const char*>(part), part.GetLen());
    at += part.GetLen();
  }
  *at = 0;
  return result;
}

}  // namespace Internal
}  // namespace KroBase
