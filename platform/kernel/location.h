// Where the layer keeps its state. Both places are read from the environment once, so tests give each
// process its own pair by setting QIVPLAT_HOME and QIVPLAT_RUNTIME before the first use.
// - Home (persistent state): QIVPLAT_HOME, else $XDG_DATA_HOME/qivplat, else ~/.local/share/qivplat.
// - Runtime (live objects: sockets, shared segments): QIVPLAT_RUNTIME, else $XDG_RUNTIME_DIR/qivplat,
//   else /tmp/qivplat-<uid>.
#pragma once

#include <cstddef>
#include <string>

#include "plat/types.h"

namespace QivPlat {

// The home directory's path (not created here; empty when no home can be found).
QIVPLAT_API const std::string& HomeDirectory();

// The runtime directory, created mode 0700 when missing. Only a real directory (not a symbolic link)
// owned by this user is accepted, and its mode is narrowed to 0700, so nobody else can plant or read
// objects in it. False (and errno set) when that cannot be had; a later call tries again.
bool RuntimeDirectory(std::string& path);

// A directory of the layer's own inside the runtime directory, created mode 0700 and checked the same
// way. False with the last error set when it cannot be had. The layer's other libraries use it too.
QIVPLAT_API bool RuntimeSubdirectory(const char* name, std::string& path);

// Opens (creating it mode 0600) a file that holds a table shared by the user's processes, refuses one
// that is not a regular file of this user's alone, makes it size bytes long and maps it. The file
// stays locked, so that the caller can make the table once: it calls UnlockTableFile(fd) when done.
// Null with the last error set on failure.
void* MapLockedTableFile(const std::string& path, size_t size, int& fd);
void UnlockTableFile(int fd);

}  // namespace QivPlat
