// The path-valued File and the path helpers the base library needs before the file facility.
//
// WAITING: the file facility extends File (size, entries, text-encoding detection) and brings the
// extended-length path form and the retrying open.
#pragma once

#include "qiv/gui/base/include/ansistr.h"
#include "qiv/gui/base/include/export.h"

namespace QivGuiBase {

// A file named by its path; copies share the one reference-counted path text.
class QIVGUI_API File {
 public:
  File() = default;
  File(const AnsiStr& path) : path_(path) {}
  File(const char* path) : path_(path) {}

  const AnsiStr& GetPath() const { return path_; }
  bool IsValid() const { return path_.IsValid(); }

 private:
  AnsiStr path_;
};

// The last component of the path (after the last backslash or slash) without its extension, the part
// from the last dot unless that dot starts the component. An empty path gives an empty string.
QIVGUI_API AnsiStr GetPathBasename(const AnsiStr& path);

}  // namespace QivGuiBase
