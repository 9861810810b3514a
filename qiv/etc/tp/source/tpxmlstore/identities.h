// Identity translation of field references: a reference ("Comp_1001_17", say) is a sequence of
// components separated by "_"; a table of scopes replaces the object identities it names by others.
//
// A scope has a key, its prefix component ("_" is the default scope, which has no prefix), and
// heads, the components it knows, each with a value: a text replaces the head (and drops the scope
// key), any other value keeps it. A translation must cover every component of the reference with
// some head; among the complete translations the first one that changes something wins, else the
// first one found.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

class QIVTP_API CustomXmlScope {
 public:
  // Positions are byte offsets into the text; end is the offset just behind the reference and is
  // taken as the text's length when it lies beyond it.

  // From one table entry: fails, changing nothing, for an empty key or a value that is not a
  // dictionary; otherwise takes the key and the dictionary's heads and values, and succeeds when
  // there is at least one head.
  bool Initialize(const QivGuiBase::AnsiStr& key, const QivGuiBase::Val& value);

  // The scope's prefix at position: the default scope matches without moving it; any other scope
  // needs its key followed by "_" before end and moves position behind the "_".
  bool HeadMatch(const QivGuiBase::AnsiStr& text, unsigned& position, unsigned end) const;
  // Head number head at position, ending at end or on a "_"; position then moves behind the head.
  bool TailMatch(const QivGuiBase::AnsiStr& text, unsigned& position, unsigned end, unsigned head) const;
  // What head number head becomes: its text value (counted as a change), else the head itself,
  // with the key and "_" in front outside the default scope; empty for a head that is not there.
  QivGuiBase::AnsiStr Translate(unsigned head, unsigned& changes) const;

  bool IsDefault() const;
  unsigned GetCount() const { return heads_.GetCount(); }
  const QivGuiBase::AnsiStr& GetKey() const { return key_; }

 private:
  QivGuiBase::AnsiStr key_;
  // Shared with the dictionary the scope was made from.
  QivGuiBase::Array<QivGuiBase::AnsiStr> heads_;
  QivGuiBase::Array<QivGuiBase::Val> values_;
};

class QIVTP_API CustomXmlIdentities {
 public:
  // The longest reference translated, in components; a longer one gets no translation.
  static constexpr unsigned kMaxComponents = 256;

  // Each entry of the table is a scope: its key the scope key, its value the dictionary from head
  // to value. Entries that do not make a scope (an empty key, a value that is no dictionary or an
  // empty one) are left out; the others keep their order.
  explicit CustomXmlIdentities(const QivGuiBase::KVMap& table);
  CustomXmlIdentities(const CustomXmlIdentities&) = delete;
  CustomXmlIdentities& operator=(const CustomXmlIdentities&) = delete;

  // The reference in [position, end) of the text, translated; empty when no complete translation
  // exists. changes grows by the number of heads replaced and is never lowered. A translation that
  // changes something leaves position at end; otherwise position stays where it was.
  QivGuiBase::AnsiStr Translate(const QivGuiBase::AnsiStr& text, unsigned& position, unsigned end,
                                unsigned& changes) const;

  unsigned GetCount() const { return scopes_.GetCount(); }
  const CustomXmlScope& GetScope(unsigned index) const;

 private:
  struct Search;
  // The translation from position on, which depends on nothing but the position: the search keeps
  // what each position gave, so that paths meeting there again do not search it once more.
  QivGuiBase::AnsiStr Translate(Search& search, unsigned position, unsigned& changes) const;
  QivGuiBase::AnsiStr TranslateRest(Search& search, unsigned position, unsigned& changes) const;

  QivGuiBase::Array<CustomXmlScope> scopes_;
};

}  // namespace QivTP
