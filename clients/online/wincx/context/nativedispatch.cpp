// The dispatch of native calls: see nativedispatch.h, and the user context's doors, dispatcher and
// reply (usercontext.h).
#include "clients/online/wincx/context/nativedispatch.h"

#include <atomic>
#include <cstring>
#include <new>

#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/etc/mivdra/QivMivdra.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

enum class Inline : uint8_t { No, Yes, WhenSynchronous };

struct MethodRow {
  const char* name;
  NativeMethodIdentifier id;
  Inline runsInline;
  bool loginFree;
};

// Every method the dispatcher knows; the families carry their numbers.
constexpr MethodRow kMethods[] = {
    {"Init", kNativeNone, Inline::Yes, false},
    {"Logout", kNativeNone, Inline::Yes, false},
    {"UpdateLoginToken", kNativeNone, Inline::Yes, false},
    {"UpdateDomainHrefArgs", kNativeNone, Inline::Yes, true},
    {"GetConfigValue", kNativeNone, Inline::Yes, true},
    {"SetConfigValues", kNativeNone, Inline::Yes, true},
    {"SetTPConfigValues", kNativeNone, Inline::Yes, true},
    {"GetLangString", kNativeNone, Inline::Yes, true},
    {"SetLangStrings", kNativeNone, Inline::Yes, true},
    {"DocLoad", kDocLoad, Inline::Yes, false},
    {"CompareDocuments", kCompareDocuments, Inline::Yes, false},
    {"MergeToNewDocument", kMergeToNewDocument, Inline::Yes, false},
    {"MergeToNewDocumentSplit", kMergeToNewDocumentSplit, Inline::Yes, false},
    {"CryptConfigGroup", kCryptConfigGroup, Inline::WhenSynchronous, false},
    {"CryptReencrypt", kCryptReencrypt, Inline::WhenSynchronous, false},
    {"CryptGetAuditLog", kCryptGetAuditLog, Inline::WhenSynchronous, false},
    {"CryptEncrypt", kCryptEncrypt, Inline::WhenSynchronous, false},
    {"CryptUpdate", kCryptUpdate, Inline::WhenSynchronous, false},
    {"CryptDecrypt", kCryptDecrypt, Inline::WhenSynchronous, false},
    {"CryptImportKey", kCryptImportKey, Inline::WhenSynchronous, false},
    {"CryptDeleteKey", kCryptDeleteKey, Inline::WhenSynchronous, false},
    {"CryptSignByKey", kCryptSignByKey, Inline::WhenSynchronous, false},
    {"IsDocumentOpen", kNativeNone, Inline::Yes, true},
    {"DocSetHints", kNativeNone, Inline::Yes, false},
    {"ObjOpen", kObjOpen, Inline::Yes, false},
    {"ObjSync", kObjSync, Inline::Yes, false},
    {"ObjLoad", kNativeNone, Inline::Yes, false},
    {"DocLoadGetContent", kNativeNone, Inline::No, false},
    {"CryptContents", kNativeNone, Inline::Yes, false},
    {"SyncState", kNativeNone, Inline::Yes, false},
    {"SyncBoot", kNativeNone, Inline::Yes, false},
    {"ReadFromClipboard", kNativeNone, Inline::WhenSynchronous, true},
    {"WriteToClipboard", kNativeNone, Inline::Yes, true},
    {"WaitForClipboardEvent", kNativeNone, Inline::Yes, true},
    {"GetMailClientInfo", kNativeNone, Inline::Yes, true},
    {"SendMail", kNativeNone, Inline::No, false},
    {"ImportReset", kImportReset, Inline::Yes, false},
    {"ImportAdd", kImportAdd, Inline::Yes, false},
    {"ImportAddDDInfo", kImportAddDDInfo, Inline::Yes, false},
    {"ImportDDPrepare", kImportDDPrepare, Inline::Yes, false},
    {"ImportDDCreateDirectory", kImportDDCreateDirectory, Inline::Yes, false},
    {"ImportDDAppendFileData", kImportDDAppendFileData, Inline::Yes, false},
    {"ImportDDAddFiles", kImportDDAddFiles, Inline::Yes, false},
    {"ImportDDDelete", kImportDDDelete, Inline::Yes, false},
    {"Import", kImport, Inline::No, false},
    {"ImportBreak", kImportBreak, Inline::Yes, true},
    {"ImportConfirmed", kImportConfirmed, Inline::Yes, false},
    {"ImportResolveConflict", kImportResolveConflict, Inline::Yes, false},
    {"ImportResolveMailsplit", kImportResolveMailsplit, Inline::Yes, false},
    {"ImportResolveContact", kImportResolveContact, Inline::Yes, false},
    {"AppLoad", kNativeNone, Inline::Yes, false},
    {"TempFileOperation", kNativeNone, Inline::No, false},
    {"CheckOffice365SecZone", kNativeNone, Inline::No, true},
    {"QueryDeviceTokenAuthSession", kNativeNone, Inline::No, true},
};

const MethodRow* FindMethod(const AnsiStr& method) {
  const char* name = method.GetStr();
  if (name == nullptr || *name == 0) return nullptr;
  for (const MethodRow& row : kMethods)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

bool InFamily(const AnsiStr& method, int32_t low, int32_t high, NativeMethodIdentifier& id) {
  const MethodRow* row = FindMethod(method);
  if (row != nullptr && row->id >= low && row->id <= high && row->id != kObjOpen && row->id != kObjSync) {
    id = row->id;
    return true;
  }
  id = kNativeNone;
  return false;
}

class WaitingPeers final : public INativePeers {};
WaitingPeers g_waitingPeers;
std::atomic<INativePeers*> g_peers{nullptr};

// The encryption library's operations, each over the user context as transport.
class LibraryCryptClient final : public INativeCryptClient {
 public:
  HRESULT PerformOperation(QrnUserContext& cx, const AnsiStr& domain, const AnsiStr& user, const AnsiStr& operation,
                           const KVMap& input, Val& output, AnsiStr& error) override {
    return QivMivdra::CryptClient::PerformOperation(static_cast<QivMivdra::ICryptClientHttp*>(&cx), domain, user,
                                                    operation, input, output, error);
  }
};
LibraryCryptClient g_libraryCrypt;
std::atomic<INativeCryptClient*> g_crypt{nullptr};

struct Modules {
  Modules() { APMModuleRegisterEvent(import, 820, "|Import|", nullptr); }
  uint32_t doc = APMRegisterModule("Quendrix Zorel Client (Native Code)");
  uint32_t crypt = APMRegisterModule("Quendrix Zorel Client (Integration for Quendrix Mivdra)");
  uint32_t import = APMRegisterModule("KRO Import");
};
const Modules& TheModules() {
  static const Modules modules;
  return modules;
}

AnsiStr With(const AnsiStr& method, const char* tail) {
  AnsiStr text(method);
  text += tail;
  return text;
}

bool InputFlag(const KVMap& input, const char* key) {
  const Val* value = input.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_BOOL && value->GetBool();
}

AnsiStr DicText(const Val& value, const char* key) {
  if (value.GetType() != QivGuiBase::VAL_DIC) return AnsiStr("");
  return RequestText(value.GetDic(), key);
}

}  // namespace

bool IsNativeDocMethod(const AnsiStr& method, NativeMethodIdentifier& id) {
  return InFamily(method, kDocLoad, kMergeToNewDocumentSplit, id);
}
bool IsNativeCryptMethod(const AnsiStr& method, NativeMethodIdentifier& id) {
  return InFamily(method, kCryptConfigGroup, kCryptSignByKey, id);
}
bool IsNativeImportMethod(const AnsiStr& method, NativeMethodIdentifier& id) {
  return InFamily(method, kImportReset, kImportResolveContact, id);
}

bool IsInlineNativeMethod(const AnsiStr& method, bool synchronous) {
  const MethodRow* row = FindMethod(method);
  if (row == nullptr) return false;
  return row->runsInline == Inline::Yes || (row->runsInline == Inline::WhenSynchronous && synchronous);
}

bool IsLoginFreeNativeMethod(const AnsiStr& method) {
  const MethodRow* row = FindMethod(method);
  return row != nullptr && row->loginFree;
}

AnsiStr NativeHandlerName(NativeHandler handler, NativeMethodIdentifier id) {
  switch (handler) {
    case NativeHandler::BrowserF5: return AnsiStr("UiThreadBrowserF5");
    case NativeHandler::DocLoad: return AnsiStr("MsgSend_DocLoad");
    case NativeHandler::CompareDocuments: return AnsiStr("MsgSend_CompareDocuments");
    case NativeHandler::MergeToNewDocument: return AnsiStr("MsgSend_MergeToNewDocument");
    case NativeHandler::MergeToNewDocumentSplit: return AnsiStr("MsgSend_MergeToNewDocumentSplit");
    case NativeHandler::IsDocumentOpen: return AnsiStr("MsgSend_IsDocumentOpen");
    case NativeHandler::DocSetHints: return AnsiStr("MsgSend_DocSetHints");
    case NativeHandler::ObjTask: return AnsiStr(id == kObjSync ? "MsgSend_ObjSync" : "MsgSend_ObjOpen");
    case NativeHandler::ObjLoad: return AnsiStr("MsgSend_ObjLoad");
    case NativeHandler::DocLoadGetContent: return AnsiStr("MsgSend_DocLoadGetContent");
    case NativeHandler::CryptContents: return AnsiStr("MsgSend_CryptContents");
    case NativeHandler::SyncState: return AnsiStr("MsgSend_SyncState");
    case NativeHandler::SyncBoot: return AnsiStr("MsgSend_SyncBoot");
    case NativeHandler::ReadFromClipboard: return AnsiStr("MsgSend_ReadFromClipboard");
    case NativeHandler::WriteToClipboard: return AnsiStr("MsgSend_WriteToClipboard");
    case NativeHandler::GetMailClientInfo: return AnsiStr("MsgSend_GetMailClientInfo");
    case NativeHandler::SendMail: return AnsiStr("MsgSend_SendMail");
    case NativeHandler::Import:
      for (const MethodRow& row : kMethods) {
        if (row.id != id || id < kImportReset) continue;
        const bool dd = id == kImportDDPrepare || id == kImportDDCreateDirectory || id == kImportDDAppendFileData ||
                        id == kImportDDDelete;
        AnsiStr name(dd ? "ImportDDFiles::MsgSend_" : "MsgSend_");
        name += row.name;
        return name;
      }
      return AnsiStr("MsgSend_Import?");
    case NativeHandler::AppLoad: return AnsiStr("MsgSend_AppLoad");
    case NativeHandler::TempFileOperation: return AnsiStr("MsgSend_TempFileOperation");
    case NativeHandler::CheckOffice365SecZone: return AnsiStr("MsgSend_CheckOffice365SecZone");
    case NativeHandler::QueryDeviceTokenAuthSession: return AnsiStr("MsgSend_QueryDeviceTokenAuthSession");
  }
  return AnsiStr("");
}

void SetNativePeers(INativePeers* peers) { g_peers.store(peers, std::memory_order_release); }
INativePeers& GetNativePeers() {
  INativePeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_waitingPeers;
}

void SetNativeCryptClient(INativeCryptClient* client) { g_crypt.store(client, std::memory_order_release); }
INativeCryptClient& GetNativeCryptClient() {
  INativeCryptClient* client = g_crypt.load(std::memory_order_acquire);
  return client != nullptr ? *client : g_libraryCrypt;
}

HRESULT OpenFolderAndSelect(const AnsiStr& path) {
  const QivGuiBase::File file(path);
  const QivGuiBase::Directory folder = file.GetDirectory();
  QivGuiBase::Array<AnsiStr> paths;
  paths.Append(path);
  return GetNativePeers().OpenFolderAndSelectItems(folder, paths);
}

KVMap MakeCodeFailData(int32_t code, const AnsiStr& cause, const KVMap& request) {
  KVMap map;
  map.SetEntry(AnsiStr("code"), Val(code));
  map.SetEntry(AnsiStr("cause"), Val(cause));
  map.SetEntry(AnsiStr("request"), Val(request));
  return map;
}

KVMap MakeCodeFailData(int32_t code, const KVMap& request) {
  KVMap map;
  map.SetEntry(AnsiStr("code"), Val(code));
  map.SetEntry(AnsiStr("request"), Val(request));
  return map;
}

uint32_t NativeDocModule() { return TheModules().doc; }
uint32_t NativeCryptModule() { return TheModules().crypt; }
uint32_t NativeImportModule() { return TheModules().import; }

// ---- The user context's side ----

LRESULT QrnUserContext::InvokeNative(const AnsiStr& text) {
  Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(text, value, error)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|METH|invoke|request is no JSON|%s|", error.GetStr()));
    return 0;
  }
  const KVMap request = value.GetType() == QivGuiBase::VAL_DIC ? value.GetDic() : KVMap();
  auto* call = new (std::nothrow) MsgSendExecThread(request);
  if (call == nullptr) return 0;
  const bool done = InvokeNative(call, false, nullptr);
  call->Release();
  return done ? 1 : 0;
}

bool QrnUserContext::InvokeNative(INativeInvocation* call, bool synchronous, VARIANT* result) {
  if (call == nullptr) return false;
  INativePeers& peers = GetNativePeers();
  if (!peers.HasServerVersion(*this)) peers.SetServerVersion(*this, RequestText(call->GetRequest(), "serverversion"));
  const AnsiStr method = call->GetMethod();
  const bool inlineCall = IsInlineNativeMethod(method, synchronous) || !IsWebAppInitialized() || LoginRequired(method);
  return call->Invoke(this, inlineCall, RefusesWithoutCredentials(method), GetLoginMode() == 1, synchronous, result);
}

bool QrnUserContext::LoginRequired(const AnsiStr& method) {
  if (GetLoginMode() != 1 || IsLoginFreeNativeMethod(method)) return false;
  return !GetNativePeers().HasValidLogin(*this);
}

bool QrnUserContext::RefusesWithoutCredentials(const AnsiStr& method) {
  if (GetLoginMode() != 1 || method != "DocLoadGetContent") return false;
  return !GetNativePeers().HasToken(*this);
}

bool QrnUserContext::RespondNative(INativeInvocation* call, bool synchronous, VARIANT* result) {
  return RespondNativeCall(call, synchronous, result);
}

void QrnUserContext::InvokeNative(INativeInvocation* call) {
  if (call == nullptr) return;
  const AnsiStr method = call->GetMethod();
  const KVMap& request = call->GetRequest();
  NativeArgs args{request, call->GetInData(), call->OutData(), call->FailData()};
  INativePeers& peers = GetNativePeers();
  const Modules& modules = TheModules();
  const AnsiStr& parent = call->GetMonitoringContext();
  const char* apm = parent.GetLen() != 0 ? parent.GetStr() : nullptr;
  const bool cloud = GetLoginMode() == 1;

  if (method.GetLen() == 0) {
    args.faildata = Val(MakeCodeFailData(1005, AnsiStr("Internal error: method missing"), request));
    return;
  }
  if (method == "Init") {
    webAppInitialized_.store(true, std::memory_order_release);
    peers.InitializeMonitoring(*this, args.indata);
    {
      Monitoring::MonTransaction transaction(GetMonitoringNumber(), GetWsContext(), apm);
      peers.RunHandler(NativeHandler::BrowserF5, kNativeNone, *this, args, &transaction);
    }
    PostMessageA(mainWindow_, kMsgOpenServerConnection, 1, 0);
    PostMessageA(mainWindow_, kMsgSymaOpenX, 1, 0);
    PostMessageA(mainWindow_, kMsgSyncOpen, 1, 0);
    SyncBoot(true, true);
    peers.SwitchToSelf(*this);
    return;
  }
  if (method == "Logout") {
    Logout();
    return;
  }
  if (!IsWebAppInitialized()) {
    args.faildata = Val(MakeCodeFailData(2030, request));
    return;
  }
  if (method == "UpdateLoginToken") {
    Monitoring::MonTransaction transaction(GetMonitoringNumber(), GetWsContext(), apm);
    const AnsiStr tokens = peers.TokenFilterApply(*this, RequestText(args.indata, "cookies"));
    peers.ProcessTokenString(*this, tokens, transaction);
    return;
  }
  if (LoginRequired(method)) {
    args.faildata = Val(MakeNoCredentialsFailData(request, cloud));
    return;
  }

  if (method == "UpdateDomainHrefArgs") return MsgSend_UpdateDomainHrefArgs(args);
  if (method == "GetConfigValue") return MsgSend_GetConfigValue(args);
  if (method == "SetConfigValues") return MsgSend_SetConfigValues(args);
  if (method == "SetTPConfigValues") return MsgSend_SetTPConfigValues(args);
  if (method == "GetLangString") return MsgSend_GetLangString(args);
  if (method == "SetLangStrings") return MsgSend_SetLangStrings(args);

  NativeMethodIdentifier id = kNativeNone;
  if (IsNativeDocMethod(method, id)) {
    Monitoring::MonTransaction transaction(GetMonitoringNumber(), GetWsContext(), apm);
    transaction.Fire(modules.doc, 500, With(method, " >>>"));
    if (peers.LoginStateRefresh(*this, transaction)) {
      const NativeHandler handler = id == kDocLoad              ? NativeHandler::DocLoad
                                    : id == kCompareDocuments   ? NativeHandler::CompareDocuments
                                    : id == kMergeToNewDocument ? NativeHandler::MergeToNewDocument
                                                                : NativeHandler::MergeToNewDocumentSplit;
      peers.RunHandler(handler, id, *this, args, &transaction);
      peers.ResumeDocManagement(*this);
      KVMap attached;
      attached.SetEntry(AnsiStr("issystrayattached"), Val(true));
      args.outdata = Val(attached);
      transaction.Fire(modules.doc, 500, With(method, " <<<"));
    } else {
      args.faildata = Val(MakeNoCredentialsFailData(request, cloud));
      transaction.Fire(modules.doc, 500, With(method, " <<< no credentials"));
    }
    return;
  }
  if (IsNativeCryptMethod(method, id)) {
    Monitoring::MonTransaction transaction(GetMonitoringNumber(), GetWsContext(), apm);
    transaction.Fire(modules.crypt, 4000, With(method, " >>>"));
    const KroBase::WsContext context = GetWsContext();
    AnsiStr error;
    const HRESULT hr = GetNativeCryptClient().PerformOperation(*this, context.GetDomainHref(), context.GetUserId(),
                                                               AnsiStr(method.GetStr() + 5), args.indata, args.outdata,
                                                               error);
    if (FAILED(hr)) {
      args.faildata = Val(error);
      transaction.Fire(modules.crypt, 4000, 0, 16, error);
    } else if (id == kCryptGetAuditLog && InputFlag(args.indata, "selectfile")) {
      const AnsiStr file = DicText(args.outdata, "filename");
      if (file.GetLen() != 0) OpenFolderAndSelect(file);
    }
    transaction.Fire(modules.crypt, 4000, With(method, " <<<"));
    return;
  }

  struct Named {
    const char* name;
    NativeHandler handler;
    NativeMethodIdentifier id;
  };
  static constexpr Named kSecond[] = {
      {"IsDocumentOpen", NativeHandler::IsDocumentOpen, kNativeNone},
      {"DocSetHints", NativeHandler::DocSetHints, kNativeNone},
      {"ObjOpen", NativeHandler::ObjTask, kObjOpen},
      {"ObjSync", NativeHandler::ObjTask, kObjSync},
      {"ObjLoad", NativeHandler::ObjLoad, kNativeNone},
      {"DocLoadGetContent", NativeHandler::DocLoadGetContent, kNativeNone},
      {"CryptContents", NativeHandler::CryptContents, kNativeNone},
      {"SyncState", NativeHandler::SyncState, kNativeNone},
      {"SyncBoot", NativeHandler::SyncBoot, kNativeNone},
      {"ReadFromClipboard", NativeHandler::ReadFromClipboard, kNativeNone},
      {"WriteToClipboard", NativeHandler::WriteToClipboard, kNativeNone},
  };
  for (const Named& named : kSecond)
    if (method == named.name) return peers.RunHandler(named.handler, named.id, *this, args, nullptr);
  if (method == "WaitForClipboardEvent") return MsgSend_WaitForClipboardEvent(call);
  if (method == "GetMailClientInfo") return peers.RunHandler(NativeHandler::GetMailClientInfo, kNativeNone, *this, args, nullptr);
  if (method == "SendMail") return peers.RunHandler(NativeHandler::SendMail, kNativeNone, *this, args, nullptr);

  if (IsNativeImportMethod(method, id)) {
    Monitoring::MonTransaction transaction(GetMonitoringNumber(), GetWsContext(), apm);
    transaction.Fire(modules.import, 820, 0, 0, With(method, " >>>"));
    peers.RunHandler(NativeHandler::Import, id, *this, args, &transaction);
    transaction.Fire(modules.import, 820, 0, 0, With(method, " <<<"));
    return;
  }

  static constexpr Named kLast[] = {
      {"AppLoad", NativeHandler::AppLoad, kNativeNone},
      {"TempFileOperation", NativeHandler::TempFileOperation, kNativeNone},
      {"CheckOffice365SecZone", NativeHandler::CheckOffice365SecZone, kNativeNone},
      {"QueryDeviceTokenAuthSession", NativeHandler::QueryDeviceTokenAuthSession, kNativeNone},
  };
  for (const Named& named : kLast)
    if (method == named.name) return peers.RunHandler(named.handler, named.id, *this, args, nullptr);

  args.faildata =
      Val(MakeCodeFailData(1005, QivGuiBase::FmtArgs("Native method [%s] not implemented", method.GetStr()), request));
}

}  // namespace CX
