// Locale symbols of the value formatter, and picture texts parsed into tokens.
#include "qiv/gui/base/values/formatting.h"

#include <new>

#include "plat/nls.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/values/formatting_internal.h"

namespace QivGuiBase {
namespace {

// The calling thread runs under another locale for the life of the scope. A locale the system does not
// know is not set, and the reads under it give the defaults.
class LocaleScope {
 public:
  // previous_ is read before SetThreadLocale runs, so the destructor has the caller's locale to go
  // back to. The result of the switch is kept in set_ because a locale id that the system refuses
  // leaves the thread where it was.
  explicit LocaleScope(unsigned long locale)
      : previous_(GetThreadLocale()), set_(SetThreadLocale(static_cast<LCID>(locale)) != FALSE) {}
  ~LocaleScope() {
    if (set_) SetThreadLocale(previous_);
  }
  // A copy would put the locale back a second time, possibly after the thread had moved on to
  // another one.
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  bool IsSet() const { return set_; }

 private:
  // The declaration order matters: members are initialised in this order, not in the order of the
  // initialiser list. With set_ first, previous_ would read the locale just set and the destructor
  // would leave the thread on it.
  LCID previous_;
  bool set_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes of the UTF-8 sequence that starts at p, at most the bytes left.
unsigned SequenceLength(const char* p, unsigned left) {
  // The result is at least 1, so a caller that advances by it makes progress even on a stray
  // continuation byte; left must be at least 1. The bytes E2 80 99 give 3, the same sequence cut
  // off after 80 gives 2, and an ASCII character gives 1.
  unsigned n = 1;
  if ((static_cast<unsigned char>(*p) & 0xC0) == 0xC0)
    while (n < left && n < 4 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// FormattingSymbols

FormattingSymbols::FormattingSymbols() : FormattingSymbols(LOCALE_SYSTEM_DEFAULT, false) {}

// The digits are read here, while signs, separators and names are read from the locale when first
// asked for and then kept.
FormattingSymbols::FormattingSymbols(unsigned long locale, bool monetary) : locale_(locale), monetary_(monetary) {
  LoadNativeDigits(locale_, digits_);
}

FormattingSymbols::~FormattingSymbols() = default;

void FormattingSymbols::LoadNativeDigits(unsigned long locale, unsigned short (&out)[11]) {
  AnsiStr digits;
  {
    // The scope ends with the inner block, so the thread is back on its own locale before the
    // digits are converted and checked.
    LocaleScope scope(locale);
    if (scope.IsSet()) digits = Setup::GetNativeDigits();
  }
  const WideStr wide(digits);
  // out takes one unit per digit, so the locale's text is used when it converts to exactly ten
  // units. Any other length, including the empty text left by a locale that could not be set,
  // gives the plain digits 0 to 9.
  const bool usable = wide.GetLen() == 10;
  for (unsigned i = 0; i < 10; ++i)
    out[i] = usable ? static_cast<unsigned short>(wide.GetStr()[i]) : static_cast<unsigned short>(u'0' + i);
  out[10] = 0;
}

AnsiStr FormattingSymbols::ReadLocaleSymbol(unsigned type) const {
  // The Setup readers take no locale argument, so the scope is what makes them answer for locale_
  // instead of the thread's own locale. It has to stay open until the return value is built.
  LocaleScope scope(locale_);
  if (!scope.IsSet()) return AnsiStr();
  switch (type) {
    case LOCALE_SDECIMAL:
      return AnsiStr(Setup::GetComma());
    case LOCALE_SMONDECIMALSEP:
      return AnsiStr(Setup::GetCurrencyComma());
    case LOCALE_STHOUSAND:
      return AnsiStr(Setup::GetThousand());
    case LOCALE_SMONTHOUSANDSEP:
      return AnsiStr(Setup::GetCurrencyThousand());
    case LOCALE_SDATE:
      return AnsiStr(Setup::GetDateSeparator());
    case LOCALE_STIME:
      return AnsiStr(Setup::GetTimeSeparator());
    case LOCALE_SPOSITIVESIGN:
      return AnsiStr(Setup::GetPositiveSign());
    case LOCALE_SNEGATIVESIGN:
      return AnsiStr(Setup::GetNegativeSign());
    case LOCALE_SCURRENCY:
      return AnsiStr(Setup::GetCurrencySymbol());
    default:
      break;
  }
  // The range test relies on the Windows constants being consecutive: the seven full day names are
  // followed directly by the seven abbreviated ones, so a single range covers both.
  if (type == LOCALE_S1159 || type == LOCALE_S2359 || (type >= LOCALE_SDAYNAME1 && type <= LOCALE_SABBREVDAYNAME7))
    return GetLocaleText(type, "");
  // The month readers count from 1, hence the + 1: LOCALE_SMONTHNAME3 gives GetMonthName(3). The
  // twelve abbreviated names below work the same way with their own base.
  if (type >= LOCALE_SMONTHNAME1 && type <= LOCALE_SMONTHNAME12) return Setup::GetMonthName(type - LOCALE_SMONTHNAME1 + 1);
  if (type >= LOCALE_SABBREVMONTHNAME1 && type <= LOCALE_SABBREVMONTHNAME12)
    return Setup::GetShortMonthName(type - LOCALE_SABBREVMONTHNAME1 + 1);
  return AnsiStr();
}

const AnsiStr& FormattingSymbols::GetSymbol(Symbol symbol) {
  // Set writes into the same slots, so a valid text assigned there is returned here before the
  // locale is asked. The reference that is returned points into this object and its text changes
  // when Set assigns the symbol again.
  AnsiStr& cache = symbols_[symbol];
  if (cache.IsValid()) return cache;
  // Indexed by Symbol, so the characters must stay in the order of that enumeration; a new symbol
  // needs its default at the matching place.
  static const char kDefaults[kSymbolCount] = {'+', '-', ',', '.', '$', ':', '/'};
  unsigned type = 0;
  switch (symbol) {
    case kPlus: type = LOCALE_SPOSITIVESIGN; break;
    case kMinus: type = LOCALE_SNEGATIVESIGN; break;
    case kGroup: type = monetary_ ? LOCALE_SMONTHOUSANDSEP : LOCALE_STHOUSAND; break;
    case kDecimal: type = monetary_ ? LOCALE_SMONDECIMALSEP : LOCALE_SDECIMAL; break;
    case kCurrency:
      // Amounts that are not money show a currency only when one was set.
      if (!monetary_) return cache;
      type = LOCALE_SCURRENCY;
      break;
    case kTimeSep: type = LOCALE_STIME; break;
    case kDateSep: type = LOCALE_SDATE; break;
    default: return empty_;
  }
  cache = ReadLocaleSymbol(type);
  // The default is stored in the slot as well, so a locale without this symbol is not asked again
  // on the next call.
  if (cache.IsInvalid()) cache = AnsiStr(kDefaults[symbol]);
  return cache;
}

// A name is kept in three forms, each filled on first use: as the locale gives it, in upper case
// and in lower case. When upper and lower are both set, upper wins.
const AnsiStr& FormattingSymbols::GetName(Name& name, unsigned type, bool upper, bool lower) {
  if (name.text.IsInvalid()) {
    name.text = ReadLocaleSymbol(type);
    // The question mark is kept like a real name, and the upper and lower forms are then derived
    // from it.
    if (name.text.IsInvalid()) name.text = AnsiStr('?');
  }
  if (upper) {
    if (name.upper.IsInvalid()) {
      name.upper = name.text;
      name.upper.ToUpper();
    }
    return name.upper;
  }
  if (lower) {
    if (name.lower.IsInvalid()) {
      name.lower = name.text;
      name.lower.ToLower();
    }
    return name.lower;
  }
  return name.text;
}

const AnsiStr& FormattingSymbols::GetPlus() { return GetSymbol(kPlus); }
const AnsiStr& FormattingSymbols::GetMinus() { return GetSymbol(kMinus); }
const AnsiStr& FormattingSymbols::GetGroup() { return GetSymbol(kGroup); }
const AnsiStr& FormattingSymbols::GetDecimal() { return GetSymbol(kDecimal); }
const AnsiStr& FormattingSymbols::GetCurrency() { return GetSymbol(kCurrency); }
const AnsiStr& FormattingSymbols::GetTimeSep() { return GetSymbol(kTimeSep); }
const AnsiStr& FormattingSymbols::GetDateSep() { return GetSymbol(kDateSep); }

const AnsiStr& FormattingSymbols::GetTimeMarkShort(unsigned i, bool upper, bool lower) {
  // 0 is the mark for the hours before noon, 1 the one for the hours after; any other index gives
  // the empty text.
  if (i > 1) return empty_;
  return GetName(marks_[i], i == 0 ? LOCALE_S1159 : LOCALE_S2359, upper, lower);
}

const AnsiStr& FormattingSymbols::GetTimeMarkLong(unsigned i, bool upper, bool lower) {
  return GetTimeMarkShort(i, upper, lower);
}

const AnsiStr& FormattingSymbols::GetDayShort(unsigned day, bool upper, bool lower) {
  if (day > 6) return empty_;
  // day counts from 0 for Sunday. Sunday becomes (0 + 6) % 7 = 6, the seventh name of the locale,
  // and Monday becomes 7 % 7 = 0, the first.
  const unsigned index = (day + 6) % 7;  // the locale's names run from Monday
  return GetName(daysShort_[index], LOCALE_SABBREVDAYNAME1 + index, upper, lower);
}

const AnsiStr& FormattingSymbols::GetDayLong(unsigned day, bool upper, bool lower) {
  if (day > 6) return empty_;
  const unsigned index = (day + 6) % 7;
  return GetName(daysLong_[index], LOCALE_SDAYNAME1 + index, upper, lower);
}

const AnsiStr& FormattingSymbols::GetMonthShort(unsigned month, bool upper, bool lower) {
  // Months count from 0 here: 0 asks for LOCALE_SABBREVMONTHNAME1, which ReadLocaleSymbol turns
  // into month 1.
  if (month > 11) return empty_;
  return GetName(monthsShort_[month], LOCALE_SABBREVMONTHNAME1 + month, upper, lower);
}

const AnsiStr& FormattingSymbols::GetMonthLong(unsigned month, bool upper, bool lower) {
  if (month > 11) return empty_;
  return GetName(monthsLong_[month], LOCALE_SMONTHNAME1 + month, upper, lower);
}

unsigned short FormattingSymbols::GetDigit(char c) const {
  if (c < '0' || c > '9') return u'?';
  return digits_[c - '0'];
}

// The settings are an optional decimal locale id at the very start, then assignments of a symbol
// in brackets to a quoted text. "1031[,]'.'[.]','" selects locale 1031, makes the group separator
// a point and the decimal separator a comma. Blanks are allowed inside the brackets and before the
// quote, and text between assignments is skipped.
FormattingSymbols& FormattingSymbols::Set(const char* settings) {
  if (settings == nullptr) return *this;
  const char* p = settings;
  unsigned long locale = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    locale = locale * 10 + static_cast<unsigned long>(*p - '0');
    if (locale > 0xFFFFFFFFul) locale = 0xFFFFFFFFul;  // no such locale; it stays unknown
  }
  while (*p != 0) {
    if (*p != '[') {
      ++p;
      continue;
    }
    const char* q = p + 1;
    while (IsBlank(*q)) ++q;
    if (*q == 0) break;
    const char symbol = *q++;
    while (IsBlank(*q)) ++q;
    if (*q != ']') {
      // A malformed assignment moves on by one character only, so a bracket inside it can still
      // start a valid one. In "[[+]'p'" the first bracket fails at the plus and the second one
      // sets the plus sign. The end of the text also lands here, since a zero byte is not the
      // expected character.
      ++p;
      continue;
    }
    ++q;
    while (IsBlank(*q)) ++q;
    if (*q != '\'') {
      ++p;
      continue;
    }
    // One or more quoted pieces; a quote right after a closing one is a quote of the text.
    AnsiStr value;
    bool closed = false;
    // q starts after the opening quote and each round appends the piece up to the next quote.
    // "'a''b'" appends a, sees a second quote right after the closing one, appends a quote, and
    // then appends b, giving a'b.
    for (++q;;) {
      const char* start = q;
      while (*q != 0 && *q != '\'') ++q;
      value.Append(AnsiSubStr(start, static_cast<unsigned>(q - start)));
      if (*q == 0) break;
      ++q;
      if (*q != '\'') {
        closed = true;
        break;
      }
      value.Append('\'');
      ++q;
    }
    // An unclosed text assigns nothing.
    if (!closed) break;
    // Scanning goes on after the closing quote, so brackets within the quoted text are not taken
    // for assignments.
    p = q;
    Symbol target = kSymbolCount;
    switch (symbol) {
      case '$': target = kCurrency; break;
      case '+': target = kPlus; break;
      case ',': target = kGroup; break;
      case '-': target = kMinus; break;
      case '.': target = kDecimal; break;
      case '/': target = kDateSep; break;
      case ':': target = kTimeSep; break;
      default: break;
    }
    // An assignment to an unknown symbol has been consumed like the others but changes nothing.
    if (target != kSymbolCount) symbols_[target] = value;
  }
  if (locale != 0) locale_ = locale;
  return *this;
}

// ---------------------------------------------------------------------------------------------------
// FormattingPattern

FormattingPattern::FormattingPattern(const char* text, FormattingSymbols* symbols) { Init(text, false, symbols); }

FormattingPattern::FormattingPattern(const char* text, bool win32, FormattingSymbols* symbols) {
  Init(text, win32, symbols);
}

FormattingPattern::~FormattingPattern() {
  delete[] tokens_;
  // Symbols handed in by the caller stay the caller's and must outlive the pattern. Those made by
  // Init were constructed in AllocParticle memory, so they need the explicit destructor call and
  // FreeParticle with the same size instead of delete.
  if (ownsSymbols_ && symbols_ != nullptr) {
    symbols_->~FormattingSymbols();
    FreeParticle(sizeof(FormattingSymbols), symbols_);
  }
}

void FormattingPattern::Init(const char* text, bool win32, FormattingSymbols* symbols) {
  text_ = text;
  length_ = text_.GetLen();
  // length_ stands for "not found" in all these positions, as no character has that index. It also
  // serves as the end of a range: without a decimal point, Test up to decimalPoint_ covers the
  // whole text.
  firstDigit_ = firstGroup_ = lastGroup_ = decimalPoint_ = lastFraction_ = length_;
  symbols_ = symbols;
  if (symbols_ == nullptr) {
    if (void* memory = AllocParticle(sizeof(FormattingSymbols)); memory != nullptr) {
      symbols_ = new (memory) FormattingSymbols();
      ownsSymbols_ = true;
    }
  }
  // Without its tokens the pattern formats to the empty text.
  tokens_ = new (std::nothrow) int32_t[static_cast<size_t>(length_) + 1]();
  if (tokens_ == nullptr) return;
  if (win32) {
    ParseWin32();
  } else {
    Parse();
    FinishCommas();
  }
}

// i is the opening quote and the result is the index to go on from. Each piece puts its byte count
// at its first byte. For "'it''s'" at 0, index 1 gets 2 for "it", index 4 gets 2 for the quote and
// the s, and the result is 7. An empty pair of quotes leaves no token.
unsigned FormattingPattern::ReadQuoted(unsigned i) {
  const char* s = text_.GetStr();
  unsigned start = i + 1;  // the first piece begins after the opening quote
  unsigned j = start;
  for (;;) {
    while (j < length_ && s[j] != '\'') ++j;
    // An unclosed quote drops the rest of the text.
    if (j >= length_) return length_;
    if (j > start) tokens_[start] = static_cast<int32_t>(j - start);
    if (j + 1 < length_ && s[j + 1] == '\'') {
      // A doubled quote: the second one opens the next piece as its first character.
      start = j + 1;
      j = start + 1;
      continue;
    }
    return j + 1;
  }
}

void FormattingPattern::Digit(unsigned i, int32_t kind) {
  tokens_[i] = kind;
  // Before the decimal point only the first digit position is noted; after it the digits are
  // counted and the last one is remembered. In ".00" firstDigit_ therefore stays at length_ and
  // fractionDigits_ becomes 2.
  if (decimalPoint_ == length_) {
    if (firstDigit_ == length_) firstDigit_ = i;
  } else {
    ++fractionDigits_;
    lastFraction_ = i;
  }
}

void FormattingPattern::Comma(unsigned i) {
  tokens_[i] = kTokPlainComma;
  // A comma groups only between integer digits, so one before the first digit or after the decimal
  // point stays plain.
  if (firstDigit_ == length_ || decimalPoint_ != length_) return;
  if (groupCommas_ == 0) {
    tokens_[i] = kTokGroupComma;
    firstGroup_ = lastGroup_ = i;
    groupCommas_ = 1;
    return;
  }
  // A further comma counts when there is a digit position between it and the last grouping comma;
  // in "#,,##0" the second comma stays plain.
  unsigned between = 0;
  Test(lastGroup_ + 1, i, between);
  if (between == 0) return;
  tokens_[i] = kTokGroupComma;
  lastGroup_ = i;
  // The group size comes from the distance between the first two grouping commas: "#,##,##0" gives
  // 2. With a single comma it is still open and FinishCommas sets it.
  if (groupCommas_ == 1) groupSize_ = between;
  ++groupCommas_;
}

void FormattingPattern::FinishCommas() {
  // The last grouping comma needs digits after it too. In "#,##0," the comma at 5 has none, so it
  // turns plain and lastGroup_ walks back to 1. One step back is enough, because Comma accepted
  // the later comma only after digits had followed the earlier one.
  if (groupCommas_ >= 2) {
    unsigned after = 0;
    Test(lastGroup_ + 1, decimalPoint_, after);
    if (after == 0) {
      tokens_[lastGroup_] = kTokPlainComma;
      --groupCommas_;
      unsigned k = lastGroup_;
      while (k > firstGroup_ && tokens_[k] != kTokGroupComma) --k;
      lastGroup_ = k;
    }
  }
  // This runs after the step above, which may have brought the count down from 2 to 1. "#,##0.00"
  // counts the three digits between comma and point; a lone comma without digits after it, as in
  // "0,", turns plain and grouping is off again.
  if (groupCommas_ == 1) {
    Test(firstGroup_ + 1, decimalPoint_, groupSize_);
    if (groupSize_ == 0) {
      tokens_[firstGroup_] = kTokPlainComma;
      firstGroup_ = lastGroup_ = length_;
      groupCommas_ = 0;
    }
  }
}

namespace {

// Consecutive characters c from s[i], at most max of them.
unsigned Run(const char* s, unsigned i, unsigned length, char c, unsigned max) {
  unsigned n = 0;
  while (i + n < length && n < max && s[i + n] == c) ++n;
  return n;
}

}  // namespace

void FormattingPattern::Parse() {
  const char* s = text_.GetStr();
  unsigned i = 0;
  // The token goes to the first byte of its field and the other bytes keep the 0 from the
  // allocation, which readers skip. A positive token is a count of literal bytes to copy from that
  // place, so the kTok kinds must stay out of the positive range.
  auto token = [&](unsigned n, int32_t kind) {
    tokens_[i] = kind;
    i += n;
  };
  while (i < length_) {
    const char c = s[i];
    switch (c) {
      case ' ':
      case '(':
      case ')':
      case '<':
      case '>':
      case '{':
      case '}':
        token(1, 1);
        break;
      case '\\':
        if (i + 1 < length_) {
          // The escaped character is taken as a whole UTF-8 sequence, and its token sits on the
          // character, not on the backslash, so that the copy starts at the right byte. A
          // backslash at the end of the text gives nothing.
          const unsigned n = SequenceLength(s + i + 1, length_ - i - 1);
          tokens_[i + 1] = static_cast<int32_t>(n);
          i += 1 + n;
        } else {
          ++i;
        }
        break;
      case '\'':
        i = ReadQuoted(i);
        break;
      case '0':
        Digit(i++, kTokDigitZero);
        break;
      case '#':
        Digit(i++, kTokDigitHash);
        break;
      case '?':
        Digit(i++, kTokDigitBlank);
        break;
      case ',':
        Comma(i++);
        break;
      case '.':
        // Only the first point is the decimal point. Setting decimalPoint_ also changes how Digit
        // and Comma treat what follows.
        if (decimalPoint_ == length_) {
          decimalPoint_ = i;
          token(1, kTokDecimalPoint);
        } else {
          token(1, kTokPlainPoint);
        }
        break;
      case '+': token(1, kTokPlus); break;
      case '-': token(1, kTokMinus); break;
      case '$': token(1, kTokCurrency); break;
      case '/': token(1, kTokDateSep); break;
      case ':': token(1, kTokTimeSep); break;
      case 'h': {
        const unsigned n = Run(s, i, length_, c, 2);
        token(n, n == 1 ? kTokHour : kTokHour2);
        break;
      }
      // Minutes are n in this syntax, as m is the month; ParseWin32 reads them from m.
      case 'n': {
        const unsigned n = Run(s, i, length_, c, 2);
        token(n, n == 1 ? kTokMinute : kTokMinute2);
        break;
      }
      case 's': {
        const unsigned n = Run(s, i, length_, c, 2);
        token(n, n == 1 ? kTokSecond : kTokSecond2);
        break;
      }
      case 't': {
        const unsigned n = Run(s, i, length_, c, 2);
        token(n, n == 1 ? kTokMarkLower : kTokMarkLowerLong);
        break;
      }
      case 'T': {
        const unsigned n = Run(s, i, length_, c, 2);
        token(n, n == 1 ? kTokMarkUpper : kTokMarkUpperLong);
        break;
      }
      case 'y':
      case 'v': {
        // A run is cut at four letters and the rest starts a new field: "yyyyy" is a four-digit
        // year followed by a short one. Three letters have no meaning here, so the table gives 0
        // and the run is consumed without output.
        const unsigned n = Run(s, i, length_, c, 4);
        static const int32_t kYears[] = {0, kTokYear, kTokYear2, 0, kTokYear4};
        static const int32_t kWeekYears[] = {0, kTokWeekYear, kTokWeekYear2, 0, kTokWeekYear4};
        token(n, c == 'y' ? kYears[n] : kWeekYears[n]);
        break;
      }
      case 'd': {
        const unsigned n = Run(s, i, length_, c, 4);
        static const int32_t kKinds[] = {0, kTokDay, kTokDay2, kTokDayShortLower, kTokDayLongLower};
        token(n, kKinds[n]);
        break;
      }
      case 'm': {
        const unsigned n = Run(s, i, length_, c, 4);
        static const int32_t kKinds[] = {0, kTokMonth, kTokMonth2, kTokMonthShortLower, kTokMonthLongLower};
        token(n, kKinds[n]);
        break;
      }
      case 'D':
      case 'M': {
        // "Ddd" and "Dddd" are names as given, "DDD" and "DDDD" in upper case; shorter runs are ignored.
        const char small = c == 'D' ? 'd' : 'm';
        // The second letter decides the form. "Ddd" counts 1 + 2 = 3 and is a short name as given,
        // "DDDD" counts 4 and is a long name in upper case. "Dd" counts 2 and is dropped as a
        // whole.
        const bool asGiven = i + 1 < length_ && s[i + 1] == small;
        const unsigned n = asGiven ? 1 + Run(s, i + 1, length_, small, 3) : Run(s, i, length_, c, 4);
        int32_t kind = 0;
        if (n >= 3) {
          if (c == 'D')
            kind = asGiven ? (n == 3 ? kTokDayShort : kTokDayLong) : (n == 3 ? kTokDayShortUpper : kTokDayLongUpper);
          else
            kind = asGiven ? (n == 3 ? kTokMonthShort : kTokMonthLong)
                           : (n == 3 ? kTokMonthShortUpper : kTokMonthLongUpper);
        }
        token(n, kind);
        break;
      }
      case 'w': token(1, kTokWeek); break;
      case 'q': token(1, kTokQuarter); break;
      case 'k': token(1, kTokDateShort); break;
      case 'K': token(1, kTokDateLong); break;
      case 'u': token(1, kTokTime); break;
      case 'U': token(1, kTokTimeSeconds); break;
      default:
        ++i;  // ignored
        break;
    }
  }
}

// The Windows syntax has no number fields, so digits, points and commas are plain text here, the
// positions for digits and groups stay at length_, and FinishCommas is not needed.
void FormattingPattern::ParseWin32() {
  const char* s = text_.GetStr();
  unsigned i = 0;
  while (i < length_) {
    const char c = s[i];
    int32_t kind = 0;
    unsigned n = 1;
    switch (c) {
      case '\'':
        i = ReadQuoted(i);
        // ReadQuoted has already placed the tokens and moved past the closing quote, so the common
        // step at the end of the loop must be skipped.
        continue;
      case 'h':
      case 'H':
        n = Run(s, i, length_, c, 2);
        kind = n == 1 ? kTokHour : kTokHour2;
        break;
      case 'm':
        n = Run(s, i, length_, c, 2);
        kind = n == 1 ? kTokMinute : kTokMinute2;
        break;
      case 's':
        n = Run(s, i, length_, c, 2);
        kind = n == 1 ? kTokSecond : kTokSecond2;
        break;
      case 't':
        n = Run(s, i, length_, c, 2);
        kind = n == 1 ? kTokMarkLower : kTokMarkLowerLong;
        break;
      case 'M': {
        n = Run(s, i, length_, c, 4);
        static const int32_t kKinds[] = {0, kTokMonth, kTokMonth2, kTokMonthShort, kTokMonthLong};
        kind = kKinds[n];
        break;
      }
      case 'd': {
        n = Run(s, i, length_, c, 4);
        static const int32_t kKinds[] = {0, kTokDay, kTokDay2, kTokDayShort, kTokDayLong};
        kind = kKinds[n];
        break;
      }
      case 'y': {
        n = Run(s, i, length_, c, 4);
        static const int32_t kKinds[] = {0, kTokYear, kTokYear2, 0, kTokYear4};
        kind = kKinds[n];
        break;
      }
      default:
        // Unlike in Parse, other characters are literal text and not ignored. Taking the whole
        // UTF-8 sequence keeps a character's bytes under one token.
        n = SequenceLength(s + i, length_ - i);
        kind = static_cast<int32_t>(n);
        break;
    }
    tokens_[i] = kind;
    i += n;
  }
}

bool FormattingPattern::Test(unsigned from, unsigned to) const {
  unsigned count = 0;
  return Test(from, to, count);
}

// The range runs from from up to but not including to. An empty or reversed range counts 0, and
// count is reset even when there are no tokens.
bool FormattingPattern::Test(unsigned from, unsigned to, unsigned& count) const {
  count = 0;
  if (tokens_ == nullptr) return false;
  if (to > length_) to = length_;
  for (unsigned i = from; i < to; ++i)
    if (IsDigitToken(tokens_[i])) ++count;
  return count != 0;
}

namespace {

// The Windows picture being built: quoted sections join, and fields of one letter are kept apart.
class PictureWriter {
 public:
  void Field(const char* letters) {
    // Two fields of the same letter would merge into one longer field. The text "dddddd" holds a
    // long day name and a two-digit day; the empty quotes make it "dddd''dd" instead of six
    // letters in a row.
    if (lastLetter_ == letters[0]) out_.Append("''");
    out_.Append(letters);
    lastLetter_ = letters[0];
  }
  void Plain(char c) {
    out_.Append(c);
    lastLetter_ = 0;
  }
  // Text in quotes, its own quotes doubled; it joins a quoted section that the picture ends with.
  void Quoted(const char* text, unsigned n) {
    // Dropping the closing quote is needed, not just shorter: 'a' directly followed by 'b' would
    // read as a'b, since a doubled quote inside quotes is a quote character.
    if (EndsWithQuote())
      out_.Trunc(out_.GetLen() - 1);
    else
      out_.Append('\'');
    for (unsigned i = 0; i < n; ++i) {
      if (text[i] == '\'') out_.Append('\'');
      out_.Append(text[i]);
    }
    out_.Append('\'');
    lastLetter_ = 0;
  }
  // A token with no Windows field still ends the field before it.
  void Nothing() {
    // A picture that already ends with a quote has its separation. Clearing lastLetter_ then keeps
    // Field from adding a second pair.
    if (!EndsWithQuote()) out_.Append("''");
    lastLetter_ = 0;
  }
  AnsiStr& Result() { return out_; }

 private:
  bool EndsWithQuote() const { return out_.GetLen() != 0 && out_.GetStr()[out_.GetLen() - 1] == '\''; }

  AnsiStr out_;
  char lastLetter_ = 0;
};

}  // namespace

AnsiStr FormattingPattern::GetWin32DateTimePattern() const {
  PictureWriter picture;
  if (tokens_ == nullptr) return AnsiStr();
  const char* s = text_.GetStr();
  // Stepping byte by byte is enough, because the bytes inside a field or literal hold 0.
  for (unsigned i = 0; i < length_; ++i) {
    const int32_t token = tokens_[i];
    if (token > 0) {
      picture.Quoted(s + i, static_cast<unsigned>(token));
      continue;
    }
    switch (token) {
      case 0: break;
      // Windows pictures have no letter case for names, so the lower, given and upper forms all
      // map to the same field.
      case kTokMonthShortLower:
      case kTokMonthShort:
      case kTokMonthShortUpper: picture.Field("MMM"); break;
      case kTokMonthLongLower:
      case kTokMonthLong:
      case kTokMonthLongUpper: picture.Field("MMMM"); break;
      case kTokDayShortLower:
      case kTokDayShort:
      case kTokDayShortUpper: picture.Field("ddd"); break;
      case kTokDayLongLower:
      case kTokDayLong:
      case kTokDayLongUpper: picture.Field("dddd"); break;
      case kTokMonth: picture.Field("M"); break;
      case kTokMonth2: picture.Field("MM"); break;
      case kTokDay: picture.Field("d"); break;
      case kTokDay2: picture.Field("dd"); break;
      case kTokYear: picture.Field("y"); break;
      case kTokYear2: picture.Field("yy"); break;
      case kTokYear4: picture.Field("yyyy"); break;
      case kTokMarkLower:
      case kTokMarkUpper: picture.Field("t"); break;
      case kTokMarkLowerLong:
      case kTokMarkUpperLong: picture.Field("tt"); break;
      case kTokSecond: picture.Field("s"); break;
      case kTokSecond2: picture.Field("ss"); break;
      case kTokMinute: picture.Field("m"); break;
      case kTokMinute2: picture.Field("mm"); break;
      case kTokHour: picture.Field("H"); break;
      case kTokHour2: picture.Field("HH"); break;
      case kTokDateSep:
      case kTokTimeSep: {
        // The separator is resolved to its present text and written in quotes, so the picture
        // carries the text of symbols_ and not the separator of whoever uses the picture. Without
        // symbols the plain characters serve.
        const AnsiStr separator =
            symbols_ == nullptr ? AnsiStr(token == kTokDateSep ? "/" : ":")
                                : (token == kTokDateSep ? symbols_->GetDateSep() : symbols_->GetTimeSep());
        picture.Quoted(separator.GetStr(), separator.GetLen());
        break;
      }
      case kTokDecimalPoint:
      case kTokPlainPoint: picture.Plain('.'); break;
      case kTokGroupComma:
      case kTokPlainComma: picture.Plain(','); break;
      case kTokMinus: picture.Plain('-'); break;
      case kTokPlus: picture.Plain('+'); break;
      // Digit positions, currency, week, quarter and the other kinds without a Windows field end
      // up here.
      default: picture.Nothing(); break;
    }
  }
  return picture.Result();
}

}  // namespace QivGuiBase
