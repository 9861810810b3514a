// The push of a sync side's root to its engine, the engine's configuration of the root it took (its
// record in the registry, the refusal of a folder another domain uses, the shell extension's
// requests, the opening and the Links shortcut) and the user's offline state of the root.
//
//   <sync root key>                     the root's values, "DomainPublicAccessHref"
//   <legacy settings key>\Shares         "LastModified" REG_DWORD, touched when a root is assigned
//   <explorer-extension settings key>    "ExplorerPID" REG_DWORD (above 0: restart Explorer), "LibPath"
//                                        (present: register the overlays); read and deleted here
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContextSync;

// The root flags this file gives a meaning; the others pass through unchanged.
inline constexpr uint32_t kRootFlagBoot = 0x1;
inline constexpr uint32_t kRootFlagOpen = 0x2;
inline constexpr uint32_t kRootFlagCreated = 0x10;
inline constexpr uint32_t kRootFlagChanged = 0x20;
inline constexpr uint32_t kRootFlagDeleted = 0x40;
inline constexpr uint32_t kRootFlagInvalid = 0x200;

// Starts the side's engine (created before, when allowed) on its sync root with the root flags; a
// failed BOOT push turns the state red. True when the engine accepted the root. A push that the
// engine did not take disarms the side's one-shot reports: no state of that root follows to log.
bool PushSyncRoot(QrnUserContextSync& side, Monitoring::MonTransaction& transaction, uint32_t flags);

// What the configuration reaches outside the process: the elevated registration, the restart of
// Explorer and the pause after it (tests put stand-ins: this machine has no Explorer to restart).
class IShellRestartPeers {
 public:
  virtual ~IShellRestartPeers() = default;
  virtual bool RunDllInstallElevated();
  virtual bool TerminateExplorer(bool all);
  virtual void PauseAfterRestart(DWORD milliseconds);
};
// Null: the defaults (shellrestart.h, Sleep).
void SetShellRestartPeers(IShellRestartPeers* peers);
IShellRestartPeers& GetShellRestartPeers();

// The engine's configuration of the root it assigned. flags are read and updated (INVALID for a
// folder that another domain's root uses, with the refusal in error; DELETED for a root reported
// with a recycle bin at boot). The list of roots changes only under "UpdateContextList", which is
// never held while Explorer restarts.
void FsConfigure(QrnUserContextSync& side, uint32_t tracker, const QivGuiBase::AnsiStr& rootFolder,
                 const QivGuiBase::AnsiStr& recycleBin, uint64_t rootId, uint32_t& flags, QivGuiBase::AnsiStr& error);

// The root's user offline state (merged into the user's) and, when given, its public access address,
// under "UpdateContextList".
void SaveUserOffline(QrnUserContextSync& side, uint32_t offline, const QivGuiBase::AnsiStr& publicAccessHref);

}  // namespace CX
