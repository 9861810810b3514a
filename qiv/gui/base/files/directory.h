// Directory: the path-valued class for directories, a DirectoryEntry whose path is empty or the full
// form NormalizePath gives for a directory. Constructors never fail: an invalid path or name gives
// the empty directory.
//
// Child names: Directory(parent, name) joins and normalises, so a name may climb ("..\x") or descend
// ("a\b"); that form is for names the program builds itself. A name that comes from outside (a
// user, a file, a peer) goes through the checked form, Directory(parent, name, OutsideName), which
// takes only a single valid name.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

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

  // The path with a backslash appended unless it is empty or ends in a separator.
  static AnsiStr GetSlashedPath(const Directory& directory);
};

}  // namespace QivGuiBase
