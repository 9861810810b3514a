// PROPFIND answers of a running nginx (dav-ext), fetched with the HTTP client as the desktop client
// fetches them: the handler's callbacks equal those tools/multistatus_callbacks.py derives from the
// same body, and every entry of the listing arrives with its properties and status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qiv/etc/davcli/multistatus/multistatus.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/etc/davcli/testing/handlertest.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/oss/httpclient/QivOssHttpCli.h"

namespace QivDavCli {
namespace {

using Testing::MultiStatusRecorder;
using Lines = std::vector<std::string>;

const std::string kSource = QIV_SOURCE_DIR;

// Without an executable at the fixed path, the shell looks python3 up in PATH.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

Lines GoldenOf(const std::string& body, const std::string& dir) {
  const std::string file = dir + "/answer.xml";
  // The stream is a temporary: it is closed at the end of this statement, so the script started
  // next finds the whole body in the file.
  std::ofstream(file, std::ios::binary) << body;
  // The variable makes the script write UTF-8 whatever the locale, so that its lines can be
  // compared byte for byte with the recorder's.
  FILE* pipe = popen(("PYTHONIOENCODING=utf-8 " + Python() + " " + kSource + "/tools/multistatus_callbacks.py '" + file + "'").c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  Lines lines;
  // EXPECT_NE records the failure but goes on, so a null pipe has to be turned away before fread.
  if (pipe == nullptr) return lines;
  std::string all;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) all.append(buffer, got);
  // The output is read to its end first; pclose then waits for the script and hands back its exit
  // status, so a script that fails does not pass for a short answer.
  EXPECT_EQ(pclose(pipe), 0);
  // Only text closed by a line end counts as a line; a rest behind the last one would be dropped.
  for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(all.substr(at, end - at));
  return lines;
}

std::string Propfind(const std::string& url, const char* body) {
  QivOssHttpCli::HttpClient client;
  EXPECT_EQ(client.Init(QivOssHttpCli::HttpClientLibCurlReuse), S_OK);
  EXPECT_EQ(client.Open(AnsiStr("PROPFIND"), AnsiStr(url.c_str())), S_OK);
  // Depth 1 asks for the collection itself and its direct members, not for what lies deeper.
  EXPECT_EQ(client.SetRequestHeader(AnsiStr("Depth"), AnsiStr("1")), S_OK);
  EXPECT_EQ(client.SetRequestHeader(AnsiStr("Content-Type"), AnsiStr("application/xml; charset=utf-8")), S_OK);
  EXPECT_EQ(client.SendText(body), S_OK) << client.GetLastErrorMessage().GetStr();
  // 207 is Multi-Status, the answer to a successful PROPFIND.
  EXPECT_EQ(client.GetStatus(), 207);
  AnsiStr text;
  EXPECT_EQ(client.GetResponseText(text), S_OK);
  return text.GetStr();
}

TEST(MultiStatusLive, ARunningServersListingGivesEachEntryWithItsPropertiesAndStatus) {
  if (access(Testing::kDavExtModule, R_OK) != 0) GTEST_SKIP() << "libnginx-mod-http-dav-ext is not installed";
  // Five names lie directly below the root: three files and the directories Projekte and Leer;
  // Plan.docx is one level further down and not listed. The literal "\xC3\x9C" is split before
  // "bersicht" because b is a hex digit and would be read as part of the escape. The names bring
  // in umlauts, a euro sign, an ampersand and angle brackets, which have to survive both the URL
  // and the XML.
  Testing::DavNginx server({{"Bericht.txt", "Bericht\n"},
                            {"\xC3\x9C" "bersicht M\xC3\xA4rz.odt", std::string(1234, 'x')},
                            {"Preise \xE2\x82\xAC & Rabatte <2024>.csv", "a;b\n"},
                            {"Projekte/Plan.docx", "PK"},
                            {"Leer/", ""}});
  ASSERT_TRUE(server.Running());
  const char* bodies[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>\n",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/>"
      "<D:displayname/><D:resourcetype/></D:prop></D:propfind>\n",
  };
  // Both kinds of request, all properties and three named ones, must give the same number of
  // entries and property sets.
  for (const char* body : bodies) {
    const std::string answer = Propfind(server.Url("/"), body);
    ASSERT_NE(answer.find("multistatus"), std::string::npos) << answer;
    auto* recorder = new MultiStatusRecorder();
    ASSERT_EQ(Testing::Parse(recorder, answer), S_OK);
    EXPECT_EQ(recorder->calls, GoldenOf(answer, server.Dir()));

    // The root and its five entries, each with one property set that the server answered with 200.
    Lines hrefs;
    for (const std::string& call : recorder->calls) {
      if (call.rfind("ResponseHref ", 0) == 0) hrefs.push_back(call);
    }
    const Lines names = recorder->Names();
    EXPECT_EQ(hrefs.size(), 6u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ResponseDone"), 6);
    EXPECT_EQ(std::count(recorder->calls.begin(), recorder->calls.end(), "PropertySetDone \"\" 200 \"OK\""), 6);
    // The href is compared in its percent-encoded form, as the handler does not decode it; the
    // closing quote ties the match to the end of the name.
    EXPECT_EQ(std::count_if(hrefs.begin(), hrefs.end(),
                            [](const std::string& h) { return h.find("/%C3%9Cbersicht%20M%C3%A4rz.odt\"") != std::string::npos; }),
              1);
    EXPECT_TRUE(recorder->AllFlagsClear());
    recorder->Release();
  }
}

}  // namespace
}  // namespace QivDavCli
