// The one mapping between Windows path text and host paths, for the layer's path-taking calls, and the
// drive and share tables behind it (see plat/path.h for the settings that fill them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"

namespace QivPlat {

inline bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

struct DriveEntry {
  bool present = false;
  std::string host;      // the host directory; empty for a drive that names a share
  std::u16string share;  // \\server\share for a network drive
  UINT type = 0;
  std::u16string label;
  bool hasSerial = false;
  DWORD serial = 0;
  std::u16string fileSystem;  // empty: read from the mount table
  bool webDav = false;         // a WebDAV connection: host is the mounted folder, share its network name
};

// The drive of a letter (either case); null for anything else. The tables are read once; the drives
// that network connections add (plat/wnet.h) lie beside them. An entry stays valid for the process's
// life, also after its connection ended.
const DriveEntry* FindDrive(char16_t letter);
// Enters a connected drive; false when the letter has a drive.
bool ConnectDrive(char16_t letter, const DriveEntry& drive);
// Removes a drive that ConnectDrive entered; false when the letter has none.
bool DisconnectDrive(char16_t letter);
// Whether the letter's drive is one that ConnectDrive entered.
bool IsConnectedDrive(char16_t letter);

// The host directory of a share given as its root \\server\share (names ignore case). False with
// ERROR_BAD_NETPATH when the share table has no such share.
bool FindShare(std::u16string_view root, std::string& host);

// The host directory of a drive, through the share table for a network drive. False with the last
// error set (ERROR_PATH_NOT_FOUND for a letter without a drive, ERROR_BAD_NETPATH).
bool DriveHost(char16_t letter, std::string& host);

// The full Windows form of a path (drive or UNC root, backslashes, "." and ".." resolved, the extended
// prefixes stripped), resolved against the current directories; a separator that ends the path is
// kept. False with the last error set.
bool ToFullWindowsPath(std::u16string_view path, std::u16string& full);

// The length of the root of a full path: 2 for "X:", the length of "\\server\share" for UNC.
size_t FullPathRootLength(std::u16string_view full);

// The host path of a Windows path. False with the last error set (123 bad name, 3 unknown drive,
// 53 unknown share, 1113 ill-formed UTF-16, 3 when the current directory cannot be read).
bool ToHostPath(LPCWSTR path, std::string& host);
bool ToHostPath(std::u16string_view path, std::string& host);

// The path text with a test's short alias in it turned into the long form, or (toShort) the long form
// into the alias; the text as it is without one (see SetShortPathAlias).
std::u16string ApplyShortAlias(std::u16string_view text, bool toShort);

// The Windows text of an absolute host path: the drive whose directory is its longest prefix. False
// (ERROR_PATH_NOT_FOUND) when no drive holds it.
bool FromHostPath(std::string_view host, std::u16string& windows);

// Sets the last error for a failed call on a host path: ENOENT gives 3 when the parent directory is
// missing too, else 2.
void SetPathError(int err, const std::string& host);

// The whole regular file at a Windows path, of at most limit bytes. False with the last error of the
// path or the open when it cannot be read, with ERROR_INVALID_DATA when it is no regular file or is
// larger than limit. A read that stops early leaves the bytes read so far.
bool ReadWholeFile(LPCWSTR path, uint64_t limit, std::vector<unsigned char>& bytes);

}  // namespace QivPlat
