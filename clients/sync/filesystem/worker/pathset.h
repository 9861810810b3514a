// A set of paths: 23 buckets chosen by a hash of the text, each path held once, handed out sorted.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/export.h"

namespace Tyvo {

class TYVO_API PathSet {
 public:
  static constexpr unsigned kBuckets = 23;

  PathSet() = default;
  ~PathSet();
  PathSet(const PathSet&) = delete;
  PathSet& operator=(const PathSet&) = delete;

  // h = h * 31 + c over the bytes taken as signed, from 0; the bucket is h (unsigned) modulo 23.
  static unsigned Bucket(const AnsiStr& path);
  // False when the path was there already or no room could be had.
  bool Insert(const AnsiStr& path);
  bool Contains(const AnsiStr& path) const;
  unsigned GetCount() const { return count_; }
  // Empties the set into out (after what it holds), in ascending order of the text comparison;
  // false, the set kept, when no room for the order could be had.
  bool Take(TextList& out);

 private:
  // Made on the first insertion.
  TextList* buckets_ = nullptr;
  unsigned count_ = 0;
};

}  // namespace Tyvo
