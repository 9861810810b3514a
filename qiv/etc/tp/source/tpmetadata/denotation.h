// Object denotations: an object address ("QOZ." and four numbers, optionally "@" and a date) or a
// reference (a name, possibly qualified by its software component) at the start of a text, with
// its normalised form; and paths of references written with one separator character.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// Parses at once; the members are read directly.
class QIVTP_API ObjectDenotation {
 public:
  explicit ObjectDenotation(const char* text);

  QivGuiBase::AnsiStr text;
  // Bytes at the start of text that the denotation covers; 0 when it starts with none.
  uint32_t length = 0;
  // The normalised form; empty when there is none.
  QivGuiBase::AnsiStr denotation;
  bool address = false;
  // The date and time after "@" of an address; all 0 otherwise.
  ::datetime date{};

 private:
  // Each recogniser reads at r and writes at w, moving both on success. Those that put both back
  // after a failure: IsAddress, IsInteger, IsReference; for the others the rule that tried them does.
  static bool IsAddress(const char*& r, char*& w, ::datetime& date);
  static bool IsReference(const char*& r, char*& w, const char* written);
  static bool IsIdentifier(const char*& r, char*& w);
  static bool IsIdentifierSimple(const char*& r, char*& w);
  static bool IsUnderscoreSimple(const char*& r, char*& w);
  static bool IsTail(const char*& r, char*& w, char s1, char s2, char s3, const char* written);
  static bool IsInteger(const char*& r, char*& w);
  static bool IsCharacter(const char*& r, char*& w, char c, char replacement);
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
};

// A path of references with one separator character; a derived class takes or refuses each
// candidate reference that the parse offers.
class QIVTP_API QuirkyReference {
 public:
  QuirkyReference(const QivGuiBase::AnsiStr& text, char separator) : text_(text), separator_(separator) {}
  virtual ~QuirkyReference() = default;
  QuirkyReference(const QuirkyReference&) = delete;
  QuirkyReference& operator=(const QuirkyReference&) = delete;

  // True when the byte range [start, end) of the text reads as a whole: names, each possibly after
  // a component indicator (separator, number, separator, number, separator).
  bool ObjectPath(uint32_t start, uint32_t end);
  // Object paths separated by configuration indicators (two separators, a number, a separator).
  bool ConfigPath(uint32_t start, uint32_t end);

  const QivGuiBase::AnsiStr& GetText() const { return text_; }
  char GetSeparator() const { return separator_; }

 protected:
  virtual bool AcceptReference(const QivGuiBase::AnsiStr& reference) = 0;
  // Undoes the last accepted reference.
  virtual void RejectReference() = 0;
  // Before the object path of a configuration path's segment; the last one gets -1.
  virtual void EnterConfigPath(int64_t segment) = 0;
  virtual void LeaveConfigPath() = 0;

 private:
  bool ObjectAndTail(uint32_t a, uint32_t b, const QivGuiBase::AnsiStr& component, unsigned c1, unsigned c2);
  bool ConfigPathAndTail(uint32_t start, uint32_t end, uint32_t e, int64_t n, uint32_t next);
  static QivGuiBase::AnsiStr BuildObjectHead(const QivGuiBase::AnsiStr& component, unsigned c1, unsigned c2);
  // At the separator at i: the position after "sep c1 sep c2 sep" (c1, c2 in 1..65535), all before
  // end; 0 when there is none (c1 and c2 then 0).
  uint32_t ParseComponentIndicator(uint32_t i, uint32_t end, unsigned& c1, unsigned& c2) const;
  // At e: "sep sep n sep" before end; the position after it, 0 when there is none.
  uint32_t ParseConfigPathIndicator(uint32_t e, uint32_t end, unsigned& n) const;
  // An unsigned decimal number read from [at, end): its end, or 0 when none was read.
  uint32_t ReadNumber(uint32_t at, uint32_t end, unsigned& value) const;

  QivGuiBase::AnsiStr text_;
  char separator_;
};

}  // namespace QivTP
