// The dictionary of values: bodies, lookup through the buckets and copy-on-write changes.
#include "qiv/gui/base/values/kvmap.h"

#include <new>
#include <utility>

#include "qiv/gui/base/memory/alloc.h"

namespace QivGuiBase {

namespace {

const unsigned kMissing = 0xFFFFFFFFu;

}  // namespace

KVMap& KVMap::operator=(const KVMap& other) {
  KVMapImp* body = other.imp_;
  LinkImp(body);
  KVMapImp* old = imp_;
  imp_ = body;
  UnlinkImp(old);
  return *this;
}

KVMap& KVMap::operator=(KVMap&& other) noexcept {
  if (this != &other) {
    KVMapImp* old = imp_;
    imp_ = other.imp_;
    other.imp_ = nullptr;
    UnlinkImp(old);
  }
  return *this;
}

void KVMap::UnlinkImp(KVMapImp* body) {
  if (body == nullptr || !UnlinkCount(&body->count)) return;
  // The arrays let go of their own bodies; each is destroyed when its last holder goes.
  body->~KVMapImp();
  FreeParticle(sizeof(KVMapImp), body);
}

bool KVMap::Unshare() {
  void* block = AllocParticle(sizeof(KVMapImp));
  KVMapImp* old = imp_;
  KVMapImp* fresh = nullptr;
  if (block != nullptr) {
    fresh = new (block) KVMapImp();
    fresh->count = 1;
    if (old != nullptr) {
      for (unsigned i = 0; i < kBuckets; ++i) fresh->buckets[i] = old->buckets[i];
      fresh->keys = old->keys;
      fresh->values = old->values;
    }
  }
  // Without a new body this holder is left empty; the other holders keep the old one.
  imp_ = fresh;
  UnlinkImp(old);
  return fresh != nullptr;
}

unsigned KVMap::FindEntry(KVMapImp* body, const AnsiStr& key, unsigned bucket) {
  Array<unsigned>& indexes = body->buckets[bucket];
  unsigned keyCount = body->keys.GetCount();
  unsigned n = indexes.GetCount();
  for (unsigned i = 0; i < n; ++i) {
    unsigned index = indexes.Get(static_cast<int>(i));
    if (index < keyCount && body->keys.Get(static_cast<int>(index)).IsEqual(key)) return index;
  }
  return keyCount;
}

unsigned KVMap::AddKey(KVMapImp* body, const AnsiStr& key, bool& added) {
  added = false;
  unsigned bucket = GetBucket(key);
  unsigned index = FindEntry(body, key, bucket);
  if (index < body->keys.GetCount()) return index;

  body->keys.Append(key);
  if (body->keys.GetCount() != index + 1) return kMissing;
  Array<unsigned>& indexes = body->buckets[bucket];
  unsigned bucketCount = indexes.GetCount();
  indexes.Append(index);
  if (indexes.GetCount() != bucketCount + 1) {
    // A key that no bucket leads to would be added a second time later: take it back. The append
    // made the keys array private, so cutting it back allocates nothing.
    body->keys.Trunc(index);
    return kMissing;
  }
  added = true;
  return index;
}

bool KVMap::SetEntry(const AnsiStr& key, const Val& value) {
  if (imp_ == nullptr || GetReferenceCount(&imp_->count) >= 2) {
    if (!Unshare()) return false;
  }
  KVMapImp* body = imp_;
  unsigned valueCount = body->values.GetCount();
  bool added = false;
  unsigned index = AddKey(body, key, added);
  if (index == kMissing) return false;

  if (index == valueCount) {
    body->values.Append(value);
    if (body->values.GetCount() == valueCount + 1) return true;
    if (added) {
      // Keys and values stay parallel: the new key goes again. Both arrays it touched are private
      // after their appends, so this allocates nothing.
      body->keys.Trunc(index);
      Array<unsigned>& indexes = body->buckets[GetBucket(key)];
      indexes.Trunc(indexes.GetCount() - 1);
    }
    return false;
  }
  if (index < valueCount) {
    if (!body->values.MakeUnshared()) return false;
    body->values.Get(static_cast<int>(index)) = value;
    return true;
  }
  return false;
}

bool KVMap::SetEntries(AnsiStr* keys, Val* values, unsigned count) {
  Clear();
  if (count == 0) return true;
  // The bucket of each key first, so that every bucket gets its size at once.
  unsigned local[64];
  unsigned* bucketOf = count <= 64 ? local : static_cast<unsigned*>(AllocMemory(sizeof(unsigned) * count));
  if (bucketOf == nullptr) return false;
  unsigned sizes[kBuckets] = {};
  for (unsigned i = 0; i < count; ++i) ++sizes[bucketOf[i] = GetBucket(keys[i])];

  bool ok = false;
  KVMapImp* body = nullptr;
  if (void* block = AllocParticle(sizeof(KVMapImp)); block != nullptr) {
    body = new (block) KVMapImp();
    body->count = 1;
    imp_ = body;
    ok = body->keys.Clone(count, count, true) && body->values.Clone(count, count, true);
    for (unsigned b = 0; ok && b < kBuckets; ++b) ok = sizes[b] == 0 || body->buckets[b].Clone(sizes[b], sizes[b], true);
  }
  if (ok) {
    unsigned filled[kBuckets] = {};
    unsigned stored = 0;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned b = bucketOf[i];
      Array<unsigned>& indexes = body->buckets[b];
      unsigned found = stored;
      for (unsigned k = 0; k < filled[b]; ++k) {
        const unsigned index = indexes.Get(static_cast<int>(k));
        if (body->keys.Get(static_cast<int>(index)).IsEqual(keys[i])) {
          found = index;
          break;
        }
      }
      body->values.Get(static_cast<int>(found)) = std::move(values[i]);
      if (found < stored) {
        keys[i].Clear();
        continue;
      }
      body->keys.Get(static_cast<int>(stored)) = std::move(keys[i]);
      indexes.Get(static_cast<int>(filled[b]++)) = stored++;
    }
    if (stored < count) {
      // Keys that came again: the unused room stays (the arrays are private, cutting allocates nothing).
      body->keys.Trunc(stored);
      body->values.Trunc(stored);
      for (unsigned b = 0; b < kBuckets; ++b) body->buckets[b].Trunc(filled[b]);
    }
  } else {
    Clear();
  }
  if (bucketOf != local) FreeMemory(bucketOf);
  return ok;
}

unsigned KVMap::Find(const AnsiStr& key) const {
  if (imp_ == nullptr) return kMissing;
  unsigned index = FindEntry(imp_, key, GetBucket(key));
  return index < imp_->values.GetCount() ? index : kMissing;
}

void KVMap::Shrink() {
  if (imp_ == nullptr || GetReferenceCount(&imp_->count) != 1) return;
  imp_->keys.Shrink();
  imp_->values.Shrink();
  for (Array<unsigned>& bucket : imp_->buckets) bucket.Shrink();
}

Val KVMap::Get(const AnsiStr& key) const {
  unsigned index = Find(key);
  if (index == kMissing) return Val();
  return imp_->values.Get(static_cast<int>(index));
}

const Val* KVMap::GetPtr(const AnsiStr& key) const {
  unsigned index = Find(key);
  if (index == kMissing) return nullptr;
  return &imp_->values.Get(static_cast<int>(index));
}

bool KVMap::Has(const AnsiStr& key) const {
  if (imp_ == nullptr) return false;
  return FindEntry(imp_, key, GetBucket(key)) < imp_->keys.GetCount();
}

const Array<AnsiStr>& KVMap::GetKeys() const {
  if (imp_ != nullptr) return imp_->keys;
  static const Array<AnsiStr> empty;
  return empty;
}

const Array<Val>& KVMap::GetValues() const {
  if (imp_ != nullptr) return imp_->values;
  static const Array<Val> empty;
  return empty;
}

}  // namespace QivGuiBase
