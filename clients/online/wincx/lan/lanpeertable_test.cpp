// The LAN peer table on the layer's manual clock: the answer wait, the record life and its
// compaction, acknowledgements, resets, the query text, and a tick count that wraps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/lan/lanprotocol.h"
#include "plat/clock.h"
#include "plat/urlmon.h"

namespace {

using CX::LanTokenUse;
using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Stands in for the window that sends queries. A query is recorded even when answer is set to
// refuse it, so tests can tell a refused send from one that was not tried.
class RecordingSender final : public CX::ILanQuerySender {
 public:
  bool HasWindow() override { return window; }
  long long SendQuery(const AnsiStr& text) override {
    queries.push_back(S(text));
    return answer;
  }
  bool window = true;
  long long answer = 1;
  std::vector<std::string> queries;
};

// Nanoseconds per millisecond, the unit in which the clock is installed: the start value
// 1000000000 is tick 1000.
constexpr uint64_t kMs = 1000000ull;
const AnsiStr kWsid("W1"), kDate("2026-12-19T08:00:00Z"), kSecret("0123456789ABCDEF0123456789ABCDEF");

// Runs each test from both clock starts with a fresh table, two local addresses and port 6789. The
// clock is installed before the table is built and removed after it is deleted, so the table lives
// wholly on manual time.
class PeerTable : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install(GetParam());
    bool unbuilt = false;
    table_ = new CX::LanPeerTable(unbuilt);
    table_->Reset({AnsiStr("10.0.0.1"), AnsiStr("fe80::1")}, AnsiStr("6789"));
  }
  void TearDown() override {
    delete table_;
    QivPlat::ManualClock::Uninstall();
  }
  // Fills both outputs with "stale" first, so a Find that left them untouched would show up in the
  // checks.
  HRESULT Find(const AnsiStr& wsid = kWsid, const AnsiStr& date = kDate, const AnsiStr& secret = kSecret) {
    url_ = AnsiStr("stale");
    token_ = AnsiStr("stale");
    return table_->Find(wsid, date, secret, url_, token_, elapsed_, sender_);
  }
  static void Advance(uint64_t ms) { QivPlat::ManualClock::AdvanceMilliseconds(ms); }
  // Takes the holder first, but MakeLanToken wants own before holder; the call swaps them to match
  // the order AcceptAnswer uses.
  AnsiStr AckToken(const AnsiStr& holder, const AnsiStr& own, const AnsiStr& secret = kSecret) {
    return CX::MakeLanToken(LanTokenUse::Ack, secret, kWsid, kDate, own, holder);
  }

  CX::LanPeerTable* table_ = nullptr;
  RecordingSender sender_;
  AnsiStr url_, token_;
  DWORD elapsed_ = 99;
};

// From an ordinary start and from one 3 s before the tick count wraps at 2^32 ms.
INSTANTIATE_TEST_SUITE_P(Starts, PeerTable, ::testing::Values(1000000000ull, ((1ull << 32) - 3000) * kMs));

TEST_P(PeerTable, AnUnansweredQueryIsPendingFor5000MsThenAbortsUntilCompactedAfter30000Ms) {
  EXPECT_EQ(Find(), E_PENDING);
  ASSERT_EQ(sender_.queries.size(), 1u);
  EXPECT_EQ(sender_.queries[0],
            "\"{\\\"wsid\\\":\\\"W1\\\",\\\"date\\\":\\\"2026-12-19T08:00:00Z\\\"}\" \"{\\\"addr\\\":\\\"10.0.0.1\\\"}\" "
            "\"{\\\"addr\\\":\\\"fe80::1\\\"}\"");
  EXPECT_EQ(url_.GetLen() + token_.GetLen(), 0u);
  // From the late start this step crosses the wrap: tick 4294964296 becomes 2000, and the
  // difference is still 5000. The wait includes its limit, so 5000 is pending and 5001 aborts.
  Advance(5000);
  EXPECT_EQ(Find(), E_PENDING);
  EXPECT_EQ(elapsed_, 5000u);
  Advance(1);
  EXPECT_EQ(Find(), E_ABORT);
  EXPECT_EQ(elapsed_, 5001u);
  // The same version matches its record and never compacts: no new query, also long after.
  Advance(60000);
  EXPECT_EQ(Find(), E_ABORT);
  EXPECT_EQ(sender_.queries.size(), 1u);
  // Another version compacts the old record away; then the first is asked for anew.
  EXPECT_EQ(Find(AnsiStr("W2")), E_PENDING);
  // The one record left is W2's: W1's was 65001 ms old when the search for W2 compacted the table.
  EXPECT_EQ(table_->CountRecords(), 1u);
  EXPECT_EQ(Find(), E_PENDING);
  EXPECT_EQ(sender_.queries.size(), 3u);
}

TEST_P(PeerTable, ARecordYoungerThan30000MsSurvivesTheCompaction) {
  EXPECT_EQ(Find(), E_PENDING);
  // One millisecond short of the record life, so W1 survives the search for W2. The next step
  // makes W1 exactly 30000 ms old, which already counts as expired, while W2 is 1 ms old.
  Advance(29999);
  EXPECT_EQ(Find(AnsiStr("W2")), E_PENDING);
  EXPECT_EQ(table_->CountRecords(), 2u);
  Advance(1);
  EXPECT_EQ(Find(AnsiStr("W3")), E_PENDING);
  EXPECT_EQ(table_->CountRecords(), 2u);  // W1 went, W2 and W3 stay
  // W1 has no record any more, so this sends the fourth query instead of reporting an abort.
  EXPECT_EQ(Find(), E_PENDING);
  EXPECT_EQ(sender_.queries.size(), 4u);
}

TEST_P(PeerTable, TheFirstValidAcknowledgementIsKeptAndHandedOutOnce) {
  EXPECT_EQ(Find(), E_PENDING);
  // A wrong token is taken without effect.
  EXPECT_EQ(table_->AcceptAnswer(kWsid, kDate, AnsiStr("forged"), AnsiStr("10.0.0.9"), AnsiStr("10.0.0.1")), S_OK);
  // An acknowledgement token made with the two addresses swapped is no valid one either.
  EXPECT_EQ(table_->AcceptAnswer(kWsid, kDate, AckToken(AnsiStr("10.0.0.1"), AnsiStr("10.0.0.9")), AnsiStr("10.0.0.9"),
                                 AnsiStr("10.0.0.1")),
            S_OK);
  // Still pending: neither refused token stored a holder or ended the wait.
  EXPECT_EQ(Find(), E_PENDING);
  EXPECT_EQ(table_->AcceptAnswer(kWsid, kDate, AckToken(AnsiStr("10.0.0.9"), AnsiStr("10.0.0.1")), AnsiStr("10.0.0.9"),
                                 AnsiStr("10.0.0.1")),
            S_OK);
  EXPECT_EQ(table_->AcceptAnswer(kWsid, kDate, AckToken(AnsiStr("fe80::7"), AnsiStr("fe80::1")), AnsiStr("fe80::7"),
                                 AnsiStr("fe80::1")),
            S_OK);
  Advance(7000);  // an answered record is handed out whatever its age
  EXPECT_EQ(Find(), S_OK);
  // The port comes from the Reset in SetUp, and the colons of the date are percent-encoded in the
  // path.
  EXPECT_EQ(S(url_), "https://10.0.0.9:6789/get/W1/2026-12-19T08%3A00%3A00Z");
  EXPECT_EQ(S(token_), S(CX::MakeLanToken(LanTokenUse::Get, kSecret, kWsid, kDate, AnsiStr("10.0.0.1"),
                                          AnsiStr("10.0.0.9"))));
  // The acknowledgement's own token is not the download's.
  EXPECT_NE(S(token_), S(AckToken(AnsiStr("10.0.0.9"), AnsiStr("10.0.0.1"))));
  // The hand-out cleared the record, so the next Find starts over with a second query.
  EXPECT_EQ(table_->CountRecords(), 0u);
  EXPECT_EQ(Find(), E_PENDING);
  EXPECT_EQ(sender_.queries.size(), 2u);
}

TEST_P(PeerTable, AnAcknowledgementWithoutItsQueryIsUnexpected) {
  // The table is empty here. The second call below meets a record whose date differs by one
  // second, which is just as unknown, and its token is not looked at.
  EXPECT_EQ(table_->AcceptAnswer(kWsid, kDate, AckToken(AnsiStr("a"), AnsiStr("b")), AnsiStr("a"), AnsiStr("b")),
            E_UNEXPECTED);
  EXPECT_EQ(Find(), E_PENDING);
  EXPECT_EQ(table_->AcceptAnswer(kWsid, AnsiStr("2026-12-19T08:00:01Z"), AnsiStr("t"), AnsiStr("a"), AnsiStr("b")),
            E_UNEXPECTED);
}

TEST_P(PeerTable, TheFirstRecordOfTheVersionDecidesWithItsOwnSecret) {
  const AnsiStr other("FFEEDDCCBBAA99887766554433221100");
  EXPECT_EQ(Find(kWsid, kDate, kSecret), E_PENDING);
  // Same version, other secret: Find matches no record and adds a second one behind the first.
  EXPECT_EQ(Find(kWsid, kDate, other), E_PENDING);
  // Valid under the second record's secret: the first record decides, and refuses it.
  EXPECT_EQ(table_->AcceptAnswer(kWsid, kDate, AckToken(AnsiStr("10.0.0.9"), AnsiStr("10.0.0.1"), other),
                                 AnsiStr("10.0.0.9"), AnsiStr("10.0.0.1")),
            S_OK);
  // Both records remain pending: the first refused the token and the second was not consulted.
  EXPECT_EQ(Find(kWsid, kDate, other), E_PENDING);
  EXPECT_EQ(Find(kWsid, kDate, kSecret), E_PENDING);
}

TEST_P(PeerTable, AnEmptySecretIsNeverAnswered) {
  EXPECT_EQ(Find(kWsid, kDate, AnsiStr()), E_PENDING);
  // S_OK reports that the record was found; the Find after it shows that the answer was not taken.
  EXPECT_EQ(table_->AcceptAnswer(kWsid, kDate, AnsiStr(), AnsiStr("10.0.0.9"), AnsiStr("10.0.0.1")), S_OK);
  EXPECT_EQ(Find(kWsid, kDate, AnsiStr()), E_PENDING);
}

TEST_P(PeerTable, AResetInAnotherOrderDropsTheRecordsTheSameOrderKeepsThem) {
  EXPECT_EQ(Find(), E_PENDING);
  Advance(5001);
  EXPECT_EQ(Find(), E_ABORT);
  EXPECT_EQ(table_->Reset({AnsiStr("10.0.0.1"), AnsiStr("fe80::1")}, AnsiStr("6789")), S_OK);
  // An unchanged Reset returns early, so the timed-out record is still there and goes on aborting.
  // Had it been dropped, this would send a new query and be pending.
  EXPECT_EQ(Find(), E_ABORT);
  // Lists are compared position by position, so the same two addresses swapped count as a change.
  EXPECT_EQ(table_->Reset({AnsiStr("fe80::1"), AnsiStr("10.0.0.1")}, AnsiStr("6789")), S_OK);
  EXPECT_EQ(table_->CountRecords(), 0u);
  EXPECT_EQ(Find(), E_PENDING);
  ASSERT_EQ(sender_.queries.size(), 2u);
  // The new order must reach the query text as well, with fe80::1 now ahead of 10.0.0.1.
  EXPECT_NE(sender_.queries[1].find("fe80::1\\\"}\" \"{\\\"addr\\\":\\\"10.0.0.1"), std::string::npos)
      << sender_.queries[1];
  // Another port drops them too.
  EXPECT_EQ(table_->Reset({AnsiStr("fe80::1"), AnsiStr("10.0.0.1")}, AnsiStr("6790")), S_OK);
  // The Find above left one pending record, so a count of 0 shows that the port change alone
  // dropped it.
  EXPECT_EQ(table_->CountRecords(), 0u);
  EXPECT_EQ(S(table_->GetPort()), "6790");
}

TEST_P(PeerTable, WithoutTheUIWindowOrItsConsentTheEngineTakesTheServer) {
  sender_.window = false;
  EXPECT_EQ(Find(), E_ABORT);
  // The window is checked before the query is built, so nothing reaches the sender.
  EXPECT_TRUE(sender_.queries.empty());
  sender_.window = true;
  sender_.answer = 0;
  EXPECT_EQ(Find(), E_ABORT);
  // The query was passed on and refused with 0. No record is added after a refusal, so another
  // Find would ask again instead of waiting for an answer.
  EXPECT_EQ(sender_.queries.size(), 1u);
  EXPECT_EQ(table_->CountRecords(), 0u);
}

TEST_P(PeerTable, AnEmptyAddressListStillSendsTheVersion) {
  EXPECT_EQ(table_->Reset({}, AnsiStr()), S_OK);
  EXPECT_FALSE(table_->IsLocalAddress(AnsiStr("10.0.0.1")));
  EXPECT_EQ(Find(), E_PENDING);
  ASSERT_EQ(sender_.queries.size(), 1u);
  // With no addresses the query is the version argument alone, with no separator after it.
  EXPECT_EQ(sender_.queries[0], "\"{\\\"wsid\\\":\\\"W1\\\",\\\"date\\\":\\\"2026-12-19T08:00:00Z\\\"}\"");
}

}  // namespace
