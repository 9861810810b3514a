// The address of a new window: its parts, its parameters, and which addresses count as web addresses.
#include "clients/online/wincx/host/newwindow.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

TEST(NewWindowAddress, PartsParametersAndWebAddresses) {
  const CX::NewWindowAddress read =
      CX::ReadNewWindowAddress(AnsiStr("HTTPS://h%41st.example/a%20b?first=1&second=two%20words&=x&flag&&last=a=b"));
  EXPECT_TRUE(read.web);
  EXPECT_STREQ(read.scheme.GetStr(), "HTTPS");
  EXPECT_STREQ(read.host.GetStr(), "hAst.example");
  EXPECT_STREQ(read.path.GetStr(), "/a%20b");
  const std::pair<std::string, std::string> expected[] = {
      {"first", "1"}, {"second", "two words"}, {"", "x"}, {"flag", ""}, {"", ""}, {"last", "a=b"}};
  ASSERT_EQ(read.parameters.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(read.parameters[i].first.GetStr(), expected[i].first) << i;
    EXPECT_EQ(read.parameters[i].second.GetStr(), expected[i].second) << i;
  }
  for (const char* other : {"mailto:someone@example.com", "file:///etc/passwd", "javascript:alert(1)", "httpx://h/",
                            "//host/path", ""})
    EXPECT_FALSE(CX::ReadNewWindowAddress(AnsiStr(other)).web) << other;
  EXPECT_TRUE(CX::ReadNewWindowAddress(AnsiStr("http://h/")).web);
  // A query of many parameters is read up to its bound.
  std::string many = "https://h/?";
  for (int i = 0; i < 1000; ++i) many += "p=1&";
  EXPECT_EQ(CX::ReadNewWindowAddress(AnsiStr(many.c_str())).parameters.size(), CX::kMaxNewWindowParameters);
}

}  // namespace
