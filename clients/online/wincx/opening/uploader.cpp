// The upload of a document: see uploader.h.
#include "clients/online/wincx/opening/finalize.h"
#include "clients/online/wincx/opening/uploader.h"

#include <atomic>
#include <new>

#include "clients/common/json/jsonwriter.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/server/docmetadata.h"
#include "clients/base/documents/activekeys.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/opening/datasource.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/lockers.h"
#include "clients/base/documents/pdfoptions.h"
#include "clients/online/wincx/opening/uploadprep.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "clients/online/wincx/transfers/httpoperation.h"
#include "clients/scope/kt/scope.h"
#include "plat/error.h"
#include "qiv/etc/tp/source/tpdocument/docfields.h"
#include "qiv/gui/base/registry/comclass.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

constexpr char kConflictWarning[] = "QOZ.1.1001.1.115757";
constexpr char kEncryptedRoomError[] = "QOZ.1.1001.1.115880";

AnsiStr Text(int32_t row, const char* english) { return GetText(row, AnsiStr(english)); }

IUploadPeers& DefaultPeers() {
  static IUploadPeers peers;
  return peers;
}
std::atomic<IUploadPeers*> gPeers{nullptr};

datetime LocalModificationOf(const AnsiStr& path) {
  const datetime universal = QivGuiBase::File(path).GetModificationTime();
  return QivGuiBase::IsValidDateTime(universal) ? QivGuiBase::GetLocalDateTime(universal) : datetime{};
}

AnsiStr IsoNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond);
  const datetime now{year, month, day, hour, minute, second};
  return QivGuiBase::DateTime2ISOStr(now, nullptr, nullptr);
}

AnsiStr Joined(const AnsiStr& first, const AnsiStr& second) {
  AnsiStr text = first;
  text += " ";
  text += second;
  return text;
}

bool HasMailMergeRecord(const DocEntry& entry) { return entry.mailingParts != nullptr; }

}  // namespace

HRESULT IUploadPeers::EncryptFile(ICrypt* crypt, const Monitoring::MonTransaction& transaction,
                                  const AnsiStr& objectHead, const AnsiStr& input, const AnsiStr& output,
                                  AnsiStr& failure, bool& notApplicable) {
  notApplicable = false;
  if (crypt == nullptr) {
    failure = AnsiStr("The upload has no user context to encrypt its content");
    return E_FAIL;
  }
  return crypt->Encrypt(transaction, failure, objectHead, input, output, notApplicable);
}

HRESULT IUploadPeers::UpdateFields(const Monitoring::MonTransaction* transaction, const DocumentPutRequest& request,
                                   AnsiStr& lastChanged) {
  static const Monitoring::MonTransaction kNone{0, KroBase::WsContext(), nullptr};
  DocumentMetadata fields(request.path, request.workspace, request.wsidHead, request.timeZone, request.lockToken,
                          request.sync);
  fields.SetChangedFields(request.changedFields);
  AnsiStr error;
  const HRESULT result = fields.Invoke(lastChanged, error, transaction != nullptr ? *transaction : kNone);
  if (FAILED(result)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[ZORELIO]DocumentUploader: field update failed [%s] (%s)",
                                          request.wsidHead.GetStr(), error.GetStr()));
  }
  return result;
}

void SetUploadPeers(IUploadPeers* peers) { gPeers.store(peers); }
IUploadPeers& GetUploadPeers() {
  IUploadPeers* peers = gPeers.load();
  return peers != nullptr ? *peers : DefaultPeers();
}

// ---- Small helpers of the upload ----

bool EnsureUploadFile(DocEntry& entry, const Monitoring::MonTransaction& transaction, AnsiStr& message,
                      HRESULT& result, AnsiStr& uploadFile) {
  result = S_OK;
  if (entry.pdfFile.GetLen() > 0) {
    uploadFile = entry.transferFileConv;
    uint32_t groups = 0;
    const Registry workspaceKey = KroBase::GetCXRegistry(entry.domainHref, entry.userId);
    const bool first = entry.keyName.GetLen() > 0 && QivGuiBase::IsValidDateTime(entry.saveAtConvZip) &&
                       uploadFile.GetLen() > 0 && QivGuiBase::File(uploadFile).ExistsAsFile();
    if (first) {
      bool handed = false;
      if (IsPdfConversionAccepted(entry.pdfFile, QivGuiBase::File(entry.pdfFile).GetDirectory().GetName(),
                                  entry.encrypted, entry.encryptedV2, workspaceKey)) {
        const AnsiStr companion = entry.GetActiveKey().Read(AnsiStr("FilePDF"), AnsiStr());
        if (companion.GetLen() > 0 &&
            QivGuiBase::CompareDateTime(LocalModificationOf(companion), entry.saveAtConvZip) == 0) {
          entry.pdfTransferFile = uploadFile;
          handed = true;
        }
      }
      if (handed) return true;
      CXCommon::RemoveFileOrDefer(QivGuiBase::File(uploadFile));
      entry.transferFileConv.Clear();
      entry.saveAtConvZip = datetime{};
      uploadFile.Clear();
      groups |= kDocGroupTransferFile | kDocGroupSaveAtConvZip;
    }
    if (!IsPdfDocument(entry.file) &&
        (uploadFile.GetLen() == 0 || !QivGuiBase::File(uploadFile).ExistsAsFile())) {
      AnsiStr path;
      result = KroBase::CreateNatFile(message, path, QivGuiBase::File(entry.pdfFile).GetBasename(),
                                      QivGuiBase::File(entry.pdfFile).GetExtension(), AnsiStr("Upload"));
      if (SUCCEEDED(result)) {
        entry.transferFileConv = path;
        uploadFile = path;
        groups |= kDocGroupTransferFile;
      } else {
        entry.transferFileConv.Clear();
      }
    }
    if (groups != 0) entry.SetFlags(groups);
  } else {
    uploadFile = entry.transferFile;
    if (uploadFile.GetLen() == 0 || !QivGuiBase::File(uploadFile).ExistsAsFile()) {
      result = entry.CreateTransferFile(transaction, message);
      if (SUCCEEDED(result)) {
        uploadFile = entry.transferFile;
        entry.SetFlags(kDocGroupTransferFile);
      }
    }
  }
  return !FAILED(result);
}

AnsiStr GetUploadUrl(const DocEntry& entry) {
  if (entry.pdfUploadPath.GetLen() == 0) return entry.url;
  return GetServerConnectionPeers().GetRelatedUri(entry.url, entry.pdfUploadPath);
}

AnsiStr GetTimeZoneText(const DocEntry& entry) {
  const char* at = entry.url.GetStr();
  while (*at != '\0') {
    const char* end = at;
    while (*end != '\0' && *end != '&' && *end != '?') ++end;
    const AnsiStr part(at, static_cast<unsigned>(end - at));
    const char* equals = std::strchr(part.GetStr(), '=');
    if (equals != nullptr) {
      const AnsiStr name(part.GetStr(), static_cast<unsigned>(equals - part.GetStr()));
      const AnsiStr value(equals + 1);
      if (name.IsEqual("TZ", true) && value.GetLen() > 0) return UrlUnescape(value);
    }
    at = *end == '\0' ? end : end + 1;
  }
  return QivGuiBase::FmtArgs("%d", QivGuiBase::Setup::GetRealTimeZoneBias());
}

OfficeAddInState GetOfficeAddInState(int host) {
  struct AddIn {
    int host;
    const char* classId;
    const char* suffix;
    const char* key;
  };
  static const AddIn kAddIns[] = {
      {3, "{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}", ".OxWord", "Software\\Microsoft\\Office\\Word\\AddIns"},
      {4, "{0C416242-F70A-4838-B7EA-9D33CDD27EC8}", ".OxExcel", "Software\\Microsoft\\Office\\Excel\\AddIns"},
      {5, "{4F82ED7D-CC5E-4959-B3E6-CB2A2A7F0962}", ".OxPowerPoint", "Software\\Microsoft\\Office\\PowerPoint\\AddIns"},
      {6, "{1054B570-6E29-4000-872E-9F4A7079FC0F}", ".OxVisio", "Software\\Microsoft\\Visio\\AddIns"},
  };
  OfficeAddInState state;
  for (const AddIn& addIn : kAddIns) {
    if (addIn.host != host) continue;
    const QivGuiBase::ComInfo info(AnsiStr(addIn.classId), QivGuiBase::ComClass::ID_CLSID);
    state.server = info.GetServer(QivGuiBase::ComClass::SERVER_INPROC, false, false, 0x30);
    if (state.server.GetLen() == 0) return state;
    const AnsiStr progId = KroBase::MakeProgId(addIn.suffix);
    const Registry addIns(AnsiStr("HKEY_CURRENT_USER\\") + AnsiStr(addIn.key));
    state.registered = progId.GetLen() > 0 && addIns.IsKey(progId);
    state.loaded = state.registered && addIns.Read(progId, AnsiStr("LoadBehavior"), 0u, false) == 3u;
  }
  return state;
}

bool AwaitsPdfCompanion(const DocEntry& entry, const Registry& workspaceKey) {
  if (entry.pdfFile.GetLen() > 0) return false;
  if (IsPdfDocument(entry.file))
    return IsPdfConversionAccepted(AnsiStr(), AnsiStr(), entry.encrypted, entry.encryptedV2, workspaceKey);
  const int host = QivTP::ComAddIn::Server::HostFromFile(QivGuiBase::File(entry.file));
  if (host < 3 || host > 6) return false;
  if (!RegIsPdfAutosaveEnabled(host, false, entry.encryptedV2, workspaceKey)) return false;
  const OfficeAddInState state = GetOfficeAddInState(host);
  return state.registered && state.loaded;
}

AnsiStr FormatAttrChangedEvent(const AnsiStr& root, const AnsiStr& path, const AnsiStr& display) {
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "AttrChanged");
  if (root.GetLen() > 0) {
    CXCommon::AddJsonMember(json, "root", root);
    CXCommon::AddJsonMember(json, "path", path);
    CXCommon::AddJsonMember(json, "disp", display);
  }
  CXCommon::JsonObjectEnd(json);
  return json;
}

// ---- The upload ----

HRESULT DocumentUploader::Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                   const AnsiStr& callback, const AnsiStr& callerWindow, const AnsiStr& callerId,
                                   const QivGuiBase::KVMap& fieldMap, const Monitoring::MonTransaction& transaction,
                                   Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace) {
  if (context == nullptr) return kNoDownloadContext;
  auto* upload = new (std::nothrow) DocumentUploader(ownerKey, context, callback, callerWindow, callerId, fieldMap,
                                                     usecase, entry, workspace, transaction);
  if (upload == nullptr) return E_OUTOFMEMORY;
  if (!upload->IsReady()) {
    upload->Unlink();
    return S_OK;
  }
  const AnsiStr url = GetUploadUrl(entry);
  HRESULT result = E_INVALIDARG;
  if (url.GetLen() > 0)
    result = context->GetDav()->Put(transaction, url, upload->AsProvider(), upload->AsProcessor(), async, false);
  upload->Unlink();
  return result;
}

DocumentUploader::DocumentUploader(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                   const AnsiStr& callback, const AnsiStr& callerWindow, const AnsiStr& callerId,
                                   const QivGuiBase::KVMap& fieldMap, Usecase usecase, const DocEntry& entry,
                                   const KroBase::WsContext& workspace, const Monitoring::MonTransaction& transaction)
    : operation_(AnsiStr("upload"), entry.keyName, entry.objectKey),
      usecase_(usecase),
      entry_(entry),
      ownerKey_(ownerKey),
      context_(context),
      callback_(callback),
      workspace_(workspace),
      callerWindow_(callerWindow),
      callerId_(callerId) {
  operation_.Start();
  entry_.ShowBulletin(Text(226, "Uploading"));
  if (entry_.serverModifiedAt.GetLen() > 0)
    IOFileReader::AddRequestHeader(AnsiStr("X-QRN-CONTENTCHANGEDAT: ") + entry_.serverModifiedAt);
  if (usecase_ == kUsecaseMergeSplit) IOFileReader::AddRequestHeader(AnsiStr("X-QRN-DONOTSHARE: true"));
  if (!entry_.isVersioned) IOFileReader::AddRequestHeader(AnsiStr("X-QRN-FIXVERSION: true"));
  if (entry_.encryptionKeyRef.GetLen() > 0) {
    IOFileReader::AddRequestHeader(AnsiStr("X-QRN-ENCRYPT: 1025601"));
    if (usecase_ != kUsecaseEncrypt && usecase_ != kUsecaseDecrypt)
      InitCipherStream(IOFileReader::Cipher(), true, entry_.encryptionKeyRef, kCipherBlockSize);
  }
  Prepare(transaction, fieldMap);
}

DocumentUploader::~DocumentUploader() = default;

void DocumentUploader::Prepare(const Monitoring::MonTransaction& transaction, const QivGuiBase::KVMap& fieldMap) {
  AnsiStr chosen, message;
  HRESULT result = S_OK;
  const char* step = nullptr;
  KnownContentId known;
  if (usecase_ != kUsecaseUpload) {
    chosen = entry_.file;
    contentTime_ = LocalModificationOf(chosen);
    ready_ = true;
  } else if (!EnsureUploadFile(entry_, transaction, message, result, chosen)) {
    step = "ensure upload file";
  } else if (entry_.pdfFile.GetLen() > 0) {
    ready_ = PrepareUploadPDF(entry_, transaction, message, result, chosen, nullptr, companionEncrypted_);
    contentTime_ = entry_.saveAtConv;
    if (!ready_) step = "prepare upload PDF";
  } else if (entry_.isProject) {
    ready_ = PrepareUploadProject(entry_, transaction, message, result, chosen, fieldMap, contentTime_);
    if (!ready_) step = "prepare upload project";
  } else {
    // A chunked upload sends the content id first: it is worked out beside the copy.
    const bool chunked = QivGuiBase::File(entry_.file).GetSize() > static_cast<long long>(kChunkSize);
    ready_ = PrepareUpload(entry_, transaction, message, result, chosen, contentTime_, chunked ? &known : nullptr);
    if (!ready_) step = "prepare upload";
  }

  if (ready_) {
    IOFileReader::SetSource(chosen, AnsiStr(), false);
    if (known.id.GetLen() > 0) IOFileReader::SetKnownContentId(known.id, chosen, known.stamp);
    putRequest_.path = chosen;
    putRequest_.workspace = workspace_;
    putRequest_.workspaceKey = KroBase::GetCXRegistry(workspace_.GetDomainHref(), workspace_.GetUserId());
    putRequest_.wsidHead = entry_.wsidHead;
    putRequest_.timeZone = GetTimeZoneText(entry_);
    putRequest_.lockToken = entry_.lockToken;
    IUserContextMain* main = context_->GetMain();
    putRequest_.sync = main != nullptr ? main->GetHttpSync() : nullptr;
    const long long size = QivGuiBase::File(chosen).GetSize();
    context_->SetBulletinNote(entry_.bulletin.id,
                              Joined(Text(226, "Uploading"), MakeByteCountText(size < 0 ? 0 : static_cast<uint64_t>(size))));
    return;
  }
  if (FAILED(result) && message.GetLen() == 0) message = KroBase::GetCleanErrorMessage(result, '.');
  operation_.Finish(FAILED(result) ? result : E_FAIL, message);
  contentTime_ = datetime{};
  context_->FeedBulletin(entry_.bulletin.id, 180, message, AnsiStr(), false);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[ZORELIO]DocumentUploader: unable to %s (%s)", step, message.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[ZORELIO]DocumentUploader: source [%s]", entry_.file.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[ZORELIO]DocumentUploader: target [%s]", chosen.GetStr()));
}

HRESULT DocumentUploader::PrepareRequest() {
  if (!entry_.setFields) return S_OK;
  QivTP::DocumentRetrieveDirtyFields(IOFileReader::GetSource().GetStr(), putRequest_.changedFields);
  IOFileReader::AddRequestHeader(AnsiStr("X-QRN-SETFIELDS: false"));
  return S_OK;
}

HRESULT DocumentUploader::CompleteRequest(const MonTransaction* transaction) {
  if (!entry_.setFields) return S_OK;
  AnsiStr lastChanged;
  const HRESULT result = GetUploadPeers().UpdateFields(transaction, putRequest_, lastChanged);
  if (lastChanged.GetLen() > 0) IOTextWriter::responseHead.lastChanged = lastChanged;
  return result;
}

HRESULT DocumentUploader::PrepareContent(const MonTransaction* transaction) {
  encryptionResult_ = S_OK;
  encryptionMessage_.Clear();
  if (!entry_.encryptedV2) return S_OK;
  if (companionEncrypted_) {
    IOFileReader::AddRequestHeader(AnsiStr("X-QRN-ENCRYPT: 7"));
    return S_OK;
  }
  context_->SetBulletinNote(entry_.bulletin.id, Text(244, "Encrypting"));
  bool notApplicable = false;
  static const Monitoring::MonTransaction kNone{0, KroBase::WsContext(), nullptr};
  encryptionResult_ = GetUploadPeers().EncryptFile(context_->GetMain(), transaction != nullptr ? *transaction : kNone,
                                                   entry_.wsidHead,
                                                   IOFileReader::GetSource(), IOFileReader::GetSource(),
                                                   encryptionMessage_, notApplicable);
  if (SUCCEEDED(encryptionResult_)) {
    if (notApplicable) {
      entry_.SetEncryptedV2(false);
    } else {
      IOFileReader::AddRequestHeader(AnsiStr("X-QRN-ENCRYPT: 7"));
    }
  }
  return encryptionResult_;
}

void DocumentUploader::OnProgress(int64_t done, int64_t total) {
  if (!HasMailMergeRecord(entry_)) context_->SetBulletinMeter(entry_.bulletin.id, total, done, false, false);
}
void DocumentUploader::OnProgressDetail(int64_t done, int64_t total) { OnProgress(done, total); }
void DocumentUploader::OnSent(int64_t total) {
  if (!HasMailMergeRecord(entry_)) context_->SetBulletinMeter(entry_.bulletin.id, total, total, false, false);
}
bool DocumentUploader::AllowsChunkedUpload() { return entry_.pdfFile.GetLen() == 0; }
void DocumentUploader::SetLockToken(const AnsiStr& token) { entry_.UpdateLockToken(token); }
AnsiStr DocumentUploader::GetLockToken() { return entry_.lockToken; }

HRESULT DocumentUploader::ResponseLeave(const MonTransaction* transaction, HRESULT status, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, status, message);
  const WellknownResponseHeaders& head = IOTextWriter::responseHead;
  DocResult result;
  const bool encryptionFailed = FAILED(encryptionResult_);
  if (encryptionFailed) {
    message = encryptionMessage_;
    result.Set(E_FAIL, message);
    result.result = encryptionResult_;
  } else {
    result.Set(status, message);
    result.SetFromResponse(result.result, head, entry_.GetDisplayName());
  }
  // 1
  if (result.kind == kDocResultWarning) {
    LogMessage(nullptr, kDocResultWarning, result.message, false);
    context_->ReplyToCaller(callerWindow_, callerId_, callback_, MakeDocumentResultText(result, entry_));
  }
  // 3
  if (usecase_ == kUsecaseEncrypt || usecase_ == kUsecaseDecrypt) {
    if (!encryptionFailed || entry_.ShouldLogMessage(static_cast<uint32_t>(result.kind), result.message)) {
      LogMessage(nullptr, static_cast<uint32_t>(result.kind), result.message, false);
      context_->ReplyToCaller(callerWindow_, callerId_, callback_, MakeDocumentResultText(result, entry_));
    }
    CXCommon::RemoveFileOrDefer(QivGuiBase::File(IOFileReader::GetSource()));
  }
  // 4
  const AnsiStr lastChanged = head.lastChanged;
  operation_.Finish(result.result, result.message);
  const bool succeeded = !FAILED(result.result);
  // The version mark holds only once the server has taken the content: a failed PUT sends it again.
  if (succeeded && !entry_.isVersioned) entry_.MarkVersioned();

  // 5
  if (usecase_ == kUsecaseUpload && succeeded) {
    entry_.RegisterSave(contentTime_, lastChanged);
    if (!AwaitsPdfCompanion(entry_, KroBase::GetCXRegistry(workspace_.GetDomainHref(), workspace_.GetUserId()))) {
      AnsiStr path, display;
      const AnsiStr root = KroBase::WsidHeadFromUri(QivGuiBase::UriReference(entry_.url), nullptr, &path, '/', &display);
      Trace(kTraceInfo, QivGuiBase::FmtArgs("[ZORELIO]DocumentUploader: attribute changed, root/path/disp = [%s/%s/%s]",
                                            root.GetStr(), path.GetStr(), display.GetStr()));
      AnsiStr text("QrnPluginCB(");
      text += FormatAttrChangedEvent(root, path, display);
      text += ")";
      KroBase::RunActionInMatchingWindows(101, workspace_.GetDomainHref(), workspace_.GetUserId(),
                                          KroBase::GetBXClassName(), text);
    }
    KroBase::RunActionInWindows(4200, KroBase::GetSXClassName(), entry_.url);
  }

  // 6
  if (usecase_ == kUsecaseMergeOne || usecase_ == kUsecaseMergeSplit) {
    bool all = false;
    if (succeeded) {
      LetterUploaded(entry_, context_, head.objectAddress);
      all = AllLettersUploaded(entry_, context_);
    }
    if (!succeeded || all) {
      AnsiStr target;
      if (entry_.mailingParts != nullptr) target = entry_.mailingParts->parameters;
      context_->ReplyToTarget(target, MakeMailMergeResultText(result, entry_));
      entry_.RemoveMailingParts();
    } else if (HasMailMergeRecord(entry_) && transaction != nullptr) {
      SplitMailing& record = *entry_.mailingParts;
      // The next letter is the part after those uploaded.
      record.index = static_cast<int32_t>(record.letterAddresses.size());
      const bool qozroot =
          RegFeatureAdvertised(AnsiStr("webdav_qozroot"), KroBase::GetCXRegistry(entry_.domainHref, entry_.userId));
      const AnsiStr partUri = KroBase::MakePartUri(entry_.url, static_cast<uint32_t>(record.letterAddresses.size() + 1),
                                                   record.baseName, record.extension, qozroot ? "[qozroot]" : nullptr);
      const DocEntry letter(AnsiStr(), entry_.domainHref, entry_.userId, partUri, entry_.bulletin,
                            entry_.mailingParts);
      const HRESULT started = Dispatch(true, ownerKey_, context_, AnsiStr(), AnsiStr(), AnsiStr(),
                                       QivGuiBase::KVMap(), *transaction, usecase_, letter, workspace_);
      if (FAILED(started)) result.Set(started, AnsiStr());
    }
  }

  // 7
  if (result.warningId.IsEqual(kConflictWarning, false)) {
    const AnsiStr time = IsoNow();
    entry_.RegisterConflict(lastChanged, result.message, time);
    SaveConflict(entry_.objectKey, lastChanged, result.message, time);
    IUserContextMain* main = context_->GetMain();
    if (main != nullptr) main->MarkBulletinOverwritten(static_cast<int>(entry_.bulletin.id), result.message);
    ZorelInvoker invoker;
    invoker.SetUITarget();
    if (invoker.HasTargetWindow()) invoker.PostToTarget(1060, 0, 0);
  }

  // 8
  const bool warning = result.kind == kDocResultWarning;
  if (usecase_ == kUsecaseUpload) {
    if (!FAILED(result.result)) {
      if (warning) {
        context_->FeedBulletin(entry_.bulletin.id, 10, Text(216, "Uploaded"), result.message, true);
      } else {
        context_->CloseBulletin(entry_.bulletin.id, 10, Text(216, "Uploaded"));
      }
    } else {
      context_->FeedBulletin(entry_.bulletin.id, 120, Text(79, "Upload will be repeated later on"), result.message,
                             warning);
    }
  } else if (usecase_ != kUsecaseMergeOne && usecase_ != kUsecaseMergeSplit) {
    context_->CloseBulletin(entry_.bulletin.id, 0, AnsiStr());
  }

  // 9
  if (FAILED(result.result)) {
    if (usecase_ != kUsecaseUpload || entry_.ShouldLogMessage(static_cast<uint32_t>(result.kind), result.message)) {
      AnsiStr text = result.message;
      if (result.kind == kDocResultFailure) {
        text = GetTextFormatted(205, entry_.GetDisplayName());
        if (result.message.GetLen() > 0) text = Joined(text, result.message);
      }
      LogMessage(nullptr, static_cast<uint32_t>(result.kind), text, false);
      context_->ReplyToCaller(callerWindow_, callerId_, callback_, MakeDocumentResultText(result, entry_));
      if (scope_per_user && result.result == E_ACCESSDENIED) {
        ZorelInvoker login(workspace_.GetDomainHref(), workspace_.GetUserId());
        const AnsiStr group = KroBase::GetCXRegistry(workspace_.GetDomainHref(), workspace_.GetUserId())
                                  .Read(AnsiStr(), AnsiStr("UDMasterGroup"), AnsiStr());
        login.StartINProcess(false, group);
      }
    }
    if (result.errorId.IsEqual(kEncryptedRoomError, false)) entry_.SetEncryptedV2(true);
    if (usecase_ == kUsecaseUpload && IsWellknownErrorId(result) && transaction != nullptr) {
      if (QivGuiGui::NatValidate(static_cast<unsigned long>(entry_.execProcess),
                                 reinterpret_cast<HWND__*>(static_cast<uintptr_t>(entry_.execWindow)))) {
        Trace(kTraceInfo,
              QivGuiBase::FmtArgs("[ZORELIO]DocumentUploader: [%s] under tool control while server returned %u [%s]",
                                  entry_.GetDisplayName().GetStr(), static_cast<unsigned>(result.httpStatus),
                                  result.message.GetStr()));
      } else {
        AnsiStr directory, workFile, rescued;
        entry_.GetWorkLocation(directory, workFile);
        const AnsiStr working = directory.GetLen() > 0 ? directory : workFile;
        if (working.GetLen() > 0 &&
            RescueLocalCopy(*transaction, entry_.GetDisplayName(), working, rescued))
          context_->FeedBulletin(entry_.bulletin.id, 120, Text(255, "Moved"), rescued, true);
        FinalizeDocument(*transaction, entry_);
      }
    }
  }
  return result.result;
}

}  // namespace CX
