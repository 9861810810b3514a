// The reader of the browser's messages on standard input and the program's start and stop.
//
// The reader takes one framed message after the other (a 4-byte length in the machine's byte order,
// then that many bytes) and hands each to a worker of its own, chained so that they forward in
// reading order. A short length or body ends the input, and so does a length above the build's bound
// (QIV_NMHOST_MAX_REQUEST_BYTES, 64 MiB by default), which is treated like a body that cannot be
// allocated: nothing is allocated for it. At the end it waits for the last worker's completion and
// for every worker's thread to end, lowers the application's keep-alive count and wakes the main
// window's loop, which then ends; the program waits for the reader's own thread before it returns.
#pragma once

#include <atomic>

#include "clients/online/nmhost/host/nmhost.h"
#include "plat/sync.h"
#include "qiv/gui/base/QivGuiBase.h"

#ifndef QIV_NMHOST_MAX_REQUEST_BYTES
#define QIV_NMHOST_MAX_REQUEST_BYTES (64u << 20)
#endif

namespace NM {

inline constexpr uint32_t kMaxBrowserRequest = QIV_NMHOST_MAX_REQUEST_BYTES;

class MsgReadSTDINFromBrowserThread final : public QivGuiBase::Thread {
 public:
  // Holds a reference to the host; input is the descriptor the browser writes (standard input).
  explicit MsgReadSTDINFromBrowserThread(NMHost* host, int input = 0);
  ~MsgReadSTDINFromBrowserThread();
  MsgReadSTDINFromBrowserThread(const MsgReadSTDINFromBrowserThread&) = delete;
  MsgReadSTDINFromBrowserThread& operator=(const MsgReadSTDINFromBrowserThread&) = delete;

  void Execute() override;
  // Drops the host reference; a reader that ends later then leaves the keep-alive count alone.
  void Detach();
  // Whether the input has ended and every worker is done (the reader then lowers the keep-alive count).
  bool HasInputEnded() const { return inputEnded_.load(); }

 private:
  std::atomic<bool> inputEnded_{false};
  CRITICAL_SECTION lock_;
  NMHost* host_;
  int input_;
};

// The program: the link over standard output, the host and its main window, the reader, and the
// message loop until the input has ended and the last worker is done. Always 0.
int RunNMHostProgram();

}  // namespace NM
