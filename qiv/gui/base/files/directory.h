// Directory: the path-valued class for directories, a DirectoryEntry whose path is empty or the full
// form NormalizePath gives for a directory. Constructors never fail: an invalid path or name, or a
// location the system cannot give, gives the empty directory, which every operation refuses.
//
// Child names: Directory(parent, name) joins and normalises, so a name may climb ("..\x") or descend
// ("a\b"); that form is for names the program builds itself. A name that comes from outside (a
// user, a file, a peer) goes through the checked form, Directory(parent, name, OutsideName), which
// takes only a single valid name.
//
// Operations are const and return false with the thread's last error; the listings are in
// dirlist.h's terms (GetContent here, the iterators there).
#pragma once

#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class Device;
class File;

// The well-known locations of Directory(DirectoryType).
enum DirectoryType : int {
  DirectoryTemporary = 0,
  DirectoryWindows = 1,
  DirectorySystem = 2,
  DirectoryProgram = 3,
  DirectoryUserProfile = 4,
  DirectoryDesktop = 5,
  DirectoryStartMenu = 6,
  DirectoryPrograms = 7,
  DirectoryStartup = 8,
  DirectoryCommonDesktop = 9,
  DirectoryCommonStartMenu = 10,
  DirectoryCommonPrograms = 11,
  DirectoryCommonStartup = 12,
  DirectoryAllUsersProfile = 13,
  DirectoryDocuments = 14,
  DirectoryFavorites = 15,
  DirectoryTemplates = 16,
  DirectoryCommonDocuments = 17,
  DirectoryCommonFavorites = 18,
  DirectoryCommonTemplates = 19,
  DirectoryAppData = 20,
  DirectoryLocalAppData = 21,
  DirectoryCommonAppData = 22,
  DirectoryProgramFiles = 23,
  DirectoryProgramFilesCommon = 24,
  DirectoryProgramFilesCommonX86 = 25,
  DirectoryCurrent = 26,
  DirectoryDownloads = 27,
};

class QIVGUI_API Directory : public DirectoryEntry {
 public:
  Directory() = default;
  Directory(const AnsiStr& path);
  Directory(const char* path) : Directory(AnsiStr(path)) {}
  // The parent's path, a backslash unless it ends in a separator, and the name, normalised; empty
  // when either is empty.
  Directory(const Directory& parent, const AnsiStr& name);

  // The checked form: the entry name of parent when name passes CheckPathComponent(name, 256) (one
  // component, no separators, not "." or ".."); otherwise the empty directory.
  Directory(const Directory& parent, const AnsiStr& name, OutsideNameTag);

  // With root, the device's root ("C:\"); without it, the device's current directory (a share's
  // root). Not normalised.
  Directory(const Device& device, bool root);
  // That directory and the name, normalised; empty when either is empty.
  Directory(const Device& device, const AnsiStr& name, bool root);
  // A well-known location; any other value gives the empty directory. USERPROFILE and
  // ALLUSERSPROFILE are normalised, the others taken as the system gives them; the downloads folder
  // falls back to the temporary directory when it is missing.
  explicit Directory(DirectoryType type);

  // The path with a backslash appended unless it is empty or ends in a separator.
  static AnsiStr GetSlashedPath(const Directory& directory);

  // Path changes: false (and the path unchanged) when the result would be empty or there is no parent.
  bool Append(const AnsiStr& name);
  bool Reduce();

  // An existing directory counts as created unless mustBeNew is set and withParents is not
  // (ERROR_ALREADY_EXISTS then).
  bool Create(bool withParents, bool mustBeNew) const;
  // force: a missing directory counts as removed, read-only ones are made writable. recursive: files
  // and subdirectories go first; links to directories are removed as links, their targets left
  // alone. A child that cannot be removed is skipped and its error reported.
  bool Remove(bool force, bool recursive) const;
  // Renames or moves (across volumes too); without failIfExists an existing target is replaced.
  bool Move(const Directory& target, bool failIfExists) const;
  // Directories are never copied: always false with ERROR_CALL_NOT_IMPLEMENTED.
  bool Copy(const Directory& target, bool failIfExists) const;
  // Makes it the process's current directory.
  bool Change() const;

  // New subdirectories and files under free names (see unique.h). The base names are made valid
  // (a device name gets "_"), extensions cleaned. On failure result stays empty (CreateUnique, the
  // first MoveUnique) or unchanged (AppendUnique, the second MoveUnique).
  bool CreateUnique(Directory& result, const AnsiStr& basename, UniqueNameCallback nameCallback,
                    UniqueValidationCallback validationCallback, void* context) const;
  bool CreateUnique(File& result, const AnsiStr& name, UniqueNameCallback nameCallback,
                    UniqueValidationCallback validationCallback, void* context) const;
  // This directory becomes the new subdirectory; the plain name is tried first only with useName.
  bool AppendUnique(const AnsiStr& basename, const AnsiStr& extension, bool useName);
  bool AppendUnique(const AnsiStr& name, bool useName);
  // Moves this directory into targetParent under a free name based on basename.
  bool MoveUnique(Directory& result, const Directory& targetParent, const AnsiStr& basename,
                  UniqueNameCallback nameCallback, UniqueValidationCallback validationCallback, void* context) const;
  // Moves this directory to target, or beside it under a free name; target becomes the new path.
  bool MoveUnique(Directory& target, UniqueNameCallback nameCallback, UniqueValidationCallback validationCallback,
                  void* context) const;

  bool Exists() const;
  bool IsHidden() const;
  bool IsArchive() const;
  bool IsSystem() const;
  bool SetArchive(bool on) const;
  bool SetHidden(bool on) const;
  bool SetSystem(bool on) const;
  bool SetAccess(unsigned access, unsigned unused1 = 0, unsigned unused2 = 0) const;
  // The access list is replaced by inheritable entries, so what is made in the directory later takes
  // them: AllowAccess gives the acting user, the process's user, local system and the
  // administrators full access and everyone else read and listing; RestrictAccess leaves only the
  // acting user and the process's user. Owner and group become the acting user.
  bool AllowAccess() const;
  bool RestrictAccess() const;
  // 0 (no access), 5 (read and search) or 7 (read, write and search). quick reads the read-only
  // attribute; otherwise a temporary file is made and removed to find out. A CD-ROM gives 5, a
  // device that does not exist 0.
  unsigned GetAccess(unsigned unused, bool quick) const;
  bool IsReadable(unsigned flags = 0) const;
  bool IsWritable(unsigned flags = 0) const;
  bool IsSearchable(unsigned flags = 0) const;

  // One level of the directory, "." and ".." left out, in the order the system lists them; true when
  // the whole level was read (the last error then 0). records is emptied first; the stores are not
  // emptied, each name is inserted after the store's current element.
  bool GetContent(Array<DirectoryEntry::Data>& records) const;
  bool GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) const;
  bool GetContent(Store<AnsiStr>& names, bool directories, bool files) const;
  // shortNames: an entry with a short name is given by it (the host has none).
  bool GetContent(Store<WideStr>& directories, Store<WideStr>& files, bool shortNames) const;

 private:
  friend class DirectoryIterator;  // hands out its items' texts as they stand
};

}  // namespace QivGuiBase
