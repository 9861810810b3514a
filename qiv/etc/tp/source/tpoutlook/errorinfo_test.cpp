// The cleaned error texts.
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanMessageText, TrimsTheEdgesAndTheTrailingPunctuationOrGivesTheFallback) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"  Bad thing. \r\n", "Bad thing"},
      {"What?!;:,", "What"},
      {". . .  ", "communication error"},
      {"", "communication error"},
      {"\t \n", "communication error"},
      {"...leading stays.", "...leading stays"},
      {"HTTP 404 [Not Found]", "HTTP 404 [Not Found]"},
      {"a.b", "a.b"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(QivTP::CleanMessageText(QivGuiBase::AnsiStr(c.text), QivGuiBase::AnsiStr("communication error")).GetStr(),
                 c.result)
        << "[" << c.text << "]";
  }
  EXPECT_STREQ(QivTP::CleanMessageText(QivGuiBase::AnsiStr(" ! "), QivGuiBase::AnsiStr("")).GetStr(), "");
}

}  // namespace
