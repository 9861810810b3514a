// A timer of the creating thread without a window: Expire is called each time the time is up until
// it answers true or the object is destroyed.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiGui {

struct TimeoutRecord;

class QIVGUI_API Timeout {
 public:
  virtual ~Timeout();
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;
  // Whether the timer still runs.
  bool IsRunning() const;

 protected:
  explicit Timeout(unsigned milliseconds);
  // True ends the timer.
  virtual bool Expire() = 0;

 private:
  friend struct TimeoutCall;
  TimeoutRecord* record_ = nullptr;
};

}  // namespace QivGuiGui
