#include "qiv/etc/tp/source/tpxmlstore/identities.h"

#include <cstdint>
#include <cstring>

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace QivTP {

namespace {

// The arrays offer element access only to a writer; an index below the count reads without
// changing anything.
template <typename T>
const T& At(const Array<T>& array, unsigned index) {
  return const_cast<Array<T>&>(array).Get(static_cast<int>(index));
}

// The reference's end may not lie beyond the text: the comparisons read up to it.
unsigned ClampEnd(const AnsiStr& text, unsigned end) {
  unsigned length = text.GetLen();
  return end < length ? end : length;
}

}  // namespace

bool CustomXmlScope::Initialize(const AnsiStr& key, const Val& value) {
  if (key.IsInvalid() || value.GetType() != QivGuiBase::VAL_DIC) return false;
  KVMap dictionary = value.GetDic();
  key_ = key;
  heads_ = dictionary.GetKeys();
  values_ = dictionary.GetValues();
  return heads_.GetCount() > 0;
}

bool CustomXmlScope::IsDefault() const { return key_.GetLen() == 1 && key_[0] == '_'; }

bool CustomXmlScope::HeadMatch(const AnsiStr& text, unsigned& position, unsigned end) const {
  end = ClampEnd(text, end);
  if (end <= position) return false;
  if (IsDefault()) return true;
  const uint64_t behind = static_cast<uint64_t>(position) + key_.GetLen();
  if (behind >= end) return false;
  const char* bytes = text.GetStr();
  if (bytes[behind] != '_' || memcmp(bytes + position, key_.GetStr(), key_.GetLen()) != 0) return false;
  position = static_cast<unsigned>(behind) + 1;
  return true;
}

bool CustomXmlScope::TailMatch(const AnsiStr& text, unsigned& position, unsigned end, unsigned head) const {
  if (head >= heads_.GetCount()) return false;
  const AnsiStr& name = At(heads_, head);
  if (name.IsInvalid()) return false;
  end = ClampEnd(text, end);
  const uint64_t behind = static_cast<uint64_t>(position) + name.GetLen();
  const char* bytes = text.GetStr();
  if (behind != end && (behind > end || bytes[behind] != '_')) return false;
  if (memcmp(bytes + position, name.GetStr(), name.GetLen()) != 0) return false;
  position = static_cast<unsigned>(behind);
  return true;
}

AnsiStr CustomXmlScope::Translate(unsigned head, unsigned& changes) const {
  if (head < values_.GetCount()) {
    const Val& value = At(values_, head);
    if (value.GetType() == QivGuiBase::VAL_STR) {
      ++changes;
      return value.GetStr();
    }
  }
  if (head >= heads_.GetCount() || At(heads_, head).IsInvalid()) return AnsiStr();
  const AnsiStr& name = At(heads_, head);
  if (IsDefault()) return name;
  return key_ + "_" + name;
}

CustomXmlIdentities::CustomXmlIdentities(const KVMap& table) {
  const Array<AnsiStr>& keys = table.GetKeys();
  const Array<Val>& values = table.GetValues();
  const unsigned count = keys.GetCount();
  if (count == 0 || count != values.GetCount()) return;
  for (unsigned i = 0; i < count; ++i) {
    CustomXmlScope scope;
    if (scope.Initialize(At(keys, i), At(values, i))) scopes_.Append(scope);
  }
}

const CustomXmlScope& CustomXmlIdentities::GetScope(unsigned index) const {
  static const CustomXmlScope none;
  return index < scopes_.GetCount() ? At(scopes_, index) : none;
}

// What one translation call keeps: the text, the end, and per position after a "_" what the
// translation from there gave.
struct CustomXmlIdentities::Search {
  struct Known {
    AnsiStr result;
    unsigned changes;
    bool done;
  };
  const AnsiStr& text;
  unsigned start;
  unsigned end;
  Array<Known> known;
  bool noRoom = false;
};

AnsiStr CustomXmlIdentities::Translate(const AnsiStr& text, unsigned& position, unsigned end,
                                       unsigned& changes) const {
  end = ClampEnd(text, end);
  if (end <= position || !scopes_.IsValid()) return AnsiStr();
  // Each level of the search takes at least one component; the bound keeps its depth small.
  unsigned separators = 0;
  const char* bytes = text.GetStr();
  for (unsigned i = position; i < end; ++i) {
    if (bytes[i] == '_' && ++separators >= kMaxComponents) return AnsiStr();
  }
  Search search{text, position, end, {}};
  unsigned local = 0;
  AnsiStr result = Translate(search, position, local);
  if (local > 0) {
    changes += local;
    position = end;
  }
  return result;
}

AnsiStr CustomXmlIdentities::Translate(Search& search, unsigned position, unsigned& changes) const {
  AnsiStr best;
  const unsigned count = scopes_.GetCount();
  for (unsigned s = 0; s < count; ++s) {
    const CustomXmlScope& scope = At(scopes_, s);
    unsigned after = position;
    if (!scope.HeadMatch(search.text, after, search.end)) continue;
    const unsigned heads = scope.GetCount();
    for (unsigned j = 0; j < heads; ++j) {
      unsigned p = after;
      if (!scope.TailMatch(search.text, p, search.end, j)) continue;
      unsigned local = 0;
      AnsiStr piece = scope.Translate(j, local);
      if (piece.IsInvalid()) continue;
      if (p != search.end) {
        // p is on the "_" behind the head.
        AnsiStr rest = TranslateRest(search, p + 1, local);
        if (rest.IsInvalid()) continue;
        piece = piece + "_" + rest;
      }
      // Only a complete translation counts: the first that changes something ends the search.
      if (local > 0) {
        changes += local;
        return piece;
      }
      if (best.IsInvalid()) best = piece;
    }
  }
  return best;
}

AnsiStr CustomXmlIdentities::TranslateRest(Search& search, unsigned position, unsigned& changes) const {
  const unsigned slot = position - search.start;
  if (search.known.GetCount() == 0 && !search.noRoom) {
    // Zeroed entries: nothing known yet. Without room the search goes on without them.
    const unsigned length = search.end - search.start + 1;
    search.noRoom = !search.known.Clone(length, length, true);
  }
  if (slot < search.known.GetCount()) {
    // The array keeps its body from here on: the entry stays where it is during the search below.
    Search::Known& entry = search.known.Get(static_cast<int>(slot));
    if (!entry.done) {
      entry.result = Translate(search, position, entry.changes);
      entry.done = true;
    }
    changes += entry.changes;
    return entry.result;
  }
  return Translate(search, position, changes);
}

}  // namespace QivTP
