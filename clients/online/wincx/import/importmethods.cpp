// The web application's import methods on the user context's table of sessions.
#include <vector>

#include "clients/common/json/jsonwriter.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "clients/online/wincx/import/importcodes.h"
#include "clients/online/wincx/import/importpeers.h"
#include "clients/online/wincx/import/importversion.h"
#include "clients/base/documents/objectref.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// A member of the wrong type is reported by the value and read as empty.
AnsiStr Text(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr ? value->GetStr() : AnsiStr("");
}
int64_t Number(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr ? value->GetInt() : 0;
}
bool Flag(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetBool();
}
std::vector<Val> Vector(const KVMap& map, const char* key) {
  std::vector<Val> list;
  const Val* value = map.GetPtr(AnsiStr(key));
  if (value == nullptr) return list;
  QivGuiBase::Array<Val> items = value->GetVec();
  for (unsigned i = 0; i < items.GetCount(); ++i) list.push_back(items[static_cast<int>(i)]);
  return list;
}

// A handler's own reference on the session of a key, released when it goes.
class SessionHold {
 public:
  explicit SessionHold(CommonImport* session) : session_(session) {}
  ~SessionHold() {
    if (session_ != nullptr) session_->Release();
  }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;
  CommonImport* get() const { return session_; }

 private:
  CommonImport* session_;
};

}  // namespace

CommonImport* QrnUserContext::FindImport(const AnsiStr& key) {
  CxLockHold hold(importLock_);
  auto found = imports_.entries.find(std::string(key.GetStr()));
  if (found == imports_.entries.end() || found->second == nullptr) return nullptr;
  found->second->AddRef();
  return found->second;
}

void QrnUserContext::ImportRespondFailure(Monitoring::MonTransaction* transaction, const AnsiStr& source,
                                          const AnsiStr& sourceId, HRESULT failure, int32_t row, const char* text) {
  DocResult result;
  result.Set(failure, GetText(row, AnsiStr(text)));
  if (transaction != nullptr) transaction->Fire(NativeImportModule(), 820, 16, 16, result.message);
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  result.WriteJson(json);
  CXCommon::JsonObjectEnd(json);
  ExecJS(source, sourceId, AnsiStr(kImportPluginCallback), json);
}

void QrnUserContext::ImportRespondMissing(const AnsiStr& source, const AnsiStr& sourceId, const AnsiStr& importId) {
  DocResult result;
  result.result = E_FAIL;
  result.kind = kDocResultWarning;
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  result.WriteJson(json);
  CXCommon::AddJsonMember(json, "id", importId);
  CXCommon::JsonObjectEnd(json);
  ExecJS(source, sourceId, AnsiStr(kImportPluginCallback), json);
}

void QrnUserContext::MsgSend_ImportReset(NativeArgs& args, Monitoring::MonTransaction& transaction) {
  // 1
  if (!GetNativePeers().LoginStateRefresh(*this, transaction)) {
    args.faildata = Val(MakeNoCredentialsFailData(args.request, GetLoginMode() == 1));
    return;
  }
  // 2
  const KVMap& in = args.indata;
  const AnsiStr source = Text(args.request, "src");
  const AnsiStr sourceId = Text(args.request, "srcid");
  const AnsiStr id = Text(in, "id");
  const AnsiStr givenSecureId = Text(in, "secureid");
  const AnsiStr davUrl = Text(in, "davurl");
  const AnsiStr options = Text(in, "importoptions");
  const int64_t maxSize = Number(in, "maxsize");
  const int64_t maxSizePerImport = Number(in, "maxsizeperimport");
  const bool doNotShare = Flag(in, "donotshare");
  const bool keepLocked = Flag(in, "keeplocked");
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|>CX>|PREP|obj|%s|share|%d|lock|%d|options|%s|max|%lld|%lld|",
                                        Text(in, "objaddr").GetStr(), doNotShare ? 0 : 1, keepLocked ? 1 : 0,
                                        options.GetStr(), static_cast<long long>(maxSize),
                                        static_cast<long long>(maxSizePerImport)));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|>CX>|PREP|%s|", davUrl.GetStr()));
  // 3
  AnsiStr secureId = givenSecureId;
  AnsiStr answerId = id;
  if (givenSecureId.GetLen() == 0) {
    secureId = CreateSecureToken(id);
    answerId = secureId;
  }
  // 5
  if (secureId.GetLen() == 0 || id.GetLen() == 0) {
    ImportRespondFailure(&transaction, source, sourceId, OLE_E_BLANK, 16, "Incorrect upload ID.");
    return;
  }
  // 4, 6: the session is whole before the table can hand it out.
  SetImportServerVersion(GetServerVersion());
  auto* session = new CommonImport({answerId, source, sourceId});
  session->ownerKey = GetFileOwnerKey().GetKeyText();
  session->id = id;
  session->secureId = secureId;
  session->answerId = answerId;
  session->context = this;
  session->callbackName = Text(in, "jsin");
  session->source = source;
  session->sourceId = sourceId;
  session->SetObjectAddress(Text(in, "objaddr"));
  session->davUrl = davUrl;
  session->urlArgs = Text(in, "urlargs");
  session->doNotShare = doNotShare;
  session->keepLocked = keepLocked;
  session->maxSize = maxSize;
  session->maxSizePerImport = maxSizePerImport;
  session->encryption = ParsedOptions(options).IsGiven(kOptionCrypt);
  session->messageKind = 10;
  Trace(kTraceInfo, "|IMPORT| CX |PREP|construct importer|");
  {
    std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
    const DavUrlParts parts = SplitDavUrl(davUrl);
    session->host = parts.host;
    session->davBase = parts.base;
    session->davTail = parts.tail;
    session->workspaceId = parts.workspaceId;
    session->subId = parts.subId;
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |PREP|base|%s|tail|%s|", parts.base.GetStr(), parts.tail.GetStr()));
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |PREP|wsid|%s%s%s|", parts.workspaceId.GetStr(),
                                          parts.subId.GetLen() != 0 ? "$" : "", parts.subId.GetStr()));
  }
  if (!AddImport(session)) {
    session->Release();
    ImportRespondFailure(&transaction, source, sourceId, OLE_E_BLANK, 17,
                         "Another upload is in progress or failed due to an unknown reason. Try again later.");
  }
}

void QrnUserContext::MsgSend_ImportMethod(NativeArgs& args, NativeMethodIdentifier method,
                                          Monitoring::MonTransaction& transaction) {
  const KVMap& in = args.indata;
  const AnsiStr source = Text(args.request, "src");
  const AnsiStr sourceId = Text(args.request, "srcid");
  const AnsiStr importId = Text(in, "importid");
  const AnsiStr id = Text(in, "id");
  // 1: neither the secure id nor the encryption key goes to the trace.
  uint32_t state = 0;
  switch (method) {
    case kImportAdd: Trace(kTraceInfo, "|IMPORT|>CX>|PREP|data"); break;
    case kImportAddDDInfo: Trace(kTraceInfo, "|IMPORT|>CX>|PREPDD"); break;
    case kImportDDAddFiles: Trace(kTraceInfo, "|IMPORT|>CX>|ADDDD"); break;
    case kImport: Trace(kTraceInfo, "|IMPORT|>CX>|EXEC"); break;
    case kImportBreak: Trace(kTraceInfo, "|IMPORT|>CX>|STOP"); break;
    case kImportConfirmed: Trace(kTraceInfo, Flag(in, "userchoise") ? "|IMPORT|>CX>|ROLL" : "|IMPORT|>CX>|STOP"); break;
    case kImportResolveConflict:
      state = ParseConflictState(Text(in, "conflictstate"));
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|>CX>|FILE|%s|%s|", ConflictStateText(state).GetStr(),
                                            Text(in, "relpath").GetStr()));
      break;
    case kImportResolveContact:
      state = ParseContactState(Text(in, "contactstate"));
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|>CX>|CARD|%s|", ContactStateText(state).GetStr()));
      break;
    case kImportResolveMailsplit:
      state = ParseMailSplitState(Text(in, "mailsplitstate"));
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|>CX>|MAPI|%s|", MailSplitStateText(state).GetStr()));
      break;
    default: return;
  }
  // 2, 3
  const SessionHold held(FindImport(JoinKeyParts(importId.GetLen() != 0 ? importId : id, source, sourceId)));
  CommonImport* session = held.get();
  // 4
  if (session == nullptr) {
    if (method == kImportBreak) {
      KVMap reply;
      reply.SetEntry(AnsiStr("created"), Val(QivGuiBase::Array<Val>()));
      args.outdata = Val(reply);
      return;
    }
    if (method == kImportAdd) args.outdata = Val(AnsiStr(""));
    ImportRespondMissing(source, sourceId, importId);
    return;
  }
  IImportSessionPeers& peers = GetImportSessionPeers();
  switch (method) {
    case kImportAdd:
      args.outdata = Val(peers.ImportAdd(*session, transaction, id, Text(in, "source"), Text(in, "options"),
                                         Text(in, "name"), Text(in, "ownerkey")));
      break;
    case kImportAddDDInfo: session->SetDDInfo(&transaction, id, Vector(in, "ddinfo")); break;
    case kImportDDAddFiles:
      peers.ImportDroppedFiles(*session, transaction, id, Text(in, "basedir"), Text(in, "ownerkey"), Text(in, "options"),
                               Number(in, "percentoffset"));
      break;
    case kImport: {
      if (session->HasNoSources(&transaction, id)) {
        std::vector<AnsiStr> paths, names;
        peers.FetchClipboard(*session, paths, names);
        for (size_t i = 0; i < paths.size(); ++i)
          peers.ImportAdd(*session, transaction, id, paths[i], AnsiStr(""), i < names.size() ? names[i] : AnsiStr(""),
                          AnsiStr(""));
      }
      peers.ImportStart(*session, transaction, id);
      break;
    }
    case kImportBreak: {
      std::vector<Val> created;
      peers.ImportStop(*session, transaction, id, created);
      QivGuiBase::Array<Val> list;
      for (const Val& address : created) list.Append(address);
      KVMap reply;
      reply.SetEntry(AnsiStr("created"), Val(list));
      args.outdata = Val(reply);
      break;
    }
    case kImportConfirmed:
      peers.ContinueConfirmed(*session, transaction, id, Flag(in, "userchoise"), Text(in, "urlargs"), Text(in, "enckey"),
                              Text(in, "importoptions"));
      break;
    case kImportResolveConflict: peers.ResolveConflict(*session, transaction, id, Text(in, "relpath"), state); break;
    case kImportResolveContact: peers.ResolveContact(*session, transaction, id, state); break;
    case kImportResolveMailsplit: peers.ResolveMailSplit(*session, transaction, id, state); break;
    default: break;
  }
}

}  // namespace CX
