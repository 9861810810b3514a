// An item array as a newer file manager hands a command its selection: the items of the given
// paths (SHCreateItemFromParsingName), and for an empty path a virtual item, which has no
// file-system path.
#pragma once

#include <string>
#include <vector>

#include "plat/shlobj.h"
#include "platform/com/unknown_internal.h"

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

class TestItemArray final : public QivPlatInternal::Unknown<IShellItemArray> {
 public:
  explicit TestItemArray(const std::vector<std::u16string>& paths) {
    for (const std::u16string& path : paths) {
      IShellItem* item = nullptr;
      if (path.empty())
        item = new VirtualShellItem();
      else if (FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item))))
        item = nullptr;
      if (item != nullptr) items_.push_back(item);
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IShellItemArray});
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyStore(DWORD, REFIID, void** store) override {
    if (store != nullptr) *store = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY, REFIID, void** list) override {
    if (list != nullptr) *list = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(DWORD, SFGAOF, SFGAOF* attributes) override {
    if (attributes != nullptr) *attributes = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index >= items_.size()) return E_INVALIDARG;
    *item = items_[index];
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumItems(void** items) override {
    if (items != nullptr) *items = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~TestItemArray() override {
    for (IShellItem* item : items_) item->Release();
  }

  std::vector<IShellItem*> items_;
};

}  // namespace plattest
