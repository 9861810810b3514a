// The format engine: conversions, numbered arguments, bounds, the callback and the checked form.
#include "qiv/gui/base/strings/format.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plat/types.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArg;
using QivGuiBase::FmtArgs;
using QivGuiBase::FmtList;
using QivGuiBase::FmtValues;

// The conversion goes through a zero-terminated pointer, so a comparison sees the text only up to
// its first zero byte. Tests that care about the stored length ask GetLen instead.
std::string S(const AnsiStr& text) { return std::string(text.GetStr()); }

// The call is wrapped in a function so that it runs inside the checking loop, and so that a
// temporary argument, such as the 300-character std::string of one row, lives until the formatting
// call has returned.
struct Case {
  const char* name;
  std::function<AnsiStr()> format;
  std::string expected;
};

// The top byte is zero on purpose: the expected text 0x00ABCDEF12345678 shows that leading zeros
// are kept. With its prefix the text has 18 characters, so %20p adds two spaces.
const void* const kPointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x00ABCDEF12345678ull));

// Some expected values need arithmetic. 70000 is 65536 + 4464, so %hd prints 4464; 40000 - 65536
// is -25536; 300 - 256 is 44 for %I8d. 2.25 lies exactly between 2.2 and 2.3 and goes to the even
// digit, 2.2. In "%.2ls" the two units allowed end in the middle of the surrogate pair, so only
// "a" is written.
TEST(FmtArgs, FormatsTheCasesOfTheTable) {
  // The rows around the 128-character bound belong together: "%.150d" has no width and is refused,
  // "%200d" raises the bound to 200 by its width, and "%150.140d" gets 150, so its 140 digits fit
  // behind ten spaces.
  const Case cases[] = {
      {"text and number", [] { return FmtArgs("%d-%s", 5, "ab"); }, "5-ab"},
      {"numbered swap", [] { return FmtArgs("%2$s %1$s", "a", "b"); }, "b a"},
      {"numbered twice", [] { return FmtArgs("%1$s %1$s", "x"); }, "x x"},
      {"numbered then plain", [] { return FmtArgs("%1$s %s", "a", "b"); }, ""},
      {"plain then numbered", [] { return FmtArgs("%s %1$s", "a", "b"); }, ""},
      {"numbered other types", [] { return FmtArgs("%2$d %1$s|%3$5.1f", "a", 5, 2.25); }, "5 a|  2.2"},
      {"numbered gap", [] { return FmtArgs("%3$s", 1, 2, "c"); }, "c"},
      {"numbered width", [] { return FmtArgs("%1$*2$d|%1$-*2$d|", 7, 4); }, "   7|7   |"},
      {"numbered precision", [] { return FmtArgs("%2$.*1$f", 2, 3.14159); }, "3.14"},
      {"number zero", [] { return FmtArgs("%0$s", "a"); }, ""},
      {"plain star in numbered", [] { return FmtArgs("%1$*d", 1, 2); }, ""},
      {"numbered star in plain", [] { return FmtArgs("%*1$d", 1, 2); }, ""},
      {"width too large", [] { return FmtArgs("%99999999999d", 1); }, ""},
      {"null format", [] { return FmtArgs(nullptr); }, ""},
      {"fixed", [] { return FmtArgs("%5.2f", 3.14159); }, " 3.14"},
      {"hex", [] { return FmtArgs("%x %X %08X", 255, 255, 255); }, "ff FF 000000FF"},
      {"short", [] { return FmtArgs("%hd", 70000); }, "4464"},
      {"short with width", [] { return FmtArgs("%6hd|%hu|%hd", 70000, 70000, 40000); }, "  4464|4464|-25536"},
      {"char length like short", [] { return FmtArgs("%hhd", 70000); }, "4464"},
      {"null text", [] { return FmtArgs("%s", static_cast<const char*>(nullptr)); }, "(null)"},
      {"null text width",
       [] { return FmtArgs("[%8s][%.2s]", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)); },
       "[  (null)][(n]"},
      {"null pointer", [] { return FmtArgs("%p", static_cast<const void*>(nullptr)); }, "0x0000000000000000"},
      {"pointer", [] { return FmtArgs("%p|%20p", kPointer, kPointer); }, "0x00ABCDEF12345678|  0x00ABCDEF12345678"},
      {"wide text", [] { return FmtArgs("%ls", u"\u00e9"); }, "\xC3\xA9"},
      {"wide text as S", [] { return FmtArgs("%S|%lS", u"\u00e9", u"x"); }, "\xC3\xA9|x"},
      {"wide char", [] { return FmtArgs("%lc%C", u'\u00e9', u'z'); }, "\xC3\xA9z"},
      {"wide null", [] { return FmtArgs("%ls", static_cast<const char16_t*>(nullptr)); }, "(null)"},
      {"wide pair", [] { return FmtArgs("%ls", u"a\U0001F600"); }, "a\xF0\x9F\x98\x80"},
      {"wide lone surrogate", [] { return FmtArgs("%ls", u"\xD800x"); }, "\xEF\xBF\xBDx"},
      {"wide precision counts units", [] { return FmtArgs("%.3ls|%.2ls|", u"abcdef", u"a\U0001F600"); }, "abc|a|"},
      {"wide width counts units", [] { return FmtArgs("[%4ls][%-3ls]", u"\u00e9", u"\u00e9"); },
       "[   \xC3\xA9][\xC3\xA9  ]"},
      {"narrow forms with h", [] { return FmtArgs("%hs%hS%hc%hC", "a", "b", 'c', 'd'); }, "abcd"},
      {"long fixed too long", [] { return FmtArgs("%.200f", 1e300); }, "(error)"},
      {"long fixed within bound", [] { return FmtArgs("%.100f", 1.0); }, "1." + std::string(100, '0')},
      {"precision too long", [] { return FmtArgs("%.150d", 5); }, "(error)"},
      {"width sets the bound", [] { return FmtArgs("%200d", 5); }, std::string(199, ' ') + "5"},
      {"width above the bound's floor", [] { return FmtArgs("%150.140d", 5); },
       std::string(10, ' ') + std::string(139, '0') + "5"},
      {"largest precisions",
       [] {
         // Adding a sign, a point or an exponent to 2147483647 would overflow a signed 32-bit
         // length, so these conversions must be refused without such a sum. For %s the precision
         // is only an upper limit on what is read, which is why "ab" comes out whole. The '#' on
         // %g matters: it keeps the trailing zeros and so makes the text too long, while the next
         // row, without it, drops them and fits.
         return FmtArgs("%.2147483647f|%.2147483647e|%#.2147483647g|%.2147483647d|%.2147483647s", 1.0, 1.0, 1.0, 5,
                        "ab");
       },
       "(error)|(error)|(error)|(error)|ab"},
      {"largest precision of g keeps the exact digits",
       [] { return FmtArgs("%.2147483647g", 0.1); },
       "0.1000000000000000055511151231257827021181583404541015625"},
      {"text is never cut", [] { return FmtArgs("%s", std::string(300, 'a').c_str()); }, std::string(300, 'a')},
      {"unknown conversion", [] { return FmtArgs("%y|%.f|%5k|%d", 3); }, "y|.f|k|3"},
      {"n is no conversion", [] { return FmtArgs("%n%d", 3); }, "n3"},
      {"final percent", [] { return FmtArgs("abc%"); }, "abc"},
      {"percent", [] { return FmtArgs("100%% %%%d%%", 5); }, "100% %5%"},
      {"long is 32 bits",
       [] {
         // The casts give the arguments the 32-bit width that these conversions read. A plain long
         // has 64 bits on 64-bit Unix systems and would not match.
         return FmtArgs("%ld|%lu|%lX", static_cast<LONG>(-5), static_cast<DWORD>(0xFFFFFFFFu),
                        static_cast<DWORD>(0xBEEF));
       },
       "-5|4294967295|BEEF"},
      {"64 bits",
       [] {
         // Each argument has to be 64 bits wide, hence the ll suffixes and the size_t. An int in a
         // variable argument list is not widened for the conversion that reads it.
         return FmtArgs("%lld|%llu|%I64d|%Id|%qx|%zu|%jd", -1234567890123ll, ~0ull, -5ll, 6ll, 255ll, size_t{7}, 8ll);
       },
       "-1234567890123|18446744073709551615|-5|6|ff|7|8"},
      {"sized 32 and smaller", [] { return FmtArgs("%I32d|%I16u|%I8d|%I8u", -5, 70000, 300, 300); }, "-5|4464|44|44"},
      {"unknown size takes nothing", [] { return FmtArgs("%I7d|%Lf|%lp|%d", 5); }, "|||5"},
      {"signs", [] { return FmtArgs("%+d|% d|%+d|%+u", 5, 5, -5, 5u); }, "+5| 5|-5|5"},
      {"widths", [] { return FmtArgs("[%5d][%-5d][%05d][%-05d]", 42, 42, -42, 42); }, "[   42][42   ][-0042][42   ]"},
      {"precisions", [] { return FmtArgs("[%.3d][%.0d][%08.3d][%.0x]", 7, 0, 7, 0); }, "[007][][     007][]"},
      {"alternate forms", [] { return FmtArgs("%#x|%#X|%#x|%#o|%#o|%#.0o|%#.3o", 255, 255, 0, 8, 0, 0, 8); },
       "0xff|0XFF|0|010|0|0|010"},
      {"unsigned of negative", [] { return FmtArgs("%u|%o", -1, 8); }, "4294967295|10"},
      {"star width", [] { return FmtArgs("[%*d][%-*d][%*d][%.*f]", 4, 7, 3, 7, -3, 7, 2, 3.14159); },
       "[   7][7  ][7  ][3.14]"},
      {"scientific", [] { return FmtArgs("%e|%E|%.0e|%#.0e", 12345.678, 12345.678, 12345.0, 12345.0); },
       "1.234568e+04|1.234568E+04|1e+04|1.e+04"},
      {"general", [] { return FmtArgs("%g|%g|%g|%g|%#g|%g|%G", 0.0001, 1e-5, 123456789.0, 100000.0, 1.0, 0.0, 1e-10); },
       "0.0001|1e-05|1.23457e+08|100000|1.00000|0|1E-10"},
      {"general rounding up to the next power", [] { return FmtArgs("%#g|%g", 999999.5, 999999.5); },
       "1.00000e+06|1e+06"},
      {"fixed forms", [] { return FmtArgs("%#.0f|%f|%010.3f|%+.1f|% .2f", 3.0, -0.0, -3.14159, 2.5, 1.0); },
       "3.|-0.000000|-00003.142|+2.5| 1.00"},
      {"infinite", [] { return FmtArgs("[%6f][%E][%-5f][%06f]", HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL); },
       "[   inf][-INF][inf  ][   inf]"},
      {"not a number", [] { return FmtArgs("%f|%F", std::numeric_limits<double>::quiet_NaN(), 1.0); }, "nan|F"},
      {"characters", [] { return FmtArgs("%c%c|%3c|%-3c|%c|", 'o', 'k', 'x', 'y', 0); }, "ok|  x|y  ||"},
      {"text widths", [] { return FmtArgs("%5s|%-5s|%.2s|%1$0.0s|", "ab", "ab", "abcdef"); }, ""},
      {"text widths sequential", [] { return FmtArgs("%5s|%-5s|%.2s|%.0s|", "ab", "ab", "abcdef", "x"); },
       "   ab|ab   |ab||"},
      {"zero precision numbered", [] { return FmtArgs("[%1$0.0s]", "x"); }, "[]"},
      {"one argument of two types", [] { return FmtArgs("%1$d %1$s", 5); }, "5 (error)"},
      {"one argument, compatible types", [] { return FmtArgs("%1$d %1$u %1$x", -1); }, "-1 4294967295 ffffffff"},
      {"utf-8 literal", [] { return FmtArgs("\xC3\xA9%d\xE2\x82\xAC", 1); },
       "\xC3\xA9"
       "1\xE2\x82\xAC"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the row's name
  // identifies the failing one.
  for (const Case& c : cases) EXPECT_EQ(S(c.format()), c.expected) << c.name;
}

// The digits of every floating-point form, against the C library's, which rounds exactly as well.
// A format that ends just before an unreadable page gives what its copy elsewhere gives: the search
// for the next conversion reads no byte past the page (the test faults otherwise).
TEST(FmtArgs, AFormatEndingAtAPageEdgeIsReadAsItsCopy) {
  // The page size comes from the system because mprotect works on whole pages, and a fixed number
  // could put the border in the wrong place.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* base = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, not with null. Everything below writes through this
  // address, so the test has to stop here.
  ASSERT_NE(base, MAP_FAILED);
  char* const first = static_cast<char*>(base);
  // The second page becomes unreadable, so one byte read beyond the first page ends the test with
  // a fault instead of passing unnoticed.
  ASSERT_EQ(mprotect(first + page, page, PROT_NONE), 0);
  // Each takes (const char*, const char*, unsigned, int) or a prefix of them.
  const char* const texts[] = {"Could not open [%s] in %s (0x%08lX) at line %d",
                               "[%s] [%-10s]",
                               "%s",
                               "%s%s",
                               "x%s y%s z%lX w%d",
                               "100%% of [%s]",
                               "no conversion at all",
                               "",
                               "[%s] and a literal tail of forty bytes or more, %%",
                               "%s 50%",
                               "%"};
  for (const char* text : texts) {
    const std::string copy = text;
    // The expected text comes from a copy in ordinary memory. Each call passes the same four
    // arguments, which is enough for the longest format; formats with fewer conversions leave the
    // rest unread.
    const std::string expected = S(FmtArgs(copy.c_str(), "file.docx", "C:\\Temp", 0x1234u, 42));
    // The variable after counts the bytes between the format's terminating zero and the end of the
    // page. At 0 the zero is the last readable byte; the other distances shift the alignment,
    // which matters to a search that reads several bytes at once.
    for (size_t after = 0; after < 40; ++after) {
      // Filling with '%' makes bytes outside the format look like conversions, so a search that
      // runs past the terminating zero but stays inside the page can change the result too.
      memset(first, '%', page);
      // With a page of 4096 bytes, the format "%s" and after = 0, the start is 4096 - 1 - 0 - 2 =
      // 4093: the two characters take 4093 and 4094, and the zero takes 4095.
      char* at = first + page - 1 - after - copy.size();
      memcpy(at, copy.c_str(), copy.size() + 1);
      ASSERT_EQ(S(FmtArgs(at, "file.docx", "C:\\Temp", 0x1234u, 42)), expected) << text << ", " << after;
    }
    // The engine's own parse (a floating-point conversion is not the short run's) reads the same way.
    const std::string engine = copy + " %.1f";
    // Of these formats, just the ones containing %d use up all four arguments. In the others the
    // added %.1f would come before 2.5 is next in turn, and would be matched with an argument of
    // another type.
    if (engine.find("%d") == std::string::npos) continue;
    const std::string engineExpected = S(FmtArgs(engine.c_str(), "file.docx", "C:\\Temp", 0x1234u, 42, 2.5));
    for (size_t after = 0; after < 40; ++after) {
      memset(first, '%', page);
      // The size is now that of the extended format, so the added " %.1f" is what touches the page
      // edge.
      char* at = first + page - 1 - after - engine.size();
      memcpy(at, engine.c_str(), engine.size() + 1);
      ASSERT_EQ(S(FmtArgs(at, "file.docx", "C:\\Temp", 0x1234u, 42, 2.5)), engineExpected) << engine << ", " << after;
    }
  }
  munmap(base, 2 * page);
}

TEST(FmtArgs, FloatingPointDigitsMatchAnExactFormatter) {
  // The values include the smallest and the largest finite double, an exact tie (0.5 under "%.0f"
  // goes to the even 0), and numbers such as 9.9999999 whose rounding carries into a new leading
  // digit.
  const double values[] = {0.0,
                           1.0,
                           -1.5,
                           0.1,
                           2.0 / 3.0,
                           123456.789,
                           1e-7,
                           9.9999999,
                           0.00001234,
                           5e-324,
                           1.7976931348623157e308,
                           1e21,
                           999999.5,
                           0.5,
                           1234567.0};
  const char* formats[] = {"%f",   "%.0f",  "%.3f", "%#.0f", "%e", "%.0e",    "%.12e",    "%E",  "%g",      "%.0g",
                           "%.1g", "%.10g", "%#g",  "%#.3g", "%G", "%+08.2f", "%-12.4e|", "% g", "%015.4G", "%.17g"};
  for (double value : values) {
    for (const char* format : formats) {
      // The C library writes "1.e+06" here, losing the zeros that '#' keeps; see the table.
      if (value == 999999.5 && strchr(format, '#') != nullptr) continue;
      // The longest text comes from the largest double under "%f": 309 digits, the point and 6
      // decimals, 316 characters, so 512 bytes hold each result without cutting it.
      char expected[512];
      int n = snprintf(expected, sizeof expected, format, value);
      ASSERT_GT(n, 0);
      std::string want(expected);
      // The C library has no limit per conversion, so its text is replaced where the engine
      // refuses. No width in these formats exceeds 128, so the bound stays at its floor.
      if (want.size() > 128) want = "(error)";
      EXPECT_EQ(S(FmtArgs(format, value)), want) << format << " of " << value;
    }
  }
}

// Flags, widths and precisions of the integer conversions, against the C library's, whose integer
// forms the suite's conventions share (with its own 64-bit length).
TEST(FmtArgs, IntegerLayoutsMatchTheCFormatter) {
  // Zero is here for the precision ".0", which writes no digits for it. The negative values show
  // their 64-bit two's complement under u, o, x and X: -1 becomes sixteen f digits under x.
  const long long values[] = {0, 1, -1, 7, 255, -255, 123456789, -2147483648ll, 9223372036854775807ll};
  // The pairs test which flag wins: '-' cancels '0', and '+' cancels the space. A '0' also loses
  // its effect once a precision is given, which the loops over the precisions cover.
  const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", "-#", "+ "};
  // The longest unpadded result is a 64-bit value in octal, 22 digits, or 23 with the leading zero
  // of '#'. Width 25 therefore pads in each combination, while the small widths are often
  // exceeded.
  const char* widths[] = {"", "1", "6", "12", "25"};
  const char* precisions[] = {"", ".0", ".1", ".5", ".20"};
  const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  for (long long value : values) {
    for (const char* flag : flags) {
      for (const char* width : widths) {
        for (const char* precision : precisions) {
          for (char conversion : conversions) {
            // Only the length differs between the two formats: "%-6.5I64x" is checked against
            // "%-6.5llx", with the same 64-bit argument.
            std::string ours = std::string("%") + flag + width + precision + "I64" + conversion;
            std::string theirs = std::string("%") + flag + width + precision + "ll" + conversion;
            char expected[128];
            snprintf(expected, sizeof expected, theirs.c_str(), value);
            EXPECT_EQ(S(FmtArgs(ours.c_str(), value)), expected) << ours << " of " << value;
          }
        }
      }
    }
  }
}

// Conversion 127 and the comma after it are still written, and the output ends there: conversions
// 128 to 130 leave neither a number nor a comma.
TEST(FmtArgs, ParsingStopsAtTheHundredAndTwentyEighthConversion) {
  std::string format;
  std::string expected;
  for (int i = 1; i <= 130; ++i) {
    format += "%d,";
    if (i <= 127) expected += std::to_string(i) + ",";
  }
  // The callback answers each request with its own number, so the test needs no call with 130
  // arguments, and a skipped or repeated argument would show in the text.
  auto fetch = [](unsigned number, unsigned, FmtValues& value, const void*) {
    value.i32 = static_cast<int32_t>(number);
    return true;
  };
  EXPECT_EQ(S(FmtList(format.c_str(), fetch, nullptr)), expected);
}

// The callback is asked for each '*' and value in order, with the type codes of the conversions.
TEST(FmtList, TheCallbackIsAskedInArgumentOrderWithTheTypes) {
  struct Request {
    unsigned number, type;
    // The defaulted comparison lets the two vectors of requests be compared directly; it needs
    // C++20.
    bool operator==(const Request&) const = default;
  };
  struct Log {
    std::vector<Request> requests;
  };
  // FmtFetch is a plain function pointer, so the lambda may capture nothing and the log has to
  // travel through the context. The cast removes a const that only the signature adds; the Log
  // objects themselves are not const.
  auto fetch = [](unsigned number, unsigned type, FmtValues& value, const void* context) {
    static_cast<Log*>(const_cast<void*>(context))->requests.push_back({number, type});
    // The answer depends on the type asked. Each '*' gets 3, so "%*.*f" prints 1.5 with width 3
    // and precision 3 as "1.500". The default 9 comes out as a tab under %c and %lc.
    switch (type) {
      case QivGuiBase::FmtTypeUInt: value.u32 = 3; return true;
      case QivGuiBase::FmtTypeText: value.s = "t"; return true;
      case QivGuiBase::FmtTypeDouble: value.d = 1.5; return true;
      // A refusal leaves this one conversion empty; the literal text around it and the later
      // conversions are still written.
      case QivGuiBase::FmtTypeWText: return false;
      default: value.i64 = 9; return true;
    }
  };
  Log log;
  EXPECT_EQ(S(FmtList("%d %s %*.*f %lld %ls|%lu %c %lc %p", fetch, &log)), "9 t 1.500 9 |9 \t \t 0x0000000000000009");
  // "%*.*f" accounts for three entries: its width is argument 3, its precision argument 4 and its
  // value argument 5.
  const std::vector<Request> expected = {{1, 1},  {2, 12}, {3, 4}, {4, 4},   {5, 7},  {6, 3},
                                         {7, 13}, {8, 5},  {9, 9}, {10, 10}, {11, 11}};
  EXPECT_EQ(log.requests, expected);

  Log numbered;
  // The text has argument 3 first, but the requests come in number order, 1 before 3.
  EXPECT_EQ(S(FmtList("%3$s %1$d", fetch, &numbered)), "t 9");
  // Argument 2 is used by nothing and asked for by nobody.
  const std::vector<Request> expectedNumbered = {{1, 1}, {3, 12}};
  EXPECT_EQ(numbered.requests, expectedNumbered);
}

// Plain formats of the argument list take a shorter way than the callback's: both give the same text.
TEST(FmtArgs, PlainFormatsGiveWhatTheCallbackFormGives) {
  struct Values {
    const char* text;
    int number;
    unsigned long long hyper;
    char c;
  };
  // The type asked is ignored here. This works because each format below uses the numbers with
  // conversions that fit the member stored for them.
  auto fetch = [](unsigned number, unsigned, FmtValues& value, const void* context) {
    const Values& v = *static_cast<const Values*>(context);
    switch (number) {
      case 1: value.s = v.text; return true;
      case 2: value.i32 = v.number; return true;
      case 3: value.u64 = v.hyper; return true;
      case 4: value.c = v.c; return true;
      default: return false;
    }
  };
  // Each format takes a text, a 32-bit integer, a 64-bit integer and a character, in this order,
  // because the call below passes exactly these. A new row has to keep to that, or the argument
  // list is read with wrong types.
  const char* const formats[] = {
      "[%-12s|%+05d|%#llx|%c]", "%.3s %08.3d %llo %3c", "%s%%%d%%%llu%c%%", "%10.2s %-5d %20llu %-3c",
      "%s % i %#llX %c", "%hs %hd %I64u %hc", "%.0s%.0d%.0llu%c", "%s %hhd %llu%c", "%s %d %0200llu %c",
      "%s %-130d %llu %c", "%s %ld %zu %c"};
  // The rows pair ordinary values with edge cases: a null text, a zero character, and a '%' as a
  // character, which must not be taken for a conversion. The smallest int is written as
  // -2147483647 - 1 because 2147483648 alone does not fit an int.
  const Values values[] = {{"Bericht", -42, 0xDEADBEEFull, 'x'}, {nullptr, 0, 0, '\0'},
                           {"", 2147483647, ~0ull, '%'}, {"a longer text of thirty bytes.", -2147483647 - 1, 8, 'Z'}};
  for (const char* format : formats) {
    for (const Values& v : values) {
      EXPECT_EQ(S(FmtArgs(format, v.text, v.number, v.hyper, v.c)), S(FmtList(format, fetch, &v))) << format;
    }
  }
}

TEST(FmtArgs, NumberedFormatsGiveWhatTheCallbackFormGives) {
  struct Values {
    const char* text;
    int number;
    unsigned long long hyper;
    char c;
  };
  // Numbers above 4 are refused. The numbers that the formats below skip are integers or the text
  // pointer, never a floating-point value, so the argument-list form can step over them.
  auto fetch = [](unsigned number, unsigned, FmtValues& value, const void* context) {
    const Values& v = *static_cast<const Values*>(context);
    switch (number) {
      case 1: value.s = v.text; return true;
      case 2: value.i32 = v.number; return true;
      case 3: value.u64 = v.hyper; return true;
      case 4: value.c = v.c; return true;
      default: return false;
    }
  };
  // Every number used (in any order, some twice), a number skipped, two types for one number, more
  // numbers than conversions of the short run, and a mix with a sequential conversion.
  const char* const formats[] = {
      "%4$c [%1$-12s|%2$+05d|%3$#llx] %1$.3s", "%3$llu%%%2$d%2$d %1$s%4$c", "%2$d", "%1$s %3$llu",
      "%1$s %2$d %2$u %4$c", "%2$x %1$10.2s %4$-3c %3$020llu %2$o %1$s %2$i %3$llX %4$c",
      "%1$s %2$d %3$llu %4$c %s", "%1$s %2$-130d %3$llu"};
  const Values values[] = {{"Bericht", -42, 0xDEADBEEFull, 'x'}, {nullptr, 0, 0, '\0'},
                           {"", 2147483647, ~0ull, '%'}};
  // The row that mixes in a plain %s is invalid, so both forms must give the empty string for it.
  for (const char* format : formats) {
    for (const Values& v : values) {
      EXPECT_EQ(S(FmtArgs(format, v.text, v.number, v.hyper, v.c)), S(FmtList(format, fetch, &v))) << format;
    }
  }
  // The loop would also pass if both forms were wrong in the same way, so one result is spelled
  // out: "Bericht" has 7 characters and gets five spaces to reach 12, and -42 is filled with zeros
  // to five characters, sign included.
  EXPECT_EQ(S(FmtArgs("%4$c [%1$-12s|%2$+05d|%3$#llx] %1$.3s", "Bericht", -42, 0xDEADBEEFull, 'x')),
            "x [Bericht     |-0042|0xdeadbeef] Ber");
}

// The third argument selects the overload: a null pointer converts to the context pointer but not
// to the count of the checked form.
TEST(FmtList, ANullCallbackLeavesEveryConversionEmpty) { EXPECT_EQ(S(FmtList("a%db%sc", nullptr, nullptr)), "abc"); }

// The braces select the checked overload, where each element becomes an FmtArg. For texts an
// FmtArg holds only the pointer, so a temporary such as AnsiStr("z") must live until the call
// ends, which it does within the full expression.
TEST(FmtArgs, TheCheckedFormRefusesConversionsOfAnotherType) {
  const Case cases[] = {
      {"numbered",
       [] {
         return FmtArgs("%2$s has %1$d", {3, "box"});
       },
       "box has 3"},
      {"text for a number",
       [] {
         // A refused conversion still uses up its argument: %s goes on to "y" and does not get
         // "x".
         return FmtArgs("%d|%s", {"x", "y"});
       },
       "(error)|y"},
      {"number for a text", [] { return FmtArgs("%s", {5}); }, "(error)"},
      {"64 bits for 32", [] { return FmtArgs("%d", {5ll}); }, "(error)"},
      {"32 bits for 64", [] { return FmtArgs("%lld", {5}); }, "(error)"},
      {"long is 32 bits",
       [] {
         // FmtArg classes a plain long as a 64-bit integer, which %ld would answer with "(error)".
         // The casts bring the values into the 32-bit class.
         return FmtArgs("%ld %lu", {static_cast<LONG>(-2), static_cast<DWORD>(3)});
       },
       "-2 3"},
      {"signedness may differ",
       [] {
         // Only the size has to match. The 32 bits are then read as the conversion says: -1
         // becomes 4294967295 under %u, and 4294967295 becomes -1 under %d.
         return FmtArgs("%u %d", {-1, 4294967295u});
       },
       "4294967295 -1"},
      {"64-bit signedness may differ", [] { return FmtArgs("%llu", {-1ll}); }, "18446744073709551615"},
      {"size_t", [] { return FmtArgs("%zu", {sizeof(int)}); }, "4"},
      {"missing argument", [] { return FmtArgs("%1$s-%2$s", {"a"}); }, "a-"},
      {"star",
       [] {
         return FmtArgs("%*d", {4, 7});
       },
       "   7"},
      {"star of a text",
       [] {
         // A '*' of the wrong type spoils its whole conversion: one "(error)" is written, and the
         // 7 is not printed on its own.
         return FmtArgs("%*d", {"x", 7});
       },
       "(error)"},
      {"wide text", [] { return FmtArgs("%ls", {u"\u00e9"}); }, "\xC3\xA9"},
      {"wide text for text", [] { return FmtArgs("%s", {u"\u00e9"}); }, "(error)"},
      {"text for wide text", [] { return FmtArgs("%S", {"x"}); }, "(error)"},
      {"character",
       [] {
         // No promotion to int takes place in this form: 'a' keeps the character class, and for
         // the same reason the plain 65 in the next row is refused.
         return FmtArgs("%c%lc", {'a', u'b'});
       },
       "ab"},
      {"int for a character", [] { return FmtArgs("%c", {65}); }, "(error)"},
      {"double", [] { return FmtArgs("%.1f", {1.25f}); }, "1.2"},
      {"int for a double", [] { return FmtArgs("%f", {1}); }, "(error)"},
      {"double for an int", [] { return FmtArgs("%d", {1.0}); }, "(error)"},
      {"AnsiStr", [] { return FmtArgs("[%s]", {AnsiStr("z")}); }, "[z]"},
      {"pointer of a text", [] { return FmtArgs("%p", {static_cast<const char*>(nullptr)}); }, "0x0000000000000000"},
      {"pointer for a text", [] { return FmtArgs("%s", {kPointer}); }, "(error)"},
      {"null", [] { return FmtArgs("%p", {nullptr}); }, "0x0000000000000000"},
      {"plain arguments in order",
       [] {
         return FmtArgs("%s=%d", {"n", 2});
       },
       "n=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.format()), c.expected) << c.name;
  // The cast is needed because the literal 0 is also a null pointer, so an uncast nullptr would
  // fit the callback overload just as well. With no argument offered, the conversion writes
  // nothing rather than "(error)".
  EXPECT_EQ(S(FmtList("%s", static_cast<const FmtArg*>(nullptr), 0)), "");
}

// A format text from outside cannot make the result huge: widths and precisions beyond 4096 are
// "(error)" in the checked form, while the program's own formats keep any width.
TEST(FmtArgs, TheCheckedFormBoundsWidthsAndPrecisions) {
  // The brackets survive: only the conversion is replaced, not the whole text.
  EXPECT_EQ(S(FmtArgs("[%999999999d]", {1})), "[(error)]");
  EXPECT_EQ(S(FmtArgs("[%.999999999f]", {1.0})), "[(error)]");
  // A width supplied through '*' is held to the same limit as one written in the format, and the
  // next line checks this for a numbered '*'.
  EXPECT_EQ(S(FmtArgs("[%*d]", {100000, 7})), "[(error)]");
  EXPECT_EQ(S(FmtArgs("[%1$*2$s]", {"x", 2000000000})), "[(error)]");
  EXPECT_EQ(S(FmtArgs("[%4097s]", {"x"})), "[(error)]");
  EXPECT_EQ(S(FmtArgs("[%.4097s]", {"x"})), "[(error)]");
  // 4096 is the last width accepted, 4097 the first refused.
  EXPECT_EQ(S(FmtArgs("%4096s", {"x"})), std::string(4095, ' ') + "x");
  // A width of 300 is above the 128-character floor but raises the bound itself, so only the limit
  // of 4096 matters here.
  EXPECT_EQ(S(FmtArgs("%-300d|", {7})), "7" + std::string(299, ' ') + "|");
  // An argument's own text is never cut, whatever its length.
  const std::string longText(10000, 'a');
  EXPECT_EQ(S(FmtArgs("%s", {longText.c_str()})), longText);
  // Without braces this is the variadic form, where the limit of 4096 does not apply.
  EXPECT_EQ(S(FmtArgs("%5000d", 1)), std::string(4999, ' ') + "1");
}

TEST(FmtBounded, TheWholeTextMustFitTheBound) {
  AnsiStr out;
  // The bound counts the text without its terminating zero: six characters fail with 5 and fit
  // with 6. The same string is reused for each call, so every result has to replace the previous
  // one.
  EXPECT_FALSE(QivGuiBase::FmtBounded(out, 5, "%s", "abcdef"));
  EXPECT_EQ(S(out), "(error)");
  EXPECT_TRUE(QivGuiBase::FmtBounded(out, 6, "%s", "abcdef"));
  EXPECT_EQ(S(out), "abcdef");
  // No conversion bound of its own: only the whole text counts.
  EXPECT_TRUE(QivGuiBase::FmtBounded(out, 300, "%.200f", 1.0));
  // "1", the point and 200 decimals make 202 characters. FmtArgs answers the same "%.200f" with
  // "(error)" because of its bound per conversion.
  EXPECT_EQ(out.GetLen(), 202u);
  // An invalid format is reported with "(error)" and false here, while FmtArgs gives the empty
  // string for it.
  EXPECT_FALSE(QivGuiBase::FmtBounded(out, 300, "%1$s %s", "a", "b"));
  EXPECT_EQ(S(out), "(error)");
  EXPECT_TRUE(QivGuiBase::FmtBounded(out, 0, ""));
  EXPECT_EQ(S(out), "");
}

// A precision limits what is read, so counted texts without a terminating zero are safe to print.
TEST(FmtArgs, APrecisionBoundsTheReadingOfAText) {
  // The arrays have no terminating zero and exactly as many elements as the precision allows, so
  // looking for a zero after the last one would read outside them.
  const char narrow[3] = {'a', 'b', 'c'};
  const char16_t wide[2] = {u'x', u'\u00e9'};
  const char16_t pair[2] = {u'y', 0xD83D};  // ends in the first half of a pair
  // The precision ends the third text after the first half of a surrogate pair. That half is
  // dropped, not written as U+FFFD, and the engine must not look at a third unit to complete it.
  EXPECT_EQ(S(FmtArgs("[%.3s][%.2ls][%.2ls]", narrow, wide, pair)), "[abc][x\xC3\xA9][y]");
}

TEST(FmtArgs, TheResultIsAStringOfItsLength) {
  AnsiStr text = FmtArgs("%s-%05d", "abc", 42);
  // "abc", the dash and five digits make 9. The stored length has to agree with the text, or the
  // Append below would not put its character directly behind the last digit.
  EXPECT_EQ(text.GetLen(), 9u);
  text.Append("!");
  EXPECT_EQ(S(text), "abc-00042!");
}

}  // namespace
