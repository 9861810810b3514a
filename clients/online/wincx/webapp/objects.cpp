// "ObjLoad" (an object query kept as a synchronised local folder) and the local object tasks
// "ObjOpen" and "ObjSync" (usercontext.h).
#include "clients/online/wincx/webapp/objects.h"

#include <atomic>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/query/objselection.h"
#include "clients/kro/base/text/friendlytext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "qiv/gui/base/diagnostics/error.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

AnsiStr SystemErrorText() {
  const HRESULT hr = KroBase::HrFromSystem();
  return QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1);
}

AnsiStr BracketNumber(unsigned number) { return QivGuiBase::FmtArgs(" [%u]", number); }

Val ObjectsMember(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr ? *value : Val();
}

bool Flag(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_BOOL && value->GetBool();
}

AnsiStr TextOf(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr("");
}

}  // namespace

Directory CreateQueryRootFolder(AnsiStr& error, const AnsiStr& wsname, const QivGuiBase::Registry& contextKey) {
  // 1
  Directory base(QivGuiBase::DirectoryDownloads);
  if (contextKey.Read(AnsiStr(""), AnsiStr("UserExportSystem"), 1u, false) != 1u) {
    const AnsiStr custom = contextKey.Read(AnsiStr(""), AnsiStr("UserExportCustom"), AnsiStr(""));
    if (custom.GetLen() != 0) {
      base = Directory(custom);
      if (!base.Exists() && !base.Create(true, false)) {
        error = SystemErrorText();
        return Directory();
      }
    }
  }
  // 2, 3
  const AnsiStr name = KroBase::FriendlyText(wsname, 255, false);
  Directory folder;
  if (base.CreateUnique(folder, name, &BracketNumber, nullptr, nullptr)) return folder;
  // 4
  error = SystemErrorText();
  return Directory();
}

// ---- The user context's side ----

void QrnUserContext::MsgSend_ObjLoad(NativeArgs& args) {
  const KVMap& in = args.indata;
  // 1
  AnsiStr error;
  KroBase::ObjQuery query(error, ObjectsMember(in, "objects"), ObjectsMember(in, "domainhrefargs"), ObjectsMember(in, "format"),
                          ObjectsMember(in, "parentobj"), ObjectsMember(in, "parentview"), ObjectsMember(in, "title"),
                          ObjectsMember(in, "objname1"), ObjectsMember(in, "objname2"), GetText(721, AnsiStr("(and %1$s more)")));
  // 2
  if (error.GetLen() == 0 && query.queryText.GetLen() != 0 && query.parent.GetLen() != 0) {
    // 3
    bool activate = false;
    if (query.FindState(workspace_)) {
      const QivGuiBase::File marker(query.stateDirectory, AnsiStr("data.db"));
      if (marker.Exists()) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|QERY|     active|%s|%s|",
                                              QivGuiBase::GetPathTail(query.stateDirectory.GetName()).GetStr(),
                                              marker.GetName().GetStr()));
      } else {
        AnsiStr ignored;
        activate = query.InitializeState(ignored);
      }
    } else {
      AnsiStr ignored;
      activate = query.CreateState(ignored, workspace_);
    }
    // 4
    GetObjectPeers().SwitchToSelf(*this);
    GetObjectPeers().PostToUI(*this, kMsgLogMeIn);
    // 5
    if (activate) {
      const AnsiStr wsid = QivGuiBase::GetPathTail(query.stateDirectory.GetName());
      const QivGuiBase::Registry contextKey = KroBase::GetCXRegistry(workspace_.GetDomainHref(), workspace_.GetUserId());
      const Directory folder = CreateQueryRootFolder(error, query.displayText, contextKey);
      bool activated = false;
      if (folder.GetName().GetLen() != 0) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|QERY|   activate|%s|%s|", wsid.GetStr(), folder.GetName().GetStr()));
        activated = query.ActivateState(error, folder);
      }
      // 6, 7, 8: the folder stays whatever happens.
      if (activated) {
        const AnsiStr sub = AnsiStr("objs\\") + wsid;
        const bool written = contextKey.Write(sub, AnsiStr("RootFolder"), folder.GetName()) &&
                             contextKey.Write(sub, AnsiStr("RecycleBin"), AnsiStr("")) &&
                             contextKey.Write(sub, AnsiStr("RootId"),
                                              static_cast<unsigned long long>(folder.GetIndexNumber()), false) &&
                             contextKey.Write(sub, AnsiStr("wsid"), wsid) &&
                             contextKey.Write(sub, AnsiStr("wsname"), query.displayText);
        if (!written) error = SystemErrorText();
      }
    }
  }
  // 9
  if (error.GetLen() != 0) {
    KVMap failure;
    failure.SetEntry(AnsiStr("code"), Val(1010));
    failure.SetEntry(AnsiStr("detail"), Val(error));
    failure.SetEntry(AnsiStr("request"), Val(args.request));
    args.faildata = Val(failure);
  } else {
    GetObjectPeers().SyncBoot(*this);
  }
}

void QrnUserContext::MsgSend_ObjTask(NativeArgs& args, NativeMethodIdentifier method) {
  // 1
  const bool open = method == kObjOpen;
  if (open) GetObjectPeers().PostToUI(*this, kMsgObjectTaskNotice);
  // 2
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  transaction.Fire(NativeDocModule(), 500, AnsiStr(open ? "open" : "walk"));
  // 3
  if (!GetObjectPeers().LoginStateRefresh(*this, transaction)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("| CX |object task|%s|%s|no credentials|", workspace_.GetDomainHref().GetStr(),
                                           workspace_.GetUserId().GetStr()));
    args.faildata = Val(MakeNoCredentialsFailData(args.request, GetLoginMode() == 1));
    return;
  }
  // 4, 5
  const uint32_t state =
      GetObjectPeers().ObjLocalTask(*this, transaction, AnsiStr(open ? "open" : "walk"), TextOf(args.indata, "wsid"),
                                    TextOf(args.indata, "wsidsabove"), Flag(args.indata, "lockrequired"),
                                    Flag(args.indata, "loadallowed"));
  // 6
  KVMap answer;
  answer.SetEntry(AnsiStr("localstate"), Val(state));
  args.outdata = Val(answer);
}

// ---- What the handlers call of the user context ----

namespace {
std::atomic<IObjectPeers*> g_objectPeers{nullptr};
}  // namespace

void IObjectPeers::SwitchToSelf(QrnUserContext& cx) { cx.SwitchToSelf(); }
bool IObjectPeers::PostToUI(QrnUserContext&, UINT message) { return ZorelInvoker().PostToTarget(message, 0, 0); }
void IObjectPeers::SyncBoot(QrnUserContext& cx) { cx.SyncBoot(false, false); }
bool IObjectPeers::LoginStateRefresh(QrnUserContext& cx, Monitoring::MonTransaction& transaction) {
  // Only cloud-login mode without a token misses its credentials here.
  cx.LoginStateRefresh(transaction);
  return !cx.CredentialsMissing();
}
uint32_t IObjectPeers::ObjLocalTask(QrnUserContext& cx, Monitoring::MonTransaction& transaction, const AnsiStr& task,
                                    const AnsiStr& wsid, const AnsiStr& wsidsAbove, bool lock, bool load) {
  return cx.ObjLocal_Task(transaction, task, wsid, wsidsAbove, lock, load);
}

void SetObjectPeers(IObjectPeers* peers) { g_objectPeers.store(peers, std::memory_order_release); }
IObjectPeers& GetObjectPeers() {
  static IObjectPeers direct;
  IObjectPeers* peers = g_objectPeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : direct;
}

}  // namespace CX
