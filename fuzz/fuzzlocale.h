// A few locales with other separators, signs, date orders and clocks, picked by a byte of the input
// for the calling thread.
#pragma once

#include <cstdint>

#include "qiv/gui/base/system/localesetup.h"

namespace fuzz {

inline void PickLocale(uint8_t choice) {
  static const char* const kNames[] = {"en-US", "de-DE", "fr-FR", "en-GB", "ja-JP", "ko-KR", "fi-FI", "ar-SA"};
  QivGuiBase::Setup::SetCurrentLocale(QivGuiBase::AnsiStr(kNames[choice % (sizeof kNames / sizeof kNames[0])]));
}

}  // namespace fuzz
