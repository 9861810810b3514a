#include "clients/common/http/request/provider/loginrejected.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

const char* const kLocations = R"(
    location = /expired400 { add_header X-QRN-ERRORID QOZ.1.1001.1.116758 always; return 400 "x"; }
    location = /expired409 { add_header X-QRN-ERRORID QOZ.1.1001.1.116758 always; return 409 "x"; }
    location = /revoked { add_header X-QRN-ERRORID QOZ.1.1001.1.439117 always; return 400 "x"; }
    location = /revoked2 { add_header X-QRN-ERRORID QOZ.1.1001.1.439119 always; return 409 "x"; }
    location = /other400 { add_header X-QRN-ERRORID QOZ.1.1001.1.1 always; return 400 "x"; }
    location = /plain400 { return 400 "x"; }
    location = /expired403 { add_header X-QRN-ERRORID QOZ.1.1001.1.116758 always; return 403 "x"; }
    location = /unauthorized { return 401 "x"; }
    location = /override401 { add_header X-HTTP-STATUS-OVERRIDE 401; return 200 "x"; }
    location = /override400 { add_header X-HTTP-STATUS-OVERRIDE 400; add_header X-QRN-ERRORID QOZ.1.1001.1.116758; return 200 "x"; }
    location = /overridebad { add_header X-HTTP-STATUS-OVERRIDE 40x1; return 401 "x"; }
    location /domain/ { add_header X-QRN-ERRORID QOZ.1.1001.1.116758 always; return 400 "x"; }
)";

httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(kLocations);
  return server;
}

HttpRequestCURL* Answered(const std::string& path) {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  EXPECT_EQ(started, S_OK);
  auto* request = new HttpRequestCURL;
  AnsiStr text;
  LONG status = 0;
  request->Perform(AnsiStr(Nginx().Url(path).c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, &text, nullptr, nullptr, &status, nullptr, nullptr, nullptr, nullptr, nullptr, false, 0);
  EXPECT_NE(status, 0) << path;
  return request;
}

TEST(IsLoginRejected, TableOfAnswers) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  struct Case {
    const char* path;
    bool plain;    // (false, false)
    bool with401;  // (true, false)
    bool all;      // (true, true)
  };
  const Case cases[] = {
      {"/expired400", true, true, true},     {"/expired409", true, true, true},
      {"/revoked", false, false, true},      {"/revoked2", false, false, true},
      {"/other400", false, false, false},    {"/plain400", false, false, false},
      {"/expired403", false, false, false},  {"/unauthorized", false, true, true},
      {"/override401", false, true, true},   {"/override400", true, true, true},
      {"/overridebad", false, true, true},
  };
  for (const Case& c : cases) {
    HttpRequestCURL* request = Answered(c.path);
    EXPECT_EQ(IsLoginRejected(request, false, false), c.plain) << c.path;
    EXPECT_EQ(IsLoginRejected(request, true, false), c.with401) << c.path;
    EXPECT_EQ(IsLoginRejected(request, true, true), c.all) << c.path;
    EXPECT_EQ(IsLoginRejected(request, false, true), c.all && !(c.with401 && !c.plain)) << c.path;
    request->Release();
  }
}

TEST(NeedsDeviceToken, OnlyAnExpiredLoginAndTheKindOnlyForTheOwnServer) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  const AnsiStr domain(Nginx().Url("/DOMAIN/").c_str());
  struct Case {
    const char* path;
    bool needs;
    LONG kind;
  };
  const Case cases[] = {
      {"/domain/file", true, 2},
      {"/expired400", true, -1},
      {"/unauthorized", false, -1},
      {"/revoked", false, -1},
  };
  for (const Case& c : cases) {
    HttpRequestCURL* request = Answered(c.path);
    LONG kind = -1;
    EXPECT_EQ(NeedsDeviceToken(request, domain, &kind), c.needs) << c.path;
    EXPECT_EQ(kind, c.kind) << c.path;
    request->Release();
  }
}

}  // namespace
