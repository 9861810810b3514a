#include "clients/common/http/request/headers/responseheaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CXHttp::ParseResponseHeaderLine;
using CXHttp::ResponseHeaderState;

ResponseHeaderState Parse(const std::vector<std::string>& lines) {
  ResponseHeaderState state;
  for (const std::string& line : lines) ParseResponseHeaderLine(state, line.data(), line.size());
  return state;
}

std::string Header(const ResponseHeaderState& state, const char* name) {
  return state.headers.Get(QivGuiBase::AnsiStr(name)).GetStr().GetStr();
}

TEST(ResponseHeaders, StatusLinesGiveCodeAndKeepAlive) {
  struct Case {
    const char* line;
    unsigned code;
    bool keepAlive;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200, true},       {"HTTP/1.0 404 Not Found", 404, false},
      {"HTTP/2 204", 204, true},            {"HTTP/1.1 2x0 Odd", 0, true},
      {"HTTP/0.9 200 OK", 200, false},      {"NOSLASH 200 OK", 0, false},
      {"HTTP/1.1 99999999999 Big", 0, true}, {"HTTP/3.0 301 Moved Permanently", 301, true},
  };
  for (const Case& c : cases) {
    const ResponseHeaderState state = Parse({c.line});
    EXPECT_EQ(state.statusCode, c.code) << c.line;
    EXPECT_EQ(state.keepAlive, c.keepAlive) << c.line;
    EXPECT_EQ(state.keepAliveSeen, c.keepAlive) << c.line;
    ASSERT_EQ(state.statusLines.size(), 1u);
    EXPECT_EQ(state.statusLines[0], c.line);
  }
}

TEST(ResponseHeaders, HeadersKeepOrderAndTheLaterValue) {
  const ResponseHeaderState state =
      Parse({"HTTP/1.1 200 OK", "  X-B :  two  ", "X-A: one", "X-B: again", ": nameless", "", "X-Empty:"});
  QivGuiBase::Array<QivGuiBase::AnsiStr> keys = state.headers.GetKeys();
  ASSERT_EQ(keys.GetCount(), 3u);
  EXPECT_STREQ(keys[0].GetStr(), "X-B");
  EXPECT_STREQ(keys[1].GetStr(), "X-A");
  EXPECT_STREQ(keys[2].GetStr(), "X-Empty");
  EXPECT_EQ(Header(state, "X-B"), "again");
  EXPECT_EQ(Header(state, "X-Empty"), "");
}

TEST(ResponseHeaders, ContentLengthIsKnownUntilTheNextStatusLine) {
  struct Case {
    const char* value;
    uint64_t length;
  };
  const Case cases[] = {{"10", 10},
                        {" 18446744073709551615 ", 18446744073709551615ull},
                        {"18446744073709551616", 0},
                        {"123456789012345678901", 0},
                        {"-1", 0},
                        {"12abc", 0},
                        {"", 0}};
  for (const Case& c : cases) {
    ResponseHeaderState state = Parse({"HTTP/1.1 200 OK", std::string("content-length: ") + c.value});
    EXPECT_TRUE(state.contentLengthKnown) << c.value;
    EXPECT_EQ(state.contentLength, c.length) << c.value;
    const std::string next = "HTTP/1.1 200 OK";
    ParseResponseHeaderLine(state, next.data(), next.size());
    EXPECT_FALSE(state.contentLengthKnown);
  }
}

TEST(ResponseHeaders, InterimAnswersAndConnectionHeaders) {
  const ResponseHeaderState state = Parse({"HTTP/1.1 100 Continue", "HTTP/1.0 200 OK", "Connection: keep-alive",
                                           "Proxy-support: session-based-authentication"});
  EXPECT_TRUE(state.continueSeen);
  EXPECT_TRUE(state.keepAliveSeen);
  EXPECT_TRUE(state.keepAlive);  // from the Connection header of the HTTP/1.0 answer
  EXPECT_TRUE(state.sessionBasedAuthentication);
  EXPECT_EQ(state.statusCode, 200u);
  const ResponseHeaderState closing = Parse({"HTTP/1.0 200 OK", "Connection: close"});
  EXPECT_FALSE(closing.keepAlive);
  EXPECT_FALSE(closing.keepAliveSeen);
}

TEST(ResponseHeaders, ALineEndsAtItsFirstNul) {
  const std::string withNul("\0\0X-Hidden: 1", 13);
  const std::string cut("X-Cut: a\0b", 10);
  const ResponseHeaderState state = Parse({"HTTP/1.1 200 OK", withNul, cut});
  ASSERT_EQ(state.headers.GetKeys().GetCount(), 1u);
  EXPECT_EQ(Header(state, "X-Cut"), "a");
}

TEST(ResponseHeaders, EndlessInterimAnswersKeepABoundedList) {
  ResponseHeaderState state;
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "HTTP/1.1 100 Continue " + std::to_string(i);
    ParseResponseHeaderLine(state, line.data(), line.size());
  }
  EXPECT_EQ(state.statusLines.size(), 100u);
  EXPECT_EQ(state.statusLines.front(), "HTTP/1.1 100 Continue 0");
  EXPECT_EQ(state.statusLines.back(), "HTTP/1.1 100 Continue 4999");
}

}  // namespace
