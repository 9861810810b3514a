// WideStr bodies and construction: sizing, the one shared empty body, copy-on-write, the lazy
// length, and texts built from UTF-8, code pages, UTF-16 and UTF-32.
#include "qiv/gui/base/strings/widestr.h"

#include <gtest/gtest.h>

#include "qiv/gui/base/testing/eventsink.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/strings/widechar.h"

namespace {

using QivGuiBase::AnsiChar;
using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;
using QivGuiBase::WideChar;
using QivGuiBase::WideStr;
using QivGuiBase::WideSubStr;
using Imp = QivGuiBase::WideStr::WideStrImp;

const Imp* BodyOf(const WideStr& s) { return Imp::Of(s.GetStr()); }
std::u16string Text(const WideStr& s) { return std::u16string(s.GetStr(), s.GetLen()); }

using QivTest::Event;
using QivTest::RecordingSink;

class WideStrReports : public QivTest::RecordingSinkTest {};

// ---- sizes --------------------------------------------------------------------------------------

TEST(WideStrSizes, CapacityForARequest) {
  struct {
    unsigned request, capacity;
  } cases[] = {{1, 5},     {2, 5},     {4, 5},     {5, 9},       {8, 9},       {9, 13},
               {100, 101}, {504, 505}, {505, 513}, {510, 521},   {1000, 1009}, {0xFFFFFFF0u, 0xFFFFFFF9u},
               {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) EXPECT_EQ(Imp::GetAllocSize(c.request), c.capacity) << c.request;
}

TEST(WideStrSizes, BodiesGetTheRoundedCapacity) {
  for (unsigned n : {1u, 4u, 5u, 504u, 505u, 1000u}) {
    char16_t* text = Imp::Init(n, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Imp::Of(text)->capacity, Imp::GetAllocSize(n)) << n;
    EXPECT_EQ(Imp::Of(text)->count, 1);
    EXPECT_EQ(text[0], 0);
    // The whole text area, NUL and spare unit included, belongs to the body.
    unsigned capacity = Imp::Of(text)->capacity;
    for (unsigned i = 0; i < capacity + 2; ++i) text[i] = u'x';
    Imp::Release(text);
  }
}

TEST(WideStrSizes, GrowthOfInPlaceOperations) {
  struct {
    unsigned n, asked;
  } cases[] = {{0, 32},      {6, 38},       {511, 543},          {512, 544},         {8191, 8702},
               {8192, 8704}, {100000, 100512}, {0xFFFFFDFFu, 0xFFFFFFFFu}, {0xFFFFFE00u, 0xFFFFFFFFu}};
  for (const auto& c : cases) EXPECT_EQ(Imp::GetExtendSize(c.n), c.asked) << c.n;
}

// ---- the shared empty body ----------------------------------------------------------------------

TEST(WideStrEmpty, EveryEmptyStringSharesOneBodyThatIsNeverCounted) {
  const char16_t* empty = WideStr().GetStr();
  EXPECT_EQ(BodyOf(WideStr())->count, 2);
  EXPECT_EQ(BodyOf(WideStr())->capacity, 0u);

  std::vector<WideStr> strings;
  strings.emplace_back();
  strings.emplace_back(static_cast<const char16_t*>(nullptr));
  strings.emplace_back(static_cast<const char*>(nullptr));
  strings.emplace_back("");
  strings.emplace_back(u"");
  strings.emplace_back(char16_t(0));
  strings.emplace_back('\0');
  strings.emplace_back(AnsiStr());
  strings.emplace_back(WideSubStr());
  strings.emplace_back(static_cast<const char32_t*>(nullptr));
  strings.emplace_back(U"");
  strings.emplace_back(WideStr::GetEmpty());
  for (const WideStr& s : strings) {
    EXPECT_EQ(s.GetStr(), empty);
    EXPECT_EQ(s.GetLen(), 0u);
  }
  std::vector<WideStr> copies(strings);
  copies.insert(copies.end(), strings.begin(), strings.end());
  WideStr moved(std::move(copies.back()));
  EXPECT_EQ(moved.GetStr(), empty);
  copies.clear();
  strings.clear();
  EXPECT_EQ(BodyOf(WideStr())->count, 2);
  EXPECT_EQ(WideStr::GetEmpty().GetStr(), empty);
}

TEST(WideStrEmpty, EmptyingResultsLandOnTheSharedBody) {
  const char16_t* empty = WideStr::GetEmpty().GetStr();
  WideStr s(u"abc");
  s = u"";
  EXPECT_EQ(s.GetStr(), empty);
  s = u"abc";
  s = "\x80";  // not UTF-8
  EXPECT_EQ(s.GetStr(), empty);
  s = u"abc";
  s.Init(u"ab", 0);
  EXPECT_EQ(s.GetStr(), empty);
  s = u"abc";
  s = char16_t(0);
  EXPECT_EQ(s.GetStr(), empty);
  EXPECT_EQ(BodyOf(s)->count, 2);
}

TEST(WideStrEmpty, ABufferOfRoomZeroIsAPrivateBody) {
  WideStr s;
  char16_t* buffer = s.Alloc(0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_NE(buffer, WideStr::GetEmpty().GetStr());
  buffer[0] = 0;
  EXPECT_EQ(s.GetLen(), 0u);
  EXPECT_EQ(WideStr::GetEmpty().GetStr()[0], 0);
}

TEST(WideStrSharing, CopiesOnManyThreadsKeepTheCountExact) {
  WideStr shared(u"shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        WideStr copy(shared);
        WideStr other;
        other = copy;
        // Writing to a copy must move it to a body of its own.
        if (i % 1000 == 0) other += u'!';
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(BodyOf(shared)->count, 1);
  EXPECT_EQ(Text(shared), u"shared between threads");
}

// ---- broken counts ------------------------------------------------------------------------------

struct FakeBody {
  Imp head;
  char16_t text[8];
};

TEST(WideStrDeathTest, LinkingADeadBodyAbortsNamingTheBody) {
  FakeBody fake{{0, 5, 1}, {u'a', 0}};
  char expected[96];
  snprintf(expected, sizeof expected, "Reference::Link: 0x%016llX: Invalid reference count \\(1\\)",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&fake.head)));
  EXPECT_DEATH(Imp::Link(fake.text), expected);
}

TEST(WideStrDeathTest, ReleasingAnUncountedBodyAborts) {
  FakeBody fake{{0, 5, 1}, {u'a', 0}};
  char expected[96];
  snprintf(expected, sizeof expected, "Reference::Unlink: 0x%016llX: Invalid reference count \\(-1\\)",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&fake.head)));
  EXPECT_DEATH(Imp::Release(fake.text), expected);
}

// ---- construction from 8-bit text ---------------------------------------------------------------

TEST(WideStrConstruction, SingleBytes) {
  struct {
    char byte;
    std::u16string expected;
  } utf8[] = {{'A', u"A"}, {'\0', u""}, {'\x7F', u"\x7F"}, {'\xE9', u""}, {'\x80', u""}};
  for (const auto& c : utf8) {
    WideStr s(c.byte);
    EXPECT_EQ(Text(s), c.expected) << int(static_cast<unsigned char>(c.byte));
    EXPECT_EQ(s.GetLen(), c.expected.size());
  }
  EXPECT_EQ(Text(WideStr(true, 1252, '\xE9')), u"\u00E9");
  EXPECT_EQ(Text(WideStr(true, 1252, '\x80')), u"\u20AC");
  EXPECT_EQ(Text(WideStr(true, 1252, '\0')), u"");
  EXPECT_EQ(Text(WideStr(true, CP_UTF8, '\xE9')), u"");
  EXPECT_EQ(Text(WideStr(true, CP_UTF8, 'z')), u"z");
}

TEST(WideStrConstruction, Utf8Texts) {
  struct {
    const char* text;
    std::u16string expected;
  } cases[] = {
      {"hello", u"hello"},
      {"\xC3\xA9", u"\u00E9"},
      {"\x80", u""},                      // stray continuation byte
      {"a\xC3", u""},                     // truncated sequence
      {"\xF8\x88\x80\x80\x80", u""},      // lead byte above 0xF7
      {"\xF4\x90\x80\x80", u""},          // above U+10FFFF
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(WideStr(c.text)), c.expected) << c.text;
    EXPECT_EQ(Text(WideStr(AnsiStr(c.text))), c.expected) << c.text;
    EXPECT_EQ(Text(WideStr(AnsiSubStr(c.text))), c.expected) << c.text;
  }
  EXPECT_EQ(Text(WideStr(AnsiChar("\xC3\xA9xyz"))), u"\u00E9");
  EXPECT_EQ(Text(WideStr(AnsiChar('q'))), u"q");
}

TEST(WideStrConstruction, CountedTextsStopAtTheCountOrANul) {
  EXPECT_EQ(Text(WideStr("abcdef", 3)), u"abc");
  EXPECT_EQ(Text(WideStr("ab\0cd", 5)), u"ab");
  EXPECT_EQ(Text(WideStr("\xC3\xA9", 1)), u"");  // the count cuts the character
  EXPECT_EQ(Text(WideStr(true, 1252, "\xE9\xE8\xE7", 2)), u"\u00E9\u00E8");
  EXPECT_EQ(Text(WideStr(u"abcdef", 4)), u"abcd");
  EXPECT_EQ(Text(WideStr(u"ab\0cd", 5)), u"ab");
  const unsigned short units[] = {0x41, 0x42, 0x43, 0};
  EXPECT_EQ(Text(WideStr(units)), u"ABC");
  EXPECT_EQ(Text(WideStr(units, 2)), u"AB");
  const char16_t withNul[] = {u'a', 0, u'b'};
  // A view is copied unit by unit, a NUL inside it included.
  WideStr view{WideSubStr(withNul, 3)};
  EXPECT_EQ(std::u16string(view.GetStr(), 3), std::u16string(withNul, 3));
}

TEST(WideStrConstruction, CodePageTexts) {
  EXPECT_EQ(Text(WideStr(true, 1252, "caf\xE9")), u"caf\u00E9");
  EXPECT_EQ(Text(WideStr(true, 1251, "\xC0\xE1")), u"\u0410\u0431");
  EXPECT_EQ(Text(WideStr(true, 1252, AnsiStr("\x80 5"))), u"\u20AC 5");
  EXPECT_EQ(Text(WideStr(true, CP_UTF8, AnsiSubStr("\xC3\xA9"))), u"\u00E9");
  EXPECT_EQ(Text(WideStr(true, 1252, static_cast<const char*>(nullptr))), u"");
}

TEST(WideStrConstruction, SixteenBitTextsAndUnits) {
  WideStr s(u"text");
  EXPECT_EQ(Text(s), u"text");
  EXPECT_EQ(BodyOf(s)->capacity, 5u);  // exact size
  EXPECT_EQ(Text(WideStr(u'x')), u"x");
  EXPECT_EQ(Text(WideStr(WideChar(u'y'))), u"y");
  EXPECT_EQ(Text(WideStr(static_cast<unsigned short>(0x263A))), u"\u263A");
  WideStr copy(s);
  EXPECT_EQ(copy.GetStr(), s.GetStr());
  EXPECT_EQ(BodyOf(s)->count, 2);
}

TEST(WideStrConstruction, Utf32Texts) {
  SetLastError(ERROR_SUCCESS);
  WideStr smile(U"\U0001F600");
  EXPECT_EQ(Text(smile), u"\xD83D\xDE00");
  EXPECT_EQ(smile.GetLen(), 2u);

  // Many characters outside the basic plane overflow the first body: the second pass sizes it.
  std::u32string many(40, U'\U0001F600');
  WideStr wide(many.c_str());
  ASSERT_EQ(wide.GetLen(), 80u);
  for (unsigned i = 0; i < 80; i += 2) {
    EXPECT_EQ(wide.GetStr()[i], 0xD83D);
    EXPECT_EQ(wide.GetStr()[i + 1], 0xDE00);
  }
  EXPECT_EQ(wide.GetStr()[80], 0);

  EXPECT_EQ(Text(WideStr(U"a\U0001F600b")), u"a\xD83D\xDE00" u"b");
  EXPECT_EQ(Text(WideStr(U"abc\0def", 7)), u"abc");
  EXPECT_EQ(Text(WideStr(U"abcdef", 2)), u"ab");

  const char32_t beyond[] = {U'a', 0x110000, 0};
  SetLastError(ERROR_SUCCESS);
  WideStr bad(beyond);
  EXPECT_TRUE(bad.IsEmpty());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  const char32_t surrogate[] = {0xD800, 0};
  EXPECT_TRUE(WideStr(surrogate).IsEmpty());
}

// ---- lazy length and buffers --------------------------------------------------------------------

TEST(WideStrBuffers, CapacityConstructorCountsOnFirstUse) {
  char16_t* buffer = nullptr;
  WideStr s(3, buffer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer, s.GetStr());
  EXPECT_EQ(BodyOf(s)->capacity, 5u);
  buffer[0] = u'a';
  buffer[1] = u'b';
  buffer[2] = u'c';
  buffer[3] = 0;
  EXPECT_EQ(BodyOf(s)->length, 0u);
  EXPECT_EQ(s.GetLen(), 3u);
  EXPECT_EQ(BodyOf(s)->length, 3u);  // stored
}

TEST(WideStrBuffers, AllocOnASharedBodyLeavesTheOtherString) {
  WideStr a(u"shared text");
  WideStr b(a);
  char16_t* buffer = b.Alloc(10, u'x');
  ASSERT_NE(buffer, nullptr);
  EXPECT_NE(b.GetStr(), a.GetStr());
  EXPECT_EQ(Text(b), u"x");
  EXPECT_EQ(Text(a), u"shared text");
  EXPECT_EQ(BodyOf(a)->count, 1);
}

TEST(WideStrBuffers, AllocReusesAPrivateBodyThatIsLargeEnough) {
  WideStr s(u"0123456789abcdef");
  const char16_t* before = s.GetStr();
  char16_t* buffer = s.Alloc(12, u"hello");
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(Text(s), u"hello");
  buffer = s.Alloc(100, u"0123456789");
  EXPECT_NE(buffer, before);
  EXPECT_EQ(Text(s), u"0123456789");
  s.Alloc(4, u"abcdefgh");  // at most n units
  EXPECT_EQ(Text(s), u"abcd");
}

TEST(WideStrBuffers, AllocFromItsOwnText) {
  WideStr s(u"abcdef");
  s.Alloc(3, s.GetStr() + 2);
  EXPECT_EQ(Text(s), u"cde");
}

TEST(WideStrBuffers, CountsAndIndexes) {
  WideStr s(u"abc");
  EXPECT_EQ(s.GetCount(1, 10), 2u);
  EXPECT_EQ(s.GetCount(0, 2), 2u);
  EXPECT_EQ(s.GetInx(10), 3u);
  EXPECT_EQ(s.GetInx(2), 2u);
  EXPECT_EQ(WideStr().GetInx(5), 0u);
}

// ---- repetition ---------------------------------------------------------------------------------

TEST(WideStrInit, Repetitions) {
  WideStr s;
  s.Init(u"ab", 3);
  EXPECT_EQ(BodyOf(s)->length, 0u);  // counted on the next GetLen
  EXPECT_EQ(s.GetLen(), 6u);
  EXPECT_EQ(Text(s), u"ababab");
  s.Init(WideChar(u'z'), 4);
  EXPECT_EQ(Text(s), u"zzzz");
  s.Init(char16_t(0), 5);
  EXPECT_TRUE(s.IsEmpty());
  s = u"keep";
  s.Init(u"ab", 0);
  EXPECT_TRUE(s.IsEmpty());
  s.Init(WideSubStr(u"xyz", 2), 2);
  EXPECT_EQ(Text(s), u"xyxy");
}

TEST(WideStrInit, RepeatingItself) {
  WideStr s(u"ab");
  s.Init(s, 3);
  EXPECT_EQ(Text(s), u"ababab");
  char16_t* buffer = s.Alloc(40, u"xy");
  ASSERT_NE(buffer, nullptr);
  s.Init(s.GetStr(), 4);  // the body has room, but the source is its own text
  EXPECT_EQ(Text(s), u"xyxyxyxy");
}

TEST(WideStrInit, ReusesAPrivateBodyWithRoom) {
  WideStr s(u"0123456789");
  const char16_t* before = s.GetStr();
  s.Init(u'-', 8);
  EXPECT_EQ(s.GetStr(), before);
  EXPECT_EQ(Text(s), u"--------");
  WideStr other(s);
  s.Init(u'+', 2);
  EXPECT_EQ(Text(other), u"--------");
  EXPECT_EQ(Text(s), u"++");
}

TEST_F(WideStrReports, RepetitionBeyond32BitsIsReportedAndChangesNothing) {
  WideStr s(u"keep");
  SetLastError(ERROR_SUCCESS);
  s.Init(u"abc", 0x60000000u);
  EXPECT_EQ(Text(s), u"keep");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 601u);
  EXPECT_EQ(sink_.events[0].message, "String overflow detected");
}

TEST_F(WideStrReports, AFailedAllocationIsReportedAndLosesNothing) {
  const unsigned huge = 0x3FFFFFF0u;
  if (void* probe = QivGuiBase::AllocParticle(2 * static_cast<size_t>(Imp::GetAllocSize(huge)) + 16)) {
    QivGuiBase::FreeParticle(2 * static_cast<size_t>(Imp::GetAllocSize(huge)) + 16, probe);
    GTEST_SKIP() << "a 2 GiB block can be had here";
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(Imp::Init(huge, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 600u);
  EXPECT_EQ(sink_.events[0].message, "String allocation failed");
  std::vector<std::pair<std::string, long long>> expected{{"bytes", 2ll * huge + 16}, {"codeunits", huge}};
  EXPECT_EQ(sink_.events[0].fields, expected);

  // Changing operations keep the old text; the operand is never read.
  WideStr s(u"keep");
  WideStr shared(s);
  const WideSubStr big(u"x", huge);
  s += big;
  s.Insert(1, big);
  s.Overwrite(1, big);
  s.Append(u'x', huge);
  EXPECT_EQ(Text(s), u"keep");
  EXPECT_EQ(sink_.events.size(), 5u);
  // New strings and conversions are empty, never null.
  EXPECT_TRUE((s + big).IsEmpty());
  EXPECT_TRUE(WideStr(AnsiSubStr("x", huge)).IsEmpty());
  char16_t* buffer = reinterpret_cast<char16_t*>(1);
  WideStr failed(huge, buffer);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(failed.GetStr(), WideStr::GetEmpty().GetStr());
  // A buffer that cannot be had leaves the string empty.
  EXPECT_EQ(s.Alloc(huge), nullptr);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(Text(shared), u"keep");
}

// ---- assignment ---------------------------------------------------------------------------------

TEST(WideStrAssign, PrivateBodiesAreReusedSharedOnesLeftAlone) {
  WideStr s(u"a longer text");
  const char16_t* before = s.GetStr();
  s = u"short";
  EXPECT_EQ(s.GetStr(), before);
  EXPECT_EQ(Text(s), u"short");
  s = "\xC3\xA9t\xC3\xA9";
  EXPECT_EQ(s.GetStr(), before);
  EXPECT_EQ(Text(s), u"\u00E9t\u00E9");
  s = u'q';
  EXPECT_EQ(s.GetStr(), before);
  EXPECT_EQ(Text(s), u"q");

  WideStr other(s);
  s = u"changed";
  EXPECT_EQ(Text(other), u"q");
  EXPECT_EQ(Text(s), u"changed");
  s = other;
  EXPECT_EQ(s.GetStr(), other.GetStr());
  s = s;
  EXPECT_EQ(BodyOf(other)->count, 2);
}

TEST(WideStrAssign, FromAPartOfItself) {
  WideStr s(u"hello world");
  s = s.GetStr() + 6;
  EXPECT_EQ(Text(s), u"world");
  s = WideSubStr(s.GetStr() + 1, 3);
  EXPECT_EQ(Text(s), u"orl");
}

TEST(WideStrAssign, EightBitSources) {
  WideStr s;
  s = AnsiStr("abc");
  EXPECT_EQ(Text(s), u"abc");
  s = AnsiSubStr("defg", 2);
  EXPECT_EQ(Text(s), u"de");
  s = AnsiChar("\xC3\xA9");
  EXPECT_EQ(Text(s), u"\u00E9");
  s = 'x';
  EXPECT_EQ(Text(s), u"x");
  s = '\xE9';
  EXPECT_TRUE(s.IsEmpty());
}

// ---- AnsiStr and AnsiChar from the wide types ---------------------------------------------------

const AnsiStr::AnsiStrImp* AnsiBodyOf(const AnsiStr& s) {
  const AnsiStr::AnsiStrImp* body;
  memcpy(&body, &s, sizeof body);
  return body;
}

TEST(AnsiStrFromWide, Utf8FromTheWideTypes) {
  // Three Greek letters: the first try of 4 bytes is too small, the exact size 6 then fits the
  // same body.
  WideStr greek(u"\u03B1\u03B2\u03B3");
  AnsiStr fromStr(greek);
  EXPECT_STREQ(fromStr.GetStr(), "\xCE\xB1\xCE\xB2\xCE\xB3");
  EXPECT_EQ(AnsiBodyOf(fromStr)->capacity, 11u);

  // A view is taken by its count, not up to a NUL.
  EXPECT_STREQ(AnsiStr(WideSubStr(u"abcdef", 3)).GetStr(), "abc");
  EXPECT_STREQ(AnsiStr(WideChar(u'\u00E9')).GetStr(), "\xC3\xA9");
  EXPECT_TRUE(AnsiStr(WideChar()).IsInvalid());
  EXPECT_TRUE(AnsiStr(WideStr()).IsInvalid());

  // A text written through a buffer is counted before it is converted.
  WideStr buffered;
  char16_t* p = buffered.Alloc(8);
  p[0] = u'o';
  p[1] = u'k';
  p[2] = 0;
  EXPECT_STREQ(AnsiStr(buffered).GetStr(), "ok");

  const char16_t lone[] = {u'a', 0xD800, 0};
  SetLastError(ERROR_SUCCESS);
  EXPECT_TRUE(AnsiStr(WideStr(lone)).IsInvalid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(AnsiStrFromWide, IntoACodePage) {
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_STREQ(AnsiStr(true, 1252, WideStr(u"\u20AC")).GetStr(), "\x80");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  AnsiStr missing(true, 1252, WideStr(u"\u4E2D"));
  EXPECT_EQ(missing.GetLen(), 1u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_STREQ(AnsiStr(true, 1252, WideSubStr(u"\u00E9xyz", 1)).GetStr(), "\xE9");
  EXPECT_STREQ(AnsiStr(true, 1252, WideChar(u'\u00E9')).GetStr(), "\xE9");
  EXPECT_STREQ(AnsiStr(true, CP_UTF8, WideChar(u'\u00E9')).GetStr(), "\xC3\xA9");
}

// Code page 0 is the system's ANSI page (1252 here) in every direction, with its default character
// for what the page lacks.
TEST(AnsiStrFromWide, CodePageZeroIsTheAnsiPage) {
  ASSERT_EQ(GetACP(), 1252u);
  EXPECT_STREQ(AnsiStr(true, 0, WideStr(u"caf\u00E9 \u20AC")).GetStr(), "caf\xE9 \x80");
  EXPECT_STREQ(AnsiStr(true, 0, u"\u201Ax\u4E2D").GetStr(), "\x82x?");
  EXPECT_STREQ(AnsiStr(true, 0, "caf\xC3\xA9").GetStr(), "caf\xE9");  // from UTF-8
  EXPECT_STREQ(AnsiStr(true, CP_UTF8, 0, "caf\xE9 \x80").GetStr(), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_STREQ(AnsiStr(true, 0, CP_UTF8, "\xE2\x82\xAC").GetStr(), "\x80");
  EXPECT_EQ(std::u16string(WideStr(true, 0, "\x80\xE9").GetStr()), u"\u20AC\u00E9");
}

TEST(AnsiStrFromWide, AssignmentAndAppending) {
  AnsiStr a("start");
  a = WideStr(u"x\u00E9");
  EXPECT_STREQ(a.GetStr(), "x\xC3\xA9");
  a = WideSubStr(u"hello", 2);
  EXPECT_STREQ(a.GetStr(), "he");
  a = WideChar(u'z');
  EXPECT_STREQ(a.GetStr(), "z");
  a = WideSubStr();
  EXPECT_TRUE(a.IsInvalid());
  a = "x";
  a += WideStr(u"\u00E9");
  a.Append(WideStr());
  EXPECT_STREQ(a.GetStr(), "x\xC3\xA9");
  AnsiStr shared(a);
  a += WideStr(u"!");
  EXPECT_STREQ(shared.GetStr(), "x\xC3\xA9");
  EXPECT_STREQ(a.GetStr(), "x\xC3\xA9!");
}

TEST(AnsiCharFromWide, FirstUnitOnly) {
  EXPECT_STREQ(AnsiChar(WideChar(u'\u00E9')).GetStr(), "\xC3\xA9");
  EXPECT_STREQ(AnsiChar(WideStr(u"\u20ACx")).GetStr(), "\xE2\x82\xAC");
  EXPECT_TRUE(AnsiChar(WideStr()).IsEmpty());
  EXPECT_STREQ(AnsiChar(true, 1252, WideChar(u'\u20AC')).GetStr(), "\x80");
  EXPECT_STREQ(AnsiChar(true, 1252, WideStr(u"\u00E9t\u00E9")).GetStr(), "\xE9");
  AnsiChar c;
  c = WideChar(u'q');
  EXPECT_STREQ(c.GetStr(), "q");
  c = WideStr(u"\u00E8");
  EXPECT_STREQ(c.GetStr(), "\xC3\xA8");
}

}  // namespace
