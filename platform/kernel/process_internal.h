// Handles to other processes, held through a pidfd so a handle never names a later process that takes
// the same id. Waits on one are satisfied when the process ends: a non-blocking look at the pidfd
// answers at once, and a blocked wait gets a watcher thread that polls the pidfd and completes it.
#pragma once

#include <string>

#include <atomic>

#include "kernel/waitable.h"

namespace QivPlat {

struct ProcessWatch;

class ProcessObject final : public Waitable {
 public:
  // child: started by this process, so its status can be read (and it is reaped when the last handle
  // closes after its end).
  // access: the rights of OpenProcess; a process this one started or debugs has them all.
  ProcessObject(DWORD id, int pidfd, bool child, DWORD access = 0x001FFFFFu);
  DWORD Id() const { return id_; }
  DWORD Access() const { return access_; }
  int Pidfd() const { return pidfd_; }
  bool IsChild() const { return child_; }

  bool IsSignalledForLocked(DWORD threadId) const override;
  bool AcquireLocked(DWORD) override { return false; }

  // Whether it has ended, without blocking.
  bool HasEnded() const;
  // Kills it with SIGKILL, remembering the code for GetExitCodeProcess.
  bool Terminate(UINT exitCode);
  // STILL_ACTIVE or the end's code (see GetExitCodeProcess); false and the last error when unknown.
  bool ExitCode(DWORD& code) const;
  // The wall time (100 ns since 1601) when this process first saw it end; 0 while unseen.
  uint64_t ExitTime() const { return exitTime_.load(std::memory_order_relaxed); }

  // A child reaped by its debugger (which must reap its tracees): the wait status it ended with.
  void NoteReaped(int status);

  // By the watcher, under the dispatcher lock.
  void MarkEndedLocked();

 private:
  ~ProcessObject() override;
  void NoteEnded() const;

  // The full 32-bit result a child of the layer's program entry left beside its 8-bit status.
  bool FullResult(DWORD low, DWORD& code) const;

  const DWORD id_;
  const int pidfd_;
  unsigned long long startTicks_ = 0;  // 0 when unknown
  const bool child_;
  const DWORD access_;
  mutable bool ended_ = false;              // under the dispatcher lock
  mutable ProcessWatch* watch_ = nullptr;   // under the dispatcher lock
  std::atomic<bool> terminated_{false};
  std::atomic<UINT> terminateCode_{0};
  mutable std::atomic<uint64_t> exitTime_{0};
  std::atomic<bool> reaped_{false};
  std::atomic<int> reapedStatus_{0};
};

// The start of a process in clock ticks since boot (/proc/<pid>/stat), which tells a process from a
// later one with the same id; false when there is no such process.
bool ProcessStartTicks(DWORD pid, unsigned long long& start);

// The file that holds a process's full result: QIVPLAT_RUNTIME/results/<pid>-<start ticks>; empty
// when the runtime folder cannot be had.
std::string ProcessResultPath(DWORD pid, unsigned long long startTicks);

// TerminateProcess of a process handle: false with the last error when it is none or has ended.
bool TerminateOtherProcess(HANDLE process, UINT exitCode);

}  // namespace QivPlat
