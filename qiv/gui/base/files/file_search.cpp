// Program search along search paths and the App Paths registrations, and the editing of the
// process's search-path variables.
#include "qiv/gui/base/files/file.h"

#include <cstring>
#include <vector>

#include "plat/error.h"
#include "plat/path.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

constexpr const char* kAppPaths = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

// The system's path search; a result longer than the usual 260 characters is asked for again with
// room for it rather than dropped.
File SearchWith(const WCHAR* list, const AnsiStr& name) {
  const WideStr wideName(name);
  std::vector<WCHAR> buffer(MAX_PATH + 1);
  for (int round = 0; round < 2; ++round) {
    const DWORD n = SearchPathW(list, static_cast<const WCHAR*>(wideName), u".exe", static_cast<DWORD>(buffer.size()),
                                buffer.data(), nullptr);
    if (n == 0) return File();
    if (n < buffer.size()) {
      const File found{AnsiStr(buffer.data())};
      return found.Exists() ? found : File();
    }
    buffer.resize(n);
  }
  return File();
}

// The entries of a list in order; an empty entry stands for itself, a final separator adds none.
std::vector<AnsiStr> Entries(const AnsiStr& list) {
  std::vector<AnsiStr> entries;
  const char* text = list.GetStr();
  const unsigned n = list.GetLen();
  unsigned start = 0;
  for (unsigned i = 0; i <= n; ++i) {
    if (i == n || text[i] == ';') {
      if (i == n && start == n) break;
      entries.push_back(list.Copy(start, i - start));
      start = i + 1;
    }
  }
  return entries;
}

bool SameEntry(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::Compare(a.GetStr(), b.GetStr(), true) == 0; }

}  // namespace

File File::Search(const AnsiStr& pathList, const AnsiStr& name) {
  const WideStr list(pathList);
  return SearchWith(static_cast<const WCHAR*>(list), name);
}

File File::Search(const AnsiStr& name) {
  File found = SearchWith(nullptr, name);
  if (found.IsValid()) return found;
  AnsiStr tail = GetPathTail(name);
  if (!tail.IsValid()) return File();
  if (strchr(tail.GetStr(), '.') == nullptr) tail += ".exe";
  const AnsiStr key = AnsiStr(kAppPaths) + "\\" + tail;
  const AnsiStr value = RegReadStr(key.GetStr(), nullptr, AnsiStr());
  if (!value.IsValid()) return File();
  const File registered(value);
  return registered.Exists() ? registered : File();
}

AnsiStr FindInPath(const AnsiStr& name, const AnsiStr& variable) {
  const File found = File::Search(GetProcessEnvValue(variable), name);
  return found.IsValid() ? found.GetName() : name;
}

AnsiStr FindInPath(const AnsiStr& name) { return FindInPath(name, "PATH"); }

bool AddPath(const Directory& directory, const AnsiStr& variable) {
  if (!directory.IsValid()) return false;
  AnsiStr value = directory.GetName();
  for (const AnsiStr& entry : Entries(GetProcessEnvValue(variable)))
    if (!SameEntry(entry, directory.GetName())) value += ";" + entry;
  return PutProcessEnv(variable, value);
}

bool AddPath(const Directory& directory) { return AddPath(directory, "PATH"); }

bool DelPath(const Directory& directory, const AnsiStr& variable) {
  if (!directory.IsValid()) return false;
  AnsiStr value;
  bool first = true;
  for (const AnsiStr& entry : Entries(GetProcessEnvValue(variable))) {
    if (SameEntry(entry, directory.GetName())) continue;
    if (!first) value += ";";
    value += entry;
    first = false;
  }
  return PutProcessEnv(variable, value);
}

bool DelPath(const Directory& directory) { return DelPath(directory, "PATH"); }

}  // namespace QivGuiBase
