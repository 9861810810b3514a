// Number: the library's exact decimal number, kept as decimal text.
//
// The text is held in one shared AnsiStr body; copies share it and every operation builds a new one,
// so a text that another Number or AnsiStr holds is never changed. Sums, differences and products
// are exact; quotients carry at least 32 significant digits, rounded half up in the last one.
//
// Normal form, given by every constructor and operator: an optional "-", the integer digits without
// leading zeros ("0" below one), and, when the fraction is not zero, "." and the fraction digits
// without trailing zeros; zero is "0". Only the decimal reader keeps the sign of "-0". Round and
// Trunc may leave trailing fraction zeros ("1.20"); such texts compare by their text.
//
// The empty number (no text) stands for no valid value: invalid text and non-finite doubles give it,
// and any operation with an empty side yields it. Division by zero raises the floating-point
// divide-by-zero signal (SIGFPE); when a handler lets the program continue, the value is unchanged,
// and without one the process ends.
#pragma once

#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class Number;

// The normal form of a plain decimal text: white space, an optional "+" or "-" and white space,
// digits, optionally "." and digits, white space. Anything else, and a null or empty text, gives the
// empty number. The sign of a "-" is kept even when no digit but zero follows ("-0").
QIVGUI_API void Str2Representation(Number& number, const AnsiStr& text);

// The number of value's 15 most significant digits, rounded; the empty number for a NaN or an
// infinity, and also, with the thread's last error set, when the digits cannot be had.
QIVGUI_API void Double2Representation(Number& number, double value);

// Reads a number with a fraction, as Str2Double does (signs, the locale's thousands and decimal
// separators and the alternative decimal point, the end pointer and the results 0, -1 and -2), into
// an exact Number: at most maxDigits integer digits and a fraction rounded half away from zero to
// maxDecimals decimals, both bounds counting at most 24. The result is in normal form. value may be
// null; it is 0 unless the result is 0, except that after -2 for text following the number it holds
// the number's magnitude.
QIVGUI_API int Str2Number(const char* text, const char** end, Number* value, bool allowSign, unsigned maxDigits,
                          unsigned maxDecimals);

class QIVGUI_API Number {
 public:
  Number() = default;
  // Parsed by Str2Representation: empty for a null, empty or non-decimal text.
  Number(const AnsiStr& text);
  Number(int value);
  Number(int64_t value);
  // The value's 15 most significant digits; empty for a NaN or an infinity.
  Number(double value);

  Number& operator=(const AnsiStr& text);
  Number& operator=(int value);
  Number& operator=(int64_t value);
  Number& operator=(double value);

  Number& operator+=(const Number& other);
  Number& operator+=(const AnsiStr& text);
  Number& operator+=(int value);
  Number& operator+=(int64_t value);
  Number& operator+=(double value);
  Number& operator-=(const Number& other);
  Number& operator-=(const AnsiStr& text);
  Number& operator-=(int value);
  Number& operator-=(int64_t value);
  Number& operator-=(double value);
  Number& operator*=(const Number& other);
  Number& operator*=(const AnsiStr& text);
  Number& operator*=(int value);
  Number& operator*=(int64_t value);
  Number& operator*=(double value);
  Number& operator/=(const Number& other);
  Number& operator/=(const AnsiStr& text);
  Number& operator/=(int value);
  Number& operator/=(int64_t value);
  Number& operator/=(double value);
  Number& operator++() { return *this += 1; }
  Number& operator--() { return *this -= 1; }

  Number& Abs();
  // Zero and the empty number stay as they are.
  Number& Chs();
  // Times ten to the power k: the decimal point moves.
  Number& Pow(int k);
  // To n fraction digits, halves away from zero; a value cut without rounding up keeps the zeros
  // of its kept fraction (1.2049 gives 1.20).
  Number& Round(unsigned n);
  // Cut to n fraction digits without rounding; kept zeros stay (0.001 gives 0.00).
  Number& Trunc(unsigned n);

  // -1, 0 or 1. Negative texts sort below the others; then the longer integer part is the larger,
  // and texts with integer parts of the same length compare byte by byte, a text that ends first
  // being the smaller. The empty number sorts between the negative and the other values.
  static int Compare(const Number& a, const Number& b);

  // The nearest double, "." read as the decimal point whatever the locale; 0 for the empty number.
  double GetValue() const;

  const AnsiStr& GetStr() const { return text_; }
  bool IsEmpty() const { return text_.IsInvalid(); }

 private:
  Number& AddInteger(int64_t value, bool subtract);
  Number& MultiplyInteger(int64_t value);
  Number& DivideInteger(int64_t value);

  friend void Str2Representation(Number& number, const AnsiStr& text);
  friend void Double2Representation(Number& number, double value);
  friend int Str2Number(const char* text, const char** end, Number* value, bool allowSign, unsigned maxDigits,
                        unsigned maxDecimals);

  AnsiStr text_;
};

inline bool operator<(const Number& a, const Number& b) { return Number::Compare(a, b) < 0; }
inline bool operator>(const Number& a, const Number& b) { return Number::Compare(a, b) > 0; }

}  // namespace QivGuiBase
