// The small shared helpers: the unique-name suffix beside the base library's, the once-a-second
// throttle on the layer's clock, the presence-aware registry number, JSON with its error message,
// the cookie trace that never shows a value, the LAN peer record, the allow-run question answered
// through its real message box, and the clipboard formats.
#include "clients/online/wincx/base/cxhelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "clients/online/wincx/base/members.h"
#include "clients/scope/kt/scope.h"
#include "plat/clipboard.h"
#include "plat/clock.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

TEST(SharedHelpers, TheUniqueNameSuffixIsTheNumberInBracketsBesideTheBaseLibrarysOwn) {
  EXPECT_STREQ(CX::UniqueNameSuffix(12).GetStr(), " [12]");
  EXPECT_STREQ(CX::UniqueNameSuffix(0).GetStr(), " [0]");
  EXPECT_STREQ(QivTP::UniqueNameSuffix(1).GetStr(), " [0001]");
}

TEST(SharedHelpers, TheTickThrottleLetsOneCallThroughPerSecond) {
  QivPlat::ManualClock::Install();
  bool unbuilt = false;
  CX::CxLock lock("throttle", unbuilt);
  DWORD stamp = 0;
  EXPECT_TRUE(CX::CheckTickElapsed(0, stamp, lock));
  EXPECT_EQ(stamp, GetTickCount());
  DWORD later = 0;
  EXPECT_FALSE(CX::CheckTickElapsed(stamp, later, lock));
  QivPlat::ManualClock::AdvanceMilliseconds(1000);
  EXPECT_FALSE(CX::CheckTickElapsed(stamp, later, lock));
  EXPECT_EQ(later, 0u);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  EXPECT_TRUE(CX::CheckTickElapsed(stamp, later, lock));
  EXPECT_EQ(later, stamp + 1001);
  // Last tick 0 always passes, whatever the clock says.
  EXPECT_TRUE(CX::CheckTickElapsed(0, later, lock));
  QivPlat::ManualClock::Uninstall();
}

TEST(SharedHelpers, JsonThatDoesNotParseIsNilWithTheParsersMessage) {
  const QivGuiBase::Val good = CX::JsonParse(AnsiStr("{\"a\":[1,2]}"));
  EXPECT_NE(good.GetType(), QivGuiBase::VAL_NIL);
  SetLastError(0);
  const QivGuiBase::Val bad = CX::JsonParse(AnsiStr("{\"a\":"));
  EXPECT_EQ(bad.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(GetLastError(), QivGuiBase::kErrorMessageCode);
  EXPECT_GT(QivGuiBase::GetErrorMessage(GetLastError()).GetLen(), 0u);
}

TEST(SharedHelpers, ACookieIsTracedByItsLengthNeverItsValue) {
  QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
  const struct {
    const char16_t* name;
    const char16_t* value;
    unsigned length;
  } cases[] = {
      {u"QRN", u"s3cr3t-token", 12},    {u"QRN", u"", 0},
      {u"other", u"QRN:undefined", 13}, {u"other", u"QRN=tok", 7},
      {u"lang", u"de-visible?", 11},
  };
  for (const auto& c : cases) {
    QivNatTest::TracedLines().clear();
    CX::Tools::LogIECookie("tag", AnsiStr("srv.example"), WideStr(c.name), WideStr(c.value));
    const std::string expected = "|CC|srv.example|tag| token [" + std::string(AnsiStr(WideStr(c.name)).GetStr()) +
                                 "] has length " + std::to_string(c.length);
    EXPECT_EQ(QivNatTest::CountTraced(expected), 1u) << expected;
    const std::string value = AnsiStr(WideStr(c.value)).GetStr();
    for (const std::string& line : QivNatTest::TracedLines())
      if (!value.empty()) {
        EXPECT_EQ(line.find(value), std::string::npos) << line;
      }
  }
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

// Built in memory that a previous block left dirty, as a pool of operation records reuses it.
TEST(SharedHelpers, ANewStatisticsBlockIsZeroAndEmptyEvenInReusedMemory) {
  alignas(CX::SyncCounters) unsigned char memory[sizeof(CX::SyncCounters)];
  memset(memory, 0xA5, sizeof memory);
  auto* block = new (memory) CX::SyncCounters();
  for (const AnsiStr& text : block->names) EXPECT_EQ(text.GetLen(), 0u);
  EXPECT_EQ(block->subject.GetLen(), 0u);
  EXPECT_EQ(block->subjectNumber, 0);
  EXPECT_EQ(block->subjectFirst, 0);
  EXPECT_EQ(block->subjectSecond, 0);
  for (const AnsiStr& text : block->details) EXPECT_EQ(text.GetLen(), 0u);
  EXPECT_FALSE(block->flag);
  EXPECT_EQ(block->number, 0);
  for (const KroBase::Timer& timer : block->timers) {
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(timer.GetTotal(), 0u);
    EXPECT_EQ(timer.GetItems(), 0u);
    EXPECT_EQ(timer.GetCount(), 0u);
  }
  for (uint64_t counter : block->counters) EXPECT_EQ(counter, 0u);
  EXPECT_EQ(block->operationKind, 0);
  for (const AnsiStr& text : block->operationTexts) EXPECT_EQ(text.GetLen(), 0u);

  // The timers accumulate each on its own: the last one is not a neighbour's overflow.
  block->timers[CX::SyncCounters::kTimerCount - 1].Start();
  block->timers[CX::SyncCounters::kTimerCount - 1].Stop(3);
  block->timers[CX::SyncCounters::kTimerCount - 1].Start();
  block->timers[CX::SyncCounters::kTimerCount - 1].Stop(2);
  EXPECT_EQ(block->timers[CX::SyncCounters::kTimerCount - 1].GetItems(), 5u);
  EXPECT_EQ(block->timers[CX::SyncCounters::kTimerCount - 2].GetItems(), 0u);
  block->~SyncCounters();
}

TEST(SharedHelpers, ALanPeerKeepsItsCreationTickAndClearsEverything) {
  QivPlat::ManualClock::Install();
  CX::LanPeer peer(AnsiStr("a"), AnsiStr("b"), AnsiStr("c"));
  EXPECT_EQ(peer.tick, GetTickCount());
  EXPECT_STREQ(peer.date.GetStr(), "b");
  EXPECT_EQ(peer.holder.GetLen(), 0u);
  peer.holder = AnsiStr("x");
  peer.Clear();
  EXPECT_EQ(peer.tick, 0u);
  EXPECT_EQ(peer.wsid.GetLen() + peer.date.GetLen() + peer.secret.GetLen() + peer.holder.GetLen() +
                peer.own.GetLen(),
            0u);
  QivPlat::ManualClock::Uninstall();
}

std::string EventLines() {
  std::string out;
  const std::string folder = plattest::PrivatePlaces().home + "/eventlog";
  FILE* pipe = popen(("cat '" + folder + "'/*.jsonl 2>/dev/null").c_str(), "r");
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Answers the question box with the button of that title.
void Answer(const char16_t* button) {
  const WideStr caption{AnsiStr(scope_dispname_full)};
  for (;;) {
    HWND box = FindWindowW(nullptr, caption.GetStr());
    if (box != nullptr && FindWindowExW(box, nullptr, nullptr, u"No") != nullptr) {
      PostMessageW(FindWindowExW(box, nullptr, nullptr, button), BM_CLICK, 0, 0);
      return;
    }
    Sleep(1);
  }
}

TEST(SharedHelpers, TheAllowRunAnswerIsKeptOnlyForYes) {
  const std::string id = "qivtest.program" + std::to_string(getpid());
  QivGuiBase::Registry key{AnsiStr(CX::kProcessParametersKey)};
  key.Append(AnsiStr(id.c_str()));
  key.RemoveKey();
  {
    auto* question = new CX::AllowRunQuestionData{AnsiStr("May it run?"), AnsiStr(id.c_str())};
    std::thread asking([question] { CX::AllowRunQuestion(question); });
    Answer(u"No");
    asking.join();
  }
  EXPECT_FALSE(key.IsKey());
  EXPECT_NE(EventLines().find("Third party id [" + id + "] not allowed by default"), std::string::npos);
  {
    auto* question = new CX::AllowRunQuestionData{AnsiStr("May it run?"), AnsiStr(id.c_str())};
    std::thread asking([question] { CX::AllowRunQuestion(question); });
    Answer(u"Yes");
    asking.join();
  }
  EXPECT_EQ(key.Read(AnsiStr(""), AnsiStr("AllowRun"), 0u, false), 1u);
  EXPECT_NE(EventLines().find("Third party id [" + id + "] added to white list"), std::string::npos);
  key.RemoveKey();
}

TEST(SharedHelpers, TheNineClipboardFormatsAreRegisteredByName) {
  ASSERT_TRUE(CX::RegisterClipboardFormats());
  for (unsigned i = 0; i < CX::kClipboardFormatCount; ++i) {
    const WideStr name{AnsiStr(CX::ClipboardFormatName(i))};
    EXPECT_NE(CX::GetClipboardFormat(i), 0u) << CX::ClipboardFormatName(i);
    EXPECT_EQ(RegisterClipboardFormatW(name.GetStr()), CX::GetClipboardFormat(i)) << CX::ClipboardFormatName(i);
  }
  EXPECT_STREQ(CX::ClipboardFormatName(CX::kCfDomainHref), "x-quendrix-zorel/domainhref");
  EXPECT_STREQ(CX::ClipboardFormatName(CX::kCfTargetClsid), "TargetCLSID");
}

TEST(SharedHelpers, TheSessionCookieComesFromTheStoreHttpOnlyIncludedAndIsTracedByLength) {
  const std::string db = plattest::PrivatePlaces().home + "/cookies.sqlite";
  const std::string value(1500, 't');  // beyond the first buffer of 1025 characters
  ASSERT_EQ(system(("mkdir -p '" + plattest::PrivatePlaces().home + "' && sqlite3 '" + db +
                    "' 'CREATE TABLE IF NOT EXISTS cookies (line TEXT NOT NULL); DELETE FROM cookies; "
                    "INSERT INTO cookies (line) VALUES (\"#HttpOnly_srv.example\" || char(9) || \"FALSE\" || char(9) || \"/\" "
                    "|| char(9) || \"TRUE\" || char(9) || \"4102444800\" || char(9) || \"QRN\" || char(9) || \"" + value + "\");'")
                       .c_str()),
            0);
  QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
  QivNatTest::TracedLines().clear();
  const QivGuiBase::UriReference url(AnsiStr("https://srv.example/qrndav/x"));
  WideStr got;
  EXPECT_EQ(CX::Tools::GetIECookie("tag", url, WideStr(u"QRN"), &got), S_OK);
  EXPECT_EQ(got.GetLen(), 1500u);
  EXPECT_EQ(QivNatTest::CountTraced("|CC|srv.example|tag| token [QRN] has length 1500"), 1u);
  EXPECT_EQ(CX::Tools::GetIECookie("tag", url, WideStr(u"QRN"), nullptr), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(CX::Tools::GetIECookie("tag", url, WideStr(u"none"), nullptr), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(QivNatTest::CountTraced("|CC|srv.example|tag| token [none] not in cookie store (259)"), 1u);
  for (const std::string& line : QivNatTest::TracedLines()) EXPECT_EQ(line.find("tttt"), std::string::npos) << line;
  QivGuiTrace::TraceSetStrHandler(nullptr);
  ASSERT_EQ(system(("sqlite3 '" + db + "' 'DELETE FROM cookies;'").c_str()), 0);
}

TEST(CleanNameSegments, TheFirstTextIsClosedByAFullStopAndAnEmptyOneGivesTheSecondAlone) {
  const struct {
    const char* first;
    const char* second;
    const char* joined;
  } cases[] = {
      {"", "second", "second"},
      {"first", "", "first."},
      {"first!", "second", "first. second"},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(CX::AppendCleanNameSegment(AnsiStr(c.first), AnsiStr(c.second), " ").GetStr(), c.joined) << c.first;
}

}  // namespace
