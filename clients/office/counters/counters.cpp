/*
 * Keeps one atomic count per family in an array that starts at zero; each slot is read by itself,
 * so a scan is no snapshot of all five.
 */
#include "clients/office/counters/counters.h"

#include "plat/interlocked.h"

namespace OxAddIn {

namespace {

LONG volatile g_counters[kFamilyCount] = {};

}  // namespace

void CountUp(Family family) { InterlockedIncrement(&g_counters[family]); }

void CountDown(Family family) { InterlockedDecrement(&g_counters[family]); }

LONG CountOf(Family family) { return __atomic_load_n(&g_counters[family], __ATOMIC_SEQ_CST); }

Family FirstCounted() {
  for (int32_t f = 0; f < kFamilyCount; ++f)
    if (CountOf(static_cast<Family>(f)) > 0) return static_cast<Family>(f);
  return kFamilyCount;
}

}  // namespace OxAddIn
