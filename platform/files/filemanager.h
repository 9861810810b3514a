// The desktop's file manager, asked over the session bus (org.freedesktop.FileManager1): it shows
// folders, or the folders of items with those items selected.
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

namespace QivPlat {

// method is "ShowItems" or "ShowFolders"; the paths are host paths. S_OK when the file manager took
// the call; HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION) when there is no session bus or no file manager
// on it; E_FAIL when the file manager refused the call.
HRESULT ShowInFileManager(const char* method, const std::vector<std::string>& hostPaths);

// The file: URI of a host path, every byte but the unreserved ones and "/" percent-encoded.
std::string FileUri(const std::string& hostPath);

}  // namespace QivPlat
