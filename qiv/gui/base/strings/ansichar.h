// AnsiChar: one 8-bit character held inline, a UTF-8 sequence (or one byte of an 8-bit code page) of
// at most 7 bytes and its NUL in a fixed 8-byte value. A NUL first byte is the empty character.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class AnsiStr;
class WideStr;
class WideChar;

class QIVGUI_API AnsiChar {
 public:
  AnsiChar() : bytes_{} {}
  // The first character of the text; empty for an empty text, a sequence longer than 7 bytes or a
  // double-byte lead byte that the text ends after.
  AnsiChar(const AnsiStr& text);
  AnsiChar(const char* text);
  // That byte; empty for NUL and for a double-byte lead byte.
  AnsiChar(char c);
  // One UTF-16 code unit in UTF-8; text forms take the first unit of the text.
  AnsiChar(char16_t unit);
  AnsiChar(unsigned short unit);
  AnsiChar(const char16_t* text);
  AnsiChar(const unsigned short* text);
  // One UTF-16 code unit in the code page; the bool only selects these forms.
  AnsiChar(bool, UINT codePage, char16_t unit);
  AnsiChar(bool, UINT codePage, unsigned short unit);
  AnsiChar(bool, UINT codePage, const char16_t* text);
  AnsiChar(bool, UINT codePage, const unsigned short* text);

  AnsiChar& operator=(const AnsiStr& text) { return *this = AnsiChar(text); }
  AnsiChar& operator=(const char* text) { return *this = AnsiChar(text); }
  AnsiChar& operator=(char c) { return *this = AnsiChar(c); }
  AnsiChar& operator=(char16_t unit) { return *this = AnsiChar(unit); }
  AnsiChar& operator=(unsigned short unit) { return *this = AnsiChar(unit); }
  AnsiChar& operator=(const char16_t* text) { return *this = AnsiChar(text); }
  AnsiChar& operator=(const unsigned short* text) { return *this = AnsiChar(text); }

  const char* GetStr() const { return bytes_; }
  operator const char*() const { return bytes_; }
  // 0 for the empty character, 1 when the second byte is NUL, else the bytes up to the NUL.
  unsigned GetLen() const;
  bool IsEmpty() const { return bytes_[0] == 0; }

  // Classification by the first byte: below 0x80 the C character classes, above through the
  // system's character tables. The empty character is a control character and nothing else.
  bool IsAlpha() const;
  bool IsAlphaNumeric() const;
  bool IsCntrl() const;
  bool IsGraph() const;
  bool IsHexNumeric() const;
  bool IsLower() const;
  bool IsNumeric() const;
  bool IsPrint() const;
  bool IsPunct() const;
  bool IsSpace() const;
  bool IsUpper() const;

  // In place; a character whose mapped form has another byte count stays as it is.
  AnsiChar& ToLower();
  AnsiChar& ToUpper();

  static unsigned GetMaxLen();
  static const char* GetNext(const char* p);
  static bool IsValid(const char* p);
  static bool IsValid(const char* p, unsigned n);
  // Whether the first characters of the texts have the same bytes.
  static bool IsEqual(const char* a, const char* b);
  static bool IsDifferent(const char* a, const char* b) { return !IsEqual(a, b); }
  static bool IsEqual(char a, char b) { return a == b; }
  static int Compare(char a, char b);
  static int Compare(char a, char b, bool ignoreCase);
  static int Compare(const char* a, const char* b);
  static int Compare(const char* a, const char* b, bool ignoreCase);

 private:
  void FromUnit(UINT codePage, char16_t unit);
  void FromText(const char* text);

  char bytes_[8];

  // ---- UTF-16 held in the wide types (WideChar, WideStr) ----
 public:
  AnsiChar(const WideChar& c);
  AnsiChar(const WideStr& text);
  AnsiChar(bool, UINT codePage, const WideChar& c);
  AnsiChar(bool, UINT codePage, const WideStr& text);
  AnsiChar& operator=(const WideChar& c) { return *this = AnsiChar(c); }
  AnsiChar& operator=(const WideStr& text) { return *this = AnsiChar(text); }
};

static_assert(sizeof(AnsiChar) == 8, "an AnsiChar is 8 bytes");

// Process-wide handlers for single 8-bit characters: plain pointers, set at start-up. The collation
// handler decides Compare(char, char); the case-folding handler is only stored.
typedef int (*AnsiCharCollationHandler)(char a, char b, bool ignoreCase);
typedef char (*AnsiCharCaseFoldingHandler)(char c, bool upper);
QIVGUI_API void SetAnsiCharCollationHandler(AnsiCharCollationHandler handler);
QIVGUI_API AnsiCharCollationHandler GetAnsiCharCollationHandler();
QIVGUI_API void SetAnsiCharCaseFoldingHandler(AnsiCharCaseFoldingHandler handler);
QIVGUI_API AnsiCharCaseFoldingHandler GetAnsiCharCaseFoldingHandler();

}  // namespace QivGuiBase
