// Walking a document tree: one counted reference of a node, and the element children of a node in
// document order, text and other nodes skipped.
#pragma once

#include <cstring>

#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace QivOssXml {

// Holds one reference of a node of the tree.
class XmlNodeRef {
 public:
  XmlNodeRef() = default;
  explicit XmlNodeRef(CXmlNode* node) : node_(node) {}
  ~XmlNodeRef() { Reset(nullptr); }
  XmlNodeRef(const XmlNodeRef&) = delete;
  XmlNodeRef& operator=(const XmlNodeRef&) = delete;
  CXmlNode* Get() const { return node_; }
  CXmlNode** Out() {
    Reset(nullptr);
    return &node_;
  }
  void Reset(CXmlNode* node) {
    if (node_ != nullptr) node_->Release();
    node_ = node;
  }
  CXmlNode* Take() {
    CXmlNode* node = node_;
    node_ = nullptr;
    return node;
  }

 private:
  CXmlNode* node_ = nullptr;
};

class XmlElementChildren {
 public:
  explicit XmlElementChildren(CXmlNode* parent) {
    if (parent != nullptr && parent->GetFirstChild(current_.Out()) != S_OK) current_.Reset(nullptr);
    SkipToElement();
  }
  CXmlNode* Get() const { return current_.Get(); }
  void Next() {
    Step();
    SkipToElement();
  }
  // The element's name without its prefix.
  AnsiStr Name() const {
    AnsiStr name;
    if (current_.Get() == nullptr || FAILED(current_.Get()->GetLocalName(name))) name.Clear();
    return name;
  }
  bool Is(const char* wanted) const {
    AnsiStr name;
    if (current_.Get() == nullptr || FAILED(current_.Get()->GetLocalName(name))) return false;
    return std::strcmp(name.GetStr(), wanted) == 0;
  }
  AnsiStr Text() const {
    AnsiStr text;
    if (current_.Get() == nullptr || FAILED(current_.Get()->GetText(text))) text.Clear();
    return text;
  }

 private:
  void Step() {
    if (current_.Get() == nullptr) return;
    CXmlNode* next = nullptr;
    if (current_.Get()->GetNextSibling(&next) != S_OK) next = nullptr;
    current_.Reset(next);
  }
  void SkipToElement() {
    while (current_.Get() != nullptr && current_.Get()->GetKind() != XmlNodeElement) Step();
  }
  XmlNodeRef current_;
};

}  // namespace QivOssXml
