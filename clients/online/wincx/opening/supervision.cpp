// The supervision of the active documents: see supervision.h.
#include "clients/online/wincx/opening/finalize.h"
#include "clients/online/wincx/opening/supervision.h"

#include <string>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/lockers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {
namespace {

using Monitoring::MonTransaction;

// Runs one supervision round over a user's registered documents. SuperviseActiveDocuments collects
// the entries through GetDocumentsOfUser, notes their work folders on the context and hands each
// entry to one shared Round. Round::Supervise gathers the facts of the entry into members,
// DecideTool acts on the tool and may ask for a cleanup, and Gate tells from the operation's
// registry stamps whether a relock, upload or unlock may start now. The facts are overwritten for
// each entry, so the helpers depend on Supervise having filled them first; the wish to switch to
// self is collected over the whole round.
constexpr HRESULT kOrphanedByMonitor = static_cast<HRESULT>(0x80080008L);
constexpr Usecase kUsecaseUpload = 30;
constexpr Usecase kUsecaseUnlock = 60;
constexpr uint32_t kUnlockStartLimit = 60;

AnsiStr Text(const Registry& key, const char* name) { return key.Read(AnsiStr(name), AnsiStr()); }

// Folds only the ASCII letters A to Z, independent of the locale; other bytes must match exactly.
// An empty prefix matches any text.
bool StartsWithNoCase(const AnsiStr& text, const AnsiStr& prefix) {
  if (text.GetLen() < prefix.GetLen()) return false;
  for (unsigned i = 0; i < prefix.GetLen(); ++i) {
    char a = text.GetStr()[i], b = prefix.GetStr()[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The platform call fills day, month, year, while datetime takes year, month, day, so the values
// are reordered here. If the clock can't be read the result is an empty datetime, which
// IsRelockDue and Gate put through IsValidDateTime before they count with it.
datetime LocalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  return datetime{year, month, day, hour, minute, second};
}

datetime UniversalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  return datetime{year, month, day, hour, minute, second};
}

// The renewal is due once less than half of the lock's time is left (and after it has lapsed), so
// the server never sees the lock run out while the document is open.
bool IsRelockDue(const DocEntry& entry, const datetime& now) {
  if (!QivGuiBase::IsValidDateTime(entry.lockAt) || !QivGuiBase::IsValidDateTime(now)) return false;
  // Seconds from now to the end of the lock, negative once it has lapsed. With a timeout of 60 the
  // half is 30: 30 left is not yet due, 29 is. The cast keeps the comparison signed, and the
  // second test catches 0 left when the half itself rounds down to 0.
  const LONG left = QivGuiBase::CountSeconds(now, entry.lockAt);
  return left < static_cast<LONG>(entry.lockTimeout / 2) || left <= 0;
}

// One gate of the table: the mode and the seconds after which the operation may start again; a row
// with closes set never opens (and asks for the cleanup).
struct GateRow {
  const char* mode;
  LONG minimum;
  bool closes;
};
// The rows follow the state of the operation's last stamp. An unfinished operation has two:
// waitHere when this process started it and it may still be at work, reattach when another process
// did.
struct GateTable {
  const char* operation;
  GateRow notStarted, succeeded, failed, waitHere, reattach;
};
constexpr GateTable kRelockGate{"relock",
                                {"initial mode", 0, false},
                                {"regular mode", 4, false},
                                {"retry mode", 30, false},
                                {"wait mode", 300, false},
                                {"re-attach mode", 0, false}};
constexpr GateTable kUploadGate{"upload",
                                {"initial mode", 0, false},
                                {"regular mode", 4, false},
                                {"retry mode", 30, false},
                                {"wait mode", 2700, false},
                                {"re-attach mode", 0, false}};
// The succeeded row closes: a finished unlock isn't sent again even if the entry still shows a
// token, and the cleanup goes ahead instead. Gate recognises this table by its address, so it must
// be passed as this object, not as a copy.
constexpr GateTable kUnlockGate{"unlock",
                                {"regular mode", 0, false},
                                {"de-registration of lock token is still pending", 0, true},
                                {"retry mode", 10, false},
                                {"wait mode", 180, false},
                                {"re-attach mode", 10, false}};

// Holds what one round shares: the identity of this process and context, and one reading of both
// clocks for the lock and save checks. The members from tracking_ on belong to the entry in hand.
class Round {
 public:
  explicit Round(QrnUserContext& cx)
      : cx_(cx),
        process_(GetCurrentProcessId()),
        instance_(reinterpret_cast<uint64_t>(&cx)),
        now_(UniversalNow()),
        localNow_(LocalNow()) {}

  void Supervise(DocEntry& entry);
  bool SwitchToSelf() const { return switchToSelf_; }

 private:
  IOOperation Operation(const DocEntry& entry, const char* name) const {
    return IOOperation(AnsiStr(name), entry.keyName, entry.objectKey);
  }
  void Message(const DocEntry& entry, const char* text) {
    const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
    cx_.DocMtx(transaction, &entry, AnsiStr(text));
  }
  // Exec or Track inside a new transaction; a failure is reported and the next round tries again.
  void RunTool(DocEntry& entry, const char* text, bool execute) {
    // The text is reported before the attempt, so the trace shows the decision even when Exec or
    // Track fails. Callers get no result and go on to the server steps either way.
    const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
    cx_.DocMtx(transaction, &entry, AnsiStr(text));
    AnsiStr message;
    const HRESULT result = execute ? entry.Exec(transaction, message, &cx_) : entry.Track(transaction, message, &cx_);
    if (FAILED(result)) {
      cx_.DocError(transaction, &entry,
                   QivGuiBase::FmtArgs("%s failed (0x%08X)|%s", execute ? "execute" : "attach",
                                       static_cast<unsigned>(result), message.GetStr()));
    }
  }
  bool Gate(const DocEntry& entry, const GateTable& table, bool& cleanup);
  void DecideTool(DocEntry& entry, bool& cleanup);
  void DecidePreTracking(DocEntry& entry, bool& cleanup);

  QrnUserContext& cx_;
  const uint64_t process_;
  const uint64_t instance_;
  const datetime now_;
  const datetime localNow_;
  bool switchToSelf_ = false;

  // The facts of the entry in hand.
  int tracking_ = IOOperation::NOT_STARTED;
  uint64_t trackingProcess_ = 0;
  bool dirty_ = false;
  bool hasData_ = false;
  AnsiStr workDirectory_;
  DWORD sinceUpload_ = 0;
  DWORD quiet_ = 0;
  bool pending_ = false;
  bool running_ = false;
};

// Picks the row for the operation's last state and returns true when a start is allowed now, but
// starts nothing itself. It may raise cleanup and never lowers it, so a false result with cleanup
// unchanged means wait for a later round.
bool Round::Gate(const DocEntry& entry, const GateTable& table, bool& cleanup) {
  const IOOperation operation = Operation(entry, table.operation);
  datetime date{};
  uint64_t process = 0;
  const int state = operation.GetState(date, process, true);
  const GateRow* row = &table.notStarted;
  if (state == IOOperation::HAS_SUCCEEDED) row = &table.succeeded;
  else if (state == IOOperation::HAS_FAILED) row = &table.failed;
  else if (state == IOOperation::NOT_STOPPED) row = process == process_ ? &table.waitHere : &table.reattach;
  cx_.DocState(&entry, operation, state, AnsiStr(row->mode));
  if (row->closes) {
    cleanup = true;
    return false;
  }
  // An operation without a stamp has no time to measure from and opens at once. A first unlock
  // also makes the context switch to self after the round.
  if (state == IOOperation::NOT_STARTED) {
    if (&table == &kUnlockGate) switchToSelf_ = true;
    return true;
  }
  // Reads the clock again rather than using localNow_, as work on earlier entries may have taken
  // time. If either time is invalid, 0 s count as passed, so only rows with a minimum of 0 go on.
  // An upload that failed 29 s ago stays closed; at 30 s it opens.
  const datetime now = LocalNow();
  const LONG seconds = QivGuiBase::IsValidDateTime(now) && QivGuiBase::IsValidDateTime(date)
                           ? QivGuiBase::CountSeconds(date, now)
                           : 0;
  if (seconds < row->minimum) return false;
  // With 60 starts on record one more is allowed, with 61 the unlock is given up and the entry is
  // finalised although its token is still there. The check follows the waiting time, so giving up
  // also waits out the row's minimum.
  if (&table == &kUnlockGate && operation.GetStartCount() > kUnlockStartLimit) {
    cx_.DocState(&entry, operation, state, AnsiStr("no-retry mode"));
    cleanup = true;
    return false;
  }
  return true;
}

// Crosses the tracking state with the pending activation, the running tool, the tracking process
// and unsaved changes. No branch asks for a cleanup while the entry is dirty, so its changes stay
// for the upload. Combinations without a branch, such as a running tool already tracked here, need
// no action.
void Round::DecideTool(DocEntry& entry, bool& cleanup) {
  const bool same = trackingProcess_ == process_;
  if (tracking_ == IOOperation::NOT_STOPPED) {
    if (pending_) {
      if (!running_ && same) {
        Message(entry, "not running|tracked by this process|activation pending|wait for tracking thread to finish");
      } else if (!running_) {
        RunTool(entry, "not running|activation pending|tracked by previous process|re-executing", true);
      } else if (same) {
        Message(entry, "running|tracked by this process|activating");
        entry.Activate();
      } else {
        RunTool(entry, "running|activation pending|tracked by previous process|attaching this process", false);
      }
    } else if (running_) {
      if (!same) RunTool(entry, "running|tracked by previous process|attaching this process", false);
    } else if (!dirty_) {
      if (same) {
        Message(entry, "not running and clean|still tracked by this process|wait for the tracking thread to finish");
      } else {
        const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
        cx_.DocMtx(transaction, &entry, AnsiStr("not running and clean|tracked by previous process|cleanup pending"));
        // A false answer clears the way for the cleanup. Otherwise the open stamp is closed here,
        // as this process has no tracking thread that would do it and the entry would come back to
        // this branch round after round.
        if (!cx_.CheckTrackingState(transaction, &entry, workDirectory_, IOOperation::HAS_SUCCEEDED, sinceUpload_))
          cleanup = true;
        else
          Operation(entry, "tooltracking").Finish(1, AnsiStr("finished while not tracked"));
      }
    }
    return;
  }
  if (tracking_ == IOOperation::HAS_SUCCEEDED || tracking_ == IOOperation::HAS_FAILED) {
    if (pending_) {
      const char* text = dirty_ ? "not tracked and dirty|activate document" : "not tracked and clean|activate document";
      // Drops the outcome of the last tracking before the tool starts again, so a later round
      // can't take the old result for that of the new run.
      entry.GetActiveKey().RemoveKey(AnsiStr("tooltracking"));
      RunTool(entry, text, true);
    } else if (!dirty_) {
      const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
      cx_.DocMtx(transaction, &entry, AnsiStr("not tracked and clean|cleanup pending"));
      if (!cx_.CheckTrackingState(transaction, &entry, workDirectory_, tracking_, sinceUpload_)) cleanup = true;
    }
    return;
  }
  if (!dirty_) DecidePreTracking(entry, cleanup);
}

// Looks for a reason why a clean entry will not reach its tool. The first reason found asks for
// the cleanup; an entry with no stamp at all is left alone, since nothing has been recorded for it
// yet.
void Round::DecidePreTracking(DocEntry& entry, bool& cleanup) {
  static constexpr const char* kBefore[] = {"toolexecution", "download", "dataload", "lock"};
  bool seen = false;
  uint64_t owner = 0;
  for (const char* name : kBefore) {
    const IOOperation operation = Operation(entry, name);
    datetime date{};
    uint64_t process = 0;
    const int state = operation.GetState(date, process, true);
    if (state == IOOperation::NOT_STARTED) continue;
    seen = true;
    // Keeps the first process seen until a stamp of this process turns up, which then stays. With
    // this process being 7, stamps of 5, 7 and 5 give 7.
    if (owner != process_ && (process == process_ || owner == 0)) owner = process;
    // An unfinished step of this process gives no reason, as it may still be running. A success
    // without data counts only for toolexecution and download, so a finished lock doesn't condemn
    // an entry whose download is yet to come. The names are compared as std::string because
    // comparing char pointers would compare addresses.
    const char* reason = nullptr;
    if (state == IOOperation::HAS_FAILED) {
      reason = "pre-tracking operation has failed|cleanup pending";
    } else if (state == IOOperation::NOT_STOPPED && process != process_) {
      reason = "pre-tracking operation did not finish in previous process|cleanup pending";
    } else if (state == IOOperation::HAS_SUCCEEDED && !hasData_ &&
               (std::string(name) == "toolexecution" || std::string(name) == "download")) {
      reason = "pre-tracking operation succeeded but no data present|cleanup pending";
    }
    if (reason != nullptr) {
      cx_.DocState(&entry, operation, state, AnsiStr(reason));
      cleanup = true;
      return;
    }
  }
  if (seen && owner != process_) {
    cx_.DocState(&entry, Operation(entry, "tooltracking"), IOOperation::NOT_STARTED,
                 AnsiStr("untracked and clean|no pre-tracking operation seen in current process|cleanup pending"));
    cleanup = true;
  }
}

void Round::Supervise(DocEntry& entry) {
  // Taken before the adoption changes hostProcess, because both the orphan check and the adoption
  // depend on the old value.
  const bool adopted = entry.hostProcess != process_;
  // 4: a tool start that an ended process left running never ends by itself.
  if (adopted) {
    const IOOperation execution = Operation(entry, "toolexecution");
    datetime date{};
    uint64_t process = 0;
    const int state = execution.GetState(date, process, true);
    if (state == IOOperation::NOT_STOPPED) {
      // The failing code turns the open stamp into a failed one, which DecidePreTracking, later in
      // this round, takes as a reason to clean up a clean entry that was never tracked.
      execution.Finish(kOrphanedByMonitor, AnsiStr("left orphaned by monitoring process"));
      cx_.DocState(&entry, execution, state, AnsiStr("old process stopped while executing tool"));
    }
  }
  // 5: the facts.
  {
    datetime date{};
    tracking_ = Operation(entry, "tooltracking").GetState(date, trackingProcess_, true);
  }
  const bool relockDue = IsRelockDue(entry, localNow_);
  workDirectory_ = AnsiStr();
  sinceUpload_ = quiet_ = 0;
  hasData_ = false;
  dirty_ = entry.SavePending(hasData_, workDirectory_, now_, sinceUpload_, quiet_);
  // 6: adoption.
  if (adopted) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |loop|%s/%s|old process %p|", entry.wsid.GetStr(),
                                          entry.keyName.GetStr(), reinterpret_cast<void*>(entry.hostProcess)));
    // The numbers in memory follow only a successful write, and the instance is written only after
    // the process. If the process can't be written, the key keeps its old host and the next round
    // tries the adoption again.
    const Registry key = entry.GetActiveKey();
    if (key.IsKey() &&
        key.Write(AnsiStr("HostProcess"), QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(process_)))) {
      entry.hostProcess = process_;
      if (key.Write(AnsiStr("HostInstance"),
                    QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(instance_))))
        entry.hostInstance = instance_;
    }
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |loop|%s/%s|new process [%p]|", entry.wsid.GetStr(),
                                          entry.keyName.GetStr(), reinterpret_cast<void*>(entry.hostProcess)));
  }
  // 7: the activation task.
  pending_ = RegReadActivation(entry.keyName).IsEqual("pending");
  if (pending_)
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |loop|%s/%s|activate document|", entry.wsid.GetStr(),
                                          entry.keyName.GetStr()));
  running_ = QivGuiGui::NatValidate(static_cast<unsigned long>(entry.execProcess),
                                    reinterpret_cast<HWND__*>(entry.execWindow));
  // 8 to 10: the tool.
  bool cleanup = false;
  DecideTool(entry, cleanup);
  // 11: what is left to do with the server.
  bool unlock = false;
  bool relock = false;
  if (cleanup) {
    // The token has to go back to the server before the local entry disappears, so the cleanup is
    // put off in favour of the unlock. Gate raises cleanup again when the unlock is already done
    // or is given up.
    if (entry.lockToken.GetLen() != 0) {
      cx_.DocState(&entry, Operation(entry, "unlock"), IOOperation::NOT_STARTED,
                   AnsiStr("lock token present|unlock pending"));
      cleanup = false;
      unlock = true;
    }
  } else {
    relock = relockDue;
  }
  // 12 and 13: one network operation at most.
  IDownloadContext* context = cx_.GetDownloadContext();
  // The lock comes before the upload: if both are due, the renewal takes this round and the upload
  // a later one. If the relock gate is closed, the upload may still go out.
  if (relock && Gate(entry, kRelockGate, cleanup)) {
    const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
    const HRESULT result = StartRelock(true, &cx_.GetFileOwnerKey(), context, AnsiStr(), transaction, entry,
                                       cx_.GetWsContext());
    cx_.DocMtx(transaction, &entry, AnsiStr("relock started"));
    if (FAILED(result))
      cx_.DocError(transaction, &entry, QivGuiBase::FmtArgs("relock not started (0x%08X)", static_cast<unsigned>(result)));
    return;
  }
  if (dirty_ && Gate(entry, kUploadGate, cleanup)) {
    const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
    // While the tool is tracked, a quiet_ of 1 to 5 holds the upload back, whereas 0 or 6 lets it
    // pass. StartUpload is not reached, so a later round decides anew.
    if (quiet_ >= 1 && quiet_ <= 5 && tracking_ == IOOperation::NOT_STOPPED) {
      cx_.DocMtx(transaction, &entry, AnsiStr("upload suppressed"));
      return;
    }
    cx_.CheckTrackingState(transaction, &entry, workDirectory_, tracking_, sinceUpload_);
    const HRESULT result = GetDownloadFollowUps().StartUpload(true, &cx_.GetFileOwnerKey(), context, AnsiStr(),
                                                              AnsiStr(), AnsiStr(), transaction, kUsecaseUpload,
                                                              entry, cx_.GetWsContext());
    cx_.DocMtx(transaction, &entry, AnsiStr("upload started"));
    if (FAILED(result))
      cx_.DocError(transaction, &entry, QivGuiBase::FmtArgs("upload not started (0x%08X)", static_cast<unsigned>(result)));
    return;
  }
  if (unlock && Gate(entry, kUnlockGate, cleanup)) {
    const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
    const HRESULT result = StartUnlock(&cx_.GetFileOwnerKey(), context, AnsiStr(), transaction, kUsecaseUnlock, entry,
                                       cx_.GetWsContext());
    cx_.DocMtx(transaction, &entry, AnsiStr("unlock started"));
    if (FAILED(result))
      cx_.DocError(transaction, &entry, QivGuiBase::FmtArgs("unlock not started (0x%08X)", static_cast<unsigned>(result)));
    return;
  }
  // Holds for an entry without a token, or once the unlock gate has given up or found the unlock
  // done. While that gate merely waits, the entry stays.
  if (cleanup) {
    const MonTransaction transaction(cx_.GetMonitoringNumber(), cx_.GetWsContext(), nullptr);
    FinalizeDocument(transaction, entry);
    cx_.DocState(&entry, Operation(entry, "tooltracking"), tracking_, AnsiStr("cleanup invoked"));
  }
}

}  // namespace

// Filters on the raw values before an entry is built, so DocEntry::Load runs just for matching
// keys. The list is appended to, not cleared.
void GetDocumentsOfUser(DocEntryList& list, const AnsiStr& urlFilter, const AnsiStr& userFilter) {
  const Registry root = ActiveDocumentsRoot();
  // The names first: the walk below may see keys go while other processes finish their documents.
  std::vector<AnsiStr> names;
  for (unsigned i = 0;; ++i) {
    const AnsiStr name = root.GetKey(i);
    if (name.GetLen() == 0) break;
    names.push_back(name);
  }
  // The server's address with its closing slash: no other host, and no path of another server, has
  // it as a prefix.
  const AnsiStr server = KroBase::TerminateUrl(urlFilter);
  for (const AnsiStr& name : names) {
    // Append changes the object it is called on, so each name starts from a fresh copy of root.
    Registry key(root);
    key.Append(name);
    if (!IsRelevantDocumentScope(key)) continue;
    const AnsiStr url = Text(key, "Url");
    if (server.GetLen() != 0 && !StartsWithNoCase(url, server)) continue;
    const AnsiStr user = Text(key, "UserId");
    if (userFilter.GetLen() != 0 && user.GetLen() != 0 && !user.IsEqual(userFilter)) continue;
    auto entry = std::make_unique<DocEntry>(AnsiStr(), WsidReference(false, url, user));
    entry->keyName = name;
    DocEntry::Load(key, *entry);
    if (Text(key, "Encrypted").IsEqual("true", true)) {
      AnsiStr secret;
      if (CXHttp::ReadServiceCredential(url, entry->userId, secret)) entry->encryptionKeyRef = secret;
    }
    list.push_back(std::move(entry));
  }
}

bool SuperviseActiveDocuments(QrnUserContext& cx) {
  DocEntryList entries;
  GetDocumentsOfUser(entries, cx.GetWsContext().GetDomainHref(), cx.GetWsContext().GetUserId());
  // The folders of the work, which the worker watches: a save there wakes it before the next round.
  std::vector<AnsiStr> folders;
  for (const std::unique_ptr<DocEntry>& entry : entries) {
    AnsiStr directory, workFile;
    entry->GetWorkLocation(directory, workFile);
    if (directory.GetLen() == 0 && workFile.GetLen() != 0) directory = QivGuiBase::File(workFile).GetDirectory().GetName();
    if (directory.GetLen() != 0) folders.push_back(directory);
  }
  // Handed over before the early return, so the context is also told when there is no folder to
  // watch.
  cx.NoteWorkFolders(std::move(folders));
  if (entries.empty()) return false;
  Round round(cx);
  for (const std::unique_ptr<DocEntry>& entry : entries) round.Supervise(*entry);
  entries.clear();
  if (round.SwitchToSelf()) cx.SwitchToSelf();
  return true;
}

// The CX:: is needed: inside the member the plain name would find this member itself, not the free
// function.
bool QrnUserContext::SuperviseActiveDocuments() { return CX::SuperviseActiveDocuments(*this); }

}  // namespace CX
