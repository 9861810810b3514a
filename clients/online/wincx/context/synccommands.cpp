// The sync-state requests and the small login and folder commands of the user context: see
// synccommands.h.
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/context/networkevents.h"
#include "clients/online/wincx/context/bulletinstore.h"

#include <cstdio>
#include <cstdlib>

#include "clients/online/wincx/base/commandargs.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperand.h"
#include "clients/base/documents/objectref.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/scope/kt/scope.h"
#include "plat/systime.h"
#include "clients/sync/filesystem/client/syncsystem.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

void AppendField(AnsiStr& line, const AnsiStr& text) {
  if (line.GetLen() > 0) line += ' ';
  line += QivGuiBase::ExtendedQuote(text);
}

void AppendNumber(AnsiStr& line, unsigned long long number) {
  AppendField(line, QivGuiBase::FmtArgs("%llu", number));
}

// Decimal, or 0 when the text is no whole number.
long long SignedOf(const AnsiStr& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.GetStr(), &end, 10);
  return end != text.GetStr() && *end == 0 ? value : 0;
}

unsigned long UnsignedOf(const AnsiStr& text) {
  if (text.GetLen() == 0 || text.GetStr()[0] == '-') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.GetStr(), &end, 10);
  return end != text.GetStr() && *end == 0 && value <= 0xFFFFFFFFull ? static_cast<unsigned long>(value) : 0;
}

ISyncCommandPeers defaultPeers;
ISyncCommandPeers* installedPeers = nullptr;

}  // namespace

QivGuiBase::Registry TasksKey(const QivGuiBase::Registry& contextKey) {
  QivGuiBase::Registry key(contextKey);
  key.Append(AnsiStr("user"));
  key.Append(AnsiStr("tasks"));
  return key;
}

bool SetRegistryFlag(const QivGuiBase::Registry& contextKey, const char* task, char kind, bool consume) {
  const QivGuiBase::Registry key = TasksKey(contextKey);
  const AnsiStr name(task);
  if (!consume) return WriteMark(key, name, kind);
  return ReadMark(key, name, kind, true);
}

bool WriteMark(const QivGuiBase::Registry& key, const AnsiStr& name, char kind) {
  return WriteDatedEntry(key, name, kind);
}

bool ReadMark(const QivGuiBase::Registry& key, const AnsiStr& name, char kind, bool remove) {
  return LookupDatedEntry(QivGuiBase::Registry(), key, name, kind, nullptr, nullptr, DatedEntryNow(), remove);
}

void SetSyncCommandPeers(ISyncCommandPeers* peers) { installedPeers = peers; }
ISyncCommandPeers& GetSyncCommandPeers() { return installedPeers != nullptr ? *installedPeers : defaultPeers; }

int32_t ItemStateOfKind(uint32_t kind) {
  switch (kind) {
    case 1: return kItemPurged;
    case 2: return kItemPending;
    case 3: return kItemIdle;
    case 4: return kItemError;
    default: return kItemUnknownKind;
  }
}

bool IsSyncRootPresent(const KroBase::SyncDirContext& context) {
  return context.RootFolder.GetLen() > 0 && context.Version == 1 &&
         QivGuiBase::Directory(context.RootFolder).Exists();
}

AnsiStr MakeItemInfoAnswer(int32_t code, const AnsiStr& wsid, const AnsiStr& error, uint32_t flags, bool exact) {
  AnsiStr line;
  // Numbers go out as unsigned decimal: the empty path's -1 reads as its 32-bit pattern.
  AppendNumber(line, static_cast<uint32_t>(code));
  AppendField(line, wsid);
  AppendField(line, error);
  AppendNumber(line, flags);
  AppendNumber(line, exact ? 1 : 0);
  return line;
}

bool ParseAppLoadRequest(const AnsiStr& request, AppLoadRequest& out) {
  if (request.GetLen() > 0 && request.GetStr()[0] == '!') return false;
  CommandArguments tokens(request);
  AnsiStr token[9];
  for (AnsiStr& t : token)
    if (!tokens.GetNext(t)) break;
  out.uri = token[0];
  out.number = SignedOf(token[2]);
  for (int i = 0; i < 5; ++i) out.texts[i] = token[3 + i];
  out.option = static_cast<uint32_t>(UnsignedOf(token[8]));
  return true;
}

void QrnUserContext::SetSyncEngine(Tyvo::ISyncEngine* engine) {
  if (engine != nullptr) engine->AddRef();
  if (syncEngine_ != nullptr) syncEngine_->Release();
  syncEngine_ = engine;
}

int32_t QrnUserContext::QueryItemState(const AnsiStr& path, bool isFile, AnsiStr& wsid, AnsiStr& error,
                                       uint32_t& flags, bool& exact) {
  wsid = AnsiStr();
  error = AnsiStr();
  flags = 0;
  exact = false;
  const uint64_t index = isFile ? QivGuiBase::DirectoryEntry(QivGuiBase::File(path)).GetIndexNumber()
                                : QivGuiBase::DirectoryEntry(QivGuiBase::Directory(path)).GetIndexNumber();
  if (index == 0) {
    KroBase::HrFromSystem(error);
    return kItemNoIndex;
  }
  if (syncEngine_ == nullptr) return kItemNoEngine;
  bool startedOnce = false, workerStarted = false, stopped = false;
  syncEngine_->GetLifeState(startedOnce, workerStarted, stopped);
  if (!startedOnce) return kItemNeverStarted;
  if (!workerStarted) return kItemWorkerNotStarted;
  if (stopped) return kItemStopped;
  uint32_t kind = 0;
  bool pinned = false, isRoot = false;
  const HRESULT hr = syncEngine_->GetTransferState(0, index, wsid, kind, pinned, isRoot, error);
  if (FAILED(hr)) return kItemQueryFailed;
  if (!isFile) {
    flags |= pinned ? kItemFlagPinned : kItemFlagUnpinned;
    if (isRoot) flags |= kItemFlagRoot;
  }
  if (scope_per_user) flags |= kItemFlagPerUser;
  exact = hr == S_OK;
  return ItemStateOfKind(kind);
}

LRESULT QrnUserContext::SyncGetIconInfo(const AnsiStr& path) {
  if (path.GetLen() == 0) return kItemEmptyPath;
  const bool isFile = QivGuiBase::File(path).Exists();
  if (syncContext_.Version != 1) return kItemNoVersion;
  AnsiStr wsid, error;
  uint32_t flags = 0;
  bool exact = false;
  return QueryItemState(path, isFile, wsid, error, flags, exact);
}

LRESULT QrnUserContext::SyncGetItemInfo(const AnsiStr& request) {
  ZorelSharedBuffer buffer(SharedBufferPathOf(request));
  AnsiStr text;
  if (FAILED(ResolveSharedBufferArgument(text, buffer, request))) return 0;
  CommandArguments arguments(text);
  AnsiStr path;
  if (!arguments.GetNext(path)) return 0;
  const bool isFile = QivGuiBase::File(path).Exists();
  AnsiStr wsid, error;
  uint32_t flags = 0;
  bool exact = false;
  const int32_t code =
      syncContext_.Version == 1 ? QueryItemState(path, isFile, wsid, error, flags, exact) : kItemNoVersion;
  return SUCCEEDED(WriteSharedBufferArgument(buffer, MakeItemInfoAnswer(code, wsid, error, flags, exact))) ? 1 : 0;
}

LRESULT QrnUserContext::SyncGetUserInfo(const AnsiStr& request) {
  if (syncEngine_ == nullptr) return 0;
  ZorelSharedBuffer buffer(SharedBufferPathOf(request));
  AnsiStr text;
  if (FAILED(ResolveSharedBufferArgument(text, buffer, request))) return 0;
  const uint64_t* values = syncEngine_->GetRootInformation();
  AnsiStr answer;
  for (int i = 0; i < 4; ++i) {
    const uint64_t value = values != nullptr ? values[i] : 0;
    AppendNumber(answer, i == 0 ? value * 1024 : value);
  }
  return SUCCEEDED(WriteSharedBufferArgument(buffer, answer)) ? 1 : 0;
}

LRESULT QrnUserContext::SyncFolderCommand(const char* name, const AnsiStr& path) {
  if (syncEngine_ == nullptr) return 0;
  const HRESULT hr = name[5] == 'T'   ? syncEngine_->ForceTouch(path)
                     : name[5] == 'P' ? syncEngine_->ForcePin(path)
                                      : syncEngine_->ForceUnpin(path);
  if (FAILED(hr)) return 0;
  GetNativePeers().SwitchToSelf(*this);
  return 1;
}

LRESULT QrnUserContext::SyncFolderTouched(const AnsiStr& path) { return SyncFolderCommand("ForceTouch", path); }
LRESULT QrnUserContext::SyncFolderPin(const AnsiStr& path) { return SyncFolderCommand("ForcePin", path); }
LRESULT QrnUserContext::SyncFolderUnpin(const AnsiStr& path) { return SyncFolderCommand("ForceUnpin", path); }

bool QrnUserContext::LogMeInLegacy(const AnsiStr& text, HWND window) {
  // The login runs when the window handles the message, which frees the cell; the sender does not wait.
  auto* cell = new LoginTextCell{text};
  if (PostMessageA(window, kMsgLogHimIn, 0, reinterpret_cast<LPARAM>(cell)) != FALSE) return true;
  delete cell;
  return false;
}

LRESULT QrnUserContext::AppLoad(const AnsiStr& request) {
  AppLoadRequest load;
  if (!ParseAppLoadRequest(request, load)) return 0;
  const QivGuiBase::UriReference uri(load.uri);
  return SUCCEEDED(GetSyncCommandPeers().App2020(*this, uri, load.number, load.texts, load.option, false)) ? 1 : 0;
}

}  // namespace CX

namespace CX {
namespace {

uint32_t SyncModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

}  // namespace

void QrnUserContext::ReportSync(Monitoring::MonTransaction& transaction, const char* text) {
  transaction.Fire(SyncModule(), 1101, AnsiStr(text));
}

bool QrnUserContext::CredentialsMissing() { return syncContext_.GetUseLoginToken() == 1 && !credentials_.HasToken(); }

bool QrnUserContext::LoginStateRefresh(Monitoring::MonTransaction& transaction) {
  credentials_.Refresh(0, &transaction, workspace_, syncContext_, true, true);
  return !CredentialsMissing();
}

bool QrnUserContext::EnsureLoggedIn(Monitoring::MonTransaction& transaction, bool prompt) {
  if (LoginStateRefresh(transaction)) return false;
  if (!GetSyncCommandPeers().CheckLogin(*this)) return true;
  return !GetSyncCommandPeers().ShowLogin(*this, transaction, prompt);
}

LRESULT QrnUserContext::ShowCredentialUI() {
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  ReportSync(transaction, "showing credential UI");
  GetSyncCommandPeers().ReloadContextList(*this);
  if (EnsureLoggedIn(transaction, true)) return 0;
  const uint32_t offline = syncContext_.LoadOfflineStateSetting();
  if (offline != 0 && !KroBase::SawMissingConnection(offline) && !KroBase::SawMissingCredentials(offline)) return 1;
  ReportSync(transaction, "reconnecting on credential UI");
  GetSyncCommandPeers().PushExports(*this, 4, true);
  if (IsSyncRootPresent(syncContext_)) GetSyncCommandPeers().SyncDeviceCheck(*this, 4, true);
  return 1;
}

void QrnUserContext::Advise() {
  const uint32_t offline = syncContext_.LoadOfflineStateSetting();
  if (offline == 0 || KroBase::SawMissingConnection(offline)) {
    Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
    ReportSync(transaction, "reconnecting on advise");
    if (IsSyncRootPresent(syncContext_)) GetSyncCommandPeers().SyncDeviceCheck(*this, 4, false);
  }
  bulletins_.Open();
}

LRESULT QrnUserContext::SyncOpen(bool consumeMark) {
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  ReportSync(transaction, "open");
  GetSyncCommandPeers().ReloadContextList(*this);
  if (syncContext_.RootFolder.GetLen() == 0 || syncContext_.Version != 1) return 0;
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_);
  if (consumeMark) {
    if (!CX::SetRegistryFlag(key, "open", 'F', true)) return 1;
  } else {
    CX::SetRegistryFlag(key, "open", 'F', false);
  }
  int kind = 3;
  if (syncContext_.IsServiceable() && syncContext_.GetCheckedRootFolderName().GetLen() == 0 &&
      syncContext_.GetRootFolderSyncOffline() != 13) {
    CX::SetRegistryFlag(key, "open", 'F', true);
    kind = LoginStateRefresh(transaction) ? 3 : 2;
  } else {
    ReportSync(transaction, "creation bootstrap");
    if (EnsureLoggedIn(transaction, false)) return 0;
    CX::SetRegistryFlag(key, "open", 'F', true);
  }
  pendingOpen_[0] = true;
  pendingOpen_[1] = true;
  return GetSyncCommandPeers().SyncDeviceCheck(*this, kind, true) ? 1 : 0;
}

NetworkEventHandler* QrnUserContext::GetNetworkEventHandler() {
  if (networkEvents_ == nullptr) {
    networkEvents_ = GetSyncCommandPeers().CreateNetworkEventHandler(*this);
    if (networkEvents_ != nullptr) networkEvents_->Attach(*this);
  }
  return networkEvents_;
}

void QrnUserContext::LogoutContext(bool withDevice) {
  if (hasContainer_) {
    GetSyncCommandPeers().ContainerExec(*this, 45);
    // The add-in learns which context logged out from its access-id number.
    KroBase::RunAction(1040, WideStr(KroBase::GetOXClassName()), static_cast<LPARAM>(workspace_.GetNumber()));
  }
  GetSyncCommandPeers().UserContextLogout(*this, withDevice);
}

}  // namespace CX

namespace CX {

LRESULT QrnUserContext::DocManage(const AnsiStr&, bool) {
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  credentials_.Refresh(0, &transaction, workspace_, syncContext_, false, true);
  GetNativePeers().ResumeDocManagement(*this);
  std::vector<std::unique_ptr<IOOperand>> operands;
  ListOperands(operands, KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_), true);
  for (const std::unique_ptr<IOOperand>& operand : operands) {
    const WsidReference reference(false, operand->GetRemotePath(), user_);
    DocEntry entry(AppendReadMarker(nullptr, true), reference);
    bool running = false, tracked = false;
    if (entry.IsReading(workspace_.GetDomainHref(), user_, running, tracked))
      GetSyncCommandPeers().ContinueRead(*this, entry, running, tracked);
  }
  return 1;
}

// ---- the user context's reconnect ----

void QrnUserContext::Reconnect() {
  const uint32_t offline = syncContext_.LoadOfflineStateSetting();
  if (!KroBase::SawMissingConnection(offline) && !KroBase::SawMissingCredentials(offline)) return;
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  ReportSync(transaction, "reconnecting on connectivity change");
  if (!LoginStateRefresh(transaction)) return;
  GetSyncCommandPeers().PushExports(*this, 4, false);
  if (IsSyncRootPresent(syncContext_)) GetSyncCommandPeers().SyncDeviceCheck(*this, 4, false);
}

}  // namespace CX
