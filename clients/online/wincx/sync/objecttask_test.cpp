// The CMIS probe of a context in cloud-login mode against the loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;

const AnsiStr kUser("prober");


class CmisProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
  }
  void TearDown() override {
    if (cx_ != nullptr) cx_->Release();
    if (main_ != nullptr) DestroyWindow(main_);
    KroBase::GetCXRegistry(href_, kUser).RemoveKey();
  }
  // A context of the server whose domain logs in with the login token (useToken 1) or not.
  void Make(const cxtest::LoopbackServer& server, uint32_t useToken, bool withToken = true) {
    if (cx_ != nullptr) cx_->Release();
    if (main_ != nullptr) DestroyWindow(main_);
    href_ = AnsiStr(server.Url("/").c_str());
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(href_, kUser);
    key.RemoveKey();
    ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("UseLoginToken"), static_cast<unsigned long>(useToken), false));
    key.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivCmisProbeMain";
    RegisterClassW(&wc);
    main_ = CreateWindowExW(0, u"QivCmisProbeMain", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    cx_ = CX::QrnUserContext::Create(href_, kUser);
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
    ASSERT_EQ(cx_->Startup(), S_OK);
    ASSERT_EQ(cx_->GetLoginMode(), useToken);
    if (withToken) {
      const AnsiStr host = QivGuiBase::UriReference(href_).GetHost();
      cx_->GetCredentials().SetToken(host, AnsiStr("dG9rZW4="));
      cx_->GetCredentials().QrnTokenSetConfirmed(host, cx_->GetWsContext(), AnsiStr("dG9rZW4="));
    }
    ASSERT_EQ(cx_->GetCredentials().HasToken(), withToken);
  }
  std::string Peek(const char* before) {
    AnsiStr text(before);
    cx_->PeekCmisRoot(transaction_, text);
    return text.GetStr();
  }

  AnsiStr href_;
  CX::QrnUserContext* cx_ = nullptr;
  HWND main_ = nullptr;
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

TEST_F(CmisProbe, InCloudLoginModeTheAnswerReplacesTheTextAndAFailureEmptiesIt) {
  cxtest::LoopbackServer server;
  Make(server, 1);
  EXPECT_EQ(Peek("before"), R"({"repositories": {}})");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/cmis/");
}

TEST_F(CmisProbe, A404EmptiesTheText) {
  cxtest::LoopbackServer server(R"({"answers": {"/cmis/": {"status": 404, "reason": "Not Found", "body": "no"}}})");
  Make(server, 1);
  EXPECT_EQ(Peek("before"), "");
}

TEST_F(CmisProbe, OutsideCloudLoginModeTheTextStaysAndNothingIsSent) {
  cxtest::LoopbackServer server;
  Make(server, 0);
  EXPECT_EQ(Peek("kept as it was"), "kept as it was");
  // In the mode but without a token in use: the same.
  Make(server, 1, false);
  EXPECT_EQ(Peek("kept"), "kept");
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
