// Locale settings of the calling thread.

#include "qiv/gui/base/include/localesetup.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plat/error.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "qiv/gui/base/include/alloc.h"
#include "qiv/gui/base/include/private/startorder.h"
#include "qiv/gui/base/include/startup.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// Time-zone bias of a thread

namespace {

// Holds one thread's override of the time-zone bias. The set flag tells an explicit bias of 0 from
// a thread that never chose one, so bias has meaning only while set is true.
struct TimeZoneRecord {
  TimeZoneRecord() : threadId(GetCurrentThreadId()), set(false), bias(0) {}  // the fallback record
  static TimeZoneRecord* CreateRecord(DWORD threadId) {
    void* memory = AllocParticle(sizeof(TimeZoneRecord));
    if (memory == nullptr) return nullptr;
    auto* record = new (memory) TimeZoneRecord();
    // The constructor has stored the calling thread's id; the id passed in replaces it.
    record->threadId = threadId;
    return record;
  }
  static void ReleaseRecord(TimeZoneRecord* record) {
    record->~TimeZoneRecord();
    // The size must match the one CreateRecord gave to AllocParticle.
    FreeParticle(sizeof(TimeZoneRecord), record);
  }

  uint32_t threadId;
  bool set;
  int bias;
};

// Declared ahead because the slot takes this function's address while the function's body uses the
// slot.
void ReleaseTimeZoneRecordOfThread();
constinit ThreadSlot<TimeZoneRecord> g_timeZoneSlot(&ReleaseTimeZoneRecordOfThread, -1000);
void ReleaseTimeZoneRecordOfThread() { g_timeZoneSlot.ReleaseThreadRecord(); }

int SystemTimeZoneBias() {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  // tm_gmtoff counts seconds east of UTC, while the bias counts minutes west of it: two hours east
  // gives -(7200 / 60) = -120.
  return -static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace

void BuildTimeZoneSlot() { g_timeZoneSlot.Build(); }

int Setup::GetTimeZoneBias() {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  if (record != nullptr && record->set) return record->bias;
  return SystemTimeZoneBias();
}

// False means there was no record to write to, so GetTimeZoneBias keeps answering with the
// system's bias.
bool Setup::SetTimeZoneBias(int bias) {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  if (record == nullptr) return false;
  record->bias = bias;
  record->set = true;
  return true;
}

bool Setup::IsTimeZoneBiasSet() {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  return record != nullptr && record->set;
}

}  // namespace QivGuiBase
