// The shared body of the read-only archive targets: the input, its first bytes replaced by the
// format's signature so that every input reaches the back end, is opened, listed, read into memory
// and extracted; every operation ends without a fault, whatever it answers, entries read into
// memory are as long as the listing says, and extraction writes nothing outside its target.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/zip/QivOssZip.h"

inline void CheckArchiveReader(const uint8_t* data, size_t size, const char* tag, const unsigned char* signature,
                               size_t signatureSize, int format) {
  using namespace QivOssZip;
  if (size > (1u << 20)) return;
  const std::string top = std::string("/tmp/qiv_") + tag + "_fuzz_" + std::to_string(getpid());
  const std::string path = top + "/in";
  const std::string target = top + "/target/inner";
  std::error_code ignored;
  std::filesystem::remove_all(top, ignored);
  std::filesystem::create_directories(target);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() < signatureSize) bytes.resize(signatureSize, '\0');
  std::memcpy(bytes.data(), signature, signatureSize);
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  fclose(f);

  ZIPArchive archive;
  FUZZ_CHECK(archive.Open(File(path.c_str())) == S_OK);
  FUZZ_CHECK(ZIPArchive::DetectFormat(File(path.c_str())) == format);
  ZIPEntryQueue entries;
  archive.GetContentInfo(entries);
  unsigned n = 0;
  for (auto* node = entries.GetFirst(); node != nullptr && n < 16; node = node->next, ++n) {
    if (node->value->size > (8u << 20)) continue;
    Blob content;
    if (archive.ExtractContent(node->value->name, content) == S_OK && !node->value->isDirectory)
      FUZZ_CHECK(content.GetLen() == node->value->size);
  }
  Store<AnsiStr> directories, files;
  archive.GetContent(directories, files);
  archive.Extract(Directory(target.c_str()));
  Store<AnsiStr> flat, names;
  archive.ExtractFilesOnly(Directory(target.c_str()), flat, names);
  archive.Close();
  for (const auto& entry : std::filesystem::directory_iterator(top)) {
    const std::string name = entry.path().filename().string();
    FUZZ_CHECK(name == "in" || name == "target");
  }
  for (const auto& entry : std::filesystem::directory_iterator(top + "/target"))
    FUZZ_CHECK(entry.path().filename().string() == "inner");
  std::filesystem::remove_all(top, ignored);
}
