// An item array over items it holds a reference to, in the order they were added: the layer's own
// (a data object's file list) and the tests' file-manager selections share it.
#pragma once

#include <vector>

#include "plat/shlobj.h"
#include "unknown_internal.h"

namespace QivPlatInternal {

class ItemArray : public Unknown<IShellItemArray> {
 public:
  // Takes the caller's reference.
  void Add(IShellItem* item) { items_.push_back(item); }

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

 protected:
  ~ItemArray() override {
    for (IShellItem* item : items_) item->Release();
  }

 private:
  std::vector<IShellItem*> items_;
};

}  // namespace QivPlatInternal
