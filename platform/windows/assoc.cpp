// The association object: default icons of file types and folders from HKEY_CLASSES_ROOT, with the
// layer's own icons where the registry names none.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "com/unknown_internal.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/shlwapi.h"

namespace QivPlat {
namespace {

// The default value of HKCR\path; false when there is none.
bool ClassValue(const std::u16string& path, std::u16string& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2 && size <= 65536;
  if (ok) {
    std::u16string text(size / 2, u'\0');
    ok = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) == ERROR_SUCCESS;
    if (ok) {
      text.resize(std::min<size_t>(text.size(), size / 2));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      value = text;
      ok = !value.empty();
    }
  }
  RegCloseKey(key);
  return ok;
}

std::u16string LayerIcon(int which) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AssocCreate), &info) == 0 || info.dli_fbase == nullptr) return {};
  char16_t path[1024];
  const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(info.dli_fbase), path, 1024);
  if (n == 0 || n >= 1024) return {};
  return std::u16string(path, n) + (which == 0 ? u",0" : u",1");
}

class Associations final : public QivPlatInternal::Unknown<IQueryAssociations> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IQueryAssociations});
  }
  HRESULT STDMETHODCALLTYPE Init(ASSOCF, LPCWSTR assoc, HKEY__* progid, HWND__*) override {
    if (assoc == nullptr && progid == nullptr) return E_INVALIDARG;
    if (progid != nullptr) return E_NOTIMPL;  // only associations by name
    assoc_ = assoc;
    if (assoc_.empty() || assoc_.size() > 255) return E_INVALIDARG;
    ready_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetString(ASSOCF flags, ASSOCSTR which, LPCWSTR, LPWSTR out, DWORD* length) override {
    if (!ready_) return E_UNEXPECTED;
    if (length == nullptr) return E_POINTER;
    if (which != ASSOCSTR_DEFAULTICON) return E_NOTIMPL;
    std::u16string icon;
    if (!DefaultIcon(icon)) return HRESULT_FROM_WIN32(1155)  /* ERROR_NO_ASSOCIATION */;
    const DWORD need = static_cast<DWORD>(icon.size() + 1);
    if (out == nullptr) {
      *length = need;
      return S_FALSE;
    }
    if (*length < need) {
      if ((flags & ASSOCF_NOTRUNCATE) || *length == 0) {
        *length = need;
        return E_POINTER;
      }
      icon.resize(*length - 1);
    }
    std::memcpy(out, icon.c_str(), (icon.size() + 1) * sizeof(char16_t));
    *length = static_cast<DWORD>(icon.size() + 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetKey(ASSOCF, DWORD, LPCWSTR, HKEY__** key) override {
    if (key != nullptr) *key = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetData(ASSOCF, DWORD, LPCWSTR, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEnum(ASSOCF, DWORD, LPCWSTR, REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~Associations() override = default;

  bool DefaultIcon(std::u16string& icon) const {
    if (ClassValue(assoc_ + u"\\DefaultIcon", icon)) return true;
    std::u16string progid;
    if (assoc_[0] == u'.' && ClassValue(assoc_, progid) && ClassValue(progid + u"\\DefaultIcon", icon)) return true;
    if (assoc_ == u".") icon = LayerIcon(0);
    else if (assoc_ == u"Folder") icon = LayerIcon(1);
    return !icon.empty();
  }

  std::u16string assoc_;
  bool ready_ = false;
};

}  // namespace
}  // namespace QivPlat

extern "C" {

HRESULT WINAPI AssocCreate(CLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_QueryAssociations)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* made = new (std::nothrow) QivPlat::Associations;
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // extern "C"
