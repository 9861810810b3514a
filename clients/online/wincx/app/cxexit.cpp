// The ordered shutdown of the user context: see usercontext.h.
#include <vector>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/symaworker.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/networkevents.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "plat/clock.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// Shuts a user context down in a fixed order: it moves the members into locals, cancels the tool
// threads, notifies the web-view host, then stops the network events, the exports, the sync engine
// and the workers one after another. Since those members are empty from the first step on, a
// second call finds null pointers and skips their steps. The wait flag is handed to the exports
// and the engine, and it alone decides whether the conversion pool and the monitor are stopped as
// well.
constexpr UINT kContextLoggedOut = 1040;
// 100 passes of 50 ms give the tool threads about 5 seconds in all; after that the exit goes on
// even if some are still counted.
constexpr DWORD kToolPasses = 100;
constexpr DWORD kToolPassMs = 50;

}  // namespace

void QrnUserContext::Exit(bool wait) {
  // 1: the window thread is the only writer of these members. The tracking worker is read under
  // its lock by other threads (WakeTracking), so it is taken under that lock.
  Tyvo::ISyncEngine* engine = syncEngine_;
  syncEngine_ = nullptr;
  NetworkEventHandler* events = networkEvents_;
  networkEvents_ = nullptr;
  IUserContextWorker* track = nullptr;
  {
    CxLockHold hold(trackLock_);
    track = trackWorker_;
    trackWorker_ = nullptr;
  }
  UserContextMoveWorker* move = moveWorker_;
  moveWorker_ = nullptr;
  UserContextSymaWorker* syma = symaWorker_;
  symaWorker_ = nullptr;
  IOleCommandTarget* host = webViewHost_;
  webViewHost_ = nullptr;
  std::vector<QrnUserContextSync*> exports;
  exports.swap(exports_);

  // 2
  Trace(kTraceInfo, FmtArgs("|EXIT|>>>>>>>>>>>|%p|%s", static_cast<void*>(this), wait ? "wait|" : ""));

  // 3: an importer that finishes later finds no entry and keeps its own reference.
  std::vector<CommonImport*> imports;
  {
    CxLockHold hold(importLock_);
    for (auto& entry : imports_.entries) imports.push_back(entry.second);
    imports_.entries.clear();
  }
  // Released after importLock_ is let go: a Release that drops the last reference runs the
  // importer's destructor, which then runs outside the lock.
  for (CommonImport* importer : imports) importer->Release();

  // 4
  unsigned cancelled = 0;
  {
    CxLockHold hold(toolLock_);
    for (ToolThread* tool : toolThreads_) {
      // The flag is set before Wake, so a thread woken here already finds itself cancelled.
      tool->cancel.store(true, std::memory_order_release);
      tool->Wake();
      ++cancelled;
      Trace(kTraceInfo, FmtArgs("|EXEC|           |cancel %u|", cancelled));
    }
  }

  // 5
  if (cancelled != 0) {
    for (DWORD pass = 1; pass <= kToolPasses; ++pass) {
      Sleep(kToolPassMs);
      LONG count = 0;
      {
        // Held for the read alone and not across the Sleep. One tool that ends during the second
        // pass leaves a single line, "shutdown 1, 1", because the count is 0 before pass 2 would
        // be traced.
        CxLockHold hold(toolLock_);
        count = toolThreadCount_;
      }
      if (count == 0) break;
      Trace(kTraceError, FmtArgs("|EXEC|           |shutdown %u, %u|", static_cast<unsigned>(count),
                                 static_cast<unsigned>(pass)));
    }
  }

  // 6
  Trace(kTraceInfo, FmtArgs("|host|           |shutdown %p|", static_cast<void*>(host)));
  if (host != nullptr) {
    host->Exec(nullptr, 45, 2, nullptr, nullptr);
    KroBase::RunAction(kContextLoggedOut, QivGuiBase::WideStr(KroBase::GetOXClassName()),
                       static_cast<LPARAM>(workspace_.GetNumber()));
    host->Exec(nullptr, 33, 0, nullptr, nullptr);
    host->Release();
  }

  // 7
  Trace(kTraceInfo, FmtArgs("|NEVT|           |shutdown %p|", static_cast<void*>(events)));
  if (events != nullptr) {
    // Someone else may still hold the handler after this Release, so its link to the site is cut
    // first.
    events->SetSite(nullptr);
    events->Release();
  }

  // 8
  if (!exports.empty()) {
    Trace(kTraceInfo, FmtArgs("|TYVO|           |shutdown %u exports|", static_cast<unsigned>(exports.size())));
    for (QrnUserContextSync* side : exports) {
      side->ExitQueryContext(wait);
      side->Release();
    }
  }

  // 9
  Trace(kTraceInfo, FmtArgs("|TYVO|           |shutdown %p|", static_cast<void*>(engine)));
  // No Release follows, unlike for the other objects: the reference goes to StopEngine. When
  // shutdown reports are on, this can block until the engine confirms, or for 900 seconds if it
  // does not.
  if (engine != nullptr) sync_.StopEngine(engine, wait);

  // 10
  Trace(kTraceInfo, FmtArgs("|TRAC|           |shutdown %p|", static_cast<void*>(track)));
  if (track != nullptr) {
    // Stop returns only once the worker's thread has ended, so DropPending has no running thread
    // to race with.
    track->Stop();
    track->DropPending();
    track->Release();
  }
  // 11
  Trace(kTraceInfo, FmtArgs("|SYMA|           |shutdown %p|", static_cast<void*>(syma)));
  if (syma != nullptr) {
    syma->Stop();
    syma->Release();
  }
  // 12
  Trace(kTraceInfo, FmtArgs("|MOMA|           |shutdown %p|", static_cast<void*>(move)));
  if (move != nullptr) {
    move->Stop();
    move->DropPending();
    move->Release();
  }

  // 13
  Trace(kTraceInfo, "|CONV|           |shutdown");
  if (wait) {
    CXCommon::ConversionPool* pool = CXCommon::GetConversionPool();
    if (pool != nullptr) pool->Stop();
    // The monitor holds a reference to the context: only once it is gone can the last Release
    // run the destructor. Its thread deletes it, and may so release the context last.
    ShutdownMonitoring();
  }

  // 14
  Trace(kTraceInfo, FmtArgs("|EXIT|<<<<<<<<<<<|%p|", static_cast<void*>(this)));
}

}  // namespace CX
