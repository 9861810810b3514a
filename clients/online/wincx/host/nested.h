// One COM object of the browser host with several interfaces: each nested interface object forwards
// QueryInterface, AddRef and Release to its owner, whose count is a plain integer (every call comes
// on the main window's thread). The release that reaches 0 sets the count to 90 before destruction, so
// that references taken and dropped while the object is destroyed cannot destroy it twice.
#pragma once

#include <cstdint>

#include "plat/com.h"

namespace CX {

template <class Owner, class Interface>
class Nested : public Interface {
 public:
  explicit Nested(Owner& owner) : owner_(owner) {}
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return owner_.QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }

 protected:
  ~Nested() = default;
  Owner& owner_;
};

// The owner's count.
class PlainCount {
 public:
  ULONG Up() { return static_cast<ULONG>(++count_); }
  // True when the caller is to destroy the object.
  bool Down(ULONG& left) {
    if (--count_ == 0) {
      count_ = 90;
      left = 0;
      return true;
    }
    left = static_cast<ULONG>(count_);
    return false;
  }

 private:
  int32_t count_ = 1;
};

// Hands out the interface with a reference.
template <class Interface>
HRESULT Answer(Interface* given, void** object) {
  given->AddRef();
  *object = given;
  return S_OK;
}

}  // namespace CX
