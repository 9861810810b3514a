// The link to the browser: everything the host writes for the browser extension leaves through it, as
// one frame per message (a 4-byte length in the machine's byte order, then the UTF-8 JSON bytes).
// The standard-output link keeps a duplicate of standard output for itself and points descriptor 1 at
// standard error, so that whatever else the process writes to standard output cannot break the
// framing; its lock makes each frame one unit between the threads that write.
#pragma once

#include <atomic>

#include "plat/sync.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace NM {

using QivGuiBase::AnsiStr;

// The largest message the host writes to the browser; the callers keep to it.
inline constexpr uint32_t kMaxBrowserMessage = 1048576;

class NMHostBrowserLink {
 public:
  NMHostBrowserLink() = default;
  NMHostBrowserLink(const NMHostBrowserLink&) = delete;
  NMHostBrowserLink& operator=(const NMHostBrowserLink&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // One message; write errors are ignored.
  virtual void Write(const AnsiStr& text) = 0;

  // Set by the first "Init" that is forwarded, never cleared: a process has exactly one link.
  bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }
  void SetInitialised() { initialised_.store(true, std::memory_order_release); }

 protected:
  virtual ~NMHostBrowserLink() = default;

 private:
  std::atomic<LONG> refs_{1};
  std::atomic<bool> initialised_{false};
};

class NMHostBrowserLinkSTDIO final : public NMHostBrowserLink {
 public:
  // output is the descriptor the browser reads (standard output), errors the one stray output goes
  // to instead (standard error).
  explicit NMHostBrowserLinkSTDIO(int output = 1, int errors = 2);
  void Write(const AnsiStr& text) override;
  // Whether the link writes on its own duplicate (and descriptor output was pointed at errors).
  bool HasDuplicate() const { return saved_ >= 0; }

 private:
  ~NMHostBrowserLinkSTDIO() override;

  CRITICAL_SECTION lock_;
  int output_;
  int saved_ = -1;
  FILE* stream_ = nullptr;
};

}  // namespace NM
