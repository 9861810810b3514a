// Shell items of drives and folders, and the encryption property of the volume under them, read from
// the device-mapper tables in sysfs.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <new>
#include <string>

#include "kernel/environment.h"
#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/shellitem.h"

using namespace QivPlat;

namespace {

constexpr int kMaxDepth = 8;  // device-mapper stacks deeper than this are not followed

std::string SysfsRoot() {
  std::string root;
  if (!ReadEnvironment("QIVPLAT_SYSFS", root) || root.empty()) root = "/sys";
  return root;
}

bool StartsWithCrypt(const std::filesystem::path& uuidFile) {
  std::ifstream in(uuidFile);
  std::string uuid;
  std::getline(in, uuid);
  return uuid.rfind("CRYPT-", 0) == 0;
}

// Whether the block device at this sysfs directory is a dm-crypt mapping or lies on one.
bool OnCrypt(const std::filesystem::path& device, int depth) {
  std::error_code ignored;
  if (depth > kMaxDepth) return false;
  if (StartsWithCrypt(device / "dm" / "uuid")) return true;
  for (const auto& slave : std::filesystem::directory_iterator(device / "slaves", ignored))
    if (OnCrypt(std::filesystem::canonical(slave.path(), ignored), depth + 1)) return true;
  return false;
}

// 1 when the host directory lies on a dm-crypt mapping, 2 when not.
int ProtectionOf(const std::string& host) {
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) return 2;
  const std::string link = SysfsRoot() + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                           std::to_string(minor(st.st_dev));
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(link, error);
  if (error) return 2;
  return OnCrypt(device, 0) ? 1 : 2;
}

class ShellItem final : public IShellItem2 {
 public:
  explicit ShellItem(std::string host) : host_(std::move(host)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IShellItem || riid == IID_IShellItem2) {
      *object = static_cast<IShellItem2*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetInt32(REFPROPERTYKEY key, int* value) override {
    if (value == nullptr) return E_POINTER;
    if (key.fmtid != PKEY_Volume_BitLockerProtection.fmtid || key.pid != PKEY_Volume_BitLockerProtection.pid)
      return E_INVALIDARG;
    *value = ProtectionOf(host_);
    return S_OK;
  }

 private:
  ~ShellItem() = default;
  std::string host_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" {

HRESULT WINAPI PSGetPropertyKeyFromName(LPCWSTR name, PROPERTYKEY* key) {
  if (name == nullptr || key == nullptr) return E_POINTER;
  if (std::u16string_view(name) != u"System.Volume.BitLockerProtection") return TYPE_E_ELEMENTNOTFOUND;
  *key = PKEY_Volume_BitLockerProtection;
  return S_OK;
}

HRESULT WINAPI SHCreateItemFromParsingName(LPCWSTR path, void* bindContext, REFIID riid, void** item) {
  if (item == nullptr) return E_POINTER;
  *item = nullptr;
  if (path == nullptr || *path == 0 || bindContext != nullptr) return E_INVALIDARG;
  std::u16string text(path);
  // A drive by its name alone is its root.
  if (text.size() == 2 && IsDriveLetter(text[0]) && text[1] == u':') text += u'\\';
  std::string host;
  if (!ToHostPath(std::u16string_view(text), host)) return HRESULT_FROM_WIN32(GetLastError());
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return HRESULT_FROM_WIN32(GetLastError());
  }
  auto* made = new (std::nothrow) ShellItem(host);
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = made->QueryInterface(riid, item);
  made->Release();
  return result;
}

}  // extern "C"
