// The headless desktop and its settings, and recorded session ends.
#include "plat/desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "plat/error.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"

namespace {

// Checks the desktop, settings and session-end calls through their public functions, and compares
// the outcome with the state and actions that QivPlat keeps. That state is shared by the whole
// process, so the test that changes it saves it first and puts it back at the end, and the
// session-end test counts from the number of actions it finds. The helpers switch the shutdown
// privilege in the process token and read the flags of the window station.
bool SetShutdownPrivilege(bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &change.Privileges[0].Luid);
  change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // AdjustTokenPrivileges also returns TRUE when the token lacks the privilege and tells so only
  // through the last error, so both are checked, and before CloseHandle can change that error.
  const bool ok = AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) && GetLastError() == 0;
  CloseHandle(token);
  return ok;
}

DWORD StationFlags() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  EXPECT_TRUE(GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed));
  EXPECT_EQ(needed, sizeof flags);
  return flags.dwFlags;
}

TEST(Desktop, NobodySeesItUnlessTheSettingSaysSo) {
  const char* setting = std::getenv("QIVPLAT_INTERACTIVE");
  // The expected value follows the same rule as the desktop's record: only "1" makes it
  // interactive and visible.
  const bool interactive = setting != nullptr && std::string(setting) == "1";
  const QivPlat::DesktopState state = QivPlat::GetDesktopState();
  EXPECT_EQ(state.interactive, interactive);
  EXPECT_EQ(state.visible, interactive);
  EXPECT_FALSE(state.highContrast);
}

TEST(Desktop, FollowsTheTestState) {
  const QivPlat::DesktopState saved = QivPlat::GetDesktopState();
  QivPlat::DesktopState state;
  QivPlat::SetDesktopState(state);
  // Cleared so that the error checked below must come from OpenInputDesktop.
  SetLastError(0);
  EXPECT_EQ(OpenInputDesktop(0, FALSE, 0xC7), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(StationFlags(), 0u);

  state.interactive = state.visible = state.highContrast = state.snapToDefaultButton = true;
  QivPlat::SetDesktopState(state);
  HDESK desktop = OpenInputDesktop(0, FALSE, 0xC7);
  ASSERT_NE(desktop, nullptr);
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  EXPECT_TRUE(GetUserObjectInformationA(desktop, UOI_FLAGS, &flags, sizeof flags, &needed));
  // The state is visible here, yet a desktop handle reports no flags; WSF_VISIBLE is the
  // station's.
  EXPECT_EQ(flags.dwFlags, 0u);
  EXPECT_TRUE(CloseDesktop(desktop));
  // The first close removed the handle, so a second one must fail.
  EXPECT_FALSE(CloseDesktop(desktop));
  EXPECT_EQ(StationFlags(), WSF_VISIBLE);
  // Four bytes cannot hold the three 4-byte fields of USEROBJECTFLAGS.
  EXPECT_FALSE(GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, 4, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Not a desktop object.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is a valid handle of the wrong type. Both calls must refuse it and leave it open for
  // the CloseHandle that follows.
  EXPECT_FALSE(GetUserObjectInformationA(event, UOI_FLAGS, &flags, sizeof flags, &needed));
  EXPECT_FALSE(CloseDesktop(event));
  CloseHandle(event);

  HIGHCONTRASTA contrast{};
  contrast.cbSize = sizeof contrast;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
  EXPECT_EQ(contrast.dwFlags & HCF_HIGHCONTRASTON, HCF_HIGHCONTRASTON);
  BOOL snap = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSNAPTODEFBUTTON, 0, &snap, 0));
  EXPECT_TRUE(snap);
  // Any size other than that of the structure is refused.
  contrast.cbSize = 3;
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETHIGHCONTRAST, 0, &contrast, 0));
  EXPECT_FALSE(SystemParametersInfoA(0x1234, 0, &snap, 0));
  QivPlat::SetDesktopState(saved);
}

TEST(ExitWindows, RecordsRequestsAndNeedsTheEnabledShutdownPrivilege) {
  // Earlier actions may already be in the list, which has no call here to empty it, so the checks
  // below are relative to this count.
  const size_t before = QivPlat::RecordedSystemActions().size();
  ASSERT_TRUE(SetShutdownPrivilege(false));
  EXPECT_FALSE(ExitWindowsEx(EWX_SHUTDOWN, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  // Refused requests must leave no record.
  EXPECT_EQ(QivPlat::RecordedSystemActions().size(), before);

  // Logging off needs no privilege.
  ASSERT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0));
  ASSERT_TRUE(SetShutdownPrivilege(true));
  // EWX_FORCE does not affect the kind, but must survive in the recorded flags.
  ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
  ASSERT_TRUE(ExitWindowsEx(EWX_SHUTDOWN, 0));
  ASSERT_TRUE(ExitWindowsEx(EWX_POWEROFF, 0));
  const std::vector<QivPlat::SystemAction> actions = QivPlat::RecordedSystemActions();
  // Four requests were accepted: the logoff, the reboot, the shutdown and the power-off, in that
  // order.
  ASSERT_EQ(actions.size(), before + 4);
  EXPECT_EQ(actions[before].kind, QivPlat::SystemActionKind::Logoff);
  EXPECT_EQ(actions[before + 1].kind, QivPlat::SystemActionKind::Reboot);
  EXPECT_EQ(actions[before + 1].flags, EWX_REBOOT | EWX_FORCE);
  EXPECT_EQ(actions[before + 2].kind, QivPlat::SystemActionKind::Shutdown);
  EXPECT_EQ(actions[before + 3].kind, QivPlat::SystemActionKind::PowerOff);
  // Leaves the privilege disabled for whatever runs next in this process.
  SetShutdownPrivilege(false);
}

}  // namespace
