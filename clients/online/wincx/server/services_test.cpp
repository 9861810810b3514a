// The services the user context lends: the key server's transport against nginx and scripted answers
// (statuses, error texts, events, the way without libcurl), the crypt operations over a scripted
// client, script calls into a window of this process, the printer choice, the imports, the bulletin
// settings and the plain GET through the URL moniker; and the small shared services.
#include "clients/online/wincx/base/lentservices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/online/wincx/base/commandargs.h"
#include "clients/online/wincx/server/cryptclient.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/shlobj.h"
#include "plat/urlmon.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/native/natassoc.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const AnsiStr kUser("servicetester");
const std::string kAnswerScript = QIV_SOURCE_DIR "/clients/common/http/request/testing/answer_server.py";

httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(
      "location = /echo { default_type text/plain; echo_read_request_body; "
      "echo -n 'mine=[$http_x_mine] body=[$request_body]'; }\n"
      "location = /empty { return 204; }\n"
      // Only requests that carry "X-Mine" are written to this log.
      "location = /plain { access_log @DIR@/plain.log tested if=$http_x_mine; return 204; }\n");
  return server;
}

std::string S(const AnsiStr& text) { return text.GetStr(); }

// The log of the requests that carried "X-Mine", once it holds the text: nginx writes a request's
// line after the answer went out, so the client may have the answer first. Read again until the
// text is there, for at most 30 s of real time (the log is given as it is then).
std::string PlainLogWith(const std::string& text) {
  std::string log;
  for (int round = 0; round < 15000; ++round) {
    log = httptest::ReadFile(Nginx().Dir() + "/plain.log");
    if (log.find(text) != std::string::npos) break;
    usleep(2000);
  }
  return log;
}

// A context on nginx with the HTTP layer and a monitoring application of the test's own.
class ContextServices : public cxtest::ServerContextTest<> {
 protected:
  void SetUp() override {
    OpenContext(AnsiStr(Nginx().Url("/").c_str()), kUser, std::nullopt, "Service Client");
    if (cx_ != nullptr) cx_->SetMonitoringNumber(app_);
  }
  void TearDown() override {
    ServerContextTest::TearDown();
    CX::SetContextPeers(nullptr);
    QivMivdra::SetCryptClientFactory(nullptr);
  }

  struct Sent {
    HRESULT hr;
    QivMivdra::ICryptClientHttp::Response response;
  };
  Sent Send(const std::string& url, const std::string& method = "GET", const std::string& body = "",
            const std::string& bodyFile = "") {
    Sent sent{};
    KVMap headers;
    headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("key-server")));
    sent.response.bodyFile = AnsiStr(bodyFile.c_str());
    QivMivdra::ICryptClientHttp* transport = cx_;
    sent.hr = transport->SendRequest(AnsiStr(method.c_str()), AnsiStr(url.c_str()), headers, AnsiStr(body.c_str()),
                                     sent.response);
    return sent;
  }
};

TEST_F(ContextServices, AKeyServerAnswerWithoutStatusIsStoredAs900WithTheEnginesText) {
  // The server closes the connection without an answer.
  cxtest::LoopbackServer server(R"({"answers": {"/crypt/status": {"drop": true}}})");
  const Sent sent = Send(server.Url("/crypt/status"));
  EXPECT_TRUE(FAILED(sent.hr));
  EXPECT_EQ(sent.response.status, 900u);
  EXPECT_FALSE(S(sent.response.errorText).empty());
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "3157,0,5,/crypt/status");
  EXPECT_EQ(events[1], "3157,0,2,0");
  EXPECT_EQ(events[2], "3157,0,16," + S(sent.response.errorText));
}

TEST_F(ContextServices, AKeyServerFailureGivesTheServersDetailInTheRecord) {
  httptest::ScriptServer server(kAnswerScript, {});
  const Sent sent =
      Send(server.Url("/answer?status=500&reason=Error&header=X-QRN-ERRORDETAIL:Key%2520store%2520locked."), "POST",
           "{\"a\":1}");
  EXPECT_EQ(sent.hr, E_FAIL);
  EXPECT_EQ(sent.response.status, 500u);
  EXPECT_EQ(S(sent.response.errorText), "Key store locked");
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "3157,0,2,500");
  EXPECT_EQ(events[2], "3157,0,16,Key store locked");
}

TEST_F(ContextServices, AKeyServerSuccessFiresThePlainEventWithTheQueryAndGivesBodyOrFile) {
  Sent sent = Send(Nginx().Url("/echo?room=r1&v=2"), "POST", "{\"x\":true}");
  EXPECT_EQ(sent.hr, S_OK);
  EXPECT_EQ(sent.response.status, 200u);
  EXPECT_EQ(S(sent.response.body), "mine=[key-server] body=[{\"x\":true}]");
  EXPECT_EQ(S(sent.response.errorText), "");
  const std::vector<std::string> expected = {"3157,0,5,/echo", "3157,0,2,200", "3157,0,0,room=r1&v=2"};
  EXPECT_EQ(Events(), expected);
  // With a body file the answer goes there and the body text stays empty.
  const std::string file = testing::TempDir() + "keyserver" + std::to_string(getpid()) + ".json";
  sent = Send(Nginx().Url("/echo"), "POST", "filed", file);
  EXPECT_EQ(sent.hr, S_OK);
  EXPECT_EQ(S(sent.response.body), "");
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "mine=[key-server] body=[filed]");
  unlink(file.c_str());
}

TEST_F(ContextServices, WithoutLibcurlTheFallbackClientCarriesTheKeyServerRequest) {
  CXCommon::WriteHttpCurlWorking(false, KroBase::GetCXRegistry(url_, kUser));
  const std::string url = Nginx().Url("/echo?k=1");
  const Sent sent = Send(url, "POST", "fallback");
  EXPECT_EQ(sent.hr, S_OK) << S(sent.response.errorText);
  EXPECT_EQ(sent.response.status, 200u);
  EXPECT_EQ(S(sent.response.body), "mine=[key-server] body=[fallback]");
  EXPECT_EQ(Events(), std::vector<std::string>{"3998,0,8," + url});
  CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url_, kUser));
}

// The encryption library's client as a test scripts it.
struct CryptScript {
  bool succeed = false;
  bool refused = false;
  bool isSigned = true;
  bool verified = true;
  std::string message = "room key missing";
  std::string object;
  QivMivdra::ICryptClientHttp* transport = nullptr;
};
CryptScript g_script;

class ScriptedCryptClient final : public QivMivdra::ICryptClient {
 public:
  bool Encrypt(const QivGuiBase::File&, const QivGuiBase::File&, bool& refused) override {
    refused = g_script.refused;
    return g_script.succeed;
  }
  bool Decrypt(const QivGuiBase::File&, const QivGuiBase::File&, bool& isSigned, bool& verified) override {
    isSigned = g_script.isSigned;
    verified = g_script.verified;
    return g_script.succeed;
  }
  AnsiStr GetErrorMessage() const override { return AnsiStr(g_script.message.c_str()); }
};

QivMivdra::ICryptClient* MakeScripted(QivMivdra::ICryptClientHttp* transport, const AnsiStr&, const AnsiStr&,
                                      const AnsiStr& object) {
  g_script.transport = transport;
  g_script.object = object.GetStr();
  return new ScriptedCryptClient;
}

TEST_F(ContextServices, CryptOperationsGiveTheTextsOfTheClientsOutcome) {
  QivMivdra::SetCryptClientFactory(&MakeScripted);
  const AnsiStr source("C:\\in.docx"), target("C:\\out.docx"), key("QOZ.7.1");
  AnsiStr error, warning;
  // A failure with the refusal flag set still succeeds, with the text.
  g_script = CryptScript{};
  g_script.refused = true;
  bool flag = false;
  EXPECT_EQ(cx_->Encrypt(*transaction_, error, key, source, target, flag), S_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(S(error), "The document encryption has failed (room key missing)");
  EXPECT_EQ(g_script.object, "QOZ.7.1");
  EXPECT_EQ(g_script.transport, static_cast<QivMivdra::ICryptClientHttp*>(cx_));
  // Without the flag it fails.
  g_script.refused = false;
  error = AnsiStr("");
  EXPECT_EQ(cx_->Encrypt(*transaction_, error, key, source, target, flag), E_FAIL);
  EXPECT_EQ(S(error), "The document encryption has failed (room key missing)");
  g_script.succeed = true;
  error = AnsiStr("");
  EXPECT_EQ(cx_->Encrypt(*transaction_, error, key, source, target, flag), S_OK);
  EXPECT_EQ(S(error), "");

  const struct {
    bool succeed, isSigned, verified;
    HRESULT hr;
    const char* error;
    const char* warning;
  } cases[] = {
      {true, true, true, S_OK, "", ""},
      {true, false, false, S_OK, "", "The document was encrypted in the background without integrity information."},
      {true, true, false, S_OK, "", "The document is encrypted, but the integrity check has failed (room key missing)"},
      {false, true, true, E_FAIL, "The document decryption has failed (room key missing)", ""},
  };
  for (const auto& c : cases) {
    g_script.succeed = c.succeed;
    g_script.isSigned = c.isSigned;
    g_script.verified = c.verified;
    error = AnsiStr("");
    warning = AnsiStr("");
    EXPECT_EQ(cx_->Decrypt(*transaction_, error, warning, key, source, target), c.hr);
    EXPECT_EQ(S(error), c.error);
    EXPECT_EQ(S(warning), c.warning);
  }
}

TEST_F(ContextServices, WithoutLibcurlThePlainGetReachesTheServerThroughTheUrlMonikerWithTheHeaders) {
  CXCommon::WriteHttpCurlWorking(false, KroBase::GetCXRegistry(url_, kUser));
  KVMap headers;
  headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("moniker")));
  const unsigned bindingsBefore = QivPlat::ActiveUrlBindings();
  EXPECT_EQ(cx_->HttpGetPlain(*transaction_, AnsiStr(Nginx().Url("/plain?m=1").c_str()), headers), S_OK);
  EXPECT_EQ(QivPlat::ActiveUrlBindings(), bindingsBefore);
  const std::string log = PlainLogWith("GET /plain?m=1 ");
  EXPECT_NE(log.find("GET /plain?m=1 "), std::string::npos) << log;
  // Without the header the request is not in that log.
  KVMap none;
  EXPECT_EQ(cx_->HttpGetPlain(*transaction_, AnsiStr(Nginx().Url("/plain?m=0").c_str()), none), S_OK);
  std::ifstream again(Nginx().Dir() + "/plain.log");
  std::stringstream later;
  later << again.rdbuf();
  EXPECT_EQ(later.str().find("/plain?m=0"), std::string::npos) << later.str();
  // An address the moniker cannot bind fails with its error.
  EXPECT_TRUE(FAILED(cx_->HttpGetPlain(*transaction_, AnsiStr("ftp://127.0.0.1/x"), headers)));
  CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url_, kUser));
  // With libcurl the engine carries it, and fires the GET's event with the address.
  const std::string url = Nginx().Url("/plain?m=2");
  EXPECT_EQ(cx_->HttpGetPlain(*transaction_, AnsiStr(url.c_str()), headers), S_OK);
  EXPECT_EQ(Events(), std::vector<std::string>{"3151,0,0," + url});
  // With an output the request helper's GET answers.
  AnsiStr response;
  LONG status = 0;
  EXPECT_EQ(cx_->HttpGetText(response, *transaction_, AnsiStr(Nginx().Url("/echo").c_str()), headers, &status, nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(S(response), "mine=[moniker] body=[]");
}

// A window of this process that keeps what WM_COPYDATA brings.
struct CopyWindow {
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      received.push_back(std::to_string(copy->dwData) + " " +
                         std::string(static_cast<const char*>(copy->lpData), copy->cbData).c_str());
      return 7;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  CopyWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"QivTestCopyWindow";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, u"QivTestCopyWindow", u"copy", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    received.clear();
  }
  ~CopyWindow() {
    if (IsWindow(window)) DestroyWindow(window);
    UnregisterClassW(u"QivTestCopyWindow", GetModuleHandleW(nullptr));
  }
  std::string Handle() const { return std::to_string(reinterpret_cast<uintptr_t>(window)); }
  HWND window = nullptr;
  static std::vector<std::string> received;
};
std::vector<std::string> CopyWindow::received;

TEST_F(ContextServices, ScriptAddressesSendTheCallToTheirWindowWithTheirCode) {
  CopyWindow target;
  ASSERT_NE(target.window, nullptr);
  const AnsiStr argument("{\"id\":1,\"ok\":true}");
  EXPECT_EQ(cx_->ExecJSAddress(AnsiStr(("*" + target.Handle() + "*fn").c_str()), argument), S_OK);
  EXPECT_EQ(cx_->ExecJSAddress(AnsiStr(("*" + target.Handle() + "*cb*app.done").c_str()), argument), S_OK);
  const std::vector<std::string> expected = {"101 fn({\"id\":1,\"ok\":true})", "104 cb|app.done({\"id\":1,\"ok\":true})"};
  EXPECT_EQ(CopyWindow::received, expected);
  // An address without asterisk does nothing.
  CopyWindow::received.clear();
  EXPECT_EQ(cx_->ExecJSAddress(AnsiStr("fn"), argument), S_OK);
  EXPECT_EQ(cx_->ExecJS(AnsiStr(""), AnsiStr(""), AnsiStr("fn"), argument), E_FAIL);
  EXPECT_TRUE(CopyWindow::received.empty());
  // An argument that would end the call, or a function that is no name, is refused unsent.
  const char* const refused[][2] = {
      {"fn", "1);evil("}, {"fn", "1) ; evil(2"}, {"fn", ""}, {"fn", "[1,2] x"},
      {"alert(1);fn", "1"}, {"a..b", "1"}, {"1fn", "1"}, {"fn()", "1"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(cx_->ExecJS(AnsiStr(target.Handle().c_str()), AnsiStr(""), AnsiStr(c[0]), AnsiStr(c[1])), E_INVALIDARG)
        << c[0] << " " << c[1];
  }
  EXPECT_EQ(cx_->ExecJS(AnsiStr(target.Handle().c_str()), AnsiStr("x);y("), AnsiStr("fn"), AnsiStr("1")), E_INVALIDARG);
  EXPECT_TRUE(CopyWindow::received.empty());
  // A vanished window fails.
  const std::string gone = target.Handle();
  DestroyWindow(target.window);
  EXPECT_EQ(cx_->ExecJSAddress(AnsiStr(("*" + gone + "*fn").c_str()), AnsiStr("1")), E_FAIL);
  EXPECT_EQ(cx_->ExecJSAddress(AnsiStr("*notanumber*fn"), AnsiStr("1")), E_FAIL);
  EXPECT_TRUE(CopyWindow::received.empty());
}

class PrinterPeers : public CX::IContextPeers {
 public:
  AnsiStr ChoosePrinter(CX::QrnUserContext&, const AnsiStr& caption, const AnsiStr& select, const AnsiStr& cancel) override {
    asked.push_back(S(caption) + "|" + S(select) + "|" + S(cancel));
    return AnsiStr(printer.c_str());
  }
  std::vector<std::string> asked;
  std::string printer;
};

TEST_F(ContextServices, ThePrintVerbAsksOnlyForTheAskingVerb) {
  PrinterPeers peers;
  CX::SetContextPeers(&peers);
  AnsiStr verb("print");
  EXPECT_EQ(cx_->ChoosePrintVerb(AnsiStr("Report.docx"), verb), S_FALSE);
  EXPECT_EQ(S(verb), "print");
  EXPECT_TRUE(peers.asked.empty());
  const AnsiStr asking = QivGuiGui::NatGetPrintVerb(AnsiStr("?"));
  verb = asking;
  peers.printer = "P";
  EXPECT_EQ(cx_->ChoosePrintVerb(AnsiStr("Report.docx"), verb), S_OK);
  EXPECT_EQ(S(verb), S(QivGuiGui::NatGetPrintVerb(AnsiStr("P"))));
  ASSERT_EQ(peers.asked.size(), 1u);
  EXPECT_NE(peers.asked[0].find("Report.docx"), std::string::npos) << peers.asked[0];
  EXPECT_NE(peers.asked[0].find("|Select|Cancel"), std::string::npos) << peers.asked[0];
  verb = asking;
  peers.printer = "";
  EXPECT_EQ(cx_->ChoosePrintVerb(AnsiStr("Report.docx"), verb), static_cast<HRESULT>(0x800704C7L));
  EXPECT_EQ(S(verb), S(asking));
  CX::SetContextPeers(nullptr);
}

class CountedImport final : public CX::CommonImport {
 public:
  CountedImport(std::vector<AnsiStr> ids, int& freed) : CommonImport(std::move(ids)), freed_(freed) {}
  ~CountedImport() override { ++freed_; }

 private:
  int& freed_;
};

TEST_F(ContextServices, AnImportIsRemovedOnlyByItselfAndFreedByTheMapsRelease) {
  int freed = 0;
  auto* first = new CountedImport({AnsiStr("QOZ.1"), AnsiStr("csv")}, freed);
  auto* twin = new CountedImport({AnsiStr("QOZ.1"), AnsiStr("csv")}, freed);
  EXPECT_EQ(S(first->GetKey()), "QOZ.1|csv");
  first->AddRef();  // the test's own
  ASSERT_TRUE(cx_->AddImport(first));
  EXPECT_FALSE(cx_->AddImport(twin));
  // Another importer under the same key leaves the entry.
  cx_->RemoveImport(twin);
  EXPECT_EQ(cx_->CountImports(), 1u);
  cx_->RemoveImport(first);
  EXPECT_EQ(cx_->CountImports(), 0u);
  EXPECT_EQ(freed, 0);
  first->Release();
  twin->Release();
  EXPECT_EQ(freed, 2);
}

TEST_F(ContextServices, TheBulletinSettingsOfAnOverwrittenDocumentAndAConflict) {
  CX::BulletinWin& bulletins = cx_->GetBulletins();
  unsigned slot = 0;
  bulletins.DeclareEntry(AnsiStr(""), slot, AnsiStr("Report.docx"));
  ASSERT_NE(slot, 0u);
  const int position = static_cast<int>(slot);
  cx_->MarkBulletinOverwritten(position, AnsiStr("by Ann"));
  CX::BulletinEntry entry = bulletins.GetEntry(slot);
  EXPECT_EQ(S(entry.GetNoticeTitle()), "Document was overwritten");
  EXPECT_EQ(S(entry.GetNoticeText()), "by Ann");
  EXPECT_TRUE(entry.linkChanged);
  EXPECT_FALSE(bulletins.TestMark(slot, false)) << "a notice is no mark";
  cx_->OfferConflictResolution(position, AnsiStr("QOZ.9"), AnsiStr("cp1"));
  entry = bulletins.GetEntry(slot);
  EXPECT_EQ(S(entry.GetDetailsAction()), "resconf");
  EXPECT_EQ(S(entry.GetDetailsArgument()), "QOZ.9|cp1");
  EXPECT_EQ(S(entry.GetDetailsCaption()), "Resolve conflict");
  EXPECT_TRUE(entry.HasUserAction());
  cx_->OfferConflictResolution(position, AnsiStr(""), AnsiStr("cp1"));
  EXPECT_EQ(S(bulletins.GetEntry(slot).GetDetailsArgument()), "");
  // A position without bulletin changes nothing.
  cx_->MarkBulletinOverwritten(41, AnsiStr("x"));
  cx_->MarkBulletinOverwritten(1, AnsiStr("x"));
  EXPECT_EQ(S(bulletins.GetEntry(1).GetNoticeText()), "");
  EXPECT_FALSE(bulletins.TestMark(41, false));
}

TEST(CommandLines, ArgumentsAndNumbersSplitBackIntoWhatWasAppended) {
  AnsiStr line;
  CX::AppendCommandLineArgument(line, AnsiStr("C:\\My Files\\a \"b\".txt"));
  CX::AppendCommandLineArgument(line, AnsiStr(""));
  CX::AppendCommandLineArgument(line, AnsiStr("plain"));
  CX::AppendCommandLineNumber(line, 4294967295u);
  CX::AppendCommandLineUHyper(line, 18446744073709551615ull);
  CX::CommandArguments arguments(line);
  AnsiStr text;
  std::vector<std::string> back;
  while (arguments.GetNext(text)) back.push_back(S(text));
  const std::vector<std::string> expected = {"C:\\My Files\\a \"b\".txt", "", "plain", "4294967295",
                                             "18446744073709551615"};
  EXPECT_EQ(back, expected) << S(line);
}

TEST(Bandwidth, ThePolicyWinsOverTheLegacySettings) {
  const KroBase::PolicyValue download("DOWNLOAD_KBSEC");
  const KroBase::PolicyValue upload("UPLOAD_KBSEC");
  const QivGuiBase::Registry legacy = KroBase::ScopedKeyLegacy();
  const AnsiStr none("");
  auto clear = [&] {
    download.GetKey().Delete(none, download.GetName());
    upload.GetKey().Delete(none, upload.GetName());
    for (const char* name : {"BandwidthLimitDownload", "BandwidthLimitUpload", "BandwidthLimitedDownload",
                             "BandwidthLimitedUpload"})
      legacy.Delete(none, AnsiStr(name));
  };
  clear();
  EXPECT_EQ(CX::GetBandwidthLimit(true), 0u);
  EXPECT_FALSE(CX::IsBandwidthLimited(false));
  ASSERT_TRUE(legacy.Write(none, AnsiStr("BandwidthLimitDownload"), 300u, true));
  ASSERT_TRUE(legacy.Write(none, AnsiStr("BandwidthLimitUpload"), 40u, true));
  ASSERT_TRUE(legacy.Write(none, AnsiStr("BandwidthLimitedDownload"), 1u, true));
  EXPECT_EQ(CX::GetBandwidthLimit(true), 300u);
  EXPECT_EQ(CX::GetBandwidthLimit(false), 40u);
  EXPECT_TRUE(CX::IsBandwidthLimited(true));
  EXPECT_FALSE(CX::IsBandwidthLimited(false));
  // The policy of one direction decides that direction, also when it is 0.
  ASSERT_TRUE(upload.GetKey().Write(none, upload.GetName(), 128u, true));
  ASSERT_TRUE(download.GetKey().Write(none, download.GetName(), 0u, true));
  EXPECT_EQ(CX::GetBandwidthLimit(false), 128u);
  EXPECT_TRUE(CX::IsBandwidthLimited(false));
  EXPECT_EQ(CX::GetBandwidthLimit(true), 0u);
  EXPECT_FALSE(CX::IsBandwidthLimited(true));
  clear();
}

TEST(TextNumbers, TheRecordGetsTheFlagsAndTheTextWithOneOrTwoNumbers) {
  CX::TextNumberRecord record;
  // Text 146 has one placeholder: the first number goes in; with a second, both are given.
  CX::FormatTextNumbers(146, 260, 0, record);
  EXPECT_EQ(record.flags, 0x10000u);
  EXPECT_EQ(S(record.text), S(CX::FillText(CX::GetText(146, AnsiStr("")), {AnsiStr("260")})));
  EXPECT_NE(S(record.text).find("260"), std::string::npos);
  CX::FormatTextNumbers(146, 7, 9, record);
  EXPECT_EQ(S(record.text), S(CX::FillText(CX::GetText(146, AnsiStr("")), {AnsiStr("7"), AnsiStr("9")})));
}

TEST(RecentMarker, OnlyAMarkOfTheEntryOrOfACreationGoes) {
  const QivGuiBase::Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\RecentMarker"));
  const AnsiStr none("");
  const struct {
    const char* recent;
    bool removed;
  } cases[] = {
      {"!upload 2026-12-19T10:00:00", true}, {"!create 2026-12-19T10:00:00", true}, {"!create", true},
      {"!download 2026-12-19T10:00:00", false}, {"upload now", false}, {"!uploads", false}, {"", false},
  };
  for (const auto& c : cases) {
    key.RemoveKey();
    ASSERT_TRUE(key.Write(none, AnsiStr("recent"), AnsiStr(c.recent)));
    CX::ClearStaleRecentMarker(key, AnsiStr("upload"));
    EXPECT_EQ(!key.IsValueName(none, AnsiStr("recent")), c.removed) << c.recent;
  }
  key.RemoveKey();
}

TEST(ShellChange, CreationsAndDeletionsReachTheRegisteredWindowWithTheirPaths) {
  const UINT message = WM_USER + 77;
  CopyWindow notified;
  HWND window = notified.window;
  ASSERT_NE(window, nullptr);
  const ULONG id = SHChangeNotifyRegister(window, SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_CREATE | SHCNE_DELETE,
                                          message, 0, nullptr);
  ASSERT_NE(id, 0u);
  CX::NotifyShellChange(AnsiStr("C:\\Work\\new.txt"), true);
  CX::NotifyShellChange(AnsiStr("C:\\Work\\gone.txt"), false);
  CX::NotifyShellChange(AnsiStr(""), true);
  std::vector<std::string> told;
  MSG msg{};
  while (PeekMessageW(&msg, window, message, message, PM_REMOVE)) {
    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(msg.wParam), static_cast<DWORD>(msg.lParam),
                                            &lists, &event);
    ASSERT_NE(lock, nullptr);
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(lists[0], path));
    told.push_back(std::to_string(event) + " " + S(AnsiStr(path)));
    EXPECT_EQ(lists[1], nullptr);
    EXPECT_TRUE(SHChangeNotification_Unlock(lock));
  }
  const std::vector<std::string> expected = {"2 C:\\Work\\new.txt", "4 C:\\Work\\gone.txt"};
  EXPECT_EQ(told, expected);
  EXPECT_TRUE(SHChangeNotifyDeregister(id));
  // After the registration's end nothing arrives; a notification never locked is freed with it.
  CX::NotifyShellChange(AnsiStr("C:\\Work\\late.txt"), true);
  EXPECT_FALSE(PeekMessageW(&msg, window, message, message, PM_REMOVE));
}

}  // namespace
