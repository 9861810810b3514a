// The pattern rules of the security-zone method: normalising, the sub-pattern test, what a pattern
// covers and the policy's host suffixes.
#include "clients/online/wincx/webapp/seczones.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::AnsiStr;

CX::ZonePattern Parse(const char* text) {
  CX::ZonePattern pattern;
  EXPECT_TRUE(CX::ParseZonePattern(CX::NormalizeZonePattern(AnsiStr(text)), true, pattern)) << text;
  return pattern;
}

TEST(ZonePatterns, NormalisingGivesTheAnySchemeItsDash) {
  const std::pair<const char*, const char*> cases[] = {
      {"*://*.oos.example.org", "-://*.oos.example.org"},
      {"*.oos.example.org", "-://*.oos.example.org"},
      {"https://*.oos.example.org", "https://*.oos.example.org"},
      {"", "-://"},
  };
  for (const auto& [in, out] : cases) EXPECT_STREQ(CX::NormalizeZonePattern(AnsiStr(in)).GetStr(), out);
  CX::ZonePattern pattern;
  EXPECT_FALSE(CX::ParseZonePattern(CX::NormalizeZonePattern(AnsiStr("")), true, pattern));
  pattern = Parse("*.a%2Eb.example");
  EXPECT_TRUE(pattern.AnyScheme());
  EXPECT_EQ(pattern.kept, (std::vector<std::string>{"a", "b", "example"}));
  EXPECT_EQ(pattern.stars, 1u);
  EXPECT_EQ(Parse("*.*.example").stars, 2u);
}

TEST(ZonePatterns, SubPatternsByLabelsFromTheRightAndBySchemes) {
  struct Case {
    const char* mapping;
    const char* pattern;
    bool sub;
  };
  const Case cases[] = {
      {"https://x.b.c", "*://*.b.c", true},
      {"https://c", "*://*.b.c", false},  // fewer labels
      {"http://b.c", "https://b.c", false},
      {"*://b.c", "https://b.c", true},
      {"B.c", "b.c", false},  // labels compare byte for byte
      {"HTTPS://x.b.c", "https://b.c", true},
      {"https://b.c.d", "https://b.c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CX::IsSubPattern(Parse(c.mapping), Parse(c.pattern)), c.sub) << c.mapping;
}

TEST(ZonePatterns, WhatAPatternCoversAndWhatAPolicyAllows) {
  EXPECT_TRUE(CX::PatternCovers(Parse("*.oos.example.org"), "https", "word.oos.example.org"));
  EXPECT_TRUE(CX::PatternCovers(Parse("*.oos.example.org"), "https", "a.b.OOS.example.org"));
  EXPECT_FALSE(CX::PatternCovers(Parse("*.oos.example.org"), "https", "oos.example.org"));
  EXPECT_FALSE(CX::PatternCovers(Parse("https://*.oos.example.org"), "http", "w.oos.example.org"));
  EXPECT_FALSE(CX::PatternCovers(Parse("*.oos.example.org"), "https", "w.evil.example"));
  EXPECT_TRUE(CX::PatternCovers(Parse("w.*.example.org"), "https", "w.x.example.org"));
  EXPECT_TRUE(CX::HostAllowedBySuffixes("w.oos.example.org", {}));
  EXPECT_TRUE(CX::HostAllowedBySuffixes("w.oos.example.org", {"example.org"}));
  EXPECT_TRUE(CX::HostAllowedBySuffixes("example.org", {"example.org"}));
  EXPECT_FALSE(CX::HostAllowedBySuffixes("badexample.org", {"example.org"}));
  EXPECT_FALSE(CX::HostAllowedBySuffixes("w.oos.example.org", {"office.net"}));
}

TEST(ZonePatterns, ZoneNamesAreTheTablesTextsAndOtherZonesTheirNumber) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "Local computer"}, {1, "Local intranet"}, {2, "Trusted sites"},
                                                    {3, "Internet"},       {4, "Restricted sites"}, {17, "17"}};
  for (const auto& [zone, name] : cases) EXPECT_STREQ(CX::SecurityZoneName(zone).GetStr(), name);
}

}  // namespace
