// The message codes' names, and coded texts delivered to the windows of another process.
#include "clients/kro/base/actions/actiontypes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "plat/sync.h"
#include "platform/testing/peerprocess.h"
#include "platform/testing/sessionlock.h"

extern char** environ;

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

struct Row {
  int32_t code;
  const char* name;
};

// The names as the peers of the suite know them, written out once more by hand.
const Row kRows[] = {
    {100, "BX-BroadcastEvent"},
    {101, "BX-ExecJS"},
    {102, "BX-Login"},
    {103, "BX-MsgRecv"},
    {104, "BX-ExecJSCallback"},
    {105, "BX-IsValid"},
    {106, "BX-ApplicationResult"},
    {109, "BX-MsgRecvFork"},
    {201, "CV-MapiToMime"},
    {301, "OX-DocumentWriteLegacyFields"},
    {302, "OX-DocumentWriteFields"},
    {309, "OX-GetDocumentClean"},
    {310, "OX-SetDocumentCleanPoint"},
    {311, "OX-SetDocumentClean"},
    {312, "OX-SaveDocument"},
    {313, "OX-CloseDocument"},
    {321, "OX-TrackDocument"},
    {331, "OX-BeforeImportSelection"},
    {332, "OX-PrepareImportSelection"},
    {333, "OX-ConcludeImportSelection"},
    {334, "OX-BeforeImportRecipient"},
    {335, "OX-PrepareImportRecipient"},
    {336, "OX-ConcludeImportRecipients"},
    {337, "OX-BeforeImportAttachment"},
    {338, "OX-PrepareImportAttachment"},
    {339, "OX-ConcludeImportAttachments"},
    {340, "OX-ExtractLinkedObjects"},
    {341, "OX-ModifyPropertiesSelection"},
    {344, "OX-ModifyPropertiesRecipient"},
    {347, "OX-ModifyPropertiesAttachment"},
    {350, "OX-EmbedShape"},
    {351, "OX-EmbedPlain"},
    {352, "OX-EmbedFormatted"},
    {353, "OX-EmbedBinary"},
    {354, "OX-LinkPlain"},
    {355, "OX-LinkFormatted"},
    {356, "OX-AttachBinary"},
    {361, "OX-ExtractPlain"},
    {362, "OX-ExtractFormatted"},
    {370, "OX-ExtractProtectable"},
    {371, "OX-ExtractTop"},
    {372, "OX-ExtractNested"},
    {381, "OX-AssignPlain"},
    {382, "OX-AssignFormatted"},
    {383, "OX-AssignBinary"},
    {384, "OX-AssignProperties"},
    {385, "OX-AssignState"},
    {391, "OX-DissolveModules"},
    {392, "OX-RemoveModule"},
    {393, "OX-TouchModule"},
    {601, "OX-DocumentTreeCreateNode"},
    {602, "OX-DocumentTreeModifyNode"},
    {603, "OX-DocumentTreeRemoveNode"},
    {604, "OX-DocumentTreeConnectNode"},
    {611, "OX-DocumentTreeCreateLeaf"},
    {612, "OX-DocumentTreeModifyLeaf"},
    {613, "OX-DocumentTreeRemoveLeaf"},
    {1101, "CX-SyncCred"},
    {1102, "CX-LogoutUserIdAndDevice"},
    {1103, "CX-HasQuendrixLoginToken"},
    {1104, "CX-LogMeIn"},
    {1105, "CX-LogMeInLegacy"},
    {1106, "CX-LogoutContextAndDevice"},
    {1109, "CX-LogoutContextKeepDevice"},
    {1110, "CX-OpenWebDav"},
    {1111, "CX-OpenCalDav"},
    {1112, "CX-OpenCardDav"},
    {1113, "CX-Quit"},
    {1220, "CX-LANReset"},
    {1221, "UI-LANSendMesgDocQry"},
    {1222, "CX-LANRecvMesgDocQry"},
    {1223, "CX-LANRecvHttpDocAck"},
    {1224, "CX-LANRecvHttpDocGet"},
    {1225, "CX-LANSendHttpWhoIAm"},
    {1301, "CX-DocManage"},
    {1302, "CX-DocManageForeground"},
    {1401, "CX-AppLoad"},
    {1402, "CX-App2017"},
    {1501, "CX-SyncGetIconInfo"},
    {1502, "CX-SyncGetItemInfo"},
    {1503, "CX-Noop"},
    {1504, "UI-StartCX"},
    {1506, "CX-SyncGetUserInfo"},
    {1800, "Bulletin"},
    {1801, "InvokeNative"},
    {1901, "CX-Advise"},
    {1902, "CX-Unadvise"},
    {1999, "CX-Nuke"},
    {2000, "UI-OpenBrowser"},
    {2001, "UI-ShowErrorText"},
    {2101, "UI-ShowBalloon"},
    {2103, "UI-GetVersion"},
    {2104, "UI-Quit"},
    {2105, "UI-NeedTerminate"},
    {2200, "UI-Notify"},
    {2201, "UI-AppLoad"},
    {2202, "UI-App2017"},
    {3001, "CX-SyncFolderTouched"},
    {3002, "CX-SyncFolderPin"},
    {3003, "CX-SyncFolderUnpin"},
    {3004, "CX-SyncFolderClipboard"},
    {3005, "CX-SyncFolderClipboardOSX"},
    {3101, "CX-SyncBoot"},
    {3106, "CX-SyncGetWorkState"},
    {3107, "CX-SyncOpen"},
    {3199, "CX-SyncNuke"},
    {4000, "UI-GetRootFolders"},
    {4001, "UI-GetFolderIconStates"},
    {4002, "CX-GetFolderIconStates"},
    {4003, "UI-GetPathsMenuEntries"},
    {4100, "SX-UpdateIconStatesAtPath"},
    {4101, "SX-RegisterRootFolders"},
    {4102, "SX-UnregisterRootFolder"},
    {4103, "SX-RedBlueInvalidate"},
    {4200, "SX-Refresh"},
    {4300, "XX-Result"},
};

TEST(ActionName, EveryRowGivesItsName) {
  ASSERT_EQ(std::size(kRows), 116u);
  for (const Row& row : kRows) EXPECT_STREQ(KroBase::ActionName(row.code), row.name) << row.code;
}

TEST(ActionName, NumbersOutsideTheTableAreUnknown) {
  for (int32_t code : {107, 108, 200, 4299, 4301, -1, 0, INT_MAX, INT_MIN, 1800 - 1, 1802})
    EXPECT_STREQ(KroBase::ActionName(code), "XX-Unknown") << code;
  std::set<int32_t> known;
  for (const Row& row : kRows) known.insert(row.code);
  for (int32_t code = -10; code <= 5000; ++code) {
    if (known.count(code) == 0) {
      EXPECT_STREQ(KroBase::ActionName(code), "XX-Unknown") << code;
    }
  }
}

TEST(ActionName, TheEnumerationCarriesTheNumbers) {
  EXPECT_EQ(KroBase::kBX_MsgRecv, 103);
  EXPECT_EQ(KroBase::kBX_MsgRecvFork, 109);
  EXPECT_EQ(KroBase::kInvokeNative, 1801);
  EXPECT_EQ(KroBase::kXX_Result, 4300);
}

// A window of this process for the comparison's cases.
class OwnWindow {
 public:
  OwnWindow(const char16_t* className, const char16_t* title) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~OwnWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

TEST(WindowTextEquals, OnlyTheWholeTextInItsCaseMatches) {
  OwnWindow window(u"QivActionsCmp", u"href/|user");
  ASSERT_NE(window.get(), nullptr);
  struct Case {
    KroBase::WindowTextGetter getter;
    const char* expected;
    bool match;
  } cases[] = {
      {GetClassNameW, "QivActionsCmp", true},   {GetClassNameW, "QivActionsCm", false},
      {GetClassNameW, "QivActionsCmpX", false}, {GetClassNameW, "qivactionscmp", false},
      {GetClassNameW, "", false},               {GetWindowTextW, "href/|user", true},
      {GetWindowTextW, "href/|use", false},     {GetWindowTextW, "href/|users", false},
      {GetWindowTextW, "HREF/|user", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KroBase::WindowTextEquals(window.get(), c.getter, WideStr(AnsiStr(c.expected))), c.match) << c.expected;
}

// The peer program with its windows, in a process of its own; its notes once it has quit.
class Peer : public plattest::PeerProcess {
 public:
  explicit Peer(const std::vector<std::string>& windows) : plattest::PeerProcess(QIVPEER_TOOL, windows) {}
};

using QivTest::HostClassLock;

std::string BX() { return std::string(KroBase::GetBXClassName().GetStr()); }

TEST(MatchingWindows, OnlyTheExactClassAndTitleGetTheText) {
  HostClassLock lock;
  Peer peer({BX() + "=href/|user", BX() + "=other/|user", BX() + "x=href/|user", BX() + "=href/|user2"});
  ASSERT_TRUE(peer.ready());
  const WideStr bx{AnsiStr(BX().c_str())};
  KroBase::RunActionInMatchingWindows(KroBase::kBX_MsgRecv, AnsiStr("href/"), AnsiStr("user"), bx, AnsiStr("{\"a\":1}"));
  EXPECT_EQ(peer.Quit(), std::vector<std::string>{"copydata 0 103 8 {\"a\":1} zero"});
}

TEST(MatchingWindows, AnEmptyDomainAddressesEveryWindowOfTheClass) {
  HostClassLock lock;
  Peer peer({BX() + "=href/|user", BX() + "=other/|user", BX() + "x=href/|user"});
  ASSERT_TRUE(peer.ready());
  const WideStr bx{AnsiStr(BX().c_str())};
  KroBase::RunActionInMatchingWindows(KroBase::kBX_MsgRecv, AnsiStr(""), AnsiStr("user"), bx, AnsiStr("abc"));
  std::vector<std::string> notes = peer.Quit();
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"copydata 0 103 4 abc zero", "copydata 1 103 4 abc zero"}));
}

TEST(ExternalMessages, EveryWindowOfTheClassGetsTheTextOrThePost) {
  Peer peer({"QivActionsPeer=one", "QivActionsPeer=two", "QivActionsPeerX=one"});
  ASSERT_TRUE(peer.ready());
  const WideStr peerClass{AnsiStr("QivActionsPeer")};
  KroBase::RunActionInWindows(KroBase::kCX_Noop, peerClass, AnsiStr(""));
  KroBase::RunAction(WM_USER + 5, peerClass, 77);
  std::vector<std::string> notes = peer.Read(4);
  EXPECT_EQ(peer.Quit(), std::vector<std::string>{});
  std::sort(notes.begin(), notes.end());
  // An empty text is one zero byte.
  EXPECT_EQ(notes, (std::vector<std::string>{"copydata 0 1503 1  zero", "copydata 1 1503 1  zero",
                                              "posted 0 " + std::to_string(WM_USER + 5) + " 77",
                                              "posted 1 " + std::to_string(WM_USER + 5) + " 77"}));
}

TEST(ExternalMessages, ANullRecordStopsTheEnumeration) {
  EXPECT_EQ(KroBase::SendExternalMessage(nullptr, 0), FALSE);
  EXPECT_EQ(KroBase::SendMatchingExternalMessage(nullptr, 0), FALSE);
  EXPECT_EQ(KroBase::PostExternalMessage(nullptr, 0), FALSE);
}

TEST(RunActionInWindow, AWindowOfAnotherProcessGetsTheTextWithItsZero) {
  Peer peer({"QivActionsOne=x"});
  ASSERT_TRUE(peer.ready());
  HWND window = FindWindowW(u"QivActionsOne", u"x");
  ASSERT_NE(window, nullptr);
  KroBase::RunActionInWindow(KroBase::kInvokeNative, window, AnsiStr("{\"method\":\"Init\"}"));
  EXPECT_EQ(peer.Quit(), std::vector<std::string>{"copydata 0 1801 18 {\"method\":\"Init\"} zero"});
}

}  // namespace
