// The lock, relock and unlock of a document, the lock answer and the rescue of lost work: see
// lockers.h.
#include "clients/online/wincx/opening/finalize.h"
#include "clients/online/wincx/opening/lockers.h"

#include <new>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/projectfiles.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/uitexts.h"
#include "plat/urlmon.h"
#include "qiv/etc/cmiscli/cmis/infoset.h"
#include "qiv/gui/gui/native/natselect.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

namespace CX {
namespace {

using Monitoring::MonTransaction;
using QivGuiBase::AnsiStr;

// Runs each lock operation on a document as one object: a start function creates it, its
// constructor prepares the body and the token header, and ResponseLeave later judges the answer.
// The object works on its own copy of the entry, so what the answer brings is recorded through
// that copy. ResponseLeave calls the base class first, builds the result from it, finishes the
// operation and reports to bulletin and log; FinalizeDocument comes last, since it takes away the
// entry's key and files. A granted lock leads on to a download, and a lost document to a copy of
// the local work.
constexpr const char kDav[] = "DAV:";
constexpr const char* kWellknownErrorIds[] = {"QOZ.1.1001.1.115747", "QOZ.1.1.1.505", "QOZ.1.1.1.5981",
                                              "QOZ.1.1.1.6876", "QOZ.1.1.1.507"};

AnsiStr Text(int32_t row, const char* english) { return GetText(row, AnsiStr(english)); }

// The child element of the local name in the DAV: namespace; null when there is none.
QivOssXml::CXmlNode* Child(QivOssXml::CXmlNode* parent, const char* name) {
  // Accepting a null parent lets ParseLockDiscovery walk from lockdiscovery down to href without a
  // check at each level; one missing element makes the rest null.
  if (parent == nullptr) return nullptr;
  QivOssXml::CXmlNode* child = nullptr;
  // Compared with S_OK rather than tested with SUCCEEDED, so that S_FALSE, which is a success
  // code, also counts as no child.
  if (parent->GetChildElement(name, kDav, &child) != S_OK) return nullptr;
  return child;
}

// Owns one reference to a node, or none, and gives it back at the end of the scope. A copy would
// release the same reference twice, so the holds are constructed in place and not passed on.
struct NodeHold {
  QivOssXml::CXmlNode* node;
  ~NodeHold() {
    if (node != nullptr) node->Release();
  }
};

// A null node gives an empty text, which the caller treats the same as an empty element.
AnsiStr TextOf(QivOssXml::CXmlNode* node) {
  AnsiStr text;
  if (node != nullptr) node->GetText(text);
  return text;
}

// Parses the answer a second time just for the trace. Failures here end the tracing quietly and
// have no influence on the lock's result.
void TraceAnswer(const AnsiStr& response) {
  QivOssXml::CSaxReader* reader = nullptr;
  if (FAILED(QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader)))
    return;
  auto* logger = new (std::nothrow) QivCmisCli::InfosetLogger("LOCK");
  if (logger != nullptr) {
    reader->SetContentHandler(logger);
    reader->Parse(response.GetStr());
    // The handler is detached before the logger is released, so the reader is not left with a
    // pointer to an object that may be gone.
    reader->SetContentHandler(nullptr);
    logger->Release();
  }
  reader->Release();
}

// Accepts digits only, so signs and blanks are refused, and writes value only on success. Ten
// digits at most keep the 64-bit sum from overflowing; 4294967296 passes that length test and is
// stopped by the range check after the loop.
bool IsUnsignedDecimal(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

// The end of a failed operation on the bulletin: display time 120, the text and the message.
void FeedFailure(IDownloadContext* context, const DocEntry& entry, const DocResult& result, const AnsiStr& text) {
  context->FeedBulletin(entry.bulletin.id, 120, text, result.message, result.kind == kDocResultWarning);
}

// The entry decides, from the kind and the text together, whether this message goes to the log.
void LogIfAllowed(const DocEntry& entry, const DocResult& result, const AnsiStr& text) {
  if (entry.ShouldLogMessage(static_cast<uint32_t>(result.kind), text))
    LogMessage(nullptr, static_cast<uint32_t>(result.kind), text, false);
}

// The result of a lock answer: status, message, response head; state 20 is logged at once.
DocResult TakeResult(HRESULT received, const AnsiStr& message, const WellknownResponseHeaders& head,
                     const DocEntry& entry) {
  DocResult result;
  // The transport's status goes in first, because SetFromResponse then starts from that result
  // together with the response head.
  result.Set(received, message);
  result.SetFromResponse(result.result, head, entry.GetDisplayName());
  if (result.kind == kDocResultWarning) LogMessage(nullptr, kDocResultWarning, result.message, false);
  return result;
}

// Without a token no header is added, which is what makes a first LOCK differ from a renewal: only
// the renewal carries "If: (<token>)".
void AddTokenLine(IOBase& request, const char* form, const AnsiStr& token) {
  if (token.GetLen() == 0) return;
  request.AddRequestHeader(QivGuiBase::FmtArgs(form, token.GetStr()));
}

}  // namespace

// The outputs are cleared first and filled only when both token and timeout are valid, so a
// refused answer leaves an empty token and timeout 0. On success the result is returned as it came
// in, so the caller must pass one that has not failed.
HRESULT ParseLockDiscovery(const AnsiStr& response, AnsiStr& token, uint32_t& timeout, DocResult& result) {
  token.Clear();
  timeout = 0;
  TraceAnswer(response);
  AnsiStr candidate, timeoutText;
  QivOssXml::CXmlDocument* document = nullptr;
  if (SUCCEEDED(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8,
                                                &document))) {
    if (SUCCEEDED(document->LoadFromStr(response.GetStr(), QivOssXml::XmlLibEncodingUtf8)) &&
        SUCCEEDED(document->AddNamespace("D", kDav))) {
      QivOssXml::CXmlNodeList* list = nullptr;
      int count = 0;
      QivOssXml::CXmlNode* discovery = nullptr;
      // The prefix D in the query is the one bound to the DAV: namespace just above; an answer may
      // use another prefix for that namespace. Only the first match is read.
      if (SUCCEEDED(document->SelectNodes("//D:lockdiscovery", &list)) && list != nullptr &&
          SUCCEEDED(list->GetCount(count)) && count > 0)
        list->GetItem(0, &discovery);
      if (list != nullptr) list->Release();
      // These holds end with the enclosing block, so the nodes are released before the document
      // is.
      const NodeHold hold{discovery};
      const NodeHold active{Child(discovery, "activelock")};
      const NodeHold lockToken{Child(active.node, "locktoken")};
      const NodeHold href{Child(lockToken.node, "href")};
      candidate = TextOf(href.node);
      const NodeHold timeoutNode{Child(active.node, "timeout")};
      timeoutText = TextOf(timeoutNode.node);
    }
    document->Release();
  }
  // Unparsable XML, a missing lockdiscovery and an empty href all arrive here with an empty
  // candidate and share this message. The token is checked before the timeout, so it is the one
  // reported when both are missing.
  if (candidate.GetLen() == 0) {
    result.Set(MK_E_SYNTAX, AnsiStr("No lock token provided by the server."));
    return result.result;
  }
  // The timeout is split at its hyphens: "Second-3600" gives "Second" and "3600", "Second-" gives
  // "Second" and an empty part, "Infinite" gives a single part. An empty text gives no parts at
  // all, which selects the message about a missing timeout.
  std::vector<std::string> parts;
  const std::string whole(timeoutText.GetStr(), timeoutText.GetLen());
  if (!whole.empty()) {
    size_t at = 0;
    for (;;) {
      const size_t hyphen = whole.find('-', at);
      parts.push_back(whole.substr(at, hyphen == std::string::npos ? std::string::npos : hyphen - at));
      if (hyphen == std::string::npos) break;
      at = hyphen + 1;
    }
  }
  uint32_t seconds = 0;
  if (parts.empty()) {
    result.Set(MK_E_SYNTAX, AnsiStr("No lock timeout provided by the server."));
  } else if (!AnsiStr(parts[0].c_str()).IsEqual("Second", true)) {
    result.Set(MK_E_SYNTAX, QivGuiBase::FmtArgs("Lock timeout specification [%s]: invalid unit [%s].", whole.c_str(),
                                                parts[0].c_str()));
  } else if (parts.size() < 2 || !IsUnsignedDecimal(parts[1], seconds)) {
    result.Set(MK_E_SYNTAX, QivGuiBase::FmtArgs("Lock timeout specification [%s] is invalid.", whole.c_str()));
  } else {
    // Short timeouts are raised: 5 becomes 10, while 3600 stays as it is.
    timeout = seconds < 10 ? 10 : seconds;
    token = candidate;
  }
  return result.result;
}

// Compares the whole id, so a shorter id that is merely a prefix of a listed one does not match.
// The relocker and the unlocker use the answer to decide whether the entry has to end.
bool IsWellknownErrorId(const DocResult& result) {
  for (const char* id : kWellknownErrorIds)
    if (result.errorId.IsEqual(AnsiStr(id))) return true;
  return false;
}

// Reserves a free name in the target folder first and then fills it, so an earlier rescue of the
// same name is kept. When the filling fails, the reserved name is removed again; message is
// written only after the copy succeeded.
bool RescueLocalCopy(const MonTransaction&, const AnsiStr& displayName, const AnsiStr& workingPath, AnsiStr& message) {
  const AnsiStr target = GetRecoveredDocumentsDirectory();
  if (target.GetLen() == 0 || workingPath.GetLen() == 0) return false;
  const QivGuiBase::Directory folder(target);
  AnsiStr copy;
  const QivGuiBase::Directory work(workingPath);
  if (work.ExistsAsDirectory()) {
    QivGuiBase::Directory unique;
    if (!folder.CreateUnique(unique, work.GetTail(), nullptr, nullptr, nullptr)) return false;
    QivGuiBase::File archive;
    // A folder is copied by way of an archive: packed into a file of its own in the target folder,
    // then unpacked into the reserved directory. The chain stops at the first step that fails.
    bool ok = folder.CreateUnique(archive, AnsiStr("rescue.zip"), nullptr, nullptr, nullptr) &&
              SUCCEEDED(CompressDirectory(work.GetName(), archive.GetName())) &&
              SUCCEEDED(ExtractArchive(archive.GetName(), unique.GetName()));
    // The archive is only a means of transport and goes on success as well as on failure.
    if (archive.IsValid()) archive.Remove(true);
    if (!ok) {
      unique.Remove(true, true);
      return false;
    }
    copy = unique.GetName();
  } else {
    const QivGuiBase::File source(workingPath);
    if (!source.ExistsAsFile()) return false;
    QivGuiBase::File unique;
    // The free name is reserved by an empty file, which the copy then fills.
    if (!folder.CreateUnique(unique, source.GetTail(), nullptr, nullptr, nullptr)) return false;
    if (!source.Copy(unique, false)) {
      unique.Remove(true);
      return false;
    }
    copy = unique.GetName();
  }
  message = QivGuiBase::SimpleQuote(displayName);
  message += ": ";
  // The whole path: the cut that display names get in texts would hide where the copy is.
  std::string moved = Text(254, "Moved to %1$s").GetStr();
  // The placeholder is four characters long, hence the 4 in the replacement. A text without it is
  // used unchanged.
  const size_t slot = moved.find("%1$s");
  if (slot != std::string::npos) moved.replace(slot, 4, QivGuiBase::SimpleQuote(copy).GetStr());
  message += AnsiStr(moved.c_str());
  LogMessage(nullptr, kDocResultWarning, message, false);
  QivGuiBase::ReportEventA(GetProductDisplayName(), message, QivGuiBase::ReportModeFull,
                           QivGuiBase::ReportEventWarning, QivGuiBase::ReportCategoryApplication, false);
  return true;
}

// ---- The locker ---------------------------------------------------------------------------------

DocumentLocker::DocumentLocker(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                               const AnsiStr& callback, const DocEntry& entry, const KroBase::WsContext& workspace)
    : operation_(AnsiStr("lock"), entry.keyName, entry.objectKey),
      entry_(entry),
      ownerKey_(ownerKey),
      context_(context),
      callback_(callback),
      workspace_(workspace) {
  // The operation starts and the bulletin appears during construction, before the request is sent.
  // ShowBulletin is called on the member copy, whose bulletin id the later feeds and closes use.
  operation_.Start();
  entry_.ShowBulletin(Text(427, "Requesting lock"));
  SetSource(AnsiStr(kLockInfoText));
  // The cast picks the request half of the pair, because the header belongs to what is sent.
  AddTokenLine(static_cast<IOTextReader&>(*this), "If: (<%s>)", entry_.lockToken);
}

// Turns a granted lock into a registered one and then starts the load it was taken for. A failure
// at any step, including the start of the load, lands in the same result and goes through the
// common ending below.
HRESULT DocumentLocker::ResponseLeave(const MonTransaction* transaction, HRESULT status, AnsiStr& message) {
  const HRESULT received = IOTextWriter::ResponseLeave(transaction, status, message);
  DocResult result = TakeResult(received, message, IOTextWriter::responseHead, entry_);
  if (!FAILED(result.result)) {
    AnsiStr token;
    uint32_t timeout = 0;
    if (!FAILED(ParseLockDiscovery(IOTextWriter::GetText(), token, timeout, result))) {
      // The lock is registered before the load is dispatched, because the download names the token
      // in its own If header.
      entry_.RegisterLock(token, timeout);
      // Without a transaction no load can be started, and the operation then ends with this
      // failure.
      HRESULT started = E_UNEXPECTED;
      if (transaction != nullptr) {
        // A document with a data source loads that first; the usecase passed along makes the edit
        // load of the document follow it.
        started = entry_.datasourceUrl.GetLen() > 0
                      ? DataDownloader::Dispatch(true, ownerKey_, context_, callback_, *transaction,
                                                 kUsecaseDataThenEdit, entry_, workspace_)
                      : DocumentDownloader::Dispatch(true, ownerKey_, context_, callback_, AnsiStr(), AnsiStr(),
                                                     *transaction, kUsecaseEdit, entry_, workspace_, nullptr);
      }
      if (FAILED(started)) result.Set(started, AnsiStr());
    }
  }
  operation_.Finish(result.result, result.message);
  // On success the bulletin is left open here, since the load that was just dispatched continues
  // with the same entry.
  if (FAILED(result.result)) FeedFailure(context_, entry_, result, AnsiStr());
  LogIfAllowed(entry_, result, result.message);
  // Any failed lock ends the entry, unlike the relock, which ends it only for the listed error
  // ids.
  if (FAILED(result.result) && transaction != nullptr) FinalizeDocument(*transaction, entry_);
  return result.result;
}

// ---- The relocker -------------------------------------------------------------------------------

// The owner key is the user context's; nothing of a relock becomes its file.
DocumentRelocker::DocumentRelocker(const CXCommon::FileOwnerKey*, IDownloadContext* context, const AnsiStr& callback,
                                   const DocEntry& entry, const KroBase::WsContext& workspace)
    : operation_(AnsiStr("relock"), entry.keyName, entry.objectKey),
      entry_(entry),
      context_(context),
      callback_(callback),
      workspace_(workspace) {
  operation_.Start();
  entry_.ShowBulletin(Text(429, "Extending lock"));
  SetSource(AnsiStr(kLockInfoText));
  AddTokenLine(static_cast<IOTextReader&>(*this), "If: (<%s>)", entry_.lockToken);
}

// Renews the registration with the token and timeout of the answer and starts no load. A failure
// normally leaves the entry registered; only the listed error ids go on to the rescue.
HRESULT DocumentRelocker::ResponseLeave(const MonTransaction* transaction, HRESULT status, AnsiStr& message) {
  const HRESULT received = IOTextWriter::ResponseLeave(transaction, status, message);
  DocResult result = TakeResult(received, message, IOTextWriter::responseHead, entry_);
  if (!FAILED(result.result)) {
    AnsiStr token;
    uint32_t timeout = 0;
    if (!FAILED(ParseLockDiscovery(IOTextWriter::GetText(), token, timeout, result))) entry_.RegisterLock(token, timeout);
  }
  operation_.Finish(result.result, result.message);
  if (FAILED(result.result)) {
    // A warning gets a heading of its own on the bulletin, with the server's message as details; a
    // failure passes an empty heading.
    const bool warning = result.kind == kDocResultWarning;
    FeedFailure(context_, entry_, result, warning ? Text(605, "Extending lock failed") : AnsiStr());
  } else {
    context_->CloseBulletin(entry_.bulletin.id, 20, Text(428, "Extended lock"));
  }
  AnsiStr text = result.message;
  // For a failure the log text is put together from the sentence with the document's name, the
  // note about other users and the server's message. Other kinds log the message alone.
  if (result.kind == kDocResultFailure) {
    text = AppendCleanNameSegment(
        AppendCleanNameSegment(GetTextFormatted(606, entry_.GetDisplayName()),
                               Text(607, "Documents which are not locked may normally be changed by other users"), " "),
        result.message, " ");
  }
  LogIfAllowed(entry_, result, text);
  if (FAILED(result.result) && IsWellknownErrorId(result)) {
    // While the tool's process and window still check out, the user may be working in the
    // document, so neither a copy nor the end of the entry happens; the situation is only traced.
    if (QivGuiGui::NatValidate(static_cast<unsigned long>(entry_.execProcess),
                               reinterpret_cast<HWND__*>(static_cast<uintptr_t>(entry_.execWindow)))) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("[ZORELIO]DocumentRelocker: [%s] under tool control while server returned "
                                            "%u [%s]",
                                            entry_.GetDisplayName().GetStr(), static_cast<unsigned>(result.httpStatus),
                                            result.message.GetStr()));
    } else if (transaction != nullptr) {
      AnsiStr directory, workFile;
      // A non-empty directory takes precedence over the work file, so a project is copied as a
      // whole folder. The copy has to come before FinalizeDocument, which deletes the local work.
      if (entry_.CheckWorkLocation(directory, workFile)) {
        AnsiStr rescued;
        if (RescueLocalCopy(*transaction, entry_.GetDisplayName(), directory.GetLen() > 0 ? directory : workFile,
                            rescued))
          context_->FeedBulletin(entry_.bulletin.id, 120, Text(255, "Moved"), rescued, true);
      }
      FinalizeDocument(*transaction, entry_);
    }
  }
  return result.result;
}

// ---- The unlocker -------------------------------------------------------------------------------

// The usecase (the supervision's 60) and the owner key steer nothing after an unlock.
DocumentUnlocker::DocumentUnlocker(const CXCommon::FileOwnerKey*, IDownloadContext* context, const AnsiStr& callback,
                                   Usecase, const DocEntry& entry, const KroBase::WsContext& workspace)
    : operation_(AnsiStr("unlock"), entry.keyName, entry.objectKey),
      entry_(entry),
      context_(context),
      callback_(callback),
      workspace_(workspace) {
  operation_.Start();
  entry_.ShowBulletin(Text(311, "Releasing lock"));
  SetSource(AnsiStr("<unlock />"));
  AddTokenLine(static_cast<IOTextReader&>(*this), "Lock-Token: <%s>", entry_.lockToken);
}

// On success the entry ends in either case; what differs is whether the bulletin says the lock was
// released or offers to resolve a conflict. After a failed unlock the entry stays, unless the
// error id is one of the listed ones.
HRESULT DocumentUnlocker::ResponseLeave(const MonTransaction* transaction, HRESULT status, AnsiStr& message) {
  const HRESULT received = IOTextWriter::ResponseLeave(transaction, status, message);
  const DocResult result = TakeResult(received, message, IOTextWriter::responseHead, entry_);
  operation_.Finish(result.result, result.message);
  LogIfAllowed(entry_, result, result.message);
  if (FAILED(result.result)) {
    FeedFailure(context_, entry_, result, AnsiStr());
    if (IsWellknownErrorId(result) && transaction != nullptr) FinalizeDocument(*transaction, entry_);
    return result.result;
  }
  // The resolve action goes to the bulletin and is also saved under the object key, where it
  // outlives the entry that is finalized below. The bulletin is closed with an empty text instead
  // of "Lock released".
  if (entry_.conflictCleanpoint.GetLen() > 0) {
    context_->SetBulletinResolveConflict(entry_.bulletin.id, entry_.conflictCleanpoint, entry_.conflictMessage);
    SaveResolveConflictAction(entry_.objectKey, entry_.conflictCleanpoint, entry_.conflictMessage);
    context_->CloseBulletin(entry_.bulletin.id, 120, AnsiStr());
  } else {
    context_->CloseBulletin(entry_.bulletin.id, 120, Text(312, "Lock released"));
  }
  if (transaction != nullptr) FinalizeDocument(*transaction, entry_);
  return result.result;
}

// ---- The starts ---------------------------------------------------------------------------------

template <typename Operation, typename... Arguments>
HRESULT StartOperation(bool lock, bool async, IDownloadContext* context, const MonTransaction& transaction,
                       const DocEntry& entry, Arguments&&... arguments) {
  // Checked before the object is made, because GetDav is called on the context afterwards and the
  // constructor would already announce the operation.
  if (context == nullptr) return kNoDownloadContext;
  auto* operation = new (std::nothrow) Operation(arguments...);
  if (operation == nullptr) return E_OUTOFMEMORY;
  IHttpDAV* dav = context->GetDav();
  // Lock and relock both go out as LOCK; the token header set by the constructor tells them apart.
  // The one object serves as provider of the request and processor of the answer.
  const HRESULT result = lock ? dav->Lock(transaction, entry.url, operation->AsProvider(), operation->AsProcessor(),
                                          async, true)
                              : dav->Unlock(transaction, entry.url, operation->AsProvider(),
                                            operation->AsProcessor(), async, true);
  // Called whatever the start returned. An asynchronous request may still be running on another
  // thread, so the object is not touched after this.
  operation->Unlink();
  return result;
}

HRESULT DocumentLocker::Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                 const AnsiStr& callback, const MonTransaction& transaction, const DocEntry& entry,
                                 const KroBase::WsContext& workspace) {
  // A null context passes this test on purpose of the first condition and is turned away by
  // StartOperation with the same code.
  if (context != nullptr && context->GetMain() == nullptr) return kNoDownloadContext;
  return StartOperation<DocumentLocker>(true, async, context, transaction, entry, ownerKey, context, callback, entry,
                                        workspace);
}

HRESULT StartRelock(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                    const AnsiStr& callback, const MonTransaction& transaction, const DocEntry& entry,
                    const KroBase::WsContext& workspace) {
  return StartOperation<DocumentRelocker>(true, async, context, transaction, entry, ownerKey, context, callback, entry,
                                          workspace);
}

HRESULT StartUnlock(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context, const AnsiStr& callback,
                    const MonTransaction& transaction, Usecase usecase, const DocEntry& entry,
                    const KroBase::WsContext& workspace) {
  // The second argument is fixed to true, so this returns before the answer is processed and the
  // result says only how the start went.
  return StartOperation<DocumentUnlocker>(false, true, context, transaction, entry, ownerKey, context, callback,
                                          usecase, entry, workspace);
}

}  // namespace CX
