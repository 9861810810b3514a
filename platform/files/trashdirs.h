// The freedesktop Trash directories as the layer's Recycle Bin: where their files/ folders are, for
// the recycle-bin test of the shell's folders and for the search by file index.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace QivPlat {

// The top of the mount that holds the existing host path: its last ancestor on the same device.
std::string MountTop(const std::string& host, dev_t device);

// The files/ folders of the Trash directories on the device that exist: the home trash when it lies
// there, then the mount top's .Trash/<uid> (in a .Trash with the sticky bit) and .Trash-<uid>, each
// the user's own and no symbolic link.
std::vector<std::string> TrashFilesFolders(dev_t device, const std::string& mountTop);

// Whether the existing host path lies inside (below) one of the files/ folders of its device.
bool InTrashFiles(const std::string& host);

}  // namespace QivPlat
