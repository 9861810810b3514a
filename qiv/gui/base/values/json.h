// JSON text: string literals written and read, the token step of the reader, the reader that turns
// a text into a value tree and the writer that turns a value tree into text.
//
// What is written is pure ASCII apart from dictionary member names, whose bytes of 0x80 and above
// are copied as they stand: every other character outside ASCII becomes a \u escape. The layout
// is compact JSON; unless the formatter is made compact, "\r\n " stands before each dictionary
// member whose value is a dictionary or a vector. Numbers are written and read without the process
// locale. Nothing here throws or traces: failures are a false result and a message text.
//
// The reader refuses integers beyond 64 bits (they are not read as floating-point numbers) and
// nesting deeper than 512 levels; it accepts hexadecimal integers, a lone "-" (0) and blanks after
// a minus sign. The writer writes -0.0 as "-0", which reads back as the integer 0, and doubles with
// 15 significant digits, so a double that needs 16 or 17 does not read back bit for bit.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/values/val.h"

namespace QivGuiBase {

// ---- String literals -------------------------------------------------------------------------

// Appends text (a null text is the empty one) as a quoted JSON string; unless append is set the
// builder's target is emptied first. A character is a byte with the continuation bytes (0x80 to
// 0xBF) right after it; one of 2 to 4 bytes is decoded and written as \u escapes (a surrogate pair
// above U+FFFF), a lone byte of 0x80 or above as \u00 and its two digits. A character of 5 bytes or
// more, a code point above U+10FFFF, an encoded surrogate or an overlong form ends the literal: the
// closing quote is written, *error (when given) says which ("invalid utf-8 character ...") and the
// result is false.
QIVGUI_API bool QuoteEscapeJSON(const char* text, AnsiStrBuilder& builder, AnsiStr* error, bool append);
QIVGUI_API bool QuoteEscapeJSON(const char* text, AnsiStr& out, AnsiStr* error, bool append);
// The literal as a new string; the empty string when the text cannot be written.
QIVGUI_API AnsiStr QuoteEscapeJSON(const AnsiStr& text);

// Reads the literal at text (its opening quote included) into the builder's target, which is
// emptied first, resolving the escapes; with validate, raw bytes of 0x80 and above must be
// well-formed UTF-8, without it they are copied unchecked. On success *end is just behind the
// closing quote. On failure *error (when given) holds the reason, the target what was read before
// it, and *end is just behind the first double quote at or after the failing place (or on the
// terminating zero), so that a reader can step over the broken literal. Without an opening quote
// the failure is "quote is missing" with *end = text and the target untouched.
QIVGUI_API bool UnQuoteEscapeJSON(const char* text, AnsiStrBuilder& builder, AnsiStr* error, const char** end,
                                  bool validate);

// ---- Writer ----------------------------------------------------------------------------------

class QIVGUI_API BaseJSONFormatter {
 public:
  BaseJSONFormatter() = default;
  explicit BaseJSONFormatter(bool compact) : compact_(compact) {}

  bool IsCompact() const { return compact_; }

  // A double quote, the name, a double quote and a colon; nothing for a null name. In the name a
  // double quote, a backslash and the bytes below 0x20 are escaped as in string values, so that a
  // key from outside cannot close the name and add members of its own; other bytes are copied.
  static void AddName(AnsiStrBuilder& builder, const char* name);
  // The name, then the value as C's "%.15g" gives it in the C locale (2.0 as 2, 1e20 as 1e+20).
  // An infinity or a NaN has no JSON form: error becomes "Invalid double value", nothing of the
  // number is written and the result is false.
  static bool AddReal(AnsiStrBuilder& builder, double value, const char* name, AnsiStr& error);

 protected:
  // The "\r\n " in front of a named dictionary or vector, unless compact.
  void AddBreak(AnsiStrBuilder& builder, const char* name) const;

  bool compact_ = false;
};

class QIVGUI_API JSONFormatter : public BaseJSONFormatter {
 public:
  JSONFormatter() = default;
  explicit JSONFormatter(bool compact) : BaseJSONFormatter(compact) {}

  // The head of a dictionary: with a name the line break (unless compact) and the escaped name as
  // a member; then "{", and with a tag the first member "_" holding the tag as a string. Always
  // true.
  bool BeginDictionary(AnsiStrBuilder& builder, const char* tag, const char* name) const;
  bool OpenDictionary(AnsiStrBuilder& builder, const char* name) const {
    return BeginDictionary(builder, nullptr, name);
  }

  // A whole value: a dictionary or a vector as it is, any other value as a vector of one element,
  // so that the text is always an object or an array.
  bool Format(AnsiStrBuilder& builder, const Val& value);
  // One value, as a member when name is given: nil and unknown types as null, dates as quoted
  // ISO 8601 texts, COM objects not at all (they fail).
  bool AddValue(AnsiStrBuilder& builder, const Val& value, const char* name);
  bool AddArray(AnsiStrBuilder& builder, const Array<Val>& vector, const char* name);
  // The members in key order; members with an empty key are left out.
  bool AddDictionary(AnsiStrBuilder& builder, const KVMap& dictionary, const char* name);
  // Writes nothing: error becomes "unsupported value (IUnknown)" and the result is false.
  static bool AddUnknown(AnsiStrBuilder& builder, IUnknown* object, const char* name, AnsiStr& error);

  // Why the last call failed; the builder keeps what was written before.
  const AnsiStr& GetError() const { return error_; }

 private:
  AnsiStr error_;
};

// ---- Reader ----------------------------------------------------------------------------------

// The state of one reading: the text, the cursor, the current token and its value, and the error
// text. The token step skips TAB, LF, CR and space (no other white space, no comments) and gives
// one token; a NUL ends the text.
class QIVGUI_API JSONParser {
 public:
  enum Token : int {
    kError = 0,
    kEnd = 1,
    kPunctuation = 2,  // one of , : [ ] { }
    kString = 3,
    kInteger = 4,
    kReal = 5,
    kTrue = 6,
    kFalse = 7,
    kNull = 8,
  };
  // Containers nested deeper than this fail with "nesting too deep": every level costs the reader
  // stack, and the text comes from outside.
  static constexpr unsigned kMaxDepth = 512;

  // The parser links the text, so it stays valid while the parser lives.
  explicit JSONParser(const AnsiStr& text, bool validate = true);
  JSONParser(const JSONParser&) = delete;
  JSONParser& operator=(const JSONParser&) = delete;

  // Reads the token at the cursor, stores its kind and returns it.
  int ToNext();
  int NextToken() { return ToNext(); }
  // The number at the cursor (a minus sign or a digit): kInteger, kReal or kError.
  int ParseNumber();

  // The whole text into value: the top level must be an object or an array, and nothing but white
  // space may follow it. On failure error receives the reason and value keeps what it held, except
  // after "EOF expected", when it already holds what was read.
  bool Parse(Val& value, AnsiStr& error);
  // The grammar, each on the current token (the one after "{" or "[" for the containers); on
  // success the current token is the one after what was read.
  bool ParseValue(Val& value);
  bool ParseArray(Array<Val>& vector);
  bool ParseObject(KVMap& dictionary);

  int GetToken() const { return token_; }
  char GetPunctuation() const { return punctuation_; }
  const AnsiStr& GetString() const { return string_; }
  int64_t GetInteger() const { return integer_; }
  double GetReal() const { return real_; }
  const AnsiStr& GetError() const { return error_; }
  // The cursor as an offset into the text.
  unsigned GetPos() const { return static_cast<unsigned>(cursor_ - text_.GetStr()); }

 private:
  AnsiStr text_;
  const char* cursor_;
  const char* end_;
  bool validate_;
  char punctuation_ = 0;
  AnsiStr string_;
  int64_t integer_ = 0;
  double real_ = 0.0;
  AnsiStr error_;
  int token_ = kEnd;
  unsigned depth_ = 0;
  // The members and elements of the containers being read, innermost last: each container is made
  // once at its final size when it is complete.
  Array<AnsiStr> pendingKeys_;
  Array<Val> pendingValues_;

  // The string token at the cursor, when it is well-formed: its text written once into a body of its
  // final size. False leaves the token to UnQuoteEscapeJSON, which says what is wrong with it.
  bool ReadString(const char* p);
};

// ---- Entry points ----------------------------------------------------------------------------

// The value read from text, with raw UTF-8 in strings validated (see JSONParser::Parse).
QIVGUI_API bool JSON2Val(const AnsiStr& text, Val& value, AnsiStr& error);
// The JSON text of value into output (emptied first, its room kept). On failure error receives the
// reason and output holds the text written up to the failure; on success error is left alone.
QIVGUI_API bool Val2JSON(const Val& value, AnsiStr& output, AnsiStr& error, bool compact);
// The text as a new string; on failure the empty string, with the reason stored as the thread's
// error message (SetErrorMessage).
QIVGUI_API AnsiStr Val2JSONStr(const Val& value, bool compact);

}  // namespace QivGuiBase
