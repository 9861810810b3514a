// WideChar and the process-wide character and string handlers.
#include "qiv/gui/base/strings/widechar.h"

#include <cstdint>

#include "plat/nls.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

namespace {

// Converts 8-bit characters to a single UTF-16 code unit, then classifies, case-maps and compares
// such units. The byte constructors share one path: FirstCharLen measures the first character of a
// text, ConvertBytes turns it into a unit, and 0 stands for no result. Classification answers
// ASCII by range tests and asks the system only from 0x80 on. The five pointers below are shared
// by the whole process, and in this code only the character collation pointer changes a result;
// the others are just stored and handed back.
WideCharCaseFoldingHandler g_wideCharCaseFolding = nullptr;
WideCharCollationHandler g_wideCharCollation = nullptr;
WideStrCaseFoldingHandler g_wideStrCaseFolding = nullptr;
WideStrCollationHandler g_wideStrCollation = nullptr;
LocaleChangedHandler g_localeChanged = nullptr;

// One character's bytes as one code unit; 0 when they are no character or need two units.
char16_t ConvertBytes(UINT codePage, const char* bytes, unsigned n) {
  // A leading NUL byte counts as no character, so an empty text and a NUL character both end as
  // unit 0.
  if (bytes == nullptr || n == 0 || bytes[0] == 0) return 0;
  char16_t unit = 0;
  // The output room is one unit, so a character that needs a surrogate pair does not fit, the call
  // does not return 1, and the result is 0 instead of half a pair.
  if (MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(n), &unit, 1) != 1) return 0;
  return unit;
}

// The bytes of the first character of a text: in UTF-8 the lead byte and its continuation bytes; in
// another code page the byte, or the two bytes of a double-byte character. (Taking continuation bytes
// in a single-byte page would swallow the next character and give no character at all.)
unsigned FirstCharLen(UINT codePage, const char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  if (codePage == CP_UTF8) {
    // The bytes E2 82 AC 21 give 3, because 21 is not of the form 10xxxxxx. The terminating NUL is
    // not of that form either, so the scan cannot run past the end of the text.
    unsigned n = 1;
    while (n < 8 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return n;
  }
  // A lead byte directly before the terminator counts as one byte, which keeps the NUL out of the
  // character.
  if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[0])) && text[1] != 0) return 2;
  return 1;
}

char16_t FromText(UINT codePage, const char* text) {
  return ConvertBytes(codePage, text, FirstCharLen(codePage, text));
}

bool InRange(char16_t c, char16_t low, char16_t high) { return c >= low && c <= high; }
bool AsciiUpper(char16_t c) { return InRange(c, u'A', u'Z'); }
bool AsciiLower(char16_t c) { return InRange(c, u'a', u'z'); }
bool AsciiAlpha(char16_t c) { return AsciiUpper(c) || AsciiLower(c); }
bool AsciiDigit(char16_t c) { return InRange(c, u'0', u'9'); }
bool AsciiGraph(char16_t c) { return InRange(c, 0x21, 0x7E); }

// Upper and lower case ASCII letters lie 0x20 apart: 'A' is 0x41 and becomes 0x61, 'a'.
char16_t AsciiFold(char16_t c) { return AsciiUpper(c) ? static_cast<char16_t>(c + 0x20) : c; }

char16_t MapUnit(LPWSTR (*map)(LPWSTR), char16_t c) {
  // The single-character form: the unit travels in place of the text pointer.
  return static_cast<char16_t>(reinterpret_cast<uintptr_t>(map(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

WideChar::WideChar(const WideStr& text) : unit_(text.GetStr()[0]) {}
WideChar::WideChar(const AnsiChar& c) : unit_(ConvertBytes(CP_UTF8, c.GetStr(), c.GetLen())) {}
WideChar::WideChar(const AnsiStr& text) : unit_(FromText(CP_UTF8, text.GetStr())) {}
WideChar::WideChar(const char* text) : unit_(FromText(CP_UTF8, text)) {}
// The address of the parameter serves as a one-byte text without a terminator, so the length 1 is
// given directly and FirstCharLen, which reads on, is not used.
WideChar::WideChar(char c) : unit_(ConvertBytes(CP_UTF8, &c, 1)) {}
WideChar::WideChar(bool, UINT codePage, const AnsiChar& c) : unit_(ConvertBytes(codePage, c.GetStr(), c.GetLen())) {}
WideChar::WideChar(bool, UINT codePage, const AnsiStr& text) : unit_(FromText(codePage, text.GetStr())) {}
WideChar::WideChar(bool, UINT codePage, const char* text) : unit_(FromText(codePage, text)) {}
WideChar::WideChar(bool, UINT codePage, char c) : unit_(ConvertBytes(codePage, &c, 1)) {}

// ---- classification -----------------------------------------------------------------------------

bool WideChar::IsAlpha() const { return unit_ < 0x80 ? AsciiAlpha(unit_) : IsCharAlphaW(unit_) != 0; }
bool WideChar::IsAlphaNumeric() const {
  return unit_ < 0x80 ? AsciiAlpha(unit_) || AsciiDigit(unit_) : IsCharAlphaNumericW(unit_) != 0;
}
// Only the ASCII controls count; 0x80 to 0x9F answer false.
bool WideChar::IsCntrl() const { return unit_ < 0x20 || unit_ == 0x7F; }
// From 0x80 on the alphanumeric test stands in for a graphic test, so a symbol such as 0x00BF is
// neither graphic nor printable here.
bool WideChar::IsGraph() const { return unit_ < 0x80 ? AsciiGraph(unit_) : IsCharAlphaNumericW(unit_) != 0; }
bool WideChar::IsHexNumeric() const {
  return AsciiDigit(unit_) || InRange(unit_, u'A', u'F') || InRange(unit_, u'a', u'f');
}
bool WideChar::IsLower() const { return unit_ < 0x80 ? AsciiLower(unit_) : IsCharLowerW(unit_) != 0; }
bool WideChar::IsNumeric() const { return AsciiDigit(unit_); }
bool WideChar::IsPrint() const {
  return unit_ < 0x80 ? unit_ == u' ' || AsciiGraph(unit_) : IsCharAlphaNumericW(unit_) != 0;
}
// AsciiGraph ends at 0x7E, so no unit from 0x80 on is ever punctuation.
bool WideChar::IsPunct() const { return AsciiGraph(unit_) && !AsciiAlpha(unit_) && !AsciiDigit(unit_); }
// The range 0x09 to 0x0D runs from tab to carriage return; the no-break space 0x00A0 is not
// included.
bool WideChar::IsSpace() const { return unit_ == u' ' || InRange(unit_, 0x09, 0x0D); }
bool WideChar::IsUpper() const { return unit_ < 0x80 ? AsciiUpper(unit_) : IsCharUpperW(unit_) != 0; }

// ---- case ---------------------------------------------------------------------------------------

WideChar& WideChar::ToLower() {
  unit_ = MapUnit(&CharLowerW, unit_);
  return *this;
}

WideChar& WideChar::ToUpper() {
  unit_ = MapUnit(&CharUpperW, unit_);
  return *this;
}

// ---- comparison ---------------------------------------------------------------------------------

int WideChar::Compare(char16_t a, char16_t b) { return Compare(a, b, false); }

int WideChar::Compare(char16_t a, char16_t b, bool ignoreCase) {
  // The handler comes before any locale work, and its answer is not reduced to -1, 0 or 1, so
  // callers should test the sign only.
  if (g_wideCharCollation != nullptr) return g_wideCharCollation(a, b, ignoreCase);
  LCID locale = GetThreadLocale();
  if (locale == 0) locale = GetUserDefaultLCID();
  // CompareStringW answers 1, 2 or 3, and 0 when it fails. Subtracting CSTR_EQUAL, which is 2,
  // gives -1, 0 or 1; the failure must be sorted out first, or it would read as -2.
  int result = CompareStringW(locale, ignoreCase ? NORM_IGNORECASE : 0, &a, 1, &b, 1);
  if (result != 0) return result - CSTR_EQUAL;
  // The C library's folding is defined for bytes only, so only ASCII letters are folded here.
  if (ignoreCase) {
    a = AsciiFold(a);
    b = AsciiFold(b);
  }
  // Reached only when the system comparison failed; the order is then by code unit value, not by
  // language.
  return a < b ? -1 : a > b ? 1 : 0;
}

int WideChar::Compare(const char16_t* a, const char16_t* b) { return Compare(a, b, false); }

int WideChar::Compare(const char16_t* a, const char16_t* b, bool ignoreCase) {
  // Going through the character form lets an installed handler see these comparisons too. An empty
  // text and a null one both supply 0 and so reach it as the same unit.
  return Compare(a != nullptr ? a[0] : char16_t(0), b != nullptr ? b[0] : char16_t(0), ignoreCase);
}

// ---- handlers -----------------------------------------------------------------------------------

void SetWideCharCaseFoldingHandler(WideCharCaseFoldingHandler handler) { g_wideCharCaseFolding = handler; }
WideCharCaseFoldingHandler GetWideCharCaseFoldingHandler() { return g_wideCharCaseFolding; }
void SetWideCharCollationHandler(WideCharCollationHandler handler) { g_wideCharCollation = handler; }
WideCharCollationHandler GetWideCharCollationHandler() { return g_wideCharCollation; }
// Stored independently of the character handler: setting one of them leaves the other as it was.
void SetWideStrCaseFoldingHandler(WideStrCaseFoldingHandler handler) { g_wideStrCaseFolding = handler; }
WideStrCaseFoldingHandler GetWideStrCaseFoldingHandler() { return g_wideStrCaseFolding; }
void SetWideStrCollationHandler(WideStrCollationHandler handler) { g_wideStrCollation = handler; }
WideStrCollationHandler GetWideStrCollationHandler() { return g_wideStrCollation; }
void SetLocaleChangedHandler(LocaleChangedHandler handler) { g_localeChanged = handler; }
LocaleChangedHandler GetLocaleChangedHandler() { return g_localeChanged; }

}  // namespace QivGuiBase
