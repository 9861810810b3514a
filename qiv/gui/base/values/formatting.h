// Picture texts for numbers and dates ("#,##0.00", "dd.mm.yyyy", "Dddd, d Mmmm yyyy") parsed once into
// tokens, and the locale symbols that the tokens stand for.
//
// Two dialects: the library's own (the default), and Windows' date and time pictures ("dd.MM.yyyy
// HH:mm"), in which every character that is no field is literal text. The own dialect:
//   0 # ?           digit placeholders: a digit, else "0", nothing, or a blank
//   , .             grouping comma or plain comma; the first point is the decimal point
//   + - $ / :       sign (plus or minus), minus only for negative values, currency, date and time
//                   separators
//   h hh n nn s ss  hour (0-23, never a 12-hour clock), minute, second
//   t tt T TT       the before- or after-noon mark, lower or upper case
//   y yy yyyy       year: last two digits without or with a leading zero, four digits
//   d dd m mm       day and month numbers; ddd dddd mmm mmmm their names in lower case, Ddd Dddd Mmm
//                   Mmmm as the locale writes them, DDD DDDD MMM MMMM in upper case
//   w q             week of the year (ISO 8601) and quarter
//   k K u U         the whole date in the short and the long text form, the whole time without and
//                   with seconds
//   v vv vvvv       the year of the ISO week, as y yy yyyy
//   'text'          literal text, '' inside being one quote; \c the character c; blanks, ( ) < > { }
//                   are literal too; every other character is ignored
// A run of one letter is read up to its longest form and the rest starts a new token; "yyy", "vvv",
// "D", "DD", "Dd", "M", "MM" and "Mm" write nothing.
//
// Neither class is synchronised: a symbols object fills its caches on first use, so one shared by
// threads needs the caller's lock. Reading a symbol sets the calling thread's locale to the object's
// for the read and restores it afterwards.
#pragma once

#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API FormattingSymbols {
 public:
  // LOCALE_SYSTEM_DEFAULT, not monetary.
  FormattingSymbols();
  // Monetary symbols use the currency forms of the separators and the locale's currency symbol.
  FormattingSymbols(unsigned long locale, bool monetary);
  ~FormattingSymbols();
  FormattingSymbols(const FormattingSymbols&) = delete;
  FormattingSymbols& operator=(const FormattingSymbols&) = delete;

  // A leading decimal locale id (0 keeps the locale), then items "[c] 'text'" that set the symbol c:
  // "$" currency, "+" plus, "," group, "-" minus, "." decimal, "/" date and ":" time separator.
  // Quotes inside the text are doubled; an empty text lets the locale's symbol be read again. Anything
  // else is skipped; a null text changes nothing. Caches already filled stay when the locale changes.
  FormattingSymbols& Set(const char* settings);

  // The symbol, read from the locale on first use; a one-character default ("+", "-", ",", ".", "$",
  // ":", "/") when the locale has none. The currency of symbols that are not monetary is only what Set
  // gave (empty otherwise).
  const AnsiStr& GetPlus();
  const AnsiStr& GetMinus();
  const AnsiStr& GetGroup();
  const AnsiStr& GetDecimal();
  const AnsiStr& GetCurrency();
  const AnsiStr& GetTimeSep();
  const AnsiStr& GetDateSep();

  // Before noon (0) or after noon (1); day 0 Sunday to 6 Saturday; month 0 January to 11 December.
  // Upper wins over lower; with neither the text is as the locale gives it ("?" when it gives none).
  // Out of range: the empty text. The short and the long time mark are the same locale text.
  const AnsiStr& GetTimeMarkShort(unsigned i, bool upper, bool lower);
  const AnsiStr& GetTimeMarkLong(unsigned i, bool upper, bool lower);
  const AnsiStr& GetDayShort(unsigned day, bool upper, bool lower);
  const AnsiStr& GetDayLong(unsigned day, bool upper, bool lower);
  const AnsiStr& GetMonthShort(unsigned month, bool upper, bool lower);
  const AnsiStr& GetMonthLong(unsigned month, bool upper, bool lower);

  // The locale's own digit for "0" to "9" (when it substitutes digits, else the digit itself); "?" for
  // any other character.
  unsigned short GetDigit(char c) const;

  unsigned long GetLocale() const { return locale_; }
  bool IsMonetary() const { return monetary_; }

  // The digits "0" to "9" of a locale into out (10 units and a terminator).
  static void LoadNativeDigits(unsigned long locale, unsigned short (&out)[11]);

 private:
  struct Name {
    AnsiStr text, lower, upper;
  };
  enum Symbol { kPlus, kMinus, kGroup, kDecimal, kCurrency, kTimeSep, kDateSep, kSymbolCount };

  const AnsiStr& GetSymbol(Symbol symbol);
  const AnsiStr& GetName(Name& name, unsigned type, bool upper, bool lower);
  AnsiStr ReadLocaleSymbol(unsigned type) const;

  unsigned long locale_;
  bool monetary_;
  unsigned short digits_[11];
  AnsiStr empty_;
  AnsiStr symbols_[kSymbolCount];
  Name marks_[2];
  Name daysShort_[7], daysLong_[7];  // Monday first
  Name monthsShort_[12], monthsLong_[12];
};

class QIVGUI_API FormattingPattern {
 public:
  // Parsed in the own dialect. Without symbols the pattern makes its own (the system default locale,
  // not monetary) and frees them with itself; given symbols stay the caller's.
  FormattingPattern(const char* text, FormattingSymbols* symbols);
  // In Windows' picture dialect when win32, else in the own dialect.
  FormattingPattern(const char* text, bool win32, FormattingSymbols* symbols);
  ~FormattingPattern();
  FormattingPattern(const FormattingPattern&) = delete;
  FormattingPattern& operator=(const FormattingPattern&) = delete;

  // The pattern as a Windows date and time picture: fields in Windows' letters, literal text and the
  // separators in quotes (adjacent ones in one quoted section), fields of the same letter kept apart by
  // an empty quoted section; tokens with no Windows field write nothing.
  AnsiStr GetWin32DateTimePattern() const;

  // Whether (and how many) digit placeholders lie in [from, to); false when from >= to.
  bool Test(unsigned from, unsigned to) const;
  bool Test(unsigned from, unsigned to, unsigned& count) const;

  const AnsiStr& GetText() const { return text_; }
  unsigned GetLength() const { return length_; }
  // The token at an index (see formatting_internal.h); 0 past the end and when there are no tokens.
  int32_t GetToken(unsigned index) const { return tokens_ != nullptr && index < length_ ? tokens_[index] : 0; }
  bool HasTokens() const { return tokens_ != nullptr && length_ != 0; }
  // Indexes; the text length when there is none.
  unsigned GetFirstDigit() const { return firstDigit_; }
  unsigned GetFirstGroup() const { return firstGroup_; }
  unsigned GetLastGroup() const { return lastGroup_; }
  unsigned GetDecimalPoint() const { return decimalPoint_; }
  unsigned GetLastFractionDigit() const { return lastFraction_; }
  // Digits per group, 0 without grouping.
  unsigned GetGroupSize() const { return groupSize_; }
  unsigned GetFractionDigits() const { return fractionDigits_; }
  FormattingSymbols* GetSymbols() const { return symbols_; }

 private:
  void Init(const char* text, bool win32, FormattingSymbols* symbols);
  void Parse();
  void ParseWin32();
  // Reads a quoted literal starting at the quote at i; returns the index after it.
  unsigned ReadQuoted(unsigned i);
  void Digit(unsigned i, int32_t kind);
  void Comma(unsigned i);
  void FinishCommas();

  AnsiStr text_;
  unsigned length_ = 0;
  int32_t* tokens_ = nullptr;
  unsigned firstDigit_ = 0;
  unsigned firstGroup_ = 0;
  unsigned lastGroup_ = 0;
  unsigned groupSize_ = 0;
  unsigned decimalPoint_ = 0;
  unsigned lastFraction_ = 0;
  unsigned fractionDigits_ = 0;
  unsigned groupCommas_ = 0;
  FormattingSymbols* symbols_ = nullptr;
  bool ownsSymbols_ = false;
};

}  // namespace QivGuiBase
