// The user's current context: the switch under the context-list mutex with the domain-suffix rule,
// its trace lines and the notifications to the sinks and the UI process; the UI process check
// against the stand-in; the device state.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/utility/version.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/testing/loginrecords.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// The posted messages the sink windows of this thread received: (class, message).
std::vector<std::pair<std::string, UINT>> g_posted;

LRESULT CALLBACK SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) {
    char16_t name[128] = {};
    GetClassNameW(window, name, 128);
    g_posted.emplace_back(AnsiStr(WideStr(name)).GetStr(), message);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// A context the registry knows: its user key with "UserId", its domain key with "DomainHref".
void Register(const AnsiStr& href, const AnsiStr& user) {
  QivGuiBase::Registry key = KroBase::GetCXRegistry(href, user);
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("UserId"), user));
  key.Reduce();
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("DomainHref"), href));
}

AnsiStr CurrentPath() { return KroBase::GetCurrentCX(KroBase::CurrentDomainExternal, false).GetPath(); }

class CurrentContext : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    g_posted.clear();
    for (const AnsiStr& name : {KroBase::GetOXClassName(), KroBase::GetSapClassName(), KroBase::GetMapiMoveClassName(),
                                KroBase::GetMapiSyncClassName(), KroBase::GetUIClassName()}) {
      const WideStr className(name);
      WNDCLASSW wc{};
      wc.lpfnWndProc = &SinkProc;
      wc.lpszClassName = className.GetStr();
      RegisterClassW(&wc);
      HWND window = CreateWindowExW(0, className.GetStr(), u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE(window, nullptr);
      windows_.push_back(window);
    }
  }
  void TearDown() override {
    for (HWND window : windows_) DestroyWindow(window);
    if (cx_ != nullptr) cx_->Release();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  void Make(const char* href, const char* user) {
    Register(AnsiStr(href), AnsiStr(user));
    cx_ = CX::QrnUserContext::Create(AnsiStr(href), AnsiStr(user));
    ASSERT_NE(cx_, nullptr);
  }
  // Whether SwitchToSelf changed the current context and notified.
  bool Switched() {
    const AnsiStr before = CurrentPath();
    g_posted.clear();
    cx_->SwitchToSelf();
    Pump();
    const bool written = !(CurrentPath() == before);
    EXPECT_EQ(written, !g_posted.empty());
    return written;
  }

  std::vector<HWND> windows_;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(CurrentContext, ASwitchTracesBothLinesAndPosts1042ToTheSinksAndTheUIWindow) {
  Make("https://srv.example.test/", "alice");
  cx_->SwitchToSelf();
  Pump();
  EXPECT_EQ(cxtest::CountTraceLines("| CX |from WSCX  |||"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("| CX |to --WSCX->|alice|https://srv.example.test/|"), 1u);
  const std::vector<std::pair<std::string, UINT>> expected = {
      {KroBase::GetOXClassName().GetStr(), 1042},       {KroBase::GetSapClassName().GetStr(), 1042},
      {KroBase::GetMapiMoveClassName().GetStr(), 1042}, {KroBase::GetMapiSyncClassName().GetStr(), 1042},
      {KroBase::GetUIClassName().GetStr(), 1042}};
  auto posted = g_posted;
  std::sort(posted.begin(), posted.end());
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(posted, sorted);
  EXPECT_EQ(CurrentPath(), KroBase::GetCXRegistry(AnsiStr("https://srv.example.test/"), AnsiStr("alice")).GetPath());

  // Now current: a second switch writes and posts nothing.
  EXPECT_FALSE(Switched());
}

TEST_F(CurrentContext, TheSameContextInAnotherLetterCaseIsNoSwitch) {
  Register(AnsiStr("HTTPS://SRV.example.test/"), AnsiStr("Alice"));
  ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("HTTPS://SRV.example.test/"), AnsiStr("Alice")));
  Make("https://srv.example.test/", "alice");
  EXPECT_FALSE(Switched());
  EXPECT_EQ(cxtest::CountTraceLines("| CX |to --WSCX->"), 0u);
}

TEST_F(CurrentContext, AContextUnderTheSuffixNeverReplacesOneOutsideIt) {
  struct Case {
    const char* current;
    const char* self;
    bool switched;
  } const cases[] = {
      {"https://other.example/", "https://a.zorel-cloud.com/", false},
      {"https://b.zorel-cloud.com/", "https://a.zorel-cloud.com/", true},
      {"https://b.zorel-cloud.com/", "https://other.example/", true},
      {"https://other.example/", "https://another.example/", true},
      // A host shorter than the suffix is compared whole: it is not under it.
      {"https://other.example/", "https://zorel-cloud.com/", true},
      // Escapes of the host are resolved first.
      {"https://other.example/", "https://a.zorel%2Dcloud.com/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " " + c.self);
    Register(AnsiStr(c.current), AnsiStr("bob"));
    ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr(c.current), AnsiStr("bob")));
    Make(c.self, "bob");
    EXPECT_EQ(Switched(), c.switched);
    cx_->Release();
    cx_ = nullptr;
  }
}

TEST_F(CurrentContext, TheSuffixIsASetting) {
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("CloudDomainSuffix"), AnsiStr(".qa-cloud.exampl")));
  EXPECT_EQ(CX::GetCloudDomainSuffix(), AnsiStr(".qa-cloud.exampl"));
  Register(AnsiStr("https://b.zorel-cloud.com/"), AnsiStr("bob"));
  ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("https://b.zorel-cloud.com/"), AnsiStr("bob")));
  Make("https://x.qa-cloud.exampl/", "bob");
  EXPECT_FALSE(Switched());
  KroBase::ScopedKeyConfig().Delete(AnsiStr(""), AnsiStr("CloudDomainSuffix"));
}

TEST(ProcessHasUI, TheStandInsVersionDecidesAndItsWindowIsKept) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr("https://srv.example.test/"), AnsiStr("carol"));
  ASSERT_NE(cx, nullptr);
  // No UI process at all.
  EXPECT_FALSE(cx->ProcessHasUI());
  const std::string own = std::to_string(KroBase::KroVersionFull());
  const std::string newer = std::to_string(static_cast<unsigned long long>(KroBase::KroVersionFull()) + 1);
  for (const std::string& version : {std::string("0"), newer}) {
    SCOPED_TRACE(version);
    cxtest::ToolProcess ui(QIVUI_TOOL, {"--version", version});
    ASSERT_NE(ui.ReadWindow(), nullptr);
    EXPECT_FALSE(cx->ProcessHasUI());
    EXPECT_EQ(cx->GetUIWindow(), nullptr);
  }
  {
    cxtest::ToolProcess ui(QIVUI_TOOL, {"--version", own});
    ASSERT_NE(ui.ReadWindow(), nullptr);
    EXPECT_TRUE(cx->ProcessHasUI());
    ASSERT_NE(cx->GetUIWindow(), nullptr);
    EXPECT_TRUE(cx->ProcessHasUI());
  }
  // The UI process ended: its cached window is gone.
  EXPECT_FALSE(cx->ProcessHasUI());
  cx->Release();
}

TEST(DeviceState, OnlyAWipeInProgressStopsTheWorkWithItsText) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr("https://srv.example.test/"), AnsiStr("dave"));
  ASSERT_NE(cx, nullptr);
  const QivGuiBase::Registry& key = cx->GetWsContext().GetKey();
  struct Case {
    unsigned state;
    const char* error;
    bool works;
    const char* message;
  } const cases[] = {
      {0, "", true, ""},
      {7002, "x", true, ""},
      {7003, "", false, "The device is currently being wiped. Please try again later."},
      {7003, "disk locked", false, "The device could not be wiped. Deletion will be retried later. Details: disk locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("DeviceState"), c.state, false));
    ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("DeviceStateError"), AnsiStr(c.error)));
    AnsiStr message;
    EXPECT_EQ(cx->GetDeviceStateError(message), c.works);
    EXPECT_EQ(std::string(message.GetStr()), c.message);
  }
  // The check of the login records the text as a message of type 10.
  CX::GetMessageLogKey().RemoveKey();
  Monitoring::MonTransaction transaction(0, cx->GetWsContext(), nullptr);
  EXPECT_FALSE(cx->CheckLogin(transaction));
  const auto messages = cxtest::UserMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 10u);
  EXPECT_EQ(messages[0].second, "The device could not be wiped. Deletion will be retried later. Details: disk locked");
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("DeviceState"), 0u, false));
  EXPECT_TRUE(cx->CheckLogin(transaction));
  EXPECT_EQ(cxtest::UserMessages().size(), 1u);
  cx->Release();
}

}  // namespace
