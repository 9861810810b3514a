// Version numbers: reading dotted texts, comparing, and the texts and numbers made of the parts.
#include "qiv/gui/base/system/version.h"

#include <gtest/gtest.h>

#include <array>

using namespace QivGuiBase;

namespace {

using Parts = std::array<unsigned, 4>;

// The const parameter selects the reading operator, so collecting the parts never goes through the
// scratch part.
Parts PartsOf(const Version& v) { return {v[0u], v[1u], v[2u], v[3u]}; }

// A text that does not parse is reported with its wording but does not stop the test; the caller
// then goes on with a version whose parts are all 0.
Version Make(const char* text) {
  Version v;
  EXPECT_TRUE(v.Parse(AnsiStr(text))) << text;
  return v;
}

TEST(VersionParse, ReadsUpToFourSlices) {
  struct Case {
    const char* text;
    bool ok;
    Parts parts;
  };
  // An empty slice fails only when it is actually delivered: "1..3" and ".1" are refused, while
  // "1.2." ends after its separator with no third slice and is accepted.
  const Case cases[] = {
      {"23.0.3.4", true, {23, 0, 3, 4}},
      {"23.0", true, {23, 0, 0, 0}},
      {"1-2/3.4", true, {1, 2, 3, 4}},
      {"1.2.3.4.5.x", true, {1, 2, 3, 4}},  // slices after the fourth are not read
      {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
      {"1.2.", true, {1, 2, 0, 0}},
      {" 7 . 8", true, {7, 8, 0, 0}},
      {"0x10.1", true, {16, 1, 0, 0}},
      {"", true, {0, 0, 0, 0}},
      {"1.x.3", false, {0, 0, 0, 0}},
      {"1..3", false, {0, 0, 0, 0}},
      {".1", false, {0, 0, 0, 0}},
      {"65536", false, {0, 0, 0, 0}},
      {"123456", false, {0, 0, 0, 0}},  // more than five digits
      {"-1", false, {0, 0, 0, 0}},      // "-" separates: an empty first slice
      {"1.+2", false, {0, 0, 0, 0}},
      {"2.5beta", false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Version v;
    // Parts 0 and 3 start non-zero so that leftovers would show: "1.2." must bring part 3 back to
    // 0, and a refused text must clear part 0 too.
    v[0u] = 9;
    v[3u] = 9;
    EXPECT_EQ(v.Parse(AnsiStr(c.text)), c.ok) << c.text;
    EXPECT_EQ(PartsOf(v), c.parts) << c.text;
  }
}

TEST(VersionParts, IndexOutsideTheFourPartsTouchesNoPart) {
  Version v = Make("1.2.3.4");
  // Indexing v itself would pick the writable operator even for a read, so the reading one is
  // reached through this const reference.
  const Version& constant = v;
  EXPECT_EQ(constant[4u], 0u);
  EXPECT_EQ(constant[0xFFFFFFFFu], 0u);
  v[7u] = 99;
  EXPECT_EQ(PartsOf(v), (Parts{1, 2, 3, 4}));
  // The 99 written above went to the scratch part; the reading form returns 0 by itself and never
  // looks there.
  EXPECT_EQ(constant[7u], 0u);
  v[2u] = 30;
  EXPECT_EQ(constant[2u], 30u);
  v.Clear();
  EXPECT_EQ(PartsOf(v), (Parts{0, 0, 0, 0}));
  EXPECT_EQ(PartsOf(Version()), (Parts{0, 0, 0, 0}));
}

TEST(VersionCompare, StopsAfterTheGivenParts) {
  struct Case {
    const char* a;
    const char* b;
    unsigned parts;
    int result;
  };
  // Limits 0, 5 and 9 lie outside 1 to 3 and so compare all four parts. "10.0" against "9.99"
  // shows that parts compare as numbers, since as text "10" would sort before "9".
  const Case cases[] = {
      {"1.2.3.4", "1.2.9.0", 2, 0},   {"1.2.3.4", "1.2.9.0", 0, -1}, {"1.2.3.4", "1.2.9.0", 4, -1},
      {"1.2.3.4", "1.2.9.0", 3, -1},  {"1.2.9.0", "1.2.3.4", 3, 1},  {"2.0", "1.9.9.9", 1, 1},
      {"1.2.3.4", "1.2.3.5", 3, 0},   {"1.2.3.4", "1.2.3.5", 9, -1}, {"1.2.3.4", "1.2.3.4", 4, 0},
      {"10.0", "9.99", 4, 1},         {"1.2.3.6", "1.2.3.5", 5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.a).Compare(Make(c.b), c.parts), c.result) << c.a << " " << c.b << " " << c.parts;
  }
}

TEST(VersionText, WritesTheLeadingParts) {
  const Version v = Make("23.0.3.4");
  EXPECT_STREQ(v.GetStr().GetStr(), "23.0.3.4");
  EXPECT_STREQ(v.GetVersionStr().GetStr(), "23.0.3");
  EXPECT_STREQ(v.GetDllVersionStr().GetStr(), "23.0");
  EXPECT_STREQ(Make("65535.65535.65535.65535").GetStr().GetStr(), "65535.65535.65535.65535");
  EXPECT_STREQ(Version().GetStr().GetStr(), "0.0.0.0");
}

TEST(VersionNumber, PacksDecimalDigitsOrGivesZero) {
  struct Case {
    const char* text;
    uint64_t nr;
    unsigned versionNr;
    unsigned dllNr;
  };
  const Case cases[] = {
      {"23.0.3.4", 2300030004ull, 230003, 2300},
      {"23.100.3.4", 0, 0, 0},
      {"23.99.99.9999", 2399999999ull, 239999, 2399},
      {"23.1.100.4", 0, 0, 2301},
      {"23.1.2.10000", 0, 230102, 2301},
      {"65535.99.99.9999", 6553599999999ull, 655359999, 6553599},
      {"0", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Version v = Make(c.text);
    EXPECT_EQ(v.GetNr(), c.nr) << c.text;
    EXPECT_EQ(v.GetVersionNr(), c.versionNr) << c.text;
    EXPECT_EQ(v.GetDllVersionNr(), c.dllNr) << c.text;
  }
}

}  // namespace
