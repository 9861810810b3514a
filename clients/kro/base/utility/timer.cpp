#include "clients/kro/base/utility/timer.h"

#include <cstdio>

namespace KroBase {

namespace {

using ull = unsigned long long;
using ll = long long;

// The longest text is well below this: five 20-digit numbers and the format's own words.
constexpr size_t kTextSize = 256;

AnsiStr WithLabel(const char* head, const char* label, const char* tail) {
  AnsiStr text = head;
  text += label != nullptr ? label : "";
  text += tail;
  return text;
}

}  // namespace

void Timer::Start() {
  if (start_ != 0) Stop(1);
  const uint64_t now = QivGuiBase::GetHighResolutionClockTicks();
  start_ = now != 0 ? now : 1;
}

void Timer::Stop(uint64_t n) {
  if (start_ != 0) {
    total_ += QivGuiBase::GetHighResolutionClockTicks() - start_;
    items_ += n;
    count_ += 1;
  }
  start_ = 0;
}

uint64_t Timer::Microseconds() const { return QivGuiBase::GetHighResolutionTime(total_, 1000000); }

uint64_t Timer::Seconds() const {
  const uint64_t milliseconds = (Microseconds() + 500) / 1000;
  return (milliseconds + 500) / 1000;
}

AnsiStr Timer::GetInfoDB(const char* label) const {
  if (count_ == 0) return AnsiStr();
  const uint64_t us = Microseconds();
  char text[kTextSize];
  snprintf(text, sizeof text, "|data| operation [msec = %8llu.%01llu, count = %6llu], [records = %8llu], [",
           ull(us / 1000), ull(us % 1000 / 100), ull(count_), ull(items_));
  return WithLabel(text, label, "]");
}

AnsiStr Timer::GetInfoFS(const char* label) const {
  if (count_ == 0) return AnsiStr();
  const uint64_t us = Microseconds();
  char text[kTextSize];
  snprintf(text, sizeof text, "| FS | operation [msec = %8llu.%01llu, count = %6llu], [entries = %8llu], [",
           ull(us / 1000), ull(us % 1000 / 100), ull(count_), ull(items_));
  return WithLabel(text, label, "]");
}

AnsiStr Timer::GetInfoOP(const char* label, int64_t size) const {
  if (count_ == 0) return AnsiStr();
  const uint64_t us = Microseconds();
  char text[kTextSize];
  int n = snprintf(text, sizeof text, " [msec = %8llu.%01llu, count = %6llu]", ull(us / 1000), ull(us % 1000 / 100),
                   ull(count_));
  if (size > 0) n += snprintf(text + n, sizeof text - n, ", [size = %11lld]", ll(size));
  if (items_ != 0) snprintf(text + n, sizeof text - n, ", failure count = %llu", ull(items_));
  return WithLabel("", label, text);
}

AnsiStr Timer::GetInfoLD(int32_t direction, int64_t size) const {
  if (count_ == 0) return AnsiStr();
  const char* word = direction > 0 ? "down" : "  up";
  // The magnitude of the most negative direction does not fit its own type.
  const unsigned magnitude = direction < 0 ? 0u - static_cast<unsigned>(direction) : static_cast<unsigned>(direction);
  char text[kTextSize];
  const int n = snprintf(text, sizeof text, "|load|    %s-%u [sec = %11llu, count = %6llu], [size = %11lld]", word,
                         magnitude, ull(Seconds()), ull(count_), ll(size));
  if (items_ < count_) snprintf(text + n, sizeof text - n, ", failure count = %llu", ull(count_ - items_));
  return AnsiStr(text);
}

AnsiStr Timer::GetScanDB() const {
  if (count_ == 0) return AnsiStr();
  const uint64_t us = Microseconds();
  char text[kTextSize];
  const int n = snprintf(text, sizeof text, "|data| full scan [msec = %8llu.%01llu, count = %6llu]", ull(us / 1000),
                         ull(us % 1000 / 100), ull(count_));
  if (items_ != 0) snprintf(text + n, sizeof text - n, ", failure count = %llu", ull(items_));
  return AnsiStr(text);
}

AnsiStr Timer::GetScanWS(uint32_t requestSize) const {
  if (count_ == 0) return AnsiStr();
  char text[kTextSize];
  snprintf(text, sizeof text, "| WS | full scan [sec = %11llu, count = %6llu], [objects = %8llu], request size = %u",
           ull(Seconds()), ull(count_), ull(items_), static_cast<unsigned>(requestSize));
  return AnsiStr(text);
}

TimeThresholdContext::TimeThresholdContext() : frequency_(QivGuiBase::GetHighResolutionClockFrequency()) {}

uint64_t TimeThresholdContext::NotifyOperationStarted() {
  lastStarted_ = QivGuiBase::GetHighResolutionClockTicks();
  return lastStarted_;
}

void TimeThresholdContext::NotifyOperationPerformed() { lastPerformed_ = lastStarted_; }

bool TimeThresholdContext::OperationNeedsPerformed(uint64_t minimum, uint64_t* elapsed) const {
  if (lastPerformed_ == 0 || minimum == 0 || frequency_ == 0 || lastStarted_ < lastPerformed_) return true;
  // In 128 bits: a nanosecond counter times 1000 leaves 64 bits after some 200 days.
  const uint64_t ms =
      static_cast<uint64_t>(static_cast<unsigned __int128>(lastStarted_ - lastPerformed_) * 1000 / frequency_);
  if (elapsed != nullptr) *elapsed = ms;
  return ms >= minimum;
}

void TimeThresholdContext::SetSkipFirstNeedPerform() {
  if (lastPerformed_ == 0) lastPerformed_ = lastStarted_;
}

}  // namespace KroBase
