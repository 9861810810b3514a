// The compressed-file container's reader on any file: the expanding forms end without a fault; a
// container that expands gives exactly its stored length, the same through the callback and in
// place; one that does not is left as it was, with no temporary file beside it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/files/press.h"

using namespace QivGuiBase;

namespace {

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/qiv_press_fuzz_" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size > 0) FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

int Entries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  FUZZ_CHECK(d != nullptr);
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

std::string Collected;
void Collect(const char* data, unsigned* size, void*) { Collected.append(data, *size); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // First byte odd: the header is put in front, so most inputs reach the stream.
  std::string bytes;
  if (data[0] & 1) bytes.assign("QDRX\xAD\xAD\xAD\xADQDRX\x01\x00\x00\x00", 16);
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (bytes.size() >= 20) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data() + 16);
    const uint32_t stored = s[0] | s[1] << 8 | s[2] << 16 | uint32_t{s[3]} << 24;
    if (stored > (1u << 20)) return 0;
  }
  const std::string path = ScratchDir() + "/input.bin";
  WriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const File file(path.c_str());
  Collected.clear();
  const bool viaCallback = Expand(file, Collect, nullptr);
  const bool container = IsPressHeader(bytes.data(), bytes.size());
  const bool inPlace = Expand(file);
  const std::string after = ReadFile(path);
  FUZZ_CHECK(Entries(ScratchDir()) == 1);
  if (!container) {
    FUZZ_CHECK(!viaCallback && inPlace && after == bytes);
  } else if (inPlace) {
    FUZZ_CHECK(viaCallback && after == Collected);
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data() + 16);
    const uint32_t stored = s[0] | s[1] << 8 | s[2] << 16 | uint32_t{s[3]} << 24;
    FUZZ_CHECK(after.size() == stored);
  } else {
    FUZZ_CHECK(!viaCallback && after == bytes);
  }
  return 0;
}
