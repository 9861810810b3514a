// The JSON text writer: see jsonwriter.h.
#include "clients/common/json/jsonwriter.h"

#include <cinttypes>
#include <cstdio>

#include "qiv/gui/base/values/json.h"

namespace CXCommon {

using QivGuiBase::AnsiStr;

namespace {

// Each call appends to the caller's text and nothing is remembered between calls, so the caller
// must close what it opened, in order, and pass first for the opening element of an array. The
// AddJsonMember overloads take no such flag and always separate. That works only inside an object
// JsonObjectBegin has opened, since it has already written one member.
void Separate(AnsiStr& text, bool first) {
  if (!first) text += ",\r\n ";
}

void Name(AnsiStr& text, const char* name) {
  text += "\"";
  text += name;
  text += "\":";
}

// Null is written as an empty string, "", not as JSON null.
void Quoted(AnsiStr& text, const char* value) {
  // A value that is no valid UTF-8 ends its literal early; the text stays valid JSON.
  QivGuiBase::QuoteEscapeJSON(value != nullptr ? value : "", text, nullptr, true);
}

}  // namespace

void JsonObjectBegin(AnsiStr& text, bool first, const char* name, const char* kind) {
  Separate(text, first);
  if (name != nullptr) Name(text, name);
  text += "{ ";
  Name(text, "_");
  Quoted(text, kind);
}

void JsonObjectEnd(AnsiStr& text) { text += "}"; }

void JsonArrayBegin(AnsiStr& text, bool first, const char* name) {
  Separate(text, first);
  if (name != nullptr) Name(text, name);
  text += "[";
}

void JsonArrayEnd(AnsiStr& text) { text += "]"; }

void AddJsonRaw(AnsiStr& text, bool first, const char* name, const AnsiStr& value) {
  Separate(text, first);
  // An empty name counts as none here, whereas the two Begin functions skip only null and would
  // write "": for an empty one.
  if (name != nullptr && name[0] != '\0') Name(text, name);
  text += value;
}

void AddJsonMember(AnsiStr& text, const char* name, const AnsiStr& value) { AddJsonMember(text, name, value.GetStr()); }

void AddJsonMember(AnsiStr& text, const char* name, const char* value) {
  Separate(text, false);
  Name(text, name);
  Quoted(text, value);
}

void AddJsonMember(AnsiStr& text, const char* name, uint32_t value) {
  // The cast selects the 64-bit overload; without it this function would call itself forever.
  AddJsonMember(text, name, static_cast<uint64_t>(value));
}

void AddJsonMember(AnsiStr& text, const char* name, uint64_t value) {
  // The largest value, 18446744073709551615, has 20 digits, so the terminating zero fits too.
  char digits[24];
  std::snprintf(digits, sizeof(digits), "%" PRIu64, value);
  Separate(text, false);
  Name(text, name);
  text += digits;
}

void AddJsonMember(AnsiStr& text, const char* name, bool value) {
  Separate(text, false);
  Name(text, name);
  text += value ? "true" : "false";
}

void AddJsonMemberIfSet(AnsiStr& text, const char* name, const AnsiStr& value) {
  if (value.GetLen() > 0) AddJsonMember(text, name, value);
}

void AddJsonMemberIfSet(AnsiStr& text, const char* name, uint32_t value) {
  if (value != 0) AddJsonMember(text, name, value);
}

}  // namespace CXCommon
