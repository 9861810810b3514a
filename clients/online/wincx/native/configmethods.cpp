// The configuration, language and domain methods: see configmethods.h and usercontext.h.
#include "clients/online/wincx/native/configmethods.h"

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/domainargs.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/scope/kt/scope.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Registry;
using QivGuiBase::Val;

namespace {

// The mark of the ribbon configuration that belongs to a configuration value "key".
AnsiStr RibbonMark(const AnsiStr& key) {
  AnsiStr mark(key);
  mark += "{2}";
  return mark;
}

}  // namespace

Registry ContextConfigKey(const KroBase::SyncDirContext& context) {
  // A context not loaded yet names no domain and user: its key would be the one of nobody.
  if (context.GetDomainHref().GetLen() == 0 || context.GetUserId().GetLen() == 0) return Registry();
  Registry key = context.GetRegistry();
  key.Append(AnsiStr("config"));
  return key;
}

AnsiStr RegReadContextConfig(const AnsiStr& name, const AnsiStr& defaultValue, const KroBase::SyncDirContext& context) {
  const Registry key = ContextConfigKey(context);
  if (key.GetPath().GetLen() == 0 || name.GetLen() == 0) return defaultValue;
  return key.Read(AnsiStr(), name, defaultValue);
}

bool IsLocalSyncEnabled(const KroBase::SyncDirContext& context) {
  if (KroBase::IsNukingState(context.Offline)) return true;
  const KroBase::PolicyValue policy("SYNC_FS");
  if (policy.GetKey().IsValueName(AnsiStr(), policy.GetName()))
    return policy.GetKey().Read(AnsiStr(), policy.GetName(), 0u, true) != 0;
  return RegReadContextConfig(AnsiStr(kEnableLocalSync), AnsiStr(scope_per_user ? "true" : ""), context)
      .IsEqual("true", true);
}

void RegWriteLangString(const AnsiStr& name, const AnsiStr& text) {
  if (name.GetLen() == 0) return;
  const Registry key = KroBase::ScopedKeyStrings();
  if (text.GetLen() != 0) {
    key.Write(AnsiStr(), name, text);
  } else if (key.IsValueName(AnsiStr(), name)) {
    key.Delete(AnsiStr(), name);
  }
}

AnsiStr GetLanguageName() { return GetText(AnsiStr("qozlang"), AnsiStr()); }

AnsiStr RegReadLanguage() { return LanguageFromLocale(GetLanguageName()); }

void QrnUserContext::MsgSend_GetConfigValue(NativeArgs& args) {
  const AnsiStr name = RequestText(args.indata, "key");
  AnsiStr value = RegReadContextConfig(name, AnsiStr(), syncContext_);
  // The ribbon's key counts only while the configuration it names is the one applied.
  if (name == "key" && !GetNativePeers().TestRibbonConfig(RibbonMark(value), syncContext_.MakeDataLocation()))
    value = AnsiStr();
  args.outdata = Val(value);
}

void QrnUserContext::MsgSend_SetConfigValues(NativeArgs& args) {
  const Val* sync = args.indata.GetPtr(AnsiStr(kEnableLocalSync));
  if (sync != nullptr && sync->GetType() == QivGuiBase::VAL_STR && sync->GetStr().IsEqual("false", true) &&
      IsLocalSyncEnabled(syncContext_)) {
    Trace(kTraceInfo, "|TYVO|remote nuke switch seen|");
    SyncNuke_P();
  }
  AnsiStr error;
  if (FAILED(RegWriteDic(error, args.indata, ContextConfigKey(syncContext_))))
    args.faildata = Val(MakeFailData(args.request, error));
}

void QrnUserContext::MsgSend_SetTPConfigValues(NativeArgs& args) {
  INativePeers& peers = GetNativePeers();
  const QivGuiBase::Directory location = syncContext_.MakeDataLocation();
  const KroBase::ValSource json(RequestText(args.indata, "json"));
  AnsiStr error;
  if (FAILED(peers.ResetRibbonConfig(error, json, location))) {
    args.faildata = Val(MakeFailData(args.request, error));
    return;
  }
  peers.MarkRibbonConfig(RibbonMark(RegReadContextConfig(AnsiStr("key"), AnsiStr(), syncContext_)), location);
}

void QrnUserContext::MsgSend_GetLangString(NativeArgs& args) {
  args.outdata = Val(GetText(RequestText(args.indata, "key"), AnsiStr()));
}

void QrnUserContext::MsgSend_SetLangStrings(NativeArgs& args) {
  // Copies share the dictionary's arrays; only their element access is not const.
  QivGuiBase::Array<AnsiStr> names = args.indata.GetKeys();
  QivGuiBase::Array<Val> values = args.indata.GetValues();
  for (unsigned i = 0; i < names.GetCount(); ++i)
    RegWriteLangString(names[i], values[i].GetType() == QivGuiBase::VAL_STR ? values[i].GetStr() : AnsiStr());
}

void QrnUserContext::MsgSend_UpdateDomainHrefArgs(NativeArgs& args) {
  const AnsiStr filtered = FilterDomainHrefArgs(RequestText(args.indata, "domainhrefargs"));
  void* mutex = QivGuiBase::CreateMutexA(false, kContextListMutex);
  if (mutex != nullptr) QivGuiBase::WaitForMutex(mutex, INFINITE);
  syncContext_.GetRegistry().Write(AnsiStr("sync"), AnsiStr("UserRoleArgs"), filtered);
  KroBase::ScopedKeySettings().Write(AnsiStr("UrlArguments"), filtered);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("| CX |domain args|%s|", filtered.GetStr()));
  if (mutex != nullptr) {
    QivGuiBase::DropMutex(mutex);
    QivGuiBase::CloseMutex(mutex);
  }
}

}  // namespace CX
