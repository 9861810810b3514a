// KVMap: the dictionary of values, keyed by strings.
//
// Keys keep the order in which they were first set; setting a key again changes only its value.
// Lookup hashes the key (AnsiStr::GetHash) into one of 13 buckets, each a list of key indexes, and
// compares the keys of that bucket byte for byte (case-sensitive). Single keys are never removed: a
// dictionary shrinks only by Clear or by being released.
//
// A KVMap is one pointer to a shared, reference-counted body; copies share the body, and the first
// change through a holder that shares it gives that holder a private body, which itself shares the
// old body's arrays until each of them is changed. A null body is the empty dictionary.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/values/val.h"

namespace QivGuiBase {

class QIVGUI_API KVMap {
 public:
  static constexpr unsigned kBuckets = 13;

  // One particle: the count, the buckets of key indexes, the keys and the parallel values.
  struct KVMapImp {
    LONG volatile count;
    Array<unsigned> buckets[kBuckets];
    Array<AnsiStr> keys;
    Array<Val> values;
  };

  KVMap() : imp_(nullptr) {}
  KVMap(const KVMap& other) : imp_(other.imp_) { LinkImp(imp_); }
  KVMap(KVMap&& other) noexcept : imp_(other.imp_) { other.imp_ = nullptr; }
  ~KVMap() { UnlinkImp(imp_); }
  KVMap& operator=(const KVMap& other);
  KVMap& operator=(KVMap&& other) noexcept;

  // Stores the value under the key; a failure (no memory) leaves the dictionary as it was, or empty
  // when even its own body could not be had.
  KVMap& Set(const AnsiStr& key, const Val& value) {
    SetEntry(key, value);
    return *this;
  }
  // The same, telling whether the value was stored.
  bool SetEntry(const AnsiStr& key, const Val& value);

  // Replaces the content by count members at once, taking over the keys and values (they are left
  // empty): the keys, the values and each bucket are allocated once, at their final size. A key that
  // comes again keeps its first place and takes the later value, as with SetEntry. False when memory
  // runs out; the dictionary is then empty. For a reader that has the members of an object complete.
  bool SetEntries(AnsiStr* keys, Val* values, unsigned count);

  // A copy of the value, nil when the key is absent.
  Val Get(const AnsiStr& key) const;
  // The stored value, null when the key is absent; valid until the dictionary is changed or released.
  const Val* GetPtr(const AnsiStr& key) const;
  bool Has(const AnsiStr& key) const;

  // In insertion order; the values are parallel to the keys. Never a null reference.
  const Array<AnsiStr>& GetKeys() const;
  const Array<Val>& GetValues() const;

  // Gives back the spare room of the keys, the values and each bucket that is less than 80 percent
  // used, for a dictionary that is complete (the JSON reader's). Only a body this holder alone has
  // is trimmed: other holders may be reading a shared one.
  void Shrink();

  // True when the dictionary has at least one key.
  bool IsValid() const { return imp_ != nullptr && imp_->keys.GetCount() > 0; }
  void Clear() {
    KVMapImp* old = imp_;
    imp_ = nullptr;
    UnlinkImp(old);
  }

  // The bucket of a key.
  static unsigned GetBucket(const AnsiStr& key) { return key.GetHash() % kBuckets; }

 private:
  friend class Val;

  static void LinkImp(KVMapImp* body) {
    if (body != nullptr) LinkCount(&body->count);
  }
  static void UnlinkImp(KVMapImp* body);

  // Gives this holder a body of its own that shares the arrays of the old one.
  bool Unshare();
  // The index of the key in the keys array, or the number of keys when the bucket does not hold it.
  static unsigned FindEntry(KVMapImp* body, const AnsiStr& key, unsigned bucket);
  // Adds the key when it is absent; its index, or -1 (as unsigned) when it could not be stored.
  // added tells whether the key is new.
  static unsigned AddKey(KVMapImp* body, const AnsiStr& key, bool& added);
  // The index of the value stored under the key, or -1 (as unsigned) when there is none.
  unsigned Find(const AnsiStr& key) const;

  KVMapImp* imp_;
};

static_assert(sizeof(KVMap) == sizeof(void*), "a dictionary is one pointer");

}  // namespace QivGuiBase
