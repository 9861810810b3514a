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

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class File;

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
  // The forms with sub work on the key sub below the path, the others on the path's key. A path that
  // names no root fails at once and leaves the last error alone; otherwise the registry's last result
  // is left as the thread's last error.

  // Creates the key with its missing parents (an existing key is just opened).
  bool CreateKey(const AnsiStr& sub) const;
  bool CreateKey() const;
  // Deletes the value name (empty: the unnamed value); a missing value fails with ERROR_FILE_NOT_FOUND.
  bool Delete(const AnsiStr& sub, const AnsiStr& name) const;
  // Deletes the unnamed value of the key sub; its named values and subkeys stay.
  bool Delete(const AnsiStr& sub) const;
  bool IsKey(const AnsiStr& sub) const;
  bool IsKey() const;
  // True when the key has a subkey or a value.
  bool IsFull(const AnsiStr& sub) const;
  bool IsFull() const;
  // True when the key has the value name; an empty name asks for the unnamed value, of any size.
  bool IsValueName(const AnsiStr& sub, const AnsiStr& name) const;
  // Here the one argument is the value name, not a subkey.
  bool IsValueName(const AnsiStr& name) const;
  // 0 when the key cannot be opened.
  unsigned int GetKeyCount(const AnsiStr& sub) const;
  unsigned int GetKeyCount() const;
  // The name at index in the registry's enumeration order; empty, with ERROR_NO_MORE_ITEMS, at or
  // beyond the end. Each call opens the key anew.
  AnsiStr GetKey(const AnsiStr& sub, unsigned int index) const;
  AnsiStr GetKey(unsigned int index) const;
  // The unnamed value counts when it is set.
  unsigned int GetValueNameCount(const AnsiStr& sub) const;
  unsigned int GetValueNameCount() const;
  // The unnamed value's name is the empty text.
  AnsiStr GetValueName(const AnsiStr& sub, unsigned int index) const;
  AnsiStr GetValueName(unsigned int index) const;
  // Removes the key with everything below it; a root cannot be removed.
  bool RemoveKey(const AnsiStr& sub) const;
  bool RemoveKey() const;
  // Removes every subkey with everything below it; the key and its values stay.
  bool RemoveKeys() const;
  // Removes the subkeys for whose name test answers true.
  bool RemoveKeys(bool (*test)(const AnsiStr& name, const void* context), const void* context) const;
  // Removes each subkey K whose key sub below K (K itself for an empty sub) has the unnamed value
  // text, compared with case.
  bool RemoveKeys(const AnsiStr& sub, const AnsiStr& text) const;

  // ---- Typed values (registry_values.cpp) ----
  // Values of the key sub below the path (see regvalues.h). The forms with a name act on that value;
  // the forms with only sub act on the unnamed value of sub, strictly, and store numbers as text.
  AnsiStr Read(const AnsiStr& sub, const AnsiStr& name, const AnsiStr& def) const;
  AnsiStr Read(const AnsiStr& sub, const AnsiStr& def) const;
  Store<AnsiStr>& Read(const AnsiStr& sub, const AnsiStr& name, Store<AnsiStr>& out, const Store<AnsiStr>* def) const;
  short Read(const AnsiStr& sub, const AnsiStr& name, short def, bool binary) const;
  unsigned short Read(const AnsiStr& sub, const AnsiStr& name, unsigned short def, bool binary) const;
  int Read(const AnsiStr& sub, const AnsiStr& name, int def, bool binary) const;
  unsigned Read(const AnsiStr& sub, const AnsiStr& name, unsigned def, bool binary) const;
  // long and unsigned long are the suite's 32-bit types: stored as the int forms.
  long Read(const AnsiStr& sub, const AnsiStr& name, long def, bool binary) const;
  unsigned long Read(const AnsiStr& sub, const AnsiStr& name, unsigned long def, bool binary) const;
  long long Read(const AnsiStr& sub, const AnsiStr& name, long long def, bool binary) const;
  unsigned long long Read(const AnsiStr& sub, const AnsiStr& name, unsigned long long def, bool binary) const;
  float Read(const AnsiStr& sub, const AnsiStr& name, float def) const;
  double Read(const AnsiStr& sub, const AnsiStr& name, double def) const;
  void* Read(const AnsiStr& sub, const AnsiStr& name, void* buffer, unsigned size, unsigned& stored,
             const void* def) const;
  void* Read(const AnsiStr& sub, const AnsiStr& name, void* buffer, unsigned size, const void* def) const;
  short Read(const AnsiStr& sub, short def) const;
  unsigned short Read(const AnsiStr& sub, unsigned short def) const;
  int Read(const AnsiStr& sub, int def) const;
  unsigned Read(const AnsiStr& sub, unsigned def) const;
  long Read(const AnsiStr& sub, long def) const;
  unsigned long Read(const AnsiStr& sub, unsigned long def) const;
  long long Read(const AnsiStr& sub, long long def) const;
  unsigned long long Read(const AnsiStr& sub, unsigned long long def) const;
  float Read(const AnsiStr& sub, float def) const;
  double Read(const AnsiStr& sub, double def) const;

  bool Write(const AnsiStr& sub, const AnsiStr& name, const AnsiStr& text) const;
  bool Write(const AnsiStr& sub, const AnsiStr& text) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, const Store<AnsiStr>& list) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, short value, bool binary) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, unsigned short value, bool binary) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, int value, bool binary) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, unsigned value, bool binary) const;
  // A value beyond 32 bits is refused (ERROR_INVALID_PARAMETER) rather than cut.
  bool Write(const AnsiStr& sub, const AnsiStr& name, long value, bool binary) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, unsigned long value, bool binary) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, long long value, bool binary) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, unsigned long long value, bool binary) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, float value) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, double value) const;
  bool Write(const AnsiStr& sub, const AnsiStr& name, const void* data, unsigned size) const;
  bool Write(const AnsiStr& sub, short value) const;
  bool Write(const AnsiStr& sub, unsigned short value) const;
  bool Write(const AnsiStr& sub, int value) const;
  bool Write(const AnsiStr& sub, unsigned value) const;
  bool Write(const AnsiStr& sub, long value) const;
  bool Write(const AnsiStr& sub, unsigned long value) const;
  bool Write(const AnsiStr& sub, long long value) const;
  bool Write(const AnsiStr& sub, unsigned long long value) const;
  bool Write(const AnsiStr& sub, float value) const;
  bool Write(const AnsiStr& sub, double value) const;

  // ---- Registry files (regexport.cpp) ----
  // The file is written whole (UTF-8, CR LF, the registry editor's version 5.00 header) or not at
  // all: false, with no file left, when the path names no root, its key cannot be read or the file
  // cannot be written. Keys are written depth first in enumeration order; values whose text form
  // would not read back byte for byte are written as "hex(type):". What cannot be written so that
  // it reads back (a key that cannot be read, a key name holding "]", CR or LF, a value name holding
  // CR or LF, a name that is not well-formed UTF-16, "hex" data above kRegFileMaxBinary, keys nested
  // deeper than 512 levels below the exported one) is left out.

  // The blocks of every subkey of the path's key, not its own values.
  bool Export(const File& file) const;
  // The blocks of the named subkeys, in order, each with its subtree; a missing one gives nothing.
  bool Export(const File& file, const Store<AnsiStr>& names) const;
  bool Export(const File& file, const AnsiStr& name) const;
  // RegImportFile(file, from, to, false, true).
  static bool Import(const File& file, const Store<AnsiStr>* from, const Store<AnsiStr>* to);
  // Copies the key from below the path, with everything below it, to the key to below the path,
  // through a registry file in the temporary directory. failIfExists: an existing destination fails
  // without a change; overwrite: values already at the destination are replaced, else kept. A
  // destination (or source) that is a root alone is refused (ERROR_INVALID_PARAMETER).
  bool CopyKey(const AnsiStr& from, const AnsiStr& to, bool failIfExists, bool overwrite) const;
  // CopyKey, then removes the source. Refused (ERROR_INVALID_PARAMETER) for a destination that is
  // the source or lies below it; fails without any change (ERROR_INVALID_DATA) when the source holds
  // something the file cannot carry, so that nothing is lost.
  bool MoveKey(const AnsiStr& from, const AnsiStr& to, bool failIfExists, bool overwrite) const;

 private:
  AnsiStr path_;
};

}  // namespace QivGuiBase
