// The resolved form of a registry path and the key opener that every registry operation goes
// through. Internal to the registry code; exported for its tests.
#pragma once

#include "plat/registry.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

enum class KeyAccess {
  Read,    // KEY_READ; a missing key fails
  Create,  // KEY_READ | KEY_WRITE; a missing key is made with its missing parents
  Modify,  // KEY_READ | KEY_WRITE; a missing key fails
};

struct QIVGUI_API RegPath {
  AnsiStr machine;  // without backslashes; empty for the local computer
  AnsiStr root;     // one of the seven real root names; empty when the path names none
  AnsiStr subkey;   // below the root, without a trailing backslash; empty for the root itself

  RegPath() = default;
  // A copy of parent with name added to the subkey.
  RegPath(const RegPath& parent, const char* name);

  // The path text and an optional extra subkey; sub stands for the path when the path is empty.
  static RegPath Resolve(const char* path, const char* sub);

  // "\\" and the machine; empty for the local computer.
  AnsiStr GetMachinePrefix() const;
  // Machine prefix, root and subkey with the pseudo-roots replaced; empty unless root and subkey are
  // both set.
  AnsiStr GetFullPath() const;
  // Takes the last component off the subkey and returns it.
  AnsiStr SplitLast();
};

// Opens (or with Create, creates) the key; null when there is none. owned tells whether the caller
// must close the handle (false only for a bare local root). The registry's result is left as the
// thread's last error.
QIVGUI_API HKEY OpenRegKey(bool& owned, const RegPath& path, KeyAccess access);

// The local root below which the path's key lies, for the calls that name the key and its value in
// one go (RegGetValueW, RegSetKeyValueW); null for a remote path, a bare root and the classes root,
// whose keys only OpenRegKey finds.
QIVGUI_API HKEY DirectRoot(const RegPath& path);

// Splits a subkey below HKEY_CLASSES_ROOT into the registration unit (the key that tells whether the
// user already has the registration) and the rest below it.
QIVGUI_API void SplitClassUnit(const AnsiStr& subkey, AnsiStr& unit, AnsiStr& rest);

// Adds a backslash (unless path is empty or ends with one) and name; nothing for a null or empty name.
QIVGUI_API void AppendKeyName(AnsiStr& path, const char* name);

// Rewrites text by the pairs (from[i], to[i]), walked in step until the shorter store ends, each pair
// seeing the result of those before it. prefixOnly: a leading match without case is replaced;
// otherwise every case-exact occurrence.
QIVGUI_API void ApplyMapping(AnsiStr& text, const Store<AnsiStr>& from, const Store<AnsiStr>& to, bool prefixOnly);

}  // namespace QivGuiBase
