// The binding's handling of the XML library's objects: a holder of one reference and the test of
// an element's local name and namespace.
#pragma once

#include <cstring>

#include "qiv/oss/xmlreader/QivOssXml.h"

namespace QivOssZip {

// Holds one reference of a node, list, attribute or document of the XML library.
template <class T>
class Held {
 public:
  Held() = default;
  ~Held() { Reset(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Where the library puts a new reference; the one held before goes.
  T** Out() {
    Reset();
    return &object_;
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }
  // Moves other's reference in.
  void Take(Held& other) {
    Reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

inline bool IsElementNamed(QivOssXml::CXmlNode* node, const char* localName, const char* uri) {
  if (node == nullptr || node->GetKind() != QivOssXml::XmlNodeElement) return false;
  QivGuiBase::AnsiStr local, ns;
  return SUCCEEDED(node->GetLocalName(local)) && std::strcmp(local.GetStr(), localName) == 0 &&
         SUCCEEDED(node->GetNamespaceUri(ns)) && std::strcmp(ns.GetStr(), uri) == 0;
}

}  // namespace QivOssZip
