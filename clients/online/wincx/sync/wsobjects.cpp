// The store's writes of server objects: creating a document or folder (with its content inline when
// the file-system store handed it over), renaming, writing the user tags, moving, deleting and the
// offline switch of a folder. Each is one request; where the server answers with the object's entry
// the entry takes the server's values, so that the engine sees what the server made of the change.
//
// A race (the object or its folder gone, a move the server cannot place) answers S_FALSE with the
// race flag and leaves the entry as it was.
#include <cstring>

#include "clients/online/wincx/sync/cmisentries.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using Tyvo::SEntry;

constexpr uint32_t kWSObjectsDocument = 100;
const char kWSObjectsXml[] = "text/xml";

// The parsed answer of one request.
class WSObjectsAnswer {
 public:
  WSObjectsAnswer() {
    if (QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &doc_) != S_OK)
      doc_ = nullptr;
  }
  ~WSObjectsAnswer() {
    if (doc_ != nullptr) doc_->Release();
  }
  WSObjectsAnswer(const WSObjectsAnswer&) = delete;
  WSObjectsAnswer& operator=(const WSObjectsAnswer&) = delete;
  QivOssXml::CXmlDocument* Get() const { return doc_; }
  // The document's first child as an object.
  void ReadObject(CmisObject& object) const {
    QivOssXml::CXmlNode* node = nullptr;
    if (doc_ == nullptr || doc_->GetDocumentElement(&node) != S_OK) node = nullptr;
    object.Read(node);
    if (node != nullptr) node->Release();
  }

 private:
  QivOssXml::CXmlDocument* doc_ = nullptr;
};

// The engine's report of a race is a success; the caller still hears S_FALSE.
HRESULT WSObjectsKeepRace(HRESULT left, HRESULT result) { return left == S_OK && result == S_FALSE ? S_FALSE : left; }

}  // namespace

// The sent tags beside what the server kept: one line when they agree, two when they do not.
void WSStore::TraceUserTags(const AnsiStr& sent, const SEntry& entry) {
  if (sent == entry.wsmeta1) {
    TraceLine(FmtArgs("| WS | user tags [%s] assigned", entry.wsmeta1.GetStr()));
    return;
  }
  TraceLine(FmtArgs("| WS | user tags [%s] assigned", sent.GetStr()));
  TraceLine(FmtArgs("| WS | user tags [%s] returned", entry.wsmeta1.GetStr()));
}

HRESULT STDMETHODCALLTYPE WSStore::CreateObject(Tyvo::MonTransaction* tx, const SEntry& parent, SEntry& child,
                                                const AnsiStr& fileText, const AnsiStr& secondText, bool& skip) {
  skip = false;
  if (engine_->IsObjectRoot()) return S_FALSE;
  const bool document = child.fstype == kWSObjectsDocument;
  EnterOperation(document ? kWSKindCreateDocument : kWSKindCreateFolder, tx, child.fsname, child, false);
  const AnsiStr sentTags;
  AnsiStr serverName;
  const AnsiStr body = MakeCreateEntry(child, fileText, sentTags, serverName);
  const AnsiStr url = MakeObjectUrl(parent.wsid, "children");
  AnsiStr response;
  LONG status = 0;
  HRESULT hr = engine_->HttpPostData(tx, operation_.errorTexts[0], url, AnsiStr(kWSObjectsXml), body, response, status,
                                     false, false);
  WSObjectsAnswer answer;
  hr = CheckXmlResponse(hr, status, url, false, body.GetLen(), response, answer.Get(), skip);
  if (SUCCEEDED(hr) && !skip) {
    CmisObject object;
    answer.ReadObject(object);
    hr = ApplyObject(child, object);
    if (serverName != child.wsname)
      TraceLine(FmtArgs("| WS | server name [%s] for [%s]", child.wsname.GetStr(), serverName.GetStr()));
    TraceUserTags(sentTags, child);
  }
  HRESULT left = WSObjectsKeepRace(LeaveOperation(hr), hr);
  // The content went with the creation: it is announced as the upload it was. A race created
  // nothing, so its entry keeps its hash.
  if (!FAILED(left) && !skip && fileText.GetLen() != 0) {
    EnterOperation(kWSKindUpload, tx, child.wsname, child, false);
    child.wsblobhash = secondText;
    left = WSObjectsKeepRace(LeaveOperation(hr), hr);
  }
  return left;
}

HRESULT STDMETHODCALLTYPE WSStore::Rename(Tyvo::MonTransaction* tx, SEntry& child, bool& skip) {
  skip = false;
  if (engine_->IsObjectRoot()) return S_FALSE;
  EnterOperation(child.wstype == kWSObjectsDocument ? kWSKindRenameDocument : kWSKindRenameFolder, tx, child.fsname,
                 child, false);
  AnsiStr serverName;
  const AnsiStr body = MakeRenameEntry(child, serverName);
  const AnsiStr url = MakeObjectUrl(child.wsid, "entry");
  AnsiStr response;
  LONG status = 0;
  HRESULT hr = engine_->HttpPutText(tx, operation_.errorTexts[0], url, AnsiStr(kWSObjectsXml), body, response, status);
  WSObjectsAnswer answer;
  hr = CheckXmlResponse(hr, status, url, false, body.GetLen(), response, answer.Get(), skip);
  if (FAILED(hr) || skip) return WSObjectsKeepRace(LeaveOperation(hr), hr);
  CmisObject object;
  answer.ReadObject(object);
  hr = ApplyObject(child, object);
  if (FAILED(hr)) return LeaveOperation(hr);
  if (serverName != child.wsname)
    TraceLine(FmtArgs("| WS | server name [%s] for [%s]", child.wsname.GetStr(), serverName.GetStr()));
  AnsiStr displayName, documentType;
  child.GetDisplayInfo(displayName, documentType);
  const ObjPredicateUpdate update{0xC0000000u, child.IsVornholdWS() ? 0x40000000u : 0u};
  return engine_->LeaveWS(hr, &operation_, update, displayName, documentType, false);
}

HRESULT STDMETHODCALLTYPE WSStore::UpdateMetadata(Tyvo::MonTransaction* tx, SEntry& child, bool& skip) {
  skip = false;
  if (engine_->IsObjectRoot()) return S_FALSE;
  EnterOperation(kWSKindUserTags, tx, child.fsname, child, false);
  const AnsiStr sentTags = child.wsmeta1;
  const AnsiStr body = MakeUserTagsEntry(sentTags);
  const AnsiStr url = MakeObjectUrl(child.wsid, "entry");
  AnsiStr response;
  LONG status = 0;
  HRESULT hr = engine_->HttpPutText(tx, operation_.errorTexts[0], url, AnsiStr(kWSObjectsXml), body, response, status);
  WSObjectsAnswer answer;
  hr = CheckXmlResponse(hr, status, url, false, body.GetLen(), response, answer.Get(), skip);
  if (SUCCEEDED(hr) && !skip) {
    CmisObject object;
    answer.ReadObject(object);
    hr = ApplyObject(child, object);
    TraceUserTags(sentTags, child);
  }
  return WSObjectsKeepRace(LeaveOperation(hr), hr);
}

HRESULT STDMETHODCALLTYPE WSStore::Move(Tyvo::MonTransaction* tx, const AnsiStr& sourceWsid, SEntry& entry,
                                        const AnsiStr& targetWsid, bool unshare, bool& unreachable) {
  unreachable = false;
  if (engine_->IsObjectRoot()) return S_FALSE;
  const bool document = entry.wstype == kWSObjectsDocument;
  const uint32_t kind = unshare ? (document ? kWSKindRemoveDocument : kWSKindRemoveFolder)
                                : (document ? kWSKindMoveDocument : kWSKindMoveFolder);
  EnterOperation(kind, tx, entry.wsname, entry, false);
  const AnsiStr body = MakeObjectIdEntry(entry.wsid);
  AnsiStr url = MakeObjectUrl(targetWsid, "children");
  url.Append("&sourceFolderId=");
  url.Append(QivGuiBase::EscapeURLId(sourceWsid));
  AnsiStr response;
  LONG status = 0;
  HRESULT hr = engine_->HttpPostData(tx, operation_.errorTexts[0], url, AnsiStr(kWSObjectsXml), body, response, status,
                                     true, false);
  // The answer must be a document; what it says is not needed.
  WSObjectsAnswer answer;
  hr = CheckXmlResponse(hr, status, url, true, body.GetLen(), response, answer.Get(), unreachable);
  return WSObjectsKeepRace(LeaveOperation(hr), hr);
}

HRESULT STDMETHODCALLTYPE WSStore::Delete(Tyvo::MonTransaction* tx, const AnsiStr& parentWsid, const SEntry& entry,
                                          bool& unreachable) {
  unreachable = false;
  if (engine_->IsObjectRoot()) return S_FALSE;
  EnterOperation(entry.wstype == kWSObjectsDocument ? kWSKindRemoveDocument : kWSKindRemoveFolder, tx, entry.wsname,
                 entry, false);
  const AnsiStr url = MakeObjectUrl(entry.wsid, "entry");
  AnsiStr response;
  LONG status = 0;
  HRESULT hr = engine_->HttpDelete(tx, operation_.errorTexts[0], url, parentWsid, response, status);
  hr = CheckTextResponse(hr, status, url, false, 0, response, unreachable);
  return WSObjectsKeepRace(LeaveOperation(hr), hr);
}

HRESULT STDMETHODCALLTYPE WSStore::SetOffline(Tyvo::MonTransaction* tx, const SEntry& entry, bool pinned,
                                              bool& unreachable) {
  unreachable = false;
  if (engine_->IsObjectRoot()) return S_FALSE;
  AnsiStr path("setoffline/");
  path.Append(QivGuiBase::EscapeURLId(entry.wsid));
  path.Append(pinned ? "/1" : "/0");
  EnterOperation(pinned ? kWSKindInclude : kWSKindExclude, tx, entry.wsname, entry, false);
  const AnsiStr url = MakeServiceUrl(path);
  AnsiStr response;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  HRESULT hr = engine_->HttpGetText(tx, operation_.errorTexts[0], url, response, headers, status);
  hr = CheckTextResponse(hr, status, url, false, 0, response, unreachable);
  return WSObjectsKeepRace(LeaveOperation(hr), hr);
}

}  // namespace CX
