// The process environment under upper-case names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qiv/gui/base/registry/option.h"

using namespace QivGuiBase;

namespace {

// Checks PutProcessEnv, GetProcessEnv and DelProcessEnv against getenv, whose exact-case lookup
// shows that "abc" was stored as "ABC" alone; the last lookups check that a missing variable gives
// the default, or an empty text when there is none.
TEST(ProcessEnv, NamesAreStoredInUpperCaseAndFoundInAnyCase) {
  ASSERT_TRUE(PutProcessEnv("abc", "value one"));
  const char* raw = getenv("ABC");
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw, "value one");
  EXPECT_EQ(getenv("abc"), nullptr);
  EXPECT_STREQ(GetProcessEnv("abc").GetStr(), "value one");
  EXPECT_STREQ(GetProcessEnv("ABC", "default").GetStr(), "value one");
  EXPECT_TRUE(DelProcessEnv("aBc"));
  EXPECT_EQ(getenv("ABC"), nullptr);
  EXPECT_STREQ(GetProcessEnv("abc").GetStr(), "");
  EXPECT_STREQ(GetProcessEnv("abc", "default").GetStr(), "default");
  EXPECT_STREQ(GetProcessEnv("QIV35_NEVER_SET", "fallback").GetStr(), "fallback");
}

}  // namespace
