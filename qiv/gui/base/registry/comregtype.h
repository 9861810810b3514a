// The registration of one file type, named by its extension, below HKEY_CLASSES_ROOT: the ProgID that
// handles it, its display name, the program behind a verb's command, and its shell extension
// handlers. ComFileInfo reads the same in both registry views of 64-bit Windows and answers from the
// one in which the type is better registered.
//
// The candidate ProgIDs of a type are the extension key's unnamed value, then its subkey names; at
// most 1000 are looked at. Missing keys and values give empty texts, false and null GUIDs.
#pragma once

#include "plat/com.h"
#include "plat/registry.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

class QIVGUI_API ComRegType {
 public:
  // The extension with or without its dot.
  ComRegType(const AnsiStr& extension, unsigned long access);
  ~ComRegType();
  ComRegType(const ComRegType&) = delete;
  ComRegType& operator=(const ComRegType&) = delete;

  HKEY GetKey() const { return node_.key; }
  // The first candidate that is a ProgID with a key of its own; with independent, its trailing
  // version number removed first.
  AnsiStr GetId(bool independent) const;
  // The ProgID's registered name; without strict, the extension's own text as the last resort. A
  // ProgID-like result is made readable (Word.Document.12 gives Word Document).
  AnsiStr GetName(bool strict) const;
  // The program of a verb's command, the newest ProgID of the "CurVer" chain first; verb, when it
  // holds a text, chooses the verb, and receives the one used. nameOnly and search as GetServerPath.
  AnsiStr GetServer(bool nameOnly, bool search, AnsiStr* arguments, AnsiStr* verb) const;
  // Whether the type's ProgID registers the shell extension handler with a registered class.
  bool HasFileHandler(const char* handler, GUID* clsid) const;

 private:
  template <class Visit>
  void Candidates(Visit visit) const;

  ComRegNode node_;
  unsigned long access_;
};

class QIVGUI_API ComFileInfo {
 public:
  explicit ComFileInfo(const AnsiStr& extension);
  ~ComFileInfo();
  ComFileInfo(const ComFileInfo&) = delete;
  ComFileInfo& operator=(const ComFileInfo&) = delete;

  AnsiStr GetId(bool independent) const { return Selected().GetId(independent); }
  AnsiStr GetName(bool strict) const { return Selected().GetName(strict); }
  AnsiStr GetServer(bool nameOnly, bool search, AnsiStr* arguments, AnsiStr* verb) const {
    return Selected().GetServer(nameOnly, search, arguments, verb);
  }
  bool HasFileHandler(const char* handler, GUID* clsid) const { return Selected().HasFileHandler(handler, clsid); }
  bool IsValid() const { return Selected().GetKey() != nullptr; }
  bool IsInvalid() const { return !IsValid(); }
  bool IsWow32() const { return &Selected() == &wow32_; }
  operator HKEY() const { return Selected().GetKey(); }

 private:
  const ComRegType& Selected() const;

  ComRegType native_;
  ComRegType wow32_;
  mutable int selected_ = -1;
};

// The verb a "shell" key offers by default: its unnamed value when a subkey has that name, else
// "open" when there is one, else the first subkey whose display text is the unnamed value, else the
// first subkey; empty without subkeys.
QIVGUI_API AnsiStr GetDefaultVerb(HKEY shellKey);

}  // namespace QivGuiBase
