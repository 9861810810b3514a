// AnsiStr bodies and construction: capacity rounding and growth, copy-on-write, the lazy length,
// the overflow guard, and texts built from UTF-16, UTF-32 and code pages.
#include "qiv/gui/base/strings/ansistr.h"

#include <gtest/gtest.h>

#include "qiv/gui/base/testing/eventsink.h"
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/diagnostics/eventreport.h"

namespace {

using QivGuiBase::AnsiChar;
using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::AnsiSubStr;
using Imp = QivGuiBase::AnsiStr::AnsiStrImp;

// The body a string holds (an AnsiStr is exactly one pointer to it).
const Imp* BodyOf(const AnsiStr& s) {
  const Imp* body;
  memcpy(&body, &s, sizeof body);
  return body;
}

unsigned CapacityOf(const AnsiStr& s) { return BodyOf(s) != nullptr ? BodyOf(s)->capacity : 0; }

using QivTest::Event;
using QivTest::RecordingSink;

class AnsiStrTest : public QivTest::RecordingSinkTest {};

// ---- capacity and growth -----------------------------------------------------------------------

TEST(AnsiStrSizes, RoundedCapacities) {
  struct {
    unsigned request, capacity;
  } cases[] = {{0, 3},       {1, 11},      {8, 11},      {9, 19},       {16, 19},
               {100, 107},   {1008, 1011}, {1009, 1027}, {1016, 1027},  {1017, 1043},
               {1024, 1043}, {4096, 4115}, {0xFFFFFFF0u, 0xFFFFFFF0u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) EXPECT_EQ(Imp::GetAllocSize(c.request), c.capacity) << c.request;
}

TEST(AnsiStrSizes, GrowthPolicies) {
  struct {
    unsigned n;
    bool eager;
    unsigned size;
  } cases[] = {{0, false, 32},
               {511, false, 543},
               {512, false, 544},
               {8191, false, 8191 + 511},
               {8192, false, 8192 + 512},
               {0xFFFFFDFFu, false, 0xFFFFFFFFu},
               {0xFFFFFE00u, false, 0xFFFFFFFFu},
               {1, true, 1024},
               {512, true, 1024},
               {513, true, 1026},
               {0x4000000u, true, 0x8000000u},
               {0x4000001u, true, 0x8000001u},
               {0xFBFFFFFFu, true, 0xFFFFFFFFu},
               {0xFC000000u, true, 0xFFFFFFFFu}};
  for (const auto& c : cases) EXPECT_EQ(Imp::GetExtendSize(c.n, c.eager), c.size) << c.n << " eager " << c.eager;
}

// A text appended to piece by piece: every growth gives the capacity of the normal rule, however
// much room the block behind it holds, and the text keeps every byte (also where the block moves).
TEST(AnsiStrSizes, AppendsPieceByPieceGrowByTheNormalRuleAndKeepTheirBytes) {
  AnsiStr s;
  std::string expected;
  AnsiStr other;  // taken between the appends, so that a block cannot always grow where it lies
  unsigned capacity = 0;
  for (unsigned i = 0; i < 9000; ++i) {
    const std::string piece = "piece " + std::to_string(i) + ", ";
    s.Append(piece.c_str());
    expected += piece;
    if (i % 97 == 0) other = AnsiStr(std::string(1500 + i, 'o').c_str());
    const unsigned length = static_cast<unsigned>(expected.size());
    ASSERT_EQ(s.GetLen(), length);
    if (length > capacity) {
      ASSERT_EQ(CapacityOf(s), Imp::GetAllocSize(Imp::GetExtendSize(length, false))) << "at " << length;
      capacity = CapacityOf(s);
    } else {
      ASSERT_EQ(CapacityOf(s), capacity) << "at " << length;
    }
    if (i % 500 == 0 || i == 8999) {
      ASSERT_EQ(std::string(s.GetStr()), expected) << "at " << length;
    }
  }
}


// The append that outgrows a full body, for pieces of every length up to past 16 bytes (the short
// ones are copied word by word), on a particle body and on one of the C heap, by the normal rule
// (AnsiStr) and the eager one (AnsiStrBuilder): the text holds every byte of both parts, nothing
// after them, and the new capacity is the rule's.
TEST(AnsiStrSizes, AGrowingAppendKeepsEveryByteOfEachPieceLength) {
  struct Start {
    unsigned request;  // Alloc(request), then filled to its whole capacity
    const char* what;
  };
  const Start starts[] = {{40, "particle body"}, {2000, "C heap body"}};
  std::string pool;
  for (unsigned i = 0; i < 64; ++i) pool += static_cast<char>('A' + (i * 7) % 58);
  for (const Start& start : starts) {
    for (bool eager : {false, true}) {
      for (unsigned n = 1; n <= 33; ++n) {
        AnsiStr s;
        const unsigned capacity = Imp::GetAllocSize(start.request);
        std::string before;
        for (unsigned i = 0; i < capacity; ++i) before += static_cast<char>('a' + i % 26);
        strcpy(s.Alloc(start.request), before.c_str());
        ASSERT_EQ(s.GetLen(), capacity);
        const std::string piece = pool.substr(n % 7, n);
        if (eager) {
          AnsiStrBuilder builder(s);
          builder.Append(piece.c_str());
          // Read before the builder trims the target on its way out.
          const unsigned length = capacity + n;
          ASSERT_EQ(CapacityOf(s), Imp::GetAllocSize(Imp::GetExtendSize(length, true)))
              << start.what << " n " << n;
        } else {
          s.Append(piece.c_str());
          ASSERT_EQ(CapacityOf(s), Imp::GetAllocSize(Imp::GetExtendSize(capacity + n, false)))
              << start.what << " n " << n;
        }
        const std::string expected = before + piece;
        ASSERT_EQ(s.GetLen(), expected.size()) << start.what << " eager " << eager << " n " << n;
        ASSERT_EQ(std::string(s.GetStr()), expected) << start.what << " eager " << eager << " n " << n;
        ASSERT_EQ(s.GetStr()[expected.size()], '\0');
      }
    }
  }
}
TEST(AnsiStrSizes, BodiesGetTheRoundedCapacity) {
  AnsiStr s;
  ASSERT_NE(s.Alloc(100), nullptr);
  EXPECT_EQ(CapacityOf(s), 107u);
  ASSERT_NE(s.Alloc(4096), nullptr);
  EXPECT_EQ(CapacityOf(s), 4115u);
  ASSERT_NE(s.Alloc(1009), nullptr);  // smaller than the body it has: reused
  EXPECT_EQ(CapacityOf(s), 4115u);
  AnsiStr t;
  ASSERT_NE(t.Alloc(1009), nullptr);
  EXPECT_EQ(CapacityOf(t), 1027u);
  AnsiStr u;
  ASSERT_NE(u.Alloc(0), nullptr);  // a buffer always has room for one byte
  EXPECT_EQ(CapacityOf(u), 11u);
}

TEST(AnsiStrSizes, EmptyTextsHaveNoBody) {
  EXPECT_EQ(BodyOf(AnsiStr("")), nullptr);
  EXPECT_EQ(BodyOf(AnsiStr(static_cast<const char*>(nullptr))), nullptr);
  EXPECT_EQ(BodyOf(AnsiStr('\0')), nullptr);
  EXPECT_EQ(BodyOf(AnsiStr(u"")), nullptr);
  EXPECT_EQ(Imp::Init(0, 0), nullptr);
  AnsiStr empty;
  EXPECT_STREQ(empty.GetStr(), "");
  EXPECT_EQ(empty.GetStr(), AnsiStr::GetEmpty().GetStr());
}

TEST(AnsiStrSizes, AppendGrowsByTheNormalRuleAndBuildersEagerly) {
  AnsiStr s("abc");  // an exact body: 3 bytes round to 11
  EXPECT_EQ(CapacityOf(s), 11u);
  s.Append("defghijk");  // 11 bytes still fit
  EXPECT_EQ(CapacityOf(s), 11u);
  s.Append("l");  // 12 bytes: 12 + 32 = 44 rounds to 51
  EXPECT_EQ(CapacityOf(s), 51u);
  EXPECT_STREQ(s.GetStr(), "abcdefghijkl");

  AnsiStr target;
  {
    AnsiStrBuilder builder(target);
    builder.Append("x");
    EXPECT_EQ(CapacityOf(target), 1043u);  // 1024 requested
    for (int i = 1; i < 1043; ++i) builder += 'y';
    EXPECT_EQ(CapacityOf(target), 1043u);
    builder += 'z';  // 1044 bytes: twice that requested
    EXPECT_EQ(CapacityOf(target), 2099u);
    for (int i = 0; i < 56; ++i) builder += 'z';
  }
  // The builder trims the caller's string when it ends.
  EXPECT_EQ(target.GetLen(), 1100u);
  EXPECT_EQ(CapacityOf(target), 1123u);
}

TEST(AnsiStrSizes, BuilderGetStrTrimsAndShares) {
  AnsiStrBuilder builder;
  builder.Append(AnsiStr("ab")).Append(AnsiSubStr("cdef", 2)).Append('\0').Append("e");
  AnsiStr result = builder.GetStr();
  EXPECT_STREQ(result.GetStr(), "abcde");
  EXPECT_EQ(CapacityOf(result), 11u);
  EXPECT_EQ(BodyOf(result)->count, 2);  // shared with the builder's own string
}

TEST(AnsiStrSizes, ShrinkKeepsBodiesThatAreUsedEnough) {
  AnsiStr s;
  char* p = s.Alloc(100);
  ASSERT_EQ(CapacityOf(s), 107u);
  memset(p, 'a', 90);
  p[90] = 0;
  s.Shrink();
  EXPECT_EQ(CapacityOf(s), 107u);  // 99 is not below 85
  s.Trunc(80);
  s.Shrink();
  EXPECT_EQ(CapacityOf(s), 83u);
  EXPECT_EQ(s.GetLen(), 80u);
  EXPECT_EQ(std::string(s.GetStr()), std::string(80, 'a'));
}

TEST(AnsiStrSizes, ShrinkOfASharedBodyLeavesTheOtherHolderAlone) {
  AnsiStr s;
  strcpy(s.Alloc(500), "abc");
  AnsiStr t(s);
  t.Shrink();
  EXPECT_EQ(CapacityOf(t), 11u);
  EXPECT_EQ(CapacityOf(s), Imp::GetAllocSize(500));
  EXPECT_STREQ(t.GetStr(), "abc");
  EXPECT_STREQ(s.GetStr(), "abc");
}

// ---- sharing, copy-on-write, lazy length -------------------------------------------------------

TEST(AnsiStrBody, CopiesShareUntilOneChanges) {
  AnsiStr s("hello");
  AnsiStr t(s);
  EXPECT_EQ(BodyOf(s), BodyOf(t));
  EXPECT_EQ(BodyOf(s)->count, 2);
  t.Append(" world");
  EXPECT_STREQ(s.GetStr(), "hello");
  EXPECT_STREQ(t.GetStr(), "hello world");
  EXPECT_EQ(BodyOf(s)->count, 1);
  s = s;  // self-assignment keeps the body alive
  EXPECT_STREQ(s.GetStr(), "hello");
  s = s.GetStr();  // assigning its own text does nothing
  EXPECT_STREQ(s.GetStr(), "hello");
}

TEST(AnsiStrBody, LazyLengthIsCountedOnFirstUseAndStored) {
  AnsiStr s;
  char* p = s.Alloc(10);
  memcpy(p, "abc", 4);
  EXPECT_EQ(BodyOf(s)->length, 0u);
  AnsiStr shared(s);  // the count may be filled in on a shared body too
  EXPECT_EQ(shared.GetLen(), 3u);
  EXPECT_EQ(BodyOf(s)->length, 3u);
  EXPECT_EQ(s.GetLen(), 3u);

  char* buffer = nullptr;
  AnsiStr b(20, buffer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(CapacityOf(b), Imp::GetAllocSize(20));
  strcpy(buffer, "written");
  b.Append("!");  // the append resolves the length before it writes
  EXPECT_STREQ(b.GetStr(), "written!");
  EXPECT_EQ(b.GetLen(), 8u);
}

TEST(AnsiStrBody, AllocReusesOnlyAnUnsharedBody) {
  AnsiStr s;
  char* p = s.Alloc(50, "old text");
  EXPECT_STREQ(p, "old text");
  const Imp* body = BodyOf(s);
  EXPECT_EQ(s.Alloc(20), p);
  EXPECT_EQ(BodyOf(s), body);
  EXPECT_STREQ(s.GetStr(), "");
  strcpy(p, "again");
  AnsiStr keep(s);
  char* q = s.Alloc(20, 'x');
  EXPECT_NE(q, p);
  EXPECT_STREQ(keep.GetStr(), "again");
  EXPECT_STREQ(s.GetStr(), "x");
  EXPECT_STREQ(s.Alloc(3, "abcdef"), "abc");
  EXPECT_EQ(s.GetLen(), 3u);
}

TEST(AnsiStrBody, SelfAppendDoublesTheText) {
  AnsiStr room;
  strcpy(room.Alloc(64), "abc");  // in place
  room.Append(room);
  EXPECT_STREQ(room.GetStr(), "abcabc");

  AnsiStr exact("abc");  // needs a new body
  exact += exact;
  EXPECT_STREQ(exact.GetStr(), "abcabc");

  AnsiStr shared("xyz");
  AnsiStr other(shared);
  shared.Append(shared);
  EXPECT_STREQ(shared.GetStr(), "xyzxyz");
  EXPECT_STREQ(other.GetStr(), "xyz");

  AnsiStr repeated("ab");
  repeated.Append(repeated, 3);
  EXPECT_STREQ(repeated.GetStr(), "abababab");

  AnsiStr target("q");
  AnsiStrBuilder onTarget(target);
  onTarget.Append(target).Append(target);
  EXPECT_STREQ(target.GetStr(), "qqqq");
}

// Every form of Append on each kind of body: a body with room written in place, a full body that must
// grow, a body shared with a copy, a body written through a buffer whose length is not counted yet,
// and no body at all. The copy keeps its text and the counted length matches the text.
TEST(AnsiStrBody, AppendWritesInPlaceOnlyWhatFitsAnUnsharedCountedBody) {
  enum Kind { Room, Full, Shared, Uncounted, None };
  struct Case {
    Kind kind;
    const char* before;
    bool inPlace;  // the body stays where it was
  };
  // Every body holds 43 bytes (40 rounded); 42 of them leave no room for two more.
  const Case cases[] = {{Room, "abc", true},
                        {Full, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP", false},
                        {Shared, "abc", false},
                        {Uncounted, "abc", true},
                        {None, "", false}};
  using AppendFn = void (*)(AnsiStr&);
  const AppendFn appends[] = {
      [](AnsiStr& s) { s.Append("de"); },
      [](AnsiStr& s) { s.Append(AnsiStr("de")); },
      [](AnsiStr& s) { s.Append(AnsiSubStr("dexyz", 2)); },
      [](AnsiStr& s) { s.Append('d').Append('e'); },
      [](AnsiStr& s) {
        s += "d";
        s += 'e';
      },
  };
  for (const Case& c : cases) {
    for (size_t f = 0; f < sizeof appends / sizeof appends[0]; ++f) {
      AnsiStr s;
      AnsiStr copy;
      if (c.kind != None) {
        strcpy(s.Alloc(40), c.before);
        ASSERT_EQ(CapacityOf(s), 43u);
        if (c.kind != Uncounted) {
          EXPECT_EQ(s.GetLen(), strlen(c.before));
        }
        if (c.kind == Shared) copy = s;
      }
      const Imp* body = BodyOf(s);
      appends[f](s);
      const std::string expected = std::string(c.before) + "de";
      EXPECT_STREQ(s.GetStr(), expected.c_str()) << c.kind << " " << f;
      EXPECT_EQ(BodyOf(s)->length, expected.size()) << c.kind << " " << f;
      EXPECT_EQ(BodyOf(s) == body, c.inPlace) << c.kind << " " << f;
      if (c.kind == Shared) {
        EXPECT_STREQ(copy.GetStr(), c.before) << f;
      }
    }
  }
  // Nothing to append leaves the string as it is, without a body when it had none.
  AnsiStr empty;
  empty.Append("").Append('\0').Append(static_cast<const char*>(nullptr)).Append(AnsiStr()).Append(AnsiSubStr());
  EXPECT_EQ(BodyOf(empty), nullptr);
  AnsiStr full;
  strcpy(full.Alloc(3), "abc");
  EXPECT_EQ(full.GetLen(), 3u);
  full.Append("");
  full.Append('\0');
  EXPECT_STREQ(full.GetStr(), "abc");
  EXPECT_EQ(CapacityOf(full), Imp::GetAllocSize(3));
}

// Equality reads counted lengths first; a body written through a buffer is counted on the way.
TEST(AnsiStrBody, EqualityCountsLengthsNotYetCounted) {
  auto uncounted = [](const char* text) {
    AnsiStr s;
    strcpy(s.Alloc(static_cast<unsigned>(strlen(text)) + 8), text);
    return s;
  };
  struct Case {
    AnsiStr a;
    AnsiStr b;
    bool equal;
  };
  const Case cases[] = {
      {AnsiStr("abcdefghijklmnop"), AnsiStr("abcdefghijklmnop"), true},
      {AnsiStr("abcdefghijklmnop"), AnsiStr("abcdefghijklmnoq"), false},  // same length, last byte
      {AnsiStr("abc"), AnsiStr("abcd"), false},
      {uncounted("abc"), AnsiStr("abc"), true},
      {AnsiStr("abc"), uncounted("abc"), true},
      {uncounted("abc"), uncounted("abd"), false},
      {uncounted(""), AnsiStr(), true},  // a body holding the empty text is the empty string
      {AnsiStr(), AnsiStr(""), true},
      {AnsiStr(), AnsiStr("a"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.GetStr() << " / " << c.b.GetStr();
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.GetStr() << " / " << c.a.GetStr();
    EXPECT_EQ(c.a != c.b, !c.equal) << c.a.GetStr() << " / " << c.b.GetStr();
  }
  AnsiStr s("same");
  AnsiStr t(s);
  EXPECT_TRUE(s == t);
}

TEST(AnsiStrBody, OperationsReadingTheirOwnTextSeeItUnchanged) {
  AnsiStr s;
  strcpy(s.Alloc(64), "abcdef");
  s = AnsiSubStr(s.GetStr() + 2, 3);  // Create from a view into itself
  EXPECT_STREQ(s.GetStr(), "cde");

  AnsiStr ins;
  strcpy(ins.Alloc(64), "abc");
  ins.Insert(1, AnsiSubStr(ins.GetStr(), 3));
  EXPECT_STREQ(ins.GetStr(), "aabcbc");

  AnsiStr over;
  strcpy(over.Alloc(64), "abcd");
  over.Overwrite(1, AnsiSubStr(over.GetStr(), 4));
  EXPECT_STREQ(over.GetStr(), "aabcd");

  AnsiStr set;
  strcpy(set.Alloc(64), "abcdef");
  set.Set(AnsiSubStr(set.GetStr() + 3, 2), 3);
  EXPECT_STREQ(set.GetStr(), "dedede");

  AnsiStr rep;
  strcpy(rep.Alloc(64), "xy");
  rep.Init(rep, 3);
  EXPECT_STREQ(rep.GetStr(), "xyxyxy");
}

TEST(AnsiStrBody, RepetitionStopsAtANulInsideTheView) {
  AnsiStr s;
  s.Init(AnsiSubStr("a\0b", 3), 3);
  EXPECT_STREQ(s.GetStr(), "aaa");
  EXPECT_EQ(s.GetLen(), 3u);
  s.Init('z', 0);
  EXPECT_TRUE(s.IsInvalid());
  s.Init(AnsiChar("\xC3\xA9"), 2);
  EXPECT_STREQ(s.GetStr(), "\xC3\xA9\xC3\xA9");
}

// ---- the 32-bit length guard -------------------------------------------------------------------

// A body with a text of 0xFFFFFFFE bytes in a lazily committed mapping: only the pages that are
// written cost memory, so the guard can be driven to its real limit.
class HugeBody {
 public:
  HugeBody() {
    size_ = static_cast<size_t>(0xFFFFFFFFu) + 16;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    body_ = static_cast<Imp*>(p);
    body_->count = 1;
    body_->capacity = 0xFFFFFFFFu;
    body_->length = 0xFFFFFFFEu;
    body_->Text()[0] = 'a';  // the rest reads as NUL bytes but the length is already counted
  }
  ~HugeBody() {
    if (body_ != nullptr) munmap(body_, size_);
  }
  Imp*& Get() { return body_; }

 private:
  Imp* body_ = nullptr;
  size_t size_ = 0;
};

TEST_F(AnsiStrTest, TheLongestLengthIsAcceptedAndOneByteMoreReported) {
  HugeBody huge;
  if (huge.Get() == nullptr) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  Imp*& body = huge.Get();
  Imp* original = body;

  ASSERT_TRUE(Imp::AppendView(body, AnsiSubStr("x"), false));
  EXPECT_EQ(body, original);  // written in place
  EXPECT_EQ(body->length, 0xFFFFFFFFu);
  EXPECT_EQ(body->Text()[0xFFFFFFFEu], 'x');
  EXPECT_EQ(body->Text()[0xFFFFFFFFu], '\0');
  EXPECT_TRUE(sink_.events.empty());

  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(Imp::AppendView(body, AnsiSubStr("y"), false));
  EXPECT_EQ(body, original);
  EXPECT_EQ(body->length, 0xFFFFFFFFu);
  EXPECT_EQ(body->Text()[0xFFFFFFFEu], 'x');
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 2u);
  EXPECT_EQ(sink_.events[0].message, "String overflow detected");
  std::vector<std::pair<std::string, long long>> expected{{"length1", 0xFFFFFFFFll}, {"length2", 1}};
  EXPECT_EQ(sink_.events[0].fields, expected);
}

TEST_F(AnsiStrTest, EveryGrowingOperationGuardsItsLength) {
  HugeBody huge;
  if (huge.Get() == nullptr) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  Imp*& body = huge.Get();
  using Fields = std::vector<std::pair<std::string, long long>>;

  // One byte of room is left (0xFFFFFFFE of 0xFFFFFFFF): two bytes are one too many.
  EXPECT_FALSE(Imp::Insert(body, 0, AnsiSubStr("ab")));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].fields, (Fields{{"length1", 2}, {"length2", 0xFFFFFFFEll}}));

  EXPECT_FALSE(Imp::Append(body, AnsiSubStr("ab"), 0x80000000u));
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(sink_.events[1].fields, (Fields{{"length", 0xFFFFFFFEll + 0x100000000ll}}));

  EXPECT_FALSE(Imp::Overwrite(body, 0xFFFFFFFFu, AnsiSubStr("ab")));  // the index becomes the length
  ASSERT_EQ(sink_.events.size(), 3u);
  EXPECT_EQ(sink_.events[2].fields, (Fields{{"length1", 0xFFFFFFFEll}, {"length2", 2}}));
  EXPECT_EQ(body->length, 0xFFFFFFFEu);
  EXPECT_EQ(body->Text()[0xFFFFFFFEu], '\0');

  // Exactly at the limit: accepted, in place.
  EXPECT_TRUE(Imp::Append(body, AnsiSubStr("z"), 1));
  EXPECT_EQ(body->length, 0xFFFFFFFFu);
  EXPECT_EQ(sink_.events.size(), 3u);
}

TEST_F(AnsiStrTest, RepetitionTotalsBeyond32BitsAreReported) {
  AnsiStr s("keep");
  s.Init("abc", 0x60000000u);  // 0x120000000 bytes
  EXPECT_STREQ(s.GetStr(), "keep");
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 2u);
  ASSERT_EQ(sink_.events[0].fields.size(), 1u);
  EXPECT_EQ(sink_.events[0].fields[0].first, "length");
  EXPECT_EQ(sink_.events[0].fields[0].second, 0x120000000ll);
  s.Append("abc", 0x60000000u);
  EXPECT_STREQ(s.GetStr(), "keep");
  EXPECT_EQ(sink_.events.size(), 2u);
}

TEST_F(AnsiStrTest, AFailedAllocationIsReportedAndLosesNothing) {
  const unsigned huge = 0x7FFFFFF0u;
  if (Imp* probe = Imp::Alloc(huge, 0)) {
    Imp::Free(probe);
    GTEST_SKIP() << "a 2 GiB block can be had here";
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(Imp::Init(huge, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 1u);
  EXPECT_EQ(sink_.events[0].message, "String allocation failed");
  std::vector<std::pair<std::string, long long>> expected{{"bytes", huge + 16ll}, {"codeunits", huge}};
  EXPECT_EQ(sink_.events[0].fields, expected);

  // Growing operations leave the string as it was; the view is never read.
  AnsiStr s("keep");
  AnsiStr shared(s);
  s.Append(AnsiSubStr("x", huge));
  s.Insert(1, AnsiSubStr("x", huge));
  s.Overwrite(1, AnsiSubStr("x", huge));
  EXPECT_STREQ(s.GetStr(), "keep");
  EXPECT_EQ(sink_.events.size(), 4u);

  // A buffer that cannot be had leaves the string empty.
  EXPECT_EQ(s.Alloc(huge), nullptr);
  EXPECT_TRUE(s.IsInvalid());
  EXPECT_STREQ(shared.GetStr(), "keep");
}

// ---- construction from UTF-16, UTF-32 and code pages -------------------------------------------

TEST_F(AnsiStrTest, GreekUTF16TakesTheExactSizeRetryInTheFirstBody) {
  SetLastError(12345);
  AnsiStr s(u"\u03B1\u03B2\u03B3");  // 6 bytes; the first try has 4
  EXPECT_STREQ(s.GetStr(), "\xCE\xB1\xCE\xB2\xCE\xB3");
  EXPECT_EQ(s.GetLen(), 6u);
  EXPECT_EQ(CapacityOf(s), 11u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // Assignment reuses an unshared body that is large enough.
  AnsiStr t;
  t.Alloc(40);
  const Imp* body = BodyOf(t);
  t = u"\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6\u03B7\u03B8";
  EXPECT_EQ(BodyOf(t), body);
  EXPECT_EQ(t.GetLen(), 16u);
  EXPECT_EQ(t.GetCharLen(), 8u);
}

TEST_F(AnsiStrTest, InvalidUTF16GivesTheEmptyStringAndTheConvertersError) {
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  const char16_t reversed[] = {0xDC00, 0xD800, 0};
  for (const char16_t* text : {lone, reversed}) {
    SetLastError(ERROR_SUCCESS);
    AnsiStr s(text);
    EXPECT_TRUE(s.IsInvalid());
    EXPECT_EQ(s.GetLen(), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  SetLastError(ERROR_SUCCESS);
  AnsiStr unit(static_cast<char16_t>(0xDFFF));
  EXPECT_TRUE(unit.IsInvalid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(AnsiStrTest, UTF16AndUTF32Sources) {
  struct {
    AnsiStr value;
    const char* expected;
  } cases[] = {
      {AnsiStr(u"abc"), "abc"},
      {AnsiStr(u"abc\0def", 7), "abc"},  // counted forms stop at a NUL
      {AnsiStr(u"abcdef", 2), "ab"},
      {AnsiStr(reinterpret_cast<const unsigned short*>(u"\u20AC1")), "\xE2\x82\xAC" "1"},
      {AnsiStr(reinterpret_cast<const unsigned short*>(u"x\U0001F600"), 3), "x\xF0\x9F\x98\x80"},
      {AnsiStr(u'\u20AC'), "\xE2\x82\xAC"},
      {AnsiStr(static_cast<unsigned short>('A')), "A"},
      {AnsiStr(static_cast<char16_t>(0)), ""},
      {AnsiStr(U"a\u20AC\U0001F600"), "a\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {AnsiStr(U"abc", 2), "ab"},
      {AnsiStr(static_cast<const char32_t*>(nullptr)), ""},
      {AnsiStr(static_cast<const char16_t*>(nullptr), 5), ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.value.GetStr(), c.expected);
  // A single unit of three bytes goes past its first buffer of two and still lands in one body.
  EXPECT_EQ(CapacityOf(AnsiStr(u'\u20AC')), 11u);

  const char32_t tooLarge[] = {U'a', static_cast<char32_t>(0x110000), 0};
  SetLastError(ERROR_SUCCESS);
  EXPECT_TRUE(AnsiStr(tooLarge).IsInvalid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(AnsiStrTest, LongUTF16TextsConvertWhole) {
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += (i % 3 == 0) ? u'\u4E2D' : (i % 3 == 1) ? u'\u00E9' : u'z';
  AnsiStr s(text.c_str());
  EXPECT_EQ(s.GetLen(), 1000u * (3 + 2 + 1));
  EXPECT_EQ(s.GetCharLen(), 3000u);
}

TEST_F(AnsiStrTest, IntoCodePages) {
  SetLastError(12345);
  AnsiStr euro(true, 1252, u"\u20AC");
  EXPECT_STREQ(euro.GetStr(), "\x80");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  AnsiStr missing(true, 1252, u"a\u4E2Db");  // the page has no such character
  EXPECT_EQ(missing.GetLen(), 3u);
  EXPECT_EQ(missing[0], 'a');
  EXPECT_EQ(missing[2], 'b');
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

  struct {
    AnsiStr value;
    const char* expected;
  } cases[] = {
      {AnsiStr(true, 1252, "\xC3\xA9t\xC3\xA9"), "\xE9t\xE9"},  // UTF-8 source
      {AnsiStr(true, 1252, AnsiStr("\xC3\xA9")), "\xE9"},
      {AnsiStr(true, 1252, AnsiSubStr("\xC3\xA9xyz", 3)), "\xE9x"},
      {AnsiStr(true, 1252, "\xC3\xA9xyz", 2), "\xE9"},
      {AnsiStr(true, 1252, "\xC3"), ""},  // not UTF-8: nothing to convert
      {AnsiStr(true, 1251, u"\u0416"), "\xC6"},
      {AnsiStr(true, 1252, static_cast<unsigned short>(0x20AC)), "\x80"},
      {AnsiStr(true, CP_UTF8, u"\u00E9"), "\xC3\xA9"},
      {AnsiStr(true, 1252, AnsiChar("\xC3\xA9")), "\xE9"},
      {AnsiStr(true, 1252, 'q'), "q"},
      {AnsiStr(true, 1252, '\0'), ""},
      // From a source page into a target page.
      {AnsiStr(true, CP_UTF8, 1252, "caf\xE9"), "caf\xC3\xA9"},
      {AnsiStr(true, 1251, 1252, "\xE9"), "?"},
      {AnsiStr(true, 1252, CP_UTF8, "\xC3\xA9"), "\xE9"},
      {AnsiStr(true, CP_UTF8, 1251, AnsiStr("\xC6")), "\xD0\x96"},
      {AnsiStr(true, CP_UTF8, 1252, '\x80'), "\xE2\x82\xAC"},
      {AnsiStr(true, CP_UTF8, 1252, AnsiChar('\xE9')), "\xC3\xA9"},
      {AnsiStr(true, CP_UTF8, 1252, "abcdef", 3), "abc"},
      {AnsiStr(true, CP_UTF8, 1252, static_cast<const char*>(nullptr)), ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.value.GetStr(), c.expected) << c.expected;
}

TEST_F(AnsiStrTest, LongTextsPassBetweenCodePages) {
  // 300 two-byte characters: the first scratch for the UTF-16 form is sized by the bytes, the
  // result is shorter, and must be read from where it was written.
  std::string utf8;
  for (int i = 0; i < 300; ++i) utf8 += "\xC3\xA9";
  AnsiStr latin(true, 1252, CP_UTF8, utf8.c_str());
  EXPECT_EQ(std::string(latin.GetStr()), std::string(300, '\xE9'));
  AnsiStr back(true, CP_UTF8, 1252, latin);
  EXPECT_EQ(std::string(back.GetStr()), utf8);

  std::string bytes(5000, '\x80');
  AnsiStr euros(true, CP_UTF8, 1252, bytes.c_str());
  EXPECT_EQ(euros.GetLen(), 15000u);
  EXPECT_EQ(euros.GetCharLen(), 5000u);
}

// ---- access ------------------------------------------------------------------------------------

TEST(AnsiStrAccess, CopiesShareOnlyWhenTheyAreWhole) {
  AnsiStr s("abc");
  EXPECT_EQ(BodyOf(s.Copy(5)), BodyOf(s));
  EXPECT_EQ(BodyOf(s.Copy(3)), BodyOf(s));
  EXPECT_EQ(BodyOf(s.Copy(0)), nullptr);
  AnsiStr part = s.Copy(0, 5);
  EXPECT_NE(BodyOf(part), BodyOf(s));
  EXPECT_STREQ(part.GetStr(), "abc");
  EXPECT_STREQ(s.Copy(2).GetStr(), "ab");
  EXPECT_STREQ(s.Copy(1, 1).GetStr(), "b");
  EXPECT_STREQ(s.Copy(1, 0).GetStr(), "");
  EXPECT_STREQ(s.Copy(3, 1).GetStr(), "");
  EXPECT_STREQ(s.GetTail(1).GetStr(), "bc");
  EXPECT_STREQ(s.GetHead(1).GetStr(), "a");
}

TEST(AnsiStrAccess, CopyToWritesAtMostTheRequestedBytes) {
  AnsiStr s("abcdef");
  char dst[8];
  memset(dst, 'X', sizeof dst);
  EXPECT_EQ(s.CopyTo(dst, 0u), dst);
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(dst[1], 'X');
  EXPECT_STREQ(s.CopyTo(dst, 3u), "abc");
  EXPECT_STREQ(s.CopyTo(dst, 7u), "abcdef");
  EXPECT_STREQ(s.CopyTo(dst), "abcdef");
  EXPECT_STREQ(s.CopyTo(dst, 2u, 3u), "cde");
  EXPECT_STREQ(s.CopyTo(dst, 9u, 3u), "");
  EXPECT_EQ(s.CopyTo(nullptr), nullptr);
  EXPECT_EQ(s.CopyTo(nullptr, 2u), nullptr);
}

TEST(AnsiStrAccess, CharacterArithmetic) {
  AnsiStr s("a\xC3\xA9z\xE2\x82\xAC");  // a é z € : bytes 0, 1-2, 3, 4-6
  EXPECT_EQ(s.GetCharLen(), 4u);
  struct {
    unsigned byteIndex, charInx, inx;
  } byIndex[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 2, 3}, {4, 3, 4}, {5, 3, 4}, {6, 3, 4}, {7, 4, 7}, {99, 4, 7}};
  for (const auto& c : byIndex) {
    EXPECT_EQ(s.GetCharInx(c.byteIndex), c.charInx) << c.byteIndex;
    EXPECT_EQ(s.GetInx(c.byteIndex), c.inx) << c.byteIndex;
  }
  struct {
    unsigned charIndex, byteInx;
  } byChar[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 7}, {9, 7}};
  for (const auto& c : byChar) EXPECT_EQ(s.GetByteInx(c.charIndex), c.byteInx) << c.charIndex;
  EXPECT_EQ(s.GetByteCount(1, 2), 3u);
  EXPECT_EQ(s.GetByteCount(3, 5), 3u);
  EXPECT_EQ(s.GetByteCount(9, 1), 0u);
  EXPECT_EQ(s.GetCharCount(1, 2), 1u);
  EXPECT_EQ(s.GetCharCount(1, 1), 0u);
  EXPECT_EQ(s.GetCharCount(0, 100), 4u);
  EXPECT_EQ(s.GetCount(1, 4), 3u);  // é and z; € would pass the budget
  EXPECT_EQ(s.GetCount(4, 2), 0u);
  EXPECT_EQ(s.GetCount(0, 0xFFFFFFFFu), 7u);

  AnsiStr greek("a\xC3\xA9");
  EXPECT_EQ(greek.GetCharInx(2), 1u);
  EXPECT_EQ(greek.GetInx(2), 1u);
  EXPECT_EQ(greek.GetByteInx(2), 3u);
  EXPECT_EQ(greek.GetCharLen(), 2u);
}

}  // namespace
