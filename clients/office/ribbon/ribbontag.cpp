// A control's tag text and its state rules.
#include "clients/office/ribbon/ribbontag.h"

#include "clients/office/calls/oxtrace.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/intparse.h"

namespace OxAddIn {

namespace {

// A signed decimal number; 0 for anything else, trailing text included.
int64_t TagNumber(const AnsiStr& text) {
  // For example 7 gives 7 and -3 gives -3, while 4x gives 0 because the parse stops at the x and
  // not at the end of the text.
  int64_t value = 0;
  const char* end = nullptr;
  if (!text.IsValid()) return 0;
  if (QivGuiBase::Str2Hyper(text.GetStr(), &end, &value, true, 20) != 0) return 0;
  if (end == nullptr || *end != 0) return 0;
  return value;
}

// The cast makes the argument match %lld on platforms where int64_t is not long long.
void AppendTagDecimal(AnsiStr& out, int64_t value) {
  out += QivGuiBase::FmtArgs("%lld", static_cast<long long>(value));
}

}  // namespace

// Writes five quoted values with nothing between them: tag, application with prolog numbers,
// appmode, label and symbol. Tag A, application V, prolog 1 and 7, appmode 2, label L and symbol S
// give "A""V 1 7""2""L""S". Parse and GetSymbol depend on this order.
AnsiStr RibbonControlTag::Format(const AnsiStr& symbol) const {
  AnsiStr out = QivGuiBase::ExtendedQuote(tag);
  // The application shares its quotes with the prolog numbers; it is escaped like the other values
  // so that a quote or backslash in it cannot end the value early.
  out += '"';
  out += QivGuiBase::Escape(vapp, AnsiStr("\""), '\\');
  QivGuiBase::Array<QivGuiBase::Val> entries = prolog;
  for (unsigned i = 0; i < entries.GetCount(); ++i) {
    const QivGuiBase::Val& entry = entries.Get(static_cast<int>(i));
    out += ' ';
    // An entry that is not an integer is written as 0 and not skipped, so the numbers after it
    // keep their positions.
    AppendTagDecimal(out, entry.GetType() == QivGuiBase::VAL_INT ? entry.GetInt() : 0);
  }
  // This quote closes the application value; the next one opens appmode.
  out += '"';
  out += '"';
  AppendTagDecimal(out, appmode);
  out += '"';
  out += QivGuiBase::ExtendedQuote(label);
  out += QivGuiBase::ExtendedQuote(symbol);
  return out;
}

// Reads the first four values back. The members cleared first are those a valid text may leave
// unset; tag and appmode are assigned whenever the text has the three values it needs, and reset
// otherwise.
bool RibbonControlTag::Parse(const AnsiStr& text) {
  prolog.Clear();
  vapp = AnsiStr();
  label = AnsiStr();
  QivGuiBase::StrValueIterator values(text, '"', '"', '\\');
  unsigned count = 0;
  // Stops after the label. The symbol is not a member of the tag, so GetSymbol reads it
  // separately.
  while (count < 4 && values.ToNext()) {
    const AnsiStr value = values.GetStrValue();
    if (count == 0) {
      tag = value;
    } else if (count == 1) {
      QivGuiBase::StrValueIterator words(value, 0);
      bool first = true;
      while (words.ToNext()) {
        const AnsiStr word = words.GetValue();
        if (!word.IsValid()) continue;
        // The first word is the application and the later ones are prolog numbers, so "V 1 x 7"
        // gives V and 1, 0, 7.
        if (first) vapp = word;
        else prolog.Append(QivGuiBase::Val(static_cast<long long>(TagNumber(word))));
        first = false;
      }
    } else if (count == 2) {
      appmode = TagNumber(value);
    } else {
      label = value;
    }
    ++count;
  }
  // The label may be missing, but not appmode. Values already taken from a shorter text are wiped,
  // so a failed parse leaves no half-filled tag.
  if (count < 3) {
    OxTrace(3, QivGuiBase::FmtArgs("| OX |invalid tag|%s|", text.GetStr()));
    appmode = 0;
    tag = AnsiStr();
    vapp = AnsiStr();
    prolog.Clear();
    return false;
  }
  return true;
}

// Skips four values and returns the fifth, or an empty string when there are fewer. It does not
// judge whether the tag is valid.
AnsiStr RibbonControlTag::GetSymbol(const AnsiStr& text) {
  QivGuiBase::StrValueIterator values(text, '"', '"', '\\');
  for (unsigned count = 0; values.ToNext(); ++count)
    if (count == 4) return values.GetStrValue();
  return AnsiStr();
}

// Maps a condition number to a yes or no from the inputs given. Most document abilities count only
// without legacy, but 14 and 21 hold regardless of it. An unknown number is traced and answers
// false.
bool RibbonControl::IsWellknownConditionSatisfied(int64_t condition, const HasModules& has, const SelModules& sel,
                                                  QivTP::CustomXmlStore* fields, const AnsiStr& catsources,
                                                  bool problems) const {
  switch (condition) {
    case 0: {
      if (type != kKindFieldInsertion && type != kKindFieldInsertionMenu) return false;
      // Category sources suffice by themselves, so the field store may be null in that case.
      if (catsources.IsValid()) return true;
      if (fields == nullptr) return false;
      return fields->GetRecordCount(false) != 0 || fields->GetGlobalRecord() != nullptr;
    }
    case 2: return problems;
    case 10: return !has.legacy;
    case 11: return has.legacy;
    case 13: return !has.legacy && sel.touchable;
    case 14: return sel.removable;
    case 20: return !has.legacy && has.touchable;
    case 21: return has.present;
    case 22: return !has.legacy && has.untouchable;
    case 23: return !has.legacy && has.dissolvable;
    default:
      OxTrace(2, QivGuiBase::FmtArgs("| OX |           |unknown condition %lld|", static_cast<long long>(condition)));
      return false;
  }
}

// The kind selects the question: 0 visible, 1 enabled, 2 has a label, 3 has a symbol; others
// answer false.
bool RibbonControl::GetState(int32_t kind, const HasModules& has, const SelModules& sel,
                             QivTP::CustomXmlStore* fields, const AnsiStr& catsources, bool problems) const {
  const bool fieldInsertion = type == kKindFieldInsertion || type == kKindFieldInsertionMenu;
  switch (kind) {
    case 0:
      // A nonzero condition replaces the fixed flag altogether. Zero normally means there is no
      // condition, but for field insertion controls it is condition 0, so their flag is never
      // consulted.
      if (visibleif != 0 || fieldInsertion)
        return IsWellknownConditionSatisfied(visibleif, has, sel, fields, catsources, problems);
      return visible;
    case 1:
      if (enabledif != 0 || fieldInsertion)
        return IsWellknownConditionSatisfied(enabledif, has, sel, fields, catsources, problems);
      return enabled;
    case 2: return label.IsValid();
    case 3: return symbol.IsValid();
    default: return false;
  }
}

bool RibbonGroup::GetControlState(uint32_t position, int32_t kind, const HasModules& has, const SelModules& sel,
                                  QivTP::CustomXmlStore* fields, const AnsiStr& catsources, bool problems) const {
  // The position is unsigned, so this one comparison also catches a negative index that was
  // converted on the way in.
  if (position >= controls.size()) return false;
  return controls[position].GetState(kind, has, sel, fields, catsources, problems);
}

}  // namespace OxAddIn
