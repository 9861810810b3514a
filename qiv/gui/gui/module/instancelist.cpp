// Instance lists of the windowing implementation classes and the online-help state slot.

#include "qiv/gui/gui/module/instancelist.h"

#include <chrono>
#include <climits>
#include <thread>

#include "plat/clock.h"
#include "plat/interlocked.h"
#include "plat/thread.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/system/system.h"

namespace QivGuiGui {

InstanceSpinLock::InstanceSpinLock() : spinCount_(QivGuiBase::System::GetProcessorCount() > 1 ? 1000u : 0u) {}

void InstanceSpinLock::Enter() {
  const DWORD self = GetCurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++recursion_;
    return;
  }
  for (unsigned round = 0;; ++round) {
    DWORD free = 0;
    if (owner_.load(std::memory_order_relaxed) == 0 &&
        owner_.compare_exchange_weak(free, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      recursion_ = 1;
      return;
    }
    if (round < spinCount_)
      YieldProcessor();
    else if (round < spinCount_ + kYieldRounds)
      Sleep(0);
    else
      // Real time, never the layer's clock: under a test's manual clock, which stands still, the
      // thread would sleep until the test moved the clock, also once the lock was free.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void InstanceSpinLock::Leave() {
  if (--recursion_ == 0) owner_.store(0, std::memory_order_release);
}

namespace {

template <int Which>
struct NamedInstanceList : InstanceList {
  NamedInstanceList() : InstanceList(kNames[Which]) {}
  static constexpr const char* kNames[kInstanceClassCount] = {"DdeClientImp", "WindowImp",  "ControlImp",
                                                              "TimeoutImp",   "BrushImp",   "PenImp",
                                                              "FontImp",      "FindBoxImp", "ReplaceBoxImp"};
};

constinit QivGuiBase::LazyStatic<NamedInstanceList<0>> g_list0;
constinit QivGuiBase::LazyStatic<NamedInstanceList<1>> g_list1;
constinit QivGuiBase::LazyStatic<NamedInstanceList<2>> g_list2;
constinit QivGuiBase::LazyStatic<NamedInstanceList<3>> g_list3;
constinit QivGuiBase::LazyStatic<NamedInstanceList<4>> g_list4;
constinit QivGuiBase::LazyStatic<NamedInstanceList<5>> g_list5;
constinit QivGuiBase::LazyStatic<NamedInstanceList<6>> g_list6;
constinit QivGuiBase::LazyStatic<NamedInstanceList<7>> g_list7;
constinit QivGuiBase::LazyStatic<NamedInstanceList<8>> g_list8;

void ReleaseHelpThreadStateOfThread();
constinit QivGuiBase::ThreadSlot<HelpThreadState> g_helpSlot(&ReleaseHelpThreadStateOfThread, INT_MAX);
void ReleaseHelpThreadStateOfThread() { g_helpSlot.ReleaseThreadRecord(); }

}  // namespace

InstanceList* GetInstanceList(InstanceClass which) {
  switch (which) {
    case InstanceClass::DdeClientImp: return g_list0.Get();
    case InstanceClass::WindowImp: return g_list1.Get();
    case InstanceClass::ControlImp: return g_list2.Get();
    case InstanceClass::TimeoutImp: return g_list3.Get();
    case InstanceClass::BrushImp: return g_list4.Get();
    case InstanceClass::PenImp: return g_list5.Get();
    case InstanceClass::FontImp: return g_list6.Get();
    case InstanceClass::FindBoxImp: return g_list7.Get();
    case InstanceClass::ReplaceBoxImp: return g_list8.Get();
  }
  return nullptr;
}

HelpThreadState::HelpThreadState() : threadId(GetCurrentThreadId()) {}

HelpThreadState* HelpThreadState::CreateRecord(DWORD threadId) {
  void* memory = QivGuiBase::AllocParticle(sizeof(HelpThreadState));
  if (memory == nullptr) return nullptr;
  auto* record = new (memory) HelpThreadState();
  record->threadId = threadId;
  return record;
}

void HelpThreadState::ReleaseRecord(HelpThreadState* record) {
  record->~HelpThreadState();
  QivGuiBase::FreeParticle(sizeof(HelpThreadState), record);
}

QivGuiBase::ThreadSlot<HelpThreadState>& GetHelpThreadStateSlot() { return g_helpSlot; }

}  // namespace QivGuiGui
