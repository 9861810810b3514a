#include "clients/online/shellx/link/syncinfo.h"

#include <atomic>

#include "clients/online/shellx/link/cmissyncinfo.h"

namespace SxExt {

namespace {

std::atomic<SyncInfo*> g_syncInfo{nullptr};

// Never destroyed: Explorer's threads may still ask while the process ends.
CMISSyncInfo& ProcessSyncInfo() {
  static CMISSyncInfo* info = new CMISSyncInfo;
  return *info;
}

}  // namespace

SyncInfo& GetSyncInfo() {
  SyncInfo* info = g_syncInfo.load();
  return info != nullptr ? *info : ProcessSyncInfo();
}

void SetSyncInfo(SyncInfo* info) { g_syncInfo.store(info); }

void MakeProcessSyncInfo() { ProcessSyncInfo(); }

}  // namespace SxExt
