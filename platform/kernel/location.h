// Where the layer keeps its state. Both places are read from the environment once, so tests give each
// process its own pair by setting QIVPLAT_HOME and QIVPLAT_RUNTIME before the first use.
// - Home (persistent state): QIVPLAT_HOME, else $XDG_DATA_HOME/qivplat, else ~/.local/share/qivplat.
// - Runtime (live objects: sockets, shared segments): QIVPLAT_RUNTIME, else $XDG_RUNTIME_DIR/qivplat,
//   else /tmp/qivplat-<uid>.
#pragma once

#include <string>

namespace QivPlat {

// The home directory's path (not created here; empty when no home can be found).
const std::string& HomeDirectory();

// The runtime directory, created mode 0700 when missing. Only a real directory (not a symbolic link)
// owned by this user is accepted, and its mode is narrowed to 0700, so nobody else can plant or read
// objects in it. False (and errno set) when that cannot be had; a later call tries again.
bool RuntimeDirectory(std::string& path);

}  // namespace QivPlat
