// DirectoryEntry: existence, name parts, identity, tracking, short names, space, encryption and
// extended attributes. The time stamps are in direntry_times.cpp.
#include "qiv/gui/base/files/direntry.h"

#include <cstdio>
#include <initializer_list>
#include <new>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/namedattrs.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/seclabel.h"
#include "plat/sync.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/files/device.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/files/integrity_internal.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

// The extended-length form lets paths beyond the usual 260-character limit be queried. On failure
// the result is INVALID_FILE_ATTRIBUTES, which has all bits set, so callers must rule it out
// before they test a single bit.
DWORD AttributesOf(const AnsiStr& path) { return GetFileAttributesW(MakeExtendedLengthPath(path)); }

// The last dot of a tail that is not its first character; the tail's length when there is none.
unsigned ExtensionDot(const AnsiStr& tail) {
  // A dot in first place starts a name, not an extension: ".profile" has none, while "a.b.txt"
  // gives 3. Callers tell "no extension" by the result not being below the tail's length.
  const unsigned dot = tail.FindLast('.');
  return dot == 0 || dot >= tail.GetLen() ? tail.GetLen() : dot;
}

// A path without a parent stays a bare tail; joining it to an empty head must not put a backslash
// in front of it.
AnsiStr JoinHeadTail(const AnsiStr& head, const AnsiStr& tail) {
  return head.IsValid() ? GetSlashedPath(head) + tail : tail;
}

AnsiStr Utf8(const char16_t* text) { return AnsiStr(text); }

}  // namespace

// Swaps the part of the tail before the extension dot: for "D:\a\b.txt" and "c" the tail is
// "b.txt", the dot is at 1, and "c" plus ".txt" is joined to the parent again. An empty result
// stands for failure: no new name, or a path without a tail.
AnsiStr ReplacePathBasename(const AnsiStr& path, const AnsiStr& basename) {
  if (!basename.IsValid()) return AnsiStr();
  const AnsiStr tail = GetPathTail(path);
  if (!tail.IsValid()) return AnsiStr();
  const unsigned dot = ExtensionDot(tail);
  AnsiStr newTail = basename;
  if (dot < tail.GetLen()) newTail += tail.GetTail(dot);
  return JoinHeadTail(GetPathParent(path), newTail);
}

// The extension may come with or without its dot, and the result has one dot either way. An empty
// extension is a valid request here, unlike an empty base name above.
AnsiStr ReplacePathExtension(const AnsiStr& path, const AnsiStr& extension) {
  AnsiStr tail = GetPathTail(path);
  if (!tail.IsValid()) return AnsiStr();
  const unsigned dot = ExtensionDot(tail);
  const bool hasExtension = dot < tail.GetLen();
  if (extension.IsValid()) {
    const bool dotted = extension[0u] == '.';
    // For "b.doc" the dot is at 1: with ".txt" the head is "b", with "txt" it is "b.", and both
    // give "b.txt". A tail without an extension gets the dot only when the new extension does not
    // bring one.
    if (hasExtension) tail = tail.GetHead(dotted ? dot : dot + 1);
    else if (!dotted) tail += '.';
    tail += extension;
  } else if (hasExtension) {
    // ExtensionDot gives no position 0, so at least one character of the tail remains.
    tail = tail.GetHead(dot);
  }
  return JoinHeadTail(GetPathParent(path), tail);
}

bool DirectoryEntry::ExistsAsFile() const {
  const DWORD attributes = AttributesOf(path_);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryEntry::ExistsAsDirectory() const {
  const DWORD attributes = AttributesOf(path_);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The attributes are those of the link itself, not of its target. A link to a directory can
// therefore answer true here and in ExistsAsDirectory, and a link whose target is gone still
// exists.
bool DirectoryEntry::ExistsAsSymLink() const {
  const DWORD attributes = AttributesOf(path_);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

AnsiStr DirectoryEntry::GetTail() const { return GetPathTail(path_); }
AnsiStr DirectoryEntry::GetBasename() const { return GetPathBasename(path_); }
AnsiStr DirectoryEntry::GetExtension() const { return GetPathExtension(path_); }

// ReducePath shortens its argument in place, so it works on a copy and the entry keeps its path.
Directory DirectoryEntry::GetDirectory() const {
  AnsiStr parent = path_;
  if (!ReducePath(parent)) return Directory();
  return Directory(parent);
}

Device DirectoryEntry::GetDevice() const { return Device(path_); }

// Comparing with the trailing backslash keeps siblings out: "D:\ab\c" does not begin with "D:\a\".
// The base itself, written without that backslash, is shorter than the prefix and gives an empty
// text.
AnsiStr DirectoryEntry::GetTail(const Directory& base) const {
  if (!base.GetName().IsValid()) return AnsiStr();
  const AnsiStr prefix = GetSlashedPath(base.GetName());
  const unsigned n = prefix.GetLen();
  if (path_.GetLen() < n || AnsiStr::NCompare(path_, prefix, n, true) != 0) return AnsiStr();
  return path_.GetTail(n);
}

bool DirectoryEntry::SetBasename(const AnsiStr& basename) {
  AnsiStr replaced = ReplacePathBasename(path_, basename);
  if (!replaced.IsValid()) return false;
  path_ = replaced;
  return true;
}

bool DirectoryEntry::SetExtension(const AnsiStr& extension) {
  AnsiStr replaced = ReplacePathExtension(path_, extension);
  if (!replaced.IsValid()) return false;
  path_ = replaced;
  return true;
}

AnsiStr DirectoryEntry::IndexNumber2Str(uint64_t number) {
  // "%04X-%04X-%04X-%04X" of the four 16-bit groups, written directly: traces print many of them.
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Sixteen digits and three hyphens fill the 19 characters exactly. There is no terminator, so
  // the length must be passed when the text is built.
  char text[19];
  char* at = text;
  for (int group = 3; group >= 0; --group) {
    // The highest group and its highest digit come first: 0x0001000000001234 becomes
    // "0001-0000-0000-1234".
    for (int shift = 12; shift >= 0; shift -= 4) *at++ = kHex[(number >> (group * 16 + shift)) & 0xF];
    if (group != 0) *at++ = '-';
  }
  return AnsiStr(text, static_cast<unsigned>(at - text));
}

bool DirectoryEntry::IsEqual(const DirectoryEntry& a, const DirectoryEntry& b) {
  if (!a.path_.IsValid() || !b.path_.IsValid()) return false;
  AnsiStr deviceA, deviceB;
  const char* restA = SplitPathDevice(a.path_, deviceA);
  const char* restB = SplitPathDevice(b.path_, deviceB);
  // A path without a device has no fixed place to compare, so such an entry is not equal even to
  // itself.
  if (!deviceA.IsValid() || !deviceB.IsValid() || restA == nullptr || restB == nullptr) return false;
  // With equal devices the rest decides at once, and the connection lookup below is not needed.
  if (AnsiStr::Compare(deviceA, deviceB, true) == 0) return AnsiStr::Compare(restA, restB, true) == 0;
  // Different devices may still be one share: a drive stands for the share it is connected to.
  auto resolve = [](const AnsiStr& device, const char* rest, AnsiStr& newDevice, AnsiStr& newRest) {
    AnsiStr remote;
    // Only a device with a colon can be a connected drive; a share name is taken as it is.
    if (device.Contains(':')) {
      char16_t buffer[261] = {};
      DWORD length = 261;
      // A local drive, a failed lookup or a remote name too long for the buffer leaves remote
      // empty, and the device then stands for itself.
      if (WNetGetConnectionW(WideStr(device), buffer, &length) == NO_ERROR) remote = Utf8(buffer);
    }
    AnsiStr joined = remote.IsValid() ? remote : device;
    // A rest that is only a backslash is left off, so that the top of a connected drive joins to
    // the bare share name. With X: connected to \\srv\share, "X:\a" becomes "\\srv\share\a".
    if (AnsiStr::Compare(rest, "\\") != 0) joined += rest;
    // The joined text is split anew because the remote name need not be just a device; whatever
    // lies behind the device must count as part of the rest.
    const char* behind = SplitPathDevice(joined, newDevice);
    newRest = behind != nullptr ? AnsiStr(behind) : AnsiStr();
  };
  AnsiStr newDeviceA, newRestA, newDeviceB, newRestB;
  {
    // The lookup fails for ordinary local drives, and a mere comparison should not change the
    // caller's last error.
    QivPlat::LastErrorKeeper keep;
    resolve(deviceA, restA, newDeviceA, newRestA);
    resolve(deviceB, restB, newDeviceB, newRestB);
  }
  return AnsiStr::Compare(newDeviceA, newDeviceB, true) == 0 && AnsiStr::Compare(newRestA, newRestB, true) == 0;
}

namespace {

// The handle's path in the system's final form ("\\\\?\\D:\\a\\b"); empty when it cannot be given.
AnsiStr FinalPathOf(HANDLE handle) {
  char16_t small[260];
  // When the buffer is large enough the result is the length without the terminator; otherwise it
  // is the size needed with the terminator. A result below 260 therefore means that the text is
  // complete.
  DWORD n = GetFinalPathNameByHandleW(handle, small, 260, 0);
  if (n == 0) return AnsiStr();
  if (n < 260) return Utf8(small);
  char16_t* large = new (std::nothrow) char16_t[n];
  if (large == nullptr) return AnsiStr();
  const DWORD size = n;
  n = GetFinalPathNameByHandleW(handle, large, size, 0);
  // The entry can be renamed between the two calls, so the second result is checked against the
  // buffer size again.
  AnsiStr text = n != 0 && n < size ? Utf8(large) : AnsiStr();
  delete[] large;
  return text;
}


// Whether the folder lies on another volume than the folder above it, as their volume serials
// tell; a folder that cannot be opened counts as on the same volume.
bool IsVolumeTopBelow(const AnsiStr& folder, const AnsiStr& above) {
  QivPlat::LastErrorKeeper keep;
  DWORD serials[2] = {0, 0};
  const AnsiStr* paths[2] = {&folder, &above};
  for (int i = 0; i < 2; ++i) {
    // No access rights are needed to read the volume serial, and FILE_FLAG_BACKUP_SEMANTICS is
    // what lets CreateFileW open a folder.
    HANDLE handle = CreateFileW(WideStr(*paths[i]), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const BOOL read = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    if (!read) return false;
    serials[i] = information.dwVolumeSerialNumber;
  }
  return serials[0] != serials[1];
}

}  // namespace

// Works in two steps: it picks a folder that lies on the right volume, then TrackFrom opens the
// entry by number through that folder. The path changes only on success, so a failed first search
// leaves it intact for the second.
bool DirectoryEntry::Track(uint64_t indexNumber) {
  const AnsiStr root = GetDevice().GetRoot();
  if (!root.IsValid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The volume is named by the entry's nearest existing parent: a drive may hold several file
  // systems, and the search keeps to the one the entry was on.
  AnsiStr hint = path_;
  for (;;) {
    const unsigned slash = hint.FindLast('\\');
    // Stops as soon as the cut would reach into the root. With root "D:\" (length 3) and "D:\a\b"
    // the first slash is at 4 and gives "D:\a"; if that is gone, the next slash is at 2, and 2 + 1
    // <= 3 selects the root itself.
    if (slash >= hint.GetLen() || slash + 1 <= root.GetLen()) {
      hint = root;
      break;
    }
    // Each round shortens hint before it is tested, so the entry's own path is not taken as its
    // parent and the loop must end.
    hint = AnsiStr(hint.GetStr(), slash);
    const DWORD attributes = GetFileAttributesW(WideStr(hint));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
  }
  // A folder that is the top of a volume of its own (a disk mounted on it) is not on its parent's
  // volume: its own is searched first, its parent's only when its own does not hold the number.
  const DWORD attributes = GetFileAttributesW(WideStr(path_));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      AnsiStr::Compare(path_, hint, true) != 0 && IsVolumeTopBelow(path_, hint)) {
    if (TrackFrom(path_, root, indexNumber)) return true;
    // OpenFileById reports ERROR_INVALID_PARAMETER for a number the volume does not hold, and only
    // then is the parent's volume worth trying. Another error, such as denied access, ends the
    // search and stays the last error.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
  }
  return TrackFrom(hint, root, indexNumber);
}

bool DirectoryEntry::TrackFrom(const AnsiStr& hint, const AnsiStr& root, uint64_t indexNumber) {
  HANDLE volume;
  {
    OsCallScope report(OsCallOpen, hint);
    // OpenFileById takes a handle to anything on a volume as a hint for that volume, so an
    // ordinary folder opened without access rights is enough.
    volume = CreateFileW(WideStr(hint), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (volume == INVALID_HANDLE_VALUE) return false;
  char idText[32];
  snprintf(idText, sizeof idText, "ID:%llu", static_cast<unsigned long long>(indexNumber));
  const AnsiStr idName(idText);
  FILE_ID_DESCRIPTOR id{};
  id.dwSize = sizeof id;  // 24
  id.Type = FileIdType;
  id.FileId.QuadPart = static_cast<LONGLONG>(indexNumber);
  HANDLE file;
  {
    OsCallScope report(OsCallOpen, idName);
    // Backup semantics are needed here too, since the number may belong to a directory.
    file = OpenFileById(volume, &id, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        FILE_FLAG_BACKUP_SEMANTICS);
  }
  bool found = false;
  if (file != INVALID_HANDLE_VALUE) {
    const AnsiStr finalPath = FinalPathOf(file);
    if (finalPath.GetLen() != 0) {
      // Spelled with this entry's device while the entry stays below its root (a share stays a
      // share); an entry found on another drive (the user's Trash) keeps that drive's path.
      AnsiStr rootFinal;
      // The root is brought to the same final form as the entry, because its own spelling, such as
      // a connected drive letter, could not be compared with finalPath directly.
      HANDLE top = CreateFileW(WideStr(root), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (top != INVALID_HANDLE_VALUE) {
        rootFinal = FinalPathOf(top);
        CloseHandle(top);
      }
      const AnsiStr finalRoot = GetPathRoot(finalPath);
      // A root whose final path cannot be read counts as the same, which keeps this entry's
      // spelling. For root "D:\" and final path "\\?\D:\x\b" the new path is "D:\x\b".
      if (rootFinal.GetLen() == 0 || AnsiStr::Compare(GetPathRoot(rootFinal), finalRoot, true) == 0) {
        path_ = root + SkipPathRoot(finalPath);
      } else {
        const char* plain = finalPath.GetStr();
        // Drops the four-character "\\?\" prefix, so "\\?\E:\c" becomes "E:\c". The length is
        // capped so that a shorter path is compared whole.
        if (AnsiStr::Compare(AnsiStr(plain, finalPath.GetLen() < 4 ? finalPath.GetLen() : 4), "\\\\?\\") == 0)
          plain += 4;
        path_ = AnsiStr(plain);
      }
      found = true;
    }
  }
  // Closing the handles and reporting it may change the last error. Track decides by that error
  // whether to search a second volume, so it must survive from the open to the return.
  QivPlat::LastErrorKeeper keep;
  if (file != INVALID_HANDLE_VALUE) {
    OsCallScope report(OsCallClose, idName);
    CloseHandle(file);
  }
  {
    OsCallScope report(OsCallClose, hint);
    CloseHandle(volume);
  }
  return found;
}

AnsiStr DirectoryEntry::GetShortName() const {
  char16_t buffer[261];
  const DWORD n = GetShortPathNameW(MakeExtendedLengthPath(path_), buffer, 261);
  // A result of 261 or more is the size needed, not a length, and the buffer then holds no usable
  // text.
  if (n == 0 || n >= 261) return path_;
  return Utf8(buffer);
}

uint64_t DirectoryEntry::GetAvailableSpace() const {
  if (!path_.IsValid()) return 0;
  ULARGE_INTEGER available;
  // This is the space available to the calling user, which a quota can make smaller than the free
  // space of the volume.
  if (!GetDiskFreeSpaceExW(WideStr(path_), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

uint64_t DirectoryEntry::GetTotalSpace() const {
  if (!path_.IsValid()) return 0;
  ULARGE_INTEGER total;
  if (!GetDiskFreeSpaceExW(WideStr(path_), nullptr, &total, nullptr)) return 0;
  return total.QuadPart;
}

// Does the work for both Encrypt and IsEncrypted. The volume's protection is asked first, then the
// entry's own status; only with encrypt set, and only for an entry reported as encryptable, is
// anything changed on disk.
bool DirectoryEntry::EncryptionState(bool encrypt, EncryptionNature& nature, EncryptionExclusion& exclusion) const {
  exclusion = ExclusionNone;
  const Device device = GetDevice();
  int protection = -1;
  // Protection starts at -1, so only a successful read that yields 1 counts. An entry on such a
  // volume is reported as encrypted without being encrypted on its own.
  if (device.GetName().IsValid() && device.GetProtectionType(protection) == DeviceProtectionRead && protection == 1) {
    nature = NatureEncrypted;
    return true;
  }
  const WideStr path = MakeExtendedLengthPath(path_);
  DWORD status = 0;
  if (!FileEncryptionStatusW(path, &status)) {
    nature = NatureUnknown;
    return false;
  }
  // Holds for every status below that does not set another nature; a status not listed keeps it
  // together with ExclusionNone.
  nature = NatureNotEncryptable;
  switch (status) {
    case FILE_ENCRYPTABLE:
      if (!encrypt) nature = NatureEncryptable;
      else if (EncryptFileW(path)) nature = NatureEncrypted;
      else {
        // The entry could have been encrypted but was not: the nature stays NatureEncryptable, the
        // exclusion marks the failed attempt, and the method returns false.
        nature = NatureEncryptable;
        exclusion = ExclusionEncryptFailed;
      }
      break;
    case FILE_IS_ENCRYPTED: nature = NatureEncrypted; break;
    case FILE_SYSTEM_ATTR:
    case FILE_SYSTEM_DIR: exclusion = ExclusionSystem; break;
    case FILE_ROOT_DIR: exclusion = ExclusionRootDirectory; break;
    case FILE_SYSTEM_NOT_SUPPORT: exclusion = ExclusionNotSupported; break;
    case FILE_USER_DISALLOWED: exclusion = ExclusionUserDisallowed; break;
    case FILE_READ_ONLY: exclusion = ExclusionReadOnly; break;
    default: break;
  }
  return nature == NatureEncrypted;
}

bool DirectoryEntry::Encrypt(EncryptionNature& nature, EncryptionExclusion& exclusion) const {
  return EncryptionState(true, nature, exclusion);
}

bool DirectoryEntry::Encrypt() const {
  EncryptionNature nature;
  EncryptionExclusion exclusion;
  return EncryptionState(true, nature, exclusion);
}

bool DirectoryEntry::IsEncrypted(EncryptionNature& nature, EncryptionExclusion& exclusion) const {
  return EncryptionState(false, nature, exclusion);
}

bool DirectoryEntry::IsEncrypted() const {
  EncryptionNature nature;
  EncryptionExclusion exclusion;
  return EncryptionState(false, nature, exclusion);
}

// The layer answers as the Windows build does (ERROR_CALL_NOT_IMPLEMENTED) unless a test reaches
// the host's attributes through its switch.
bool DirectoryEntry::GetExtendedAttribute(const AnsiStr& name, Blob& value) const {
  if (name.IsValid()) {
    std::vector<unsigned char> read;
    if (!QivPlat::GetNamedAttribute(WideStr(path_), name.GetStr(), read)) return false;
    // An attribute that exists without bytes succeeds with an empty value, so Create is not called
    // with a zero length.
    if (read.empty()) {
      value.Clear();
      return true;
    }
    return value.Create(read.data(), static_cast<unsigned>(read.size()));
  }
  value.Clear();
  return true;
}

bool DirectoryEntry::HasExtendedAttribute(const AnsiStr& name) const {
  if (!name.IsValid()) return true;
  // Asked before any read, so that the usual case answers false without a failing call that would
  // set the last error.
  if (!QivPlat::NamedAttributesReached()) return false;
  const DWORD before = GetLastError();
  std::vector<unsigned char> read;
  const bool there = QivPlat::GetNamedAttribute(WideStr(path_), name.GetStr(), read);
  // A failed read only means "not there" here, so the last error is put back to what the caller
  // had.
  SetLastError(before);
  return there;
}

bool DirectoryEntry::SetExtendedAttribute(const AnsiStr& name, const Blob& value) const {
  if (name.IsValid()) return QivPlat::SetNamedAttribute(WideStr(path_), name.GetStr(), value.GetData(), value.GetLen());
  // The empty name always has the empty value, so storing an empty value succeeds with nothing to
  // do and any other value is refused.
  return value.GetLen() == 0;
}

bool DirectoryEntry::SetIntegrityLevel(IntegrityLevel level) const {
  // The null handle makes the function below address the entry by its path.
  return ApplyIntegrityLevel(nullptr, path_, level);
}

bool ApplyIntegrityLevel(HANDLE handle, const AnsiStr& path, IntegrityLevel level) {
  // Indexed by IntegrityLevel, so the order must follow the values of the enumeration.
  static const char* const kLevels[] = {"LW", "ME", "MP", "HI", "SI"};
  // A level outside the table adds no abbreviation: the text is then invalid and the call fails.
  AnsiStr text;
  // Together with the level and the closing bracket this spells a security descriptor with one
  // label entry: IntegrityHigh gives "S:(ML;;NW;;;HI)", where NW is the no-write-up policy.
  for (const char* token : {"S", ":", "(", "ML", ";", ";", "NW", ";", ";", ";"}) text += token;
  if (level >= IntegrityLow && level <= IntegritySystem) text += kLevels[level];
  text += ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(WideStr(text), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  bool ok = false;
  // The list obtained here points into descriptor, which must therefore stay allocated until the
  // label has been set.
  if (GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) {
    DWORD result;
    if (handle != nullptr) {
      // A caller that passes a handle must have opened it with WRITE_OWNER access, which setting a
      // label requires.
      result = SetSecurityInfo(handle, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl);
    } else {
      // The named variable keeps the converted text alive during the call; the cast is needed
      // because the function takes a non-const pointer.
      WideStr wide(path);
      result = SetNamedSecurityInfoW(const_cast<char16_t*>(wide.GetStr()), SE_FILE_OBJECT,
                                     LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl);
    }
    ok = result == ERROR_SUCCESS;
    // Both functions return their error code instead of setting it, so it is copied to where
    // callers of this class look for it.
    if (!ok) SetLastError(result);
  }
  QivPlat::LastErrorKeeper keep;
  // The conversion above allocated the descriptor and leaves freeing it to the caller; the keeper
  // protects the error just set.
  LocalFree(descriptor);
  return ok;
}

// ---- Directory ----

Directory::Directory(const AnsiStr& path) : DirectoryEntry(NormalizePath(path, false)) {}

// An empty parent or name leaves the path empty, which makes an invalid directory instead of one
// that silently names the parent. The name is joined without a check of its form.
Directory::Directory(const Directory& parent, const AnsiStr& name) {
  if (parent.path_.IsValid() && name.IsValid()) path_ = NormalizePath(GetSlashedPath(parent.path_) + name, false);
}

// The name must pass as a single path component before it is joined and normalised; a refused name
// leaves an invalid directory, so callers have to test IsValid.
Directory::Directory(const Directory& parent, const AnsiStr& name, OutsideNameTag) {
  if (parent.path_.IsValid() && CheckPathComponent(name, kMaxPathComponent))
    path_ = NormalizePath(GetSlashedPath(parent.path_) + name, false);
}

// The namespace qualifier is needed: inside the class the plain name finds this member and hides
// the free function for texts.
AnsiStr Directory::GetSlashedPath(const Directory& directory) { return QivGuiBase::GetSlashedPath(directory.path_); }

}  // namespace QivGuiBase
