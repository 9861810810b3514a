// Test helper: ends a program of another process that someone else started by closing its window,
// and waits until its process is gone.
#pragma once

#include "plat/process.h"
#include "plat/sync.h"
#include "plat/winuser.h"

namespace cxtest {

// False when the wait for the process failed.
inline bool CloseWindowAndWaitForItsProcess(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  SendMessageW(window, WM_CLOSE, 0, 0);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace cxtest
