// The ZIP reader on any file: every operation ends without a fault, whatever it answers; the entries
// read into memory are as long as the archive says (for a name listed twice, as one of its entries);
// and extraction writes nothing outside its target.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string top = "/tmp/qiv_zipread_fuzz_" + std::to_string(getpid());
  static const std::string path = top + "/in.zip";
  static const std::string target = top + "/target/inner";
  std::error_code ignored;
  std::filesystem::remove_all(top, ignored);
  std::filesystem::create_directories(target);
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size > 0) FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);

  ZIPArchive archive;
  // Cabinets and 7z archives have targets of their own.
  if (ZIPArchive::DetectFormat(File(path.c_str())) == ArchiveFormatZIP && archive.Open(File(path.c_str())) == S_OK) {
    FUZZ_CHECK(archive.IsZIP());
    ZIPEntryQueue entries;
    archive.GetContentInfo(entries);
    // An archive may list one name more than once; extraction by name gives one of those entries.
    std::map<std::string, std::set<uint64_t>> sizes;
    unsigned n = 0;
    for (auto* node = entries.GetFirst(); node != nullptr && n < 16; node = node->next, ++n)
      sizes[std::string(node->value->name.GetStr(), node->value->name.GetLen())].insert(node->value->size);
    n = 0;
    for (auto* node = entries.GetFirst(); node != nullptr && n < 16; node = node->next, ++n) {
      const std::set<uint64_t>& listed = sizes[std::string(node->value->name.GetStr(), node->value->name.GetLen())];
      Blob content;
      // Entries claiming much are still read in full only up to what the data holds; skip the large.
      if (*listed.rbegin() > (8u << 20)) continue;
      if (archive.ExtractContent(node->value->name, content) == S_OK && !node->value->isDirectory)
        FUZZ_CHECK(listed.count(content.GetLen()) == 1);
    }
    Store<AnsiStr> directories, files;
    archive.GetContent(directories, files);
    archive.Extract(Directory(target.c_str()));
    archive.Close();
  }
  // Nothing beside the target's parent's one child and the input.
  for (const auto& entry : std::filesystem::directory_iterator(top)) {
    const std::string name = entry.path().filename().string();
    FUZZ_CHECK(name == "in.zip" || name == "target");
  }
  for (const auto& entry : std::filesystem::directory_iterator(top + "/target"))
    FUZZ_CHECK(entry.path().filename().string() == "inner");
  return 0;
}
