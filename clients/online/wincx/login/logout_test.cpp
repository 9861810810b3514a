// The logout of the user context against the loopback server: the device binding removed or kept
// and the loaded device key freed, the failure of an unreachable server with every cookie store
// emptied still, the end of the process without request, the web-application window closed and a
// stale window entry removed.
#include "clients/online/wincx/login/logout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "clients/common/http/request/login/loginthread.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/identity/devicebinding.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/wininet.h"

namespace {

using QivGuiBase::AnsiStr;

const AnsiStr kUser("leaver");
const AnsiStr kToken("dG9rZW4tb25l");

// Drops the report lines: the binding manager's calls take a report, and these tests do not look
// at its text.
struct Lines final : CXCommon::IBindingReport {
  void Report(const AnsiStr&) const override {}
};

// A domain whose login token mode is patched to 1, because UserContextLogout contacts the server
// only in that mode. The list of changes is not looked at.
struct Domain : KroBase::DomainUserContext {
  explicit Domain(const AnsiStr& href) : DomainUserContext(href, kUser) {
    KroBase::TextArray changes;
    PatchUseLoginToken("test", changes, 1);
  }
};

unsigned StoredAccess(const AnsiStr& href) {
  // The default 99 is neither 10 nor 20, so a logout that stored nothing cannot pass for one that
  // did.
  return KroBase::GetCXRegistry(href, kUser).Read(AnsiStr(), AnsiStr("UserAccess"), 99u, true);
}

// The codes of the WM_COPYDATA the other context windows of this thread received, by title.
std::vector<std::pair<std::string, unsigned long long>> g_copies;
LRESULT CALLBACK OtherContextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The title identifies the receiving window and dwData carries the code. The null test guards
  // the dereference below.
  if (message == WM_COPYDATA && lParam != 0) {
    char16_t title[256] = {};
    GetWindowTextW(window, title, 256);
    g_copies.emplace_back(AnsiStr(QivGuiBase::WideStr(title)).GetStr(),
                          reinterpret_cast<const COPYDATASTRUCT*>(lParam)->dwData);
    // A nonzero answer tells the sender that the data was processed.
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<UINT> g_appMessages;
LRESULT CALLBACK AppProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only private messages are kept. The system's own messages around creating a window would
  // otherwise spoil the exact comparison in the test.
  if (message >= WM_USER) g_appMessages.push_back(message);
  return DefWindowProcW(window, message, wParam, lParam);
}

// Each test gets its own loopback server, and the server's address together with kUser names the
// registry key that the context works on. SetUp prepares that key, starts the context and stores a
// token; TearDown takes it all down again, including a binding made by Bind.
class Logout : public ::testing::Test {
 protected:
  void SetUp() override {
    // The HTTP layer is set up once per process. Later tests reuse the stored HRESULT, so a failed
    // initialization fails each of them at the assertion below.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    server_ = std::make_unique<cxtest::LoopbackServer>();
    href_ = AnsiStr(server_->Url("/").c_str());
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(href_, kUser);
    // Clears whatever an earlier run left under the same address before the values needed here are
    // written.
    key.RemoveKey();
    // Must be written before Startup, which is expected to give login mode 1 from it; without that
    // mode the logout would send no request.
    ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("UseLoginToken"), 1ul, false));
    // Selects the libcurl way of the logout. One test writes 0 to take the other way.
    key.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivLogoutMain";
    // From the second test on the class is already registered and this call fails; the result is
    // ignored because the existing class serves as well.
    RegisterClassW(&wc);
    main_ = CreateWindowExW(0, u"QivLogoutMain", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    cx_ = CX::QrnUserContext::Create(href_, kUser);
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
    ASSERT_EQ(cx_->Startup(), S_OK);
    ASSERT_EQ(cx_->GetLoginMode(), 1u);
    cx_->SetMonitoringNumber(APMRegisterApplication("Logout Client", href_.GetStr(), "Logout Client", "CX", 0));
    // Stored under the host of href_, the same host that the logout derives from its address, so
    // ForgetToken meets this very token.
    cx_->GetCredentials().SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
  }
  void TearDown() override {
    // Waits first, so that no login thread is still running when the context and its window go
    // away.
    CXHttp::WaitForLoginThreadsToEnd();
    // The pointer is null when SetUp stopped early or when a test released its context and could
    // not create a new one.
    if (cx_ != nullptr) cx_->Release();
    DestroyWindow(main_);
    // Cleans up after a logout that kept the device, which leaves the binding stored.
    CXCommon::GetDeviceTokenAuthMgr()->RemoveBinding(&lines_, true);
    if (!keyDir_.empty()) std::system(("rm -rf " + keyDir_).c_str());
  }

  size_t Logouts() const {
    size_t n = 0;
    // Filters by path and method, so other requests to the server do not count. The count runs
    // over the server's whole life and is not reset between two logouts.
    for (const cxtest::LoopbackRequest& r : server_->Requests())
      if (r.target == "/logout" && r.method == "GET") ++n;
    return n;
  }
  // A device binding of this context with its key imported, loaded by the manager.
  void Bind() {
    // The process id in the name keeps test processes that run side by side from sharing a
    // directory. An existing key.pem is kept, so the second Bind of a test imports the same key
    // pair again.
    keyDir_ = std::string(testing::TempDir()) + "/logoutkey_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + keyDir_ + " && test -f " + keyDir_ + "/key.pem || openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=device -days 2 -keyout " +
                           keyDir_ + "/key.pem -out " + keyDir_ + "/cert.pem 2>/dev/null").c_str()),
              0);
    // The id comes out the same on each call, so a test may compare the stored binding with id_
    // after binding twice.
    id_ = KroBase::ScopedIdComdotSP() + "-logout-test";
    // The import is repeated on each call because removing a binding deletes the imported key as
    // well.
    ASSERT_EQ(std::system((std::string(QIVCERT_TOOL) + " add-cng MY " + keyDir_ + "/cert.pem " + keyDir_ + "/key.pem " +
                           id_.GetStr() + " >/dev/null").c_str()),
              0);
    // The key loader, the manager's user context and the stored binding id are all put in place
    // before LoadBinding, which is called with nothing but the report.
    CXCommon::SetDeviceKeyLoader(CXCommon::GetKeyStorageDeviceKeyLoader());
    CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr();
    manager->SetDomainUserContext(href_, kUser);
    KroBase::SyncDirContext context;
    context.LoadFromRegistry(href_, kUser);
    context.SaveDeviceBindingID(id_);
    ASSERT_EQ(manager->LoadBinding(&lines_), S_OK);
    ASSERT_TRUE(manager->IsKeyLoaded());
  }
  AnsiStr StoredBinding() const {
    // Loads a new context from the registry instead of asking the manager, so it shows what is
    // stored and not what is in memory. An empty id means no binding.
    KroBase::SyncDirContext context;
    context.LoadFromRegistry(href_, kUser);
    return context.LoadDeviceBindingID();
  }
  // A libcurl GET of the loopback server's path; the request as the server saw it.
  cxtest::LoopbackRequest CurlGet(const std::string& path) {
    CXHttp::HttpRequest* request = nullptr;
    // Uses the same global session as the logout. Cookies gathered here are therefore the ones the
    // logout has to empty, and a later call shows whether they are gone.
    EXPECT_EQ(CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &request), S_OK);
    // EXPECT_EQ does not end the function, so a missing request object has to be handled here.
    if (request == nullptr) return {};
    LONG status = 0;
    const AnsiStr body(kToken);
    // Despite the function's name, "/login/fork" is sent as POST; other paths are sent as GET.
    request->Perform(AnsiStr(server_->Url(path).c_str()), AnsiStr(path == "/login/fork" ? "POST" : "GET"), nullptr,
                     nullptr, &body, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr,
                     nullptr, nullptr, nullptr, false, 0);
    request->Release();
    EXPECT_EQ(status, 200);
    // Perform has returned with its status by now, so the last request the server recorded is this
    // one.
    return server_->Requests().back();
  }

  std::unique_ptr<cxtest::LoopbackServer> server_;
  AnsiStr href_;
  HWND main_ = nullptr;
  CX::QrnUserContext* cx_ = nullptr;
  Lines lines_;
  std::string keyDir_;
  AnsiStr id_;
};

TEST_F(Logout, LogoutAndDeviceRemovesTheBindingKeepDeviceKeepsItBothFreeTheKey) {
  Bind();
  // With true the binding goes too: the stored id is empty afterwards and the key is no longer
  // loaded.
  cx_->LogoutContext(true);
  EXPECT_EQ(Logouts(), 1u);
  EXPECT_FALSE(CXCommon::GetDeviceTokenAuthMgr()->IsKeyLoaded());
  EXPECT_EQ(StoredBinding().GetLen(), 0u);
  EXPECT_EQ(cx_->GetCredentials().GetStoredToken().GetLen(), 0u);
  EXPECT_EQ(StoredAccess(href_), 10u);

  // Bound again (the removal deleted the key too): the logout that keeps the device keeps the
  // binding and still frees its key.
  Bind();
  cx_->LogoutContext(false);
  // Two, because the server still counts the first logout of this test.
  EXPECT_EQ(Logouts(), 2u);
  EXPECT_FALSE(CXCommon::GetDeviceTokenAuthMgr()->IsKeyLoaded());
  EXPECT_EQ(StoredBinding(), id_);
}

TEST_F(Logout, WithLibcurlOffTheLogoutGoesThroughTheLoginStateThread) {
  // Takes effect without a new Startup, since the logout asks whether libcurl is enabled each time
  // it runs.
  KroBase::GetCXRegistry(href_, kUser).Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 0u, false);
  AnsiStr error;
  LONG status = 0;
  EXPECT_EQ(CX::UserContextLogout(*cx_, cx_->GetSyncRootContext(), error, status, true, false), S_OK);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Logouts(), 1u);
  EXPECT_FALSE(server_->Requests().back().Has("Referer"));
}

TEST_F(Logout, AnUnreachableServerRecords20AndFailsButEveryCookieStoreIsEmptied) {
  // The libcurl engine and the WinINet store hold a session cookie of the loopback host.
  CurlGet("/login/fork");
  // Proves that the cookie is really held before the logout. Without this the check for its
  // absence at the end would pass even if it had never been set.
  ASSERT_TRUE(CurlGet("/probe").Has("Cookie"));
  // The cookie has no expiry date, which makes it a session cookie, the kind that ending the
  // browser session drops.
  ASSERT_EQ(InternetSetCookieExA(server_->Url("/").c_str(), nullptr, "S=1; Path=/", 0, 0), COOKIE_STATE_ACCEPT);
  cx_->GetCredentials().TokenStringProcess(QivGuiBase::UriReference(href_), AnsiStr("other=1"));
  ASSERT_EQ(cx_->GetCredentials().GetExternalCookies().size(), 1u);

  // The test counts on nothing listening on port 9 of the loopback host, so the request fails
  // before any HTTP status exists.
  Domain unreachable(AnsiStr("http://127.0.0.1:9/"));
  // Removes an older value, so that the 20 read below can only come from this logout.
  KroBase::GetCXRegistry(unreachable.GetDomainHref(), kUser).RemoveKey();
  AnsiStr error;
  // Starts at -1 so that the 0 expected below proves the logout wrote to it.
  LONG status = -1;
  // The domain passed is not the context's own. The request and the "UserAccess" value follow the
  // unreachable address, while the token, the cookies and the sessions are those of cx_.
  const HRESULT hr = CX::UserContextLogout(*cx_, unreachable, error, status, true, false);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_GT(error.GetLen(), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(StoredAccess(unreachable.GetDomainHref()), 20u);

  EXPECT_FALSE(CurlGet("/probe").Has("Cookie"));
  char16_t value[64] = {};
  DWORD size = 64;
  // The call returns false when no cookie matches. The flag includes HttpOnly cookies, so one of
  // those could not stay unnoticed.
  EXPECT_FALSE(InternetGetCookieExW(QivGuiBase::WideStr(AnsiStr(server_->Url("/").c_str())).GetStr(), u"S", value, &size,
                                    INTERNET_COOKIE_HTTPONLY, nullptr));
  EXPECT_TRUE(cx_->GetCredentials().GetExternalCookies().empty());
  // This flag is cleared at the very start of the logout, before the request can fail.
  EXPECT_FALSE(cx_->GetCredentials().IsTokenProvided());
  KroBase::GetCXRegistry(unreachable.GetDomainHref(), kUser).RemoveKey();
}

TEST_F(Logout, TheEndOfTheProcessSendsNothingAndRecords10) {
  cx_->LogoutCredentials();
  // The list holds everything since SetUp, so this also shows that Startup sent no request.
  EXPECT_TRUE(server_->Requests().empty());
  // With no request made the result stays S_OK, which is recorded as 10 like a logout that went
  // through.
  EXPECT_EQ(StoredAccess(href_), 10u);
  EXPECT_EQ(cx_->GetCredentials().GetStoredToken().GetLen(), 0u);
}

TEST_F(Logout, TheWebApplicationWindowGets1096AndAStaleEntryGoes) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &AppProc;
  wc.lpszClassName = u"QivLogoutApp";
  RegisterClassW(&wc);
  HWND app = CreateWindowExW(0, u"QivLogoutApp", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(app, nullptr);
  QivGuiBase::Registry apps = cx_->GetWsContext().GetKey();
  // Must be the same key path that UserContextLogout builds, or the logout would not find the
  // entry.
  apps.Append(AnsiStr("apps")).Append(KroBase::MakeObjectKey(AnsiStr("QOZ.1.1001.1.87906")));
  // Written as plain decimal digits, the only form ParseHandle accepts.
  const AnsiStr handle = QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(app)));
  ASSERT_TRUE(apps.Write(AnsiStr("window"), AnsiStr("handle"), handle));
  g_appMessages.clear();
  cx_->LogoutContext(false);
  // Compares the whole list, so a second private message would fail the test as well.
  EXPECT_EQ(g_appMessages, std::vector<UINT>{1096u});
  // AppProc passes 1096 on to DefWindowProcW, which does not destroy the window. It still lives,
  // so its entry is not stale and stays.
  EXPECT_TRUE(apps.IsKey(AnsiStr("window")));

  DestroyWindow(app);
  // The number still parses but names no window any more, which is the case that removes the
  // entry.
  EXPECT_FALSE(CX::CloseAppWindow(apps, true));
  EXPECT_FALSE(apps.IsKey(AnsiStr("window")));
  // A value that is no handle text: no window, and the entry is left as it is.
  ASSERT_TRUE(apps.Write(AnsiStr("window"), AnsiStr("handle"), AnsiStr("12x")));
  // The digits 1 and 2 are accepted and the x ends the parsing, so the function returns before it
  // reaches the removal.
  EXPECT_FALSE(CX::CloseAppWindow(apps, true));
  EXPECT_TRUE(apps.IsKey(AnsiStr("window")));
}

// The user's logout: after a logout the server confirmed, the other contexts of the user (another
// address, or another user) are logged out too, keeping the device.
TEST_F(Logout, TheUsersLogoutSends1109ToTheOtherContextsOnlyAfterA2xx) {
  // The windows carry the class name of real context windows and titles of the form address|user,
  // by which the logout can tell them apart.
  const QivGuiBase::WideStr className(KroBase::GetCXClassName());
  WNDCLASSW wc{};
  wc.lpfnWndProc = &OtherContextProc;
  wc.lpszClassName = className.GetStr();
  RegisterClassW(&wc);
  std::string upper = href_.GetStr();
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Four cases: another user at this address, this very context with its address in upper case,
  // the same user at another address, and a user name that differs only in case. All but the
  // second are expected to get the message.
  const std::vector<std::string> titles = {href_.GetStr() + std::string("|other"), upper + "|leaver",
                                           "http://elsewhere.example/|leaver", href_.GetStr() + std::string("|Leaver")};
  std::vector<HWND> windows;
  for (const std::string& title : titles) {
    windows.push_back(CreateWindowExW(0, className.GetStr(), QivGuiBase::WideStr(AnsiStr(title.c_str())).GetStr(), 0, 0,
                                      0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(windows.back(), nullptr);
  }
  g_copies.clear();
  cx_->Logout();
  EXPECT_EQ(Logouts(), 1u);
  // Both lists are sorted because the order in which the windows are reached is not part of what
  // is tested.
  std::sort(g_copies.begin(), g_copies.end());
  // The same address in another letter case is this context; another user's letter case counts.
  std::vector<std::pair<std::string, unsigned long long>> expected = {
      {href_.GetStr() + std::string("|Leaver"), 1109}, {href_.GetStr() + std::string("|other"), 1109},
      {"http://elsewhere.example/|leaver", 1109}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(g_copies, expected);
  for (HWND window : windows) DestroyWindow(window);
}

TEST_F(Logout, TheUsersLogoutSendsNothingAfterAFailedAnswer) {
  // The new server is created before the old one is destroyed, so it gets a different port. The
  // address, the registry key and the context therefore have to be made anew below.
  server_ = std::make_unique<cxtest::LoopbackServer>(R"({"answers": {"GET /logout": {"status": 500}}})");
  cx_->Release();
  // Keeps TearDown from releasing the context a second time if an assertion ends the test before
  // the new one exists.
  cx_ = nullptr;
  href_ = AnsiStr(server_->Url("/").c_str());
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(href_, kUser);
  // The new address has its own registry key, so the value SetUp wrote does not apply to it.
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("UseLoginToken"), 1ul, false));
  cx_ = CX::QrnUserContext::Create(href_, kUser);
  ASSERT_NE(cx_, nullptr);
  cx_->SetMainWindow(main_);
  ASSERT_EQ(cx_->Startup(), S_OK);
  ASSERT_EQ(cx_->GetLoginMode(), 1u);
  const QivGuiBase::WideStr className(KroBase::GetCXClassName());
  WNDCLASSW wc{};
  wc.lpfnWndProc = &OtherContextProc;
  wc.lpszClassName = className.GetStr();
  RegisterClassW(&wc);
  // Another address with the same user, a window that does get the message when the server
  // confirms the logout.
  HWND other = CreateWindowExW(0, className.GetStr(), u"http://elsewhere.example/|leaver", 0, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  g_copies.clear();
  cx_->Logout();
  // The request did reach the server, so the silence checked next comes from the 500 answer and
  // not from a logout that was never sent.
  EXPECT_EQ(Logouts(), 1u);
  EXPECT_TRUE(g_copies.empty());
  DestroyWindow(other);
}

}  // namespace
