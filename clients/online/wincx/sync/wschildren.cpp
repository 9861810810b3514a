// The store's listing of a folder's children: the folder's "children" feed page by page, or one
// posted object list for the root of a query.
//
// A server that ignores the skip answers every page with the same entries; the paging then never
// reaches its end, so a page that brings no object id unseen on earlier pages ends the listing as a
// defective answer.
#include <cstring>
#include <set>
#include <string>

#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/formatting.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/valueformat.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using Tyvo::SEntry;

constexpr int32_t kTextChildrenDefect = 206;
constexpr int32_t kTextProcessingLimit = 754;

// Owns one reference on an XML document for the length of one answer. Copies are forbidden, since
// two destructors would release the same reference.
class ChildrenDocument {
 public:
  ChildrenDocument() {
    // A failed creation leaves null, which ReadFeed turns into a null node, so the failure
    // surfaces in the result and not in the constructor.
    if (QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &doc_) != S_OK)
      doc_ = nullptr;
  }
  ~ChildrenDocument() {
    if (doc_ != nullptr) doc_->Release();
  }
  ChildrenDocument(const ChildrenDocument&) = delete;
  ChildrenDocument& operator=(const ChildrenDocument&) = delete;
  QivOssXml::CXmlDocument* Get() const { return doc_; }
  // The document's first child into the feed.
  HRESULT ReadFeed(CmisFeed& feed) const {
    QivOssXml::CXmlNode* node = nullptr;
    if (doc_ == nullptr || doc_->GetDocumentElement(&node) != S_OK) node = nullptr;
    const HRESULT hr = feed.Read(node);
    // The node is released only after Read has walked it; the feed must not depend on it later.
    if (node != nullptr) node->Release();
    return hr;
  }

 private:
  QivOssXml::CXmlDocument* doc_ = nullptr;
};

// Groups the digits by thousands for the message text, so that 12500 shows a separator before its
// last three digits.
AnsiStr ChildrenGrouped(uint32_t value) {
  QivGuiBase::FormattingPattern pattern("#,###", nullptr);
  QivGuiBase::IntegerFormattingData data(value);
  return QivGuiBase::ValueFormatter::Format(pattern, data, nullptr, 0);
}

// The length is checked first, so a missing or empty value counts as false.
bool ChildrenTrue(const AnsiStr& text) {
  return text.GetLen() == 4 && AnsiStr::Compare(text.GetStr(), "true", true) == 0;
}

}  // namespace

// Collects the whole feed first and touches the caller's list and folder only after paging has
// ended well. EnterOperation opens the record, so each return has to close it through
// LeaveOperation or the engine's LeaveWS.
HRESULT STDMETHODCALLTYPE WSStore::ListChildren(Tyvo::MonTransaction* tx, SEntry& folder, Tyvo::EntryList& children,
                                                bool& unreachable, bool& incomplete) {
  EnterOperation(kWSKindChildren, tx, folder.wsname, folder, false);
  // Every listing counts before its address is made, so that its answers are never a cache's.
  ++listingCounter_;
  AnsiStr queryPath, queryBody;
  const bool queryRoot = engine_->GetSyncObjectPath(folder, queryPath, queryBody);
  AnsiStr format;
  const bool hasFormat = engine_->GetSyncObjectText(format) && format.GetLen() != 0;
  AnsiStr url = queryRoot ? MakeObjectUrl(queryPath, "query") : MakeObjectUrl(folder.wsid, "children");
  if (hasFormat) {
    url.Append("&contentFormat=");
    url.Append(format);
  }
  // Cleared before the loop, whose condition reads both flags.
  unreachable = incomplete = false;

  CmisFeed feed;
  uint32_t rawCount = 0;
  uint64_t feedChangeTime = 0;
  HRESULT hr = S_OK;
  if (queryRoot) {
    AnsiStr response;
    LONG status = 0;
    hr = engine_->HttpPostData(tx, operation_.errorTexts[0], url, AnsiStr("x-quendrix-zorel/objlist"), queryBody,
                               response, status, false, false);
    ChildrenDocument document;
    bool race = false;
    hr = CheckXmlResponse(hr, status, url, false, queryBody.GetLen(), response, document.Get(), race);
    if (SUCCEEDED(hr)) hr = document.ReadFeed(feed);
    if (FAILED(hr)) return LeaveOperation(hr);
    feedChangeTime = feed.GetChangeTime();
  } else {
    int32_t low = 0, high = 0;
    // The low value is the limit on entries and the high one the page size; 0 switches either off.
    // The client's 0 and 100 mean no limit and pages of 100.
    engine_->GetProgressRange(low, high);
    const uint32_t limit = static_cast<uint32_t>(low);
    const uint32_t pageSize = static_cast<uint32_t>(high);
    if (pageSize != 0) url.Append(FmtArgs("&maxItems=%u", pageSize));
    uint32_t skip = 0, previousEstimate = 0;
    bool done = false;
    std::set<std::string> seen;
    while (!unreachable && !incomplete && !done) {
      AnsiStr pageUrl(url);
      if (skip != 0) pageUrl.Append(FmtArgs("&skipCount=%u", skip));
      AnsiStr response;
      QivGuiBase::KVMap headers;
      LONG status = 0;
      hr = engine_->HttpGetText(tx, operation_.errorTexts[0], pageUrl, response, headers, status);
      ChildrenDocument document;
      hr = CheckXmlResponse(hr, status, pageUrl, false, 0, response, document.Get(), unreachable);
      if (FAILED(hr)) {
        // This error id means that the folder is absent, not that the listing failed. The texts
        // are cleared and S_FALSE is returned with unreachable set.
        if (GetResponseHeader(headers, "X-QRN-ERRORID") == "QOZ.1.1.1.505") {
          unreachable = true;
          TraceLine(AnsiStr("| WS |           handled as absence"));
          ClearErrorTexts(operation_);
          hr = S_FALSE;
        } else {
          return LeaveOperation(hr);
        }
      }
      if (unreachable) break;
      // The feed gathers entries over the pages, so this count marks where the new page begins.
      const uint32_t countBefore = feed.GetCount();
      hr = document.ReadFeed(feed);
      if (FAILED(hr)) return LeaveOperation(hr);
      // The ids this page brought that no earlier page had.
      uint32_t unseen = 0;
      uint32_t index = 0;
      for (const CmisObjectNode* node = feed.First(); node != nullptr; node = node->next, ++index) {
        if (index < countBefore) continue;
        const AnsiStr& id = node->object.serverObjectId;
        // The second value of insert is true only for a new id, so an id repeated within the page
        // counts once.
        if (seen.insert(std::string(id.GetStr(), id.GetLen())).second) ++unseen;
      }
      const uint32_t count = feed.GetCount();
      // With pages of 100, a count of 100 after skip 0 goes on, while 140 after skip 100 brought
      // 40 and ends the loop. The test count <= skip comes first, because the unsigned difference
      // would wrap.
      done = pageSize == 0 || count <= skip || count - skip < pageSize;
      TraceLine(FmtArgs("| WS |   children|%05u|>>|%05u|raw|%05u|estimation{%s}|", skip, count, previousEstimate,
                        feed.estimatedCount.GetStr()));
      unsigned estimate = 0;
      if (QivGuiBase::Str2UInt(feed.estimatedCount.GetStr(), nullptr, &estimate, false, 10) != 0) estimate = 0;
      previousEstimate = estimate;
      // An empty page is a normal end and passes. A page with some old and some new ids passes
      // too; SortUnique deals with the repeats.
      if (count > countBefore && unseen == 0) {
        // The page repeated what earlier pages held: the server does not page.
        SetErrorText(operation_.errorTexts, kTextChildrenDefect, pageUrl, 0);
        return LeaveOperation(E_UNEXPECTED);
      }
      skip = count;
      // The server's estimate can stop a large listing on its first page, before the entries
      // themselves exceed the limit.
      if (limit != 0 && (estimate > limit || count > limit)) {
        operation_.errorTexts[0] = GetTextFormatted(kTextProcessingLimit, ChildrenGrouped(limit));
        return LeaveOperation(DISP_E_OVERFLOW);
      }
      const uint64_t changeTime = feed.GetChangeTime();
      if (changeTime != 0) {
        // The first change time that is not 0 becomes the yardstick. A later page with another
        // time means the pages do not belong to one state of the folder.
        if (feedChangeTime == 0) {
          feedChangeTime = changeTime;
        } else if (changeTime != feedChangeTime) {
          incomplete = true;
          TraceLine(AnsiStr("| WS |           parent has changed while reading children"));
        }
      }
    }
    // Taken before unusable and repeated entries are dropped, so that the trace below can tell
    // whether something was filtered.
    rawCount = feed.GetCount();
  }
  // The entries read so far are left out here: children and folder stay as they came in, and the
  // flags tell the caller why.
  if (unreachable || incomplete) return LeaveOperation(hr);

  feed.DropUnusable();
  feed.SortUnique();
  if (feed.GetCount() < rawCount) TraceLine(FmtArgs("| WS |   filtered!%05u|", feed.GetCount()));
  children.Grow(feed.GetCount());
  for (const CmisObjectNode* node = feed.First(); node != nullptr; node = node->next) {
    SEntry* child = children.Add();
    if (child == nullptr) return LeaveOperation(E_OUTOFMEMORY);
    // On a failure here, children added earlier stay in the list, so the caller has to go by the
    // result.
    const HRESULT applied = ApplyObject(*child, node->object);
    if (FAILED(applied)) return LeaveOperation(applied);
  }

  // An empty title or a change time of 0 leaves the folder's present value in place.
  if (feed.title.GetLen() != 0) folder.wsname = feed.title;
  if (feedChangeTime != 0) folder.wschangedat = static_cast<int64_t>(feedChangeTime);
  folder.wsmeta1 = feed.userTags;
  folder.SetVornholdWS(ChildrenTrue(feed.encrypted));
  folder.RequireIdMapWS(ChildrenTrue(feed.mapChildNames));
  AnsiStr displayName, documentType;
  folder.GetDisplayInfo(displayName, documentType);
  const ObjPredicateUpdate update{0xC0000000u, folder.IsVornholdWS() ? 0x40000000u : 0u};
  // Goes to the engine directly because the successful end also reports the folder's update and
  // display names, which LeaveOperation is not given.
  return engine_->LeaveWS(hr, &operation_, update, displayName, documentType, false);
}

}  // namespace CX
