// The user context's side of the HTTP operations: the progress ping to the client UI process.
#include "clients/online/wincx/server/httpoperation.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/common/invoke/invoker.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/clock.h"

namespace {

using QivGuiBase::AnsiStr;

TEST(TransferProgress, TheUIProcessIsPingedAtMostOncePer1001Milliseconds) {
  const AnsiStr url("http://127.0.0.1:9/"), user("pinger");
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(url, user);
  ASSERT_NE(cx, nullptr);
  QivPlat::ManualClock::Install();
  cx->NotifyTransferProgress();
  cx->NotifyTransferProgress();  // within the same 1001 ms: nothing
  QivPlat::ManualClock::AdvanceMilliseconds(1000);
  cx->NotifyTransferProgress();  // still within
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  cx->NotifyTransferProgress();
  QivPlat::ManualClock::Uninstall();
  // A last post of another code marks the end of what the pings sent.
  CX::ZorelInvoker invoker;
  invoker.SetUITarget();
  ASSERT_TRUE(invoker.PostToTarget(1042, 0, 0));
  for (const char* expected : {"posted 1058 0 0", "posted 1058 0 0", "posted 1042 0 0"}) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, expected);
  }
  cx->Release();
  KroBase::GetCXRegistry(url, user).RemoveKey();
}

}  // namespace
