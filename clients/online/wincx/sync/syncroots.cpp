// The push of a sync root: every step is told to the engine's information trace and to monitoring,
// so that a root that does not come up can be followed from either.
#include "clients/online/wincx/sync/syncroots.h"

#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/sync/syncreports.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/logtext/statetext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

constexpr uint32_t kRootFlagBoot = 0x1;

uint32_t SyncRootsModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

}  // namespace

bool PushSyncRoot(QrnUserContextSync& side, Monitoring::MonTransaction& transaction, uint32_t flags) {
  const KroBase::SyncDirContext& root = side.GetSyncContext();
  side.SHInformation(FmtArgs("|host|       push%s >>>>", Tyvo::RootFlags2Str(flags).GetStr()));
  side.SHInformation(FmtArgs("|host|     domain|%s{%s}|", root.GetDomainHref().GetStr(), root.GetDomainName().GetStr()));
  side.SHInformation(FmtArgs("|host|       user|%s{%s}%s|", root.GetUserId().GetStr(), root.GetUserName().GetStr(),
                             root.GetUserLogName().GetStr()));
  Tyvo::ISyncEngine* engine = side.GetEngine();
  AnsiStr error;
  bool pushed = false;
  if (engine == nullptr) {
    error = "no sync engine";
  } else {
    transaction.Fire(SyncRootsModule(), 1101, Tyvo::RootFlags2Str(flags));
    uint32_t rootFlags = flags;
    const HRESULT hr = engine->Start(&transaction, error, side.GetSyncContext(), rootFlags);
    if (SUCCEEDED(hr)) {
      transaction.Fire(SyncRootsModule(), 1101, Tyvo::RootFlags2Str(rootFlags));
      error = "";
      pushed = true;
    } else {
      if (error.GetLen() == 0) error = KroBase::GetCleanErrorMessage(hr, '.');
      // The counters of a root that could not start: one eager red, nothing else.
      if ((flags & kRootFlagBoot) != 0) GetSyncReportPeers().SignalState(side, 1, error);
      transaction.Fire(SyncRootsModule(), 1101, Tyvo::RootFlags2Str(flags) + " " + error);
    }
  }
  side.SHInformation(FmtArgs("|host|       push%s <<<< %s", Tyvo::RootFlags2Str(flags).GetStr(), error.GetStr()));
  return pushed;
}

}  // namespace CX
