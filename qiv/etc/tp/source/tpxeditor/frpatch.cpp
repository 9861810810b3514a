// The text-variable patcher: one walk over the tags of the text, copying unchanged stretches whole
// and writing new pieces where the variables need them.
#include "qiv/etc/tp/source/tpxeditor/frpatch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qiv/etc/tp/source/tpxeditor/frreader.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::AnsiSubStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::TagIterator;
using QivGuiBase::Val;

namespace {

// Brings the text-variable and table-variable elements of a text in line with the caller's
// properties and table entries. Patcher::Run moves a TagIterator forward and hands matching start
// tags to a handler, which appends replacements to out_ and moves copy_, the source offset up to
// which the output is settled. Since copy_ only grows, edits have to be made in ascending order of
// offset. PatchPoint objects hold the attribute values and offsets of one tag and decide which of
// them must be written. Each edit is counted, and FrPatch returns the count.
void Trace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 2, "QIVTP", __FILE__, __LINE__, text.GetStr()); }

bool Is(const AnsiStr& name, const char* wanted) { return strcmp(name.GetStr(), wanted) == 0; }

AnsiStr Decimal(int64_t value) {
  char buffer[24];
  return AnsiStr(QivGuiBase::Hyper2Str(buffer, value));
}

}  // namespace

// ---- PatchPoint ----------------------------------------------------------------------------

PatchPoint::PatchPoint(const char* name, const char* defaultValue, bool mandatory, QivGuiBase::ValType type,
                       const char* key)
    : name_(name), default_(defaultValue), mandatory_(mandatory), type_(type), key_(key) {}

// Claims the attribute if its name fits and the point is still empty, so the first of two
// attributes with the same name wins. The offsets kept here let the value be replaced in place
// later.
bool PatchPoint::Assign(TagIterator& it, uint32_t index, const AnsiStr& attributeName) {
  if (Seen() || !Is(attributeName, name_.GetStr())) return false;
  const DWORD nameEnd = it.GetAttributeOffset(index, 1);
  const DWORD start = it.GetAttributeOffset(index, 2);
  const DWORD end = it.GetAttributeOffset(index, 3);
  // An attribute without a value (no "=") has no place to write one.
  if (start == nameEnd || start == 0) return false;
  value_ = it.GetXmlAttributeValue(index);
  begin_ = start;
  length_ = end - start;
  return true;
}

int PatchPoint::ComparePatchPoint(const PatchPoint* a, const PatchPoint* b) {
  return a->begin_ < b->begin_ ? -1 : (a->begin_ > b->begin_ ? 1 : 0);
}

// Computes target_ and tells whether it has to be written. A missing property falls back to the
// default if the attribute is present or mandatory: totalDigits="8" without "tdigits" becomes 12.
// An absent attribute is compared by its default, so "fdigits" 2 adds nothing, while 3 adds
// fractionalDigits="3".
bool PatchPoint::UpdateRequired(const KVMap& properties) {
  if (key_.IsInvalid()) return false;
  Val property = properties.Get(key_);
  if (property.GetType() == QivGuiBase::VAL_NIL && (Seen() || mandatory_)) {
    switch (type_) {
      case QivGuiBase::VAL_BOOL: property = Val(Is(default_, "true")); break;
      case QivGuiBase::VAL_INT: {
        int64_t number = 0;
        if (QivGuiBase::Str2Hyper(default_.GetStr(), nullptr, &number, true, 20) != 0) number = 0;
        property = Val(static_cast<long long>(number));
        break;
      }
      default: property = Val(default_); break;
    }
  }
  // This also catches a property that is still nil, that is, an optional attribute which is
  // neither in the tag nor among the properties.
  if (property.GetType() != type_) return false;
  const AnsiStr& current = Seen() ? value_ : default_;
  bool equal;
  switch (type_) {
    case QivGuiBase::VAL_BOOL: {
      const bool on = property.GetBool();
      target_ = on ? "true" : "false";
      // Booleans are compared by meaning, so another spelling that FrReader reads as true is not
      // rewritten to "true". A value that reads as neither counts as different and is replaced.
      const bool isTrue = FrReader::IsTrue(current), isFalse = FrReader::IsFalse(current);
      if (!isTrue && !isFalse) Trace(QivGuiBase::FmtArgs("|XDOC|boolean?|%s|", current.GetStr()));
      equal = (isTrue && on) || (isFalse && !on);
      break;
    }
    case QivGuiBase::VAL_INT:
      target_ = Decimal(property.GetInt());
      // Numbers are compared as text, so a value of "012" is rewritten to "12".
      equal = strcmp(current.GetStr(), target_.GetStr()) == 0;
      break;
    default:
      target_ = property.GetStr();
      equal = strcmp(current.GetStr(), target_.GetStr()) == 0;
      break;
  }
  if (!equal) return true;
  // A mandatory attribute is written even if its value equals the default, for example an empty
  // display-name.
  return mandatory_ && !Seen();
}

// ---- The walk ------------------------------------------------------------------------------

namespace {

// Tells Run where a handler has left the iterator. Handlers that look ahead have moved it already,
// and a further step could pass over a tag nobody has examined.
enum class Next {
  Advance,  // go on with the tag after the current one
  Current,  // the current tag has not been examined yet
  End,      // no tags are left
};

class Patcher {
 public:
  Patcher(const char* text, uint32_t size, AnsiStrBuilder& out, const KVMap& values, const Array<Val>& tables)
      : text_(text),
        size_(size),
        out_(out),
        tables_(tables),
        it_(AnsiStr(), text, size, false),
        target_("target-id", "", true, QivGuiBase::VAL_STR, ""),
        points_{
            {"value", "", false, QivGuiBase::VAL_STR, "text"},
            {"type", "xs:string", false, QivGuiBase::VAL_STR, "type"},
            {"editable", "false", false, QivGuiBase::VAL_BOOL, "edit"},
            {"visible", "true", false, QivGuiBase::VAL_BOOL, "show"},
            {"display-name", "", true, QivGuiBase::VAL_STR, "name"},
            {"display-value", "", true, QivGuiBase::VAL_STR, "disp"},
            {"multi-line", "false", false, QivGuiBase::VAL_BOOL, "multiline"},
            {"totalDigits", "12", false, QivGuiBase::VAL_INT, "tdigits"},
            {"fractionalDigits", "2", false, QivGuiBase::VAL_INT, "fdigits"},
            {"minInclusive", "-9223372036854775808", false, QivGuiBase::VAL_INT, "minvalue"},
            {"pattern", "", false, QivGuiBase::VAL_STR, "regexp"},
        } {
    for (PatchPoint& point : points_) list_.push_back(&point);
    // Index 3 is "visible" in the initializer above, so the two must change together. Sorting
    // reorders the pointers in list_ and never points_, which keeps this pointer right.
    visible_ = &points_[3];
    // The properties by target id, found by a hash of the whole id: every text variable asks.
    const Array<AnsiStr>& keys = values.GetKeys();
    Array<Val>& properties = const_cast<Array<Val>&>(values.GetValues());
    targets_.reserve(keys.GetCount());
    for (unsigned i = 0; i < keys.GetCount() && i < properties.GetCount(); ++i) {
      const AnsiStr& key = const_cast<Array<AnsiStr>&>(keys).Get(static_cast<int>(i));
      // If a key occurs twice, emplace keeps the first entry.
      targets_.emplace(std::string_view(key.GetStr(), key.GetLen()), &properties.Get(static_cast<int>(i)));
    }
    // The table entries' keys, read once: every table instance of the text is matched against them.
    tableKeys_.reserve(tables.GetCount());
    for (unsigned i = 0; i < tables.GetCount(); ++i) {
      const Val& entry = const_cast<Array<Val>&>(tables).Get(static_cast<int>(i));
      TableKey key;
      if (entry.GetType() == QivGuiBase::VAL_DIC) {
        const KVMap fields = entry.GetDic();
        const Val entryRef = fields.Get("ref"), entryId = fields.Get("id");
        if (entryRef.GetType() == QivGuiBase::VAL_STR && entryId.GetType() == QivGuiBase::VAL_STR) {
          key.usable = true;
          key.ref = entryRef.GetStr();
          key.id = entryId.GetStr();
        }
      }
      // Entries that cannot be used are pushed as well, because an index into tableKeys_ also
      // serves as the index into tables_.
      tableKeys_.push_back(key);
    }
  }

  uint32_t Run() {
    bool more = it_.ToNext();
    while (more) {
      TagIterator::Tag tag;
      it_.GetTag(tag);
      Next next = Next::Advance;
      if (tag.opening && Is(tag.name, "text-variable"))
        next = TextVariable(tag);
      else if (tag.opening && Is(tag.name, "table-variable"))
        next = TableVariable(tag);
      if (next == Next::End) break;
      // After Current the tag at hand is handled without a step. Otherwise a text-variable that
      // directly follows another one would be missed.
      more = next == Next::Current || it_.ToNext();
    }
    // Copies what is left behind the last edit, or the whole text if nothing was changed.
    CopyTo(size_);
    return changes_;
  }

 private:
  // Writes the source from copy_ up to the position. A position at or before copy_ does nothing,
  // so source text already written or replaced is not repeated.
  void CopyTo(uint32_t position) {
    if (position > copy_) out_.Append(AnsiSubStr(text_ + copy_, position - copy_));
    if (position > copy_) copy_ = position;
  }

  // The end of the current start tag's attribute area moved back over the white space before it,
  // never below the copy position.
  uint32_t AttributeAreaEnd() const {
    // New attributes thus land right behind the last one. The limit at copy_ matters when a value
    // in this tag was just replaced. Bytes from 128 up are never taken for white space.
    uint32_t end = it_.GetTagOffset(2);
    while (end > copy_ && static_cast<unsigned char>(text_[end - 1]) < 128 &&
           isspace(static_cast<unsigned char>(text_[end - 1])))
      --end;
    return end;
  }

  // The points are shared by all text variables, so they are cleared before this tag's attributes
  // are read. An element without a target-id value is left as it is.
  Next TextVariable(const TagIterator::Tag& tag) {
    target_.Clear();
    for (PatchPoint* point : list_) point->Clear();
    const unsigned count = it_.GetAttributeCount();
    for (unsigned i = 0; i < count; ++i) {
      const AnsiStr name = it_.GetXmlAttributeName(i, nullptr);
      if (target_.Assign(it_, i, name)) continue;
      for (PatchPoint* point : list_)
        if (point->Assign(it_, i, name)) break;
    }
    if (!target_.Seen()) return Next::Advance;
    const AnsiStr& target = target_.GetValue();
    const auto found = targets_.find(std::string_view(target.GetStr(), target.GetLen()));
    // An unknown id and an entry that is not a dictionary end up the same way: the element is
    // hidden.
    const Val properties = found != targets_.end() ? *found->second : Val();
    if (properties.GetType() != QivGuiBase::VAL_DIC) {
      Hide();
      return Next::Advance;
    }
    const KVMap dictionary = properties.GetDic();
    // This has to come before ChoicePatch, which moves the iterator off the start tag whose
    // offsets are read here, and which writes behind the attributes.
    AttributePatch(dictionary);
    return ChoicePatch(tag, dictionary);
  }

  void Hide() {
    if (visible_->Seen()) {
      // An element whose visible value does not read as true stays untouched and is not counted.
      if (!FrReader::IsTrue(visible_->GetValue())) return;
      CopyTo(visible_->GetValueBeg());
      out_.Append("false");
      copy_ = visible_->GetValueEnd();
    } else {
      CopyTo(AttributeAreaEnd());
      out_.Append(" visible=\"false\"");
    }
    ++changes_;
    Trace(QivGuiBase::FmtArgs("|XDOC|    hide|%s|not a current target id|", target_.GetValue().GetStr()));
  }

  void AttributePatch(const KVMap& properties) {
    // Stable and in place: the order carries over to the next text variables of this call.
    std::stable_sort(list_.begin(), list_.end(), [](const PatchPoint* a, const PatchPoint* b) {
      return PatchPoint::ComparePatchPoint(a, b) < 0;
    });
    bool missing = false;
    // Present values are replaced first, in order of offset, because CopyTo cannot go back. Absent
    // attributes are only noted and follow in a second pass at the end of the tag.
    for (PatchPoint* point : list_) {
      if (!point->UpdateRequired(properties)) continue;
      if (!point->Seen()) {
        missing = true;
        continue;
      }
      CopyTo(point->GetValueBeg());
      out_.Append(QivGuiBase::EscapeXML(point->GetTargetValue()));
      copy_ = point->GetValueEnd();
      ++changes_;
    }
    if (!missing) return;
    CopyTo(AttributeAreaEnd());
    for (PatchPoint* point : list_) {
      if (point->Seen() || !point->UpdateRequired(properties)) continue;
      out_.Append(' ');
      out_.Append(point->GetName());
      out_.Append("=\"");
      out_.Append(QivGuiBase::EscapeXML(point->GetTargetValue()));
      out_.Append('"');
      ++changes_;
    }
  }

  static bool ValidItem(const Val& item) {
    if (item.GetType() != QivGuiBase::VAL_DIC) return false;
    const KVMap fields = item.GetDic();
    return fields.Get("val").GetType() == QivGuiBase::VAL_INT && fields.Get("text").GetType() == QivGuiBase::VAL_STR;
  }

  // The iterator must stand on the enum tag. The value is compared as a number, so "07" matches 7,
  // but the display text must be identical.
  bool ChildMatches(const Val& item) const {
    if (!ValidItem(item)) return false;
    const unsigned count = it_.GetAttributeCount();
    const unsigned valueAt = it_.FindAttribute("value", false);
    const unsigned displayAt = it_.FindAttribute("display-value", false);
    if (valueAt >= count || displayAt >= count) return false;
    int64_t number = 0;
    if (QivGuiBase::Str2Hyper(it_.GetXmlAttributeValue(valueAt).GetStr(), nullptr, &number, true, 20) != 0)
      return false;
    const KVMap fields = item.GetDic();
    return number == fields.Get("val").GetInt() &&
           strcmp(it_.GetXmlAttributeValue(displayAt).GetStr(), fields.Get("text").GetStr().GetStr()) == 0;
  }

  // Compares the enum children with the "items" list by position and, on any difference in
  // content, order or number, writes the list anew. The source from the end of the attributes to
  // the end of the element is then replaced as a whole.
  Next ChoicePatch(const TagIterator::Tag& start, const KVMap& properties) {
    Array<Val> items;
    const Val listed = properties.Get("items");
    if (listed.GetType() == QivGuiBase::VAL_VEC) items = listed.GetVec();
    const bool closes = start.closing;
    // Both offsets are taken now, since the look-ahead below moves the iterator to other tags.
    const uint32_t areaEnd = it_.GetTagOffset(2);
    const uint32_t startTagEnd = it_.GetTagOffset(3);
    unsigned children = 0;
    bool allMatched = true;
    bool atEnd = false;
    TagIterator::Tag tag;
    if (!closes) {
      atEnd = !it_.ToNext();
      while (!atEnd) {
        it_.GetTag(tag);
        if (!tag.opening || !Is(tag.name, "enum")) break;
        // After a mismatch the children are still counted and passed, because the element's end
        // tag has to be found.
        if (allMatched)
          allMatched = children < items.GetCount() && ChildMatches(items.Get(static_cast<int>(children)));
        ++children;
        const bool childCloses = tag.closing;
        atEnd = !it_.ToNext();
        // An enum written with a separate end tag needs one more step, or that end tag would stop
        // the loop as a foreign tag.
        if (!atEnd && !childCloses) {
          it_.GetTag(tag);
          if (!tag.opening && Is(tag.name, "enum")) atEnd = !it_.ToNext();
        }
      }
    }
    // For a self-closing element the iterator has not moved. Otherwise it stands on the first tag
    // that is no enum child, which Run still has to look at.
    const Next after = closes ? Next::Advance : atEnd ? Next::End : Next::Current;
    if (items.GetCount() == 0 && children == 0) return after;
    if (allMatched && children == items.GetCount()) return after;
    uint32_t elementEnd = startTagEnd;
    if (!closes) {
      if (atEnd) return after;
      it_.GetTag(tag);
      // Only an element that holds nothing but enum tags is rewritten. With another tag before the
      // end tag, the replacement would swallow that tag too.
      if (tag.opening || !Is(tag.name, "text-variable")) return after;
      elementEnd = it_.GetTagOffset(3);
    }
    CopyTo(areaEnd);
    // The new tags take over the start tag's prefix, so they stay in the same namespace.
    const AnsiStr prefix = start.prefix.IsValid() ? start.prefix + ":" : AnsiStr();
    unsigned written = 0;
    for (unsigned i = 0; i < items.GetCount(); ++i) {
      const Val& item = items.Get(static_cast<int>(i));
      if (!ValidItem(item)) continue;
      // The start tag is closed with '>' only once a valid item turns up. Items 1 "One" and 2
      // "Two" give '>', two enum tags and an end tag; without a valid item the element becomes
      // self-closing.
      if (written++ == 0) out_.Append('>');
      const KVMap fields = item.GetDic();
      out_.Append('<');
      out_.Append(prefix);
      out_.Append("enum value=\"");
      out_.Append(Decimal(fields.Get("val").GetInt()));
      out_.Append("\" display-value=\"");
      out_.Append(QivGuiBase::EscapeXML(fields.Get("text").GetStr()));
      out_.Append("\"/>");
    }
    if (written > 0) {
      out_.Append("</");
      out_.Append(prefix);
      out_.Append("text-variable>");
    } else {
      out_.Append("/>");
    }
    copy_ = elementEnd;
    ++changes_;
    // After a rewritten element the walk goes on behind its end tag.
    return Next::Advance;
  }

  Next TableVariable(const TagIterator::Tag& start) {
    // Steps back over the opening bracket, so that a replacement covers the complete element.
    const uint32_t elementStart = it_.GetTagOffset(0) - 1;
    uint32_t elementEnd = it_.GetTagOffset(3);
    AnsiStr ref, id;
    bool haveRef = false, haveId = false;
    const unsigned count = it_.GetAttributeCount();
    for (unsigned i = 0; i < count && !(haveRef && haveId); ++i) {
      const AnsiStr name = it_.GetXmlAttributeName(i, nullptr);
      if (!haveRef && Is(name, "target-id")) {
        ref = it_.GetXmlAttributeValue(i);
        haveRef = true;
      } else if (!haveId && Is(name, "id")) {
        id = it_.GetXmlAttributeValue(i);
        haveId = true;
      }
    }
    bool atEnd = false;
    if (!start.closing) {
      // Finds the matching end tag across nested tables. With one table inside another, depth goes
      // to 1 at the inner start tag and back to 0 at its end tag, and the next end tag is the
      // outer one. Self-closing tables do not count.
      unsigned depth = 0;
      bool found = false;
      TagIterator::Tag tag;
      while (it_.ToNext()) {
        it_.GetTag(tag);
        if (!Is(tag.name, "table-variable")) continue;
        if (tag.opening) {
          if (!tag.closing) ++depth;
          continue;
        }
        if (depth == 0) {
          elementEnd = it_.GetTagOffset(3);
          found = true;
          break;
        }
        --depth;
      }
      // Without a matching end tag the iterator has run out, and elementEnd still marks the end of
      // the start tag.
      atEnd = !found;
    }
    // Replaced or not, the walk goes on behind the element, so variables inside a table instance
    // are not patched on their own.
    if (ref.IsValid() && id.IsValid() && Replace(ref, id, elementStart, elementEnd)) return atEnd ? Next::End : Next::Advance;
    Trace(QivGuiBase::FmtArgs("|XDOC|    skip|%s|not a current target id|table instance|%s|", ref.GetStr(), id.GetStr()));
    return atEnd ? Next::End : Next::Advance;
  }

  bool Matches(unsigned index, const AnsiStr& ref, const AnsiStr& id) const {
    const TableKey& key = tableKeys_[index];
    return key.usable && strcmp(key.ref.GetStr(), ref.GetStr()) == 0 && strcmp(key.id.GetStr(), id.GetStr()) == 0;
  }

  // Searches from the entry after the last match and then once more from the start. If entries 0
  // and 1 have the same ref and id, the first instance takes 0, the second 1 and the third 0
  // again. The initial lastMatch_ wraps to 0 when 1 is added.
  bool Replace(const AnsiStr& ref, const AnsiStr& id, uint32_t elementStart, uint32_t elementEnd) {
    const unsigned n = static_cast<unsigned>(tableKeys_.size());
    const unsigned first = lastMatch_ + 1;
    unsigned match = n;
    for (unsigned i = first; i < n && match == n; ++i)
      if (Matches(i, ref, id)) match = i;
    for (unsigned i = 0; i < n && match == n; ++i)
      if (Matches(i, ref, id)) match = i;
    if (match == n) return false;
    CopyTo(elementStart);
    const Val& entry = const_cast<Array<Val>&>(tables_).Get(static_cast<int>(match));
    // The text stands in for a whole element, so it goes in without XML escaping.
    out_.Append(entry.GetDic().Get("text").GetStr());
    copy_ = elementEnd;
    ++changes_;
    lastMatch_ = match;
    return true;
  }

  const char* text_;
  uint32_t size_;
  AnsiStrBuilder& out_;
  const Array<Val>& tables_;
  // An entry of tables_ that has a text "ref" and "id" is usable, with them.
  struct TableKey {
    bool usable = false;
    AnsiStr ref;
    AnsiStr id;
  };
  std::vector<TableKey> tableKeys_;
  // The caller's properties by target id, pointing into its map, which outlives the patch.
  std::unordered_map<std::string_view, const Val*> targets_;
  TagIterator it_;
  // Kept out of list_, so the id is read to find the properties but never rewritten.
  PatchPoint target_;
  PatchPoint points_[11];
  std::vector<PatchPoint*> list_;
  PatchPoint* visible_;
  uint32_t copy_ = 0;
  uint32_t changes_ = 0;
  // The entry that matched last; the search begins after it (with entry 0 at first).
  unsigned lastMatch_ = static_cast<unsigned>(-1);
};

}  // namespace

// Appends to out and returns the number of edits. A null text appends nothing and returns 0.
uint32_t FrPatch(const char* text, uint32_t size, AnsiStrBuilder& out, const KVMap& values, const Array<Val>& tables) {
  if (text == nullptr) return 0;
  Patcher patcher(text, size, out, values, tables);
  return patcher.Run();
}

// With no table entries, table instances are traced as skipped and copied unchanged.
uint32_t FrPatch(const char* text, uint32_t size, AnsiStrBuilder& out, const KVMap& values) {
  const Array<Val> none;
  return FrPatch(text, size, out, values, none);
}

}  // namespace QivTP
