/*
 * Downloads documents and their data sources over WebDAV and then starts whatever the usecase asks
 * for. Dispatch creates an operation on the heap and passes it to Get as both provider and
 * processor; when the response ends, ResponseLeave turns the status into a DocResult and chooses
 * the next step. Steps can chain: a data source leads to its document, the first document of a
 * comparison to the second, and a conversion or split merge to an upload. The operations carry
 * their own copy of the DocEntry along this chain, and the same bulletin shows the progress.
 * Failures found on the way are gathered in the DocResult and reported at the end of
 * ResponseLeave.
 */
#include "clients/online/wincx/opening/downloaders.h"

#include <new>

#include "clients/common/json/jsonwriter.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/opening/conflictmarks.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/base/documents/pdfoptions.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "plat/error.h"
#include "qiv/etc/tp/source/tpdocument/docfields.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/values/json.h"

namespace CX {
namespace {

using Monitoring::MonTransaction;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Compared for equality with a result, so that a cancelled download gets its own bulletin text
// instead of the one for a failure.
const HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

AnsiStr Text(int32_t row, const char* english) { return GetText(row, AnsiStr(english)); }

// The two texts joined by a blank; the first alone when the second is empty.
AnsiStr Joined(const AnsiStr& first, const AnsiStr& second) {
  if (second.GetLen() == 0) return first;
  AnsiStr text = first;
  text += " ";
  text += second;
  return text;
}

bool IsMailMergeUsecase(Usecase usecase) { return usecase == kUsecaseMergeOne || usecase == kUsecaseMergeSplit; }

// The reply target of a mail merge: the caller's address the merge parameters begin with.
AnsiStr MailMergeTarget(const DocEntry& entry) {
  return entry.mailingParts ? entry.mailingParts->parameters : AnsiStr();
}

// The mail-merge caller's reply, then the record goes with its files.
void EndMailMerge(DocEntry& entry, IDownloadContext* context, const DocResult& result) {
  // Both the target and the reply text are read from the merge record, so the reply has to be sent
  // before the record is removed.
  context->ReplyToTarget(MailMergeTarget(entry), MakeMailMergeResultText(result, entry));
  entry.RemoveMailingParts();
}

void AddEntryMembers(AnsiStr& json, const DocEntry& entry) {
  KVMap members;
  AddDocEntryMembers(members, entry);
  // The size is left out of this loop because it is written below as a number, while these members
  // are written as strings.
  for (const char* name : {"key", "url", "name", "dispname", "file", "state"})
    CXCommon::AddJsonMember(json, name, members.Get(AnsiStr(name)).GetStr());
  CXCommon::AddJsonMember(json, "size", static_cast<uint64_t>(members.Get(AnsiStr("size")).GetInt()));
}

// The modification time that the document's URL carries, onto the file.
void TakeModificationTime(const DocEntry& entry, const AnsiStr& file) {
  datetime modified{};
  const AnsiStr head = KroBase::WsidHeadFromUri(QivGuiBase::UriReference(entry.url), &modified, nullptr, '\0', nullptr);
  // A URL without a recognised head or without a time leaves the file's own time as it is; year 0
  // is what modified keeps from its initialisation when no time was found.
  if (head.GetLen() == 0 || modified.year == 0) return;
  File(file).SetModificationTime(modified);
}

// The message log's record of a result (its kind is the message type).
void LogResult(const DocResult& result) { LogMessage(nullptr, static_cast<uint32_t>(result.kind), result.message, false); }

}  // namespace

// ---- The result texts ---------------------------------------------------------------------------

AnsiStr MakeDocumentResultText(const DocResult& result, const DocEntry& entry) {
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  // The result's own members come first at the top level and the document follows as the nested
  // object "doc"; the two JsonObjectEnd calls close the inner and then the outer object.
  result.WriteFinalJson(json);
  CXCommon::JsonObjectBegin(json, false, "doc", "Doc");
  AddEntryMembers(json, entry);
  CXCommon::JsonObjectEnd(json);
  CXCommon::JsonObjectEnd(json);
  return json;
}

AnsiStr MakeMailMergeResultText(const DocResult& result, const DocEntry& entry) {
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  result.WriteFinalJson(json);
  // Without a merge record the text holds only the result's members. With one, the addresses of
  // the uploaded letters are joined into a single string, so "a" and "b" become "a;b".
  if (entry.mailingParts) {
    const SplitMailing& record = *entry.mailingParts;
    CXCommon::JsonObjectBegin(json, false, "mailmergeparams", "MailMergeParams");
    CXCommon::AddJsonMember(json, "sourcefile", record.parameters);
    CXCommon::AddJsonMember(json, "name", record.baseName);
    CXCommon::AddJsonMember(json, "extension", record.extension);
    CXCommon::AddJsonMember(json, "options", "");
    CXCommon::AddJsonMember(json, "datasource", record.datasource);
    CXCommon::JsonObjectEnd(json);
    AnsiStr addresses;
    for (size_t i = 0; i < record.letterAddresses.size(); ++i) {
      if (i > 0) addresses += ";";
      addresses += record.letterAddresses[i];
    }
    CXCommon::AddJsonMember(json, "serialletteraddresses", addresses);
  }
  CXCommon::JsonObjectEnd(json);
  return json;
}

// ---- The letters of a mail merge ----------------------------------------------------------------

bool AllLettersUploaded(const DocEntry& entry, IDownloadContext* context) {
  // Without a record both counts are 0 and the answer is true, so a merge into one document counts
  // as finished at once. With 3 parts and 2 addresses it is false, with 3 and 3 true. A true
  // answer also closes the bulletin, so this is more than a query when a context is given.
  const size_t letters = entry.mailingParts ? entry.mailingParts->parts.size() : 0;
  const size_t uploaded = entry.mailingParts ? entry.mailingParts->letterAddresses.size() : 0;
  if (uploaded != letters) return false;
  if (context != nullptr)
    context->CloseBulletin(entry.bulletin.id, 120,
                           Joined(Text(216, "Uploaded"), MakeNumberText(static_cast<uint32_t>(letters), 420, 421)));
  return true;
}

void LetterUploaded(DocEntry& entry, IDownloadContext* context, const AnsiStr& address) {
  if (!entry.mailingParts) return;
  SplitMailing& record = *entry.mailingParts;
  // The count is taken before the address is added, hence the + 1 below: the third of five letters
  // shows 3 of 5. The number of addresses is also what ResponseLeave uses to number the part to
  // upload.
  const int64_t uploaded = static_cast<int64_t>(record.letterAddresses.size());
  record.letterAddresses.push_back(address);
  if (context != nullptr)
    context->SetBulletinMeter(entry.bulletin.id, static_cast<int64_t>(record.parts.size()), uploaded + 1, false, false);
}

// ---- The printout tracking ----------------------------------------------------------------------

HRESULT TrackPrintout(DocEntry& entry, const MonTransaction& transaction, AnsiStr& message, IDownloadContext* context) {
  (void)transaction;
  context->SetBulletinNote(entry.bulletin.id, Text(259, "Downloaded"));
  // Negative values show an unknown meter, as the wait for the user's printer choice has no
  // measurable progress.
  context->SetBulletinMeter(entry.bulletin.id, -1, -1, false, false);
  const AnsiStr displayName = entry.GetDisplayName();
  // The choice may replace entry.verb, and the replaced verb is what goes into the record below. A
  // failure or cancellation returns before the working file has been touched.
  HRESULT result = context->ChoosePrinter(displayName, entry.verb);
  if (FAILED(result)) return result;

  HRESULT directoryResult = S_OK;
  const Directory track = KroBase::CreateCXDataDir(AnsiStr("track"), entry.domainHref, entry.userId, &directoryResult,
                                                   &message);
  if (FAILED(directoryResult)) result = directoryResult;
  if (track.GetName().GetLen() > 0 && !FAILED(result)) {
    const Directory dc(track, AnsiStr("dc"));
    if (!dc.Exists() && !dc.Create(true, false)) return KroBase::HrFromSystem(message);
    // The unique name is reserved by an empty file of its own, which the working file replaces.
    const File unique = QivTP::CreateUniqueFileIn(dc, displayName, entry.file);
    if (!unique.IsValid()) return KroBase::HrFromSystem(message);
    if (!File(entry.file).Move(unique, false)) {
      // The system error is read before the placeholder is removed, since the removal could
      // overwrite it.
      const HRESULT moved = KroBase::HrFromSystem(message);
      unique.Remove(true);
      return moved;
    }
    // The record that describes the printout. The two encryption flags are easily confused:
    // "wsenc" holds encryptedV2 and "wsenc1" holds the older-style encrypted member.
    KVMap meta;
    meta.Set(AnsiStr("data"), Val(unique.GetName()));
    meta.Set(AnsiStr("verb"), Val(entry.verb));
    meta.Set(AnsiStr("wsid"), Val(entry.wsid));
    meta.Set(AnsiStr("wsenc"), Val().SetBool(entry.encryptedV2));
    meta.Set(AnsiStr("wsenc1"), Val().SetBool(entry.encrypted));
    meta.Set(AnsiStr("wsname"), Val(displayName));
    AnsiStr json, error;
    if (!QivGuiBase::Val2JSON(Val().SetDic(meta), json, error, false)) {
      message = error;
      return E_FAIL;
    }
    // The UTF-8 byte order mark goes in front of the JSON and counts towards the length given to
    // OpenWrite and Write.
    AnsiStr bytes("\xEF\xBB\xBF");
    bytes += json;
    FileContent content;
    // The record lies beside its data file under the full name plus an extension: "Report.docx"
    // gets "Report.docx.meta". It is written after the move, so the path in "data" already leads
    // to the document's content.
    const AnsiStr metaPath = unique.GetName() + ".meta";
    if (!content.OpenWrite(metaPath, bytes.GetLen()) || !content.Write(bytes.GetStr(), bytes.GetLen()) || !content.Close())
      return KroBase::HrFromSystem(message);
  }
  // Comes last, so that the data file and its record are both complete when tracking wakes.
  if (!FAILED(result)) context->WakeTracking();
  return result;
}

// ---- The data download --------------------------------------------------------------------------

HRESULT DataDownloader::Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                 const AnsiStr& callback, const MonTransaction& transaction, Usecase usecase,
                                 const DocEntry& entry, const KroBase::WsContext& workspace) {
  if (context == nullptr) return kNoDownloadContext;
  // The nothrow form turns a failed allocation into E_OUTOFMEMORY for the caller instead of an
  // exception.
  auto* operation = new (std::nothrow) DataDownloader(ownerKey, context, callback, usecase, entry, workspace);
  if (operation == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = context->GetDav()->Get(transaction, entry.datasourceUrl, operation->AsProvider(),
                                                operation->AsProcessor(), async, false);
  // The result is held in a local, and the operation is not touched again after Unlink.
  operation->Unlink();
  return result;
}

DataDownloader::DataDownloader(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                               const AnsiStr& callback, Usecase usecase, const DocEntry& entry,
                               const KroBase::WsContext& workspace)
    : operation_(AnsiStr("dataload"), entry.keyName, entry.objectKey),
      usecase_(usecase),
      entry_(entry),
      ownerKey_(ownerKey),
      context_(context),
      callback_(callback),
      workspace_(workspace) {
  // entry_ is this operation's own copy, so the caller's entry may go away during an asynchronous
  // transfer. The context is used until the response ends and must live that long.
  operation_.Start();
  entry_.ShowBulletin(Joined(Text(225, "Downloading"), Text(425, "(data source)")));
  SetTarget(entry_.datasource);
}

DataDownloader::~DataDownloader() = default;

bool DataDownloader::IsCancelled() { return context_->IsBulletinMarked(entry_.bulletin.id); }

HRESULT DataDownloader::ResponseLeave(const MonTransaction* transaction, HRESULT status, AnsiStr& message) {
  // The base class goes first: its status and message are what the rest of this method judges and
  // reports.
  const HRESULT received = IOFileWriter::ResponseLeave(transaction, status, message);
  DocResult result;
  result.Set(received, message);
  result.SetFromResponse(result.result, IOFileWriter::responseHead, entry_.GetDisplayName());
  operation_.Finish(result.result, result.message);
  if (result.kind == kDocResultWarning) LogMessage(nullptr, kDocResultWarning, result.message, false);

  if (!FAILED(result.result)) {
    Usecase next = usecase_;
    // Only the two combined usecases change: data-then-read continues as read, data-then-edit as
    // edit. A merge continues under its own usecase, and any other one ends with the data file.
    if (usecase_ == kUsecaseDataThenRead) next = kUsecaseRead;
    if (usecase_ == kUsecaseDataThenEdit) next = kUsecaseEdit;
    if (next != usecase_ || IsMailMergeUsecase(usecase_)) {
      // The next download needs a transaction, so a missing one is reported as E_UNEXPECTED.
      // Caller window and id are passed empty, and ReplyToWindow sends nothing for an empty
      // window.
      const HRESULT started =
          transaction == nullptr
              ? E_UNEXPECTED
              : DocumentDownloader::Dispatch(true, ownerKey_, context_, callback_, AnsiStr(), AnsiStr(), *transaction,
                                             next, entry_, workspace_, nullptr);
      if (FAILED(started)) result.Set(started, KroBase::Annotate(AnsiStr("Failed to start document download"), started));
    }
  }
  // Tested anew instead of as an else branch, because a next download that could not be started
  // has just put its failure into result. A merge is answered and its record removed only on this
  // failing path; after a good start the document download still needs the record.
  if (FAILED(result.result)) {
    const AnsiStr text = result.result == kCancelled ? Text(84, "Canceled") : Text(85, "Loading data failed");
    context_->FeedBulletin(entry_.bulletin.id, 120, text, result.message, result.kind == kDocResultWarning);
    if (!IsMailMergeUsecase(usecase_)) {
      LogResult(result);
    } else {
      EndMailMerge(entry_, context_, result);
    }
  }
  return result.result;
}

// ---- The document download ----------------------------------------------------------------------

HRESULT DocumentDownloader::Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                     const AnsiStr& callback, const AnsiStr& callerWindow, const AnsiStr& callerId,
                                     const MonTransaction& transaction, Usecase usecase, const DocEntry& entry,
                                     const KroBase::WsContext& workspace, IUnknown* uiHost) {
  if (context == nullptr) return kNoDownloadContext;
  auto* operation = new (std::nothrow)
      DocumentDownloader(ownerKey, context, callback, callerWindow, callerId, usecase, entry, workspace, uiHost);
  if (operation == nullptr) return E_OUTOFMEMORY;
  const HRESULT result =
      context->GetDav()->Get(transaction, entry.url, operation->AsProvider(), operation->AsProcessor(), async, false);
  operation->Unlink();
  return result;
}

DocumentDownloader::DocumentDownloader(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                       const AnsiStr& callback, const AnsiStr& callerWindow, const AnsiStr& callerId,
                                       Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace,
                                       IUnknown* uiHost)
    : operation_(AnsiStr("download"), entry.keyName, entry.objectKey),
      usecase_(usecase),
      entry_(entry),
      ownerKey_(ownerKey),
      context_(context),
      callback_(callback),
      workspace_(workspace),
      callerWindow_(callerWindow),
      callerId_(callerId),
      uiHost_(uiHost) {
  // The operation holds its own reference on the host, as the transfer can go on after the caller
  // has returned; the destructor gives it back.
  if (uiHost_ != nullptr) uiHost_->AddRef();
  // ResponseLeave makes the same test before Finish, so the two conditions have to be changed
  // together or an operation is started without an end, or ended without a start.
  if (!RunsInBrowser(entry_.extension)) operation_.Start();
  entry_.ShowBulletin(Text(225, "Downloading"));
  SetTarget(entry_.file);
  const AnsiStr lines = MakeDownloadRequestHeaders(entry_.lockToken, entry_.extension);
  // One header per line, each through the adder that drops empty ones.
  const char* at = lines.GetStr();
  // "A: 1\nB: 2\n" is added as "A: 1\n" and then "B: 2\n": the newline stays with its header. A
  // last line without a newline is taken too, and an empty text adds nothing.
  while (*at != '\0') {
    const char* end = at;
    while (*end != '\0' && *end != '\n') ++end;
    if (*end == '\n') ++end;
    IOTextReader::AddRequestHeader(AnsiStr(at, static_cast<unsigned>(end - at)));
    at = end;
  }
  // Without a key reference the cipher is not set up. With one, the flag is true for the encrypt
  // usecase and false for the others. This has to happen in the constructor, before Get delivers
  // the first bytes to the writer.
  if (entry_.encryptionKeyRef.GetLen() > 0)
    InitCipherStream(IOFileWriter::Cipher(), usecase_ == kUsecaseEncrypt, entry_.encryptionKeyRef, kCipherBlockSize);
}

DocumentDownloader::~DocumentDownloader() {
  if (uiHost_ != nullptr) uiHost_->Release();
}

bool DocumentDownloader::IsCancelled() { return context_->IsBulletinMarked(entry_.bulletin.id); }

void DocumentDownloader::OnProgressStart(int64_t size) {
  // An unknown, negative size is shown as 0 bytes, because the cast to unsigned would turn it into
  // a huge number.
  context_->SetBulletinNote(entry_.bulletin.id,
                            Joined(Text(225, "Downloading"), MakeByteCountText(size < 0 ? 0 : static_cast<uint64_t>(size))));
}

void DocumentDownloader::OnProgress(int64_t received, int64_t size) {
  // The first flag makes the bulletin cancellable while bytes arrive; OnProgressEnd takes that
  // back and shows the full size as done.
  context_->SetBulletinMeter(entry_.bulletin.id, size, received, true, false);
}

void DocumentDownloader::OnProgressEnd(int64_t size) {
  context_->SetBulletinMeter(entry_.bulletin.id, size, size, false, false);
}

HRESULT DocumentDownloader::FinishContent(const MonTransaction& transaction, HRESULT received, AnsiStr& failure,
                                          AnsiStr& warning) {
  // Decryption comes before the field update, which needs the readable document, and a failed
  // decryption returns without trying the fields.
  HRESULT result = received;
  if (IOFileWriter::responseHead.encrypt == 7) {
    entry_.SetEncryptedV2(true);
    context_->SetBulletinNote(entry_.bulletin.id, Text(245, "Decrypting"));
    // Into a file of its own beside the working file, which it then replaces: a failed decryption
    // leaves the received file as it came.
    const AnsiStr decrypted = entry_.file + ".decrypted";
    result = context_->DecryptFile(transaction, failure, warning, entry_.wsidHead, entry_.file, decrypted);
    if (!FAILED(result) && !File(decrypted).Move(File(entry_.file), false)) result = KroBase::HrFromSystem(failure);
    if (FAILED(result)) {
      // The failure text must not stay empty: ResponseLeave recognises a failed decryption by its
      // length and would otherwise report the text of the download response.
      if (failure.GetLen() == 0) failure = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result));
      File(decrypted).Remove(true);
      return result;
    }
    context_->SetBulletinNote(entry_.bulletin.id, Text(252, "Decrypted"));
  } else if (entry_.encryptedV2) {
    // The entry was expected to be encrypted but the response was not. That is only a warning; the
    // result stays a success and the document is still opened.
    warning = Text(148, "The document is not yet encrypted");
    context_->SetBulletinNote(entry_.bulletin.id, Text(259, "Downloaded"));
  }
  if (IOFileWriter::responseHead.setFields) {
    AnsiStr output;
    const File working(entry_.file);
    // The output replaces the working file only when it has a path of its own. If it is the
    // working file itself, the Remove below would delete the very document just updated. An update
    // that yields no output leaves result as it was.
    if (QivTP::DocumentUpdateFields(nullptr, nullptr, entry_.fields, false, false, false, true, working, output,
                                    kDownloadFieldsItem) &&
        output.IsValid() && output.GetLen() > 0 && AnsiStr::Compare(output.GetStr(), entry_.file.GetStr(), true) != 0) {
      working.Remove(true);
      File(output).Move(working, false);
    }
    if (entry_.fields.GetLen() > 0) entry_.MarkSetFields();
  }
  return result;
}

HRESULT DocumentDownloader::StartSecondDocument(const MonTransaction& transaction) {
  // The first document's URL is known only to this entry, so its time is put on the file before
  // the second download takes over.
  TakeModificationTime(entry_, entry_.file);
  const WsidReference reference(false, entry_.compareUrl, entry_.userId);
  DocEntry second(AppendReadMarker("", true), reference, entry_.bulletin);
  second.AssignDocumentName(entry_.baseName, entry_.extension, entry_.name);
  // The two paths change places: with file A and compareFile B here, the second download writes B
  // and remembers A. The later comparison therefore receives B first and A second. The second
  // entry also takes over the bulletin, so both downloads report to the same one.
  second.file = entry_.compareFile;
  second.compareFile = entry_.file;
  return Dispatch(true, ownerKey_, context_, callback_, callerWindow_, callerId_, transaction, kUsecaseCompareSecond,
                  second, workspace_, nullptr);
}

HRESULT DocumentDownloader::ResponseLeave(const MonTransaction* transaction, HRESULT status, AnsiStr& message) {
  HRESULT received = IOFileWriter::ResponseLeave(transaction, status, message);
  AnsiStr failure, warning;
  // These usecases use the received file locally and need it decrypted and with its fields set.
  // Conversions and merges go without FinishContent.
  const bool opens = usecase_ == kUsecaseRead || usecase_ == kUsecaseEdit || usecase_ == kUsecasePrint ||
                     usecase_ == kUsecaseCompareFirst || usecase_ == kUsecaseCompareSecond;
  if (!FAILED(received) && opens && transaction != nullptr) received = FinishContent(*transaction, received, failure, warning);

  DocResult result;
  // A failure text from FinishContent comes before a warning, and a warning before the response's
  // own message. The response head is consulted only when both are empty.
  if (failure.GetLen() > 0) {
    result.Set(received, failure);
  } else if (warning.GetLen() > 0) {
    result.TrapFailure(warning, received);
  } else {
    result.Set(received, message);
    result.SetFromResponse(result.result, IOFileWriter::responseHead, entry_.GetDisplayName());
  }
  if (!RunsInBrowser(entry_.extension)) operation_.Finish(result.result, result.message);

  AnsiStr bulletinText;
  if (result.result == kCancelled) {
    bulletinText = Text(84, "Canceled");
  } else if (FAILED(result.result)) {
    bulletinText = FillText(Text(202, "Unable to load the content of the document \"%1$s\" from the web server."),
                            {entry_.GetDisplayName()});
  }
  // The caller is told of a warning now, because a step that succeeds further down sends no
  // document reply.
  if (result.kind == kDocResultWarning) {
    LogMessage(nullptr, kDocResultWarning, result.message, false);
    context_->ReplyToCaller(callerWindow_, callerId_, callback_, MakeDocumentResultText(result, entry_));
  }

  // Fixed before the steps, which may change result.result: it tells whether the download itself
  // worked. The usecase selects at most one of the blocks below.
  const bool succeeded = !FAILED(result.result);
  if (transaction == nullptr) return result.result;
  AnsiStr stepMessage;

  if ((usecase_ == kUsecaseEncrypt || usecase_ == kUsecaseDecrypt) && succeeded) {
    if (usecase_ == kUsecaseDecrypt) entry_.AssignResponseText(AnsiStr());
    // Both conversions end in an upload of the file just written. From here on result tells
    // whether that upload could be started, not how it ended.
    const HRESULT uploaded = GetDownloadFollowUps().StartUpload(true, ownerKey_, context_, callback_, callerWindow_,
                                                                callerId_, *transaction, usecase_, entry_, workspace_);
    result.Set(uploaded, AnsiStr());
  }

  // Entered after a failed download too, since the local files must be released and the read
  // registration removed either way. The owner key is passed on only when the document was opened.
  if (usecase_ == kUsecaseRead) {
    if (succeeded) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("[TRACK] ui host %p", static_cast<void*>(uiHost_)));
      const HRESULT viewed = entry_.ContinueView(*transaction, stepMessage, context_->GetMain());
      if (FAILED(viewed)) {
        result.Set(viewed, stepMessage);
      } else if (entry_.datasourceUrl.GetLen() > 0) {
        context_->CloseBulletin(entry_.bulletin.id, 10, Text(259, "Downloaded"));
      }
    }
    const bool opened = !FAILED(result.result);
    entry_.ReleaseLocalFiles(opened ? ownerKey_ : nullptr, *transaction);
    entry_.UnregisterRead(entry_.domainHref, entry_.userId, !opened);
  }

  if (usecase_ == kUsecaseEdit && succeeded) {
    const HRESULT edited = entry_.ContinueEdit(*transaction, stepMessage, IOFileWriter::responseHead.lastChanged, context_->GetMain());
    if (FAILED(edited)) {
      bulletinText = Text(80, "No editing context detected");
      result.Set(edited, stepMessage);
      // The "download" operation has already been finished above, with the result of the transfer.
      // The failed start of the editor is therefore recorded as an operation of its own, begun and
      // ended at once.
      const IOOperation execution(AnsiStr("toolexecution"), entry_.keyName, entry_.objectKey);
      execution.Start();
      execution.Finish(result.result, result.message);
    }
  }

  if (usecase_ == kUsecasePrint && succeeded) {
    // TrackPrintout moves the working file away, so entry_.file no longer holds the document after
    // a success.
    const HRESULT tracked = TrackPrintout(entry_, *transaction, stepMessage, context_);
    if (FAILED(tracked)) {
      bulletinText = Text(80, "No editing context detected");
      result.Set(tracked, stepMessage);
    }
  }

  if (usecase_ == kUsecaseCompareFirst && succeeded) {
    // After a good start nothing is closed or reported here, because the bulletin now belongs to
    // the second download.
    const HRESULT started = StartSecondDocument(*transaction);
    if (FAILED(started)) result.Set(started, AnsiStr());
  }

  if (usecase_ == kUsecaseCompareSecond && succeeded) {
    context_->SetBulletinNote(entry_.bulletin.id, Text(243, "Carrying out a document comparison"));
    context_->SetBulletinMeter(entry_.bulletin.id, -1, -1, false, false);
    // The first document got its time in StartSecondDocument; with this both files carry the times
    // from their URLs when they are compared.
    TakeModificationTime(entry_, entry_.file);
    const HRESULT compared = GetDownloadFollowUps().CompareLocalDocuments(
        entry_.file, entry_.compareFile, entry_.GetDisplayName(), entry_.extension, ownerKey_, stepMessage);
    if (FAILED(compared)) {
      result.Set(compared, stepMessage);
      bulletinText = Text(86, "Comparing documents failed");
    } else {
      context_->CloseBulletin(entry_.bulletin.id, 0, AnsiStr());
    }
  }

  if (IsMailMergeUsecase(usecase_) && !FAILED(result.result)) {
    IDownloadFollowUps& followUps = GetDownloadFollowUps();
    const HRESULT created = usecase_ == kUsecaseMergeOne
                                ? followUps.CreateMergedDocument(stepMessage, entry_, context_->GetMain())
                                : followUps.CreateSplitMergedDocuments(stepMessage, entry_, context_->GetMain());
    if (FAILED(created)) {
      result.Set(created, stepMessage);
      bulletinText = KroBase::Annotate(Text(87, "Creating documents failed"), result.message);
      EndMailMerge(entry_, context_, result);
    } else if (!AllLettersUploaded(entry_, context_)) {
      if (entry_.mailingParts) {
        const SplitMailing& record = *entry_.mailingParts;
        context_->SetBulletinNote(
            entry_.bulletin.id,
            Joined(Text(226, "Uploading"), MakeNumberText(static_cast<uint32_t>(record.parts.size()), 420, 421)));
        const bool qozroot =
            RegFeatureAdvertised(AnsiStr("webdav_qozroot"), KroBase::GetCXRegistry(entry_.domainHref, entry_.userId));
        // Parts are numbered from 1: with no address recorded yet this is part 1. Only this one
        // upload is started here, not one per letter.
        const AnsiStr partUri =
            KroBase::MakePartUri(entry_.url, static_cast<uint32_t>(record.letterAddresses.size() + 1), record.baseName,
                                 record.extension, qozroot ? "[qozroot]" : nullptr);
        // The letter gets the merge's bulletin and record, so that progress and addresses gather
        // in one place. Callback, window and id stay empty because a merge is answered through the
        // target in its parameters.
        const DocEntry letter(AnsiStr(), entry_.domainHref, entry_.userId, partUri, entry_.bulletin,
                              entry_.mailingParts);
        const HRESULT started = followUps.StartUpload(true, ownerKey_, context_, AnsiStr(), AnsiStr(), AnsiStr(),
                                                      *transaction, usecase_, letter, workspace_);
        if (FAILED(started)) {
          result.result = started;
          result.kind = kDocResultFailure;
          result.message.Clear();
        }
      }
    } else {
      EndMailMerge(entry_, context_, result);
    }
  }

  if (FAILED(result.result)) {
    // A failure with a headline stays for 120 seconds, for example "Canceled". Without one, as
    // when the second document of a comparison could not be requested, the display time is 0 and
    // only the details carry a text.
    context_->FeedBulletin(entry_.bulletin.id, bulletinText.GetLen() > 0 ? 120 : 0, bulletinText, result.message,
                           result.kind == kDocResultWarning);
    if (!IsMailMergeUsecase(usecase_)) {
      LogResult(result);
      context_->ReplyToCaller(callerWindow_, callerId_, callback_, MakeDocumentResultText(result, entry_));
    }
  } else if (usecase_ == kUsecaseEdit) {
    // The document is now open for editing, so the progress and the details action of earlier work
    // go, together with the conflict mark, the action mark and the hints kept for this object. The
    // bulletin itself is not closed here.
    context_->HideBulletinProgress(entry_.bulletin.id);
    context_->HideBulletinDetailsAction(entry_.bulletin.id);
    UnmarkConflict(entry_.objectKey);
    UnmarkDetailsAction(entry_.objectKey);
    entry_.UnregisterHints();
  }
  return result.result;
}

}  // namespace CX
