// The path-valued File; the operations on path text are in path.h.
//
// WAITING: the file facility extends File (size, entries, text-encoding detection) and brings the
// retrying open.
#pragma once

#include "qiv/gui/base/include/ansistr.h"
#include "qiv/gui/base/include/export.h"
#include "qiv/gui/base/include/path.h"

namespace QivGuiBase {

// A file named by its path; copies share the one reference-counted path text.
class QIVGUI_API File {
 public:
  File() = default;
  File(const AnsiStr& path) : path_(path) {}
  File(const char* path) : path_(path) {}

  const AnsiStr& GetPath() const { return path_; }
  bool IsValid() const { return path_.IsValid(); }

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
  AnsiStr path_;
};

}  // namespace QivGuiBase
