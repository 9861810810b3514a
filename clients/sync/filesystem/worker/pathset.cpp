// The path sets of the worker's events.
#include "clients/sync/filesystem/worker/pathset.h"

#include <algorithm>
#include <new>

namespace Tyvo {

// Collects paths in a hash table and hands them over as one sorted list. Insert makes the bucket
// array on first use and asks Contains before adding, so a path is held once; both find the bucket
// through Bucket. Take sorts across the buckets, fills the caller's list, and keeps the array for
// the next round.
PathSet::~PathSet() { delete[] buckets_; }

unsigned PathSet::Bucket(const AnsiStr& path) {
  uint32_t h = 0;
  // For "ab" h is 97, then 97 * 31 + 98 = 3105 = 135 * 23, so bucket 0.
  for (const char* p = path.GetStr(); *p != 0; ++p)
    h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  return h % kBuckets;
}

bool PathSet::Contains(const AnsiStr& path) const {
  if (buckets_ == nullptr) return false;
  const TextList& bucket = buckets_[Bucket(path)];
  for (const AnsiStr& held : bucket)
    if (held == path) return true;
  return false;
}

bool PathSet::Insert(const AnsiStr& path) {
  if (buckets_ == nullptr) {
    buckets_ = new (std::nothrow) TextList[kBuckets];
    if (buckets_ == nullptr) return false;
  }
  if (Contains(path)) return false;
  if (!buckets_[Bucket(path)].Add(path)) return false;
  ++count_;
  return true;
}

bool PathSet::Take(TextList& out) {
  if (buckets_ == nullptr || count_ == 0) return true;
  Vector<const AnsiStr*, 200> order;
  if (!order.Grow(count_)) return false;
  // The order holds addresses of the held paths, so the buckets may be freed only after the
  // copying.
  for (unsigned b = 0; b < kBuckets; ++b)
    for (const AnsiStr& held : buckets_[b]) order.Add(&held);
  std::sort(order.begin(), order.end(),
            [](const AnsiStr* a, const AnsiStr* b) { return AnsiStr::Compare(a->GetStr(), b->GetStr()) < 0; });
  bool complete = true;
  // Add stands before the && so that later paths are still tried after one fails.
  for (const AnsiStr* path : order) complete = out.Add(*path) && complete;
  for (unsigned b = 0; b < kBuckets; ++b) buckets_[b].Free();
  count_ = 0;
  return complete;
}

}  // namespace Tyvo
