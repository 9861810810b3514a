// The workspace change subscription, its file, and the lists of changed objects.
#include "clients/sync/filesystem/subscription/subscription.h"

#include <cstdio>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldWsid = 11;
constexpr uint64_t kEventWork = 1001;
constexpr uint8_t kErrorFlags = 16;

void Fire(MonTransaction* tx, uint8_t flags, const AnsiStr& line) {
  if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), kEventWork, 0, flags, line);
}

void FireAndTrace(MonTransaction* tx, ISyncSystem* engine, uint8_t flags, const AnsiStr& line) {
  Fire(tx, flags, line);
  if (engine != nullptr) engine->SHInformation(line);
}

AnsiStr Number(uint64_t n) {
  char text[24];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
  return AnsiStr(text);
}

uint64_t TimeOf(const char* iso) {
  uint64_t t = 0;
  if (iso == nullptr || QivGuiBase::ISOStr2TimeStamp(iso, t) != 0) return 0;
  return t;
}

}  // namespace

// ---- the lists of changed objects ----

unsigned WSModifications::Take(WSModifications& other) {
  const unsigned count = other.GetCount();
  if (count == 0) return 0;
  for (unsigned i = 0; i < count; ++i) {
    if (!ids.Add(other.ids[i])) break;
    if (!times.Add(i < other.times.GetCount() ? other.times[i] : 0)) {
      ids.Free();
      break;
    }
  }
  other.Clear();
  return count;
}

HRESULT AllModifiedObjects::IdentifyModified(MonTransaction* tx, ISyncSystem* engine, IWSStore* store,
                                             const AnsiStr& id, uint64_t latestChange, const TextList& known,
                                             KroBase::Timer& queryTimer, uint64_t& requestSize) {
  Clear();
  TimeList changedAt;
  queryTimer.Start();
  HRESULT hr = store != nullptr ? store->GetChangedObjects(tx, id, static_cast<int64_t>(latestChange), known, ids,
                                                           changedAt, requestSize)
                                : E_POINTER;
  queryTimer.Stop(SUCCEEDED(hr) ? ids.GetCount() : 0);
  AnsiStr line;
  if (id.IsValid()) {
    line = "|wscs|      query|";
    line.Append(id);
    line.Append('|');
  } else {
    line = "|wscs| full query|";
    line.Append(Number(known.GetCount()));
    line.Append(" known objects|");
  }
  if (FAILED(hr)) {
    int32_t red = 0;
    AnsiStr text;
    if (store != nullptr) store->GetLastRed(red, text);
    line.Append("failed|");
    line.Append(text);
    FireAndTrace(tx, engine, kErrorFlags, line);
    Clear();
    return hr;
  }
  unsigned n = ids.GetCount() < changedAt.GetCount() ? ids.GetCount() : changedAt.GetCount();
  times.Clear();
  for (unsigned i = 0; i < n; ++i)
    if (!times.Add(static_cast<uint64_t>(changedAt[i]))) n = i;
  // Both lists cut to the shorter.
  while (ids.GetCount() > n) {
    TextList kept;
    for (unsigned i = 0; i < n; ++i) kept.Add(ids[i]);
    ids.Clear();
    for (unsigned i = 0; i < kept.GetCount(); ++i) ids.Add(kept[i]);
  }
  while (times.GetCount() > n) {
    IndexList kept;
    for (unsigned i = 0; i < n; ++i) kept.Add(times[i]);
    times.Clear();
    for (unsigned i = 0; i < kept.GetCount(); ++i) times.Add(kept[i]);
  }
  line.Append(Number(ids.GetCount()));
  line.Append(" changed objects|");
  FireAndTrace(tx, engine, 0, line);
  return hr;
}

AllModifiedEntries::AllModifiedEntries() : removalLimit(TimeOf("1901-01-01T12:00:00Z")) {}

HRESULT AllModifiedEntries::ProcessModified(ISyncSystem* engine, IDBStore* store, IFSStore* fsStore, int& todoCount,
                                            int& moveCount) {
  if (GetCount() == 0) return S_FALSE;
  EntryList found;
  HRESULT hr = store != nullptr ? store->SelectByField(nullptr, ids.begin(), ids.GetCount(), kFieldWsid, found)
                                : E_POINTER;
  if (FAILED(hr)) {
    Clear();
    return hr;
  }
  DBXOps ops(engine);
  for (unsigned i = 0; i < ids.GetCount(); ++i) {
    const uint64_t changed = i < times.GetCount() ? times[i] : 0;
    for (unsigned k = 0; k < found.GetCount(); ++k) {
      SEntry& e = found[k];
      if (!(e.wsid == ids[i])) continue;
      if (changed <= removalLimit) {
        if ((e.move & MOVE_WS_GONE) != 0) continue;
        e.AssignBlueMove(e.move | MOVE_WS_GONE, moveCount);
        ops.RecordWsMoveBits(MOVE_WS_GONE, e);
        AnsiStr line("|wscs| removed   ");
        e.LogInfo(line);
        e.LogNameFS(line);
        e.LogNameWS(line);
        engine->SHInformation(line);
      } else if (static_cast<uint64_t>(e.wschangedat) < changed) {  // time stamps compare unsigned
        if (!e.MergeBlueTodo(TODO_WS_LOOK, todoCount)) continue;
        ops.RecordWsTodoBits(TODO_WS_LOOK, e);
        AnsiStr line("|wscs| changed   ");
        e.LogInfo(line);
        e.LogNameFS(line);
        e.LogNameWS(line);
        engine->SHInformation(line);
        line = "|wscs| known     |";
        e.LogTimeWS(line);
        engine->SHInformation(line);
        line = "|wscs| seen      |";
        line.Append(QivGuiBase::TimeStamp2ISOStr(changed, true));
        line.Append('|');
        engine->SHInformation(line);
      }
    }
  }
  hr = ops.Commit(store, fsStore);
  Clear();
  return hr;
}

// ---- the subscription ----

class WsChangeSubscription::Hold {
 public:
  explicit Hold(const WsChangeSubscription& s) : lock_(s.lock_) { EnterCriticalSection(&lock_); }
  ~Hold() { LeaveCriticalSection(&lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

WsChangeSubscription::WsChangeSubscription() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors > 1)
    InitializeCriticalSectionAndSpinCount(&lock_, 4000);
  else
    InitializeCriticalSection(&lock_);
}

WsChangeSubscription::~WsChangeSubscription() { DeleteCriticalSection(&lock_); }

AnsiStr WsChangeSubscription::GetId() const {
  Hold hold(*this);
  return id_;
}
uint64_t WsChangeSubscription::GetReferenceTime() const {
  Hold hold(*this);
  return changedAt_;
}
AnsiStr WsChangeSubscription::GetError() const {
  Hold hold(*this);
  return error_;
}
unsigned WsChangeSubscription::GetPendingCount() const {
  Hold hold(*this);
  return pending_.GetCount();
}

bool WsChangeSubscription::WorksLocked() {
  if (error_.IsValid()) return false;
  if (!folder_.IsValid()) {
    error_ = "no configuration";
    return false;
  }
  return true;
}

void WsChangeSubscription::ErrorLine(MonTransaction* tx, ISyncSystem* engine, const char* message,
                                     const AnsiStr& text) {
  AnsiStr line("|wscs|      error|");
  line.Append(message);
  line.Append('|');
  line.Append(text);
  line.Append('|');
  FireAndTrace(tx, engine, kErrorFlags, line);
  Hold hold(*this);
  error_ = line;
}

void WsChangeSubscription::StoreErrorLine(MonTransaction* tx, ISyncSystem* engine, const char* message,
                                          IWSStore* store) {
  int32_t red = 0;
  AnsiStr text;
  if (store != nullptr) store->GetLastRed(red, text);
  ErrorLine(tx, engine, message, text);
}

bool WsChangeSubscription::Read(const AnsiStr& text, AnsiStr& id, uint64_t& time, AnsiStr& error) {
  static const KroBase::DictionaryMemberDesc kMembers[] = {
      {"subscription", 0, QivGuiBase::VAL_STR},
      {"changedat", KroBase::MEMBER_DEFAULTED, QivGuiBase::VAL_STR},
      {nullptr, 0, QivGuiBase::VAL_NIL},
  };
  KroBase::ValSource source(text);
  if (source.error.IsValid()) {
    error = source.error;
    return false;
  }
  KroBase::WellknownDic members(source, kMembers);
  const QivGuiBase::Val& idValue = members.values[0];
  id = idValue.GetType() == QivGuiBase::VAL_STR ? idValue.GetStr() : AnsiStr();
  const QivGuiBase::Val& timeValue = members.values[1];
  time = timeValue.GetType() == QivGuiBase::VAL_STR ? TimeOf(timeValue.GetStr().GetStr()) : 0;
  return true;
}

bool WsChangeSubscription::WriteLocked(uint64_t time, AnsiStr& error) {
  QivGuiBase::KVMap object;
  object.Set("subscription", QivGuiBase::Val(id_));
  if (time != 0) object.Set("changedat", QivGuiBase::Val(QivGuiBase::TimeStamp2ISOStr(time, true)));
  AnsiStr text;
  if (!QivGuiBase::Val2JSON(QivGuiBase::Val(object), text, error, false)) return false;
  if (!folder_.Exists()) folder_.Create(true, true);
  return KroBase::StrPersist(error, text, QivGuiBase::File(folder_, kFileName));
}

void WsChangeSubscription::Write(MonTransaction* tx, ISyncSystem* engine, uint64_t time) {
  AnsiStr error;
  bool written;
  {
    Hold hold(*this);
    written = WriteLocked(time, error);
  }
  if (!written) ErrorLine(tx, engine, "persistence failed", error);
}

void WsChangeSubscription::Initialize(MonTransaction* tx, ISyncSystem* engine, const QivGuiBase::Directory& folder) {
  {
    Hold hold(*this);
    if (!folder_.IsValid()) folder_ = folder;
    if (!WorksLocked() || id_.IsValid()) return;
  }
  KroBase::StrSource source(folder_, kFileName, false);
  if (source.error.IsValid()) {
    ErrorLine(tx, engine, "initialization failed", source.error);
    return;
  }
  if (!source.text.IsValid()) return;
  AnsiStr error;
  bool ok;
  {
    Hold hold(*this);
    ok = Read(source.text, id_, changedAt_, error);
  }
  if (!ok) ErrorLine(tx, engine, "invalid JSON seen", error);
}

void WsChangeSubscription::CheckCreate(MonTransaction* tx, ISyncSystem* engine, IWSStore* store) {
  {
    Hold hold(*this);
    if (!WorksLocked() || id_.IsValid()) return;
  }
  AnsiStr answer;
  const HRESULT hr = store != nullptr ? store->CreateChangeSubscription(tx, answer) : E_POINTER;
  if (FAILED(hr)) {
    StoreErrorLine(tx, engine, "creation failed", store);
    return;
  }
  AnsiStr error;
  bool parsed;
  bool written = false;
  {
    Hold hold(*this);
    uint64_t time = 0;
    parsed = Read(answer, id_, time, error);
    if (parsed) {
      changedAt_ = 0;
      written = WriteLocked(0, error);
    }
  }
  if (!parsed)
    ErrorLine(tx, engine, "invalid JSON seen", error);
  else if (!written)
    ErrorLine(tx, engine, "persistence failed", error);
}

void WsChangeSubscription::AddObject(MonTransaction* tx, ISyncSystem* engine, const AnsiStr& wsid) {
  bool write = false;
  {
    Hold hold(*this);
    if (!WorksLocked() || !id_.IsValid() || changedAt_ == 0) return;
    write = pending_.GetCount() == 0;
  }
  if (write) Write(tx, engine, 0);
  Hold hold(*this);
  pending_.Add(wsid);
}

void WsChangeSubscription::Invalidate(MonTransaction* tx, ISyncSystem* engine) {
  {
    Hold hold(*this);
    if (!WorksLocked() || !id_.IsValid() || changedAt_ == 0) return;
    pending_.Clear();
    changedAt_ = 0;
  }
  Write(tx, engine, 0);
}

HRESULT WsChangeSubscription::Apply(MonTransaction* tx, ISyncSystem* engine, IWSStore* store,
                                    AllModifiedObjects& out) {
  // The statistics are measured outside the lock, as the server calls are, and taken back under it:
  // the close request of a rescan reports them from another thread.
  struct Statistics {
    WsChangeSubscription& s;
    KroBase::Timer scanTimer;
    KroBase::Timer queryTimer;
    uint64_t requestSize;
    explicit Statistics(WsChangeSubscription& owner) : s(owner) {
      Hold hold(s);
      scanTimer = s.scanTimer_;
      queryTimer = s.queryTimer_;
      requestSize = s.requestSize_;
    }
    ~Statistics() {
      Hold hold(s);
      s.scanTimer_ = scanTimer;
      s.queryTimer_ = queryTimer;
      s.requestSize_ = requestSize;
    }
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;
  } statistics(*this);
  KroBase::Timer& scanTimer = statistics.scanTimer;
  KroBase::Timer& queryTimer = statistics.queryTimer;
  uint64_t& requestSize = statistics.requestSize;
  TextList known;
  uint64_t latest = 0;
  HRESULT hr = engine->ScanChanges(tx, scanTimer, known, latest);
  if (FAILED(hr)) return hr;

  AnsiStr id;
  uint64_t t = 0;
  uint64_t mark = 0;
  TextList pending;
  {
    Hold hold(*this);
    if (WorksLocked() && id_.IsValid()) {
      id = id_;
      t = changedAt_;
      for (unsigned i = 0; i < pending_.GetCount(); ++i) pending.Add(pending_[i]);
      pending_.Clear();
      mark = t != 0 ? t : 1;
      if (t == 0) changedAt_ = 1;
    }
  }

  if (id.IsValid()) {
    int64_t fresh = 0;
    bool done = false;
    bool sent = false;
    if (t != 0) {
      if (pending.GetCount() == 0) {
        fresh = static_cast<int64_t>(t);
        done = true;
      } else {
        const HRESULT updated = store->UpdateChangeSubscriptionObjects(tx, id, fresh, pending, requestSize);
        if (SUCCEEDED(updated) && fresh != 0) {
          done = true;
          sent = true;
        }
      }
    }
    if (!done) {
      fresh = 0;
      const HRESULT reset = store->UpdateChangeSubscriptionObjects(tx, id, fresh, known, requestSize);
      if (FAILED(reset)) {
        StoreErrorLine(tx, engine, "reset failed", store);
        fresh = 0;
        id.Clear();
      } else {
        done = true;
        sent = true;
      }
    }
    if (done && sent) {
      char text[128];
      snprintf(text, sizeof text, "|wscs|           |%u+%u objects: %s done|", known.GetCount(), pending.GetCount(),
               mark == 1 ? "reset" : "update");
      FireAndTrace(tx, engine, 0, AnsiStr(text));
    }
    AnsiStr error;
    bool written = true;
    {
      Hold hold(*this);
      if (id_.IsValid() && changedAt_ == mark) {
        changedAt_ = static_cast<uint64_t>(fresh);
        written = WriteLocked(changedAt_, error);
      }
    }
    if (!written) ErrorLine(tx, engine, "persistence failed", error);
  }

  const TextList none;
  if (id.IsValid()) return out.IdentifyModified(tx, engine, store, id, latest, none, queryTimer, requestSize);
  if (known.GetCount() != 0)
    return out.IdentifyModified(tx, engine, store, AnsiStr(), latest, known, queryTimer, requestSize);
  return hr;
}

void WsChangeSubscription::Drop(MonTransaction* tx, ISyncSystem* engine, IWSStore* store) {
  QivGuiBase::Directory folder;
  AnsiStr id;
  {
    Hold hold(*this);
    folder = folder_;
    id = id_;
  }
  if (folder.IsValid()) {
    const QivGuiBase::File file(folder, kFileName);
    if (file.Exists()) {
      bool removed;
      {
        Hold hold(*this);
        removed = file.Remove(true);
      }
      if (removed) {
        AnsiStr line("|wscs|    removed|");
        line.Append(file.GetName());
        line.Append('|');
        FireAndTrace(tx, engine, 0, line);
      } else {
        AnsiStr error;
        KroBase::HrFromSystem(error);
        ErrorLine(tx, engine, "config removal failed", error);
      }
    }
    if (id.IsValid()) {
      // Written by the JSON writer: an id with a quote or a backslash stays one JSON text.
      QivGuiBase::KVMap request;
      request.Set("subscription", QivGuiBase::Val(id));
      AnsiStr text;
      AnsiStr error;
      HRESULT hr = E_FAIL;
      if (QivGuiBase::Val2JSON(QivGuiBase::Val(request), text, error, false) && store != nullptr)
        hr = store->DeleteChangeSubscription(tx, text);
      if (FAILED(hr)) StoreErrorLine(tx, engine, "deletion failed", store);
    }
  }
  Hold hold(*this);
  pending_.Clear();
  error_.Clear();
  id_.Clear();
  changedAt_ = 0;
}

void WsChangeSubscription::ReportPerf(MonTransaction*, ISyncSystem* engine) const {
  if (engine == nullptr) return;
  Hold hold(*this);
  engine->SHInformation(scanTimer_.GetScanDB());
  engine->SHInformation(queryTimer_.GetScanWS(static_cast<uint32_t>(requestSize_)));
}

}  // namespace Tyvo
