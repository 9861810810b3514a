// When the sync engine is booted, pushed again or reset, the dated tasks that wait for a login, and
// the engine's work state for the shell extension.
#include <cinttypes>

#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/logtext/statetext.h"
#include "plat/process.h"
#include "plat/thread.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// The static registers the module on the first call and hands the same number to later ones.
uint32_t SyncModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

// Decides between a main boot and an export boot: a root folder whose version is not 1 counts as
// no main root.
bool IsMainRoot(const KroBase::SyncDirContext& context) { return context.RootFolder.GetLen() != 0 && context.Version == 1; }

}  // namespace

// With consume false it writes a dated task, with true it takes one and tells whether it was
// fresh. The tests bound the age: 14 minutes is fresh, 16 is not. An empty registry path gives
// false either way.
bool QrnUserContext::SetRegistryFlag(bool consume, const char* name, char kind) {
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_);
  if (key.GetPath().GetLen() == 0) return false;
  return CX::SetRegistryFlag(key, name, kind, consume);
}

// Posts the request, so the work runs later on the window's thread in SyncBoot_X. The result 1
// means posted, not booted.
LRESULT QrnUserContext::SyncBoot(bool catchup, bool main) {
  if (PostMessageA(mainWindow_, kMsgSyncBootX, catchup ? 1 : 0, main ? 1 : 0) == FALSE) return 0;
  // Contact sync follows a direct boot only, and a failed post of it does not change the result.
  if (!catchup && GetSyncSidePeers().IsContactSyncEnabled(*this)) PostMessageA(mainWindow_, kMsgSymaBootX, 0, 0);
  return 1;
}

// Returns 1 when the main engine was pushed or a catch-up found nothing to do. Pushed exports
// alone still give 0. Step 3 must follow the reload, since it judges the root just read from the
// registry.
LRESULT QrnUserContext::SyncBoot_X(bool catchup, bool main) {
  // 1
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  AnsiStr description;
  if (main) description += "main ";
  if (catchup) description += "catchup ";
  description += "bootstrap";
  transaction.Fire(SyncModule(), 1101, description);
  // 2
  ReloadContextList();
  // 3
  if (!IsMainRoot(syncContext_)) main = false;
  // 4
  std::vector<AnsiStr> names;
  QivGuiBase::Directory syncFolder;
  CollectExportStates(names, syncFolder);
  // 5
  Trace(kTraceInfo, QivGuiBase::FmtArgs("| CX |  sync boot|%s|%s|exports: %u|", description.GetStr(),
                                        syncContext_.RootFolder.GetLen() != 0 ? syncContext_.RootFolder.GetStr() : "no root",
                                        static_cast<unsigned>(names.size())));
  // 6
  const char* task = main ? "boot" : "export";
  // Without a main root the task is "export", even if the caller asked for a main boot. A direct
  // boot records the task here, before the steps that may fail.
  if (!SetRegistryFlag(catchup, task, 'F')) {
    Trace(kTraceInfo, "| CX |  sync boot|nothing to do|");
    return 1;
  }
  // 7
  if (!main && names.empty()) return 0;
  // 8
  if (EnsureLoggedIn(transaction, false)) {
    // EnsureLoggedIn returns true when the login is missing. Leaving before step 9 keeps the task
    // a direct boot has just recorded, so a catch-up after login can do it.
    Trace(kTraceError, "| CX |  sync boot|no credentials|");
    return 0;
  }
  // 9
  SetRegistryFlag(true, task, 'F');
  if (!names.empty()) PushExports(transaction, 1, 1, names, syncFolder);
  // 10
  if (main) {
    sync_.SetReportFlags();
    if (SyncDeviceCheck(transaction, 1, 1)) {
      Trace(kTraceInfo, "| CX |  sync boot|pushed sync engine|");
      return 1;
    }
  }
  // 11
  return 0;
}

// Hands the reset over to the window's thread; 1 says only that the message was posted.
LRESULT QrnUserContext::SyncNuke_P() {
  if (PostMessageA(mainWindow_, kMsgSyncNukeX, 0, 0) != FALSE) {
    Trace(kTraceInfo, "| CX |  sync nuke|forwarded nuke request to user interface thread|");
    return 1;
  }
  Trace(kTraceError, QivGuiBase::FmtArgs("| CX |  sync nuke|unable to forward nuke request to user interface thread|%lu|",
                                         static_cast<unsigned long>(GetLastError())));
  return 0;
}

// Runs the reset as a push with the nuke flag. Unlike a boot it records no task, so a reset that
// fails here is not repeated by a catch-up.
LRESULT QrnUserContext::SyncNuke_X() {
  // 1
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  transaction.Fire(SyncModule(), 1101, AnsiStr("nuke"));
  // 2
  ReloadContextList();
  // 3
  if (IsMainRoot(syncContext_)) {
    // The result is not looked at: the push is tried whatever the login state.
    LoginStateRefresh(transaction);
    sync_.SetReportFlags();
    if (SyncDeviceCheck(transaction, Tyvo::ROOT_NUKE, 1)) {
      Trace(kTraceInfo, "| CX |  sync nuke|pushed sync engine|");
      return 1;
    }
    return 0;
  }
  // 4
  Trace(kTraceInfo, "| CX |  sync nuke|no root assigned|");
  return 0;
}

// Pushes the main engine if the device state allows it; a and b go to SyncRoot unchanged.
// GetDeviceStateError returns true to go on and false to stop, with the reason in message.
bool QrnUserContext::SyncDeviceCheck(Monitoring::MonTransaction& transaction, int a, int b) {
  // 1
  AnsiStr message;
  if (!GetDeviceStateError(message)) {
    transaction.Fire(SyncModule(), 1101, AnsiStr("device check"), message);
    return false;
  }
  // 2
  if (!sync_.SyncRoot(transaction, a, b)) return false;
  // Posted only after SyncRoot accepted the push, so a refused one sets off no network handling.
  PostMessageA(mainWindow_, kMsgNetworkEventHandler, 0, 0);
  return true;
}

// Reads the sync root under a named mutex, which other processes can share. The wait has no limit,
// so the calling thread stands still while another holds it. If the mutex cannot be made, the root
// is read without it.
void QrnUserContext::ReloadContextList() {
  void* mutex = QivGuiBase::CreateMutexA(false, kContextListMutex);
  if (mutex != nullptr) QivGuiBase::WaitForMutex(mutex, INFINITE);
  syncContext_.LoadFromRegistry(url_, user_);
  if (mutex != nullptr) {
    QivGuiBase::DropMutex(mutex);
    QivGuiBase::CloseMutex(mutex);
  }
}

// Answers through the shared buffer named in text. The engine's own result is part of the answer,
// so a failing GetWorkState still returns 1 and the reader must look at the first number. 0 means
// no engine, an unreadable request or an answer that could not be written.
LRESULT QrnUserContext::SyncGetWorkState(const AnsiStr& text) {
  if (syncEngine_ == nullptr) return 0;
  ZorelSharedBuffer buffer(SharedBufferPathOf(text));
  AnsiStr request;
  if (FAILED(ResolveSharedBufferArgument(request, buffer, text))) return 0;
  int32_t red = 0;
  int32_t blue = 0;
  uint32_t cycles = 0;
  const HRESULT hr = syncEngine_->GetWorkState(red, blue, cycles);
  const uint64_t process = GetCurrentProcessId();
  const uint64_t thread = GetCurrentThreadId();
  AnsiStr answer;
  // The order is the format: result, red, blue, cycles, then process and thread as 64-bit values.
  // The signed numbers go out as unsigned, so a state of -1 would be passed as 4294967295.
  AppendCommandLineNumber(answer, static_cast<uint32_t>(hr));
  AppendCommandLineNumber(answer, static_cast<uint32_t>(red));
  AppendCommandLineNumber(answer, static_cast<uint32_t>(blue));
  AppendCommandLineNumber(answer, cycles);
  AppendCommandLineUHyper(answer, process);
  AppendCommandLineUHyper(answer, thread);
  // This text serves the trace alone; the caller gets the numbers above.
  AnsiStr state = AnsiStr("Red State: ") + Tyvo::WorkState2Str(red) + "; Blue State: " + Tyvo::WorkState2Str(blue) +
                  QivGuiBase::FmtArgs("; Red Cycle Count: %u", static_cast<unsigned>(cycles)) + "; Process|Thread: " +
                  QivGuiBase::FmtArgs("0x%llX|0x%llX", static_cast<unsigned long long>(process),
                                      static_cast<unsigned long long>(thread)) +
                  QivGuiBase::FmtArgs("; WorkState HR: 0x%X", static_cast<unsigned>(hr));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("WorkState - %s", state.GetStr()));
  return SUCCEEDED(WriteSharedBufferArgument(buffer, answer)) ? 1 : 0;
}

}  // namespace CX
