// Change notifications of the registry. One watcher thread per process reads the hives' change logs
// whenever a hive's directory changes (inotify sees every commit of every process in the journal
// file) or this process commits, and signals the events of the notifications that a change matches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "registry/registry_store.h"

namespace QivPlat {
namespace Registry {

// One RegNotifyChangeKeyValue call: signalled at most once, whichever of its paths changes first.
struct WatchGroup {
  HANDLE event = nullptr;
  uintptr_t owner = 0;  // the key handle asked on; closing it signals the group
};

// A new token for a watch row of this process (Hive::Watch).
int64_t NewWatchToken();

// Registers a watch of `path` in the hive, reporting changes after the change `baseline`; `token` is
// its row in the hive (Hive::Watch), taken away when the watch goes. False when the watcher cannot
// run (ERROR_NOT_ENOUGH_MEMORY or an inotify failure in `error`).
bool AddWatch(const std::shared_ptr<WatchGroup>& group, Hive* hive, const std::string& path, bool subtree,
              DWORD filter, int64_t baseline, int64_t token, LONG& error);

// Takes the rows of watches that went out of the hive (a failure only leaves writers logging more).
void ForgetWatches(Hive* hive, const std::vector<int64_t>& tokens);

// Signals and drops the groups asked on the handle.
void SignalOwner(uintptr_t owner);

}  // namespace Registry
}  // namespace QivPlat
