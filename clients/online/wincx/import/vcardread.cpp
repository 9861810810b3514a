/*
 * Reads a vCard into parsed lines and writes them out as the members of the JSON property image.
 * ReadVCard must come first: it keeps the lines whose property is known, each with its TYPE bits
 * and a cursor on its value. WritePropertyImage then walks kCardRows in order, and WriteRow picks
 * a line or goes on with the current one, takes the next component and hands it to WriteValue,
 * directly or through a converter. The current line, its cursor and its used mark carry over from
 * row to row, so the rows cannot be handled singly or in another order.
 */
#include "clients/online/wincx/import/vcardread.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "clients/common/logs/cxtrace.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::AnsiSubStr;

namespace {

// How much of a bad escape the trace shows.
constexpr unsigned kCardReadEscapeShown = 64;

const unsigned char kCardReadOneOffProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                   0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

// The image's member of every row, made once.
const std::array<AnsiStr, 128>& CardReadRowKeys() {
  static const std::array<AnsiStr, 128> keys = [] {
    std::array<AnsiStr, 128> made;
    for (unsigned i = 0; i < kCardRowCount && i < made.size(); ++i) {
      const CardRow& row = kCardRows[i];
      const int lid = row.lid != 0 ? ContactLidIndex(row.lid) : -1;
      // The LID of a row must be listed in kContactLids; otherwise the -1 would be printed as
      // FFFFFFFF and name no entry of "proplids".
      made[i] = row.lid != 0 ? CardNamedKey(row.tag, 0, static_cast<unsigned>(lid)) : CardTaggedKey(row.tag);
    }
    return made;
  }();
  return keys;
}

// "propsets" and "proplids" of every image.
const AnsiStr& CardReadImageHead() {
  static const AnsiStr head = [] {
    AnsiStr made("\"propsets\":[\"");
    made += kContactAddressSet;
    made += "\"],\"proplids\":[";
    for (unsigned i = 0; i < kContactLidCount; ++i) {
      char number[16];
      // The LIDs are written in decimal, 0x801A as 32794, with a comma before all but the first.
      snprintf(number, sizeof number, i == 0 ? "%u" : ",%u", static_cast<unsigned>(kContactLids[i]));
      made += number;
    }
    made += "]";
    return made;
  }();
  return head;
}

// Writes the text's UTF-16 code units, little-endian, and a terminating zero at bytes; returns the
// position behind them.
size_t CardReadPutUtf16(std::vector<unsigned char>& bytes, size_t at, const QivGuiBase::WideStr& text) {
  // The vector is not grown here: from at onwards it must already have room for 2 * (length + 1)
  // bytes.
  const char16_t* units = text.GetStr();
  const unsigned n = text.GetLen();
  for (unsigned i = 0; i < n; ++i) {
    bytes[at++] = static_cast<unsigned char>(units[i] & 0xFF);
    bytes[at++] = static_cast<unsigned char>(units[i] >> 8);
  }
  bytes[at++] = 0;
  bytes[at++] = 0;
  return at;
}

bool CardReadIsWord(const AnsiStr& text, const char* word) {
  const unsigned length = static_cast<unsigned>(strlen(word));
  return text.GetLen() == length && CardNameEqual(text.GetStr(), word, length);
}

// For a named property the tag is only its type, so a failed string row with a LID shows as
// 0000001F.
void CardReadTraceFailure(uint32_t tag, const AnsiStr& error) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|MAPI|%08X| %s", static_cast<unsigned>(tag), error.GetStr()));
}

}  // namespace

// Reads the next piece of the value and removes its escapes. The cursor stands on the delimiter
// before the piece and is left on the one after it, so repeated calls with kCardRowComponent split
// ":Doe;John;" into "Doe", "John" and "" and then return false. Without that flag the piece runs
// to the end of the line, semicolons included. The output is emptied first, so it is empty after a
// failure too.
bool MsCardValue::Get(AnsiStr& out, uint32_t flags) {
  out.Trunc(0);
  const char* s = line_.GetStr();
  const unsigned n = line_.GetLen();
  if (pos_ >= n || (s[pos_] != ':' && s[pos_] != ';' && s[pos_] != ',')) return false;
  ++pos_;
  const bool component = (flags & kCardRowComponent) != 0;
  unsigned run = pos_;
  while (pos_ < n) {
    const char c = s[pos_];
    // Tested before the backslash, but an escaped semicolon never arrives here, since an escape is
    // passed over as a pair.
    if (c == ';' && component) break;
    if (c != '\\') {
      ++pos_;
      continue;
    }
    // Plain text is copied in runs; an escape ends the run before it and a new one starts behind
    // it.
    if (pos_ > run) out.Append(AnsiSubStr(s + run, pos_ - run));
    if (pos_ + 1 >= n) {
      // A backslash at the very end escapes nothing.
      ++pos_;
      run = pos_;
      break;
    }
    const char escaped = s[pos_ + 1];
    if (escaped == 'n' || escaped == 'N') {
      out.Append("\r\n");
    } else {
      // An unknown escape loses its backslash but keeps its character. If that is the first byte
      // of a UTF-8 sequence, the other bytes follow with the next run, so the character stays
      // whole.
      if (escaped != ',' && escaped != ';' && escaped != '\\') {
        const unsigned shown = n - (pos_ + 1) < kCardReadEscapeShown ? n - (pos_ + 1) : kCardReadEscapeShown;
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|MAPI|notvalid| backslash before [%s]",
                                              AnsiStr(s + pos_ + 1, shown).GetStr()));
      }
      out.Append(AnsiSubStr(&escaped, 1));
    }
    pos_ += 2;
    run = pos_;
  }
  if (pos_ > run) out.Append(AnsiSubStr(s + run, pos_ - run));
  return true;
}

// Splits a line into property, TYPE bits and value; false means the line is to be dropped. In
// "item1.TEL;TYPE=WORK,FAX:+1" the name is TEL, the bits are 0x2010 and the value starts at the
// colon.
bool CardValue::Parse(const AnsiStr& line) {
  const char* s = line.GetStr();
  const unsigned n = line.GetLen();
  unsigned stop = 0;
  while (stop < n && s[stop] != ':' && s[stop] != ';') ++stop;
  if (stop == n) return false;
  // A group prefix ("item1.") is not part of the name.
  unsigned start = 0;
  for (unsigned i = stop; i > 0; --i) {
    if (s[i - 1] == '.') {
      start = i;
      break;
    }
  }
  property = kCardNoProperty;
  for (unsigned number = 1; number <= kCardPropertyCount; ++number) {
    const char* name = CardPropertyName(number);
    const unsigned length = static_cast<unsigned>(strlen(name));
    if (length == stop - start && CardNameEqual(s + start, name, length)) {
      property = number;
      break;
    }
  }
  if (property == kCardNoProperty) return false;

  MsCardFlags flags;
  unsigned pos = stop;
  while (pos < n && s[pos] == ';') {
    const unsigned nameStart = ++pos;
    while (pos < n && s[pos] != '=' && s[pos] != ';' && s[pos] != ':') ++pos;
    // A parameter without an equals sign, as in "TEL;WORK:", adds no bits; the loop goes on at the
    // delimiter that ended it.
    if (pos >= n || s[pos] != '=') continue;
    const bool isType = pos - nameStart == 4 && CardNameEqual(s + nameStart, "TYPE", 4);
    ++pos;
    bool quoted = false;
    unsigned item = pos;
    // Quotes protect semicolons and colons but not commas, so TYPE="work,fax" counts as two names.
    // The quotes left at the ends of the pieces are stripped before the lookup.
    for (;; ++pos) {
      const bool end = pos >= n || (!quoted && (s[pos] == ';' || s[pos] == ':'));
      if (!end && s[pos] == '"') {
        quoted = !quoted;
        continue;
      }
      if (end || s[pos] == ',') {
        if (isType) {
          unsigned first = item;
          unsigned last = pos;
          while (first < last && s[first] == '"') ++first;
          while (last > first && s[last - 1] == '"') --last;
          if (last > first) flags.Add(s + first, last - first);
        }
        item = pos + 1;
      }
      if (end) break;
    }
  }
  // Also reached when a quote is never closed, as the parameter then runs to the end of the line.
  if (pos >= n || s[pos] != ':') return false;
  types = flags.bits;
  used = false;
  // The position is that of the colon itself, because Get expects to start on a delimiter.
  value.Set(line, pos);
  return true;
}

void MsCardContent::ReadVCard(const AnsiStr& text) {
  lines_.clear();
  current_ = -1;
  hint_.Clear();
  QivGuiBase::FoldedLineIterator lines(text, false);
  // One object serves all lines; a successful Parse sets each of the fields the rows use, so
  // nothing is carried over from the line before.
  CardValue parsed;
  while (lines.ToNext()) {
    if (parsed.Parse(lines.GetLine())) lines_.push_back(parsed);
  }
}

void MsCardContent::WriteUndefined(AnsiStrBuilder& out, uint32_t tag) {
  // Only the low 16 bits hold the type, which lets full tags and the bare types of named
  // properties share the cases.
  switch (tag & 0xFFFF) {
    case kMapiInteger: out.Append('0'); break;
    case kMapiDate: out.Append("null"); break;
    default: out.Append("\"\""); break;
  }
}

// Writes the text as JSON in the form its type needs. On false the reason is traced and the caller
// must drop what was appended. With keepAsHint, which WriteRow sets for the UID, the text is also
// kept in hint_, or hint_ is cleared on failure.
bool MsCardContent::WriteValue(AnsiStrBuilder& out, const AnsiStr& text, bool keepAsHint, uint32_t tag) {
  AnsiStr error;
  bool done = false;
  switch (tag & 0xFFFF) {
    case kMapiInteger: {
      const char* number = nullptr;
      if (CardReadIsWord(text, "confidential"))
        number = "3";
      else if (CardReadIsWord(text, "private"))
        number = "2";
      else if (CardReadIsWord(text, "public"))
        number = "0";
      if (number != nullptr) {
        out.Append(number);
        done = true;
      } else {
        // An unknown CLASS value leaves the member out of the image, unlike a missing CLASS line,
        // which gives 0.
        error = AnsiStr("unhandled sensitivity value [") + text + "]";
      }
      break;
    }
    case kMapiString:
    case kMapiBinary: {
      done = QivGuiBase::QuoteEscapeJSON(text.GetStr(), out, &error, true);
      break;
    }
    case kMapiDate: {
      const char* end = nullptr;
      LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, bias = 0;
      double fraction = 0;
      bool hasZone = false;
      const int code = QivGuiBase::ISOStr2DateTime(text.GetStr(), &end, &day, &month, &year, &hour, &minute, &second,
                                                   &fraction, &bias, &hasZone);
      // The whole text must be a date: anything left over after it counts as a failure.
      if (code == 0 && end != nullptr && *end == 0) {
        out.Append('"');
        out.Append(QivGuiBase::DateTime2ISOStr(day, month, year, hour, minute, second, fraction != 0 ? &fraction : nullptr,
                                               hasZone ? &bias : nullptr));
        out.Append('"');
        done = true;
      } else {
        // Shows the part that stopped the parser, or the whole text if it got nowhere.
        const char* rest = end != nullptr && end != text.GetStr() && *end != 0 ? end : text.GetStr();
        error = AnsiStr("unhandled date/time value [") + rest + "]";
      }
      break;
    }
    default: error = AnsiStr("unhandled property type"); break;
  }
  if (!done) {
    CardReadTraceFailure(tag, error);
    if (keepAsHint) hint_.Clear();
    return false;
  }
  if (keepAsHint) hint_ = text;
  return true;
}

// Street, town and country each get a line, and empty ones leave no blank line. The box stands in
// for a missing street and the region for a missing town; components[1] is not used. "PO 7", "Main
// St 1", "Springfield", "12345" and "USA" give "Main St 1", "12345 Springfield" and "USA".
AnsiStr ComposeCardAddress(const AnsiStr (&components)[7]) {
  const AnsiStr& box = components[0];
  const AnsiStr& street = components[2];
  const AnsiStr& locality = components[3];
  const AnsiStr& region = components[4];
  const AnsiStr& code = components[5];
  const AnsiStr& country = components[6];
  const AnsiStr& first = street.GetLen() != 0 ? street : box;
  const AnsiStr& city = locality.GetLen() != 0 ? locality : region;
  AnsiStr second = code;
  if (code.GetLen() != 0 && city.GetLen() != 0) second += " ";
  second += city;
  AnsiStr text;
  const AnsiStr* const parts[] = {&first, &second, &country};
  for (const AnsiStr* part : parts) {
    if (part->GetLen() == 0) continue;
    if (text.GetLen() != 0) text += "\r\n";
    text += *part;
  }
  return text;
}

std::vector<unsigned char> MakeOneOffEntryId(const AnsiStr& address) {
  const QivGuiBase::WideStr wide(address);
  const QivGuiBase::WideStr type("SMTP");
  // Flags, provider, version and flags, then the display name, the address type and the address.
  const size_t head = 4 + sizeof kCardReadOneOffProvider + 4;
  // Sized exactly, as the writes below do not grow it: "a@b" takes 24 + 2 * (2 * 4 + 5) = 50
  // bytes. The zero fill supplies the header bytes that are not set below.
  std::vector<unsigned char> bytes(head + 2 * (2 * (wide.GetLen() + 1) + type.GetLen() + 1), 0);
  memcpy(bytes.data() + 4, kCardReadOneOffProvider, sizeof kCardReadOneOffProvider);
  bytes[head - 2] = 0x01;
  bytes[head - 1] = 0x80;
  size_t at = CardReadPutUtf16(bytes, head, wide);
  at = CardReadPutUtf16(bytes, at, type);
  CardReadPutUtf16(bytes, at, wide);
  return bytes;
}

bool MsCardContent::WriteConverted(AnsiStrBuilder& out, const CardRow& row, CardValue& line) {
  // Earlier rows have moved the cursor along this line, and a converter needs the value from its
  // start.
  line.value.Rewind();
  switch (row.converter) {
    case CardConverter::kAddressText: {
      AnsiStr components[7];
      for (AnsiStr& component : components)
        if (!line.value.Get(component, kCardRowComponent)) break;
      return WriteValue(out, ComposeCardAddress(components), false, row.tag);
    }
    case CardConverter::kAddressType:
      line.value.Get(component_, 0);
      // A line with an empty address gets no address type member at all.
      if (component_.GetLen() == 0) return false;
      return WriteValue(out, AnsiStr("SMTP"), false, row.tag);
    case CardConverter::kOneOffEntry: {
      line.value.Get(component_, 0);
      const std::vector<unsigned char> bytes = MakeOneOffEntryId(component_);
      return WriteValue(out, QivGuiBase::Binary2B64Str(bytes.data(), static_cast<unsigned>(bytes.size()), 0, 0), false,
                        row.tag);
    }
    case CardConverter::kNone: break;
  }
  return false;
}

// Returns false when the row is to have no member. A selecting row takes the first line that has
// its property and at least the bits of its mask, so additional types do no harm and a mask of 0
// accepts any line. If none is found, current_ stays -1 and the rows that depend on the selection
// write empty values as well.
bool MsCardContent::WriteRow(AnsiStrBuilder& out, const CardRow& row) {
  if ((row.flags & kCardRowSelect) != 0) {
    current_ = -1;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const CardValue& line = lines_[i];
      if (line.property != row.property || (line.types & row.mask) != row.mask) continue;
      if ((row.flags & kCardRowUnused) != 0 && line.used) continue;
      current_ = static_cast<int32_t>(i);
      break;
    }
    if (current_ < 0) {
      // An empty value here would follow the typed URL's member under the same key.
      if ((row.flags & kCardRowOptional) != 0) return false;
      WriteUndefined(out, row.tag);
      return true;
    }
    lines_[static_cast<size_t>(current_)].used = true;
    lines_[static_cast<size_t>(current_)].value.Rewind();
  } else if (current_ < 0) {
    WriteUndefined(out, row.tag);
    return true;
  } else if ((row.flags & kCardRowStart) != 0) {
    lines_[static_cast<size_t>(current_)].value.Rewind();
  }
  CardValue& line = lines_[static_cast<size_t>(current_)];
  if (row.converter != CardConverter::kNone) return WriteConverted(out, row, line);
  // The result is not needed: a line with too few components leaves component_ empty, which is
  // written as such.
  line.value.Get(component_, row.flags);
  // The second component is consumed even when it is empty, so the next row starts behind it.
  // "ADR:;;Main St 1" gives the street, while "ORG:Acme;Sales" keeps "Sales" because nothing
  // follows it.
  if ((row.flags & kCardRowSkipEmpty) != 0 && line.value.Get(next_, row.flags) && next_.GetLen() != 0)
    component_ = next_;
  return WriteValue(out, component_, row.property == kCardUid, row.tag);
}

// Writes the members without the surrounding braces. The head always comes first, so each member
// can start with a comma. Used marks outlast the walk; lines parsed anew by ReadVCard start
// without them.
void MsCardContent::WritePropertyImage(AnsiStrBuilder& out) {
  const std::array<AnsiStr, 128>& keys = CardReadRowKeys();
  out.Append(CardReadImageHead());
  current_ = -1;
  AnsiStr value;
  for (unsigned i = 0; i < kCardRowCount; ++i) {
    const CardRow& row = kCardRows[i];
    if (row.side == CardSide::kWriteOnly) continue;
    // Each value is built apart from the image, so a row that fails halfway leaves no trace in it.
    value.Trunc(0);
    bool written;
    {
      AnsiStrBuilder valueOut(value);
      written = WriteRow(valueOut, row);
    }
    if (!written) continue;
    out.Append(",\"");
    out.Append(keys[i]);
    out.Append("\":");
    out.Append(value);
  }
}

}  // namespace CX
