// Handles that cross into other processes: process objects over pidfds, the descriptors of unnamed
// and named sections, and the carrier that the window manager lends (its desktop sockets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/handle.h"

namespace QivPlat {

// The process behind a handle of OpenProcess: its id and a pidfd that keeps naming it.
struct ProcessTarget {
  DWORD processId = 0;
  int pidfd = -1;
};
// Whether the handle names a process object opened with the rights needed (with its pidfd); the error
// is set otherwise (ERROR_ACCESS_DENIED for a handle without them).
bool ProcessOfHandle(HANDLE handle, ProcessTarget& target, DWORD needed = 0x0040u /* PROCESS_DUP_HANDLE */);

// A section's descriptor (owned by the object), its size and whether views may write; -1 when the
// object is not a section.
int SectionDescriptor(KernelObject* object, uint64_t& size, bool& writable);
// A handle for a section descriptor that came from another process; takes the descriptor.
HANDLE InsertReceivedSection(int fd, uint64_t size, bool writable);

// Carries the object to the target process and gives the handle value it got there. Set by the
// window manager when it starts; until then duplication into another process fails with
// ERROR_NOT_SUPPORTED.
using HandleCarrier = bool (*)(KernelObject* object, const ProcessTarget& target, HANDLE* remote);
void SetHandleCarrier(HandleCarrier carrier);

// Whether the process owns a top-level window of the session and has waited for input since it had
// one. Lent by the window manager when it loads (WaitForInputIdle); until then no process is idle.
using InputIdleProbe = bool (*)(DWORD processId);
void SetInputIdleProbe(InputIdleProbe probe);
InputIdleProbe GetInputIdleProbe();

// Shows folders ("ShowFolders") or the folders of items with the items selected ("ShowItems") in the
// desktop's file manager, host paths given. Lent by the files area when it loads (the shell's
// "explore" and "open" of a folder); until then nothing is shown and the answer is
// HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION), as without a file manager.
using FileManagerCall = HRESULT (*)(const char* method, const std::vector<std::string>& hostPaths);
void SetFileManagerCall(FileManagerCall call);
FileManagerCall GetFileManagerCall();
}  // namespace QivPlat
