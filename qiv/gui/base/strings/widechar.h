// WideChar: one UTF-16 code unit with conversion from 8-bit characters, classification, comparison
// and case mapping; and the process-wide handlers through which a program replaces how wide
// characters and strings are compared and case-folded, and hears of thread-locale changes.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class AnsiStr;
class AnsiChar;
class WideStr;

class QIVGUI_API WideChar {
 public:
  WideChar() : unit_(0) {}
  WideChar(char16_t unit) : unit_(unit) {}
  // The first code unit of the string; 0 for the empty string.
  WideChar(const WideStr& text);
  // The first UTF-8 character. A character outside the basic plane needs two code units and gives 0,
  // as does text that is not UTF-8.
  WideChar(const AnsiChar& c);
  WideChar(const AnsiStr& text);
  WideChar(const char* text);
  WideChar(char c);
  // From a code page; the bool only selects these forms.
  WideChar(bool, UINT codePage, const AnsiChar& c);
  WideChar(bool, UINT codePage, const AnsiStr& text);
  WideChar(bool, UINT codePage, const char* text);
  WideChar(bool, UINT codePage, char c);

  WideChar& operator=(char16_t unit) {
    unit_ = unit;
    return *this;
  }
  WideChar& operator=(const WideStr& text) { return *this = WideChar(text); }
  WideChar& operator=(const AnsiChar& c) { return *this = WideChar(c); }
  WideChar& operator=(const AnsiStr& text) { return *this = WideChar(text); }
  WideChar& operator=(const char* text) { return *this = WideChar(text); }
  WideChar& operator=(char c) { return *this = WideChar(c); }

  char16_t GetChar() const { return unit_; }
  operator char16_t() const { return unit_; }
  bool IsEmpty() const { return unit_ == 0; }

  // Below 0x80 the C locale's character classes; from 0x80 on the system's tests where there is one.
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

  // The system's case mapping of the unit, in place.
  WideChar& ToLower();
  WideChar& ToUpper();

  // −1, 0 or 1 (a collation handler's answer is returned as it is). The text forms compare the first
  // code units; a null text counts as 0.
  static int Compare(char16_t a, char16_t b);
  static int Compare(char16_t a, char16_t b, bool ignoreCase);
  static int Compare(const char16_t* a, const char16_t* b);
  static int Compare(const char16_t* a, const char16_t* b, bool ignoreCase);

 private:
  char16_t unit_;
};

static_assert(sizeof(WideChar) == 2, "a WideChar is one code unit");

// The process-wide handlers: plain pointers, installed at start-up before other threads rely on
// them, read without a lock. Null removes a handler. The collation handlers decide the comparisons
// of WideChar and WideStr while they are set; the case-folding handlers are only kept for the
// programs that read them back (the library's case mapping is always the system's). The locale
// handler is told the name of a thread locale after it was set, or the empty text when the thread
// went back to the user default.
typedef char16_t (*WideCharCaseFoldingHandler)(char16_t c, bool upper);
typedef int (*WideCharCollationHandler)(char16_t a, char16_t b, bool ignoreCase);
typedef void (*WideStrCaseFoldingHandler)(char16_t* text, bool upper);
// counted is false with n 0 for whole texts, true with the code-unit limit for NCompare.
typedef int (*WideStrCollationHandler)(const char16_t* a, const char16_t* b, unsigned n, bool counted,
                                       bool ignoreCase);
typedef void (*LocaleChangedHandler)(const char* localeName);

QIVGUI_API void SetWideCharCaseFoldingHandler(WideCharCaseFoldingHandler handler);
QIVGUI_API WideCharCaseFoldingHandler GetWideCharCaseFoldingHandler();
QIVGUI_API void SetWideCharCollationHandler(WideCharCollationHandler handler);
QIVGUI_API WideCharCollationHandler GetWideCharCollationHandler();
QIVGUI_API void SetWideStrCaseFoldingHandler(WideStrCaseFoldingHandler handler);
QIVGUI_API WideStrCaseFoldingHandler GetWideStrCaseFoldingHandler();
QIVGUI_API void SetWideStrCollationHandler(WideStrCollationHandler handler);
QIVGUI_API WideStrCollationHandler GetWideStrCollationHandler();
QIVGUI_API void SetLocaleChangedHandler(LocaleChangedHandler handler);
QIVGUI_API LocaleChangedHandler GetLocaleChangedHandler();

}  // namespace QivGuiBase
