// The first request of a DAV collection against Apache's mod_dav with Basic credentials over https:
// the HTTP layer's prompt found, filled and pressed as a user would, and the credential store read
// back as the client wrote it.
#include "clients/online/wincx/login/davcollection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "clients/scope/kt/scope.h"
#include "plat/wincred.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);
// Stored logins go to the program's own file store, never to a desktop keyring.
const bool g_withoutBus = unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0;

using QivGuiBase::AnsiStr;
using QivGuiGui::StdReply;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string Stored(const std::string& target, const std::string& user) {
  AnsiStr secret;
  return CXHttp::ReadServiceCredential(AnsiStr(target.c_str()), AnsiStr(user.c_str()), secret) ? S(secret) : "<none>";
}

// The HTTP layer's prompt once it shows; null when the request ended first. OK with alice's login,
// or Cancel.
bool AnswerPrompt(const std::atomic<bool>& done, bool press) {
  const QivGuiBase::WideStr caption{AnsiStr(scope_dispname_full)};
  HWND dialog = nullptr;
  for (;;) {
    dialog = FindWindowW(u"#32770", caption.GetStr());
    if (dialog != nullptr && IsWindowVisible(dialog)) break;
    if (done) return false;
    Sleep(1);
  }
  if (!press) {
    SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    return true;
  }
  SetWindowTextW(GetDlgItem(dialog, CREDUI_ID_USER), u"alice");
  SetWindowTextW(GetDlgItem(dialog, CREDUI_ID_PASSWORD), u"wonderland");
  SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  return true;
}

struct Outcome {
  HRESULT result = E_UNEXPECTED;
  std::string error, user, password;
  bool done = false, stored = false, prompted = false;
  StdReply reply = StdReply::Ok;
};

class DavCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    setenv("QIVPLAT_INTERACTIVE", "0", 1);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    ASSERT_TRUE(apache_.Running()) << apache_.Error();
    apache_.MakeFolder("carddav");
    apache_.MakeFolder("movebox");
  }
  void TearDown() override {
    CX::SetUsesServicePasswordsForTest(-1);
    if (cx_ != nullptr) cx_->Release();
    if (main_ != nullptr) DestroyWindow(main_);
    if (!target_.empty()) CXHttp::DeleteServiceCredential(AnsiStr(target_.c_str()));
    KroBase::GetCXRegistry(href_, user_).RemoveKey();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // A context of the server at the path, for the user.
  void Make(const std::string& path = "/", const std::string& user = "anna") {
    href_ = AnsiStr(apache_.SecureUrl(path).c_str());
    user_ = AnsiStr(user.c_str());
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(href_, user_);
    key.RemoveKey();
    key.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivDavCollectionMain";
    RegisterClassW(&wc);
    main_ = CreateWindowExW(0, u"QivDavCollectionMain", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    cx_ = CX::QrnUserContext::Create(href_, user_);
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
    ASSERT_EQ(cx_->Startup(), S_OK);
  }
  std::string Target(const char* segment) const { return S(href_) + segment + S(user_); }

  // The request of the kind's collection; a prompt that shows is answered (OK or Cancel).
  Outcome Run(CX::DavType kind, bool alwaysRequest, bool pressOk = true, StdReply reply = StdReply::Ok) {
    Outcome o;
    o.reply = reply;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
      CX::HttpInvocation call;
      if (call.request != nullptr) call.request->SetVerifyPeer(false);
      // The collection itself, as the contact sync asks for it (Apache refuses an infinite depth).
      call.requestHeaders.Set(AnsiStr("Depth"), QivGuiBase::Val(AnsiStr("0")));
      AnsiStr error, user, password;
      const std::string url = S(href_) + (kind == CX::kDavMoveBox ? "movebox/" : "carddav/");
      o.result = cx_->InitialDavRequest(error, kind, QivGuiBase::Array<AnsiStr>(), o.reply, kind != CX::kDavMoveBox,
                                        AnsiStr(kind == CX::kDavMoveBox ? "MOVE" : "SYMA"), call, AnsiStr("PROPFIND"),
                                        AnsiStr(url.c_str()), alwaysRequest, o.done, user, password, o.stored);
      o.error = S(error);
      o.user = S(user);
      o.password = S(password);
      finished = true;
    });
    o.prompted = AnswerPrompt(finished, pressOk);
    runner.join();
    return o;
  }
  // The access log's PROPFIND lines from the given one on.
  std::vector<std::string> Propfinds(size_t from) const {
    return PropfindsWhen(from, [](const std::vector<std::string>&) { return true; });
  }
  // The same once the predicate holds for them, or after 30 s of real time: Apache writes a request's
  // line after its answer, so the client may have the answer before the line is there.
  template <class Predicate>
  std::vector<std::string> PropfindsWhen(size_t from, Predicate ready) const {
    std::vector<std::string> found;
    for (int round = 0; round < 15000; ++round) {
      found.clear();
      const std::vector<std::string> lines = apache_.LogLines(0);
      for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind("PROPFIND ", 0) == 0) found.push_back(lines[i]);
      if (ready(found)) break;
      usleep(2000);
    }
    return found;
  }
  static bool Answered207(const std::string& line) { return line.size() >= 4 && line.substr(line.size() - 4) == " 207"; }
  size_t LogSize() const { return apache_.LogLines(0).size(); }

  cxtest::ApacheDavServer apache_{true};
  AnsiStr href_, user_;
  std::string target_;
  CX::QrnUserContext* cx_ = nullptr;
  HWND main_ = nullptr;
};

// Without a stored secret the server's 401 brings the HTTP layer's prompt; what worked is stored
// under the domain, "carddav/" and the user, and the next request sends it without a prompt. A
// caller that does not insist takes the confirmed login without any request.
TEST_F(DavCollection, ThePromptedLoginIsStoredAndServesTheNextRequests) {
  Make();
  target_ = Target("carddav/");
  CXHttp::DeleteServiceCredential(AnsiStr(target_.c_str()));
  const Outcome first = Run(CX::kDavAddressBook, true);
  EXPECT_TRUE(first.prompted);
  EXPECT_EQ(first.result, S_OK) << first.error;
  EXPECT_TRUE(first.done);
  EXPECT_TRUE(first.stored);
  EXPECT_EQ(first.user + ":" + first.password, "alice:wonderland");
  EXPECT_EQ(Stored(target_, "anna"), R"({"username":"alice","password":"wonderland"})");
  EXPECT_EQ(cxtest::CountTraceLines("no secret for |" + target_ + "|anna|"), 1u);
  // The run's last request is the one answered 207.
  const std::vector<std::string> asked = PropfindsWhen(0, [](const std::vector<std::string>& lines) {
    return lines.size() >= 2 && std::any_of(lines.begin(), lines.end(), Answered207);
  });
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked.front().substr(asked.front().size() - 4), " 401");
  EXPECT_EQ(asked.back().substr(asked.back().size() - 4), " 207");

  // The next run sends the stored login at once.
  const size_t before = LogSize();
  const Outcome second = Run(CX::kDavAddressBook, true);
  EXPECT_FALSE(second.prompted);
  EXPECT_EQ(second.result, S_OK) << second.error;
  EXPECT_TRUE(second.done);
  EXPECT_FALSE(second.stored) << "the secret did not change";
  EXPECT_EQ(second.user, "alice");
  const std::vector<std::string> again =
      PropfindsWhen(before, [](const std::vector<std::string>& lines) { return !lines.empty(); });
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].rfind("PROPFIND /carddav/ ", 0), 0u) << again[0];
  EXPECT_EQ(again[0].substr(again[0].size() - 4), " 207") << "no 401 before it";

  // Not insisting: the confirmed login, no request, S_FALSE.
  const size_t quiet = LogSize();
  const Outcome third = Run(CX::kDavAddressBook, false);
  EXPECT_FALSE(third.prompted);
  EXPECT_EQ(third.result, S_FALSE);
  EXPECT_FALSE(third.done);
  EXPECT_FALSE(third.stored);
  EXPECT_EQ(third.user + ":" + third.password, "alice:wonderland");
  EXPECT_TRUE(Propfinds(quiet).empty());
}

TEST_F(DavCollection, ACancelledPromptFailsWithoutTextAndStoresNothing) {
  Make();
  target_ = Target("carddav/");
  CXHttp::DeleteServiceCredential(AnsiStr(target_.c_str()));
  const Outcome o = Run(CX::kDavAddressBook, true, false);
  EXPECT_TRUE(o.prompted);
  EXPECT_EQ(o.result, E_FAIL);
  EXPECT_EQ(o.error, "");
  EXPECT_FALSE(o.done);
  EXPECT_FALSE(o.stored);
  EXPECT_EQ(Stored(target_, "anna"), "<none>");
}

TEST_F(DavCollection, WithoutCurlNothingIsReadOrSent) {
  Make();
  CXCommon::WriteHttpCurlWorking(false, KroBase::GetCXRegistry(href_, user_));
  const size_t before = LogSize();
  const Outcome o = Run(CX::kDavAddressBook, true);
  EXPECT_EQ(o.result, E_FAIL);
  EXPECT_EQ(o.error, "HTTP infrastructure (a.k.a \"cURL\") is not available.");
  EXPECT_FALSE(o.prompted);
  EXPECT_TRUE(Propfinds(before).empty());
}

// A target beyond what the store keeps is read and written in the store's form; in service-password
// mode the answer No to a refused password deletes that record.
TEST_F(DavCollection, ALongTargetIsReadWrittenAndDeletedInTheStoresForm) {
  const std::string path = "/" + std::string(200, 'p') + "/";
  apache_.MakeFolder(path.substr(1) + "carddav");
  apache_.MakeFolder(path.substr(1) + "movebox");
  Make(path, std::string(200, 'u'));
  target_ = Target("carddav/");
  ASSERT_GT(target_.size(), 400u);
  CXHttp::DeleteServiceCredential(AnsiStr(target_.c_str()));
  // Written: the prompted login goes under the store's form of the target.
  const Outcome first = Run(CX::kDavAddressBook, true);
  EXPECT_TRUE(first.prompted);
  EXPECT_EQ(first.result, S_OK) << first.error;
  EXPECT_TRUE(first.stored);
  PCREDENTIALW record = nullptr;
  ASSERT_TRUE(CredReadW(CXHttp::StoredCredentialTarget(AnsiStr(target_.c_str())).GetStr(), CRED_TYPE_GENERIC, 0, &record));
  EXPECT_EQ(std::u16string(record->UserName), std::u16string(QivGuiBase::WideStr(user_).GetStr()));
  CredFree(record);
  EXPECT_EQ(Stored(target_, S(user_)), R"({"username":"alice","password":"wonderland"})");
  // Read: the next run sends it without a prompt.
  const Outcome o = Run(CX::kDavAddressBook, true);
  EXPECT_FALSE(o.prompted) << "the stored login was read";
  EXPECT_EQ(o.result, S_OK) << o.error;
  EXPECT_EQ(o.user, "alice");
  EXPECT_FALSE(o.stored);

  // Service passwords: the stored one is refused, the user answers No.
  CX::SetUsesServicePasswordsForTest(1);
  const std::string logName = S(cx_->GetSyncRootContext().GetUserLogName());
  const std::string movebox = Target("movebox/");
  ASSERT_TRUE(CXHttp::WriteServiceCredential(AnsiStr(movebox.c_str()), AnsiStr(logName.c_str()), AnsiStr("expired"), 1));
  const Outcome declined = Run(CX::kDavMoveBox, true, false, StdReply::No);
  EXPECT_EQ(declined.reply, StdReply::No);
  EXPECT_EQ(declined.result, S_FALSE);
  EXPECT_FALSE(declined.stored);
  EXPECT_EQ(Stored(movebox, logName), "<none>");
  EXPECT_FALSE(CredReadW(CXHttp::StoredCredentialTarget(AnsiStr(movebox.c_str())).GetStr(), CRED_TYPE_GENERIC, 0, &record));
}

// A stored secret of another form counts as empty; the trace says why, never what it held.
TEST(DavSecret, AnInvalidSecretIsEmptyAndTracedByItsReasonOnly) {
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  const struct Case {
    const char* secret;
    const char* user;
    const char* password;
    const char* reason;
  } cases[] = {
      {"", "", "", nullptr},
      {R"({"username":"alice","password":"wonderland"})", "alice", "wonderland", nullptr},
      {R"({"username":"alice","password":73519})", "", "", "|password type VAL_INT|"},
      {R"({"username":["alice"],"password":"x"})", "", "", "|username type VAL_VEC|"},
      {R"({"password":"x"})", "", "", "|username type VAL_NIL|"},
      {R"(["alice","wonderland"])", "", "", "|type VAL_VEC|"},
      {"{not json 73519", "", "", "|stored secret value is invalid|"},
      // The parser's message quotes a bad number: not that piece.
      {R"({"username":"alice","password":7351999999999999999999999})", "", "", "|invalid number|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    cxtest::ClearTraceLines();
    AnsiStr user("old"), password("old");
    CX::ParseSecretValue(AnsiStr(c.secret), user, password);
    EXPECT_EQ(S(user), c.user);
    EXPECT_EQ(S(password), c.password);
    EXPECT_EQ(cxtest::CountTraceLines("stored secret value is invalid"), c.reason != nullptr ? 1u : 0u);
    if (c.reason != nullptr) {
      EXPECT_EQ(cxtest::CountTraceLines(c.reason), 1u);
    }
    EXPECT_EQ(cxtest::CountTraceLines("73519"), 0u) << "the value is never traced";
    EXPECT_EQ(cxtest::CountTraceLines("wonderland"), 0u);
  }
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

TEST(DavSecret, TheTargetJoinsDomainSegmentAndUser) {
  const AnsiStr domain("https://srv.example/");
  const struct {
    CX::DavType kind;
    const char* target;
  } cases[] = {{CX::kDavNetworkDrive, "https://srv.example/webdav/anna"},
               {CX::kDavCalendar, "https://srv.example/caldav/anna"},
               {CX::kDavAddressBook, "https://srv.example/carddav/anna"},
               {CX::kDavMoveBox, "https://srv.example/movebox/anna"},
               {static_cast<CX::DavType>(7), "https://srv.example/webdav/anna"}};
  for (const auto& c : cases) EXPECT_EQ(S(CX::MakeDavCredentialTarget(domain, c.kind, AnsiStr("anna"))), c.target);
}

}  // namespace
