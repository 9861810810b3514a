// What the file functions and process starts need of anonymous pipes.
#pragma once

#include "kernel/handle.h"

namespace QivPlat {

bool ReadAnonymousPipe(KernelObject* pipe, void* buffer, DWORD size, DWORD* read);
bool WriteAnonymousPipe(KernelObject* pipe, const void* buffer, DWORD size, DWORD* written);
bool PeekAnonymousPipe(KernelObject* pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                       LPDWORD leftThisMessage);
// The host descriptor of the end behind the handle when the handle is an inheritable end; -1 with
// ERROR_INVALID_HANDLE otherwise. The descriptor stays valid while the caller holds the reference.
int InheritableAnonymousPipeDescriptor(KernelObject* object);

}  // namespace QivPlat
