// What the file functions need of the named pipes: CreateFile opens a pipe's client end by name,
// ReadFile and WriteFile move messages on either end.
#pragma once

#include <string_view>

#include "kernel/handle.h"

namespace QivPlat {

bool IsPipeName(std::u16string_view name);
HANDLE OpenPipeClient(std::u16string_view name, DWORD access);
bool ReadPipe(KernelObject* pipe, void* buffer, DWORD size, DWORD* read);
bool WritePipe(KernelObject* pipe, const void* buffer, DWORD size, DWORD* written);

}  // namespace QivPlat
