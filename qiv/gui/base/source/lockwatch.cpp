// Critical sections with timing, and the hold thresholds.

#include "qiv/gui/base/include/lockwatch.h"

#include <atomic>

#include "qiv/gui/base/include/intparse.h"
#include "qiv/gui/base/include/option.h"
#include "qiv/gui/base/include/system.h"

namespace QivGuiBase {

// Spinning pays only if the owner can run on another processor meanwhile, so with a single
// processor the count is 0 and a waiter blocks at once.
DWORD DefaultCriticalSectionSpinCount() { return System::GetProcessorCount() > 1 ? 4000u : 0u; }

TimedCriticalSection::TimedCriticalSection(const char* name, bool timing) : name_(name), timing_(timing) {
  InitializeCriticalSectionAndSpinCount(&section_, DefaultCriticalSectionSpinCount());
}

TimedCriticalSection::~TimedCriticalSection() { DeleteCriticalSection(&section_); }

// The site is kept for the wait and hold statistics of the lock-watch work.
void TimedCriticalSection::Enter(const char* /*site*/) { EnterCriticalSection(&section_); }

void TimedCriticalSection::Leave() { LeaveCriticalSection(&section_); }

// Reads the owner's thread id without entering the section, so the answer may be out of date by
// the time the caller looks at it. It is dependable only for asking whether the calling thread
// itself is the owner.
DWORD TimedCriticalSection::Owner() const {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(__atomic_load_n(&section_.OwningThread, __ATOMIC_RELAXED)));
}

namespace {

// These starting values equal the fallbacks passed by the Init methods below, so a getter called
// before its Init gives the same answer as an option that is not set. Change both together.
std::atomic<uint64_t> g_shortThreshold{300};
std::atomic<uint64_t> g_mediumThreshold{3000};
std::atomic<uint64_t> g_longThreshold{30000};
std::atomic<uint64_t> g_unknownThreshold{30000};

// GetEnvValue returns the full length even when it had to cut the text, so a length of 64 or more
// means a truncated value and is refused. With a null end pointer the whole text must be a number:
// "500" and "0x1F4" both store 500, while "500ms" and "-5" store the fallback. Twenty digits are
// enough for the largest 64-bit decimal.
void ReadThreshold(const char* option, uint64_t fallback, std::atomic<uint64_t>& target) {
  char text[64];
  uint64_t value = 0;
  const size_t length = GetEnvValue(option, text, sizeof(text));
  if (length == 0 || length >= sizeof(text) || Str2UHyper(text, nullptr, &value, false, 20) != 0) value = fallback;
  target.store(value, std::memory_order_relaxed);
}

}  // namespace

void LockInfo::InitShortCriticalSectionThreshold() {
  ReadThreshold("THRESHOLD_SHORTCRITICALSECTION", 300, g_shortThreshold);
}
void LockInfo::InitMediumCriticalSectionThreshold() {
  ReadThreshold("THRESHOLD_MEDIUMCRITICALSECTION", 3000, g_mediumThreshold);
}
void LockInfo::InitLongCriticalSectionThreshold() {
  ReadThreshold("THRESHOLD_LONGCRITICALSECTION", 30000, g_longThreshold);
}
void LockInfo::InitUnknownCriticalSectionThreshold() {
  ReadThreshold("THRESHOLD_UNKNOWNCRITICALSECTION", 30000, g_unknownThreshold);
}

uint64_t LockInfo::GetShortCriticalSectionThreshold() { return g_shortThreshold.load(std::memory_order_relaxed); }
uint64_t LockInfo::GetMediumCriticalSectionThreshold() { return g_mediumThreshold.load(std::memory_order_relaxed); }
uint64_t LockInfo::GetLongCriticalSectionThreshold() { return g_longThreshold.load(std::memory_order_relaxed); }
uint64_t LockInfo::GetUnknownCriticalSectionThreshold() { return g_unknownThreshold.load(std::memory_order_relaxed); }

}  // namespace QivGuiBase
