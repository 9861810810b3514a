// The libraries of another process, read out of its memory: the program's dynamic section gives the
// dynamic linker's r_debug, whose link map lists every loaded library. Everything read there is the
// other process's and untrusted: lists and names are bounded, and a broken list ends the reading.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QivPlat {

struct RemoteModule {
  uintptr_t base = 0;      // the load address (the link map's l_addr; the program's own base)
  uintptr_t entry = 0;     // the link map entry; its l_name field is at entry + kLinkMapNameOffset
  std::string path;        // as the dynamic linker holds it
};

inline constexpr uintptr_t kLinkMapNameOffset = 8;
inline constexpr int kRDebugConsistent = 0;

// Memory of another process as the readers see it: read gives how many bytes from address on it
// could copy (0 to size). The pid forms below read a live process with process_vm_readv.
struct RemoteMemory {
  size_t (*read)(const void* context, uintptr_t address, void* buffer, size_t size);
  const void* context;
};
RemoteMemory MemoryOf(const pid_t& pid);

// All of size bytes at address, or false.
bool ReadRemote(pid_t pid, uintptr_t address, void* buffer, size_t size);
// A NUL-ended text at address, at most limit bytes; false when nothing could be read.
bool ReadRemoteText(pid_t pid, uintptr_t address, size_t limit, std::string& text);

struct RemoteImage {
  uintptr_t base = 0;    // the program's load bias
  uintptr_t entry = 0;   // its entry point (AT_ENTRY)
  uintptr_t rdebug = 0;  // the dynamic linker's r_debug; 0 before the linker has set it (or none)
};
// From /proc/<pid>/auxv and the program headers in memory.
bool ReadRemoteImage(pid_t pid, RemoteImage& image);
// From the auxiliary vector's bytes and the memory.
bool ReadImage(const RemoteMemory& memory, const void* auxv, size_t auxvBytes, RemoteImage& image);

struct RDebugState {
  uintptr_t map = 0;
  uintptr_t breakpoint = 0;  // r_brk
  int state = 0;             // r_state
};
bool ReadRDebug(pid_t pid, uintptr_t rdebug, RDebugState& state);
bool ReadRDebug(const RemoteMemory& memory, uintptr_t rdebug, RDebugState& state);
// The named libraries of the link map in its order (the program's own entry, which has no name, is
// left out); false when the list cannot be read at all.
bool ReadLinkMap(pid_t pid, uintptr_t map, std::vector<RemoteModule>& modules);
bool ReadLinkMap(const RemoteMemory& memory, uintptr_t map, std::vector<RemoteModule>& modules);

inline constexpr size_t kMaxRemoteModules = 4096;
inline constexpr size_t kMaxRemotePath = 4096;

// The program (base: the program's load bias, path: its file) and then the libraries; false when the
// process cannot be read.
bool ListRemoteModules(pid_t pid, std::vector<RemoteModule>& modules);

}  // namespace QivPlat
