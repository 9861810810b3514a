// Registry files of any bytes through the importer, in a private registry: the import of an open
// file always succeeds, and what it leaves in HKEY_CURRENT_USER is a fixed point of export and import
// (exporting, emptying the hive, importing that export and exporting again gives the same bytes).
#include <unistd.h>

extern char** environ;

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/regfile.h"
#include "qiv/gui/base/registry/registry.h"
#include "fuzz/fuzzcheck.h"

using namespace QivGuiBase;

namespace {

std::string Scratch(const char* name) { return "/tmp/qiv_regfile_fuzz_" + std::to_string(getpid()) + name; }

std::string ReadAll(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// Key lines below HKEY_ENVIRONMENT whose key cannot be had set process variables; each input starts
// from the environment the first one saw, so that a finding reproduces alone.
class EnvironmentSnapshot {
 public:
  EnvironmentSnapshot() {
    for (char** e = environ; *e != nullptr; ++e) entries_.emplace_back(*e);
  }
  void Restore() const {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) unsetenv(name.c_str());
    for (const std::string& entry : entries_) {
      const size_t eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), eq == std::string::npos ? "" : entry.c_str() + eq + 1, 1);
    }
  }

 private:
  std::vector<std::string> entries_;
};

void EmptyTheUserHive() {
  for (;;) {
    char16_t name[300];
    DWORD length = 300;
    if (RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
    if (RegDeleteTreeW(HKEY_CURRENT_USER, name) != ERROR_SUCCESS) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static const EnvironmentSnapshot environment;
  environment.Restore();
  const std::string input = Scratch("_in.reg"), first = Scratch("_1.reg"), second = Scratch("_2.reg");
  FILE* f = fopen(input.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  EmptyTheUserHive();
  FUZZ_CHECK(RegImportFile(File(input.c_str()), nullptr, nullptr, false, true));
  const Registry user("HKEY_CURRENT_USER");
  FUZZ_CHECK(user.Export(File(first.c_str())));
  EmptyTheUserHive();
  FUZZ_CHECK(Registry::Import(File(first.c_str()), nullptr, nullptr));
  FUZZ_CHECK(user.Export(File(second.c_str())));
  FUZZ_CHECK(ReadAll(first) == ReadAll(second));
  unlink(input.c_str());
  unlink(first.c_str());
  unlink(second.c_str());
  return 0;
}
