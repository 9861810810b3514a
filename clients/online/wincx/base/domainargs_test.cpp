// The kept URL arguments of the domain address.
#include "clients/online/wincx/base/domainargs.h"

#include <gtest/gtest.h>

namespace {

TEST(FilterDomainHrefArgs, KeepsTheFiveNamesUnchangedAndInOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a=1&gx=2&QZ=3", "gx=2&QZ=3"},
      {"%67x=1", "%67x=1"},  // its unescaped name is "gx"
      {"gx", "gx"},
      {"sx=1&Ux=a%26b&xX=&zz=9", "sx=1&Ux=a%26b&xX="},
      {"gxx=1&g=2&x=3&=gx", ""},
      {"&&gx=1&&qz=2&", "gx=1&qz=2"},
      {"gx=a=b", "gx=a=b"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(CX::FilterDomainHrefArgs(QivGuiBase::AnsiStr(c.in)).GetStr(), c.out) << c.in;
}

}  // namespace
