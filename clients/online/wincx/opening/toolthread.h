// The thread that runs one document's tool for its whole life: it starts the tool (or attaches to
// one that already shows the document), waits for its window, records the running tool in the
// document's active-documents key, and follows the tool until it is closed. The phases are the
// document operations "toolexecution" (start request to window found) and "tooltracking" (window
// found to close). Tool starts of the process are serialised: a start holds the process-wide start
// slot from its request until its window is found, or until it gives up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "clients/online/wincx/context/contextmembers.h"
#include "clients/base/documents/iooperation.h"
#include "clients/kro/base/context/domaincontext.h"
#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/thread.h"

struct HWND__;

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class DocEntry;
struct IUserContextMain;

// The label of the document's bulletin and its index.
struct StringValuePair {
  QivGuiBase::AnsiStr label;
  int64_t value = 0;
};

// The tool starts in progress in this process.
int32_t ToolStartsInProgress();

// The user context lists it (ToolThread) and cancels it at its shutdown: Wake sets the stop condition.
class DocToolThread final : public ToolThread, public QivGuiBase::Thread {
 public:
  DocToolThread(IUserContextMain* context, uint32_t monitoringId, const QivGuiBase::AnsiStr& transactionContext,
                const DocEntry& entry, bool newTool);
  ~DocToolThread() override;
  DocToolThread(const DocToolThread&) = delete;
  DocToolThread& operator=(const DocToolThread&) = delete;

  // The thread body; the object deletes itself at its end.
  void Execute() override;
  void Wake() override;
  // False when the stop condition could not be allocated.
  bool IsMade() const { return stop_ != nullptr; }

  // Called by the native integration once the tool's window is found.
  static void NatExecPrepareCallback(void* context, unsigned long processId, HWND__* window);
  void RegisterExecution();

 private:
  void Fire(const QivGuiBase::AnsiStr& text) const;
  void FireFailure(const QivGuiBase::AnsiStr& text) const;
  void GiveBackStartSlot();
  bool Cancelled() const { return cancel.load(std::memory_order_acquire); }
  void WaitForExpectedFile();

  IUserContextMain* context_;
  uint32_t monitoringId_;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  KroBase::WsContext workspace_;
  QivGuiBase::AnsiStr transactionContext_;
  StringValuePair bulletin_;
  QivGuiBase::AnsiStr documentKey_;
  QivGuiBase::AnsiStr documentFile_;
  QivGuiBase::AnsiStr toolCommand_;
  QivGuiBase::AnsiStr expectedFile_;
  QivGuiBase::AnsiStr legacyFields_;
  QivGuiBase::AnsiStr identities_;
  QivGuiBase::AnsiStr dataSource_;
  bool mailMerge_;
  QivGuiBase::AnsiStr appName_;
  QivGuiBase::AnsiStr documentTitle_;
  uint32_t processId_ = 0;
  HWND__* window_ = nullptr;
  QivGuiBase::AnsiStr lockFile_;
  bool newTool_;
  bool executionStarted_ = false;
  bool trackingStarted_ = false;
  // Whether this thread holds a place in the count of tool starts in progress.
  // The native integration may call back on a thread of its own while a cancel ends the wait.
  std::atomic<bool> holdsStartSlot_{false};
  IOOperation toolexecution_;
  IOOperation tooltracking_;
  // Made with the thread; left to the native tracker when a cancel ended its wait, as the tracker's
  // entry keeps the condition and sets it when the tool closes at last.
  QivGuiBase::Condition* stop_;
  bool stopHandedOver_ = false;
};

// Makes, lists (IUserContextMain::StartToolThread) and starts the entry's tool thread; a thread that
// cannot start leaves the list again and its system error is the result, with its text in message.
HRESULT StartDocToolThread(IUserContextMain& context, uint32_t monitoringId,
                           const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& message,
                           const DocEntry& entry, bool newTool);

}  // namespace CX
