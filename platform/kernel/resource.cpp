// Resources of modules. A loaded module's section is read once from its file and kept until the module
// is unloaded; a module loaded as data is read from the bytes the module table holds. A found
// resource is a record of this table, valid while its module is.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/resource_internal.h"
#include "kernel/ressection.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/resource.h"

struct HRSRC__ {
  HMODULE module;
  uint32_t type;
  uint32_t id;
  const unsigned char* data;
  DWORD size;
};

namespace QivPlat {
namespace {

struct ModuleResources {
  HMODULE module = nullptr;
  bool present = false;              // the module has a sound section
  std::vector<unsigned char> copy;   // a loaded module's section
  std::deque<HRSRC__> found;         // handed out as HRSRC; a deque keeps them in place
};

std::mutex g_lock;
// Modules are few; a list is quick enough and keeps the records in place.
std::vector<std::unique_ptr<ModuleResources>>& Table() {
  static auto* table = new std::vector<std::unique_ptr<ModuleResources>>;  // outlives static destruction
  return *table;
}

// A loaded module's section, copied out of its file.
bool ReadLoadedSection(HMODULE module, std::vector<unsigned char>& out) {
  std::string path;
  if (!LoadedModulePath(module, path)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      size_t offset = 0, length = 0;
      if (FindResourceSection(static_cast<const unsigned char*>(map), size, offset, length)) {
        try {
          out.assign(static_cast<const unsigned char*>(map) + offset, static_cast<const unsigned char*>(map) + offset + length);
          ok = true;
        } catch (const std::bad_alloc&) {
        }
      }
      munmap(map, size);
    }
  }
  close(fd);
  return ok;
}

// The resources of a module, read on first use; null when out of memory. Called under g_lock.
ModuleResources* ResourcesOf(HMODULE module) {
  auto& table = Table();
  for (auto& entry : table)
    if (entry->module == module) return entry.get();
  auto entry = std::unique_ptr<ModuleResources>(new (std::nothrow) ModuleResources);
  if (!entry) return nullptr;
  entry->module = module;
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  if (!DataFileBytes(module, bytes, size)) entry->present = ReadLoadedSection(module, entry->copy);
  try {
    table.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return table.back().get();
}

// The section's bytes as they are now: a data file's come from the module table each time.
bool SectionOf(ModuleResources& resources, const unsigned char*& data, size_t& size) {
  const unsigned char* file = nullptr;
  size_t fileSize = 0;
  if (DataFileBytes(resources.module, file, fileSize)) {
    size_t offset = 0;
    if (!FindResourceSection(file, fileSize, offset, size)) return false;
    data = file + offset;
    return true;
  }
  if (!resources.present) return false;
  data = resources.copy.data();
  size = resources.copy.size();
  return true;
}

HRSRC Find(HMODULE module, ULONG_PTR name, ULONG_PTR type) {
  if (type >> 16 != 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (name >> 16 != 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  std::lock_guard<std::mutex> hold(g_lock);
  ModuleResources* resources = ResourcesOf(module);
  if (resources == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const unsigned char* section = nullptr;
  size_t size = 0;
  if (!SectionOf(*resources, section, size)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  size_t offset = 0;
  uint32_t length = 0;
  bool damaged = false;
  if (!FindSectionResource(section, size, static_cast<uint32_t>(type), static_cast<uint32_t>(name), offset, length,
                           damaged)) {
    SetLastError(damaged ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  for (HRSRC__& known : resources->found)
    if (known.type == type && known.id == name) return &known;
  try {
    resources->found.push_back(HRSRC__{module, static_cast<uint32_t>(type), static_cast<uint32_t>(name),
                                       section + offset, length});
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &resources->found.back();
}

}  // namespace

bool ResourceIdsOf(HMODULE module, uint32_t type, std::vector<uint32_t>& ids) {
  ids.clear();
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  std::lock_guard<std::mutex> hold(g_lock);
  ModuleResources* resources = ResourcesOf(module);
  const unsigned char* section = nullptr;
  size_t size = 0;
  if (resources == nullptr || !SectionOf(*resources, section, size) || size < kResourceHeaderSize) return false;
  auto word = [section](size_t at) {
    uint32_t v;
    std::memcpy(&v, section + at, 4);
    return v;
  };
  const uint32_t count = word(8);
  if (count > kResourceEntryLimit || kResourceHeaderSize + static_cast<size_t>(count) * kResourceEntrySize > size)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kResourceHeaderSize + static_cast<size_t>(i) * kResourceEntrySize;
    if (word(at) == type) ids.push_back(word(at + 4));
  }
  return true;
}

void ForgetModuleResources(HMODULE module) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto& table = Table();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if ((*it)->module == module) {
      table.erase(it);
      return;
    }
  }
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  return Find(module, reinterpret_cast<ULONG_PTR>(name), reinterpret_cast<ULONG_PTR>(type));
}

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return Find(module, reinterpret_cast<ULONG_PTR>(name), reinterpret_cast<ULONG_PTR>(type));
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // An empty resource still has a place, so it loads to a pointer that is not null.
  static const unsigned char kEmpty = 0;
  return const_cast<unsigned char*>(resource->size == 0 ? &kEmpty : resource->data);
}

LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

DWORD WINAPI SizeofResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return resource->size;
}

BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

}  // extern "C"
