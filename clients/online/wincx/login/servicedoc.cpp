#include "clients/online/wincx/login/servicedoc.h"

#include <cstring>

#include "qiv/oss/xmlreader/document/xmlchildren.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivOssXml::CXmlNode;

using QivOssXml::XmlElementChildren;
using QivOssXml::XmlNodeRef;

bool Named(const AnsiStr& name, const char* wanted) { return std::strcmp(name.GetStr(), wanted) == 0; }

AnsiStr TextOf(CXmlNode* node) {
  AnsiStr text;
  if (node == nullptr || FAILED(node->GetText(text))) text.Clear();
  return text;
}

// The text of the node's first child element of that name (any namespace); empty when there is none.
AnsiStr ChildText(CXmlNode* node, const char* name) {
  for (XmlElementChildren child(node); child.Get() != nullptr; child.Next())
    if (Named(child.Name(), name)) return TextOf(child.Get());
  return AnsiStr("");
}

void TakeFirst(AnsiStr& member, const AnsiStr& text) {
  if (member.GetLen() == 0) member = text;
}

// At most 20 decimal digits, nothing else; 0 otherwise (also for a value above 64 bits).
uint64_t ParseUnsigned(const AnsiStr& text) {
  const size_t length = text.GetLen();
  if (length == 0 || length > 20) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text.GetStr()[i];
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

bool ReadNumberProperty(const AnsiStr& id, const char* wanted, uint64_t& member, const AnsiStr& value) {
  if (!Named(id, wanted)) return false;
  if (member == 0) member = ParseUnsigned(value);
  return true;
}

bool ReadTextProperty(const AnsiStr& id, const char* wanted, AnsiStr& member, const AnsiStr& value) {
  if (!Named(id, wanted)) return false;
  TakeFirst(member, value);
  return true;
}

bool ReadRepositoryCounters(Tyvo::CMIS_RepositoryInfo& info, const AnsiStr& id, const AnsiStr& value) {
  return ReadNumberProperty(id, "qrn:maxquota", info.maxQuota, value) ||
         ReadNumberProperty(id, "qrn:curquota", info.curQuota, value) ||
         ReadNumberProperty(id, "qrn:maxobjcount", info.maxObjectCount, value) ||
         ReadNumberProperty(id, "qrn:curobjcount", info.curObjectCount, value) ||
         ReadNumberProperty(id, "qrn:maxcontsize", info.maxContentSize, value);
}

bool ReadRepositoryUserTexts(Tyvo::CMIS_RepositoryInfo& info, const AnsiStr& id, const AnsiStr& value) {
  return ReadTextProperty(id, "qrn:useWpapm", info.usePerformanceMonitoring, value) ||
         ReadTextProperty(id, "qrn:wpapmUrl", info.performanceMonitoringUrl, value) ||
         ReadTextProperty(id, "qrn:domainId", info.domainId, value) ||
         ReadTextProperty(id, "qrn:userName", info.userName, value) ||
         ReadTextProperty(id, "qrn:userLogName", info.userLogName, value) ||
         ReadTextProperty(id, "qrn:userAddress", info.userAddress, value);
}

void ReadProperties(Tyvo::CMIS_RepositoryInfo& info, CXmlNode* properties) {
  for (XmlElementChildren property(properties); property.Get() != nullptr; property.Next()) {
    AnsiStr id;
    if (property.Get()->GetAttribute("propertyDefinitionId", id) != S_OK) id.Clear();
    if (id.GetLen() == 0) continue;
    const AnsiStr value = ChildText(property.Get(), "value");
    if (ReadTextProperty(id, "qrn:baseUrl", info.baseUrl, value) ||
        ReadTextProperty(id, "qrn:domainName", info.domainName, value) ||
        ReadTextProperty(id, "qrn:publicAccessBaseUrl", info.publicAccessBaseUrl, value) ||
        ReadTextProperty(id, "qrn:supportTeamName", info.supportTeamName, value) ||
        ReadTextProperty(id, "qrn:supportSource", info.supportSource, value))
      continue;
    if (ReadRepositoryCounters(info, id, value)) continue;
    ReadRepositoryUserTexts(info, id, value);
  }
}

}  // namespace

void ReadRepositoryInfo(Tyvo::CMIS_RepositoryInfo& info, CXmlNode* node) {
  AnsiStr thinClient;
  bool thinClientKept = false;
  for (XmlElementChildren child(node); child.Get() != nullptr; child.Next()) {
    const AnsiStr name = child.Name();
    if (Named(name, "rootFolderId")) {
      TakeFirst(info.rootFolderId, TextOf(child.Get()));
    } else if (Named(name, "repositoryName")) {
      TakeFirst(info.repositoryName, TextOf(child.Get()));
    } else if (Named(name, "productName")) {
      TakeFirst(info.productName, TextOf(child.Get()));
    } else if (Named(name, "thinClientURI")) {
      if (!thinClientKept) {
        thinClient = TextOf(child.Get());
        thinClientKept = true;
      }
    } else if (Named(name, "properties")) {
      ReadProperties(info, child.Get());
    }
  }
  const size_t length = info.baseUrl.GetLen();
  if (length != 0) {
    if (info.baseUrl.GetStr()[length - 1] != '/') info.baseUrl += "/";
  } else if (thinClient.GetLen() != 0) {
    const char* text = thinClient.GetStr();
    const char* slash = std::strrchr(text, '/');
    if (slash != nullptr) info.baseUrl = AnsiStr(text, static_cast<unsigned>(slash - text) + 1);
  }
}

void OpenServiceDocument(ServiceWorkspace& workspace, CXmlNode* node) {
  for (XmlElementChildren child(node); child.Get() != nullptr; child.Next()) {
    const AnsiStr name = child.Name();
    if (Named(name, "collection")) {
      const AnsiStr type = ChildText(child.Get(), "collectionType");
      AnsiStr* target = Named(type, "root")          ? &workspace.rootCollectionHref
                        : Named(type, "synchronize") ? &workspace.synchronizeCollectionHref
                                                     : nullptr;
      if (target == nullptr) continue;
      AnsiStr href;
      if (child.Get()->GetAttribute("href", href) != S_OK) href.Clear();
      *target = href;
    } else if (Named(name, "repositoryInfo")) {
      ReadRepositoryInfo(workspace.repositoryInfo, child.Get());
    }
  }
}

}  // namespace CX
