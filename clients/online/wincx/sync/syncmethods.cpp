// The sync and login-token methods of the web application: see usercontext.h.
#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/sync/filesystem/client/syncsystem.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

void QrnUserContext::MsgSend_SyncBoot(NativeArgs& args) {
  const bool version2015 = syncContext_.Version == 1;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("| CX |  sync boot|%s|%s|sync root|%s|sync version|%s|",
                                        workspace_.GetDomainHref().GetStr(), workspace_.GetUserId().GetStr(),
                                        syncContext_.RootFolder.GetStr(), version2015 ? "2015" : "2011"));
  if (syncContext_.RootFolder.GetLen() == 0 || !version2015) {
    Trace(kTraceError, "| CX |ignore boot|no 2015 sync root assigned|");
    return;
  }
  if (SyncBoot_X(false, true) != 0) {
    GetNativePeers().SwitchToSelf(*this);
    Trace(2, "| CX |  sync boot|started|");
  } else {
    args.faildata = Val(MakeFailData(args.request, AnsiStr("")));
    Trace(kTraceError, "| CX |  sync boot|did not start|");
  }
}

void QrnUserContext::MsgSend_SyncState(NativeArgs& args) {
  const AnsiStr wsid = RequestText(args.indata, "wsid");
  if (wsid.GetLen() == 0) {
    args.faildata = Val(MakeCodeFailData(3001, AnsiStr("wsid"), args.request));
    return;
  }
  uint32_t state = 0;
  AnsiStr note;
  if (syncEngine_ != nullptr) {
    Tyvo::TextStore wsids;
    Tyvo::TextStore texts;
    wsids.Append(wsid);
    if (SUCCEEDED(syncEngine_->GetWsidInfo(nullptr, false, false, wsids, texts)) && texts.GetCount() != 0) {
      const AnsiStr first = texts.GetValue(1);
      if (first.GetLen() != 0 && first.GetStr()[0] == 'F') {
        const QivGuiBase::File entry{AnsiStr(first.GetStr() + 1)};
        AnsiStr engineWsid;
        bool pinned = false;
        bool isRoot = false;
        uint32_t kind = 0;
        AnsiStr error;
        if (SUCCEEDED(syncEngine_->GetTransferState(0, entry.GetIndexNumber(), engineWsid, kind, pinned, isRoot, error))) {
          state = kind;
          note = error;
        }
      }
    }
  }
  KVMap answer;
  answer.SetEntry(AnsiStr("state"), Val(static_cast<int32_t>(state)));
  if (note.GetLen() != 0) answer.SetEntry(AnsiStr("note"), Val(note));
  args.outdata = Val(answer);
}

void QrnUserContext::MsgSend_QueryDeviceTokenAuthSession(NativeArgs& args) {
  const Val* flag = args.indata.GetPtr(AnsiStr("validate"));
  const bool validate = flag != nullptr && flag->GetType() == QivGuiBase::VAL_BOOL && flag->GetBool();
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  AnsiStr token;
  ValidateToken(credentials_, &transaction, syncContext_, &token, validate);
  if (token.GetLen() != 0) {
    KVMap answer;
    answer.SetEntry(AnsiStr("domainhref"), Val(workspace_.GetDomainHref()));
    answer.SetEntry(AnsiStr("token"), Val(token));
    args.outdata = Val(answer);
    return;
  }
  KVMap failure;
  failure.SetEntry(AnsiStr("code"), Val(static_cast<int32_t>(1010)));
  failure.SetEntry(AnsiStr("cause"), Val(AnsiStr("Access denied")));
  failure.SetEntry(AnsiStr("request"), Val());
  args.faildata = Val(failure);
}

void QrnUserContext::ProcessTokenString(Monitoring::MonTransaction& transaction, const AnsiStr& tokenString) {
  ReportSync(transaction, "process token string");
  if (tokenString.GetLen() != 0) {
    if (!CheckLogin(transaction)) return;
    credentials_.TokenStringProcess(QivGuiBase::UriReference(syncContext_.GetDomainHref()), tokenString);
    credentials_.Refresh(GetMonitoringNumber(), &transaction, workspace_, syncContext_, true, false);
    if (CredentialsMissing()) {
      credentials_.SetTokenProvided(false);
      return;
    }
  } else {
    ReportSync(transaction, "process token string: empty");
  }
  GetSyncCommandPeers().ReloadContextList(*this);
  const uint32_t offline = syncContext_.LoadOfflineStateSetting();
  if (offline != 0 && !KroBase::SawMissingConnection(offline) && !KroBase::SawMissingCredentials(offline)) return;
  ReportSync(transaction, "reconnecting on token string processing");
  GetSyncCommandPeers().PushExports(*this, 4, true);
  if (IsSyncRootPresent(syncContext_)) GetSyncCommandPeers().SyncDeviceCheck(*this, 4, true);
}

}  // namespace CX
