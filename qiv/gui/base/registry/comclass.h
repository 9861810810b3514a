// What the registry says about one COM class: its identifiers (class identifier text, ProgIDs,
// extension, content type), its names, the program or library that serves it, its type library, its
// categories and whether another class emulates it. ComInfo looks at a class in both registry views
// of 64-bit Windows and answers from the one in which the class is better registered.
//
// Everything is read below HKEY_CLASSES_ROOT in the view of the access mask given (KEY_WOW64_32KEY
// for the 32-bit view); what cannot be found gives the empty text, false or the null GUID. Walks over
// the classes root or the content-type database stop after 100,000 subkeys.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/registry.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

class File;

class QIVGUI_API ComClass {
 public:
  enum IdType : int32_t {
    ID_UNKNOWN = -1,    // no kind fits
    ID_CLSID = 0,       // a braced class identifier text
    ID_MIMETYPE = 1,    // a content type of the registry's MIME database
    ID_PROGID = 2,      // a ProgID such as Word.Document.12
    ID_EXTENSION = 3,   // a file extension, with or without its dot
  };
  enum NameType : int32_t {
    NAME_FULL = 0,         // the display name
    NAME_SHORT = 1,        // "AuxUserType\2"
    NAME_APPLICATION = 2,  // "AuxUserType\3"
  };
  enum ServerType : int32_t {
    SERVER_ANY = 0,     // in-process, then local
    SERVER_LOCAL = 1,
    SERVER_INPROC = 2,
  };

  ComClass(const GUID& clsid, unsigned long access);
  // The first class identifier the ';'-separated identifiers of list name.
  ComClass(const AnsiStr& list, unsigned long access);
  ComClass(const AnsiStr& text, IdType type, unsigned long access);
  // The class of the file: a compound file's own class, else its extension's.
  ComClass(const File& file, unsigned long access);
  // The class of the file at path when it exists, else the one text names, else path's extension's.
  ComClass(const AnsiStr& text, const AnsiStr& path, unsigned long access);
  ~ComClass();
  ComClass(const ComClass&) = delete;
  ComClass& operator=(const ComClass&) = delete;

  bool IsValid() const { return node_.key != nullptr && !(clsid_ == GUID{}); }
  const GUID& GetGuid() const { return clsid_; }
  HKEY GetKey() const { return node_.key; }

  // An extension comes without its dot. For a ProgID, independent prefers the version-independent
  // one, and cut with it removes a trailing version number from the registered one.
  AnsiStr GetId(IdType type, bool independent, bool cut) const;
  // strict gives only what is registered as that name; otherwise names are made up from the ProgID,
  // the type library, the server's file name and at last the class identifier.
  AnsiStr GetName(NameType type, bool strict) const;
  // The server's path (its file name with nameOnly), found along the program search with search.
  // flags: 0x20 the "...32" keys, 0x10 the unsuffixed ones; callers pass 0x70. An emulated class
  // answers with its emulating class's server.
  AnsiStr GetServer(ServerType type, bool nameOnly, bool search, unsigned flags) const;
  // The lower-cased class identifier text and ProgIDs that differ from except (case ignored).
  void GetAlternateIds(const AnsiStr& except, Store<AnsiStr>& ids) const;
  // The subkey names of "EnableFullPage".
  void GetFullpageIds(Store<AnsiStr>& ids) const;
  // The registered class of the ProgID's application ("Excel.Application" for Excel.Sheet.8).
  bool HasApplication(GUID* clsid) const;
  bool HasReplacement(GUID* clsid) const;
  bool HasTypeLibrary(GUID* libid, AnsiStr* version) const;
  bool Provides(const GUID& category) const;
  bool Requires(const GUID& category) const;

 private:
  void Open();
  AnsiStr SubText(const char* path) const;
  AnsiStr ServerOf(ServerType type, bool nameOnly, bool search, unsigned flags, unsigned depth) const;
  AnsiStr ServerFileName() const;
  bool HasSubKeys(const char* first, const GUID& second) const;

  GUID clsid_;
  ComRegNode node_;
  unsigned long access_;
};

// A class in the native and the 32-bit registry view; the view in which it has more of an extension,
// a ProgID and a content type answers (the native one on a tie). The choice is made once.
class QIVGUI_API ComInfo {
 public:
  explicit ComInfo(const GUID& clsid);
  explicit ComInfo(const AnsiStr& list);
  ComInfo(const AnsiStr& text, ComClass::IdType type);
  explicit ComInfo(const File& file);
  ComInfo(const AnsiStr& text, const AnsiStr& path);
  ~ComInfo();
  ComInfo(const ComInfo&) = delete;
  ComInfo& operator=(const ComInfo&) = delete;

  AnsiStr GetId(ComClass::IdType type, bool independent, bool cut) const {
    return Selected().GetId(type, independent, cut);
  }
  AnsiStr GetName(ComClass::NameType type, bool strict) const { return Selected().GetName(type, strict); }
  AnsiStr GetServer(ComClass::ServerType type, bool nameOnly, bool search, unsigned flags) const {
    return Selected().GetServer(type, nameOnly, search, flags);
  }
  bool IsValid() const { return Selected().IsValid(); }
  bool IsInvalid() const { return !IsValid(); }
  // Whether the 32-bit view answers.
  bool IsWow32() const { return &Selected() == &wow32_; }
  operator const GUID&() const { return Selected().GetGuid(); }
  operator HKEY() const { return Selected().GetKey(); }

 private:
  const ComClass& Selected() const;

  ComClass native_;
  ComClass wow32_;
  mutable int selected_ = -1;
};

// The command registered for a class's server: the first non-empty of "InProcServer32" (inproc,
// flag 0x20), "LocalServer32" (local, 0x20), "InProcServer" (inproc, 0x10), "LocalServer" (local, 0x10).
QIVGUI_API AnsiStr GetServerCommand(HKEY classKey, bool inproc, bool local, unsigned flags);
// The program of a command text: a quoted first token, else the longest prefix ending at white space
// that names a file (found with the program search when search); its file name with nameOnly.
// arguments (when given) receives the rest of the command, or the whole command when nothing resolves.
QIVGUI_API AnsiStr GetServerPath(const AnsiStr& command, bool nameOnly, bool search, AnsiStr* arguments);

}  // namespace QivGuiBase
