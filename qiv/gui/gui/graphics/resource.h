// Resource modules and resource strings: a ResFile names the module that holds resources (the
// program, a module given by handle, or a library loaded from a path as data only), a ResID a
// resource number in such a module, and a ResStr the text of a raw-data resource.
//
// ResFile is a handle to a shared, reference-counted body; copies share it, and the last holder frees
// a module the body loaded itself. Lookups use only the number: a ResID made from a name records the
// name in its file's body (every copy of the file reports it) but finds no resource by it.
#pragma once

#include "plat/module.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

struct ResFileImp;

class QIVGUI_API ResFile {
 public:
  // The program's own module; never freed.
  ResFile();
  // The given module; never freed by the library.
  explicit ResFile(HINSTANCE module);
  // The library at path (UTF-8), loaded as data only: none of its code runs. A module that cannot be
  // loaded leaves a null module, which finds nothing.
  explicit ResFile(const QivGuiBase::AnsiStr& path);
  ResFile(const ResFile& other);
  ResFile& operator=(const ResFile& other);
  ~ResFile();

  HINSTANCE GetHandle(unsigned int which = 0) const;
  const QivGuiBase::AnsiStr& GetResName() const;
  // Records the name in the shared body (ResID's constructors from a name).
  void SetResName(const QivGuiBase::AnsiStr& name) const;

 private:
  ResFileImp* imp_;
};

class QIVGUI_API ResID {
 public:
  // A resource number in the program (by default) or in the given file.
  explicit ResID(unsigned short number, const ResFile& file = ResFile()) : number(number), file(file) {}
  // Number 0 in a new ResFile of the program, whose body records the name.
  explicit ResID(const QivGuiBase::AnsiStr& name);
  // Number 0 in the given file, whose shared body records the name.
  ResID(const QivGuiBase::AnsiStr& name, const ResFile& file);

  unsigned short number;
  ResFile file;
};

// The text of a raw-data resource (RT_RCDATA): its bytes as they are (UTF-8 by the library's
// convention), after a UTF-8 byte-order mark; empty for a resource marked as UTF-16 or UTF-32, and
// for one that is missing or empty. A zero byte stored in the resource stays part of the text.
class QIVGUI_API ResStr : public QivGuiBase::AnsiStr {
 public:
  explicit ResStr(const ResID& id);
};

// The bytes and size of resource (type, id's number) in the id's module; null when it is missing.
const unsigned char* FindResourceBytes(const ResID& id, LPCSTR type, DWORD& size);

}  // namespace QivGuiGui
