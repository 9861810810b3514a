// The channel of a tracked start to its caller: numbered commands through the caller's command
// target, the progress of the window searches with the caller's cancel, and the tracking key under
// which the tracked application's process and window are kept.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

struct HWND__;

namespace QivGuiGui {

// Commands to the caller's target (no command group).
constexpr DWORD kNatCommandInserted = 1;   // the entry is tracked: answers the tracking key
constexpr DWORD kNatCommandSaved = 3;      // a save of the document was seen
constexpr DWORD kNatCommandMaximum = 25;   // VT_UI4 total of the progress range: answers the tracking key
constexpr DWORD kNatCommandProgress = 26;  // VT_UI4 position: OLECMDERR_E_CANCELED ends all waiting
constexpr DWORD kNatCommandEnded = 45;     // the tracking ended: answers the tracking key

class QIVGUI_API NatNotify {
 public:
  // Holds a reference on target (may be null) while it lives.
  explicit NatNotify(IOleCommandTarget* target = nullptr);
  // Copies counters, position, limit, maximum, last result and target (referenced again); the value
  // starts empty.
  NatNotify(const NatNotify& other);
  NatNotify& operator=(const NatNotify&) = delete;
  ~NatNotify();

  // Reads "WaitCount", "MainWaitCount" and "SecureWaitCount" of the application's "Process
  // Parameters" subkey, recomputes the maximum and sends it with command 25; a tracking key in the
  // answer fills in the process id and window when neither is known yet.
  void ReadParameters(unsigned long& processId, HWND__*& window, const QivGuiBase::AnsiStr& configId);
  // Sends the command with the in-value (null for none) and a by-reference BSTR out-value. True when
  // a target took it without failure; answer then holds the out-value's text. Without a target
  // nothing is sent and the answer is empty.
  bool Notify(DWORD command, const VARIANT* in, QivGuiBase::AnsiStr& answer);
  // Sends the position with command 26 while the limit is not below it and nothing was cancelled;
  // true while the position is below the limit and nothing was cancelled.
  bool Progress();

  unsigned GetStep() const { return step_; }
  unsigned GetRounds() const { return rounds_; }
  unsigned GetMainRounds() const { return mainRounds_; }
  unsigned GetSecureRounds() const { return secureRounds_; }
  unsigned GetMaximum() const { return maximum_; }
  unsigned GetPosition() const { return position_; }
  void SetPosition(unsigned position) { position_ = position; }
  unsigned GetLimit() const { return limit_; }
  void SetLimit(unsigned limit) { limit_ = limit; }
  HRESULT GetLastResult() const { return lastResult_; }
  bool IsCanceled() const { return lastResult_ == OLECMDERR_E_CANCELED; }
  bool HasTarget() const { return target_ != nullptr; }

 private:
  unsigned step_ = 10;
  unsigned rounds_ = 1000;
  unsigned mainRounds_ = 10000;
  unsigned secureRounds_ = 100;
  unsigned position_ = 0;
  unsigned limit_ = 0;
  unsigned maximum_ = 30000;
  IOleCommandTarget* target_ = nullptr;
  VARIANT* value_ = nullptr;  // the in-value of the next notification, made on first use
  HRESULT lastResult_ = 1;
};

// "[pid]" and "[win]" under the tracking key, as 64-bit numbers. Read only when neither the process
// id nor the window is known and the path is not empty; written when the path is not empty and not
// both are 0; deleted when the path is not empty.
QIVGUI_API void NatReadTrackingKey(const QivGuiBase::AnsiStr& key, unsigned long& processId, HWND__*& window);
QIVGUI_API void NatWriteTrackingKey(const QivGuiBase::AnsiStr& key, unsigned long processId, HWND__* window);
QIVGUI_API void NatDeleteTrackingKey(const QivGuiBase::AnsiStr& key);

}  // namespace QivGuiGui
