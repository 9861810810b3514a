// printf-style formatting into an AnsiStr, with sequential ("%s") or numbered ("%2$s") arguments.
//
// The engine is the library's own; it follows the Windows conventions of the suite, not those of the
// C library:
//   - long is 32 bits: %ld, %lu, %lx take a LONG or DWORD, as does %I32d; %lld, %I64d, %qd, %Ld,
//     %jd, %zd, %td and a bare %Id take 64 bits. %hd and %hhd cut the value to 16 bits, %I16d to 16
//     and %I8d to 8; any other size after I takes no argument and writes nothing.
//   - %s and %c take 8-bit text and a byte; %ls, %S, %lc, %C take UTF-16 (char16_t) text and a UTF-16
//     unit, written as UTF-8 (a lone surrogate becomes U+FFFD). %hs, %hS, %hc, %hC are 8-bit.
//     Width and precision of UTF-16 text count UTF-16 units, those of 8-bit text count bytes.
//   - %p writes "0x" and 16 upper-case hexadecimal digits; a null text pointer writes "(null)".
//   - %e, %E, %f, %g, %G take a double (no length, h or l). There is no %n, no %a.
//   - an unknown conversion character drops the '%' and what was read after it, and is itself
//     written as text; a final '%' writes nothing. Such a conversion takes no argument.
// A conversion whose text would be longer than 128 characters (or its width, when that is larger)
// writes "(error)" in its place; texts (%s, %ls) are never cut. A format that mixes numbered and
// sequential conversions, or is otherwise invalid, gives the empty string.
//
// Numbered arguments: every conversion of such a format names its argument ("%1$s"), and so does
// every '*' ("%1$*2$d"). Arguments may be used several times and in any order. In the va_list form
// the engine reads the arguments in their number order; a number that the format skips is read as
// one integer-sized argument, so skipping a floating-point argument is not supported there.
//
// Texts that come from outside the program (registry overrides of UI texts) must use the checked
// form, FmtArgs(format, {arguments...}): each argument carries its type, and a conversion whose type
// does not match the offered argument writes "(error)" in its place; a conversion whose argument
// was not offered writes nothing.
//
// The engine measures the whole text before it writes it into a string of its own, and reads each
// text argument under the exception filter, so a short format takes 1.2 to 1.6 times as long as
// snprintf into a buffer (bench/format_bench.cpp).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// One argument value.
union FmtValues {
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  double d;
  char c;
  char16_t wc;
  const void* p;
  const char* s;
  const char16_t* ws;
};
static_assert(sizeof(FmtValues) == 8, "one argument is one 8-byte value");

// The type of an argument, as the engine asks for it.
enum FmtType : unsigned {
  FmtTypeInt = 1,       // d, i with no length, h, hh, I8, I16
  FmtTypeLong = 2,      // d, i with l, I32
  FmtTypeHyper = 3,     // d, i with ll, q, L, j, t, z, I, I64
  FmtTypeUInt = 4,      // o, u, x, X as for FmtTypeInt; every width or precision '*'
  FmtTypeULong = 5,     // o, u, x, X as for FmtTypeLong
  FmtTypeUHyper = 6,    // o, u, x, X as for FmtTypeHyper
  FmtTypeDouble = 7,    // e, E, f, g, G with no length, h or l
  FmtTypeChar = 9,      // c, hc, hC
  FmtTypeWChar = 10,    // C, lc, lC
  FmtTypePointer = 11,  // p
  FmtTypeText = 12,     // s, hs, hS
  FmtTypeWText = 13,    // S, ls, lS
};

// Supplies argument `number` (from 1) as the type asked; false when it has none.
typedef bool (*FmtFetch)(unsigned number, unsigned type, FmtValues& value, const void* context);

// An argument with its type, for the checked form. Integers of 32 bits or less are one class, and
// 64-bit integers another; signedness may differ from the conversion's. %p accepts any pointer.
class FmtArg {
 public:
  FmtArg(int v) : type_(FmtTypeInt) { value_.i32 = v; }
  FmtArg(short v) : type_(FmtTypeInt) { value_.i32 = v; }
  FmtArg(signed char v) : type_(FmtTypeInt) { value_.i32 = v; }
  FmtArg(bool v) : type_(FmtTypeInt) { value_.i32 = v ? 1 : 0; }
  FmtArg(unsigned v) : type_(FmtTypeUInt) { value_.u32 = v; }
  FmtArg(unsigned short v) : type_(FmtTypeUInt) { value_.u32 = v; }
  FmtArg(unsigned char v) : type_(FmtTypeUInt) { value_.u32 = v; }
  FmtArg(long v) : type_(FmtTypeHyper) { value_.i64 = v; }
  FmtArg(long long v) : type_(FmtTypeHyper) { value_.i64 = v; }
  FmtArg(unsigned long v) : type_(FmtTypeUHyper) { value_.u64 = v; }
  FmtArg(unsigned long long v) : type_(FmtTypeUHyper) { value_.u64 = v; }
  FmtArg(double v) : type_(FmtTypeDouble) { value_.d = v; }
  FmtArg(char v) : type_(FmtTypeChar) {
    value_.u64 = 0;
    value_.c = v;
  }
  FmtArg(char16_t v) : type_(FmtTypeWChar) {
    value_.u64 = 0;
    value_.wc = v;
  }
  FmtArg(const char* v) : type_(FmtTypeText) { value_.s = v; }
  FmtArg(const char16_t* v) : type_(FmtTypeWText) { value_.ws = v; }
  FmtArg(const AnsiStr& v) : type_(FmtTypeText) { value_.s = v.GetStr(); }
  FmtArg(const void* v) : type_(FmtTypePointer) { value_.p = v; }
  FmtArg(decltype(nullptr)) : type_(FmtTypePointer) { value_.p = nullptr; }

  unsigned GetType() const { return type_; }
  const FmtValues& GetValue() const { return value_; }

 private:
  unsigned type_;
  FmtValues value_;
};

// The formatted text; the empty string for a null or invalid format.
QIVGUI_API AnsiStr FmtArgs(const char* format, ...);
QIVGUI_API AnsiStr FmtList(const char* format, va_list arguments);
// Values through the caller's callback; a false answer leaves the conversion empty.
QIVGUI_API AnsiStr FmtList(const char* format, FmtFetch fetch, const void* context);
// The checked form: see the head of this file.
QIVGUI_API AnsiStr FmtList(const char* format, const FmtArg* arguments, unsigned count);
inline AnsiStr FmtArgs(const char* format, std::initializer_list<FmtArg> arguments) {
  return FmtList(format, arguments.begin(), static_cast<unsigned>(arguments.size()));
}

// The whole format into out, which must not need more than bound bytes: otherwise, and for an
// invalid format, out becomes "(error)" and the result is false. No per-conversion bound applies.
// When out cannot be allocated it is empty and the result is false.
QIVGUI_API bool FmtBounded(AnsiStr& out, unsigned bound, const char* format, ...);
QIVGUI_API bool qivvsnprintf(AnsiStr& out, unsigned bound, const char* format, va_list arguments);

}  // namespace QivGuiBase
