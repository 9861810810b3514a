// The attribute operations that File and Directory share: one attribute bit read or changed by path,
// and the read-only bit set from an access request.
#pragma once

#include "plat/file.h"
#include "plat/fileops.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace Internal {

// The attributes the system refuses in a write, cleared from a value read before it is written.
inline constexpr DWORD kUnwritableAttributes = 0x14E50;

inline WideStr EntrySystemPath(const AnsiStr& path) { return MakeExtendedLengthPath(path); }

inline DWORD EntryAttributes(const AnsiStr& path) { return GetFileAttributesW(EntrySystemPath(path)); }

inline bool SetEntryAttribute(const AnsiStr& path, DWORD bit, bool on) {
  const DWORD attributes = EntryAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (((attributes & bit) != 0) == on) return true;
  const DWORD kept = attributes & ~kUnwritableAttributes;
  return SetFileAttributesW(EntrySystemPath(path), on ? (kept | bit) : (kept & ~bit)) != FALSE;
}

inline bool HasEntryAttribute(const AnsiStr& path, DWORD bit) {
  const DWORD attributes = EntryAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & bit) != 0;
}

// Access with writing clears the read-only bit, access without it sets it.
inline bool SetEntryWritable(const AnsiStr& path, bool writable) {
  const DWORD attributes = EntryAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD wanted = writable ? (attributes & ~FILE_ATTRIBUTE_READONLY) : (attributes | FILE_ATTRIBUTE_READONLY);
  if (wanted == attributes) return true;
  return SetFileAttributesW(EntrySystemPath(path), wanted & ~kUnwritableAttributes) != FALSE;
}

}  // namespace Internal
}  // namespace QivGuiBase
