// Test helper: a real user context of one user on a server, the fixture of the tests that send the
// context's requests: the HTTP layer (set up once a process), the native client options reset, the
// context's registry key removed before and after, a monitoring application and a transaction of the
// test's own, and the events the HTTP code wrote into that application's ring. On the loopback
// stand-in of the server (loopback.h) it starts the server with the test's script; a private folder
// for the test's files is made on asking. TearDown releases the context and removes what it made.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/testing/loginrecords.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/transfers/cxhttp.h"

namespace cxtest {

// Base: ::testing::Test, or ::testing::TestWithParam<...> for a parameterised fixture.
template <class Base = ::testing::Test>
class ServerContextTest : public Base {
 protected:
  // A context of user at url; curlOn, when given, is written as the context's choice of libcurl.
  // The monitoring application has the name given (as all its names).
  void OpenContext(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& user, std::optional<bool> curlOn,
                   const char* application = "Http Client") {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(QivGuiBase::AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    CXCommon::GetNativeClientOptions()->Update(QivGuiBase::Array<QivGuiBase::Val>());
    url_ = url;
    user_ = user;
    KroBase::GetCXRegistry(url_, user_).RemoveKey();
    cx_ = CX::QrnUserContext::Create(url_, user_);
    ASSERT_NE(cx_, nullptr);
    if (curlOn.has_value()) CXCommon::WriteHttpCurlWorking(*curlOn, KroBase::GetCXRegistry(url_, user_));
    app_ = APMRegisterApplication(application, url_.GetStr(), application, "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext(url_, user_), nullptr);
  }

  // The loopback server with the script (JSON of its answers, empty: none) and a context on it.
  void OpenOnLoopback(const std::string& script, const QivGuiBase::AnsiStr& user, bool curlOn) {
    server_ = std::make_unique<LoopbackServer>(script);
    OpenContext(QivGuiBase::AnsiStr(server_->Url("/").c_str()), user, curlOn);
  }

  // A private folder under /tmp (its name begins with prefix) in dir_, removed with all it holds.
  void MakeFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    cx_ = nullptr;
    if (url_.GetLen() > 0) KroBase::GetCXRegistry(url_, user_).RemoveKey();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // The events of "KRO HttpIO" in the application's ring as "event,level,flags,text".
  std::vector<std::string> Events() { return ModuleEvents(app_, CX::HttpIOModule()); }

  std::unique_ptr<LoopbackServer> server_;
  QivGuiBase::AnsiStr url_, user_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  std::string dir_;
};

}  // namespace cxtest
