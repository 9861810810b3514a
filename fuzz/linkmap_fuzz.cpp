// The reading of another process's link map (the debugger's libraries): whatever its memory holds,
// the reader stays inside what it can read, ends on broken and looping lists, and reports only
// entries that lie wholly in that memory, with bounded names free of NUL bytes.
#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/kernel/linkmap.cpp"

namespace {

constexpr uintptr_t kBase = 0x400000;

struct Image {
  const uint8_t* data;
  size_t size;
};

size_t ReadImageBytes(const void* context, uintptr_t address, void* buffer, size_t size) {
  const Image* image = static_cast<const Image*>(context);
  if (address < kBase || address - kBase >= image->size) return 0;
  const size_t offset = address - kBase;
  const size_t n = size < image->size - offset ? size : image->size - offset;
  memcpy(buffer, image->data + offset, n);
  return n;
}

bool Inside(const Image& image, uintptr_t address, size_t size) {
  return address >= kBase && address - kBase <= image.size && image.size - (address - kBase) >= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes head(data, size);
  // Where the program headers lie and how many, where a list starts: offsets into the memory.
  const uint16_t phdr = static_cast<uint16_t>(head.U32());
  const uint8_t phnum = head.Byte();
  const uint16_t list = static_cast<uint16_t>(head.U32());
  const size_t skip = size < 9 ? size : 9;
  Image image{data + skip, size - skip};
  const QivPlat::RemoteMemory memory{ReadImageBytes, &image};

  ElfW(auxv_t) auxv[3] = {};
  auxv[0].a_type = AT_PHDR;
  auxv[0].a_un.a_val = kBase + phdr;
  auxv[1].a_type = AT_PHNUM;
  auxv[1].a_un.a_val = phnum;
  auxv[2].a_type = AT_ENTRY;
  auxv[2].a_un.a_val = kBase;
  QivPlat::RemoteImage remote;
  QivPlat::ReadImage(memory, auxv, sizeof auxv, remote);
  QivPlat::RDebugState state;
  std::vector<uintptr_t> starts{kBase + list};
  if (QivPlat::ReadRDebug(memory, remote.rdebug, state)) {
    FUZZ_CHECK(Inside(image, remote.rdebug, sizeof(r_debug)));
    starts.push_back(state.map);
  }
  for (uintptr_t start : starts) {
    std::vector<QivPlat::RemoteModule> modules;
    QivPlat::ReadLinkMap(memory, start, modules);
    FUZZ_CHECK(modules.size() <= QivPlat::kMaxRemoteModules);
    for (const QivPlat::RemoteModule& m : modules) {
      FUZZ_CHECK(Inside(image, m.entry, sizeof(link_map)));
      FUZZ_CHECK(!m.path.empty() && m.path.size() <= QivPlat::kMaxRemotePath);
      FUZZ_CHECK(m.path.find('\0') == std::string::npos);
    }
  }
  return 0;
}
