// A privilege removed from the process token is gone for the process: a program of its own, since
// the removal cannot be undone.
#include <gtest/gtest.h>

#include "plat/desktop.h"
#include "plat/error.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"

namespace {

// Removes the shutdown privilege from the process token, then proves by three routes that it is
// gone: enabling it again, listing the token's privileges and asking for a shutdown. Both changes
// go through one helper, whose result says only that the call worked. The order matters, because
// the shutdown request must come after the removal.
bool Adjust(HANDLE token, DWORD attributes) {
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &change.Privileges[0].Luid));
  change.Privileges[0].Attributes = attributes;
  return AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) != FALSE;
}

TEST(TokenRemoval, ARemovedPrivilegeCannotBeEnabledAgain) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token));
  ASSERT_TRUE(Adjust(token, SE_PRIVILEGE_REMOVED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // AdjustTokenPrivileges succeeds even when it could not assign the privilege, so the last error
  // on the next line carries the real answer.
  ASSERT_TRUE(Adjust(token, SE_PRIVILEGE_ENABLED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));

  // Aligned because the bytes are read in place as a TOKEN_PRIVILEGES.
  alignas(8) BYTE buffer[1024];
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &length));
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer);
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) EXPECT_NE(list->Privileges[i].Luid.LowPart, 19u);
  EXPECT_FALSE(ExitWindowsEx(EWX_SHUTDOWN, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  CloseHandle(token);
}

}  // namespace
