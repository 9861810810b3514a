// The collision check's sort of 10,000 contact identities (hints of one address book, a few shared),
// beside std::stable_sort with the same byte-order comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clients/office/contacts/mapifolder.h"

namespace {

using QivGuiBase::AnsiStr;
using OxAddIn::LeafIdentity;

std::vector<LeafIdentity> CollisionIdentities() {
  std::vector<LeafIdentity> identities;
  std::mt19937 random(17);
  for (uint32_t i = 0; i < 10000; ++i) {
    // Every 50th identity repeats an earlier one: the collisions the check looks for.
    const uint32_t n = i % 50 == 49 ? random() % i : i;
    char text[48];
    std::snprintf(text, sizeof text, "%08X-4B1D-11EF-9A3C-%012u", n * 2654435761u, n);
    identities.push_back({AnsiStr(text), i + 1});
  }
  std::shuffle(identities.begin(), identities.end(), random);
  return identities;
}

void BM_CollisionSortOurs(benchmark::State& state) {
  const std::vector<LeafIdentity> input = CollisionIdentities();
  for (auto _ : state) {
    std::vector<LeafIdentity> identities = input;
    OxAddIn::SortLeafIdentities(identities);
    benchmark::DoNotOptimize(identities.data());
  }
}
BENCHMARK(BM_CollisionSortOurs)->Name("collision_sort/10000ids::ours")->Unit(benchmark::kMicrosecond);

void BM_CollisionSortStdStable(benchmark::State& state) {
  const std::vector<LeafIdentity> input = CollisionIdentities();
  for (auto _ : state) {
    std::vector<LeafIdentity> identities = input;
    std::stable_sort(identities.begin(), identities.end(), [](const LeafIdentity& a, const LeafIdentity& b) {
      return std::strcmp(a.identity.GetStr(), b.identity.GetStr()) < 0;
    });
    benchmark::DoNotOptimize(identities.data());
  }
}
BENCHMARK(BM_CollisionSortStdStable)->Name("collision_sort/10000ids::std_stable_sort")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
