/*
 * Translates the tag text of a content control into the fields of EmbeddedModuleTag and back. The
 * parsing Initialize cuts the text at each "_", stores host, object and flags, and only then
 * checks them; the first failure is traced and leaves valid false. The building Initialize takes
 * its parts as given and ends valid in each case, with a state it can't read turned into modified.
 * Generate reads the same fields and gives text only while valid is set, so one of the two
 * Initialize calls has to come first. TagFlags is the shared step that derives flags from letters.
 */
#include "clients/office/modules/moduletag.h"

#include <string>
#include <string_view>
#include <vector>

#include "clients/office/calls/oxtrace.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/quote.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;

// The tests count the module's trace lines by this exact text, blanks included, so a change here
// also needs one in modulestesting.h.
constexpr const char kTagLine[] = "| OX |    modules|";
// A tag is a control property of a document; no legitimate one comes near this many parts, and the
// bound keeps a hostile one from costing more than one pass.
constexpr size_t kTagMaxObjectParts = 8;

// The view borrows the string's buffer, so the string must outlive it and stay unchanged
// meanwhile.
std::string_view TagView(const AnsiStr& s) { return std::string_view(s.GetStr(), s.GetLen()); }
AnsiStr TagText(std::string_view s) { return AnsiStr(s.data(), static_cast<unsigned>(s.size())); }

bool TagIsCapital(char c) { return c >= 'A' && c <= 'Z'; }

// A part that is one unsigned decimal number of at most 20 digits in 64 bits.
bool TagIsNumber(std::string_view part) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits. A text of that length can
  // therefore pass here and still be too large, which is left to the return code of the conversion
  // below.
  if (part.empty() || part.size() > 20) return false;
  // Signs, blanks and letters are refused here, before the conversion sees them.
  for (char c : part)
    if (c < '0' || c > '9') return false;
  // A view into the tag does not end in a null character, but the conversion takes a C string;
  // hence the copy.
  const std::string text(part);
  uint64_t value = 0;
  return QivGuiBase::Str2UHyper(text.c_str(), nullptr, &value, false, 20) == 0;
}

// "QOZ" and exactly four numbers; a part after the fourth that is no number ends the count.
bool TagObjectIsValid(std::string_view object) {
  // "QOZ.1.1001.1.5" counts 1 for the kind and 4 for the numbers, which gives 5 and passes.
  // "QOZ.1.1001.1.5.6" reaches 6 and fails, "QOZ.1.x.1.5" stops at 2 and fails, while
  // "QOZ.1.1001.1.5.x" stops at the "x" with 5 already counted and passes.
  size_t count = 0;
  size_t at = 0;
  while (true) {
    const size_t dot = object.find('.', at);
    const std::string_view part = object.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (count == 0) {
      if (part != "QOZ") return false;
    } else if (!TagIsNumber(part)) {
      break;
    }
    // Counting comes before the exit test, so the last part, which has no dot behind it, is
    // included. Past the bound the count can't be 5 any more, and the rest of the text needs no
    // look.
    ++count;
    if (count > kTagMaxObjectParts || dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return count == 5;
}

// 0 known, 1 unknown (a capital of another meaning), 2 invalid.
int TagLetter(std::string_view type, size_t index, char a, char b) {
  // A missing letter passes as known: the type "U" is accepted, and TagFlags then leaves
  // conditional false.
  if (index >= type.size()) return 0;
  const char c = type[index];
  if (c == a || c == b) return 0;
  return TagIsCapital(c) ? 1 : 2;
}

// Overwrites all flags, so nothing of an earlier tag survives. Only the first character of the
// state counts, which is why at most one of modified, hidden and broken is set. The stamp goes
// back to 0 here; callers must parse a date after this call, not before.
void TagFlags(EmbeddedModuleTag& tag, std::string_view type, std::string_view state) {
  tag.editable = !type.empty() && type[0] == 'U';
  tag.conditional = type.size() > 1 && type[1] == 'O';
  const char first = state.empty() ? '\0' : state[0];
  tag.modified = first == 'T';
  tag.hidden = first == 'H';
  tag.broken = first == 'B';
  tag.timeStamp = 0;
}

// Closes each field with a bar: the fields "host" and "a.com" give "| OX |
// modules|host|a.com|". An empty field shows as two bars in a row.
void TagTrace(unsigned level, std::initializer_list<std::string_view> fields) {
  AnsiStr line(kTagLine);
  for (std::string_view f : fields) {
    line += TagText(f);
    line += '|';
  }
  OxTrace(level, line);
}

}  // namespace

EmbeddedModuleTag& EmbeddedModuleTag::Initialize(const AnsiStr& host, const AnsiStr& tag) {
  const std::string_view text = TagView(tag);
  std::vector<std::string_view> parts;
  size_t at = 0;
  // A part is stored before the loop can end, so even an empty text yields one empty part and
  // parts[0] can be read below.
  while (true) {
    const size_t cut = text.find('_', at);
    parts.push_back(text.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  if (parts[0] != QivTP::kModuleTagPrefix) {
    valid = false;
    return *this;
  }
  // Absent parts read as empty, so a tag that ends after the type fails in the same way as one
  // with an empty state.
  auto part = [&](size_t n) { return n < parts.size() ? parts[n] : std::string_view(); };
  const std::string_view domainPart = part(1), objectPart = part(2), type = part(3), state = part(4);
  for (size_t n = 5; n < parts.size(); ++n) {
    char number[24];
    // The number shown counts from 0 behind the prefix: parts[1], the host, would be 0, so the
    // first surplus part, parts[5], is traced as 4.
    snprintf(number, sizeof number, "%zu", n - 1);
    TagTrace(1, {"ignore tag part", number, parts[n]});
  }
  // Stored before the checks below, so a refused tag still carries its host, object and flags;
  // only valid tells whether they count.
  domain = TagText(domainPart);
  object = TagText(objectPart);
  TagFlags(*this, type, state);
  // The last argument ignores case, so "DOCS.Example.COM" matches "docs.example.com".
  if (AnsiStr::Compare(domain.GetStr(), host.GetStr(), true) != 0) {
    TagTrace(2, {"host", TagView(host), "mismatch", "skip tag", text});
    valid = false;
    return *this;
  }
  const int first = TagLetter(type, 0, 'U', 'P');
  const int second = TagLetter(type, 1, 'O', 'M');
  const bool typeInvalid = first == 2 || second == 2;
  const bool typeUnknown = first == 1 || second == 1;
  bool stateUnknown = false, stateInvalid = false;
  // Only a state without a letter of its own gets here. "Q" is a capital, so it is unknown but
  // accepted and leaves the stamp 0; anything else must read as a date, which goes straight into
  // timeStamp.
  if (!modified && !hidden && !broken) {
    if (!state.empty() && TagIsCapital(state[0])) {
      stateUnknown = true;
    } else {
      const std::string stateText(state);
      stateInvalid = state.empty() || QivGuiBase::ISOStr2TimeStamp(stateText.c_str(), timeStamp) != 0;
    }
  }
  // The order object, type, state decides which failure is named, and just one is traced per tag:
  // "QOZ.1" with the type "uu" and no state is reported as an invalid object.
  const char* invalidPart = !TagObjectIsValid(objectPart) ? "object" : typeInvalid ? "type" : stateInvalid ? "state" : nullptr;
  if (invalidPart != nullptr) {
    // Told apart by first letter, so a further part name must not begin with "o" or "t".
    const std::string_view shown = invalidPart[0] == 'o' ? objectPart : invalidPart[0] == 't' ? type : state;
    TagTrace(2, {std::string("invalid ") + invalidPart, shown, "skip tag", text});
    valid = false;
    return *this;
  }
  // Unknown capitals are reported but don't refuse the tag. When both are unknown, only the state
  // gets a line.
  if (stateUnknown)
    TagTrace(2, {"unknown state", state, "in tag", text});
  else if (typeUnknown)
    TagTrace(2, {"unknown type", type, "in tag", text});
  valid = true;
  return *this;
}

// Neither the object nor the type letters are checked here, unlike in the parsing form, and the
// host keeps the case of the address.
EmbeddedModuleTag& EmbeddedModuleTag::Initialize(const QivGuiBase::UriReference& server, const AnsiStr& objectText,
                                                 const AnsiStr& type, const AnsiStr& state) {
  domain = QivGuiBase::UnEscapeURL(server.Host().Get());
  object = objectText;
  TagFlags(*this, TagView(type), TagView(state));
  // A letter T, H or B needs no date. With any other state that is no date the tag turns modified,
  // so that Generate writes "T"; an empty state does so without a trace.
  if (!modified && !hidden && !broken && QivGuiBase::ISOStr2TimeStamp(state.GetStr(), timeStamp) != 0) {
    if (state.GetLen() != 0) TagTrace(2, {"treat state", TagView(state), "as touched"});
    modified = true;
    valid = true;
    return *this;
  }
  TagTrace(1, {TagView(object), "type", TagView(type), "state", TagView(state)});
  valid = true;
  return *this;
}

AnsiStr EmbeddedModuleTag::Generate(const AnsiStr& type, bool modifiedState) const {
  if (!valid) return AnsiStr();
  AnsiStr out(QivTP::kModuleTagPrefix);
  out += '_';
  out += domain;
  out += '_';
  out += object;
  out += '_';
  out += type;
  out += '_';
  if (broken)
    out += 'B';
  else if (hidden)
    out += 'H';
  else if (modifiedState || timeStamp == 0)
    // A state letter of another meaning left no stamp, and the stamp 0 would be written as a date
    // that no reader takes back: the module would become a plain control. It counts as touched.
    out += 'T';
  else
    out += QivGuiBase::TimeStamp2ISOStr(timeStamp, false);
  return out;
}

// Knows just the two known letters of each place. A tag parsed with the unknown type "XY" has both
// flags false and is therefore written back as "PM" when the caller gives no type.
AnsiStr EmbeddedModuleTag::GenerateType(bool isEditable, bool isConditional) {
  AnsiStr out(isEditable ? "U" : "P");
  out += isConditional ? 'O' : 'M';
  return out;
}

uint32_t EmbeddedModuleTag::GetColor(const AnsiStr& type) const {
  if (broken) return kModuleColorBroken;
  const bool isEditable = type.GetLen() != 0 ? type[0u] == 'U' : editable;
  return isEditable ? kModuleColorEditable : kModuleColorReadOnly;
}

// Only an empty type falls back to the tag's own flag. The one-letter type "U" answers false even
// for a conditional tag.
bool EmbeddedModuleTag::IsConditional(const AnsiStr& type) const {
  if (type.GetLen() == 0) return conditional;
  return type.GetLen() > 1 && type[1u] == 'O';
}

// Generate gives an empty text after this, but as broken is kept, GetColor still answers the
// broken colour for a tag that had it.
void EmbeddedModuleTag::Invalidate() {
  domain.Clear();
  object.Clear();
  timeStamp = 0;
  editable = false;
  modified = false;
  valid = false;
}

}  // namespace OxAddIn
