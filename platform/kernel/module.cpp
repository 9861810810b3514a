// Modules over the dynamic loader. A module handle is the start of the object's first mapping
// (dladdr's dli_fbase), so the handle of the module holding any address is found with dladdr and the
// same object always has the same handle, however it was reached.
#include <dlfcn.h>
#include <pthread.h>
#include <link.h>
#include <sys/auxv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/elfexports.h"
#include "kernel/pathmap.h"
#include "kernel/resource_internal.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/module.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && SameIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct ProgramFacts {
  HMODULE base = nullptr;
  std::string path;
  std::string directory;
};

std::string ReadLink(const char* link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(link, target.data(), target.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

const ProgramFacts& Program() {
  // Never destroyed: module calls may come from threads that outlive static destruction.
  static const ProgramFacts* facts = [] {
    auto* f = new ProgramFacts;
    Dl_info info{};
    // The program headers lie in the program's first mapping, whatever the program was linked as.
    const auto* headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    if (headers != nullptr && dladdr(headers, &info) != 0) f->base = static_cast<HMODULE>(info.dli_fbase);
    f->path = ReadLink("/proc/self/exe");
    const size_t slash = f->path.rfind('/');
    if (slash != std::string::npos) f->directory = f->path.substr(0, slash == 0 ? 1 : slash);
    return f;
  }();
  return *facts;
}

// The path of a module, or false when the handle is not the base of a loaded object.
bool ModulePath(HMODULE module, std::string& path) {
  const ProgramFacts& program = Program();
  if (module == nullptr || module == program.base) {
    path = program.path;
    return !path.empty();
  }
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || info.dli_fbase != module ||
      map == nullptr) {
    return false;
  }
  if (map->l_name == nullptr || map->l_name[0] == '\0') return false;
  // The Linux path as it is; the Windows form comes with the path mapping (plat/path.h).
  path = map->l_name;
  return true;
}

// Forms a loaded module answers to: its file name, without the extension (".so", ".so.1.2"), and
// without a "lib" prefix as well, so "libQIVGUI.so", "libQIVGUI" and "QIVGUI" all name libQIVGUI.so.
bool ModuleAnswersTo(std::string_view fileName, std::string_view name) {
  if (SameIgnoringCase(fileName, name)) return true;
  std::string_view stem = fileName;
  size_t so = stem.find(".so");
  while (so != std::string_view::npos && so + 3 != stem.size() && stem[so + 3] != '.') so = stem.find(".so", so + 1);
  if (so != std::string_view::npos) {
    stem = stem.substr(0, so);
  } else if (EndsWithIgnoringCase(stem, ".exe")) {
    stem = stem.substr(0, stem.size() - 4);
  }
  if (SameIgnoringCase(stem, name)) return true;
  if (stem.size() > 3 && SameIgnoringCase(stem.substr(0, 3), "lib") && SameIgnoringCase(stem.substr(3), name)) return true;
  return false;
}

struct Candidate {
  const void* inside;  // an address inside the object's first load segment
  std::string path;
};

int CollectModule(dl_phdr_info* info, size_t, void* data) {
  auto* list = static_cast<std::vector<Candidate>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      list->push_back({reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr),
                       info->dlpi_name == nullptr ? std::string() : std::string(info->dlpi_name)});
      break;
    }
  }
  return 0;
}

// Windows system libraries whose functions this layer provides itself: their names stand for the
// layer's own module, so nothing is searched for or loaded.
// A library named in QIVPLAT_HIDDEN_MODULES (names between commas or semicolons, "winhttp.dll") is not
// there, as on a system that lacks it.
bool HiddenModule(std::string_view name) {
  const char* hidden = std::getenv("QIVPLAT_HIDDEN_MODULES");
  if (hidden == nullptr) return false;
  std::string_view stem = name;
  if (EndsWithIgnoringCase(stem, ".dll") || EndsWithIgnoringCase(stem, ".ocx")) stem = stem.substr(0, stem.size() - 4);
  std::string_view list = hidden;
  while (!list.empty()) {
    size_t end = list.find_first_of(",;");
    std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (EndsWithIgnoringCase(entry, ".dll") || EndsWithIgnoringCase(entry, ".ocx")) entry = entry.substr(0, entry.size() - 4);
    if (entry.size() == stem.size() && EndsWithIgnoringCase(stem, entry)) return true;
  }
  return false;
}

// An entry of the layer's own modules named in QIVPLAT_HIDDEN_ENTRIES (names between commas or
// semicolons, exact case) is not there, as in a system library that lacks it.
bool HiddenEntry(std::string_view name) {
  const char* hidden = std::getenv("QIVPLAT_HIDDEN_ENTRIES");
  if (hidden == nullptr) return false;
  std::string_view list = hidden;
  while (!list.empty()) {
    const size_t end = list.find_first_of(",;");
    if (list.substr(0, end) == name) return true;
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return false;
}

HMODULE LayerModuleFor(std::string_view name) {
  static constexpr std::string_view kNames[] = {"kernel32.dll", "kernel32", "psapi.dll", "psapi",
                                                 "winhttp.dll",  "winhttp",  "oleaut32.dll", "oleaut32",
                                                 "comctl32.dll", "comctl32", "riched20.dll", "riched20",
                                                 "hhctrl.ocx",   "hhctrl",   "urlmon.dll",   "urlmon",
                                                 "mapi32.dll",   "mapi32",   "msi.dll",      "msi"};
  for (std::string_view known : kNames) {
    if (known.size() != name.size() || !EndsWithIgnoringCase(name, known)) continue;
    if (HiddenModule(name)) return nullptr;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LayerModuleFor), &info) != 0 && info.dli_fbase != nullptr)
      return static_cast<HMODULE>(info.dli_fbase);
  }
  return nullptr;
}

// The exports that Windows callers import from the layer's modules by ordinal (MAPI32's buffer
// functions and message-file reading, plat/mapi.h; the installer's signature query, plat/msi.h), by
// the names they have here; null for every other ordinal and module.
const char* LayerOrdinalName(HMODULE module, WORD ordinal) {
  struct Entry {
    const char* module;
    WORD ordinal;
    const char* name;
  };
  static constexpr Entry kOrdinals[] = {{"mapi32.dll", 13, "MAPIAllocateBuffer"},
                                        {"mapi32.dll", 17, "MAPIFreeBuffer"},
                                        {"mapi32.dll", 11, "MAPILogonEx"},
                                        {"mapi32.dll", 15, "MAPIAllocateMore"},
                                        {"mapi32.dll", 21, "MAPIInitialize"},
                                        {"mapi32.dll", 23, "MAPIUninitialize"},
                                        {"mapi32.dll", 59, "MAPIGetDefaultMalloc"},
                                        {"mapi32.dll", 75, "HrQueryAllRows"},
                                        {"mapi32.dll", 140, "FreeProws"},
                                        {"mapi32.dll", 198, "OpenIMsgOnIStg"},
                                        {"msi.dll", 224, "MsiGetFileSignatureInformationW"}};
  if (module == nullptr) return nullptr;
  for (const Entry& entry : kOrdinals)
    if (entry.ordinal == ordinal && module == LayerModuleFor(entry.module)) return entry.name;
  return nullptr;
}

HMODULE FindLoaded(std::string_view name) {
  if (name.empty()) return nullptr;
  if (HMODULE layer = LayerModuleFor(name)) return layer;
  const bool isPath = name.find('/') != std::string_view::npos;
  // A Windows caller names "X.dll"; here that library is libX.so (or X.so), found through the stem.
  std::string_view query = name;
  if (!isPath && (EndsWithIgnoringCase(query, ".dll") || EndsWithIgnoringCase(query, ".ocx")))
    query = query.substr(0, query.size() - 4);
  std::vector<Candidate> modules;
  dl_iterate_phdr(CollectModule, &modules);
  const ProgramFacts& program = Program();
  for (const Candidate& candidate : modules) {
    const std::string& path = candidate.path.empty() ? program.path : candidate.path;
    if (path.empty()) continue;
    const bool match = isPath ? path == name : (ModuleAnswersTo(BaseName(path), name) || ModuleAnswersTo(BaseName(path), query));
    if (!match) continue;
    Dl_info info{};
    if (dladdr(candidate.inside, &info) != 0 && info.dli_fbase != nullptr) return static_cast<HMODULE>(info.dli_fbase);
  }
  return nullptr;
}

// Libraries this layer opened, with how many LoadLibrary calls each still holds.
struct Opened {
  HMODULE module;
  void* handle;
  unsigned count;
};

struct OpenedTable {
  std::mutex lock;
  std::vector<Opened> entries;
};

OpenedTable& Table() {
  static OpenedTable* table = new OpenedTable;
  return *table;
}

HMODULE OpenPath(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    dlerror();
    return nullptr;
  }
  link_map* map = nullptr;
  HMODULE module = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) module = ModuleFromAddress(map->l_ld);
  if (module == nullptr) {
    dlclose(handle);
    return nullptr;
  }
  OpenedTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  for (Opened& entry : table.entries) {
    if (entry.module == module) {
      ++entry.count;
      return module;
    }
  }
  table.entries.push_back({module, handle, 1});
  return module;
}

HMODULE Load(std::string_view name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (HMODULE layer = LayerModuleFor(name)) return layer;
  // Windows path forms (drive letters, backslashes) go through the path mapping, so the loader never
  // takes such a name for a bare one and searches for it.
  if (name.find('\\') != std::string_view::npos || (name.size() >= 2 && name[1] == ':')) {
    std::string host;
    HMODULE module = ToHostPath(Utf8ToUtf16(name), host) ? OpenPath(host) : nullptr;
    if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
  }
  if (name.find('/') != std::string_view::npos) {
    HMODULE module = OpenPath(std::string(name));
    if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
  }
  // A bare name: "X.dll" (or "X", which Windows reads as "X.dll") is this system's libX.so.
  std::vector<std::string> names;
  std::string_view stem = name;
  // Controls (".ocx") are libraries like any other.
  if (EndsWithIgnoringCase(stem, ".dll") || EndsWithIgnoringCase(stem, ".ocx")) stem = stem.substr(0, stem.size() - 4);
  if (stem.size() != name.size() || name.find('.') == std::string_view::npos) {
    names.push_back("lib" + std::string(stem) + ".so");
  }
  names.emplace_back(name);
  const ProgramFacts& program = Program();
  if (!program.directory.empty()) {
    for (const std::string& file : names) {
      const std::string path = program.directory + "/" + file;
      if (access(path.c_str(), F_OK) != 0) continue;
      if (HMODULE module = OpenPath(path)) return module;
    }
  }
  // The system's library path; the loader looks in the current directory only when LD_LIBRARY_PATH
  // names it.
  for (const std::string& file : names) {
    if (HMODULE module = OpenPath(file)) return module;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

template <typename Unit>
DWORD CopyFileName(const std::basic_string<Unit>& text, Unit* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  text.copy(buffer, size - 1);
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// ---- module entry ----

// Entry calls are serialised under one lock, as Windows' loader lock does; it is recursive because an
// entry may load or query modules itself.
struct Attached {
  HMODULE module;
  DllMainProc entry;
  uint64_t generation;  // tells a module apart from a later one loaded at the same address
};

struct EntryRegistry {
  std::recursive_mutex lock;
  std::vector<Attached> modules;
  uint64_t nextGeneration = 1;
};

EntryRegistry& Registry() {
  static EntryRegistry* registry = new EntryRegistry;
  return *registry;
}

// Raised at every detach so a thread knows its remembered modules need checking again.
std::atomic<uint64_t> g_detachEpoch{0};

const Attached* FindAttached(EntryRegistry& registry, HMODULE module) {
  for (const Attached& a : registry.modules) {
    if (a.module == module) return &a;
  }
  return nullptr;
}

// What one thread has used. Plain data so the check on every call needs no thread-local guard.
struct UsedModule {
  HMODULE module;
  uint64_t generation;
};

constexpr size_t kInlineUses = 16;

struct ThreadUses {
  UsedModule inlineUses[kInlineUses];
  UsedModule* more;  // malloc'd when a thread uses more modules than fit inline
  size_t count;
  size_t capacity;   // of more
  uint64_t epoch;    // g_detachEpoch when the list was last checked
  bool armed;
  bool finished;     // the sentinel has run; the thread is ending
};

thread_local ThreadUses t_uses;

UsedModule& UseAt(size_t i) { return i < kInlineUses ? t_uses.inlineUses[i] : t_uses.more[i - kInlineUses]; }

bool AppendUse(HMODULE module, uint64_t generation) {
  if (t_uses.count >= kInlineUses) {
    const size_t index = t_uses.count - kInlineUses;
    if (index >= t_uses.capacity) {
      const size_t capacity = t_uses.capacity == 0 ? 16 : t_uses.capacity * 2;
      void* grown = std::realloc(t_uses.more, capacity * sizeof(UsedModule));
      if (grown == nullptr) return false;
      t_uses.more = static_cast<UsedModule*>(grown);
      t_uses.capacity = capacity;
    }
  }
  UseAt(t_uses.count) = {module, generation};
  ++t_uses.count;
  return true;
}

// Delivers thread detach when the thread ends, newest first, to each module still attached as the
// same load. The thread that calls exit gets it too, before the modules' process detach.
struct ThreadSentinel {
  void Arm() { t_uses.armed = true; }
  ~ThreadSentinel() {
    t_uses.finished = true;
    {
      EntryRegistry& registry = Registry();
      std::lock_guard<std::recursive_mutex> hold(registry.lock);
      for (size_t i = t_uses.count; i-- > 0;) {
        const UsedModule used = UseAt(i);
        const Attached* a = FindAttached(registry, used.module);
        if (a != nullptr && a->generation == used.generation) a->entry(used.module, DLL_THREAD_DETACH, nullptr);
      }
    }
    std::free(t_uses.more);
    t_uses.more = nullptr;
    t_uses.count = 0;
    t_uses.capacity = 0;
  }
};

thread_local ThreadSentinel t_sentinel;

// Drops remembered modules that have been detached since, so a module loaded again at the same
// address is used afresh.
void ForgetDetached() {
  EntryRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  size_t kept = 0;
  for (size_t i = 0; i < t_uses.count; ++i) {
    const UsedModule used = UseAt(i);
    const Attached* a = FindAttached(registry, used.module);
    if (a != nullptr && a->generation == used.generation) UseAt(kept++) = used;
  }
  t_uses.count = kept;
  t_uses.epoch = g_detachEpoch.load(std::memory_order_acquire);
}

// Records that the calling thread holds the module as the given load; false when out of memory.
bool Remember(HMODULE module, uint64_t generation) {
  if (!AppendUse(module, generation)) return false;
  if (!t_uses.armed) t_sentinel.Arm();
  return true;
}

}  // namespace

HMODULE ModuleFromAddress(const void* address) {
  if (address == nullptr) return nullptr;
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

namespace {
// Modules that asked for no thread calls; never freed, so late calls still read it.
pthread_mutex_t g_quietLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<HMODULE>* g_quietModules;
}  // namespace

bool ThreadCallsDisabled(HMODULE module) {
  pthread_mutex_lock(&g_quietLock);
  bool quiet = false;
  if (g_quietModules)
    for (HMODULE m : *g_quietModules) quiet = quiet || m == module;
  pthread_mutex_unlock(&g_quietLock);
  return quiet;
}

void AttachModule(HMODULE module, DllMainProc entry) {
  if (module == nullptr || entry == nullptr) return;
  EntryRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  if (FindAttached(registry, module) != nullptr) return;
  const uint64_t generation = registry.nextGeneration++;
  registry.modules.push_back({module, entry, generation});
  // The loading thread is attached by process attach, as on Windows: it gets no thread attach, but
  // its thread detach when it ends.
  if (!t_uses.finished) {
    if (t_uses.epoch != g_detachEpoch.load(std::memory_order_acquire)) ForgetDetached();
    Remember(module, generation);
  }
  entry(module, DLL_PROCESS_ATTACH, nullptr);
}

void DetachModule(HMODULE module) {
  // A library loaded later at the same address is a new one, with thread calls.
  pthread_mutex_lock(&g_quietLock);
  if (g_quietModules)
    g_quietModules->erase(std::remove(g_quietModules->begin(), g_quietModules->end(), module), g_quietModules->end());
  pthread_mutex_unlock(&g_quietLock);
  EntryRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  for (auto it = registry.modules.begin(); it != registry.modules.end(); ++it) {
    if (it->module != module) continue;
    const DllMainProc entry = it->entry;
    registry.modules.erase(it);
    g_detachEpoch.fetch_add(1, std::memory_order_acq_rel);
    entry(module, DLL_PROCESS_DETACH, nullptr);
    return;
  }
}

void NoteThreadUse(HMODULE module) {
  if (module == nullptr || t_uses.finished || ThreadCallsDisabled(module)) return;
  if (t_uses.epoch == g_detachEpoch.load(std::memory_order_acquire)) {
    for (size_t i = 0; i < t_uses.count; ++i) {
      if (UseAt(i).module == module) return;
    }
  } else {
    ForgetDetached();
    for (size_t i = 0; i < t_uses.count; ++i) {
      if (UseAt(i).module == module) return;
    }
  }
  EntryRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  const Attached* a = FindAttached(registry, module);
  if (a == nullptr) return;
  const Attached attached = *a;
  if (!Remember(module, attached.generation)) return;
  attached.entry(module, DLL_THREAD_ATTACH, nullptr);
}

}  // namespace QivPlat

using namespace QivPlat;

namespace QivPlat {
namespace {

// Libraries read for their symbol table only (LoadLibraryExW with DONT_RESOLVE_DLL_REFERENCES).
constexpr size_t kImageLimit = 256u << 20;
struct Image {
  std::vector<unsigned char> bytes;
  bool dataFile = false;  // loaded for its resources: no symbol is looked up in it
};
std::mutex g_imageLock;
std::vector<Image*> g_images;

[[noreturn]] void ImageStandIn() { abort(); }

HMODULE ReadImage(LPCWSTR name, bool dataFile) {
  std::string host;
  if (!ToHostPath(name, host)) return nullptr;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetPathError(errno, host);
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  if (static_cast<unsigned long long>(st.st_size) > kImageLimit) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* image = new (std::nothrow) Image;
  if (!image) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  image->bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < image->bytes.size()) {
    const ssize_t n = read(fd, image->bytes.data() + done, image->bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  image->bytes.resize(done);
  if (FindElfExport(image->bytes.data(), image->bytes.size(), "") == ElfLookup::NotElf) {
    delete image;
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  image->dataFile = dataFile;
  std::lock_guard<std::mutex> hold(g_imageLock);
  g_images.push_back(image);
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(image);
}

FARPROC ImageSymbol(HMODULE module, LPCSTR name, bool& isImage) {
  std::lock_guard<std::mutex> hold(g_imageLock);
  isImage = std::find(g_images.begin(), g_images.end(), reinterpret_cast<Image*>(module)) != g_images.end();
  if (!isImage) return nullptr;
  const Image* image = reinterpret_cast<Image*>(module);
  if (image->dataFile) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (FindElfExport(image->bytes.data(), image->bytes.size(), name) == ElfLookup::Found)
    return reinterpret_cast<FARPROC>(&ImageStandIn);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

bool FreeImage(HMODULE module) {
  Image* image = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_imageLock);
    auto it = std::find(g_images.begin(), g_images.end(), reinterpret_cast<Image*>(module));
    if (it == g_images.end()) return false;
    image = *it;
    g_images.erase(it);
  }
  ForgetModuleResources(module);
  delete image;
  return true;
}

}  // namespace

bool DataFileBytes(HMODULE module, const unsigned char*& data, size_t& size) {
  std::lock_guard<std::mutex> hold(g_imageLock);
  auto it = std::find(g_images.begin(), g_images.end(), reinterpret_cast<Image*>(module));
  if (it == g_images.end() || !(*it)->dataFile) return false;
  data = (*it)->bytes.data();
  size = (*it)->bytes.size();
  return true;
}

bool LoadedModulePath(HMODULE module, std::string& path) { return ModulePath(module, path); }

namespace {

}  // namespace
}  // namespace QivPlat

extern "C" {

BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ThreadCallsDisabled(module)) return TRUE;
  pthread_mutex_lock(&g_quietLock);
  if (!g_quietModules) g_quietModules = new (std::nothrow) std::vector<HMODULE>;
  bool stored = false;
  if (g_quietModules) {
    g_quietModules->push_back(module);
    stored = true;
  }
  pthread_mutex_unlock(&g_quietLock);
  if (!stored) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return stored ? TRUE : FALSE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return Program().base;
  HMODULE module = FindLoaded(name);
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  if (name == nullptr) return Program().base;
  HMODULE module = FindLoaded(Utf16ToUtf8(name));
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyFileName(path, buffer, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyFileName(Utf8ToUtf16(path), buffer, size);
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) { return Load(name == nullptr ? std::string_view() : std::string_view(name)); }

HMODULE WINAPI LoadLibraryW(LPCWSTR name) { return Load(Utf16ToUtf8(name)); }

HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  const DWORD dataFlags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  if (file != nullptr || (flags & ~(DONT_RESOLVE_DLL_REFERENCES | dataFlags | LOAD_WITH_ALTERED_SEARCH_PATH)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A library's own dependencies are found by the system's loader here, whatever the search order.
  if ((flags & (DONT_RESOLVE_DLL_REFERENCES | dataFlags)) == 0) return LoadLibraryW(name);
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ReadImage(name, (flags & dataFlags) != 0);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  // Names below 0x10000 are ordinals; shared objects export by name only, so only the layer's own
  // module answers them, from its table.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
    name = LayerOrdinalName(module, static_cast<WORD>(reinterpret_cast<uintptr_t>(name)));
    if (name == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  if (name != nullptr && module != nullptr && module == LayerModuleFor("mapi32.dll") && HiddenEntry(name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  bool isImage = false;
  const FARPROC imageSymbol = ImageSymbol(module, name, isImage);
  if (isImage) return imageSymbol;
  if (module == nullptr) module = Program().base;
  void* handle = nullptr;
  bool borrowed = false;
  {
    OpenedTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    for (const Opened& entry : table.entries) {
      if (entry.module == module) {
        handle = entry.handle;
        borrowed = true;
        break;
      }
    }
  }
  if (handle == nullptr) {
    std::string path;
    if (!ModulePath(module, path)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    handle = module == Program().base ? dlopen(nullptr, RTLD_NOW) : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
      dlerror();
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  void* symbol = dlsym(handle, name);
  if (!borrowed) dlclose(handle);
  // dlsym also searches the module's dependencies; Windows gives only the module's own exports.
  if (symbol == nullptr || ModuleFromAddress(symbol) != module) {
    dlerror();
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (FreeImage(module)) return TRUE;
  void* handle = nullptr;
  {
    OpenedTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->module != module) continue;
      handle = it->handle;
      if (--it->count == 0) {
        table.entries.erase(it);
        ForgetModuleResources(module);
      }
      break;
    }
  }
  if (handle != nullptr) {
    dlclose(handle);
    return TRUE;
  }
  // A module this layer did not open (the program, a library it links with) stays loaded.
  std::string path;
  if (module != nullptr && ModulePath(module, path)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // extern "C"
