// The user context's own temporary files: removed at exit whatever day they were registered on.
#include "clients/online/wincx/context/usercontext.h"

#include <gtest/gtest.h>

#include "clients/common/testing/frozenclock.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

TEST(UserContextTempFiles, ItemsRegisteredAfterMidnightGoAtExit) {
  CXTest::FrozenClock clock(datetime{2026, 12, 17, 23, 59, 0});
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tester"));
  ASSERT_NE(cx, nullptr);
  const QivGuiBase::Directory temp(QivGuiBase::DirectoryTemporary);
  const QivGuiBase::Directory before(temp, AnsiStr("before-midnight"));
  const QivGuiBase::Directory after(temp, AnsiStr("after-midnight"));
  ASSERT_TRUE(before.Create(true, false));
  ASSERT_EQ(CXCommon::FileOwnerKey::UpdateOwnership(true, cx->GetFileOwnerKey(), before.GetName(), false), S_OK);
  CXTest::FrozenClock::AdvanceSeconds(2 * 24 * 3600);
  ASSERT_TRUE(after.Create(true, false));
  ASSERT_EQ(CXCommon::FileOwnerKey::UpdateOwnership(true, cx->GetFileOwnerKey(), after.GetName(), false), S_OK);
  cx->RemoveOwnedTempFiles();
  EXPECT_FALSE(before.ExistsAsDirectory());
  EXPECT_FALSE(after.ExistsAsDirectory());
  EXPECT_FALSE(cx->GetFileOwnerKey().GetKey().IsKey());
  cx->Release();
}

}  // namespace
