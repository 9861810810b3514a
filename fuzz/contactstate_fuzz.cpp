// Contact-sync state files from outside (the desktop client's contact worker writes them): any bytes
// read as a node's state dictionary, its "hint" turned into the stem of a contact's files. A read is
// either a dictionary without error or an error naming the file; every stem is one file name inside
// the node's directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clients/office/contacts/mapifolder.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

const std::string& StateFolder() {
  static const std::string path = [] {
    std::string made = "/tmp/contactstate_fuzz." + std::to_string(getpid());
    mkdir(made.c_str(), 0700);
    std::atexit([] {
      const std::string folder = "/tmp/contactstate_fuzz." + std::to_string(getpid());
      std::remove((folder + "/this.folder").c_str());
      rmdir(folder.c_str());
    });
    return made;
  }();
  return path;
}

void CheckStem(const QivGuiBase::Directory& dir, const AnsiStr& hint) {
  const AnsiStr stem = OxAddIn::MakeStateKey(hint + ".vcf");
  FUZZ_CHECK(stem.GetLen() > 0);
  FUZZ_CHECK(std::strchr(stem.GetStr(), '/') == nullptr);
  FUZZ_CHECK(std::strchr(stem.GetStr(), '\\') == nullptr);
  const QivGuiBase::File file(dir, stem + ".meta");
  if (file.GetName().IsValid()) FUZZ_CHECK(file.GetTail() == stem + ".meta");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string& folder = StateFolder();
  FILE* out = std::fopen((folder + "/this.folder").c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  const QivGuiBase::Directory dir(AnsiStr(folder.c_str()));
  for (bool mustExist : {false, true}) {
    AnsiStr error;
    QivGuiBase::KVMap dic;
    const QivGuiBase::File read = OxAddIn::ReadStateDic(error, dir, AnsiStr("this.folder"), dic, mustExist);
    if (read.GetName().IsValid()) {
      FUZZ_CHECK(error.GetLen() == 0);
      AnsiStr metaError;
      const AnsiStr hint = OxAddIn::GetMetaStr(metaError, dic, "hint");
      FUZZ_CHECK(hint.GetLen() > 0 || metaError.GetLen() > 0);
      CheckStem(dir, hint);
    } else {
      FUZZ_CHECK(error.GetLen() > 0);
      FUZZ_CHECK(std::strstr(error.GetStr(), "this.folder]") != nullptr);
    }
  }
  // The bytes themselves as a hint, cut at the first zero.
  CheckStem(dir, AnsiStr(std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size)).c_str()));
  return 0;
}
