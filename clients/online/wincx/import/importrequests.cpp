// The import's server requests and their URLs: see importrequests.h.
#include "clients/online/wincx/import/importrequests.h"

#include <cctype>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/import/importcodes.h"
#include "clients/online/wincx/import/requestpeers.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "plat/clock.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// Builds the URLs, bodies and header lines of an import's server requests and feeds each answer
// back into the shared session. A request fills its source and headers in its constructor and goes
// to the HTTP layer, which calls ResponseLeave with the answer. There the base writer takes the
// answer, a failure is recorded under the session lock, and the import either ends or goes on
// through the IImportRequestPeers object. Matchers lead to the evaluation and, with the last one,
// to MatchingFinished; the collection creator and the uploaders lead to UploadNext. They share the
// session's result and its counters.
constexpr char kImportEncryptWithKey[] = "X-QRN-ENCRYPT: 1025601";
constexpr char kImportEncryptForRoom[] = "X-QRN-ENCRYPT: 7";
constexpr size_t kImportCipherBlock = 100000;

// A prefix test, so "setpdfcontent/O1" counts. MayChunk uses it to keep the upload in one piece
// and ImportFileUploader::ResponseLeave to forgive a refusal, so a prefix added here changes both.
bool ImportRequestIsPdfPath(const AnsiStr& methodPath) {
  return methodPath.HasPrefix("setpdfcontent") || methodPath.HasPrefix("setconversioncontent");
}

// "tz=" in either case at the start of a parameter.
bool ImportRequestIsTimeZone(const char* parameter, size_t length) {
  // The length is tested first because the parameter is a slice of a longer query: a shorter one
  // would be compared with the text behind it. "TZ=120" matches, "tzx=1" fails at the third
  // character. The casts keep bytes above 127 from reaching tolower as negative values.
  return length >= 3 && std::tolower(static_cast<unsigned char>(parameter[0])) == 't' &&
         std::tolower(static_cast<unsigned char>(parameter[1])) == 'z' && parameter[2] == '=';
}

// Holds a reference of the XML library's kind and releases it.
template <class T>
class ImportXmlRef {
 public:
  ImportXmlRef() = default;
  // A copy would release the same reference a second time.
  ImportXmlRef(const ImportXmlRef&) = delete;
  ImportXmlRef& operator=(const ImportXmlRef&) = delete;
  ~ImportXmlRef() { Reset(); }
  // Gives up the reference held so far before handing out the address, so a call that fills it
  // loses nothing, and one that fails without writing leaves the holder empty.
  T** Out() {
    Reset();
    return &object_;
  }
  T* Get() const { return object_; }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace

// ---- URLs -------------------------------------------------------------------------------------

AnsiStr AppendImportUrlArgs(const CommonImport& session, const AnsiStr& url) {
  if (session.urlArgs.GetLen() == 0) return url;
  // A method path may bring its own query: "importcontent?x=2" goes on with
  // "&vappquerystring=true", a plain path with "?vappquerystring=true".
  AnsiStr out = url + (url.Contains('?') ? "&" : "?") + "vappquerystring=true";
  // The session's arguments may start with "&" or not: "a=1" and "&a=1" both end as
  // "vappquerystring=true&a=1".
  if (!session.urlArgs.HasPrefix('&')) out += "&";
  return out + session.urlArgs;
}

AnsiStr GetImportDavRoot(const CommonImport& session) {
  const unsigned at = session.davBase.Find("webdav/");
  return session.davBase.GetHead(at);
}

// The first rule that fits decides: a conflict object's address, then the place in the WebDAV tree
// for an item without method path, then the second method path, then the first. Without an item
// the session's address is returned as it is, with no arguments added.
AnsiStr GetImportItemUrl(const CommonImport& session, const ImportSourceItem* item) {
  if (item == nullptr) return session.davUrl;
  AnsiStr url;
  if (item->conflictObjectAddress.GetLen() > 0) {
    url = GetImportDavRoot(session) + "qrndav/DAV?OBJ=" + item->conflictObjectAddress;
  } else if (!item->HasMethodPath()) {
    url = item->container.GetLen() > 0 ? session.davBase + item->container + "/" + item->relativePath
                                       : session.davUrl + item->relativePath;
  } else {
    url = GetImportDavRoot(session) + (item->secondMethodPath.GetLen() > 0 ? item->secondMethodPath : item->methodPath);
  }
  return AppendImportUrlArgs(session, url);
}

AnsiStr GetImportConflictUrl(const CommonImport& session, ImportSourceItem* item) {
  if (item == nullptr) return session.davUrl;
  // Set even when a conflict address decides the URL below. The former method path is gone
  // afterwards, so GetImportItemUrl gives another address for this item from here on.
  item->SetMethodPath(AnsiStr("importconflict"));
  AnsiStr url;
  if (item->conflictObjectAddress.GetLen() > 0) {
    url = GetImportDavRoot(session) + "qrndav/DAV?OBJ=" + item->conflictObjectAddress;
  } else {
    url = GetImportDavRoot(session) + item->methodPath;
    // The sub id counts only below a workspace: W1 and S2 give "importconflict/W1/S2", S2 without
    // a workspace gives plain "importconflict".
    if (session.workspaceId.GetLen() > 0) {
      url += AnsiStr("/") + session.workspaceId;
      if (session.subId.GetLen() > 0) url += AnsiStr("/") + session.subId;
    }
  }
  return AppendImportUrlArgs(session, url);
}

AnsiStr GetImportMetadataUrl(const CommonImport& session, const ImportSourceItem* item) {
  if (item == nullptr) return session.davUrl;
  AnsiStr address = item->objectAddress;
  // Looks one level up only. Without an address there either, the path ends at "setmailmetadata/".
  if (address.GetLen() == 0 && item->parent != nullptr) address = item->parent->objectAddress;
  // The session's arguments are appended first and the finished URL is then taken apart, so that a
  // time zone among them is found. The URL is put together again without its fragment:
  // "a=1&tz=60#frag" ends at "tz=0".
  const AnsiStr url = AppendImportUrlArgs(session, GetImportDavRoot(session) + "setmailmetadata/" + address);
  const QivGuiBase::UriReference uri(url);
  AnsiStr out = uri.GetScheme() + "://" + uri.GetAuthority() + uri.GetPath() + "?";
  const AnsiStr query = uri.GetQuery();
  const char* text = query.GetStr();
  const size_t length = query.GetLen();
  bool replaced = false;
  size_t start = 0;
  // Splitting "" gives one empty parameter, so a URL without arguments gets "?&tz=0".
  while (true) {
    size_t end = start;
    while (end < length && text[end] != '&') ++end;
    // start is 0 for the first parameter alone, so the separators return between the parameters
    // and not in front of them.
    if (start > 0) out += "&";
    // Each time-zone parameter is replaced where it stands, so "TZ=120&b=2" becomes "tz=0&b=2".
    // The flag only keeps a further one from being appended.
    if (ImportRequestIsTimeZone(text + start, end - start)) {
      out += "tz=0";
      replaced = true;
    } else {
      out += AnsiStr(text + start, static_cast<unsigned>(end - start));
    }
    // Tested after the copy, so a query ending in "&" gets one more round with an empty parameter
    // and keeps its last "&".
    if (end >= length) break;
    start = end + 1;
  }
  if (!replaced) out += "&tz=0";
  return out;
}

// The blanks between the elements are part of what is sent, and the tests compare the body byte
// for byte. The qrn prefix is bound to kQrnDavNamespace, the other properties belong to "DAV:".
AnsiStr ImportPropFindBody() {
  return AnsiStr("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">  <D:prop xmlns:qrn=\"") +
         kQrnDavNamespace +
         "\">    <D:displayname /><qrn:QOZSYSTEM_1_1_objaddress /><D:iscollection /><D:creationdate />"
         "<D:getlastmodified /><D:getcontentlength />  </D:prop></D:propfind>";
}

// ---- The shared part ----------------------------------------------------------------------------

template <class Provider>
ImportRequest<Provider>::ImportRequest(CommonImport* session, ImportSourceItem* item) : session_(session), item_(item) {
  // Balanced by the Release in the destructor. The item gets no reference: item_ is a plain
  // pointer, so the item must live until the answer has been taken.
  session_->AddRef();
}

template <class Provider>
ImportRequest<Provider>::~ImportRequest() {
  session_->Release();
}

template <class Provider>
void ImportRequest<Provider>::RecordResult(HRESULT code, const AnsiStr& message) {
  // The first failure stays: a later one does not replace its code and message. Test and set are
  // two steps, which is why the callers hold the session lock.
  if (FAILED(code) && !session_->HasFailed()) session_->result.Set(code, message);
}

template <class Provider>
void ImportRequest<Provider>::FailImport() {
  // Several requests may fail one after the other, but only the first gets past this line, so the
  // caller is told once.
  if (session_->answered) return;
  session_->AnswerAndEnd();
}

template <class Provider>
AnsiStr ImportRequest<Provider>::AnswerError() const {
  const WellknownResponseHeaders& head = Answer();
  // A status below 300 can carry an error too, in the detail header. The callers only ask whether
  // this text is empty; the answer itself reaches the result through SetFromResponse.
  return head.status >= 300 ? head.errorText : head.errorDetail;
}

template <class Provider>
HRESULT ImportRequest<Provider>::SessionState() const {
  // A recorded failure goes before the abort, so an aborted session that had already failed still
  // reports the failure's code.
  if (FAILED(session_->result.result)) return session_->result.result;
  return session_->aborted ? E_ABORT : S_OK;
}

// The member bodies are in this source file, so each provider in use needs its instantiation here;
// a request over another provider would not link.
template class ImportRequest<IOTextReader>;
template class ImportRequest<IOFileReader>;

template <class Provider>
ImportMatcher<Provider>::ImportMatcher(CommonImport* session, ImportSourceItem* item)
    : ImportRequest<Provider>(session, item) {
  // May block until a slot is free. Each flag is set only after its step, so the destructor gives
  // back just what was taken.
  session->AcquireMatcherSlot();
  holdsSlot_ = true;
  if (item != nullptr) {
    // Counted when built, not when sent: with two matchers built before the first answer the count
    // is 2, and the first answer does not end the matching.
    session->pendingMatches.fetch_add(1, std::memory_order_acq_rel);
    counted_ = true;
  }
}

// Runs before the base destructor drops the session reference, so the session is still there for
// both calls. After a normal answer both flags are already cleared and nothing happens here.
template <class Provider>
ImportMatcher<Provider>::~ImportMatcher() {
  // A matcher that never had its answer (its submission failed) must not hold up the others.
  ReleaseGate();
  CountOut();
}

template <class Provider>
void ImportMatcher<Provider>::ReleaseGate() {
  if (!holdsSlot_) return;
  holdsSlot_ = false;
  this->session_->ReleaseMatcherSlot();
}

template <class Provider>
bool ImportMatcher<Provider>::CountOut() {
  if (!counted_) return false;
  counted_ = false;
  // fetch_sub returns the value before the subtraction, so 1 means the count has just reached
  // zero. With two outstanding matchers the first gets 2 and returns false, the second gets 1 and
  // returns true.
  return this->session_->pendingMatches.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

template class ImportMatcher<IOTextReader>;
template class ImportMatcher<IOFileReader>;

template <class Provider>
int ImportUploadRequest<Provider>::GetImplicitLockMode() {
  return GetImportRequestPeers().GetLockMode(*this->session_, this->item_);
}

template class ImportUploadRequest<IOTextReader>;
template class ImportUploadRequest<IOFileReader>;

// ---- The file-system matcher --------------------------------------------------------------------

ImportMatcherFilesys::ImportMatcherFilesys(CommonImport* session, ImportSourceItem* item, int depth)
    : ImportMatcher<IOTextReader>(session, item), depth_(depth) {
  SetSource(ImportPropFindBody());
  AddHeader(AnsiStr("X-QRN-ISDRAGDROPIMPORT: true"));
  // Any depth other than 0 is sent as 1, so the server is not asked for a whole tree.
  AddHeader(AnsiStr(depth == 0 ? "Depth: 0" : "Depth: 1"));
}

// Offers each element below the root to the peers' ReadMatch, which decides whether it becomes a
// match. A root without children is a readable answer with no matches; false is kept for a body
// that could not be loaded or has no root element.
bool ImportMatcherFilesys::ReadMultistatus() {
  ImportXmlRef<QivOssXml::CXmlDocument> document;
  if (FAILED(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8,
                                             document.Out())) ||
      FAILED(document.Get()->LoadFromStr(GetText().GetStr(), QivOssXml::XmlLibEncodingUtf8))) {
    return false;
  }
  ImportXmlRef<QivOssXml::CXmlNode> root;
  if (document.Get()->GetDocumentElement(root.Out()) != S_OK || root.Get() == nullptr) return false;
  IImportRequestPeers& peers = GetImportRequestPeers();
  ImportXmlRef<QivOssXml::CXmlNode> node;
  if (root.Get()->GetFirstChild(node.Out()) != S_OK) return true;
  while (node.Get() != nullptr) {
    if (node.Get()->GetKind() == QivOssXml::XmlNodeElement) {
      ImportMatch match;
      if (peers.ReadMatch(*session_, *node.Get(), match)) matches_.push_back(match);
    }
    // The sibling goes into a pointer of its own first, because node.Out() releases the current
    // node, which is still needed for the call. The holder then takes over the new reference; null
    // ends the loop.
    QivOssXml::CXmlNode* next = nullptr;
    if (node.Get()->GetNextSibling(&next) != S_OK) next = nullptr;
    *node.Out() = next;
  }
  return true;
}

HRESULT ImportMatcherFilesys::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, result, message);
  // The slot is given back before the session lock is asked for. A thread may hold that lock while
  // it waits at the gate for a slot, and the two would otherwise wait for each other.
  ReleaseGate();
  const uint32_t status = Answer().status;
  // Nothing at that path, or (at the item itself) a conflict the server gave no reason for: the item
  // is new, and the matching of the others goes on.
  const bool nothingThere = status == 404 || (depth_ == 0 && status == 409 && Answer().errorDetail.GetLen() == 0);
  if (nothingThere) {
    message = AnsiStr();
    result = S_OK;
  }
  // The lock is recursive, so the peers called below may take it again on this thread.
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  RecordResult(result, message);
  // A 409 with a reason, such as "Name not allowed", ends up here, as does any 409 at depth 1.
  if (!nothingThere && AnswerError().GetLen() > 0) session_->result.SetFromResponse(result, Answer(), AnsiStr());
  // Also true when another request has failed in the meantime: this answer is then dropped without
  // evaluation, and the destructor lowers the count.
  if (session_->HasFailed()) {
    FailImport();
    return SessionState();
  }
  // Only a 207 carries a list. Any other status that got this far, such as 200 with the body
  // "fine", goes on with no matches.
  if (status == 207 && !ReadMultistatus()) {
    // Taking an unreadable answer for "nothing there" would overwrite what the server holds.
    session_->result.Set(E_FAIL, AnsiStr("The server's answer to the search of ") +
                                     (item_ != nullptr ? item_->relativePath : session_->davUrl) + " could not be read");
    FailImport();
    return SessionState();
  }
  GetImportRequestPeers().EvaluateMatches(*session_, item_, depth_, status, matches_);
  // Counted out after the evaluation, so that matchers built for an item during it are already in
  // the count and the matching does not end too early.
  if (CountOut()) GetImportRequestPeers().MatchingFinished(*session_);
  return SessionState();
}

// ---- The contact matcher -------------------------------------------------------------------------

ImportMatcherContact::ImportMatcherContact(CommonImport* session, ImportSourceItem* item)
    : ImportMatcher<IOFileReader>(session, item) {
  // The file is the item's own, hence false: it is not removed after the request, unlike the
  // encrypted copy in ImportFileUploader::PrepareContent.
  if (item != nullptr) SetSource(item->path, session->ownerKey, false);
}

HRESULT ImportMatcherContact::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, result, message);
  ReleaseGate();
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  RecordResult(result, message);
  // No status is forgiven here, neither 404 nor 409: the search is a POST to a fixed address, not
  // a look at a path that may be missing.
  if (Answer().status != 200 && AnswerError().GetLen() > 0) {
    session_->result.SetFromResponse(result, Answer(), item_ != nullptr ? item_->relativePath : AnsiStr());
    FailImport();
    return SessionState();
  }
  if (session_->HasFailed()) {
    FailImport();
    return SessionState();
  }
  if (item_ != nullptr) {
    GetImportRequestPeers().TakeContactResult(*session_, *item_, Answer().conflictObject,
                                              Answer().conflictObjectReadOnly, Answer().enforceNewObject);
    if (CountOut()) GetImportRequestPeers().MatchingFinished(*session_);
  }
  return SessionState();
}

// ---- The collection creator ----------------------------------------------------------------------

ImportCollectionCreator::ImportCollectionCreator(CommonImport* session, ImportSourceItem* item)
    : ImportRequest<IOTextReader>(session, item) {
  SetSource(AnsiStr("<mkcol />"));
  AddHeader(AnsiStr("X-QRN-ISDRAGDROPIMPORT: true"));
  if (item != nullptr && item->doNotShare) AddHeader(AnsiStr("X-QRN-DONOTSHARE: true"));
}

HRESULT ImportCollectionCreator::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, result, message);
  const uint32_t status = Answer().status;
  // The folder exists already: its children go below it.
  if (status == 405) {
    message = AnsiStr();
    result = S_OK;
  }
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  RecordResult(result, message);
  const AnsiStr name = item_ != nullptr ? item_->relativePath : AnsiStr();
  // A 405 can still bring an error text, which would undo the success set above, so it is left out
  // here too.
  if (status != 405 && AnswerError().GetLen() > 0) session_->result.SetFromResponse(result, Answer(), name);
  if (item_ != nullptr && Answer().objectAddress.GetLen() > 0) item_->objectAddress = Answer().objectAddress;
  if (session_->HasFailed()) {
    session_->result.SetFromResponse(session_->result.result, Answer(), item_ != nullptr ? item_->path : AnsiStr());
    FailImport();
    return SessionState();
  }
  IImportRequestPeers& peers = GetImportRequestPeers();
  if (item_ != nullptr && item_->doNotShare) {
    // The base handed on for the children is the folder's own address in brackets, such as "[D1]",
    // or the session's davTail when the server named no address. It therefore has to come after
    // the address was taken from the answer.
    peers.PropagateContainer(*item_, item_->objectAddress.GetLen() > 0
                                         ? AnsiStr("[") + item_->objectAddress + "]"
                                         : session_->davTail);
  }
  // The next item's method path is completed before UploadNext, since GetImportItemUrl builds the
  // address from it.
  if (ImportSourceItem* next = peers.NextUploadItem(*session_)) peers.CompleteMethodPath(*session_, *next);
  if (item_ != nullptr) session_->UpdateProgress(item_, true);
  peers.UploadNext(*session_, const_cast<MonTransaction*>(transaction));
  return SessionState();
}

// ---- The file uploader ---------------------------------------------------------------------------

ImportFileUploader::ImportFileUploader(CommonImport* session, ImportSourceItem* item)
    : ImportUploadRequest<IOFileReader>(session, item) {
  if (item == nullptr) return;
  if (item->noContent) {
    SetNoBody(true);
  } else {
    SetSource(item->path, session->ownerKey, false);
  }
  AddHeader(AnsiStr("X-QRN-SETFIELDS: false"));
  AddHeader(AnsiStr("X-QRN-ISDRAGDROPIMPORT: true"));
  if (item->enforceNewObject) AddHeader(AnsiStr("X-QRN-ENFORCENEWOBJECT: true"));
  if (item->makeUniqueName) AddHeader(AnsiStr("X-QRN-MAKEUNIQUENAME: true"));
  // A matched object updated in place keeps its sharing.
  if (item->doNotShare && (!item->hasMatch || !item->include)) AddHeader(AnsiStr("X-QRN-DONOTSHARE: true"));
  if (QivGuiBase::IsValidDateTime(item->modifiedAt)) {
    AddHeader(AnsiStr("X-QRN-MODIFIEDAT: ") + QivGuiBase::DateTime2ISOStr(item->modifiedAt, nullptr, nullptr));
  }
  if (session->encryptionKey.GetLen() > 0) AddHeader(AnsiStr(kImportEncryptWithKey));
  if (session->encryption) AddHeader(AnsiStr(kImportEncryptForRoom));
  // A constructor cannot return a failure, so it is kept: PrepareContent returns it before
  // anything is sent, and ResponseLeave reports the message.
  if (session->encryptionKey.GetLen() > 0 && !InitCipherStream(Cipher(), true, session->encryptionKey, kImportCipherBlock)) {
    prepareResult_ = E_FAIL;
    prepareMessage_ = AnsiStr("The encryption of ") + item->relativePath + " could not be set up";
  }
  session->result.file = item->path;
  if (item->parent != nullptr) session->result.reportFile = item->parent->path;
  session->UpdateProgress(item, false);
  item->uploadStart = GetTickCount();
}

HRESULT ImportFileUploader::ProvideData(LONG length, void* buffer) {
  // Asked at each read of the file, so an abort stops a long upload between two blocks and not
  // only at its end.
  if (IsCancelled()) return E_ABORT;
  return IOFileReader::ProvideData(length, buffer);
}

HRESULT ImportFileUploader::PrepareContent(const MonTransaction*) {
  if (FAILED(prepareResult_) || item_ == nullptr) return prepareResult_;
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  AnsiStr content;
  // The result is kept for ResponseLeave. Empty content means that the item's own file stays the
  // source.
  prepareResult_ = GetImportRequestPeers().PrepareContent(*session_, *item_, prepareMessage_, content);
  // The encrypted copy is the request's: removed, and unregistered from the session's key, after it.
  if (SUCCEEDED(prepareResult_) && content.GetLen() != 0) SetSource(content, session_->ownerKey, true);
  return prepareResult_;
}

void ImportFileUploader::OnProgress(int64_t sent, int64_t total) {
  // The answer's body reports through the same hook: only the bytes of the file count as sent.
  if (item_ == nullptr || sent != IOFileReader::done || total != IOFileReader::total) return;
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  session_->ReportUploadBytes(item_, sent);
}

void ImportFileUploader::OnStatusText(const AnsiStr& text) {
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  session_->SetItemStatus(item_, false, text);
}

bool ImportFileUploader::MayChunk() const { return item_ == nullptr || !ImportRequestIsPdfPath(item_->methodPath); }

HRESULT ImportFileUploader::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, result, message);
  // Judged by the item's method path again, so that path must not change between sending and
  // answer.
  const bool pdf = item_ != nullptr && ImportRequestIsPdfPath(item_->methodPath);
  // A PDF or converted content that the server refuses never stops the import.
  if (FAILED(result) && pdf) {
    message = AnsiStr();
    result = S_OK;
  }
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  RecordResult(result, message);
  // Lowered for each answer, before any early return. The uploader itself never raises the
  // counter; that belongs to whoever starts the upload.
  session_->runningOperations.fetch_sub(1, std::memory_order_acq_rel);
  if (item_ != nullptr && Answer().objectAddress.GetLen() > 0) item_->objectAddress = Answer().objectAddress;
  if (!pdf && AnswerError().GetLen() > 0) {
    session_->result.SetFromResponse(result, Answer(), item_ != nullptr ? item_->relativePath : AnsiStr());
  }
  // Comes before the general check, because RecordResult may already have stored another code or
  // message for the same cause. A preparation that failed with E_ACCESSDENIED ends as E_FAIL with
  // its own message, and this holds for PDF content as well.
  if (FAILED(prepareResult_)) {
    session_->result.Set(E_FAIL, prepareMessage_);
    FailImport();
    return prepareResult_;
  }
  if (session_->HasFailed()) {
    session_->result.SetFromResponse(session_->result.result, Answer(), item_ != nullptr ? item_->path : AnsiStr());
    FailImport();
    return SessionState();
  }
  IImportRequestPeers& peers = GetImportRequestPeers();
  if (item_ != nullptr) item_->uploadTime = GetTickCount() - item_->uploadStart;
  if (ImportSourceItem* next = peers.NextUploadItem(*session_)) {
    peers.CompleteMethodPath(*session_, *next);
    // The rate of the file just sent becomes the next item's starting value; this item's upload
    // time is set before the rate is asked for.
    if (item_ != nullptr) next->transferRate = peers.GetTransferRate(*item_);
    session_->UpdateProgress(next, false);
  }
  peers.UploadNext(*session_, const_cast<MonTransaction*>(transaction));
  return SessionState();
}

// ---- The metadata uploader -----------------------------------------------------------------------

ImportMetadataUploader::ImportMetadataUploader(CommonImport* session, ImportSourceItem* item)
    : ImportUploadRequest<IOTextReader>(session, item) {
  if (item != nullptr) {
    AnsiStr json;
    bool written = false;
    {
      // The block ends the builder's life before the string is used as the request's body.
      QivGuiBase::AnsiStrBuilder builder(json);
      QivGuiBase::JSONFormatter formatter;
      written = formatter.Format(builder, QivGuiBase::Val(item->metadata));
    }
    if (written) {
      SetSource(json);
      SetContentType(AnsiStr("application/json"));
    } else {
      Trace(kTraceInfo, AnsiStr("|IMPORT|metadata not written as JSON, sent without body|") + item->relativePath);
    }
  }
  AddHeader(AnsiStr("X-QRN-ISDRAGDROPIMPORT: true"));
}

HRESULT ImportMetadataUploader::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, result, message);
  std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
  RecordResult(result, message);
  if (AnswerError().GetLen() > 0) {
    session_->result.SetFromResponse(result, Answer(), item_ != nullptr ? item_->relativePath : AnsiStr());
  }
  if (session_->HasFailed()) {
    session_->result.SetFromResponse(session_->result.result, Answer(), item_ != nullptr ? item_->path : AnsiStr());
    FailImport();
    return SessionState();
  }
  IImportRequestPeers& peers = GetImportRequestPeers();
  // Neither runningOperations nor the progress is touched here, unlike in the file uploader.
  if (ImportSourceItem* next = peers.NextUploadItem(*session_)) peers.CompleteMethodPath(*session_, *next);
  peers.UploadNext(*session_, const_cast<MonTransaction*>(transaction));
  return SessionState();
}

}  // namespace CX
