#include "clients/online/wincx/sync/cmisobjects.h"

#include <cstring>
#include <new>

#include "qiv/gui/base/time/datetext.h"
#include "qiv/oss/xmlreader/document/xmlchildren.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivOssXml::CXmlNode;

using QivOssXml::XmlElementChildren;
using QivOssXml::XmlNodeRef;

struct CmisPropertyMember {
  const char* id;
  AnsiStr CmisObject::*member;
};
constexpr CmisPropertyMember kCmisPropertyMembers[] = {
    {"cmis:objectId", &CmisObject::cmisObjectId},
    {"cmis:name", &CmisObject::name},
    {"cmis:lastModificationDate", &CmisObject::lastModified},
    {"cmis:contentStreamFileName", &CmisObject::contentFileName},
    {"cmis:contentStreamLength", &CmisObject::contentLength},
    {"qrn:objectId", &CmisObject::serverObjectId},
    {"qrn:synchronize", &CmisObject::synchronize},
    {"qrn:objUserChangedAt", &CmisObject::userChangedAt},
    {"qrn:objMacOSUserTags", &CmisObject::userTags},
    {"qrn:objTrEncrypted", &CmisObject::encrypted},
    {"qrn:mapChildObjectNames", &CmisObject::mapChildNames},
    {"qrn:canSetContentStream", &CmisObject::canSetContent},
    {"qrn:contentStreamHash", &CmisObject::contentHash},
    {"qrn:contentStreamChanged", &CmisObject::contentChanged},
};

// The elements the server sends directly below an entry (and a feed) as well.
struct CmisElementMember {
  const char* name;
  AnsiStr CmisObject::*member;
};
constexpr CmisElementMember kCmisElementMembers[] = {
    {"objUserChangedAt", &CmisObject::userChangedAt},
    {"objMacOSUserTags", &CmisObject::userTags},
    {"objTrEncrypted", &CmisObject::encrypted},
    {"mapChildObjectNames", &CmisObject::mapChildNames},
};

// The text of the node's first child element "value"; empty without one.
AnsiStr CmisFirstValue(CXmlNode* property) {
  for (XmlElementChildren child(property); child.Get() != nullptr; child.Next())
    if (child.Is("value")) return child.Text();
  return AnsiStr();
}

void CmisReadProperties(CmisObject& object, CXmlNode* objectElement) {
  for (XmlElementChildren child(objectElement); child.Get() != nullptr; child.Next()) {
    if (!child.Is("properties")) continue;
    for (XmlElementChildren property(child.Get()); property.Get() != nullptr; property.Next()) {
      AnsiStr id;
      if (FAILED(property.Get()->GetAttribute("propertyDefinitionId", id))) continue;
      for (const CmisPropertyMember& entry : kCmisPropertyMembers) {
        if (std::strcmp(id.GetStr(), entry.id) != 0) continue;
        AnsiStr& member = object.*entry.member;
        if (member.GetLen() == 0) member = CmisFirstValue(property.Get());
        break;
      }
    }
    return;
  }
}

bool CmisConvertsAsIso(const AnsiStr& text, uint64_t& stamp) {
  stamp = 0;
  return text.GetLen() != 0 && QivGuiBase::ISOStr2TimeStamp(text.GetStr(), stamp) == 0 && stamp != 0;
}

}  // namespace

void CmisObject::Read(CXmlNode* entry) {
  for (XmlElementChildren child(entry); child.Get() != nullptr; child.Next()) {
    bool direct = false;
    for (const CmisElementMember& element : kCmisElementMembers) {
      if (!child.Is(element.name)) continue;
      this->*element.member = child.Text();
      direct = true;
      break;
    }
    if (!direct && child.Is("object")) CmisReadProperties(*this, child.Get());
  }
  if (serverObjectId.GetLen() == 0) serverObjectId = cmisObjectId;
}

HRESULT CmisFeed::Read(CXmlNode* feed) {
  struct FeedMember {
    const char* name;
    AnsiStr CmisFeed::*member;
  };
  static constexpr FeedMember kFeedMembers[] = {
      {"title", &CmisFeed::title},
      {"updated", &CmisFeed::updated},
      {"estimatedNumItems", &CmisFeed::estimatedCount},
      {"objUserChangedAt", &CmisFeed::userChangedAt},
      {"objMacOSUserTags", &CmisFeed::userTags},
      {"objTrEncrypted", &CmisFeed::encrypted},
      {"mapChildObjectNames", &CmisFeed::mapChildNames},
  };
  for (XmlElementChildren child(feed); child.Get() != nullptr; child.Next()) {
    if (child.Is("entry")) {
      auto* node = new (std::nothrow) CmisObjectNode;
      if (node == nullptr) return E_OUTOFMEMORY;
      if (last_ == nullptr) {
        first_ = node;
      } else {
        last_->next = node;
      }
      last_ = node;
      ++count_;
      node->object.Read(child.Get());
      continue;
    }
    for (const FeedMember& member : kFeedMembers) {
      if (!child.Is(member.name)) continue;
      this->*member.member = child.Text();
      break;
    }
  }
  return S_OK;
}

void CmisFeed::DropUnusable() {
  CmisObjectNode** link = &first_;
  last_ = nullptr;
  while (*link != nullptr) {
    CmisObjectNode* node = *link;
    const CmisObject& object = node->object;
    if (object.serverObjectId.GetLen() == 0 || (object.contentFileName.GetLen() == 0 && object.name.GetLen() == 0)) {
      *link = node->next;
      delete node;
      --count_;
      continue;
    }
    last_ = node;
    link = &node->next;
  }
}

namespace {

bool CmisIdBefore(const CmisObjectNode* a, const CmisObjectNode* b) {
  const AnsiStr& x = a->object.serverObjectId;
  const AnsiStr& y = b->object.serverObjectId;
  const unsigned common = x.GetLen() < y.GetLen() ? x.GetLen() : y.GetLen();
  const int order = std::memcmp(x.GetStr(), y.GetStr(), common);
  return order < 0 || (order == 0 && x.GetLen() < y.GetLen());
}

// Bottom-up: no recursion, so a long feed cannot exhaust the stack; equal ids keep their order.
CmisObjectNode* CmisMergeSort(CmisObjectNode* list, uint32_t count) {
  for (uint32_t width = 1; width < count; width *= 2) {
    CmisObjectNode* sorted = nullptr;
    CmisObjectNode** tail = &sorted;
    CmisObjectNode* rest = list;
    while (rest != nullptr) {
      CmisObjectNode* left = rest;
      CmisObjectNode* right = left;
      for (uint32_t i = 0; i < width && right != nullptr; ++i) right = right->next;
      CmisObjectNode* after = right;
      for (uint32_t i = 0; i < width && after != nullptr; ++i) after = after->next;
      uint32_t leftCount = 0, rightCount = 0;
      for (CmisObjectNode* at = left; at != right && leftCount < width; at = at->next) ++leftCount;
      for (CmisObjectNode* at = right; at != after && rightCount < width; at = at->next) ++rightCount;
      while (leftCount != 0 || rightCount != 0) {
        CmisObjectNode* taken;
        if (rightCount == 0 || (leftCount != 0 && !CmisIdBefore(right, left))) {
          taken = left;
          left = left->next;
          --leftCount;
        } else {
          taken = right;
          right = right->next;
          --rightCount;
        }
        *tail = taken;
        tail = &taken->next;
      }
      rest = after;
    }
    *tail = nullptr;
    list = sorted;
  }
  return list;
}

}  // namespace

void CmisFeed::SortUnique() {
  first_ = CmisMergeSort(first_, count_);
  last_ = first_;
  for (CmisObjectNode* node = first_; node != nullptr && node->next != nullptr;) {
    CmisObjectNode* next = node->next;
    if (next->object.serverObjectId == node->object.serverObjectId) {
      node->next = next->next;
      delete next;
      --count_;
      continue;
    }
    node = next;
  }
  for (last_ = first_; last_ != nullptr && last_->next != nullptr;) last_ = last_->next;
}

uint64_t CmisFeed::GetChangeTime() const {
  uint64_t stamp = 0;
  if (CmisConvertsAsIso(userChangedAt, stamp)) return stamp;
  if (CmisConvertsAsIso(updated, stamp)) return stamp;
  return 0;
}

void CmisFeed::Clear() {
  // Iteratively, so that a long feed does not recurse.
  while (first_ != nullptr) {
    CmisObjectNode* next = first_->next;
    delete first_;
    first_ = next;
  }
  last_ = nullptr;
  count_ = 0;
}

void ReadServiceDocument(QivOssXml::CXmlDocument* document, ServiceWorkspace& workspace) {
  if (document == nullptr) return;
  XmlNodeRef root;
  if (document->GetDocumentElement(root.Out()) != S_OK || root.Get() == nullptr) return;
  for (XmlElementChildren child(root.Get()); child.Get() != nullptr; child.Next()) {
    if (!child.Is("workspace")) continue;
    OpenServiceDocument(workspace, child.Get());
    return;
  }
}

}  // namespace CX
