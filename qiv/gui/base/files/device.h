// Devices: the volume on which a path lies, named by its root, a drive ("C:") or a network share
// ("\\srv\shr"), with what the suite asks of a volume; and an iterator over the drives A: to Z: that
// exist.
//
// Nothing here reports errors of its own: a failed system call gives the empty string, 0 or false and
// leaves the thread's last error as the system set it. A Device may be read by several threads at
// once (copies share the name); a DeviceIterator handle belongs to one thread, and handles sharing its
// body on other threads do not see its moves.
#pragma once

#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/path.h"

namespace QivGuiBase {

enum DeviceType : unsigned {
  DeviceNone = 0,       // no volume at this root
  DeviceUnknown = 1,    // the system cannot tell the kind
  DeviceRemovable = 2,
  DeviceFixed = 3,
  DeviceNetwork = 4,    // a share, or a drive mapped to one
  DeviceCdRom = 5,
  DeviceRamDisk = 6,
  DeviceOther = 7,
};

// Access bits of GetAccess, as for directories.
enum DeviceAccess : unsigned { DeviceRead = 1, DeviceWrite = 2, DeviceSearch = 4 };

// Result of GetProtectionType: whether the protection value could be read.
enum DeviceProtectionType : int { DeviceProtectionNotRead = 0, DeviceProtectionRead = 1 };

class QIVGUI_API Device {
 public:
  Device() = default;
  // The device of the path's root (SplitPathDevice); empty when the path has no drive or valid share.
  Device(const AnsiStr& path);

  void Clear() { name_.Clear(); }
  // "X:" (upper-case letter), "\\server\share", or empty.
  AnsiStr GetName() const { return name_; }
  // The name and a backslash; empty for an empty device.
  AnsiStr GetRoot() const;

  // The root directory's attributes can be read and include the directory attribute.
  bool Exists() const;
  // DeviceNetwork for a share without asking; otherwise the system's kind of the root.
  DeviceType GetType() const;

  // From the volume information of the root: empty or 0 when that cannot be read.
  AnsiStr GetVolumeName() const;
  AnsiStr GetFileSystemName() const;
  unsigned GetSerialNumber() const;
  unsigned GetMaximumComponentLength() const;

  // Bytes free to the calling user and total bytes of the volume; 0 when unknown.
  uint64_t GetAvailableSpace() const;
  uint64_t GetTotalSpace() const;

  // For a drive, the share it is connected to (empty for a local drive); for a share, its name.
  AnsiStr GetRemoteName() const;
  // For a drive, its name; for a share, the first drive from A: mapped to it; else empty.
  AnsiStr GetLocalName() const;

  // DeviceRead | DeviceSearch (5) or all three bits (7), 0 when the root cannot be reached. quick
  // reads the root's read-only attribute; otherwise a temporary file is made and removed in the root.
  // A CD-ROM gives 5 without touching the medium. The first argument is not used.
  unsigned GetAccess(unsigned unused, bool quick) const;
  bool IsReadable(unsigned unused = 0) const;
  bool IsWritable(unsigned unused = 0) const;
  bool IsSearchable(unsigned unused = 0) const;
  // Maps the write bit of access onto the root directory's read-only attribute.
  bool SetAccess(unsigned access, unsigned unused1 = 0, unsigned unused2 = 0) const;

  bool IsLocal() const;
  bool IsRemote() const;

  // The file-system name compared without case ("FAT" does not match "FAT32").
  bool IsNTFS() const;
  bool IsFAT() const;
  bool IsFAT32() const;
  bool IsReFS() const;
  bool IsCDFS() const;
  bool IsHFS() const;
  bool IsAPFS() const;
  bool IsSMBFS() const;

  // Makes the device current; a drive selects that drive's own current directory.
  bool Change() const;

  // The volume's encryption-protection value (1: protection on) into value: DeviceProtectionRead;
  // DeviceProtectionNotRead with value -1 when it cannot be read.
  DeviceProtectionType GetProtectionType(int& value) const;

  // Both non-empty and the same volume: two drives by name; otherwise by the shares behind them, so a
  // share and the drive mapped to it are equal.
  static bool IsEqual(const Device& first, const Device& second);

 private:
  friend const char* SplitPathDevice(const AnsiStr& path, Device& device);
  bool IsFileSystem(const char* name) const;

  AnsiStr name_;
};

class QIVGUI_API DeviceIterator {
 public:
  DeviceIterator();
  DeviceIterator(const DeviceIterator& other);
  DeviceIterator& operator=(const DeviceIterator& other);
  ~DeviceIterator();

  // To the first existing drive from A: upwards, or the last from Z: downwards; false when none.
  bool ToFirst();
  bool ToLast();
  // To the next existing drive after, or before, the current one; false (position 0) when none.
  bool ToNext();
  bool ToPrev();
  // Position 0 (before the first drive).
  void Reset();
  // A new body of this handle's own at position 0.
  void Clear();

  explicit operator bool() const;
  // The device of the current drive, empty at position 0.
  Device GetDevice() const;
  // The number of existing drives.
  static unsigned GetCount();

 private:
  struct Body;
  Body* Own();

  Body* body_;
};

}  // namespace QivGuiBase
