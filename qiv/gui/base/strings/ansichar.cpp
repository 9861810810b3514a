// AnsiChar: single 8-bit characters, their classes, case and order.
#include "qiv/gui/base/strings/ansichar.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/collation_internal.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {

namespace {

// Builds one-character values from texts, bytes and UTF-16 units, classifies and maps them, and
// compares the characters that start two texts. Texts are measured by SequenceLen and UTF-16 goes
// through FromUnit; input that is refused leaves the empty character. Order comes from the locale,
// with a byte comparison behind it, unless a handler for single bytes is set. The two handler
// pointers are plain shared variables without a lock, so set them before other threads compare.
AnsiCharCollationHandler charCollationHandler = nullptr;
AnsiCharCaseFoldingHandler charCaseFoldingHandler = nullptr;

// Bytes 0x80 to 0xBF pass: 0xA9 & 0xC0 is 0x80, while NUL gives 0, so loops over this test stop at
// the terminator.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsLead(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

// The byte length of the character that starts the text: its first byte and the continuation
// bytes after it.
unsigned SequenceLen(const char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  unsigned n = 1;
  while (IsContinuation(text[n])) ++n;
  return n;
}


int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

void SetAnsiCharCollationHandler(AnsiCharCollationHandler handler) { charCollationHandler = handler; }
AnsiCharCollationHandler GetAnsiCharCollationHandler() { return charCollationHandler; }
void SetAnsiCharCaseFoldingHandler(AnsiCharCaseFoldingHandler handler) { charCaseFoldingHandler = handler; }
AnsiCharCaseFoldingHandler GetAnsiCharCaseFoldingHandler() { return charCaseFoldingHandler; }

// ---- construction ------------------------------------------------------------------------------

void AnsiChar::FromText(const char* text) {
  memset(bytes_, 0, sizeof(bytes_));
  unsigned n = SequenceLen(text);
  // Seven bytes is the limit because the eighth must stay NUL for GetStr; a longer run is dropped
  // whole, not cut.
  if (n == 0 || n > 7) return;
  if (n == 1 && IsLead(text[0])) return;  // a double-byte lead byte that the text ends after
  memcpy(bytes_, text, n);
}

AnsiChar::AnsiChar(const AnsiStr& text) { FromText(text.GetStr()); }
AnsiChar::AnsiChar(const char* text) { FromText(text); }

AnsiChar::AnsiChar(char c) : bytes_{} {
  if (c != 0 && !IsLead(c)) bytes_[0] = c;
}

void AnsiChar::FromUnit(UINT codePage, char16_t unit) {
  memset(bytes_, 0, sizeof(bytes_));
  if (unit == 0) return;
  BOOL usedDefault = FALSE;
  // WideCharToMultiByte fails for UTF-7 and UTF-8 when it is given a used-default pointer, so
  // those pages get null and usedDefault stays FALSE.
  LPBOOL used = codePage == CP_UTF7 || codePage == CP_UTF8 ? nullptr : &usedDefault;
  int n = WideCharToMultiByte(codePage, 0, &unit, 1, bytes_, sizeof(bytes_), nullptr, used);
  // The source length of 1 leaves out a terminator, so the NUL is written here. U+20AC gives n = 3
  // in UTF-8 and 1 in page 1252; 0 is a failed conversion, and 8 would leave no room for the NUL.
  if (n >= 1 && n <= 7) {
    bytes_[n] = 0;
    // Success also overwrites the thread's last error, with ERROR_SUCCESS or the mark that a
    // default character was substituted. A NUL unit returns earlier and leaves the last error
    // alone.
    SetLastError(usedDefault ? ERROR_NO_UNICODE_TRANSLATION : ERROR_SUCCESS);
  } else {
    memset(bytes_, 0, sizeof(bytes_));
  }
}

AnsiChar::AnsiChar(char16_t unit) { FromUnit(CP_UTF8, unit); }
AnsiChar::AnsiChar(unsigned short unit) { FromUnit(CP_UTF8, static_cast<char16_t>(unit)); }
AnsiChar::AnsiChar(const char16_t* text) { FromUnit(CP_UTF8, text != nullptr ? text[0] : 0); }
AnsiChar::AnsiChar(const unsigned short* text) { FromUnit(CP_UTF8, text != nullptr ? text[0] : 0); }
AnsiChar::AnsiChar(bool, UINT codePage, char16_t unit) { FromUnit(codePage, unit); }
AnsiChar::AnsiChar(bool, UINT codePage, unsigned short unit) { FromUnit(codePage, static_cast<char16_t>(unit)); }
AnsiChar::AnsiChar(bool, UINT codePage, const char16_t* text) { FromUnit(codePage, text != nullptr ? text[0] : 0); }
AnsiChar::AnsiChar(bool, UINT codePage, const unsigned short* text) {
  FromUnit(codePage, text != nullptr ? text[0] : 0);
}

unsigned AnsiChar::GetLen() const {
  if (bytes_[0] == 0) return 0;
  if (bytes_[1] == 0) return 1;
  return static_cast<unsigned>(strnlen(bytes_, 7));
}

// ---- classes -----------------------------------------------------------------------------------

namespace {

// The cast keeps bytes from 0x80 up positive; the C class functions are undefined for negative
// values other than EOF.
int FirstByte(const char* bytes) { return static_cast<unsigned char>(bytes[0]); }

}  // namespace

bool AnsiChar::IsAlpha() const {
  int b = FirstByte(bytes_);
  return b < 0x80 ? isalpha(b) != 0 : IsCharAlphaA(bytes_[0]) != FALSE;
}

bool AnsiChar::IsAlphaNumeric() const {
  int b = FirstByte(bytes_);
  return b < 0x80 ? isalnum(b) != 0 : IsCharAlphaNumericA(bytes_[0]) != FALSE;
}

bool AnsiChar::IsCntrl() const {
  int b = FirstByte(bytes_);
  return b < 0x80 && iscntrl(b) != 0;
}

bool AnsiChar::IsGraph() const {
  int b = FirstByte(bytes_);
  // The length test belongs to the branch for 0x80 and up. There a multi-byte character is graphic
  // whatever the tables say of its first byte, while a single byte must be a letter or digit.
  return b < 0x80 ? isgraph(b) != 0 : IsCharAlphaNumericA(bytes_[0]) != FALSE || GetLen() > 1;
}

bool AnsiChar::IsHexNumeric() const {
  int b = FirstByte(bytes_);
  return b < 0x80 && isxdigit(b) != 0;
}

bool AnsiChar::IsLower() const {
  int b = FirstByte(bytes_);
  return b < 0x80 ? islower(b) != 0 : IsCharLowerA(bytes_[0]) != FALSE;
}

bool AnsiChar::IsNumeric() const {
  int b = FirstByte(bytes_);
  return b < 0x80 && isdigit(b) != 0;
}

bool AnsiChar::IsPrint() const {
  int b = FirstByte(bytes_);
  return b < 0x80 ? isprint(b) != 0 : IsCharAlphaNumericA(bytes_[0]) != FALSE || GetLen() > 1;
}

bool AnsiChar::IsPunct() const {
  int b = FirstByte(bytes_);
  return b < 0x80 && ispunct(b) != 0;
}

bool AnsiChar::IsSpace() const {
  int b = FirstByte(bytes_);
  return b < 0x80 && isspace(b) != 0;
}

bool AnsiChar::IsUpper() const {
  int b = FirstByte(bytes_);
  return b < 0x80 ? isupper(b) != 0 : IsCharUpperA(bytes_[0]) != FALSE;
}

AnsiChar& AnsiChar::ToLower() {
  if (bytes_[0] != 0) UTF8CharLowerA(bytes_);
  return *this;
}

AnsiChar& AnsiChar::ToUpper() {
  if (bytes_[0] != 0) UTF8CharUpperA(bytes_);
  return *this;
}

// ---- statics -----------------------------------------------------------------------------------

unsigned AnsiChar::GetMaxLen() { return static_cast<unsigned>(MB_CUR_MAX); }

const char* AnsiChar::GetNext(const char* p) {
  if (p == nullptr || *p == 0) return p;
  ++p;
  while (IsContinuation(*p)) ++p;
  return p;
}

bool AnsiChar::IsValid(const char* p) {
  if (p == nullptr) return false;
  return !(IsLead(p[0]) && p[1] == 0);
}

bool AnsiChar::IsValid(const char* p, unsigned n) {
  if (p == nullptr) return false;
  if (n == 0) return true;
  // p[1] is read only when n is at least 2, so a counted buffer of one byte is not read past its
  // end.
  return !(IsLead(p[0]) && (n < 2 || p[1] == 0));
}

bool AnsiChar::IsEqual(const char* a, const char* b) {
  unsigned n = SequenceLen(a);
  // Null and the empty text both have length 0 and so are equal; the n == 0 test keeps null
  // pointers from memcmp.
  return n == SequenceLen(b) && (n == 0 || memcmp(a, b, n) == 0);
}

int AnsiChar::Compare(char a, char b) { return Compare(a, b, false); }

int AnsiChar::Compare(char a, char b, bool ignoreCase) {
  if (AnsiCharCollationHandler handler = charCollationHandler) return handler(a, b, ignoreCase);
  int result = Internal::FromCollation(UTF8CompareStringA(Internal::CollationLocale(), ignoreCase ? NORM_IGNORECASE : 0, &a, 1, &b, 1));
  // 2 is the one value that sends the call on to the byte comparison; the others are final.
  if (result != 2) return result;
  // tolower takes the byte as unsigned, but the order is that of signed char: 0xE9 is -23 here and
  // comes before 'a', which is 97.
  signed char x = static_cast<signed char>(ignoreCase ? tolower(static_cast<unsigned char>(a)) : a);
  signed char y = static_cast<signed char>(ignoreCase ? tolower(static_cast<unsigned char>(b)) : b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int AnsiChar::Compare(const char* a, const char* b) { return Compare(a, b, false); }

int AnsiChar::Compare(const char* a, const char* b, bool ignoreCase) {
  const char* x = a != nullptr ? a : "";
  const char* y = b != nullptr ? b : "";
  int result = Internal::FromCollation(UTF8CompareStringA(Internal::CollationLocale(), ignoreCase ? NORM_IGNORECASE : 0, x,
                                                SequenceLen(x), y, SequenceLen(y)));
  if (result != 2) return result;
  // strcasecmp promises only the sign of its result, so Sign brings it to -1, 0 or 1.
  return ignoreCase ? Sign(strcasecmp(x, y)) : AnsiStr::CompareFast(x, y);
}

}  // namespace QivGuiBase
