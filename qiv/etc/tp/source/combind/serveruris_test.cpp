#include "qiv/etc/tp/source/combind/serveruris.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::UriReference;
using QivTP::UriArgTransfer;

std::string S(const AnsiStr& text) { return text.GetStr(); }

TEST(ServerUris, TheWebAppEntryKeepsTheBaseInFrontOfTheServiceSegmentAndReplacesArguments) {
  UriArgTransfer records[] = {{0, "ax", "5"}, {0, "tz", "60"}};
  const UriReference base(AnsiStr("https://srv.example:8443/vroot/qrnasp/content/bin/qrnvext.dll?ax=1&cm=2#frag"));
  EXPECT_EQ(S(QivTP::GetVappUri(base, records, 2)),
            "https://srv.example:8443/vroot/qrnasp/content/bin/qrnvext.dll?ax=5&cm=2&tz=60");
  EXPECT_EQ(records[0].mode, UriArgTransfer::Drop);
  EXPECT_FALSE(records[0].value.IsValid());
  // An appended record was never matched in the address, so it stays a set.
  EXPECT_EQ(records[1].mode, UriArgTransfer::Set);
}

TEST(ServerUris, TheTransformTable) {
  struct Case {
    const char* base;
    std::vector<UriArgTransfer> records;
    const char* extra;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // the service segment in any case cuts the path; repeated slashes collapse
      {"http://h/vroot//QRNDAV/doc", {}, nullptr, "http://h/vroot/login/bind"},
      {"http://h/a%20b/Mx/x", {}, nullptr, "http://h/a%20b/login/bind"},
      // no scheme or no authority: nothing
      {"/vroot/qrndav/doc", {}, nullptr, ""},
      {"mailto:someone", {}, nullptr, ""},
      // a rename takes the old argument's value, drops one already under the new name and a second old
      {"http://h/p?old=x&new=z&old=y&keep=1", {{1, "old", "new"}}, nullptr, "http://h/p/login/bind?new=x&keep=1"},
      // a drop removes arguments under either of its names
      {"http://h/p?a=1&b=2&c=3", {{2, "a", "b"}}, nullptr, "http://h/p/login/bind?c=3"},
      // no "=" or an empty value disappears
      {"http://h/p?bare&empty=&full=1", {}, nullptr, "http://h/p/login/bind?full=1"},
      // the extra query joins the base's before the records apply; names compare without case
      {"http://h/p?y=2", {{0, "X", "9"}}, "?x=1", "http://h/p/login/bind?y=2&X=9"},
      {"http://h/p?y=2", {}, "?x=1", "http://h/p/login/bind?y=2&x=1"},
      {"http://h/p", {}, "&x=1", "http://h/p/login/bind?x=1"},
      // values are unescaped and escaped again
      {"http://h/p?q=a%20b", {}, nullptr, "http://h/p/login/bind?q=a%20b"},
  };
  static const char* const kSegments[] = {"qrndav", "qrnasp", "mx"};
  for (const Case& c : cases) {
    std::vector<UriArgTransfer> records = c.records;
    const AnsiStr made = QivTP::TransformUri(UriReference(AnsiStr(c.base)), kSegments, 3, "/login/bind", records.data(),
                                             static_cast<uint32_t>(records.size()), c.extra);
    EXPECT_EQ(S(made), c.expected) << c.base;
  }
}

TEST(ServerUris, ARelativePathGetsItsSlashAndNoFragmentIsCarried) {
  const UriReference base(AnsiStr("https://h/root/qrnasp/x?k=v#top"));
  EXPECT_EQ(S(QivTP::GetRelatedUri(base, nullptr, 0, "upload/pdf")), "https://h/root/upload/pdf?k=v");
  EXPECT_EQ(S(QivTP::GetRelatedUri(base, nullptr, 0, nullptr)), "https://h/root?k=v");
}

TEST(ServerUris, AddQueryArgumentEscapesAndSkipsEmptyParts) {
  AnsiStr address("http://h/p");
  char separator = '?';
  QivTP::AddQueryArgument(address, separator, "", "v");
  QivTP::AddQueryArgument(address, separator, "n", "");
  EXPECT_EQ(separator, '?');
  QivTP::AddQueryArgument(address, separator, "a b", "c&d");
  QivTP::AddQueryArgument(address, separator, "e", "f");
  EXPECT_EQ(S(address), "http://h/p?a%20b=c%26d&e=f");
  char none = 0;
  AnsiStr bare;
  QivTP::AddQueryArgument(bare, none, "x", "1");
  EXPECT_EQ(S(bare), "x=1");
  EXPECT_EQ(none, '&');
}

}  // namespace
