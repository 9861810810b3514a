// Removing beneath an open directory, by the rules of the opening beneath it in plat/file.h.
#pragma once

#include "plat/file.h"

extern "C" {
// Removes the file name beneath the open directory, or with tree a directory and all it holds, read-only
// entries too, found by the same rules of names and links on the way (a link at the end is refused
// too). Inside the tree a symbolic link is removed as an entry and never followed. A file whose
// holder denies its deletion fails with ERROR_SHARING_VIOLATION (what was removed before stays
// removed); a missing entry with ERROR_FILE_NOT_FOUND; a directory without tree as RemoveDirectoryW.
QIVPLAT_API BOOL WINAPI RemoveBeneathW(HANDLE directory, LPCWSTR name, BOOL tree);
}
