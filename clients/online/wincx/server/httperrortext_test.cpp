// The message of a text call, against nginx answering with the server's error and warning headers,
// and a closed port.
#include <gtest/gtest.h>

#include <string>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/common/texts/uitexts.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

const char* const kLocations =
    "location = /warned { add_header X-QRN-WARNING 'Disk%20almost%20full%21' always; "
    "add_header X-QRN-ERRORDETAIL 'not%20this' always; default_type text/plain; return 200 'done'; }\n"
    "location = /warnedbyid { add_header X-QRN-WARNINGID 'QOZ.1.1.1.764' always; return 204; }\n"
    "location = /failedwarning { add_header X-QRN-WARNING 'ignored%20here' always; return 500; }\n"
    "location = /unknownid { add_header X-QRN-ERRORID 'QOZ.9.9.9.999999' always; "
    "add_header X-QRN-ERRORDETAIL '%20Quota%20exceeded%3A%20ask%20support.%20' always; return 507; }\n"
    "location = /knownid { add_header X-QRN-ERRORID 'QOZ.1.1.1.764' always; "
    "add_header X-QRN-ERRORDETAIL 'the%20detail' always; return 403; }\n"
    "location = /bare { return 404; }\n"
    "location = /text { default_type text/plain; return 201 '[$request_method $http_content_length $http_x_mine]'; }\n";

httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(kLocations);
  return server;
}

class ErrorText : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  }
  static std::string MessageOf(const std::string& path) {
    CX::HttpInvocation call;
    call.Call(Nginx().Url(path).c_str(), "GET", nullptr);
    AnsiStr message;
    call.GetErrorText(message, &CX::GetText, &CX::GetText);
    return message.GetStr();
  }
};

// The text of row 0, whose key is QOZ.1.1.1.764, cleaned.
std::string RowZero() { return QivGuiBase::CleanStrPunct(CX::GetText(0, AnsiStr(""))).GetStr(); }

TEST_F(ErrorText, TheServersHeadersInTheirOrderOfPrecedence) {
  ASSERT_FALSE(RowZero().empty());
  struct Case {
    const char* path;
    std::string message;
  } const cases[] = {
      // A warning on success, unescaped and without its closing punctuation; the error detail is
      // not looked at then.
      {"/warned", "Disk almost full"},
      {"/warnedbyid", RowZero()},
      // On failure only the error headers count.
      {"/failedwarning", "HTTP 500 [Internal Server Error]"},
      // An id without a text gives the detail.
      {"/unknownid", "Quota exceeded: ask support"},
      // A known id wins over the detail.
      {"/knownid", RowZero()},
      // The status text keeps its closing bracket.
      {"/bare", "HTTP 404 [Not Found]"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.path), c.message) << c.path;
}

TEST_F(ErrorText, TheErrorNumbersTextComesFirstWithoutItsFinalPunctuation) {
  CX::HttpInvocation call;
  call.request->SetProviderTimeouts(false);
  call.request->SetTimeouts(1500, 0, 0);
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  call.Call(("http://127.0.0.1:" + std::to_string(closed.port) + "/x").c_str(), "GET", nullptr);
  ASSERT_EQ(call.errorNumber, 553);
  // Headers do not count against the number.
  call.responseHeaders.Set(AnsiStr("X-QRN-ERRORDETAIL"), QivGuiBase::Val(AnsiStr("detail")));
  AnsiStr message;
  call.GetErrorText(message, &CX::GetText, &CX::GetText);
  const std::string text = CX::GetText(553, AnsiStr("")).GetStr();
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '.');
  EXPECT_EQ(std::string(message.GetStr()), text.substr(0, text.size() - 1));
  // Without the lookups the detail is the message, and without it the error text.
  call.GetErrorText(message, nullptr, nullptr);
  EXPECT_STREQ(message.GetStr(), "detail");
  call.responseHeaders = KVMap();
  call.errorText = AnsiStr("  engine says: no. ");
  call.GetErrorText(message, nullptr, nullptr);
  EXPECT_STREQ(message.GetStr(), "engine says: no");
  call.errorText = AnsiStr("");
  call.GetErrorText(message, nullptr, nullptr);
  EXPECT_STREQ(message.GetStr(), "");
}

TEST_F(ErrorText, AHeaderThatIsNoTextCountsAsAbsent) {
  CX::HttpInvocation call;
  call.result = E_FAIL;
  call.errorText = AnsiStr("fallback");
  call.responseHeaders.Set(AnsiStr("X-QRN-ERRORDETAIL"), QivGuiBase::Val(int64_t{7}));
  AnsiStr message;
  call.GetErrorText(message, &CX::GetText, &CX::GetText);
  EXPECT_STREQ(message.GetStr(), "fallback");
}

TEST_F(ErrorText, ThePlainRequestSendsTheBodyAndFillsStatusTextAndHeaders) {
  CX::HttpInvocation call;
  KVMap headers, responseHeaders;
  headers.Set(AnsiStr("X-Mine"), QivGuiBase::Val(AnsiStr("given")));
  AnsiStr response;
  LONG status = 0;
  EXPECT_EQ(CX::PerformHttpRequest(call.request, AnsiStr(Nginx().Url("/text").c_str()), AnsiStr("POST"), headers,
                                   AnsiStr("payload"), responseHeaders, response, status),
            S_OK);
  EXPECT_EQ(status, 201);
  EXPECT_STREQ(response.GetStr(), "[POST 7 given]");
  EXPECT_STREQ(CX::FindHeader(responseHeaders, AnsiStr("Content-Type")).GetStr(), "text/plain");
}

}  // namespace
