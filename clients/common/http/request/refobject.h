// The counted base of the request engine's objects: one atomic 32-bit count, the last release
// deletes the object through its virtual destructor.
#pragma once

#include "clients/common/http/request/export.h"
#include "qiv/gui/base/memory/reference.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestRefObject : public QivGuiBase::Reference {
 public:
  HttpRequestRefObject() = default;
  HttpRequestRefObject(const HttpRequestRefObject&) = delete;
  HttpRequestRefObject& operator=(const HttpRequestRefObject&) = delete;
  void AddRef() { Link(); }
  void Release() {
    if (Unlink()) delete this;
  }

 protected:
  virtual ~HttpRequestRefObject() = default;
};

// Holds one reference of a counted object.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference the caller holds.
  static RefPtr Adopt(T* object) {
    RefPtr p;
    p.object_ = object;
    return p;
  }
  explicit RefPtr(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
  RefPtr& operator=(const RefPtr& other) {
    Reset(other.object_);
    return *this;
  }
  ~RefPtr() { Reset(nullptr); }
  void Reset(T* object) {
    if (object != nullptr) object->AddRef();
    T* old = object_;
    object_ = object;
    if (old != nullptr) old->Release();
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace CXHttp
