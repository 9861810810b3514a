// Change notifications of the registry. One watcher thread per process reads the hives' change logs
// whenever a hive's directory changes (inotify sees every commit of every process in the journal
// file) or this process commits, and signals the events of the notifications that a change matches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "registry/registry_store.h"

namespace QivPlat {
namespace Registry {

// One RegNotifyChangeKeyValue call: signalled at most once, whichever of its paths changes first.
struct WatchGroup {
  HANDLE event = nullptr;
  uintptr_t owner = 0;  // the key handle asked on; closing it signals the group
};

// Registers a watch of `path` in the hive, reporting changes after the change `baseline`.
// False when the watcher cannot run (ERROR_NOT_ENOUGH_MEMORY or an inotify failure in `error`).
bool AddWatch(const std::shared_ptr<WatchGroup>& group, Hive* hive, const std::string& path, bool subtree,
              DWORD filter, int64_t baseline, LONG& error);

// Signals and drops the groups asked on the handle.
void SignalOwner(uintptr_t owner);

}  // namespace Registry
}  // namespace QivPlat
