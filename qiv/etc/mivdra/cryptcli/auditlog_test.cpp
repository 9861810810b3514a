// The audit-log download and export against the key-server fakes and the loopback product server,
// in the private home of the test process.
#include "platform/testing/earlyplaces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/online/wincx/testing/loopback.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/mivdra/cryptcli/clientaccess_test.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/gui/base/files/directory.h"

namespace {

namespace fs = std::filesystem;
using mivdratest::A;
using mivdratest::CurlTransport;
using mivdratest::HostPath;
using mivdratest::KeyServerFakes;
using mivdratest::S;
using mivdratest::TestClient;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::Val;

// The script answers the token requests for group g1 with t1 to t8 in turn, so a test can tell
// from the token which request obtained it. Tests must use the group id "g1" to match the path.
// The body is JSON inside a JSON string, hence the double escaping.
std::string TokenScript() {
  std::string list;
  for (int i = 1; i <= 8; ++i) {
    if (i > 1) list += ",";
    list += "{\"status\": 200, \"body\": \"{\\\"authztoken\\\": \\\"t" + std::to_string(i) + "\\\"}\"}";
  }
  return "{\"answers\": {\"POST /crypt/authztoken/g1\": [" + list + "]}}";
}

// The body is pasted into a JSON string without escaping, so callers write it escaped already:
// "h\\na" in the source reaches the client as h, a line feed and a.
std::string Csv(const std::string& body, const std::string& type = "text/csv") {
  return "{\"answers\": [{\"body\": \"" + body + "\", \"contentType\": \"" + type + "\"}]}";
}

// The auditlog- files of the temporary directory.
std::vector<std::string> TemporaryLeftovers() {
  std::vector<std::string> found;
  const std::string dir = HostPath(S(QivGuiBase::Directory(QivGuiBase::DirectoryTemporary).GetName()));
  std::error_code ignored;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    if (entry.path().filename().string().rfind("auditlog-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

// Start must run before Client, which takes its addresses from both servers. The tests then call
// the download and compare the output file and the error text. TearDown checks after each test
// that no temporary download file stayed behind, on the failing paths as well.
class AuditLog : public ::testing::Test {
 protected:
  void Start(const std::string& servers) {
    fakes_ = std::make_unique<KeyServerFakes>("{\"servers\": " + servers + "}");
    product_ = std::make_unique<cxtest::LoopbackServer>(TokenScript());
  }
  // The order of the names is the order of the key-server list. An empty list of names gives a
  // client without key servers.
  std::unique_ptr<TestClient> Client(const std::vector<std::string>& names) {
    auto client = std::make_unique<TestClient>(&http_, A(product_->Url("")), A("user"), A("obj1"));
    Array<Val> urls;
    for (const std::string& name : names) urls.Append(Val(A(fakes_->KeyServerUrl(name))));
    // SetKeyServer replaces the whole list object, so the start index has to be set after it.
    client->SetKeyServer(urls);
    // The download starts at the first key server, wherever the process stands.
    client->keyServers.start = 2;
    return client;
  }
  // A file of the temporary directory with the text.
  QivGuiBase::File Output(const std::string& text) {
    // The prefix differs from "auditlog-", so these files are not taken for leftovers of the
    // download.
    QivGuiBase::File file(QivGuiBase::FileTypeUnique, AnsiStr("auditout"), AnsiStr("csv"), false);
    httptest::WriteFile(HostPath(S(file.GetName())), text);
    outputs_.push_back(file);
    return file;
  }
  static std::string Text(const QivGuiBase::File& file) { return httptest::ReadFile(HostPath(S(file.GetName()))); }
  void TearDown() override {
    // The outputs were made by the fixture and not by the client, so they are removed here.
    for (const QivGuiBase::File& file : outputs_) file.Remove(true);
    EXPECT_TRUE(TemporaryLeftovers().empty());
  }

  CurlTransport http_;
  std::unique_ptr<KeyServerFakes> fakes_;
  std::unique_ptr<cxtest::LoopbackServer> product_;
  std::vector<QivGuiBase::File> outputs_;
};

// Covers three body shapes: A ends with a line feed, B uses CR LF and has no final line end, C has
// a header alone. The result holds A's header, then a and b, each line ended with CR LF; C adds
// nothing.
TEST_F(AuditLog, TheLogsOfAllKeyServersFollowOneHeaderLineInListOrder) {
  Start("{\"A\": " + Csv("h\\na\\n") + ", \"B\": " + Csv("h\\r\\nb") + ", \"C\": " + Csv("h\\n") + "}");
  auto client = Client({"A", "B", "C"});
  const QivGuiBase::File output = Output("");
  ASSERT_TRUE(client->DownloadAuditLog(A("g1"), output)) << S(client->GetErrorMessage());
  EXPECT_EQ(Text(output), "h\r\na\r\nb\r\n");
  // Client had set the index to 2, so the zero shows that the download reset it.
  EXPECT_EQ(client->keyServers.start, 0u);
  // Every key server got the request with a token of its own.
  std::vector<std::string> posts;
  for (const auto& request : fakes_->Requests()) {
    if (request.method == "POST") posts.push_back(request.server + " " + request.Header("X-SEC-AUTHZTOKEN"));
  }
  EXPECT_EQ(posts, (std::vector<std::string>{"A t1", "B t2", "C t3"}));

  // An output that already has text gets no header at all, not even from the first key server: C's
  // single line is dropped, and A adds just its second line.
  const QivGuiBase::File filled = Output("old\r\n");
  auto again = Client({"C", "A"});
  ASSERT_TRUE(again->DownloadAuditLog(A("g1"), filled)) << S(again->GetErrorMessage());
  EXPECT_EQ(Text(filled), "old\r\na\r\n");
}

// The type is compared without regard to case or parameters, and the body alone does not make an
// answer acceptable: "json" sends the same lines as "upper" and is refused for its type.
TEST_F(AuditLog, OnlyCsvAnswersAreTakenAndAJsonAnswerGivesItsStatus) {
  Start("{\"upper\": " + Csv("h\\nx", "TEXT/CSV; charset=utf-8") + ", \"json\": " + Csv("h\\nx", "application/json") +
        ", \"status\": {\"answers\": [{\"payload\": {\"type\": \"status\", \"code\": 612}}]}" +
        ", \"list\": " + Csv("[1]", "text/plain") + "}");
  {
    auto client = Client({"upper"});
    const QivGuiBase::File output = Output("");
    ASSERT_TRUE(client->DownloadAuditLog(A("g1"), output)) << S(client->GetErrorMessage());
    EXPECT_EQ(Text(output), "h\r\nx\r\n");
  }
  // Three ways to the error text: "json" has a body that does not parse, so the type message
  // stays; "status" parses and gives its code; "list" parses but is no object, so an empty map is
  // checked and the payload is found invalid.
  const std::pair<const char*, const char*> rows[] = {
      {"json", "Unexpected content type application/json"},
      {"status", "612 Auditlog Error"},
      {"list", "Invalid payload"},
  };
  for (const auto& [name, text] : rows) {
    // The good key server stands second in the list. The empty output shows that a wrong answer
    // ends the download and does not move on to it.
    auto client = Client({name, "upper"});
    const QivGuiBase::File output = Output("");
    EXPECT_FALSE(client->DownloadAuditLog(A("g1"), output)) << name;
    EXPECT_EQ(S(client->GetErrorMessage()), text) << name;
    EXPECT_EQ(Text(output), "") << name;
  }
}

// Skipping "down" leaves the output empty, so B's header line is kept as the first one.
TEST_F(AuditLog, UnreachableKeyServersAreSkippedButNoneDeliveringIsAFailure) {
  Start("{\"down\": {\"status\": 503}, \"B\": " + Csv("h\\nb") + "}");
  auto client = Client({"down", "B"});
  client->certAuth = true;
  const QivGuiBase::File output = Output("");
  ASSERT_TRUE(client->DownloadAuditLog(A("g1"), output)) << S(client->GetErrorMessage());
  EXPECT_EQ(Text(output), "h\r\nb\r\n");

  // With "down" alone the loop ends without a log, and the error of its failed check is what the
  // caller sees.
  auto none = Client({"down"});
  none->certAuth = true;
  const QivGuiBase::File empty = Output("");
  EXPECT_FALSE(none->DownloadAuditLog(A("g1"), empty));
  EXPECT_EQ(S(none->GetErrorMessage()).rfind("Could not connect to key server: ", 0), 0u) << S(none->GetErrorMessage());

  // An empty list is refused before the output is opened, so the file of the case above can serve
  // again.
  auto nobody = Client({});
  EXPECT_FALSE(nobody->DownloadAuditLog(A("g1"), empty));
  EXPECT_EQ(S(nobody->GetErrorMessage()), "Invalid key server URL");
}

// The second name checks that the "T" is found by the length of the group as given: for "a/b?c" it
// is at 10 + 11 + 5 = 26. The slash, the question mark and the colons become hyphens afterwards.
TEST(AuditLogName, TheLocalTimeAndTheGroupNameMakeAValidFileName) {
  EXPECT_EQ(S(TestClient::MakeAuditLogName(A("G"), datetime{2024, 3, 5, 14, 7, 9})),
            "Audit Log G 2024-03-05-14-07-09.csv");
  EXPECT_EQ(S(TestClient::MakeAuditLogName(A("a/b?c"), datetime{2024, 3, 5, 14, 7, 9})),
            "Audit Log a-b-c 2024-03-05-14-07-09.csv");
}

class AuditLogExport : public AuditLog {
 protected:
  // The downloads folder of the private home, named by user-dirs.dirs.
  std::string Downloads() {
    // The helper writes and deletes below HOME, so it first expects HOME to lie beside the private
    // home of the test process.
    const char* user = std::getenv("HOME");
    const std::string home = user != nullptr ? user : "";
    EXPECT_EQ(home.rfind(fs::path(plattest::PrivatePlaces().home).parent_path().string(), 0), 0u) << home;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and .config
    // below HOME is used.
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configured != nullptr && configured[0] == '/' ? configured : home + "/.config";
    fs::create_directories(config);
    httptest::WriteFile(config + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/AuditDownloads\"\n");
    std::error_code ignored;
    // Clears what an earlier test left at this path, folder or plain file. The returned path
    // therefore does not exist yet.
    fs::remove_all(home + "/AuditDownloads", ignored);
    return home + "/AuditDownloads";
  }
};

TEST_F(AuditLogExport, TheLogLandsInTheDownloadsUnderItsDatedName) {
  const std::string downloads = Downloads();
  Start("{\"A\": " + Csv("h\\na") + "}");
  auto client = Client({"A"});
  AnsiStr fileName;
  ASSERT_TRUE(client->GetAuditLog(A("g1"), A("Team/X"), fileName)) << S(client->GetErrorMessage());
  const fs::path host = HostPath(S(fileName));
  EXPECT_EQ(host.parent_path().string(), downloads);
  // The time of the run is unknown, so the test compares the fixed beginning and the length. The
  // stamp has a fixed width, which makes 40 characters for this group.
  const std::string name = host.filename().string();
  EXPECT_EQ(name.rfind("Audit Log Team-X 20", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("Audit Log Team-X 2024-03-05-14-07-09.csv").size()) << name;
  EXPECT_EQ(httptest::ReadFile(host.string()), "h\r\na\r\n");
  // The exported file is not in the fixture's list, so the test removes it itself.
  fs::remove(host);
}

TEST_F(AuditLogExport, WithoutADownloadsFolderTheLogGoesToTheTemporaryDirectory) {
  const std::string downloads = Downloads();
  // A file where the folder would be: it cannot be made.
  httptest::WriteFile(downloads, "in the way");
  Start("{\"A\": " + Csv("h\\na") + "}");
  auto client = Client({"A"});
  AnsiStr fileName;
  ASSERT_TRUE(client->GetAuditLog(A("g1"), A("G"), fileName)) << S(client->GetErrorMessage());
  const fs::path host = HostPath(S(fileName));
  // The export still succeeds, and the caller learns the place from the returned name.
  EXPECT_EQ(host.parent_path().string(),
            fs::path(HostPath(S(QivGuiBase::Directory(QivGuiBase::DirectoryTemporary).GetName()))).string());
  fs::remove(host);
  fs::remove(downloads);
}

// Covers a key server that is skipped and one whose answer is refused. In both cases GetAuditLog
// has already created the dated file and must take it away again.
TEST_F(AuditLogExport, AFailedDownloadLeavesNoFile) {
  const std::string downloads = Downloads();
  Start("{\"down\": {\"status\": 503}, \"json\": " + Csv("{}", "application/json") + "}");
  for (const char* name : {"down", "json"}) {
    auto client = Client({name});
    client->certAuth = true;
    AnsiStr fileName;
    EXPECT_FALSE(client->GetAuditLog(A("g1"), A("G"), fileName)) << name;
    EXPECT_EQ(S(fileName), "") << name;
    std::error_code ignored;
    // For a missing folder is_empty reports false here, so the check also needs the downloads
    // folder to exist. What the first round left would fail the second one too.
    EXPECT_TRUE(fs::is_empty(downloads, ignored)) << name;
  }
}

}  // namespace
