// Explorer's overlay icons follow the sync state: every item whose state changed is told to the shell
// once, with the most urgent state it has.
#include <unordered_set>

#include "clients/online/wincx/fsstore/fsstore.h"
#include "plat/shlobj.h"

namespace CX {
namespace {

constexpr uint32_t kOverlayError = 4;
constexpr uint32_t kOverlayBusy = 2;
constexpr uint32_t kOverlayReady = 3;

}  // namespace

HRESULT FSStore::NotifyStates(const Tyvo::IndexList& becameRed, const Tyvo::IndexList& becameBlue,
                              const Tyvo::IndexList& becameClean) {
  // 1
  if (!root_.GetName().IsValid() || tracker_ != 0 || !engine_->IsUntracked() || !engine_->IsUserRoot()) return S_FALSE;
  std::unordered_set<uint64_t> told;
  // 2
  if (becameRed.GetCount() != 0) {
    timers_[2].Start();
    for (const uint64_t index : becameRed)
      if (told.insert(index).second) RefreshOverlay(index, kOverlayError);
    timers_[2].Stop(becameRed.GetCount());
  }
  // 3
  if (becameBlue.GetCount() != 0) {
    timers_[3].Start();
    for (const uint64_t index : becameBlue)
      if (told.insert(index).second) RefreshOverlay(index, kOverlayBusy);
    timers_[3].Stop(becameBlue.GetCount());
  }
  // 4
  if (becameClean.GetCount() != 0) {
    timers_[4].Start();
    for (const uint64_t index : becameClean)
      if (told.insert(index).second) RefreshOverlay(index, kOverlayReady);
    timers_[4].Stop(becameClean.GetCount());
  }
  // 5
  return S_OK;
}

bool FSStore::RefreshOverlay(uint64_t index, uint32_t kind) {
  // The root by its own index; every other item through the cache of the root's paths, which walks
  // the root only when the item is not (or no longer) where it was seen.
  const AnsiStr path = index == rootIndex_ ? root_.GetName() : pathCache_.Find(index);
  if (!path.IsValid()) return false;
  const QivGuiBase::WideStr wide(path);
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, wide.GetStr(), nullptr);
  // The engine's report carries neither the path nor the kind here: the shell notice above is what
  // moves the overlay.
  (void)kind;
  engine_->ReportShutdown();
  return true;
}

}  // namespace CX
