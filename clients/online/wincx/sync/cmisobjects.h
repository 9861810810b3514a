// What the workspace store reads from the server's AtomPub answers: the values of one entry (a CMIS
// object with the server's own properties), a feed of such entries, and the first workspace of a
// service document. Element names are compared without namespace prefix, exactly; missing elements
// and properties leave members empty.
#pragma once

#include <cstdint>

#include "clients/online/wincx/login/servicedoc.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivOssXml {
class CXmlDocument;
class CXmlNode;
}  // namespace QivOssXml

namespace CX {

// The values of one entry, in this order; each the text of its property's first "value" (the first
// property of a name wins) or, for the four the server also sends as elements of the entry, of the
// last such element.
struct CmisObject {
  QivGuiBase::AnsiStr cmisObjectId;       // cmis:objectId
  QivGuiBase::AnsiStr name;               // cmis:name
  QivGuiBase::AnsiStr lastModified;       // cmis:lastModificationDate
  QivGuiBase::AnsiStr contentFileName;    // cmis:contentStreamFileName
  QivGuiBase::AnsiStr contentLength;      // cmis:contentStreamLength
  QivGuiBase::AnsiStr serverObjectId;     // qrn:objectId, else the CMIS object id
  QivGuiBase::AnsiStr synchronize;        // qrn:synchronize
  QivGuiBase::AnsiStr userChangedAt;      // qrn:objUserChangedAt, element objUserChangedAt
  QivGuiBase::AnsiStr userTags;           // qrn:objMacOSUserTags, element objMacOSUserTags
  QivGuiBase::AnsiStr encrypted;          // qrn:objTrEncrypted, element objTrEncrypted
  QivGuiBase::AnsiStr mapChildNames;      // qrn:mapChildObjectNames, element mapChildObjectNames
  QivGuiBase::AnsiStr canSetContent;      // qrn:canSetContentStream
  QivGuiBase::AnsiStr contentHash;        // qrn:contentStreamHash
  QivGuiBase::AnsiStr contentChanged;     // qrn:contentStreamChanged

  // Fills the record from an "entry" element (null: nothing).
  void Read(QivOssXml::CXmlNode* entry);
};

// One node of a feed's entry list.
struct CmisObjectNode {
  CmisObject object;
  CmisObjectNode* next = nullptr;
};

// A feed's values and its entries in document order; the feed owns the entries.
class CmisFeed {
 public:
  CmisFeed() = default;
  ~CmisFeed() { Clear(); }
  CmisFeed(const CmisFeed&) = delete;
  CmisFeed& operator=(const CmisFeed&) = delete;

  // Fills the record from a "feed" element: S_OK, or E_OUTOFMEMORY when an entry's record cannot be
  // made (the entries read so far stay).
  HRESULT Read(QivOssXml::CXmlNode* feed);
  // The user change time when it reads as ISO 8601, else "updated" when that does, else 0.
  uint64_t GetChangeTime() const;
  void Clear();
  // Drops the entries that cannot be synchronised: no server object id, or neither a content file
  // name nor a name.
  void DropUnusable();
  // Orders the entries by server object id (bytes, ascending; a stable merge sort of the list) and
  // drops every entry whose id an earlier one of the feed has.
  void SortUnique();

  const CmisObjectNode* First() const { return first_; }
  uint32_t GetCount() const { return count_; }

  QivGuiBase::AnsiStr title;
  QivGuiBase::AnsiStr updated;
  QivGuiBase::AnsiStr estimatedCount;
  QivGuiBase::AnsiStr userChangedAt;
  QivGuiBase::AnsiStr userTags;
  QivGuiBase::AnsiStr encrypted;
  QivGuiBase::AnsiStr mapChildNames;

 private:
  CmisObjectNode* first_ = nullptr;
  CmisObjectNode* last_ = nullptr;
  uint32_t count_ = 0;
};

// The first "workspace" of the document's root element, read as the service document reader reads
// it; an empty document or one without a workspace leaves the record as it is.
void ReadServiceDocument(QivOssXml::CXmlDocument* document, ServiceWorkspace& workspace);

}  // namespace CX
