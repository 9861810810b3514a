// The link map of another process, read with process_vm_readv.
#include "kernel/linkmap.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace QivPlat {
namespace {

// These bound the work on another process's data. The header and auxv limits also size stack
// arrays, so counts must be checked or clipped against them before reading.
constexpr size_t kMaxProgramHeaders = 256;
constexpr size_t kMaxDynamicEntries = 1024;
constexpr size_t kMaxAuxv = 128;

// The context must point to a pid_t. A failed call gives -1, which becomes 0 bytes; a range that
// is readable only in part may give a short count.
size_t ReadLive(const void* context, uintptr_t address, void* buffer, size_t size) {
  if (size == 0) return 0;
  iovec local{buffer, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t n = process_vm_readv(*static_cast<const pid_t*>(context), &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Turns a short read into failure, so callers never use a half-filled structure.
bool ReadAll(const RemoteMemory& memory, uintptr_t address, void* buffer, size_t size) {
  return size == 0 || memory.read(memory.context, address, buffer, size) == size;
}

// A NUL-ended text at address, at most limit bytes, page by page: a text may end just before memory
// that cannot be read.
bool ReadText(const RemoteMemory& memory, uintptr_t address, size_t limit, std::string& text) {
  text.clear();
  if (address == 0) return false;
  char chunk[256];
  while (text.size() < limit) {
    size_t want = sizeof chunk;
    // Keeps each read within one 4096-byte page: at address 0x1FF0 the low bits are 0xFF0, so at
    // most 16 bytes are asked for and the next round starts at 0x2000.
    const uintptr_t toPageEnd = 4096 - (address & 4095);
    if (want > toPageEnd) want = toPageEnd;
    if (want > limit - text.size()) want = limit - text.size();
    const size_t n = memory.read(memory.context, address, chunk, want);
    // Text gathered before the unreadable page is kept and counts as success, though no NUL was
    // seen.
    if (n == 0) return !text.empty();
    const void* nul = memchr(chunk, 0, n);
    if (nul != nullptr) {
      text.append(chunk, static_cast<size_t>(static_cast<const char*>(nul) - chunk));
      return true;
    }
    text.append(chunk, n);
    if (address + n < address) break;  // the end of the address space
    address += n;
  }
  // Reached at the limit without a NUL too: the text is then cut off, not refused.
  return true;
}

}  // namespace

// The result keeps a pointer to pid, not a copy, so pid must outlive it. The callers here pass a
// parameter of their own and use the result within the same call.
RemoteMemory MemoryOf(const pid_t& pid) { return RemoteMemory{ReadLive, &pid}; }

bool ReadRemote(pid_t pid, uintptr_t address, void* buffer, size_t size) {
  return ReadAll(MemoryOf(pid), address, buffer, size);
}

bool ReadRemoteText(pid_t pid, uintptr_t address, size_t limit, std::string& text) {
  return ReadText(MemoryOf(pid), address, limit, text);
}

// Takes the program header address and count from the auxiliary vector, works out the load bias
// from the headers, then searches the dynamic section for DT_DEBUG. False means the headers or the
// bias could not be had; a missing r_debug still gives true with rdebug 0.
bool ReadImage(const RemoteMemory& memory, const void* auxv, size_t auxvBytes, RemoteImage& image) {
  image = RemoteImage{};
  uintptr_t phdr = 0;
  size_t phnum = 0;
  const size_t count = auxvBytes / sizeof(ElfW(auxv_t));
  for (size_t i = 0; i < count && i < kMaxAuxv; ++i) {
    ElfW(auxv_t) entry;
    // Copied out because the caller's bytes need not be aligned for the structure.
    memcpy(&entry, static_cast<const char*>(auxv) + i * sizeof entry, sizeof entry);
    if (entry.a_type == AT_PHDR) phdr = entry.a_un.a_val;
    if (entry.a_type == AT_PHNUM) phnum = entry.a_un.a_val;
    if (entry.a_type == AT_ENTRY) image.entry = entry.a_un.a_val;
  }
  // The upper bound must hold before the read below, which fills a fixed array of that many
  // headers.
  if (phdr == 0 || phnum == 0 || phnum > kMaxProgramHeaders) return false;
  ElfW(Phdr) headers[kMaxProgramHeaders];
  if (!ReadAll(memory, phdr, headers, phnum * sizeof headers[0])) return false;
  bool haveBase = false;
  uintptr_t dynamic = 0;
  size_t dynamicSize = 0;
  // A pass of its own, so that PT_PHDR wins over the PT_LOAD estimate wherever it stands in the
  // table. With the headers at 0x555555554040 and p_vaddr 0x40 the bias is 0x555555554000; a
  // program linked at a fixed address gives 0.
  for (size_t i = 0; i < phnum; ++i) {
    if (headers[i].p_type == PT_PHDR) {
      image.base = phdr - headers[i].p_vaddr;
      haveBase = true;
    }
  }
  for (size_t i = 0; i < phnum; ++i) {
    if (!haveBase && headers[i].p_type == PT_LOAD && headers[i].p_offset == 0) {
      // The headers follow the ELF header inside the first segment.
      image.base = phdr - sizeof(ElfW(Ehdr)) - headers[i].p_vaddr;
      haveBase = true;
    }
    if (headers[i].p_type == PT_DYNAMIC) {
      dynamic = headers[i].p_vaddr;
      dynamicSize = headers[i].p_memsz;
    }
  }
  if (!haveBase) return false;
  if (dynamic == 0) return true;  // a static program: no linker, no libraries
  // p_vaddr is a link-time address, so the bias is added only now, once it is known whichever
  // header came first.
  dynamic += image.base;
  size_t entries = dynamicSize / sizeof(ElfW(Dyn));
  if (entries > kMaxDynamicEntries) entries = kMaxDynamicEntries;
  for (size_t i = 0; i < entries; ++i) {
    ElfW(Dyn) entry;
    if (!ReadAll(memory, dynamic + i * sizeof entry, &entry, sizeof entry)) break;
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_DEBUG) {
      // The linker stores a run-time address here, so no bias is added. It stays 0 until the
      // linker has filled it in.
      image.rdebug = entry.d_un.d_ptr;
      break;
    }
  }
  return true;
}

bool ReadRemoteImage(pid_t pid, RemoteImage& image) {
  image = RemoteImage{};
  const std::string path = "/proc/" + std::to_string(pid) + "/auxv";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ElfW(auxv_t) entries[kMaxAuxv];
  size_t used = 0;
  for (;;) {
    // Appends until end of file or a full array, since one read may return less than the whole
    // vector. An interrupted read is repeated; any other error keeps what has arrived, and
    // ReadImage fails if the needed entries are absent.
    const ssize_t n = read(fd, reinterpret_cast<char*>(entries) + used, sizeof entries - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof entries) break;
  }
  close(fd);
  return ReadImage(MemoryOf(pid), entries, used, image);
}

// r_debug as it lies in memory, its state a plain number: the other process may hold any value there.
struct RawRDebug {
  int32_t version;
  uintptr_t map;
  uintptr_t breakpoint;
  int32_t state;
  uintptr_t linkerBase;
};
static_assert(sizeof(RawRDebug) == sizeof(r_debug), "r_debug's layout");

// On failure state is left as the caller had it.
bool ReadRDebug(const RemoteMemory& memory, uintptr_t rdebug, RDebugState& state) {
  RawRDebug value;
  if (rdebug == 0 || !ReadAll(memory, rdebug, &value, sizeof value)) return false;
  state.map = value.map;
  state.breakpoint = value.breakpoint;
  state.state = value.state;
  return true;
}

bool ReadRDebug(pid_t pid, uintptr_t rdebug, RDebugState& state) { return ReadRDebug(MemoryOf(pid), rdebug, state); }

bool ReadLinkMap(const RemoteMemory& memory, uintptr_t map, std::vector<RemoteModule>& modules) {
  modules.clear();
  std::set<uintptr_t> seen;
  bool any = false;
  // Nameless entries add to seen but not to modules, so seen has its own limit of 8192, which ends
  // a long chain of them.
  for (uintptr_t entry = map; entry != 0 && modules.size() < kMaxRemoteModules && seen.size() < 2 * kMaxRemoteModules;) {
    if (!seen.insert(entry).second) break;  // a loop in a broken list
    link_map node;
    // A local copy whose pointers are still addresses in the other process: they may be passed to
    // the readers but not dereferenced.
    if (!ReadAll(memory, entry, &node, sizeof node)) break;
    any = true;
    std::string path;
    // The result can be ignored: an unreadable name leaves path empty, and the entry is skipped
    // while the walk goes on.
    ReadText(memory, reinterpret_cast<uintptr_t>(node.l_name), kMaxRemotePath, path);
    if (!path.empty()) modules.push_back({node.l_addr, entry, path});
    entry = reinterpret_cast<uintptr_t>(node.l_next);
  }
  // False only when a non-null list failed at its first node; a later failure keeps the modules
  // found so far.
  return any || map == 0;
}

bool ReadLinkMap(pid_t pid, uintptr_t map, std::vector<RemoteModule>& modules) {
  return ReadLinkMap(MemoryOf(pid), map, modules);
}

bool ListRemoteModules(pid_t pid, std::vector<RemoteModule>& modules) {
  modules.clear();
  RemoteImage image;
  if (!ReadRemoteImage(pid, image)) return false;
  char program[kMaxRemotePath];
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no NUL, so the string is built from the returned length. If the link cannot be
  // read, the program is still listed, with an empty path.
  const ssize_t n = readlink(exe.c_str(), program, sizeof program - 1);
  modules.push_back({image.base, 0, n > 0 ? std::string(program, static_cast<size_t>(n)) : std::string()});
  RDebugState state;
  // Read into a separate vector because ReadLinkMap clears its output, which would drop the
  // program's entry. Without a readable link map, as before the linker has run, the program alone
  // is the result.
  std::vector<RemoteModule> libraries;
  if (ReadRDebug(pid, image.rdebug, state) && ReadLinkMap(pid, state.map, libraries))
    modules.insert(modules.end(), libraries.begin(), libraries.end());
  return true;
}

}  // namespace QivPlat
