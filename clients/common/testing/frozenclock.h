// Test helper: the layer's wall clock set to a universal date and time and held there (the manual
// clock stands still until a test moves it).
#pragma once

#include <cstdint>

#include "plat/clock.h"
#include "plat/systime.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXTest {

class FrozenClock {
 public:
  explicit FrozenClock(const datetime& universal) {
    QivPlat::ManualClock::Install();
    Set(universal);
  }
  ~FrozenClock() {
    QivPlat::TestWallClock::Uninstall();
    QivPlat::ManualClock::Uninstall();
  }
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
  static void Set(const datetime& universal) {
    const FILETIME ft = QivGuiBase::DateTime2FileTime(universal);
    QivPlat::TestWallClock::Install((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  }
  static void AdvanceSeconds(uint64_t seconds) { QivPlat::ManualClock::Advance(seconds * 1000000000ull); }
  static datetime LocalNow() {
    LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond);
    return datetime{year, month, day, hour, minute, second};
  }
};

}  // namespace CXTest
