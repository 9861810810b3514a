// The enumerators of statistics that storages and property sets hand out: the names of the items
// in task memory, each caller getting copies of its own.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "com/unknown_internal.h"
#include "plat/com.h"

namespace QivPlatInternal {

// A copy of the text in task memory, for the caller to free; null when there is no memory.
inline WCHAR* TaskString(const std::u16string& text) {
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  copy[text.size()] = 0;
  return copy;
}

// `Interface` enumerating `Item`s whose name is the member `Name`; it owns the names of its items.
template <class Interface, class Item, WCHAR* Item::*Name, const IID& Iid>
class TaskEnum final : public Unknown<Interface> {
 public:
  explicit TaskEnum(std::vector<Item> items) : items_(std::move(items)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->Answer(riid, object, {IID_IUnknown, Iid});
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    if (fetched == nullptr && count != 1) return STG_E_INVALIDPARAMETER;
    ULONG n = 0;
    for (; n < count && next_ < items_.size(); ++n, ++next_) {
      out[n] = items_[next_];
      if (items_[next_].*Name != nullptr) {
        out[n].*Name = TaskString(items_[next_].*Name);
        if (out[n].*Name == nullptr) {
          for (ULONG k = 0; k < n; ++k) CoTaskMemFree(out[k].*Name);
          return STG_E_INSUFFICIENTMEMORY;
        }
      }
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = items_.size() - next_;
    next_ += std::min<size_t>(left, count);
    return left >= count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Interface** copy) override {
    if (copy == nullptr) return STG_E_INVALIDPOINTER;
    std::vector<Item> items = items_;
    for (Item& item : items) item.*Name = item.*Name == nullptr ? nullptr : TaskString(item.*Name);
    auto* e = new TaskEnum(std::move(items));
    e->next_ = next_;
    *copy = e;
    return S_OK;
  }

 private:
  ~TaskEnum() override {
    for (Item& item : items_) CoTaskMemFree(item.*Name);
  }

  std::vector<Item> items_;
  size_t next_ = 0;
};

}  // namespace QivPlatInternal
