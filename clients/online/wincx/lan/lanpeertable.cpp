// The LAN peer table of the user context: see contextmembers.h.
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/lan/lanprotocol.h"
#include "plat/urlmon.h"

namespace CX {

LanPeerTable::LanPeerTable(bool& unbuilt) : built_(BuildMember("LAN peer table", unbuilt)) {}

// Releases the member name only when BuildMember reported success, so the two calls stay paired.
LanPeerTable::~LanPeerTable() {
  if (built_) ReleaseMember("LAN peer table");
}

// Works as a poll. The first call for a version sends the query and returns E_PENDING; later calls
// with the same three values read the record, which AcceptAnswer fills in between.
HRESULT LanPeerTable::Find(const AnsiStr& wsid, const AnsiStr& date, const AnsiStr& secret, AnsiStr& url,
                           AnsiStr& token, DWORD& elapsed, ILanQuerySender& sender) {
  url = AnsiStr();
  token = AnsiStr();
  elapsed = 0;
  const DWORD now = GetTickCount();
  CxLockHold hold(lock_);
  const unsigned count = records_.GetCount();
  for (unsigned i = 0; i < count; ++i) {
    LanPeer& record = records_[static_cast<int>(i)];
    // A tick of 0 marks a used-up slot. The secret must match here, while AcceptAnswer looks by
    // wsid and date alone, so one version can have several records.
    if (record.tick == 0 || !(record.wsid == wsid) || !(record.date == date) || !(record.secret == secret)) continue;
    if (record.holder.GetLen() == 0) {
      // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
      // 32.
      elapsed = static_cast<DWORD>(now - record.tick);
      return elapsed <= answerWait_ ? E_PENDING : E_ABORT;
    }
    url = MakeLanPeerUrl(record.holder, port_, "get", wsid, date);
    token = MakeLanToken(LanTokenUse::Get, record.secret, wsid, date, record.own, record.holder);
    // Comes last because the URL and token are built from the record's fields; clearing it makes
    // the answer good for one download.
    record.Clear();
    return S_OK;
  }
  // Nothing asked for this version: the table forgets what is too old before it asks anew.
  if (count > 0) {
    const DWORD later = GetTickCount();
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
      const LanPeer& record = records_[static_cast<int>(i)];
      if (record.tick == 0 || static_cast<DWORD>(later - record.tick) >= recordLife_) continue;
      // kept is at most i, so a move overwrites a slot already read: with slot 1 of three expired,
      // record 2 moves into 1.
      if (kept != i) records_[static_cast<int>(kept)] = record;
      ++kept;
    }
    records_.Trunc(kept);
    records_.Shrink();
  }
  if (!sender.HasWindow()) return E_ABORT;
  AnsiStr query;
  KVMap version;
  version.Set(AnsiStr("wsid"), QivGuiBase::Val(wsid));
  version.Set(AnsiStr("date"), QivGuiBase::Val(date));
  AppendCommandLineValue(query, QivGuiBase::Val(version));
  for (const AnsiStr& address : addresses_) {
    KVMap one;
    one.Set(AnsiStr("addr"), QivGuiBase::Val(address));
    AppendCommandLineValue(query, QivGuiBase::Val(one));
  }
  // The lock is still held here, so an answer arriving on another thread waits until the record is
  // appended.
  if (sender.SendQuery(query) <= 0) return E_ABORT;
  // A failed append leaves no record: the acknowledgement then finds none.
  records_.Append(LanPeer(wsid, date, secret));
  return E_PENDING;
}

// S_OK means that a record for this version exists, not that the token was valid.
HRESULT LanPeerTable::AcceptAnswer(const AnsiStr& wsid, const AnsiStr& date, const AnsiStr& token,
                                   const AnsiStr& holder, const AnsiStr& own) {
  CxLockHold hold(lock_);
  const unsigned count = records_.GetCount();
  for (unsigned i = 0; i < count; ++i) {
    LanPeer& record = records_[static_cast<int>(i)];
    if (record.tick == 0 || !(record.wsid == wsid) || !(record.date == date)) continue;
    if (record.holder.GetLen() > 0) return S_OK;
    const AnsiStr expected = MakeLanToken(LanTokenUse::Ack, record.secret, wsid, date, own, holder);
    if (LanTokenMatches(expected, token)) {
      record.holder = holder;
      record.own = own;
    }
    // Returns after the first record of the version, even when its token fails; later records are
    // not tried.
    return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT LanPeerTable::Reset(const std::vector<AnsiStr>& addresses, const AnsiStr& port) {
  // Only the main window thread writes the list and the port, so it may compare them unlocked.
  if (port == port_ && addresses.size() == addresses_.size()) {
    bool same = true;
    for (size_t i = 0; i < addresses.size() && same; ++i) same = addresses[i] == addresses_[i];
    if (same) return S_OK;
  }
  CxLockHold hold(lock_);
  // Pending records go as well, since their queries announced the old addresses.
  records_ = QivGuiBase::Array<LanPeer>();
  addresses_ = addresses;
  port_ = port;
  return S_OK;
}

// Takes no lock, so it relies on running on the thread that writes the list.
bool LanPeerTable::IsLocalAddress(const AnsiStr& address) const {
  for (const AnsiStr& local : addresses_)
    if (local == address) return true;
  return false;
}

AnsiStr LanPeerTable::GetPort() {
  CxLockHold hold(lock_);
  return port_;
}

// Timed-out records still count until Find compacts them.
unsigned LanPeerTable::CountRecords() {
  CxLockHold hold(lock_);
  unsigned used = 0;
  for (unsigned i = 0; i < records_.GetCount(); ++i)
    if (records_[static_cast<int>(i)].tick != 0) ++used;
  return used;
}

}  // namespace CX
