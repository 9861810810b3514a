// Removal of registry keys with their subtrees, shared by the key operations of Registry and the
// registry file import. Internal to the registry code; exported for its tests.
//
// The walks delete deepest keys first and stop at the first key that cannot be opened, enumerated or
// deleted: what was removed before stays removed, and that key's error is returned.
#pragma once

#include "plat/registry.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/registry/regpath_internal.h"

namespace QivGuiBase {

// Chooses subkeys by their name; context is the caller's.
typedef bool (*RegKeyTest)(const AnsiStr& name, const void* context);

// Removes the subkey name of parent with everything below it; the registry's error code.
QIVGUI_API LONG DeleteKeyTree(HKEY parent, const char* name);
// Removes every subkey of key with its subtree; the key's own values stay.
QIVGUI_API LONG DeleteSubKeys(HKEY key);
// Removes, with their subtrees, the subkeys of key for whose name test answers true. Each subkey is
// tested once, in enumeration order.
QIVGUI_API LONG DeleteSubKeysIf(HKEY key, RegKeyTest test, const void* context);

// Removes the key of an already resolved path with its subtree; false for a path without root or one
// naming only a root. The error is left as the thread's last error.
QIVGUI_API bool RemoveRegPath(RegPath path);

// What MatchUnnamedValue compares: below the key `parent` and each tested subkey, the key `sub` (may
// be empty: the tested subkey itself) must have the unnamed value `text`, byte for byte.
struct UnnamedValueMatch {
  RegPath parent;
  AnsiStr sub;
  AnsiStr text;
};

// The RegKeyTest for an UnnamedValueMatch context. A key that cannot be opened does not match; a
// missing or empty unnamed value reads as the empty text.
QIVGUI_API bool MatchUnnamedValue(const AnsiStr& name, const void* context);

}  // namespace QivGuiBase
