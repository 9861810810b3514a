// A registry key named by its path text. The object holds nothing but the text: every operation
// resolves it anew, opens the key for that one call and closes it again, so concurrent changes by
// other threads and processes are seen as they happen.
//
// Path syntax: an optional remote prefix (two backslashes, the computer name, a backslash; "." is the
// local computer), a root name, and optionally a backslash and the key path below it. Root names are
// matched with case: "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
// "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA", then the pseudo-roots below the
// company's per-user key: "HKEY_COMPANY" (HKEY_CURRENT_USER\Software\Quendrix), "HKEY_ENVIRONMENT"
// (...\Quendrix\Environment) and "HKEY_APPLICATION" (...\Quendrix\<PROGRAM>, the executable's base
// name in upper case).
#pragma once

#include "qiv/gui/base/include/ansistr.h"
#include "qiv/gui/base/include/export.h"

namespace QivGuiBase {

enum RegistryType {
  RegistryCompany = 0,
  RegistryEnvironment = 1,
  RegistryApplication = 2,
};

class QIVGUI_API Registry {
 public:
  Registry() = default;
  explicit Registry(const AnsiStr& path) : path_(path) {}
  // The pseudo-root's name; empty for any other type value.
  explicit Registry(RegistryType type);
  // The pseudo-root's name, then a backslash and sub when both are non-empty.
  Registry(RegistryType type, const AnsiStr& sub);

  const AnsiStr& GetPath() const { return path_; }
  Registry& SetPath(const AnsiStr& path);
  Registry& SetPath(RegistryType type);
  // A backslash and name when both the path and name are non-empty (always one backslash, even when
  // name begins with one); otherwise no change.
  Registry& Append(const AnsiStr& name);
  // Cuts the path at its last backslash; a path without one becomes empty.
  Registry& Reduce();

  // ---- Key operations (registry_keys.cpp) ----

  // ---- Typed values (registry_values.cpp) ----

 private:
  AnsiStr path_;
};

}  // namespace QivGuiBase
