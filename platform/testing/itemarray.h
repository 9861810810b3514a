// An item array as a newer file manager hands a command its selection: the items of the given
// paths (SHCreateItemFromParsingName), and for an empty path a virtual item, which has no
// file-system path.
#pragma once

#include <string>
#include <vector>

#include "plat/shlobj.h"
#include "platform/com/unknown_internal.h"
#include "platform/com/itemarray_internal.h"

namespace plattest {

class VirtualShellItem final : public QivPlatInternal::Unknown<IShellItem> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IShellItem});
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem** parent) override {
    if (parent != nullptr) *parent = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    if (form == SIGDN_FILESYSPATH) return E_INVALIDARG;
    static const char16_t text[] = u"Printers";
    *name = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
    if (*name == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < sizeof text / sizeof text[0]; ++i) (*name)[i] = text[i];
    return S_OK;
  }
};

class TestItemArray final : public QivPlatInternal::ItemArray {
 public:
  explicit TestItemArray(const std::vector<std::u16string>& paths) {
    for (const std::u16string& path : paths) {
      IShellItem* item = nullptr;
      if (path.empty())
        item = new VirtualShellItem();
      else if (FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item))))
        item = nullptr;
      if (item != nullptr) Add(item);
    }
  }
};

}  // namespace plattest
