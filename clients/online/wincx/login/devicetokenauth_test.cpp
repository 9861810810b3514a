// The device token end to end on the loopback server: a request of the user context that the server
// answers with a rejected session runs the device-token object once, the session's "QRN" cookie goes
// with the retried request, and the new login reaches the user context only on its window thread.
// The request engine asks for the device token only for the command line's own server, so the
// context runs in a child process started with that command line.
#include "clients/online/wincx/login/devicetokenauth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/identity/devicebinding.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/login/devicesession.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/module.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;

const AnsiStr kUser("devicer");

int Shell(const std::string& command) { return std::system(command.c_str()); }
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A device key in the key store and a computer certificate, which the server knows as the user's
// binding: the loopback server starts with that binding and the given answers, and the user's
// context names the binding and the certificate's issuer.
class BoundDevice {
 public:
  explicit BoundDevice(const std::string& answers) {
    std::string computer = QivGuiBase::Account::GetComputerNameA().GetStr();
    for (char& c : computer) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    setenv("QIVPLAT_DNS_DOMAIN", "", 1);
    const std::string& d = dir_;
    EXPECT_EQ(Shell("mkdir -p " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=Device Authority' -days 2 "
                    "-keyout " + d + "/ca.key -out " + d + "/ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes -subj '/CN=" +
                    computer + "' -keyout " + d + "/computer.key -out " + d + "/computer.csr 2>/dev/null && openssl x509 -req -in " +
                    d + "/computer.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -out " + d +
                    "/computer.pem 2>/dev/null && openssl x509 -in " + d + "/computer.pem -outform der | base64 -w0 > " + d +
                    "/computer.b64 && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=device -days 2 -keyout " + d +
                    "/device.key -out " + d + "/device.pem 2>/dev/null && openssl rsa -in " + d + "/device.key -RSAPublicKey_out -out " +
                    d + "/device.rsa.pem 2>/dev/null"),
              0);
    const std::string secret = std::string(KroBase::ScopedIdComdotSP().GetStr()) + ".devicetoken-1";
    EXPECT_EQ(Shell(std::string(QIVCERT_TOOL) + " add-cng MY " + d + "/device.pem " + d + "/device.key " + secret + " >/dev/null"), 0);
    EXPECT_EQ(Shell(std::string(QIVCERT_TOOL) + " add machine:My " + d + "/computer.pem >/dev/null"), 0);
    std::string pem;
    for (const char c : ReadAll(d + "/device.rsa.pem")) pem += c == '\n' ? std::string("\\n") : std::string(1, c);
    server_ = std::make_unique<cxtest::LoopbackServer>("{\"bindings\": {\"" + std::string(kUser.GetStr()) +
                                                       "\": {\"publickey\": \"" + pem + "\", \"devicecert\": \"" +
                                                       ReadAll(d + "/computer.b64") + "\"}}, \"answers\": " + answers + "}");
    href_ = AnsiStr(server_->Url("/").c_str());
    const QivGuiBase::Registry userKey = KroBase::GetCXRegistry(href_, kUser);
    userKey.RemoveKey();
    QivGuiBase::Registry domainKey = userKey;
    domainKey.Reduce();
    const std::string authority = "Device Authority";
    EXPECT_TRUE(domainKey.Write(AnsiStr(""), AnsiStr("DomainHref"), href_));
    EXPECT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("UserId"), kUser));
    EXPECT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false));
    EXPECT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("DeviceBindingID"), AnsiStr(secret.c_str())));
    EXPECT_TRUE(userKey.Write(AnsiStr(""), AnsiStr(CX::kIssuerEntriesValue),
                              QivGuiBase::Binary2B64Str(authority.data(), static_cast<unsigned>(authority.size()))));
  }
  ~BoundDevice() { Shell("rm -rf " + dir_); }
  BoundDevice(const BoundDevice&) = delete;
  BoundDevice& operator=(const BoundDevice&) = delete;

  cxtest::LoopbackServer& Server() { return *server_; }
  size_t Sessions() const {
    size_t sessions = 0;
    for (const cxtest::LoopbackRequest& r : server_->Requests()) {
      if (r.target == "/login/session") ++sessions;
    }
    return sessions;
  }
  // The test again in a child process whose command line names the context.
  respawn::Result RunChild(const char* test) const {
    return respawn::Run(test, {std::string("-URL=") + href_.GetStr(), std::string("-user=") + kUser.GetStr()}, {});
  }

 private:
  const std::string dir_ = std::string(testing::TempDir()) + "/devicetoken_" + std::to_string(getpid());
  std::unique_ptr<cxtest::LoopbackServer> server_;
  AnsiStr href_;
};

// The child's side: the context of the command line with its window, the process's device-token
// object, and the device-token manager serving that context.
CX::QrnUserContext* StartBoundContext(const AnsiStr& href) {
  CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
  EXPECT_EQ(CXCommon::HttpInitialize(AnsiStr("QivTest/1.0")), S_OK);
  CXCommon::GetNativeClientOptions()->Update(QivGuiBase::Array<QivGuiBase::Val>());
  CXCommon::RecordHttpCurlWorking(true);
  CX::InstallTokenConfirmation();
  CX::InstallDeviceTokenAuthentication();
  CXCommon::SetDeviceKeyLoader(CXCommon::GetKeyStorageDeviceKeyLoader());
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(href, kUser);
  if (cx == nullptr) return nullptr;
  cx->GetSyncRootContext().LoadFromRegistry(href, kUser);
  const QivGuiBase::WideStr title(href + "|" + kUser);
  EXPECT_EQ(CX::InitCX(cx, GetModuleHandleW(nullptr), QivGuiBase::WideStr(KroBase::GetCXClassName()), title), S_OK);
  CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr();
  manager->SetUserContext(cx);
  manager->SetDomainUserContext(href, kUser);
  return cx;
}

// The context's end in the child.
void EndBoundContext(CX::QrnUserContext* cx) {
  CXCommon::GetDeviceTokenAuthMgr()->SetUserContext(nullptr);
  SendMessageW(cx->GetMainWindow(), WM_CLOSE, 0, 0);
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  cx->Release();
}

// A context that the device binding authenticates starts no login process.
TEST(ShowLogin, AfterADeviceLoginNothingStarts) {
  if (!respawn::InChild()) {
    BoundDevice device("{}");
    const respawn::Result result = device.RunChild("ShowLogin.AfterADeviceLoginNothingStarts");
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
    EXPECT_EQ(device.Sessions(), 1u);
    return;
  }
  const AnsiStr href = QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr(""));
  ASSERT_GT(href.GetLen(), 0u);
  CX::QrnUserContext* cx = StartBoundContext(href);
  ASSERT_NE(cx, nullptr);
  QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
  QivNatTest::ClearTraced();
  Monitoring::MonTransaction transaction(0, cx->GetWsContext(), nullptr);
  bool authenticated = false;
  CX::ShowLogin(transaction, cx->GetWsContext(), true, authenticated);
  EXPECT_TRUE(authenticated);
  EXPECT_EQ(QivNatTest::CountTraced("starting neutral process"), 0u);
  EXPECT_EQ(QivNatTest::CountTraced("starting ["), 0u);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EndBoundContext(cx);
}

TEST(DeviceTokenEndToEnd, ARejectedSessionRunsKindTwoOnceAndTheRetryCarriesTheNewCookie) {
  if (!respawn::InChild()) {
    BoundDevice device("{\"GET /file\": [{\"status\": 400, \"headers\": {\"X-QRN-ERRORID\": \"QOZ.1.1001.1.116758\"}},"
                       " {\"status\": 200, \"body\": \"content\"},"
                       " {\"status\": 400, \"headers\": {\"X-QRN-ERRORID\": \"QOZ.1.1001.1.116758\"}}]}");
    cxtest::LoopbackServer& server = device.Server();

    const respawn::Result result =
        device.RunChild("DeviceTokenEndToEnd.ARejectedSessionRunsKindTwoOnceAndTheRetryCarriesTheNewCookie");
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
    size_t sessions = 0;
    std::vector<std::string> cookies;
    for (const cxtest::LoopbackRequest& r : server.Requests()) {
      if (r.target == "/login/session") ++sessions;
      if (r.target == "/file") cookies.push_back(r.Header("Cookie"));
    }
    EXPECT_EQ(sessions, 1u) << "kind 2 ran once, and not again after the logout";
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0].find("QRN="), std::string::npos);
    EXPECT_NE(cookies[1].find("QRN="), std::string::npos) << "the retry carries the new session";
    return;
  }

  // The child: the context of the command line with its window, the process's device-token object.
  const AnsiStr href = QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr(""));
  ASSERT_GT(href.GetLen(), 0u);
  CX::QrnUserContext* cx = StartBoundContext(href);
  ASSERT_NE(cx, nullptr);

  // The request runs on another thread while the window thread is busy waiting for it.
  LONG status = 0;
  HRESULT hr = E_UNEXPECTED;
  std::thread request([&] {
    Monitoring::MonTransaction transaction(0, cx->GetWsContext(), nullptr);
    AnsiStr error, response;
    QivGuiBase::KVMap headers, responseHeaders;
    hr = cx->HttpGet(error, transaction, href + "file", headers, response, responseHeaders, status, nullptr, 10000,
                     670000, 0);
  });
  request.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(cx->GetCredentials().GetToken(), "") << "the context has not taken 33769 yet";
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_GT(cx->GetCredentials().GetToken().GetLen(), 0u);
  EXPECT_EQ(KroBase::GetCXRegistry(href, kUser).Read(AnsiStr(), AnsiStr("UserAccess"), 99u, true), 1u);

  // After a logout that keeps the device ("CX-Logout" 1109) the same refusal asks for no session.
  const std::string none;
  COPYDATASTRUCT logout{1109, 1, const_cast<char*>(none.c_str())};
  EXPECT_EQ(SendMessageW(cx->GetMainWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&logout)), 1);
  {
    Monitoring::MonTransaction transaction(0, cx->GetWsContext(), nullptr);
    AnsiStr error, response;
    QivGuiBase::KVMap headers, responseHeaders;
    cx->HttpGet(error, transaction, href + "file", headers, response, responseHeaders, status, nullptr, 10000, 670000, 0);
  }
  EXPECT_EQ(status, 400);

  EndBoundContext(cx);
}

}  // namespace

namespace {

// The login start of a context that the device binding does not authenticate: the login process is
// started with the context's "UDMasterGroup" as its theme. The program is looked for beside the
// running one, so the test runs again from a link of this program in a folder with a stand-in.
TEST(ShowLogin, WithoutADeviceLoginTheLoginProcessStartsWithTheContextsTheme) {
  const AnsiStr href("http://127.0.0.1:9/");
  if (!respawn::InChild()) {
    namespace fs = std::filesystem;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path folder = self.parent_path() / ("showlogin_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_hard_link(self, folder / self.filename());
    std::ofstream(folder / "QuendrixZorelIN23.exe") << "#!/bin/sh\nexit 0\n";
    fs::permissions(folder / "QuendrixZorelIN23.exe", fs::perms::owner_all);
    const std::string out = (folder / "output").string();
    const int status = Shell(std::string(respawn::kChildMarker) + "=1 '" + (folder / self.filename()).string() +
                             "' --gtest_filter=ShowLogin.WithoutADeviceLoginTheLoginProcessStartsWithTheContextsTheme > '" +
                             out + "' 2>&1");
    const std::string output = ReadAll(out);
    fs::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(respawn::CountOf(output, "[  PASSED  ] 1 test"), 1u) << output;
    return;
  }
  QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(href, kUser);
  key.RemoveKey();
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("UDMasterGroup"), AnsiStr("G")));
  const KroBase::WsContext context(href, kUser);
  Monitoring::MonTransaction transaction(0, context, nullptr);
  bool authenticated = true;
  CX::ShowLogin(transaction, context, true, authenticated);
  EXPECT_FALSE(authenticated);
  EXPECT_EQ(QivNatTest::CountTraced("|http://127.0.0.1:9/|login| starting neutral process"), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("starting ["), 1u);
  EXPECT_GE(QivNatTest::CountTraced("-udmastergroup=theme:G"), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("-device=true"), 0u) << "no device login is available";
  // Without the value the option is not passed.
  QivNatTest::ClearTraced();
  ASSERT_TRUE(key.Delete(AnsiStr(""), AnsiStr("UDMasterGroup")));
  CX::ShowLogin(transaction, context, true, authenticated);
  EXPECT_EQ(QivNatTest::CountTraced("starting ["), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("udmastergroup"), 0u);
  key.RemoveKey();
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

}  // namespace
