#include "clients/online/shellx/link/syncinfo.h"

#include <atomic>

#include "qiv/gui/base/diagnostics/trace.h"

namespace SxExt {

namespace {

class WaitingSyncInfo final : public SyncInfo {
 public:
  int32_t GetIconState(const KroBase::SyncDirContext&, const QivGuiBase::AnsiStr&) override {
    QivGuiTrace::TraceStr(0x1000, 2, "shellx", __FILE__, __LINE__, "[SX][WAIT] icon states of the desktop client");
    return 0;
  }
};

WaitingSyncInfo g_waitingSyncInfo;
std::atomic<SyncInfo*> g_syncInfo{nullptr};

}  // namespace

SyncInfo& GetSyncInfo() {
  SyncInfo* info = g_syncInfo.load();
  return info != nullptr ? *info : g_waitingSyncInfo;
}

void SetSyncInfo(SyncInfo* info) { g_syncInfo.store(info); }

}  // namespace SxExt
