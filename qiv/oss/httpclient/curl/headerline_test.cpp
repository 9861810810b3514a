/*
 * Runs a table of header lines through SplitHeaderLine and compares the returned kind, the name
 * and the value for each row.
 */
#include "qiv/oss/httpclient/curl/headerline.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QivOssHttpCli;
using QivGuiBase::AnsiStr;

TEST(HeaderLineTest, LinesSplitIntoTrimmedNameAndValue) {
  struct Case {
    // A std::string carries its length, so the rows with a NUL inside reach the splitter whole.
    std::string line;
    HeaderLineKind kind;
    const char* name;
    const char* value;
  } cases[] = {
      {"Content-Type: text/plain\r\n", HeaderLineField, "Content-Type", "text/plain"},
      {"  X-Spaced \t:  a b  \r\n", HeaderLineField, "X-Spaced", "a b"},
      {"Location: http://h:8080/p\r\n", HeaderLineField, "Location", "http://h:8080/p"},  // the first colon splits
      {"X-Empty:\r\n", HeaderLineField, "X-Empty", ""},
      {"HTTP/1.1 200 OK\r\n", HeaderLineStatus, "", ""},
      {"HTTP/2 301\r\n", HeaderLineStatus, "", ""},
      {"\r\n", HeaderLineOther, "", ""},
      {"no colon here\r\n", HeaderLineOther, "", ""},
      {": no name\r\n", HeaderLineOther, "", ""},
      {std::string("\0X: y\r\n", 7), HeaderLineOther, "", ""},
      {std::string("X: a\0b\r\n", 8), HeaderLineField, "X", "a"},
      {"", HeaderLineOther, "", ""},
  };
  for (const Case& c : cases) {
    // Both texts start filled, so a row that expects empty texts also proves that SplitHeaderLine
    // clears them when it finds no field.
    AnsiStr name("stale"), value("stale");
    EXPECT_EQ(SplitHeaderLine(c.line.data(), c.line.size(), name, value), c.kind) << c.line;
    EXPECT_STREQ(name.GetStr(), c.name) << c.line;
    EXPECT_STREQ(value.GetStr(), c.value) << c.line;
  }
}

}  // namespace
