// Where the file operations find the registry's list of pending renames.
#include "kernel/pendingrename.h"

#include <atomic>

namespace QivPlat {
namespace {
std::atomic<const PendingRenameStore*> g_store{nullptr};
}  // namespace

void LendPendingRenameStore(const PendingRenameStore* store) { g_store.store(store, std::memory_order_release); }

const PendingRenameStore* PendingRenames() { return g_store.load(std::memory_order_acquire); }

}  // namespace QivPlat
