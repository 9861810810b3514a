// File: the path-valued class for files, a DirectoryEntry whose path is empty or the full form
// NormalizePath gives for a file, with the operations on a file as a whole: existence, size,
// creation, copy, move, removal, hard links, attributes and access bits; and CreateFileWithRetry,
// the opening routine with short retries that the open-file code uses.
//
// Every operation is const, opens and closes what it needs within the call, and returns a bool (or
// a size) with the thread's last error as the system set it, except where noted. An empty File fails
// every operation as the system fails for an empty path.
//
// Child names: File(directory, name) joins and normalises, so a name may climb ("..\x.txt"); that
// form is for names the program builds itself. A name from outside goes through the checked form,
// File(directory, name, OutsideName), which takes only a single valid name.
#pragma once

#include "plat/sync.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/path.h"

namespace QivGuiBase {

// Called during a copy with the total size and the bytes copied so far; true cancels the copy.
typedef bool (*FileCopyProgress)(long long total, long long transferred, void* context);

// The encoding of a text file, by its byte-order mark.
enum TextEncoding : int {
  TextEncodingUnknown = 0,  // the file could not be examined
  TextEncodingAnsi = 1,     // the ANSI code page, no mark
  TextEncodingUTF8Plain = 2,  // UTF-8 without a mark
  TextEncodingUTF8 = 3,     // EF BB BF
  TextEncodingUTF16BE = 4,  // FE FF
  TextEncodingUTF16LE = 5,  // FF FE
};

// Access bits of GetAccess and SetAccess (4, search, is the directories' own).
enum FileAccess : unsigned { FileRead = 1, FileWrite = 2, FileExecute = 8 };

// What the unique-file constructors make: only a new, empty file; any other value gives the empty
// File.
enum FileType : int { FileTypeUnique = 0 };

class QIVGUI_API File : public DirectoryEntry {
 public:
  File() = default;
  // NormalizePath(path, true); an invalid path gives the empty file.
  File(const AnsiStr& path);
  File(const char* path) : File(AnsiStr(path)) {}
  // The directory's path with a backslash and the name, normalised; empty when either is empty.
  File(const Directory& directory, const AnsiStr& name);
  // The checked form: empty unless name passes CheckPathComponent(name, 256).
  File(const Directory& directory, const AnsiStr& name, OutsideNameTag);

  // A new, empty file under a free name in the temporary directory or in directory (made with its
  // parents first). With useName the name is a wish: made safe (a device name gets "_") and tried
  // first as it stands; without it base is a prefix that always gets a number. Both empty: "tmp".
  // The empty File when no file could be made.
  File(FileType type, const AnsiStr& base, const AnsiStr& extension, bool useName);
  File(FileType type, const AnsiStr& name, bool useName);
  File(FileType type, const Directory& directory, const AnsiStr& base, const AnsiStr& extension, bool useName);
  File(FileType type, const Directory& directory, const AnsiStr& name, bool useName);
  // The bodies of those constructors; the directory is not created here.
  void InitUnique(FileType type, const Directory& directory, const AnsiStr& base, const AnsiStr& extension,
                  bool useName);
  void InitUnique(FileType type, const Directory& directory, const AnsiStr& name, bool useName);

  // True for an existing entry that is not a directory.
  bool Exists() const;
  // 0 when the file cannot be opened or asked (an empty file gives 0 too).
  long long GetSize() const;
  // Shortens or extends the file to size bytes.
  bool SetSize(long long size) const;
  // Creates the file empty, or empties it.
  bool Create() const;
  // Content and attributes. Refused with access denied onto an existing target of a volume without
  // room for the file, the last error becomes ERROR_DISK_FULL.
  bool Copy(const File& target, bool failIfExists) const;
  bool Copy(const File& target, bool failIfExists, FileCopyProgress progress, void* context) const;
  // Renames or moves, across volumes too (a copy and a removal that never leaves both behind).
  bool Move(const File& target, bool failIfExists) const;
  // With force, a missing file counts as removed and a read-only one is made writable first.
  bool Remove(bool force) const;
  // Makes link a further name of this file; without failIfExists an existing link name is replaced.
  bool CreateHardLinkA(const File& link, bool failIfExists) const;
  // Moves this file into directory under a free name made from name (made safe, the plain name
  // first); result becomes the new file, or stays empty on failure. A source in use fails at once.
  bool MoveUnique(File& result, const Directory& directory, const AnsiStr& name, UniqueNameCallback nameCallback,
                  UniqueValidationCallback validationCallback, void* context) const;
  // Moves this file to target, or beside it under a free name; target becomes the new file.
  bool MoveUnique(File& target, UniqueNameCallback nameCallback, UniqueValidationCallback validationCallback,
                  void* context) const;

  // The first file of that name in the directories of pathList (";"-separated), ".exe" added to a
  // name without an extension. Empty when none is found or what is found is a directory.
  static File Search(const AnsiStr& pathList, const AnsiStr& name);
  // The same in the program's directory, the system directories and PATH (never the current
  // directory: a program planted there is not found), then in the App Paths registration of the
  // name's last component (".exe" added when it has no dot), whose value is taken as a plain path.
  static File Search(const AnsiStr& name);

  // The access list is replaced: AllowAccess gives the acting user, the process's user, local
  // system and the administrators full access and everyone else read and execute; RestrictAccess
  // leaves only the acting user and the process's user. Owner and group become the acting user.
  bool AllowAccess() const;
  bool RestrictAccess() const;
  // Removes every explicit entry, so only what the file inherits from its directory remains.
  bool ResetAccess() const;
  // Whether the system's file protection guards the file (never here).
  bool IsProtected() const;
  // The file (false) or product (true) version of the program's version resource as
  // major << 48 | minor << 32 | build << 16 | revision; 0 for a file without one.
  unsigned long long GetVersion(bool product) const;
  unsigned long long GetFileVersion() const { return GetVersion(false); }
  unsigned long long GetProductVersion() const { return GetVersion(true); }
  // Whether both hold the same bytes (length < 0) or the same first length bytes. False for every
  // failure to open or read, when a file ends before the bytes it was measured to hold, and when
  // length reaches beyond both files even where both end at the same byte (cmp -n calls those equal).
  static bool IsEqualContent(const File& a, const File& b, long long length);

  // Operations at the next start of the system; a temporary file beside the target carries a copy
  // or a move between drives (see ScheduleFileOperationOnRestart).
  bool RemoveOnRestart(bool force) const;
  bool MoveOnRestart(const File& target) const;
  bool CopyOnRestart(const File& target) const;
  bool CreateOnRestart() const;

  // False when the attributes cannot be read.
  bool IsArchive() const;
  bool IsHidden() const;
  bool IsSystem() const;
  // Sets or clears one attribute, keeping all others; true without writing when it already stands.
  bool SetArchive(bool on) const;
  bool SetHidden(bool on) const;
  bool SetSystem(bool on) const;
  // The write bit of access onto the read-only attribute; the other arguments are not used.
  bool SetAccess(unsigned access, unsigned unused1 = 0, unsigned unused2 = 0) const;
  // 1 read, plus 2 write unless read-only, plus 8 for a program; 0 for a directory or a missing file.
  unsigned GetAccess(unsigned unused = 0) const;
  bool IsReadable(unsigned unused = 0) const;
  bool IsWritable(unsigned unused = 0) const;
  bool IsExecutable(unsigned unused = 0) const;

  // The encoding from the first three bytes (a file shorter than that has no mark, the last error is
  // then ERROR_HANDLE_EOF); without a mark ANSI, or, with probeUTF8, UTF-8 when the whole file is
  // valid UTF-8. Unknown when the file cannot be opened.
  TextEncoding DetectTextEncoding(bool probeUTF8);

  // The name and path checks and makers of path.h, under the names the file code calls them by.
  static bool CheckName(const AnsiStr& name) { return QivGuiBase::CheckName(name); }
  static bool CheckPathRoot(const AnsiStr& path) { return QivGuiBase::CheckPathRoot(path); }
  static AnsiStr GetPathRoot(const AnsiStr& path) { return QivGuiBase::GetPathRoot(path); }
  static AnsiStr MakeName(const AnsiStr& text) { return QivGuiBase::MakeName(text); }
  static AnsiStr MakeTail(const AnsiStr& base, const AnsiStr& extension, unsigned maxLength) {
    return QivGuiBase::MakeTail(base, extension, maxLength);
  }
  static AnsiStr MakeTail(const AnsiStr& name, unsigned maxLength) { return QivGuiBase::MakeTail(name, maxLength); }
  static AnsiStr GetCanonicalName(const WCHAR* path) { return QivGuiBase::GetCanonicalName(path); }
  static bool GetShortNameInfo(const AnsiStr& path, unsigned& length, AnsiStr* shortName) {
    return QivGuiBase::GetShortNameInfo(path, length, shortName);
  }

 private:
  friend class FileIterator;  // hands out its items' texts as they stand
};

// Holds a temporary file and removes it when it goes.
class QIVGUI_API TempFile : public File {
 public:
  TempFile() = default;
  explicit TempFile(const File& file) : File(file) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(const File& file) {
    File::operator=(file);
    return *this;
  }
  // Removes the file and empties the holder in any case; a failed removal gives false and the trace
  // line "Could not remove temporary file <path>", with the removal's last error kept.
  bool Cleanup();
};

// Registers moving source onto target (or deleting source when target is null) at the next start of
// the system, replacing an existing target. Both must lie on one fixed local drive:
// ERROR_INVALID_DRIVE (15) for a path without a drive or on another kind of drive (a share among
// them), ERROR_NOT_SAME_DEVICE (17) for two drives.
QIVGUI_API bool ScheduleFileOperationOnRestart(const char* source, const char* target);

// The full path of name along the ";"-separated list of the process variable, else name itself.
QIVGUI_API AnsiStr FindInPath(const AnsiStr& name, const AnsiStr& variable);
QIVGUI_API AnsiStr FindInPath(const AnsiStr& name);
// Puts the directory first in the list of the process variable, dropping its other entries that are
// equal to it without case; DelPath drops them all. Entries are compared as whole texts (C:\dir and
// C:\dir\ differ); empty entries are kept.
QIVGUI_API bool AddPath(const Directory& directory, const AnsiStr& variable);
QIVGUI_API bool AddPath(const Directory& directory);
QIVGUI_API bool DelPath(const Directory& directory, const AnsiStr& variable);
QIVGUI_API bool DelPath(const Directory& directory);

inline bool operator==(const File& a, const File& b) { return DirectoryEntry::IsEqual(a, b); }
inline bool operator!=(const File& a, const File& b) { return DirectoryEntry::IsDifferent(a, b); }

// The system's create-file call, retried only for CREATE_ALWAYS on access denied, sharing or lock
// violation, file exists or already exists: up to 5 more calls 10 milliseconds apart. The invalid
// handle on failure, with the last error of the last call.
QIVGUI_API HANDLE CreateFileWithRetry(const unsigned short* path, unsigned access, unsigned share,
                                      SECURITY_ATTRIBUTES* security, unsigned disposition,
                                      unsigned flagsAndAttributes, void* templateFile);
QIVGUI_API HANDLE CreateFileWithRetry(const WCHAR* path, unsigned access, unsigned share,
                                      SECURITY_ATTRIBUTES* security, unsigned disposition,
                                      unsigned flagsAndAttributes, void* templateFile);

}  // namespace QivGuiBase
