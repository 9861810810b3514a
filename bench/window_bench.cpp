// The window table's lookup beside a direct call and a locked unordered_map, with 1, 16 and 256
// windows in the table; and whole messages per second sent to a library window. The lookups take
// the windows in turn, so the table's move-to-front helps only as much as a real message mix does.
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/window.h"
#include "qiv/gui/gui/window/wintable.h"

namespace {

using QivGuiGui::HandleTable;
using QivGuiGui::InstanceClass;

HWND Key(int n) { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x10000 + 16 * n)); }

struct Target {
  int value;
};

void BM_TableLookup(benchmark::State& state) {
  HandleTable table(InstanceClass::DdeClientImp);  // unused by the library: the benchmark owns it
  const int n = static_cast<int>(state.range(0));
  std::vector<Target> targets(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) table.Insert(Key(i), &targets[static_cast<size_t>(i)]);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.Find(Key(i)));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  for (int k = 0; k < n; ++k) table.RemoveKey(Key(k));
}
BENCHMARK(BM_TableLookup)->Arg(1)->Arg(16)->Arg(256);

void BM_UnorderedMapLookup(benchmark::State& state) {
  std::mutex lock;
  std::unordered_map<HWND, Target*> map;
  const int n = static_cast<int>(state.range(0));
  std::vector<Target> targets(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) map[Key(i)] = &targets[static_cast<size_t>(i)];
  int i = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = map.find(Key(i));
    benchmark::DoNotOptimize(it->second);
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(1)->Arg(16)->Arg(256);

int Handle(Target* t) { return t->value; }

void BM_DirectCall(benchmark::State& state) {
  Target target{1};
  int (*volatile call)(Target*) = &Handle;
  for (auto _ : state) benchmark::DoNotOptimize(call(&target));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectCall);

class Counting final : public QivGuiGui::Window {
 public:
  Counting() : Window(nullptr, WS_POPUP, nullptr, QivGuiGui::ProcKind::Created) {}

 protected:
  long long GenericEvent(QivGuiGui::Event&) override { return 1; }
};

void BM_SendMessageToWindow(benchmark::State& state) {
  QivGuiGui::GuiApplicationInit();
  Counting window;
  HWND handle = window.GetHandle();
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(handle, WM_USER, 0, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessageToWindow);

}  // namespace

BENCHMARK_MAIN();
