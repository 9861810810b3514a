/*
 * Answers questions about a volume by turning the device's name into a root path and asking the
 * system anew at each call; a Device keeps nothing but the name. GetRoot feeds the volume, space
 * and attribute queries, and an empty root ends those before the system is asked. ReadVolume,
 * ReadSpace and ReadProtectionValue wrap calls that answer through out parameters, and the getters
 * turn their failure into an empty string, 0 or -1. DeviceIterator walks positions 1 to 26,
 * testing them with DriveExists, and copies share a counted body until one of them moves.
 */
#include "qiv/gui/base/files/device.h"

#include "plat/error.h"
#include "plat/shellitem.h"
#include "plat/path.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/utf.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

constexpr unsigned kNameBuffer = 261;
// Bits that never go back into a write of attributes.
constexpr DWORD kAttributesNotWritten = 0x14E50;

// The device of each drive letter, "A:" for 1 to "Z:" for 26.
Device DriveDevice(unsigned position) {
  // position must lie in 1 to 26: 4 gives 'A' + 4 - 1 = 'D', so the name is "D:".
  const char name[3] = {static_cast<char>('A' + position - 1), ':', '\0'};
  return Device(AnsiStr(name));
}

// Goes by the drive type alone, so a drive whose root directory cannot be opened still counts as
// existing.
bool DriveExists(unsigned position) { return DriveDevice(position).GetType() != DeviceNone; }

// Has no initial values: the fields may be read only after ReadVolume has returned true.
struct VolumeInfo {
  WCHAR label[kNameBuffer];
  WCHAR fileSystem[kNameBuffer];
  DWORD serial;
  DWORD maximumComponent;
};

bool ReadVolume(const Device& device, VolumeInfo& info) {
  const AnsiStr root = device.GetRoot();
  if (!root.IsValid()) return false;
  const WideStr wide(root);
  DWORD flags = 0;
  return GetVolumeInformationW(wide, info.label, kNameBuffer, &info.serial, &info.maximumComponent, &flags,
                               info.fileSystem, kNameBuffer) != FALSE;
}

bool ReadSpace(const Device& device, ULARGE_INTEGER& available, ULARGE_INTEGER& total) {
  const AnsiStr root = device.GetRoot();
  if (!root.IsValid()) return false;
  WCHAR wide[kNameBuffer * 2];
  const unsigned n = UTF8toUTF16(root.GetStr(), 0xFFFFFFFFu, wide, kNameBuffer * 2);
  if (n == 0) return false;
  // The call's third figure, the free bytes of the whole volume, is not passed on; available can
  // be smaller where the user has a quota.
  ULARGE_INTEGER free{};
  return GetDiskFreeSpaceExW(wide, &available, &total, &free) != FALSE;
}

// The volume-protection value of the shell's property store: "System.Volume.BitLockerProtection" of
// the device's item.
bool ReadProtectionValue(const AnsiStr& name, int& value) {
  if (!name.IsValid()) return false;
  PROPERTYKEY key;
  if (FAILED(PSGetPropertyKeyFromName(u"System.Volume.BitLockerProtection", &key))) return false;
  IShellItem2* item = nullptr;
  if (FAILED(SHCreateItemFromParsingName(WideStr(name), nullptr, IID_IShellItem2, reinterpret_cast<void**>(&item))) ||
      item == nullptr)
    return false;
  int read = 0;
  // The result is held in a local so that the item is released on success and failure alike, and
  // value stays untouched unless the read succeeded.
  const bool ok = SUCCEEDED(item->GetInt32(key, &read));
  item->Release();
  if (ok) value = read;
  return ok;
}

// The remote name, or the device's own name when there is none.
AnsiStr ResolvedName(const Device& device) {
  // A share answers with its own name and a mapped drive with its share; an unmapped drive falls
  // back to its letter, so the result can be compared as one key for the volume.
  AnsiStr remote = device.GetRemoteName();
  return remote.IsValid() ? remote : device.GetName();
}

}  // namespace

const char* SplitPathDevice(const AnsiStr& path, Device& device) { return SplitPathDevice(path, device.name_); }

Device::Device(const AnsiStr& path) { SplitPathDevice(path, *this); }

AnsiStr Device::GetRoot() const { return name_.IsValid() ? name_ + "\\" : AnsiStr(); }

bool Device::Exists() const {
  const AnsiStr root = GetRoot();
  if (!root.IsValid()) return false;
  const DWORD attributes = GetFileAttributesW(WideStr(root));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DeviceType Device::GetType() const {
  if (IsRemote()) return DeviceNetwork;
  if (!name_.IsValid()) return DeviceNone;
  const UINT kind = GetDriveTypeW(WideStr(GetRoot()));
  // The system numbers unknown as 0 and no root as 1, the reverse of DeviceUnknown and DeviceNone,
  // so these two are mapped by hand. The kinds 2 to 6 have equal numbers in both and are cast:
  // DRIVE_CDROM is 5, as is DeviceCdRom. Anything above 7 becomes DeviceUnknown.
  switch (kind) {
    case DRIVE_UNKNOWN: return DeviceUnknown;
    case DRIVE_NO_ROOT_DIR: return DeviceNone;
    default: return kind <= 7 ? static_cast<DeviceType>(kind) : DeviceUnknown;
  }
}

AnsiStr Device::GetVolumeName() const {
  VolumeInfo info;
  return ReadVolume(*this, info) ? AnsiStr(info.label) : AnsiStr();
}

AnsiStr Device::GetFileSystemName() const {
  VolumeInfo info;
  return ReadVolume(*this, info) ? AnsiStr(info.fileSystem) : AnsiStr();
}

unsigned Device::GetSerialNumber() const {
  VolumeInfo info;
  return ReadVolume(*this, info) ? info.serial : 0;
}

unsigned Device::GetMaximumComponentLength() const {
  VolumeInfo info;
  return ReadVolume(*this, info) ? info.maximumComponent : 0;
}

uint64_t Device::GetAvailableSpace() const {
  ULARGE_INTEGER available{}, total{};
  return ReadSpace(*this, available, total) ? available.QuadPart : 0;
}

uint64_t Device::GetTotalSpace() const {
  ULARGE_INTEGER available{}, total{};
  return ReadSpace(*this, available, total) ? total.QuadPart : 0;
}

AnsiStr Device::GetRemoteName() const {
  if (!name_.IsValid()) return AnsiStr();
  if (IsRemote()) return name_;
  WCHAR remote[kNameBuffer];
  DWORD length = kNameBuffer;
  // A drive that is not connected to a share makes this call fail, which is how a local drive
  // comes to give the empty string.
  if (WNetGetConnectionW(MakeExtendedLengthPath(name_), remote, &length) != NO_ERROR) return AnsiStr();
  return AnsiStr(remote);
}

AnsiStr Device::GetLocalName() const {
  if (!name_.IsValid()) return AnsiStr();
  if (IsLocal()) return name_;
  AnsiStr root;
  SplitPathDevice(name_, root);
  for (unsigned position = 1; position <= 26; ++position) {
    if (!DriveExists(position)) continue;
    const Device drive = DriveDevice(position);
    // An unmapped drive resolves to a name such as "C:", which cannot equal a share, so only
    // mapped drives match. The upward walk makes the lowest letter win.
    if (ResolvedName(drive).IsEqual(root, true)) return drive.GetName();
  }
  return AnsiStr();
}

unsigned Device::GetAccess(unsigned, bool quick) const {
  const DeviceType type = GetType();
  if (type == DeviceNone) return 0;
  if (type == DeviceCdRom) return DeviceRead | DeviceSearch;
  DWORD oldMode = 0;
  // Keeps the system from showing a critical-error box, say for a drive with no medium, while the
  // root is probed. The mode belongs to the thread, and the old one is put back below only if this
  // call succeeded.
  const bool modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode) != FALSE;
  unsigned access = 0;
  if (quick) {
    const DWORD attributes = GetFileAttributesW(WideStr(GetRoot()));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      access = (attributes & FILE_ATTRIBUTE_READONLY) ? (DeviceRead | DeviceSearch)
                                                      : (DeviceRead | DeviceWrite | DeviceSearch);
  } else {
    WCHAR file[MAX_PATH];
    access = DeviceRead | DeviceSearch;
    // With 0 as the unique number the system creates the file itself, so success proves that the
    // root takes new files; the empty file must then be deleted.
    if (GetTempFileNameW(MakeExtendedLengthPath(GetRoot()), u"$@{}", 0, file) != 0) {
      DeleteFileW(file);
      access |= DeviceWrite;
    }
  }
  if (modeSet) {
    // Declared before the restoring call so that its scope covers it, and the last error left by
    // the probe is not replaced by that call.
    QivPlat::LastErrorKeeper keep;
    SetThreadErrorMode(oldMode, nullptr);
  }
  return access;
}

bool Device::IsReadable(unsigned) const { return (GetAccess(0, true) & DeviceRead) != 0; }

// Takes the thorough path, which creates and deletes a file at each call, because a clear
// read-only attribute does not prove that the user may write.
bool Device::IsWritable(unsigned) const { return (GetAccess(0, false) & DeviceWrite) != 0; }

bool Device::IsSearchable(unsigned) const { return Exists(); }

bool Device::SetAccess(unsigned access, unsigned, unsigned) const {
  const AnsiStr root = GetRoot();
  if (!root.IsValid()) return false;
  const WideStr wide(root);
  const DWORD old = GetFileAttributesW(wide);
  if (old == INVALID_FILE_ATTRIBUTES) return false;
  // Only the write bit counts: access 5 (read and search) sets the read-only attribute, 7 clears
  // it. The other attributes are carried over from old.
  const DWORD wanted = (access & DeviceWrite) ? (old & ~FILE_ATTRIBUTE_READONLY) : (old | FILE_ATTRIBUTE_READONLY);
  // Compared before the mask is applied, so bits that are merely left out of a write do not cause
  // one.
  if (wanted == old) return true;
  return SetFileAttributesW(wide, wanted & ~kAttributesNotWritten) != FALSE;
}

// The colon tells a drive from a share; an empty device is neither local nor remote.
bool Device::IsLocal() const { return name_.IsValid() && name_.Contains(':'); }

bool Device::IsRemote() const { return name_.IsValid() && !name_.Contains(':'); }

bool Device::IsFileSystem(const char* name) const { return GetFileSystemName().IsEqual(name, true); }

bool Device::IsNTFS() const { return IsFileSystem("NTFS"); }
bool Device::IsFAT() const { return IsFileSystem("FAT"); }
bool Device::IsFAT32() const { return IsFileSystem("FAT32"); }
bool Device::IsReFS() const { return IsFileSystem("REFS"); }
bool Device::IsCDFS() const { return IsFileSystem("CDFS"); }
bool Device::IsHFS() const { return IsFileSystem("HFS"); }
bool Device::IsAPFS() const { return IsFileSystem("APFS"); }
bool Device::IsSMBFS() const { return IsFileSystem("SMBFS"); }

// Passes the name without a backslash on purpose: "D:" means the drive's current directory, while
// GetRoot's "D:\" would mean its root.
bool Device::Change() const { return SetCurrentDirectoryW(MakeExtendedLengthPath(name_)) != FALSE; }

DeviceProtectionType Device::GetProtectionType(int& value) const {
  if (ReadProtectionValue(name_, value)) return DeviceProtectionRead;
  value = -1;
  return DeviceProtectionNotRead;
}

bool Device::IsEqual(const Device& first, const Device& second) {
  if (!first.name_.IsValid() || !second.name_.IsValid()) return false;
  // Two letters mapped to one share therefore differ, while a letter and the share itself fall
  // through to the comparison of resolved names.
  if (first.IsLocal() && second.IsLocal()) return first.name_.IsEqual(second.name_, true);
  return ResolvedName(first).IsEqual(ResolvedName(second), true);
}

// ---- DeviceIterator ----

struct DeviceIterator::Body : Reference, ParticleAllocator {
  // 0 stands before the first drive and 1 to 26 are A: to Z:; ToPrev also uses 27 for a moment, as
  // the place after Z:.
  DWORD position = 0;
};

DeviceIterator::DeviceIterator() : body_(new Body) {}

DeviceIterator::DeviceIterator(const DeviceIterator& other) : body_(other.body_) { body_->Link(); }

DeviceIterator& DeviceIterator::operator=(const DeviceIterator& other) {
  if (body_ != other.body_) {
    // The other body is linked before this one is let go, so it cannot vanish in between.
    other.body_->Link();
    if (body_->Unlink()) delete body_;
    body_ = other.body_;
  }
  return *this;
}

DeviceIterator::~DeviceIterator() {
  if (body_->Unlink()) delete body_;
}

// Gives this handle a body that no other handle shares, copying the position if need be. The
// moving methods call it first, or a move would show in the copies too.
DeviceIterator::Body* DeviceIterator::Own() {
  if (body_->GetReferenceCount() > 1) {
    Body* own = new Body;
    own->position = body_->position;
    // The result is still tested here, because handles on other threads may have dropped their
    // references since the count was read.
    if (body_->Unlink()) delete body_;
    body_ = own;
  }
  return body_;
}

bool DeviceIterator::ToNext() {
  Body* body = Own();
  for (;;) {
    if (body->position >= 26) {
      // A failed move leaves position 0, so the next ToNext starts again from A:.
      body->position = 0;
      return false;
    }
    ++body->position;
    if (DriveExists(body->position)) return true;
  }
}

bool DeviceIterator::ToPrev() {
  Body* body = Own();
  // Starting from 0, the walk enters from behind Z:, so the first letter tried is 27 - 1 = 26;
  // ToLast relies on this after its Reset.
  if (body->position == 0) body->position = 27;
  for (;;) {
    if (body->position < 2 || body->position > 27) {
      body->position = 0;
      return false;
    }
    --body->position;
    if (DriveExists(body->position)) return true;
  }
}

bool DeviceIterator::ToFirst() {
  Reset();
  return ToNext();
}

bool DeviceIterator::ToLast() {
  Reset();
  return ToPrev();
}

void DeviceIterator::Reset() { Own()->position = 0; }

void DeviceIterator::Clear() {
  // Unlike Reset, this takes a new body even when the handle is the only owner.
  Body* fresh = new Body;
  if (body_->Unlink()) delete body_;
  body_ = fresh;
}

DeviceIterator::operator bool() const { return body_->position >= 1 && body_->position <= 26; }

Device DeviceIterator::GetDevice() const { return *this ? DriveDevice(body_->position) : Device(); }

unsigned DeviceIterator::GetCount() {
  unsigned count = 0;
  for (unsigned position = 1; position <= 26; ++position)
    if (DriveExists(position)) ++count;
  return count;
}

}  // namespace QivGuiBase
