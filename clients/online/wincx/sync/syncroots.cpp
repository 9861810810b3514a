// The push of a sync root and the configuration the engine asks for afterwards: every step is told to
// the engine's information trace (and the push to monitoring), so that a root that does not come up
// can be followed from either.
#include "clients/online/wincx/sync/syncroots.h"

#include <atomic>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/synclist.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/online/wincx/sync/shellrestart.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/logtext/statetext.h"
#include "plat/com.h"
#include "plat/oledoc.h"
#include "plat/shlobj.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/system/processutil.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// The Links shortcut's name: the domain's display name, file-system safe, with room for ".lnk".
constexpr uint32_t kLinkNameRoom = 252;
// Handed to PauseAfterRestart once Explorer has been terminated, so that the shell has 3 seconds
// to come back before the root folder is opened in it.
constexpr DWORD kExplorerRestartPauseMs = 3000;

// The static registers the module with the monitoring at the first call and keeps its number, so
// later events reuse it instead of registering again.
uint32_t SyncRootsModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

AnsiStr RootFlagText(uint32_t flags) { return Tyvo::RootFlags2Str(flags); }

// Holds the list of sync roots for this process; the wait has no time-out, like every other client
// process that changes the list.
class ContextListHold {
 public:
  ContextListHold() : mutex_(QivGuiBase::CreateMutexA(false, kContextListMutex)) {
    if (mutex_ != nullptr) QivGuiBase::WaitForMutex(mutex_, INFINITE);
  }
  ~ContextListHold() {
    if (mutex_ == nullptr) return;
    // Ownership is given up before the handle is closed, because closing alone does not release a
    // mutex. Both must happen on the thread that constructed the hold, since that thread owns it.
    QivGuiBase::DropMutex(mutex_);
    QivGuiBase::CloseMutex(mutex_);
  }
  // A copy would release and close the same handle a second time, hence no copying.
  ContextListHold(const ContextListHold&) = delete;
  ContextListHold& operator=(const ContextListHold&) = delete;

 private:
  void* mutex_;
};

// The shortcut in the user's Links folder to the root folder; failures only leave it out.
void PutLinksShortcut(const KroBase::SyncDirContext& root, const AnsiStr& rootFolder) {
  PWSTR links = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Links, KF_FLAG_CREATE, nullptr, &links)) || links == nullptr) return;
  const QivGuiBase::WideStr folder(links);
  // The shell allocated this path with the COM task allocator, so it is freed there, and only
  // after the line above has taken its copy.
  CoTaskMemFree(links);
  const AnsiStr name = QivTP::FSNameFromText(QivGuiBase::WideStr(root.GetDomainDisplayName()), kLinkNameRoom, true);
  // A display name may leave nothing usable for a file name; the shortcut would then be called
  // just ".lnk", so none is made.
  if (name.GetLen() == 0) return;
  const QivGuiBase::WideStr path = folder + QivGuiBase::WideStr(AnsiStr("\\") + name + ".lnk");
  // COM must be initialised on the calling thread; otherwise the creation fails and the root goes
  // without its shortcut.
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return;
  IPersistFile* file = nullptr;
  // The file interface is asked for only after the target was set, so a shortcut without a target
  // is never saved. It is released inside the block, where it is known to exist, and the link
  // itself after it on either way.
  if (SUCCEEDED(link->SetPath(QivGuiBase::WideStr(rootFolder).GetStr())) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    file->Save(path.GetStr(), TRUE);
    file->Release();
  }
  link->Release();
}

// The shell extension's two requests, then the opening of the root folder.
void ServeShellRequests(QrnUserContextSync& side, const AnsiStr& rootFolder) {
  const QivGuiBase::Registry settings = KroBase::ScopedKeyExpExt();
  const AnsiStr here;
  // A missing value reads as 0, so both "absent" and "0" mean that no restart was asked for.
  const bool restart = settings.Read(here, AnsiStr("ExplorerPID"), 0u, false) > 0;
  // Its presence is the request; the content is not read here.
  const bool overlays = settings.IsValueName(AnsiStr("LibPath"));
  if (restart) side.SHInformation(AnsiStr("|host|pending    |have to terminate Windows Explorer|"));
  if (overlays) side.SHInformation(AnsiStr("|host|pending    |have to register icon overlays|"));
  IShellRestartPeers& peers = GetShellRestartPeers();
  if (overlays) {
    if (peers.RunDllInstallElevated()) {
      // Deleted only after the registration worked, so a failed one is still pending the next time
      // the folder is opened.
      settings.Delete(here, AnsiStr("LibPath"));
      side.SHInformation(AnsiStr("|host|done       |overlays registered|"));
    } else {
      side.SHInformation(AnsiStr("|host|failed     |unable to register overlays|"));
    }
  }
  // Pending overlays lead to the restart even without an ExplorerPID, and also when their
  // registration has just failed.
  if (restart || overlays) {
    if (peers.TerminateExplorer(true)) {
      // Read again, because the overlays alone may have led here and then there is no value to
      // delete. After a failed termination the value stays and the request is repeated at the next
      // opening.
      if (settings.Read(here, AnsiStr("ExplorerPID"), 0u, false) > 0) settings.Delete(here, AnsiStr("ExplorerPID"));
      side.SHInformation(AnsiStr("|host|done       |Windows Explorer has been terminated|"));
      peers.PauseAfterRestart(kExplorerRestartPauseMs);
    } else {
      side.SHInformation(AnsiStr("|host|failed     |unable to terminate Windows Explorer|"));
    }
  }
  // Reached whatever became of the requests above: a failed registration or restart must not keep
  // the user from the folder.
  GetSelectionPeers().OpenFolderInExplorer(rootFolder);
}

IShellRestartPeers g_defaultRestartPeers;
// Never null: SetShellRestartPeers puts the defaults in place of null, so the getter can
// dereference at once. The pointer is not owned, and whoever sets peers must keep them alive until
// they are replaced.
std::atomic<IShellRestartPeers*> g_restartPeers{&g_defaultRestartPeers};

}  // namespace

// The CX:: is needed here and in the next method: without it the name would find the member itself
// and call it without end.
bool IShellRestartPeers::RunDllInstallElevated() { return CX::RunDllInstallElevated(); }
bool IShellRestartPeers::TerminateExplorer(bool all) { return CX::TerminateExplorer(all); }
void IShellRestartPeers::PauseAfterRestart(DWORD milliseconds) { Sleep(milliseconds); }

void SetShellRestartPeers(IShellRestartPeers* peers) {
  g_restartPeers.store(peers != nullptr ? peers : &g_defaultRestartPeers);
}
IShellRestartPeers& GetShellRestartPeers() { return *g_restartPeers.load(); }

bool PushSyncRoot(QrnUserContextSync& side, Monitoring::MonTransaction& transaction, uint32_t flags) {
  const KroBase::SyncDirContext& root = side.GetSyncContext();
  side.SHInformation(FmtArgs("|host|       push%s >>>>", RootFlagText(flags).GetStr()));
  side.SHInformation(FmtArgs("|host|     domain|%s{%s}|", root.GetDomainHref().GetStr(), root.GetDomainName().GetStr()));
  side.SHInformation(FmtArgs("|host|       user|%s{%s}%s|", root.GetUserId().GetStr(), root.GetUserName().GetStr(),
                             root.GetUserLogName().GetStr()));
  Tyvo::ISyncEngine* engine = side.GetEngine();
  AnsiStr error;
  bool pushed = false;
  if (engine == nullptr) {
    error = "no sync engine";
  } else {
    transaction.Fire(SyncRootsModule(), 1101, RootFlagText(flags));
    // Start works on a copy, so flags still holds what was asked for when the boot test and the
    // closing trace read it. The event after a success shows the copy as Start left it.
    uint32_t rootFlags = flags;
    const HRESULT hr = engine->Start(&transaction, error, side.GetSyncContext(), rootFlags);
    if (SUCCEEDED(hr)) {
      transaction.Fire(SyncRootsModule(), 1101, RootFlagText(rootFlags));
      // Start may have left a text in spite of its success; the closing trace prints error, so it
      // is emptied.
      error = "";
      pushed = true;
    } else {
      // A text from the engine takes precedence; the general message for the result code only
      // fills a gap.
      if (error.GetLen() == 0) error = KroBase::GetCleanErrorMessage(hr, '.');
      // The counters of a root that could not start: one eager red, nothing else.
      if ((flags & kRootFlagBoot) != 0) side.SignalState(RedBlueCounters{1, 0, 0, 0, 0}, error);
      transaction.Fire(SyncRootsModule(), 1101, RootFlagText(flags) + " " + error);
    }
  }
  // Must follow the SignalState above: the red state of a failed boot push is logged through a
  // report that is still armed, and clearing first would lose that line.
  if (!pushed) side.ClearReportFlags();
  side.SHInformation(FmtArgs("|host|       push%s <<<< %s", RootFlagText(flags).GetStr(), error.GetStr()));
  return pushed;
}

// flags is request and answer at once, and each step reads it as the steps before left it.
// BOOT|OPEN with a recycle bin gains DELETED and, lacking CREATED, ends without touching the
// registry. BOOT|CREATED|OPEN gains DELETED as well and is recorded, but a root in the bin is
// neither opened nor linked. INVALID on entry skips everything but the traces.
void FsConfigure(QrnUserContextSync& side, uint32_t tracker, const AnsiStr& rootFolder, const AnsiStr& recycleBin,
                 uint64_t rootId, uint32_t& flags, AnsiStr& error) {
  // 1
  const bool recycled = recycleBin.GetLen() > 0;
  side.SHInformation(FmtArgs("|host|  configure%s >>>>", RootFlagText(flags).GetStr()));
  side.SHInformation(FmtArgs("|host|       %s%s|%s|", recycled ? "rbin" : "root", Tyvo::SEntry::Id2Str(rootId).GetStr(),
                             (recycled ? recycleBin : rootFolder).GetStr()));
  // 2-4
  bool configure = (flags & kRootFlagInvalid) == 0;
  // Has to come before the next test, which looks at the DELETED set here.
  if (configure && recycled && (flags & kRootFlagBoot) != 0) flags |= kRootFlagDeleted;
  if (configure && (flags & kRootFlagDeleted) != 0 && (flags & kRootFlagCreated) == 0) configure = false;
  // 5
  if (configure && (flags & (kRootFlagCreated | kRootFlagChanged)) != 0) {
    unsigned count = 0;
    {
      // The block ends the hold before the shell requests below, which may pause for seconds while
      // other processes wait for the list.
      ContextListHold hold;
      side.SHInformation(AnsiStr("|host|>lock>     |detect root collisions|"));
      KroBase::SyncDirContext& root = side.GetSyncContext();
      // Loaded again under the lock, so that the save below does not write back values another
      // process has changed since. The address and user go in as copies, because the load
      // overwrites the root they come from.
      root.LoadFromRegistry(AnsiStr(root.GetDomainHref()), AnsiStr(root.GetUserId()));
      KroBase::SyncDirContextList list;
      list.LoadContextList();
      count = list.GetCount();
      const KroBase::SyncDirContext* other = list.FindByNodeFolder(QivGuiBase::Directory(rootFolder), false);
      // The list can hold this root's own record as well; IsDifferent lets that pass, so a root
      // may be assigned again to the folder it already has.
      if (other != nullptr && other->IsDifferent(root)) {
        error = FillText(GetText(138, AnsiStr("The local folder \"%1$s\" is used by domain %2$s.")),
                         {QivGuiBase::Directory(rootFolder).GetTail(), other->GetUniqueDomainName()});
        // Besides telling the engine, this keeps the step after the lock from opening or linking
        // the refused folder.
        flags |= kRootFlagInvalid;
      } else {
        root.AssignRoot(tracker, rootFolder, recycleBin, rootId);
        root.SaveIntoRegistry();
        // The value is the milliseconds since the system started, so it marks a change and gives
        // no date, whatever its name suggests.
        KroBase::ScopedKeyLegacy().Write(AnsiStr("Shares"), AnsiStr("LastModified"), static_cast<unsigned>(GetTickCount()),
                                         false);
      }
    }
    side.SHInformation(FmtArgs("|host|<lock<     |context count = %u|", count));
  }
  // 6
  if (configure && (flags & kRootFlagInvalid) == 0) {
    if (!recycled && (flags & kRootFlagOpen) != 0) ServeShellRequests(side, rootFolder);
    if (!side.IsExport() && !recycled && (flags & kRootFlagCreated) != 0)
      PutLinksShortcut(side.GetSyncContext(), rootFolder);
  }
  // 7
  side.SHInformation(FmtArgs("|host|  configure%s <<<<", RootFlagText(flags).GetStr()));
}

void SaveUserOffline(QrnUserContextSync& side, uint32_t offline, const AnsiStr& publicAccessHref) {
  ContextListHold hold;
  SyncRootContext& root = side.GetSyncContext();
  // Loaded before Offline is set; the other way round the load would bring the old state back.
  root.LoadFromRegistry(AnsiStr(root.GetDomainHref()), AnsiStr(root.GetUserId()));
  root.Offline = offline;
  root.MergeUserOffline(offline);
  root.SaveIntoRegistry();
  // An empty address leaves the stored one as it is and does not delete it.
  if (publicAccessHref.GetLen() > 0) {
    QivGuiBase::Registry key = root.GetRegistry();
    key.Append(root.MakeSyncKey());
    key.Write(AnsiStr(), AnsiStr("DomainPublicAccessHref"), publicAccessHref);
  }
}

}  // namespace CX
