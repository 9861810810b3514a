// Process-wide instance lists of the windowing implementation classes, each guarded by a re-entrant
// spin lock, and the online-help state of each thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/system/startup.h"

namespace QivGuiGui {

// A lock for short holds: spins (1000 rounds on machines with more than one processor, none
// otherwise), then yields for 100 further rounds, then sleeps between attempts. Re-entrant for the
// owning thread.
class QIVGUI_API InstanceSpinLock {
 public:
  InstanceSpinLock();
  void Enter();
  void Leave();
  DWORD Owner() const { return owner_.load(std::memory_order_relaxed); }
  unsigned Recursion() const { return recursion_; }
  unsigned SpinCount() const { return spinCount_; }
  unsigned YieldRounds() const { return kYieldRounds; }

  static constexpr unsigned kYieldRounds = 100;

 private:
  std::atomic<DWORD> owner_{0};
  unsigned recursion_ = 0;
  unsigned spinCount_;
};

// The list head of one class's instances.
struct QIVGUI_API InstanceList {
  explicit InstanceList(const char* className) : className(className) {}
  InstanceSpinLock lock;
  void* head = nullptr;  // the instances (window/wintable.h for the window and control tables)
  unsigned iterations = 0;  // walks in progress: nodes are neither moved nor freed meanwhile
  bool retired = false;     // a node was taken out during a walk and waits for its end
  const char* className;
};

enum class InstanceClass {
  DdeClientImp,
  WindowImp,
  ControlImp,
  TimeoutImp,
  BrushImp,
  PenImp,
  FontImp,
  FindBoxImp,
  ReplaceBoxImp,
};
constexpr int kInstanceClassCount = 9;

// Built on first use; null only after process end destroyed it.
QIVGUI_API InstanceList* GetInstanceList(InstanceClass which);

// The online-help state of a thread, a particle released at thread end.
struct QIVGUI_API HelpThreadState {
  HelpThreadState();  // the fallback record
  static HelpThreadState* CreateRecord(DWORD threadId);
  static void ReleaseRecord(HelpThreadState* record);

  uint32_t threadId;
};

QIVGUI_API QivGuiBase::ThreadSlot<HelpThreadState>& GetHelpThreadStateSlot();

}  // namespace QivGuiGui
