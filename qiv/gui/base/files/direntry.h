// DirectoryEntry: the common base of File and Directory, one entry of the file system named by its
// full path, with what files and directories have in common: existence, the parts of the name, time
// stamps, the index number and identity, following a moved entry, the short name, the volume's
// space, the encryption state, the integrity label and extended attributes.
//
// The one field is the path (UTF-8), shared between copies; an empty path is an invalid entry.
// DirectoryEntry never normalises: File and Directory construct normalised paths, and SetBasename,
// SetExtension and Track set their new text directly.
//
// Results: false, 0, the zero datetime, an empty text or an empty object, with the thread's last
// error as the failing system call left it. Nothing here throws or caches: every query opens what it
// needs and closes it before it returns.
//
// Times: datetime values are universal time with the milliseconds dropped; time stamps are unsigned
// 64-bit counts of nanoseconds since 1601-01-01 (file times times 100; written back divided by 100).
// Index number: the file system's index of the entry (high and low halves joined), 0 when unknown.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class Blob;
class Device;
class Directory;

enum EncryptionNature : int {
  NatureUnknown = 0,         // the state could not be read
  NatureEncrypted = 1,       // encrypted, or on a volume whose encryption protection is on
  NatureEncryptable = 2,     // not encrypted, but could be
  NatureNotEncryptable = 3,  // cannot be; the exclusion says why
};

enum EncryptionExclusion : int {
  ExclusionNone = 0,
  ExclusionRootDirectory = 1,
  ExclusionSystem = 2,
  ExclusionReadOnly = 3,
  ExclusionUserDisallowed = 5,
  ExclusionNotSupported = 6,
  ExclusionEncryptFailed = 7,
};

enum IntegrityLevel : int {
  IntegrityLow = 0,
  IntegrityMedium = 1,
  IntegrityMediumPlus = 2,
  IntegrityHigh = 3,
  IntegritySystem = 4,
};

// Selects the checked child constructors of File and Directory, for names that come from outside.
struct OutsideNameTag {
  explicit OutsideNameTag() = default;
};
inline constexpr OutsideNameTag OutsideName{};

class QIVGUI_API DirectoryEntry {
 public:
  // One entry of a directory listing (Directory::GetContent).
  struct Data {
    AnsiStr name;       // no path
    AnsiStr shortName;  // empty when it has none
    uint64_t indexNumber = 0;
    uint64_t creationTime = 0;      // time stamps as below
    uint64_t modificationTime = 0;
    bool isHidden = false;
    bool isDirectory = false;
    bool isFile = false;  // neither a directory nor a reparse point (a link)
    uint64_t size = 0;    // 0 for directories and links
  };

  DirectoryEntry() = default;
  DirectoryEntry(const DirectoryEntry&) = default;
  DirectoryEntry& operator=(const DirectoryEntry&) = default;
  ~DirectoryEntry() = default;

  void Clear() { path_.Clear(); }
  const AnsiStr& GetName() const { return path_; }
  bool IsValid() const { return path_.IsValid(); }
  explicit operator bool() const { return IsValid(); }

  // Whether the attributes can be read and have (or lack) the directory bit, or have the
  // reparse-point bit (a symbolic link or any other reparse point).
  bool ExistsAsFile() const;
  bool ExistsAsDirectory() const;
  bool ExistsAsSymLink() const;

  // The parts of the path by the rules of path.h.
  AnsiStr GetTail() const;
  AnsiStr GetBasename() const;
  AnsiStr GetExtension() const;
  // The parent, normalised as a Directory; empty for a root.
  Directory GetDirectory() const;
  Device GetDevice() const;
  // The path behind base and its backslash when the path begins with them (ignoring case); else empty.
  AnsiStr GetTail(const Directory& base) const;
  // Replace the base name (keeping the extension) or the extension (an empty one removes it); false
  // without touching the path or the last error when the new path would be empty.
  bool SetBasename(const AnsiStr& basename);
  bool SetExtension(const AnsiStr& extension);

  datetime GetCreationTime() const;
  datetime GetModificationTime() const;
  datetime GetAccessTime() const;
  // The datetime is taken as it stands (universal time), without a zone.
  bool SetCreationTime(const datetime& value) const;
  bool SetModificationTime(const datetime& value) const;
  bool SetAccessTime(const datetime& value) const;
  // A null pointer skips (reading) or keeps (writing) that time.
  bool GetTimeStamps(uint64_t* creation, uint64_t* modification, uint64_t* access) const;
  bool SetTimeStamps(const uint64_t* creation, const uint64_t* modification, const uint64_t* access) const;

  uint64_t GetIndexNumber() const;
  // "XXXX-XXXX-XXXX-XXXX": the four 16-bit groups, most significant first, in upper-case hexadecimal.
  static AnsiStr IndexNumber2Str(uint64_t number);
  // The index number and the creation (and modification) time stamps; outputs are written only on
  // success, which needs a non-zero index number.
  bool Identify(uint64_t& indexNumber, uint64_t& creation, uint64_t* modification) const;
  // Whether the two paths name the same place, as text: devices and the rest compared ignoring case,
  // a drive mapped to a share being the same as the share. Never opens the entries.
  static bool IsEqual(const DirectoryEntry& a, const DirectoryEntry& b);
  static bool IsDifferent(const DirectoryEntry& a, const DirectoryEntry& b) { return !IsEqual(a, b); }
  // Finds the entry with this index number on the entry's volume (the file system of its nearest
  // existing parent, the Trash there included; for a folder that is the top of a volume of its own,
  // that volume first) and takes its current path, in the spelling of this entry's device, or of the
  // drive it was found on when that is another (the Trash of the user's home).
  // ERROR_INVALID_PARAMETER for an entry without a device.
  bool Track(uint64_t indexNumber);

  // The short form of the path; the path itself when the system cannot give it.
  AnsiStr GetShortName() const;
  // Of the volume that holds the path; 0 when unknown.
  uint64_t GetAvailableSpace() const;
  uint64_t GetTotalSpace() const;

  // Encrypts the entry when it can be and is not yet; true when the resulting nature is
  // NatureEncrypted. IsEncrypted tells the same without encrypting.
  bool Encrypt(EncryptionNature& nature, EncryptionExclusion& exclusion) const;
  bool Encrypt() const;
  bool IsEncrypted(EncryptionNature& nature, EncryptionExclusion& exclusion) const;
  bool IsEncrypted() const;

  // Sets the mandatory integrity label (no write up) of the entry; a level outside the enumeration
  // fails.
  bool SetIntegrityLevel(IntegrityLevel level) const;

  // Extended attributes are not offered: a non-empty name fails with ERROR_CALL_NOT_IMPLEMENTED
  // (HasExtendedAttribute: false, the last error untouched); the empty name has the empty value.
  // A test reaches the host's attributes through the layer's switch (plat/namedattrs.h).
  bool GetExtendedAttribute(const AnsiStr& name, Blob& value) const;
  bool HasExtendedAttribute(const AnsiStr& name) const;
  bool SetExtendedAttribute(const AnsiStr& name, const Blob& value) const;

 protected:
  explicit DirectoryEntry(const AnsiStr& path) : path_(path) {}

  AnsiStr path_;

 private:
  // The search of Track on the volume of the folder hint.
  bool TrackFrom(const AnsiStr& hint, const AnsiStr& root, uint64_t indexNumber);
  bool EncryptionState(bool encrypt, EncryptionNature& nature, EncryptionExclusion& exclusion) const;
};

}  // namespace QivGuiBase
