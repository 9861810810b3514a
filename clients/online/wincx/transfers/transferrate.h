// The bandwidth limiter that the sync engine's transfers of one direction share (0 upload, 1
// download). A transfer enters before its first block, feeds the size of every block it moved and
// leaves at the end; the limiter sleeps on the transfer's thread until the bytes moved so far fit the
// limit, in sleeps of at most 500 ms so that stop, cancel and progress are seen in time. Times come
// from the layer's performance counter and Sleep, so a test drives them with its manual clock.
#pragma once

#include <cstdint>

#include "plat/sync.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Tyvo {
struct ISyncRunning;
}  // namespace Tyvo

namespace CX {

// The sync side's callback of one transfer: progress (operation, total bytes, position, 0) and a
// message for the operation. operation is the engine's current-operation record, passed through.
struct ITransferCallback {
  virtual void ReportProgress(void* operation, int64_t total, int64_t position, int64_t extra) = 0;
  virtual void ReportMessage(void* operation, const QivGuiBase::AnsiStr& text) = 0;

 protected:
  ~ITransferCallback() = default;
};

// Where a limiter reads its limit: bytes per millisecond (kilobytes of 1000 bytes per second) of the
// direction, 0 when the direction is not limited.
struct ITransferLimits {
  virtual int64_t ReadTransferLimit(uint8_t direction) = 0;

 protected:
  ~ITransferLimits() = default;
};

class TransferRate {
 public:
  // unbuilt: the user context's member rule (see contextmembers.h).
  TransferRate(int direction, bool& unbuilt);
  ~TransferRate();
  TransferRate(const TransferRate&) = delete;
  TransferRate& operator=(const TransferRate&) = delete;

  // The source of the limit: by default the user's bandwidth settings (the policy "UPLOAD_KBSEC" or
  // "DOWNLOAD_KBSEC", else the legacy switch and number); null: not limited. Set before transfers start.
  void SetLimitSource(ITransferLimits* limits) { limits_ = limits; }
  static ITransferLimits* SettingsLimits();

  void Enter(Tyvo::ISyncRunning* running, ITransferCallback* callback, void* operation);
  // bytes: moved since the last sample; total and position only for the progress reports (no report
  // when total is 0).
  void AddSample(int64_t bytes, bool lastBlock, Tyvo::ISyncRunning* running, ITransferCallback* callback,
                 void* operation, int64_t total, int64_t position);
  void Leave();
  // Reads the limit again when the last reading is more than a second old; under the lock, which is
  // re-entrant.
  void RefreshLimit();

  int GetDirection() const { return direction_; }
  int64_t GetLimit();
  int64_t GetActive();
  // For tests: the window's counters.
  struct Window {
    int64_t start, bytes, elapsed, samples, extraWait, extraSamples;
  };
  Window GetWindow();

 private:
  int64_t NowTicks() const;
  int64_t MillisecondsSince(int64_t ticks) const;

  CRITICAL_SECTION lock_{};
  int64_t limit_ = 0;
  int64_t active_ = 0;
  int64_t windowStart_ = 0;
  int64_t windowBytes_ = 0;
  int64_t elapsed_ = 0;
  int64_t samples_ = 0;
  int64_t extraWait_ = 0;
  int64_t extraSamples_ = 0;
  int64_t lastRefresh_ = 0;
  uint8_t direction_;
  bool built_;
  int64_t frequency_ = 0;
  ITransferLimits* limits_ = SettingsLimits();
};

}  // namespace CX
