// Custom document properties: the property records, their escaped values and the part's text.
#include "qiv/etc/tp/source/tpdocument/legacyfields.h"

#include <cstring>

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::AnsiSubStr;

namespace {

using PropertyNode = QivGuiBase::LinkedListNode<SimpleLegacyField*>;

// Turns a scan of the custom properties part into a list of property records, lets callers change
// them by name, and writes the list back as text. A scan fills one pending record, which joins the
// list when the next property starts or the scan is flushed, so queries and output see it only
// after that. Text set by callers is escaped on its way in, while text from the part is kept as it
// came; XML escaping is added at output. A shared counter supplies the ids of appended properties
// and is pushed up by the ids read.
constexpr const char kUserDefinedFmtId[] = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";

// Decimal digits with an optional sign and nothing else, within [low, high] (high as unsigned so
// that ui8 fits); the XML schema types behind the variant integer types take no other form.
bool IsIntegerIn(const char* p, bool allowNegative, uint64_t high) {
  // The sign is consumed first, so "-5" and "+5" both leave only digits to check.
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Rejects empty text and a sign standing alone.
  if (*p == 0) return false;
  uint64_t value = 0;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    const unsigned digit = static_cast<unsigned>(*p - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 the digit 5 passes and
    // gives UINT64_MAX, while the digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // The negative range reaches one further than the positive: for "i1", high is 127 and "-128"
  // passes. "-0" passes for unsigned types too. high + 1 is evaluated only for signed types, whose
  // high is at most INT64_MAX, so it cannot wrap.
  if (negative) return value == 0 || (allowNegative && value <= high + 1);
  return value <= high;
}

// A decimal number: sign, digits with an optional fraction, and with exponent an "e" part.
bool IsDecimal(const char* p, bool exponent) {
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (*p >= '0' && *p <= '9') ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (!digits) return false;
  if (exponent && (*p == 'e' || *p == 'E')) {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    // An "e" must be followed by a digit, so "1e" and "1e+" are refused.
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  // Whatever stopped the scan must be the end of the text; "1,5" stops at the comma and fails.
  return *p == 0;
}

}  // namespace

// ---- SimpleLegacyField -------------------------------------------------------------------------

SimpleLegacyField::SimpleLegacyField(const AnsiStr& name, const AnsiStr& type, const AnsiStr& value, int32_t pid)
    : name_(name), type_(type), value_(EscapeValue(value)), pid_(pid), fmtid_(kUserDefinedFmtId) {}

SimpleLegacyField::SimpleLegacyField(const AnsiStr& name, const AnsiStr& value, int32_t pid)
    : SimpleLegacyField(name, AnsiStr("lpwstr"), value, pid) {}

bool SimpleLegacyField::Is(const AnsiStr& name) const { return AnsiStr::IsEqual(name_.GetStr(), name.GetStr(), true); }

// The prefix is compared with regard to case, unlike the names in Is.
bool SimpleLegacyField::IsQrn(char marker) const {
  const char* n = name_.GetStr();
  // Guarantees that n[3] is a character of the name and that callers may look at n + 4, which is
  // at worst the terminator.
  if (name_.GetLen() <= 3) return false;
  return (strncmp(n, "QRN", 3) == 0 || strncmp(n, "QOZ", 3) == 0) && n[3] == marker;
}

bool SimpleLegacyField::IsNoParseFile() const { return IsQrn('$') && strcmp(name_.GetStr() + 4, "NOPARSEFILE") == 0; }

bool SimpleLegacyField::IsNoVirtualAttrs() const {
  return IsQrn('$') && strcmp(name_.GetStr() + 4, "NOVIRTUALATTRS") == 0;
}

// "1" is a value that FitsType accepts for "bool", yet it does not count as set here.
bool SimpleLegacyField::IsTrue() const {
  return strcmp(type_.GetStr(), "bool") == 0 && strcmp(value_.GetStr(), "true") == 0;
}

bool SimpleLegacyField::StopsUpdate() const { return (IsNoParseFile() || IsNoVirtualAttrs()) && IsTrue(); }

void SimpleLegacyField::SetAttribute(const AnsiStr& name, const AnsiStr& value, int32_t& nextPid) {
  const char* n = name.GetStr();
  if (strcmp(n, "name") == 0) {
    name_ = value;
  } else if (strcmp(n, "pid") == 0) {
    int32_t pid = 0;
    // A failed conversion gives 0 rather than keeping the earlier pid.
    if (QivGuiBase::Str2Int(value.GetStr(), nullptr, &pid, true, 10) != 0) pid = 0;
    pid_ = pid;
  } else if (strcmp(n, "fmtid") == 0) {
    fmtid_ = value;
  }
  // Runs after each attribute, not just "pid"; the default pid of -1 leaves the counter alone. Pid
  // 7 raises a counter of 2 to 8, and a later 3 leaves it at 8. INT32_MAX is left out because
  // adding one to it would overflow.
  if (pid_ >= nextPid && pid_ < INT32_MAX) nextPid = pid_ + 1;
}

bool SimpleLegacyField::FitsType(const AnsiStr& type, const AnsiStr& text) {
  const char* t = type.GetStr();
  const char* v = text.GetStr();
  struct IntegerType {
    const char* name;
    bool negative;
    uint64_t high;
  };
  // Only the upper bound is stored; for signed types IsIntegerIn takes the lower one as -(high +
  // 1).
  static const IntegerType kIntegers[] = {
      {"i1", true, 127},        {"i2", true, 32767},        {"i4", true, 2147483647},
      {"int", true, 2147483647}, {"i8", true, INT64_MAX},    {"ui1", false, 255},
      {"ui2", false, 65535},    {"ui4", false, 4294967295u}, {"uint", false, 4294967295u},
      {"ui8", false, UINT64_MAX},
  };
  for (const IntegerType& integer : kIntegers)
    if (strcmp(t, integer.name) == 0) return IsIntegerIn(v, integer.negative, integer.high);
  if (strcmp(t, "bool") == 0)
    return strcmp(v, "true") == 0 || strcmp(v, "false") == 0 || strcmp(v, "1") == 0 || strcmp(v, "0") == 0;
  if (strcmp(t, "filetime") == 0 || strcmp(t, "date") == 0) {
    // A date and a time, as the schema's dateTime has them.
    ::datetime dt{};
    // The length is tested before v[10] is read. A bare date such as "2024-05-06" is exactly ten
    // characters long and fails here, before the conversion is tried.
    return strlen(v) > 10 && v[10] == 'T' && QivGuiBase::ISOStr2DateTime(v, dt, nullptr, nullptr, nullptr) == 0;
  }
  if (strcmp(t, "r4") == 0 || strcmp(t, "r8") == 0) return IsDecimal(v, true);
  if (strcmp(t, "decimal") == 0 || strcmp(t, "cy") == 0) return IsDecimal(v, false);
  return true;
}

// The comparison is between stored forms: with "a_x005f_b" stored, the text "a_b" counts as
// unchanged.
bool SimpleLegacyField::Update(const AnsiStr& text) {
  AnsiStr escaped = EscapeValue(text);
  if (strcmp(escaped.GetStr(), value_.GetStr()) == 0) return false;
  value_ = escaped;
  // The type is checked against the plain text, since escapes are not part of the value. This
  // point is reached only after a change, so an unchanged value keeps its type even if it does not
  // fit, and a type that became "lpwstr" is not turned back.
  if (!FitsType(type_, text)) type_ = "lpwstr";
  return true;
}

// Underscores are escaped as well, so text that happens to look like an escape stays distinct from
// a real one. The cast to unsigned char matters: with a signed char, the bytes of UTF-8 sequences
// would be negative and be taken for control characters.
AnsiStr SimpleLegacyField::EscapeValue(const AnsiStr& text) {
  const char* p = text.GetStr();
  const char* q = p;
  while (*q != 0 && *q != '_' && static_cast<unsigned char>(*q) >= 32 && *q != 127) ++q;
  if (*q == 0) return text;
  AnsiStr out;
  AnsiStrBuilder builder(out);
  // Start of the plain stretch not yet written; such stretches are appended whole when an escape
  // or the end is reached.
  const char* run = p;
  while (*q != 0) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c != '_' && c >= 32 && c != 127) {
      ++q;
      continue;
    }
    if (q > run) builder.Append(AnsiSubStr(run, static_cast<unsigned>(q - run)));
    if (c == '\n' || c == '\r') {
      builder.Append("_x000d__x000a_");
      // "\r\n" is consumed as one break, a lone "\r" or "\n" as one each, so "\r\r\n" gives two
      // breaks. Reading q[1] is fine because *q is not the terminator.
      q += c == '\r' && q[1] == '\n' ? 2 : 1;
    } else {
      static const char kHex[] = "0123456789abcdef";
      // Characters that get here are at most 127, so the upper two hex digits are fixed at 0. For
      // 0x1f the lower ones are kHex[1] and kHex[15], giving "_x001f_"; with the terminator that
      // fills the eight chars.
      char unit[8] = {'_', 'x', '0', '0', kHex[c >> 4], kHex[c & 15], '_', 0};
      builder.Append(unit);
      ++q;
    }
    run = q;
  }
  if (q > run) builder.Append(AnsiSubStr(run, static_cast<unsigned>(q - run)));
  return builder.GetStr();
}

void SimpleLegacyField::GetXML(AnsiStrBuilder& builder) const {
  char number[16];
  builder.Append("<property name=\"");
  builder.Append(QivGuiBase::EscapeXML(name_));
  builder.Append("\" pid=\"");
  builder.Append(QivGuiBase::Int2Str(number, pid_));
  builder.Append('"');
  // A property read without a format id is written without one.
  if (fmtid_.IsValid()) {
    builder.Append(" fmtid=\"");
    builder.Append(QivGuiBase::EscapeXML(fmtid_));
    builder.Append('"');
  }
  builder.Append("><vt:");
  builder.Append(type_);
  // The two escapings are layered: "a_b<" is stored as "a_x005f_b<" and written as
  // "a_x005f_b&lt;". A property without text gets an empty value element.
  if (value_.IsValid()) {
    builder.Append('>');
    builder.Append(QivGuiBase::EscapeXML(value_));
    builder.Append("</vt:");
    builder.Append(type_);
    builder.Append('>');
  } else {
    builder.Append("/>");
  }
  builder.Append("</property>\n");
}

// ---- LegacyFields --------------------------------------------------------------------------

LegacyFields::~LegacyFields() {
  // The list holds plain pointers, so the records are deleted here, along with one still pending
  // from a scan that was not flushed.
  for (PropertyNode* node = properties_.Get(1); node != nullptr; node = node->next) delete node->value;
  delete current_;
}

LegacyFields& LegacyFields::StartField() {
  // The list takes ownership of the pending record; an append that leaves the count unchanged has
  // failed, and the record is freed instead. No new record is made yet: SetAttribute does that, so
  // a property without attributes leaves no entry.
  if (current_ != nullptr) {
    const unsigned before = properties_.GetCount();
    properties_.Append(current_);
    if (properties_.GetCount() == before) delete current_;
    current_ = nullptr;
  }
  valueDepth_ = 0;
  return *this;
}

LegacyFields& LegacyFields::StartValue(const AnsiStr& type) {
  // Only the outermost value element sets the type. The depth goes back to 0 only in StartField.
  if (valueDepth_++ == 0 && current_ != nullptr) current_->SetType(type);
  return *this;
}

LegacyFields& LegacyFields::SetAttribute(const AnsiStr& name, const AnsiStr& value) {
  // Attributes of value elements must not overwrite the property's own name or pid.
  if (valueDepth_ != 0) return *this;
  // The class's operator new is noexcept and may return null, hence the second test.
  if (current_ == nullptr) current_ = new SimpleLegacyField();
  if (current_ != nullptr) current_->SetAttribute(name, value, nextPid_);
  return *this;
}

LegacyFields& LegacyFields::SetValue(const AnsiStr& text) {
  // Text outside a value element or inside a nested one is dropped.
  if (valueDepth_ == 1 && current_ != nullptr) current_->SetValue(text);
  return *this;
}

bool LegacyFields::IsContentParsingOn() const {
  // With duplicate switches a single one that is true is enough.
  for (PropertyNode* node = properties_.Get(1); node != nullptr; node = node->next)
    if (node->value->IsNoParseFile() && node->value->IsTrue()) return false;
  return true;
}

bool LegacyFields::IsReadOnly() const {
  for (PropertyNode* node = properties_.Get(1); node != nullptr; node = node->next)
    if (node->value->StopsUpdate()) return true;
  return false;
}

void LegacyFields::AppendNew(const AnsiStr& name, const AnsiStr& type, const AnsiStr& value) {
  // The counter moves on only after the append has succeeded, so a failed one uses up no pid.
  auto* field = new SimpleLegacyField(name, type, value, nextPid_);
  if (field == nullptr) return;
  const unsigned before = properties_.GetCount();
  properties_.Append(field);
  if (properties_.GetCount() == before) {
    delete field;
    return;
  }
  ++nextPid_;
}

void LegacyFields::SetContentParsing(bool on) {
  // The property states the opposite of the argument: parsing on is stored as "false". If there is
  // no switch yet, one is appended in either case.
  const AnsiStr value(on ? "false" : "true");
  for (PropertyNode* node = properties_.Get(1); node != nullptr; node = node->next) {
    if (node->value->IsNoParseFile()) {
      node->value->Update(value);
      return;
    }
  }
  AppendNew(AnsiStr("QRN$NOPARSEFILE"), AnsiStr("bool"), value);
}

bool LegacyFields::Update(const AnsiStr& name, const AnsiStr& value) {
  // The first match decides; later properties of the same name stay as they are.
  for (PropertyNode* node = properties_.Get(1); node != nullptr; node = node->next)
    if (node->value->Is(name)) return node->value->Update(value);
  AppendNew(name, AnsiStr("lpwstr"), value);
  return true;
}

AnsiStr LegacyFields::GetXML() const {
  AnsiStr out;
  // Room is asked for by count, 256 for each property and four shares more for the frame: two
  // properties give 1536.
  out.Alloc((properties_.GetCount() + 4) * 256u);
  AnsiStrBuilder builder(out);
  builder.Append(
      "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n"
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\""
      " xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"");
  // Without properties the root element closes itself.
  if (properties_.IsEmpty()) {
    builder.Append("/>\n");
    return builder.GetStr();
  }
  builder.Append(">\n");
  for (PropertyNode* node = properties_.Get(1); node != nullptr; node = node->next) node->value->GetXML(builder);
  builder.Append("</Properties>\n");
  return builder.GetStr();
}

}  // namespace QivTP
