// Service passwords: the dialog's texts per kind, and the request of a real user context to the
// loopback server, with the task dialog shown and answered (a private interactive session) or
// answered by its default where nobody can see it.
#include "clients/online/wincx/login/servicepassword.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "clients/scope/kt/scope.h"
#include "plat/commctrl.h"
#include "plat/desktop.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/system/account.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiGui::StdReply;

const AnsiStr kUser("anna");

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

QivGuiBase::Array<AnsiStr> Arguments(std::initializer_list<std::string> texts) {
  QivGuiBase::Array<AnsiStr> arguments;
  for (const std::string& text : texts) arguments.Append(AnsiStr(text.c_str()));
  return arguments;
}

std::string Text(int32_t number) { return S(CX::GetText(number, AnsiStr("?"))); }

// The built-in text of the row with its placeholders filled, escaped as the content has it.
std::string Escaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

void Override(int32_t row, const std::string& text) {
  ASSERT_TRUE(KroBase::ScopedKeyStrings().Write(AnsiStr(""), AnsiStr(CX::GetTextKey(static_cast<uint32_t>(row))),
                                               AnsiStr(text.c_str())));
}

class ServicePasswordTexts : public ::testing::Test {
 protected:
  void TearDown() override { KroBase::ScopedKeyStrings().RemoveKey(); }
  const KroBase::WsContext workspace_{AnsiStr("https://srv.example/"), kUser};
};

// Kind by kind: the caption, title, content, buttons and choices of the dialog.
TEST_F(ServicePasswordTexts, EachKindHasItsTextsButtonsAndChoices) {
  const std::string product = scope_dispname;
  const struct Case {
    CX::DavType kind;
    bool first;
    int32_t message, content, note;
    QivGuiGui::StdMessBox type;
    std::vector<std::pair<StdReply, int32_t>> custom;
  } cases[] = {
      {CX::kDavNetworkDrive, true, 106, 103, 104, QivGuiGui::OkCancel, {{StdReply::Ok, 105}}},
      {CX::kDavCalendar, true, 543, 545, 547, QivGuiGui::OkCancel, {{StdReply::Ok, 549}}},
      {CX::kDavAddressBook, false, 544, 546, 548, QivGuiGui::OkCancel, {{StdReply::Ok, 550}}},
      {CX::kDavMoveBox, true, 591, 588, 592, QivGuiGui::OkCancel, {{StdReply::Ok, 590}}},
      {CX::kDavMoveBox, false, 591, 588, 592, QivGuiGui::YesNoCancel,
       {{StdReply::Yes, 593}, {StdReply::No, 594}, {StdReply::Cancel, 586}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + (c.first ? " first" : " again"));
    CX::ServicePasswordUi box(workspace_, c.kind, QivGuiBase::Array<AnsiStr>(), c.first, false);
    EXPECT_EQ(S(box.GetCaption()), S(workspace_.GetLabel(true)));
    EXPECT_EQ(S(box.GetMessage()), S(CX::FormatUiText(c.message, Arguments({product}), 80, false)));
    EXPECT_EQ(S(box.GetContent()), Escaped(S(CX::FormatUiText(c.content, Arguments({product, product}), 80, false)) +
                                           "\n\n" + Text(c.note)) +
                                       "\n\n<1>");
    EXPECT_EQ(box.GetType(), c.type);
    EXPECT_EQ(box.GetIcon(), QivGuiGui::StdIconInformation);
    for (StdReply reply : {StdReply::Ok, StdReply::Yes, StdReply::No, StdReply::Cancel}) {
      std::string expected;
      for (const auto& [which, number] : c.custom)
        if (which == reply) expected = Text(number);
      EXPECT_EQ(S(box.GetCustomText(reply)), expected) << static_cast<int>(reply);
    }
    QivGuiGui::TextStore choices;
    box.GetChoices(choices);
    std::vector<std::string> listed;
    for (const auto* node = choices.Get(1); node != nullptr; node = node->next) listed.push_back(S(node->value));
    EXPECT_EQ(listed, (std::vector<std::string>{Text(164), Text(167)}));
    EXPECT_EQ(box.GetChoice(), 1u) << "one week is preselected";
    bool link = false;
    AnsiStr linkText;
    box.GetActionText(1, link, linkText);
    EXPECT_TRUE(link);
    EXPECT_EQ(S(linkText), Text(165));
    bool close = false;
    box.ReplyChosen(StdReply::Yes, close);
    EXPECT_TRUE(close);
  }
}

// The move box names the folder and the target: a folder name of 90 characters shows 76 and " ...";
// with a stored password the expired text shows whatever the arguments.
TEST_F(ServicePasswordTexts, TheMoveBoxNamesTheFolderCutAndTheExpiredTextWhenAPasswordWasStored) {
  Override(589, "Folder %1$s goes to %2$s.");
  std::string folder;
  for (int i = 0; i < 89; ++i) folder += static_cast<char>('a' + i % 26);
  folder = "\xC3\xA4" + folder;  // 90 characters, 91 bytes: the cut counts characters
  const std::string content = S(CX::ServicePasswordUi::MakeContent(CX::kDavMoveBox, Arguments({folder, "Zorel"}), false));
  const std::string shown = folder.substr(0, 77) + " ...";
  EXPECT_EQ(content.rfind("Folder " + shown + " goes to Zorel.\n\n", 0), 0u) << content;
  // Short arguments stay whole; the limit is never below 5.
  EXPECT_EQ(S(CX::FormatUiText(589, Arguments({"abcdef", "x"}), 3, false)), "Folder a ... goes to x.");
  EXPECT_EQ(S(CX::FormatUiText(589, Arguments({"abcde", "x"}), 3, false)), "Folder abcde goes to x.");

  const std::string product = scope_dispname;
  for (bool withArguments : {true, false}) {
    const QivGuiBase::Array<AnsiStr> given = withArguments ? Arguments({"Inbox", "Zorel"}) : Arguments({product, product});
    const std::string stored = S(CX::ServicePasswordUi::MakeContent(
        CX::kDavMoveBox, withArguments ? given : QivGuiBase::Array<AnsiStr>(), true));
    EXPECT_EQ(stored.rfind(Escaped(S(CX::FormatUiText(588, given, 80, false))) + "\n\n" + Text(592), 0), 0u) << stored;
  }
  const std::string noArguments =
      S(CX::ServicePasswordUi::MakeContent(CX::kDavMoveBox, QivGuiBase::Array<AnsiStr>(), false));
  EXPECT_EQ(noArguments.rfind("Folder ", 0), std::string::npos) << "589 needs the arguments";
}

// A translation that names the link itself at its end shows one link; quotes and backslashes are
// escaped for the box's markup.
TEST_F(ServicePasswordTexts, AContentEndingInTheLinkShowsItOnceAndQuotesAreEscaped) {
  Override(104, "See \"all\" C:\\passwords (<1>)");
  const std::string content = S(CX::ServicePasswordUi::MakeContent(CX::kDavNetworkDrive, Arguments({"A", "B"}), false));
  const std::string end = R"(See \"all\" C:\\passwords )" + std::string("\n\n<1>");
  ASSERT_GE(content.size(), end.size());
  EXPECT_EQ(content.substr(content.size() - end.size()), end);
  size_t links = 0;
  for (size_t at = content.find("<1>"); at != std::string::npos; at = content.find("<1>", at + 1)) ++links;
  EXPECT_EQ(links, 1u);
}

TEST(ServicePasswordSecret, TheSecretIsCompactJsonWithTheUserFirst) {
  EXPECT_EQ(S(CX::MakeCredentialJson(AnsiStr("anna"), AnsiStr("p\"w\\1"))),
            R"({"username":"anna","password":"p\"w\\1"})");
}

// The server's page of application passwords opens in the browser; the box stays open.
TEST_F(ServicePasswordTexts, TheLinkOpensThePasswordsPageOfTheDomain) {
  struct Peers final : CX::IServerConnectionPeers {
    AnsiStr GetVappUri(const AnsiStr& domain, const std::vector<std::pair<AnsiStr, AnsiStr>>& arguments) override {
      std::string uri = S(domain) + "vapp?";
      for (const auto& [name, value] : arguments) uri += S(name) + "=" + S(value) + "&";
      return AnsiStr(uri.c_str());
    }
  } peers;
  struct Browser final : CX::ISelectionPeers {
    HRESULT OpenInBrowser(const AnsiStr& url) override {
      opened.push_back(S(url));
      return S_OK;
    }
    std::vector<std::string> opened;
  } browser;
  CX::SetServerConnectionPeers(&peers);
  CX::SetSelectionPeers(&browser);
  CX::ServicePasswordUi box(workspace_, CX::kDavCalendar, QivGuiBase::Array<AnsiStr>(), true, false);
  box.ActionClicked(1);
  CX::SetServerConnectionPeers(nullptr);
  CX::SetSelectionPeers(nullptr);
  EXPECT_EQ(browser.opened, std::vector<std::string>{"https://srv.example/vapp?ax=QOZ.1.1001.1.257089&cm=1&"});
}

// ---- The request ----

// The login program is outside this suite: a login it would show is refused here.
class NoLogin final : public CX::ISyncCommandPeers {
 public:
  bool ShowLogin(CX::QrnUserContext&, Monitoring::MonTransaction&, bool) override {
    ++shown;
    return false;
  }
  int shown = 0;
};

class ServicePasswords : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // Nobody sees a box unless a test shows it. The desktop reads its setting from the environment
    // once per process, so a test changes the state itself and the next one gets it back.
    before_ = QivPlat::GetDesktopState();
    Interactive(false);
    CX::SetSyncCommandPeers(&login_);
  }
  void TearDown() override {
    QivPlat::SetDesktopState(before_);
    CX::SetSyncCommandPeers(nullptr);
    if (cx_ != nullptr) cx_->Release();
    if (main_ != nullptr) DestroyWindow(main_);
    KroBase::GetCXRegistry(href_, kUser).RemoveKey();
  }
  static void Interactive(bool on) {
    QivPlat::DesktopState state = QivPlat::GetDesktopState();
    state.interactive = state.visible = on;
    QivPlat::SetDesktopState(state);
  }
  // A context of the server; in cloud-login mode without a token when asked.
  void Make(const cxtest::LoopbackServer& server, bool cloudWithoutToken = false) {
    href_ = AnsiStr(server.Url("/").c_str());
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(href_, kUser);
    key.RemoveKey();
    if (cloudWithoutToken) {
      ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("UseLoginToken"), 1ul, false));
    }
    key.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivServicePasswordMain";
    RegisterClassW(&wc);
    main_ = CreateWindowExW(0, u"QivServicePasswordMain", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    cx_ = CX::QrnUserContext::Create(href_, kUser);
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
    ASSERT_EQ(cx_->Startup(), S_OK);
  }
  HRESULT Request(CX::DavType kind, StdReply& reply, bool first, AnsiStr& password, AnsiStr& error) {
    return cx_->RequestServicePassword(error, kind, QivGuiBase::Array<AnsiStr>(), reply, first, false, password);
  }
  // The box once it is shown.
  static HWND WaitForBox() {
    // The only task dialog of the test.
    for (;;) {
      HWND box = FindWindowW(u"#32770", nullptr);
      if (box != nullptr && IsWindowVisible(box)) return box;
      Sleep(1);
    }
  }
  static std::vector<cxtest::LoopbackRequest> TokenRequests(const cxtest::LoopbackServer& server) {
    std::vector<cxtest::LoopbackRequest> found;
    for (const cxtest::LoopbackRequest& r : server.Requests())
      if (r.target.rfind("/GetServiceToken?", 0) == 0) found.push_back(r);
    return found;
  }

  AnsiStr href_;
  CX::QrnUserContext* cx_ = nullptr;
  HWND main_ = nullptr;
  NoLogin login_;
  QivPlat::DesktopState before_;
};

// Shown and answered: "1 Month valid" asks the server for a month; a calendar's comment is one value.
TEST_F(ServicePasswords, AMonthChosenInTheDialogIsAskedForWithTheCalendarsComment) {
  cxtest::LoopbackServer server;
  Make(server);
  Interactive(true);
  AnsiStr password, error;
  StdReply reply = StdReply::Ok;
  std::atomic<HRESULT> result{E_UNEXPECTED};
  std::thread asking([&] { result = Request(CX::kDavCalendar, reply, true, password, error); });
  HWND box = WaitForBox();
  HWND month = GetDlgItem(box, 1002);
  ASSERT_NE(month, nullptr);
  SendMessageW(month, BM_CLICK, 0, 0);
  PostMessageW(box, TDM_CLICK_BUTTON, IDOK, 0);
  asking.join();
  EXPECT_EQ(result.load(), S_OK) << S(error);
  EXPECT_EQ(reply, StdReply::Ok);
  EXPECT_EQ(S(password), "st-STTOKENEXP_1MONTH");
  const auto requests = TokenRequests(server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/GetServiceToken?comment=Calendar%20for%20" +
                                    S(QivGuiBase::Account::GetComputerNameA()) +
                                    "&scope=QOZ.1.1001.1.275567&expiration=STTOKENEXP_1MONTH");
}

// Answered by its default where nobody sees it: a week for an address book.
TEST_F(ServicePasswords, ThePreselectionAsksForAWeek) {
  cxtest::LoopbackServer server;
  Make(server);
  AnsiStr password, error;
  StdReply reply = StdReply::Ok;
  EXPECT_EQ(Request(CX::kDavAddressBook, reply, true, password, error), S_OK) << S(error);
  EXPECT_EQ(S(password), "st-STTOKENEXP_1WEEK");
  const auto requests = TokenRequests(server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("comment=Address%20Book%20for%20"), std::string::npos) << requests[0].target;
  EXPECT_NE(requests[0].target.find("&scope=QOZ.1.1001.1.309084&expiration=STTOKENEXP_1WEEK"), std::string::npos);
}

TEST_F(ServicePasswords, AskMeLaterSendsNothing) {
  cxtest::LoopbackServer server;
  Make(server);
  Interactive(true);
  AnsiStr password, error;
  StdReply reply = StdReply::Yes;
  std::atomic<HRESULT> result{E_UNEXPECTED};
  std::thread asking([&] { result = Request(CX::kDavMoveBox, reply, false, password, error); });
  HWND box = WaitForBox();
  HWND later = FindWindowExW(box, nullptr, u"Button", QivGuiBase::WideStr(AnsiStr(Text(586).c_str())).GetStr());
  ASSERT_NE(later, nullptr) << "the custom text of Cancel";
  PostMessageW(later, BM_CLICK, 0, 0);
  asking.join();
  EXPECT_EQ(result.load(), S_FALSE);
  EXPECT_EQ(reply, StdReply::Cancel);
  EXPECT_EQ(S(password), "");
  EXPECT_TRUE(TokenRequests(server).empty());
}

TEST_F(ServicePasswords, WithoutALoginNothingIsAskedOfTheServer) {
  cxtest::LoopbackServer server;
  Make(server, true);
  AnsiStr password, error;
  StdReply reply = StdReply::Ok;
  EXPECT_EQ(Request(CX::kDavNetworkDrive, reply, true, password, error), E_ACCESSDENIED);
  EXPECT_EQ(login_.shown, 1);
  EXPECT_TRUE(TokenRequests(server).empty());
}

TEST_F(ServicePasswords, AnEmptyAnswerOrAFailureNamesTheAddress) {
  cxtest::LoopbackServer server(R"({"answers": {"/GetServiceToken": [{"status": 200, "body": ""},
                                                                     {"status": 500, "reason": "Broken"}]}})");
  Make(server);
  for (const char* what : {"empty", "500"}) {
    SCOPED_TRACE(what);
    AnsiStr password, error("before");
    StdReply reply = StdReply::Ok;
    EXPECT_EQ(Request(CX::kDavMoveBox, reply, true, password, error), E_FAIL);
    EXPECT_EQ(S(password), "");
    const std::string address = server.Url("/GetServiceToken?comment=");
    const std::string text = S(error);
    const size_t suffix = text.find("|no service token from|" + address);
    ASSERT_NE(suffix, std::string::npos) << text;
    // In front stays what the text held after the request: the caller's for an empty answer, the
    // request's own for a failed one.
    if (std::string(what) == "empty") {
      EXPECT_EQ(text.substr(0, suffix), "before");
    } else {
      EXPECT_NE(text.substr(0, suffix).find("500"), std::string::npos) << text;
    }
    EXPECT_EQ(text.back(), '|');
  }
}

}  // namespace
