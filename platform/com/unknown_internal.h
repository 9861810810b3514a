// The reference count and the QueryInterface answer that most of the layer's own COM objects share.
#pragma once

#include <atomic>
#include <initializer_list>

#include "plat/com.h"

namespace QivPlatInternal {

// An object of the layer that is `Interface`: born with one reference, deleted with its last.
template <class Interface>
class Unknown : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Unknown() = default;

  // Hands this object out as `Interface`, with a reference of its own, when `riid` is one of `ids`.
  bool Offer(REFIID riid, void** object, std::initializer_list<IID> ids) {
    for (const IID& id : ids) {
      if (riid != id) continue;
      AddRef();
      *object = static_cast<Interface*>(this);
      return true;
    }
    return false;
  }

  // The whole QueryInterface of an object that answers to `ids` and to nothing else.
  HRESULT Answer(REFIID riid, void** object, std::initializer_list<IID> ids) {
    if (object == nullptr) return E_POINTER;
    if (Offer(riid, object, ids)) return S_OK;
    *object = nullptr;
    return E_NOINTERFACE;
  }

  std::atomic<ULONG> refs_{1};
};

}  // namespace QivPlatInternal
