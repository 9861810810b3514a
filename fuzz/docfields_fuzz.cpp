// Field retrieval, field updates into a new package and text-module locks on any file: none of
// them faults, the caller's file is never changed, and apart from the new packages that the calls
// hand over (removed here) nothing is left in the temporary directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/source/tpdocument/docfields.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// A file that cannot be opened reads as empty, so an input file that was deleted fails the final
// comparison whenever the input had any bytes. Binary mode keeps that comparison exact to the
// byte.
std::string ReadAll(const std::string& path) {
  std::string data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) data.append(buffer, n);
  fclose(f);
  return data;
}

// Ignores its context, so the update calls can pass nullptr, and answers with the same single
// field each time; a run then depends on the input alone.
Array<Val> Fetch(void*) {
  Array<Val> values;
  KVMap map;
  map.Set(AnsiStr("ref"), Val(AnsiStr("f")));
  map.Set(AnsiStr("name"), Val(AnsiStr("Project")));
  map.Set(AnsiStr("value"), Val(AnsiStr("x")));
  map.Set(AnsiStr("text"), Val(AnsiStr("x")));
  map.Set(AnsiStr("edit"), Val().SetBool(true));
  values.Append(Val().SetDic(map));
  return values;
}

// An invalid path means that no package was handed over. A valid one must be removable, and has to
// be gone before the scan of the temporary directory, which fails on any entry.
void RemoveHandedOver(const AnsiStr& path) {
  if (path.IsValid()) FUZZ_CHECK(QivGuiBase::File(path).Remove(true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The process id keeps fuzzers running in parallel from overwriting each other's input file.
  static const std::string top = "/tmp/qiv_docfields_fuzz_" + std::to_string(getpid());
  static const std::string path = top + "/in.docx";
  static const std::string temp = top + "/temp";
  // Creating temp also creates top, its parent, which the fopen below needs.
  static const bool once = [] {
    std::filesystem::create_directories(temp);
    QivGuiBase::SetTempDirectory(AnsiStr(QivGuiBase::Directory(temp.c_str()).GetName()));
    return true;
  }();
  (void)once;
  const std::string input(reinterpret_cast<const char*>(data), size);
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size > 0) FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  // Closing flushes the buffered bytes; the calls below open the file by its path and would
  // otherwise miss them.
  fclose(f);

  Array<Val> fields, bound;
  Array<AnsiStr> modules, touched;
  QivTP::DocumentRetrieveFields(path.c_str(), true, true, true, fields, bound);
  QivTP::DocumentRetrieveDirtyFields(path.c_str(), fields);
  QivTP::DocumentRetrieveMetadata(path.c_str(), "https://h.example/", fields, modules, touched);
  QivTP::DocumentRetrieveBoundFields(path.c_str(), bound);

  const QivGuiBase::File document(path.c_str());
  AnsiStr out;
  if (QivTP::DocumentUpdateFields(&Fetch, nullptr, AnsiStr(), false, true, true, false, document, out,
                                  QivTP::kFieldsItemId))
    RemoveHandedOver(out);
  // Cleared so that the path of the package just removed cannot pass for the second call's result.
  out = AnsiStr();
  if (QivTP::DocumentUpdateLegacyFields(&Fetch, nullptr, AnsiStr(), true, false, true, false, document, out))
    RemoveHandedOver(out);
  AnsiStr error;
  RemoveHandedOver(QivTP::DocumentLockTextModules(AnsiStr(path.c_str()), AnsiStr("https://h.example/"), error));

  FUZZ_CHECK(ReadAll(path) == input);
  // The directory serves every run of the process, so checking it after each input ties a leftover
  // to the input that caused it.
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    std::fprintf(stderr, "left behind: %s\n", entry.path().c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}
