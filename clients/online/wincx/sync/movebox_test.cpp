// The mail-move worker of a started user context against Apache's mod_dav on loopback (its access
// log given the request line and the move's seven headers), answering to a test window of the
// add-in's move sink class; the service password prompt is the real one, answered by its buttons.
// Then the folder scan by itself: modes, description names and the names of a new connection.
#include "clients/online/wincx/sync/movebox.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/testing/tracelines.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/common/options/clientoptions.h"
#include "clients/online/wincx/login/davcollection.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loginrecords.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "plat/commctrl.h"
#include "plat/desktop.h"
#include "plat/hostpath.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);
// Stored logins go to the program's own file store, never to a desktop keyring.
const bool g_withoutBus = unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0;

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

constexpr const char* kMoveLog =
    " req=[%r] ref=[%{Referer}i] origin=[%{Origin}i] mac=[%{QrnMAC}i] fb=[%{X-QRN-USEFBAUTH}i]"
    " dd=[%{X-QRN-ISDRAGDROPIMPORT}i] pl=[%{X-QRN-ISPLUGINREQUEST}i] un=[%{X-QRN-MAKEUNIQUENAME}i]"
    " depth=[%{Depth}i]";

constexpr const char* kMac = "00-1A-2B-3C-4D-5E";

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
void WriteAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string HostPath(const AnsiStr& path) {
  const DWORD needed = GetHostPathA(path.GetStr(), nullptr, 0);
  std::string host(needed, '\0');
  host.resize(GetHostPathA(path.GetStr(), host.data(), needed));
  return host;
}

// The folder of a connection, with its mails (data file name -> description name).
void MakeBoxFolder(const fs::path& folder, const std::string& json,
                   const std::vector<std::pair<std::string, std::string>>& mails) {
  WriteAll(folder / "this.folder", json);
  for (const auto& [data, meta] : mails) {
    WriteAll(folder / data, "Subject: " + data + "\r\n\r\nbody\r\n");
    WriteAll(folder / meta, "{\"data\":\"" + data + "\",\"name\":\"Mail " + data + "\"}");
  }
}

// A plain GET on its own connection, read to its end.
void MarkerRequest(int port, const std::string& path) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(s, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  close(s);
}

class MoveBox : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    before_ = QivPlat::GetDesktopState();
    Interactive(false);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetUsesServicePasswordsForTest(1);
  }
  void TearDown() override {
    if (worker_ != nullptr) worker_->Stop();
    CX::SetMoveBoxCredentials(nullptr);
    CX::SetUsesServicePasswordsForTest(-1);
    if (cx_ != nullptr) cx_->Release();
    if (sink_ != nullptr) {
      DestroyWindow(sink_);
      UnregisterClassW(QivGuiBase::WideStr(KroBase::GetMapiMoveClassName()).GetStr(), nullptr);
    }
    if (href_.GetLen() != 0) {
      KroBase::GetCXRegistry(href_, user_).RemoveKey();
      std::error_code ignored;
      if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    CX::GetMessageLogKey().RemoveKey();
    QivPlat::SetDesktopState(before_);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  static void Interactive(bool on) {
    QivPlat::DesktopState state = QivPlat::GetDesktopState();
    state.interactive = state.visible = on;
    QivPlat::SetDesktopState(state);
  }
  // A started context of the server (its address ends in a slash), whose start made the worker.
  void Make(const std::string& address, bool givenMac = true) {
    href_ = AnsiStr(address.c_str());
    user_ = AnsiStr("anna");
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(href_, user_);
    key.RemoveKey();
    key.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    cx_ = CX::QrnUserContext::Create(href_, user_);
    ASSERT_NE(cx_, nullptr);
    ASSERT_EQ(cx_->Startup(), S_OK);
    ASSERT_NE(cx_->GetMoveWorker(), nullptr);
    // The machine's adapters may give no MAC address here: the client's identity is given.
    if (givenMac) cx_->SetMoveWorker(new CX::UserContextMoveWorker(QivGuiBase::UriReference(href_), user_, AnsiStr(kMac), cx_));
    worker_ = cx_->GetMoveWorker();
    root_ = HostPath(worker_->GetPlaces().moveRoot.GetName());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
  }
  void OpenSink() {
    const QivGuiBase::WideStr className(KroBase::GetMapiMoveClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = className.GetStr();
    RegisterClassW(&wc);
    sink_ = CreateWindowExW(0, className.GetStr(), u"any title", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(sink_, nullptr);
  }
  // One cycle more, through the add-in's message (flags as the context's window gives them).
  void Cycle(int flags = 0) {
    const uint32_t passes = worker_->GetPasses();
    EXPECT_EQ(cx_->MapiMove_X(flags), 1);
    while (worker_->GetPasses() < passes + 1) usleep(1000);
  }
  // The count the sink was told by the cycle that just ran; -1 when nothing came.
  LPARAM Told() {
    MSG msg{};
    if (!PeekMessageW(&msg, sink_, CX::kMoveBoxFiled, CX::kMoveBoxFiled, PM_REMOVE)) return -1;
    EXPECT_EQ(msg.wParam, 0u);
    return msg.lParam;
  }
  // The access log's lines of a method.
  static std::vector<std::string> Lines(const cxtest::ApacheDavServer& server, size_t atLeast, const char* method) {
    std::vector<std::string> lines;
    for (const std::string& line : server.LogLines(atLeast))
      if (line.rfind(std::string(method) + " ", 0) == 0) lines.push_back(line);
    return lines;
  }
  // The access log's lines before a marker request of the test's own: the server answers one request
  // at a time, so every request the worker sent is logged before the marker.
  std::vector<std::string> Sent(const cxtest::ApacheDavServer& server) {
    ++markers_;
    MarkerRequest(server.port, "/doc.txt?m=" + std::to_string(markers_));
    std::vector<std::string> sent;
    for (;;) {
      sent.clear();
      unsigned seen = 0;
      for (const std::string& line : server.LogLines(1)) {
        if (line.rfind("GET /doc.txt ", 0) == 0) {
          ++seen;
          continue;
        }
        sent.push_back(line);
      }
      if (seen >= markers_) return sent;
      usleep(2000);
    }
  }
  // Presses a button of the service password prompt once it shows.
  static void Answer(int button) {
    HWND box = nullptr;
    while (box == nullptr || !IsWindowVisible(box)) {
      box = FindWindowW(u"#32770", nullptr);
      usleep(1000);
    }
    PostMessageW(box, TDM_CLICK_BUTTON, button, 0);
  }

  AnsiStr href_, user_;
  std::string root_;
  CX::QrnUserContext* cx_ = nullptr;
  CX::UserContextMoveWorker* worker_ = nullptr;
  HWND sink_ = nullptr;
  QivPlat::DesktopState before_;
  unsigned markers_ = 0;
};

// The start made both workers; the move worker's places come from the server address.
TEST_F(MoveBox, TheStartMakesTheTrackingAndMoveWorkersNotStarted) {
  Make("http://127.0.0.1:9/qrn/", false);
  const CX::MovePlaces& places = worker_->GetPlaces();
  EXPECT_EQ(S(places.hrefBase), "http://127.0.0.1:9");
  EXPECT_EQ(S(places.hrefRoot), "/qrn/webdav/");
  EXPECT_EQ(S(places.uri), "http://127.0.0.1:9/qrn/");
  EXPECT_EQ(S(places.origin), "http://127.0.0.1:9");
  EXPECT_EQ(fs::path(root_).filename(), "us");
  EXPECT_EQ(fs::path(root_).parent_path().filename(), "move");
  EXPECT_FALSE(worker_->IsRunning());
  EXPECT_FALSE(worker_->IsSnoozing());
  EXPECT_EQ(cxtest::CountTraceLines("|MOVE|hrefroot|/qrn/webdav/|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|TR|objsroot|" + S(KroBase::GetCXRegistry(href_, user_).GetPath()) + "\\objs|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] UserContext"), 0u);
  // A worker never started stops at once; once it let the context go, a trigger does nothing.
  worker_->Stop();
  EXPECT_FALSE(worker_->HoldsContext());
  EXPECT_FALSE(worker_->Trigger());
  EXPECT_FALSE(worker_->IsRunning());
}

// A waiting mail goes up with the seven headers as "moved" with its extension into the folder of
// its "wsid" (brackets, the closing one doubled, escaped), its description becomes the done file, and
// the sink hears the count. A second cycle finds nothing to do.
TEST_F(MoveBox, AWaitingMailIsFiledIntoItsTargetAndTheSinkHearsTheCount) {
  cxtest::ApacheDavServer server(false, kMoveLog);
  ASSERT_TRUE(server.Running()) << server.Error();
  server.MakeFolder("webdav/[A]]B]");
  Make(server.Url("/"));
  OpenSink();
  MakeBoxFolder(fs::path(root_) / "f1", R"({"name":"Inbox","wsid":"A]B","wsname":"Projects"})", {{"x.msg", "x.meta"}});
  Cycle(4);
  EXPECT_EQ(Told(), 1);
  EXPECT_FALSE(fs::exists(fs::path(root_) / "f1" / "x.meta"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f1" / "x.done"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f1" / "x.msg")) << "the worker deletes nothing";
  EXPECT_EQ(ReadAll(server.Path("webdav/[A]]B]/moved.msg")), "Subject: x.msg\r\n\r\nbody\r\n");
  const std::vector<std::string> puts = Lines(server, 2, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  const std::string& put = puts[0];
  EXPECT_NE(put.find("req=[PUT /webdav/%5BA%5D%5DB%5D/moved.msg HTTP/1.1]"), std::string::npos) << put;
  for (const std::string& header :
       {"ref=[" + S(href_) + "]", "origin=[" + server.Url("") + "]", std::string("mac=[") + kMac + "]",
        std::string("fb=[noredirect]"), std::string("dd=[true]"), std::string("pl=[true]"), std::string("un=[true]")})
    EXPECT_NE(put.find(header), std::string::npos) << header << " in " << put;
  const std::vector<std::string> propfinds = Lines(server, 2, "PROPFIND");
  ASSERT_EQ(propfinds.size(), 1u);
  EXPECT_NE(propfinds[0].find("req=[PROPFIND /webdav/ HTTP/1.1]"), std::string::npos) << propfinds[0];
  EXPECT_NE(propfinds[0].find("depth=[0]"), std::string::npos);
  EXPECT_EQ(cxtest::CountTraceLines("|MOVE| worker |DONE|Mail x.msg|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("folder count = 1, mode = pending"), 1u);
  EXPECT_TRUE(cxtest::UserMessages().empty());
  Cycle();
  EXPECT_EQ(cxtest::CountTraceLines("folder count = 0, mode = idle"), 1u);
  EXPECT_EQ(Told(), -1) << "an idle cycle tells nothing";
  EXPECT_EQ(Sent(server).size(), 2u) << "and sends nothing";
}

// A target that is gone: the failed upload is checked with one PROPFIND, whose 404 marks the folder
// "this.gone", which later cycles no longer scan; the armed report tells the user once.
TEST_F(MoveBox, AMissingTargetIsMarkedGoneAfterOnePropfind) {
  cxtest::ApacheDavServer server(false, kMoveLog);
  ASSERT_TRUE(server.Running()) << server.Error();
  server.MakeFolder("webdav");
  Make(server.Url("/"));
  OpenSink();
  MakeBoxFolder(fs::path(root_) / "f1", R"({"name":"Old","wsid":"gone","wsname":"Old"})",
                {{"a.msg", "a.meta"}, {"b.eml", "b.meta"}});
  Cycle(4);
  EXPECT_EQ(Told(), 0);
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f1" / "this.gone"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f1" / "a.meta"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f1" / "b.meta"));
  const std::vector<std::string> sent = Sent(server);
  ASSERT_EQ(sent.size(), 3u) << ::testing::PrintToString(sent);
  EXPECT_EQ(sent[1].rfind("PUT ", 0), 0u) << "no further mail of the folder is tried";
  const std::vector<std::string> propfinds = {sent[0], sent[2]};
  ASSERT_EQ(propfinds.size(), 2u);
  EXPECT_NE(propfinds[1].find("req=[PROPFIND /webdav/%5Bgone%5D HTTP/1.1]"), std::string::npos) << propfinds[1];
  EXPECT_NE(propfinds[1].find(" 404"), std::string::npos) << propfinds[1];
  EXPECT_EQ(cxtest::CountTraceLines("|MOVE| worker |LOAD|Mail "), 1u);
  EXPECT_EQ(cxtest::UserMessages().size(), 1u);
  Cycle(4);
  EXPECT_EQ(cxtest::CountTraceLines("folder count = 0, mode = idle"), 1u);
  EXPECT_EQ(Sent(server).size(), 3u);
}

// The prompt's replies: "Disconnect" marks every folder of the cycle "this.drop" and files nothing;
// "Ask me later" snoozes (cycles only scan) until the add-in reports new work.
TEST_F(MoveBox, TheUsersRepliesDropTheConnectionsOrSnoozeUntilNewWork) {
  cxtest::ApacheDavServer server(true, kMoveLog);
  ASSERT_TRUE(server.Running()) << server.Error();
  server.MakeFolder("webdav/[W1]");
  Make(server.Url("/"));
  OpenSink();
  Interactive(true);
  MakeBoxFolder(fs::path(root_) / "f1", R"({"name":"One","wsid":"W1","wsname":"One"})", {{"a.msg", "a.meta"}});
  MakeBoxFolder(fs::path(root_) / "f2", R"({"name":"Two","wsid":"W2","wsname":"Two"})", {{"b.msg", "b.meta"}});
  EXPECT_EQ(cx_->MapiMove_X(0), 1);
  Answer(IDNO);
  while (worker_->GetPasses() < 1) usleep(1000);
  EXPECT_EQ(Told(), 0);
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f1" / "this.drop"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f2" / "this.drop"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f1" / "a.meta"));
  for (const std::string& line : Sent(server)) EXPECT_NE(line.rfind("PUT ", 0), 0u) << line;

  fs::remove(fs::path(root_) / "f1" / "this.drop");
  fs::remove(fs::path(root_) / "f2" / "this.drop");
  const size_t requests = Sent(server).size();
  EXPECT_EQ(cx_->MapiMove_X(0), 1);
  Answer(IDCANCEL);
  while (worker_->GetPasses() < 2) usleep(1000);
  EXPECT_TRUE(worker_->IsSnoozing());
  EXPECT_FALSE(fs::exists(fs::path(root_) / "f1" / "this.drop"));
  EXPECT_EQ(Sent(server).size(), requests + 1);
  Interactive(false);
  Cycle(0);
  EXPECT_EQ(cxtest::CountTraceLines("folder count = 2, mode = snoozing"), 1u);
  EXPECT_EQ(Sent(server).size(), requests + 1) << "a snoozing cycle sends nothing";
  // New work from the add-in ends the snooze: the prompt comes again (declined without a desktop).
  Cycle(1);
  EXPECT_FALSE(worker_->IsSnoozing());
  EXPECT_EQ(cxtest::CountTraceLines("folder count = 2, mode = pending"), 3u);
}

// A mail whose done name is still there waits (no upload, no failure) until the add-in has taken
// the done file away; then it is filed.
TEST_F(MoveBox, AMailWhoseDoneFileExistsWaitsUntilTheDoneFileIsGone) {
  cxtest::ApacheDavServer server(false, kMoveLog);
  ASSERT_TRUE(server.Running()) << server.Error();
  server.MakeFolder("webdav/[W]");
  Make(server.Url("/"));
  OpenSink();
  MakeBoxFolder(fs::path(root_) / "f", R"({"name":"In","wsid":"W","wsname":"W"})", {{"x.msg", "x.meta"}});
  WriteAll(fs::path(root_) / "f" / "x.done", "{\"data\":\"old.msg\"}");
  Cycle(4);
  EXPECT_EQ(Told(), 0);
  for (const std::string& line : Sent(server)) EXPECT_NE(line.rfind("PUT ", 0), 0u) << line;
  EXPECT_EQ(cxtest::CountTraceLines("|MOVE| worker |HELD|Mail x.msg|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|MOVE| worker |LOAD|"), 0u);
  EXPECT_TRUE(cxtest::UserMessages().empty()) << "not a failure";
  EXPECT_EQ(ReadAll(fs::path(root_) / "f" / "x.done"), "{\"data\":\"old.msg\"}");
  fs::remove(fs::path(root_) / "f" / "x.done");
  Cycle();
  EXPECT_EQ(Told(), 1);
  size_t puts = 0;
  for (const std::string& line : Sent(server)) puts += line.rfind("PUT ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(puts, 1u);
  EXPECT_FALSE(fs::exists(fs::path(root_) / "f" / "x.meta"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "f" / "x.done"));
}

// The credentials step as the scan hands it over: the cycle's mode, the names of the first new
// connection, and no step at all for an idle or snoozing cycle.
class RecordedCredentials final : public CX::IMoveBoxCredentials {
 public:
  HRESULT InitialRequest(CX::QrnUserContext&, AnsiStr& error, const QivGuiBase::Array<AnsiStr>& names,
                         QivGuiGui::StdReply& reply, bool connecting, CX::HttpInvocation&, const AnsiStr&, AnsiStr&,
                         AnsiStr&) override {
    ++calls;
    QivGuiBase::Array<AnsiStr> copy = names;
    seen.clear();
    for (unsigned i = 0; i < copy.GetCount(); ++i) seen.push_back(S(copy.Get(static_cast<int>(i))));
    preset = static_cast<int>(reply);
    wasConnecting = connecting;
    error = AnsiStr("declined here");
    return E_FAIL;
  }
  int calls = 0;
  std::vector<std::string> seen;
  int preset = -1;
  bool wasConnecting = false;
};

TEST_F(MoveBox, TheScanGivesTheModeAndOnlyTheFirstNewConnectionsNames) {
  Make("http://127.0.0.1:9/");
  RecordedCredentials credentials;
  CX::SetMoveBoxCredentials(&credentials);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> folders;  // folder -> this.folder
    std::vector<std::string> files;                           // "folder/name" written as descriptions
    std::vector<std::string> markers;                         // "folder/marker"
    const char* mode;
    unsigned kept;
    std::vector<std::string> names;  // of "a" and "b"; the first in the listing gives its own
    int preset;  // -1: no credentials step
  } cases[] = {
      {"no folder", {}, {}, {}, "idle", 0, {}, -1},
      {"only marked folders", {{"a", R"({"connecting":true,"name":"A","wsname":"WA"})"}, {"b", "{}"}}, {"b/x.meta"},
       {"a/this.drop", "b/this.gone"}, "idle", 0, {}, -1},
      {"names that are no descriptions", {{"a", "{}"}}, {"a/meta", "a/x.META", "a/a.metadata"}, {}, "idle", 0, {}, -1},
      {"a description named ab.meta", {{"a", "{}"}}, {"a/ab.meta"}, {}, "pending", 1, {}, 5},
      {"two new connections",
       {{"a", R"({"connecting":true,"name":"First","wsname":"One"})"},
        {"b", R"({"connecting":true,"name":"Second","wsname":"Two"})"}},
       {},
       {},
       "connecting",
       2,
       {"First", "One"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
    WriteAll(fs::path(root_) / "stray.meta", "{\"data\":\"stray.meta\"}");
    for (const auto& [folder, json] : c.folders) WriteAll(fs::path(root_) / folder / "this.folder", json);
    for (const std::string& file : c.files) {
      const fs::path path = fs::path(root_) / file;
      WriteAll(path.parent_path() / (path.filename().string() + ".data"), "mail");
      WriteAll(path, "{\"data\":\"" + path.filename().string() + ".data\",\"name\":\"n\"}");
    }
    for (const std::string& marker : c.markers) WriteAll(fs::path(root_) / marker, "");
    credentials.calls = 0;
    cxtest::ClearTraceLines();
    Cycle(4);
    EXPECT_EQ(cxtest::CountTraceLines("folder count = " + std::to_string(c.kept) + ", mode = " + c.mode), 1u)
        << ::testing::PrintToString(cxtest::Traced());
    EXPECT_EQ(credentials.calls, c.preset < 0 ? 0 : 1);
    if (c.preset >= 0) {
      EXPECT_EQ(credentials.preset, c.preset);
      std::vector<std::string> names = c.names;
      if (!names.empty()) {
        // Listing order: the folder the directory lists first is the first connection.
        std::string first;
        for (const fs::directory_entry& entry : fs::directory_iterator(root_))
          if (entry.is_directory() && first.empty()) first = entry.path().filename().string();
        if (first == "b") names = {"Second", "Two"};
      }
      EXPECT_EQ(credentials.seen, names);
      EXPECT_EQ(credentials.wasConnecting, c.names.size() == 2);
      EXPECT_EQ(cxtest::CountTraceLines("|MOVE| worker |WAIT|declined here|"), 1u);
    }
  }
  // Each armed cycle whose step failed reported it once.
  EXPECT_EQ(cxtest::UserMessages().size(), 2u);
}

// The pieces by themselves: the target segment, the done name, and a done file that is there
// already with the description gone counting as filed before.
TEST(MoveBoxPieces, TheSegmentTheDoneNameAndAMarkThatWasDoneBefore) {
  EXPECT_EQ(S(CX::MoveTargetSegment(AnsiStr("A]B"))), "%5BA%5D%5DB%5D");
  EXPECT_EQ(S(CX::MoveTargetSegment(AnsiStr("QOZ-1.2_x~"))), "%5BQOZ-1.2_x~%5D");
  CX::MsgFile mail;
  AnsiStr error("stale");
  EXPECT_EQ(mail.MarkDone(error), S_FALSE);
  EXPECT_EQ(S(error), "");
  mail.meta = AnsiStr("C:\\box\\f\\m.meta");
  EXPECT_EQ(S(mail.DoneName()), "C:\\box\\f\\m.done");
  // A done file already there: with the description gone the mail was filed before; with both there
  // nothing is replaced.
  const std::string dir = std::string(std::getenv("QIVPLAT_HOME")) + "/moveboxpieces";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  WriteAll(dir + "/m.done", "older");
  std::string layer = "C:" + dir + "/m.meta";
  for (char& ch : layer)
    if (ch == '/') ch = '\\';
  mail.meta = AnsiStr(layer.c_str());
  EXPECT_EQ(mail.MarkDone(error), S_FALSE);
  WriteAll(dir + "/m.meta", "newer");
  EXPECT_TRUE(FAILED(mail.MarkDone(error)));
  EXPECT_NE(S(error), "");
  EXPECT_EQ(ReadAll(dir + "/m.done"), "older");
  EXPECT_EQ(ReadAll(dir + "/m.meta"), "newer");
  fs::remove(dir + "/m.done");
  EXPECT_EQ(mail.MarkDone(error), S_OK);
  EXPECT_EQ(ReadAll(dir + "/m.done"), "newer");
  fs::remove_all(dir, ignored);
  for (const char* name : {"ab.meta", ".meta"}) EXPECT_TRUE(CX::IsMoveDescriptionName(AnsiStr(name))) << name;
  for (const char* name : {"meta", "x.META", "a.metadata", ".met"}) EXPECT_FALSE(CX::IsMoveDescriptionName(AnsiStr(name))) << name;
}

}  // namespace
