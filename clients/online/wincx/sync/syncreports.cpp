// The engine's reports of its operations and of the sync state, turned into bulletins, records under
// the operands' keys, conflict marks and the notices to the client UI process; and the defaults of
// the engine's slots (syncreports.h), which reach them.
#include "clients/online/wincx/sync/syncreports.h"

#include <atomic>

#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/base/syncoperation.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/sync/syncroots.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// The client UI process's sync notices.
constexpr UINT kSyncRedPost = 1055;
constexpr UINT kSyncRootsChangedPost = 1057;
constexpr UINT kSyncConflictPost = 1060;
constexpr UINT kSyncBluePost = 1115;
constexpr UINT kSyncCompletedPost = 1116;
// Seconds a closing note is given in the bulletin: 15 for a finished operation, 30 for a failed
// one. DescribeEntry and ReportFailure pass 0 instead when there is no text or heading to show.
constexpr int64_t kDoneSeconds = 15;
constexpr int64_t kFailureSeconds = 30;
constexpr unsigned kQueryFailureLevel = 4;
// The server's warning that replaces the conflict text of a version conflict.
constexpr const char* kConflictWarningId = "QOZ.1.1001.1.115757";

// The invoker lives for this one message, and the callers learn nothing of the outcome of the
// post. The notices therefore carry no state that a caller relies on having been received.
void PostToUi(UINT message, WPARAM wParam, LPARAM lParam) {
  ZorelInvoker invoker;
  invoker.SetUITarget();
  invoker.PostToTarget(message, wParam, lParam);
}

// An empty argument means "unchanged", not "clear": a leave report without a name or type keeps
// what the enter report put into the record.
void TakeDisplay(CurrentOperation& operation, const AnsiStr& displayName, const AnsiStr& documentType) {
  if (displayName.GetLen() > 0) operation.displayName = displayName;
  if (documentType.GetLen() > 0) operation.documentType = documentType;
}

// The bulletin of the operation declared (keyed by its workspace id) and its icon set.
void DeclareWithIcon(BulletinWin& bulletins, CurrentOperation& operation, const AnsiStr& icon, const AnsiStr& typeName,
                     const ObjPredicateUpdate& update) {
  // The slot is tested only after the declaration. Slot 0 stands for "no bulletin" throughout this
  // code; the real slots count from 1.
  bulletins.DeclareEntry(operation.wsid, operation.bulletinSlot, operation.displayName);
  if (operation.bulletinSlot != 0)
    bulletins.UpdateIcon(operation.bulletinSlot, icon, typeName, BulletinState{update.mask, update.values});
}

// The kind is the index into the timers, so a kind outside the table is passed over. The timer
// gets 1 for a failure and 0 otherwise; a cancelled operation is stopped with 0 as well.
void StopKindTimer(CurrentOperation& operation, bool failed) {
  if (operation.kind < kOperationKinds) operation.timers[operation.kind].Stop(failed ? 1 : 0);
}

// An absent header and an empty one look the same to the caller, so a length test is enough to ask
// whether the server sent a value.
AnsiStr HeaderText(const QivGuiBase::KVMap& headers, const char* name) {
  return headers.Has(AnsiStr(name)) ? headers.Get(AnsiStr(name)).GetStr() : AnsiStr();
}

// The count texts of a query's note, the first that applies.
AnsiStr QueryCountText(const RedBlueCounters& counters) {
  if (counters.eagerRed != 0) return MakeNumberText(counters.eagerRed, 724, 725);
  if (counters.manualRed != 0) return MakeNumberText(counters.manualRed, 722, 723);
  if (counters.loads != 0) return MakeNumberText(counters.loads, 728, 729);
  if (counters.todos != 0 || counters.moves != 0) return MakeNumberText(counters.todos + counters.moves, 726, 727);
  return AnsiStr();
}

HRESULT WaitingReport(const char* name, const AnsiStr& argument) {
  TraceWaiting(name, argument);
  return E_NOTIMPL;
}

// The pointer starts at the defaults and SetSyncReportPeers turns null back into them, so
// GetSyncReportPeers can dereference it without a test.
ISyncReportPeers g_defaultReports;
std::atomic<ISyncReportPeers*> g_reports{&g_defaultReports};

}  // namespace

// ---- The bulletin updates of an operation ----

void QrnUserContextSync::ReportProgress(CurrentOperation& operation, const ObjPredicateUpdate& update,
                                        const AnsiStr& text, const AnsiStr& displayName, const AnsiStr& documentType,
                                        bool showWithoutText) {
  // The display name and type have to be taken over before step 2, which looks up the icon and the
  // type name by the record's document type and declares the bulletin under its name.
  BulletinWin& bulletins = cx_.GetBulletins();
  // 1
  TakeDisplay(operation, displayName, documentType);
  // 2
  if (operation.IsValid() && (operation.IsStored() || operation.registerFlag) &&
      (showWithoutText || text.GetLen() > 0)) {
    const AnsiStr icon = KroBase::TypeGetDocIconLocation(operation.documentType);
    const AnsiStr typeName = KroBase::TypeGetDocDisplayname(operation.documentType);
    // Only an operation that shows without text is also registered under its operand's key. One
    // that shows because it has a text gets a bulletin and leaves the key alone.
    if (showWithoutText) {
      OperandUpdate registration;
      registration.registerOperand = true;
      registration.iconLocation = icon;
      registration.typeDisplayName = typeName;
      registration.predicates = update;
      registration.RegisterOrDrop(operation);
    }
    DeclareWithIcon(bulletins, operation, icon, typeName, update);
  }
  // 3
  if (operation.bulletinSlot != 0) bulletins.UpdateNote(operation.bulletinSlot, text);
}

// Reports the good end of an operation: the record under the operand's key, then the bulletin,
// then the closing note. SignalCompletion uses it too for the end of an export. An operation that
// is not stored skips the key and the declaration, but its note is still fed if it already has a
// slot.
void QrnUserContextSync::DescribeEntry(CurrentOperation& operation, const ObjPredicateUpdate& update,
                                       const AnsiStr& text, const AnsiStr& displayName, const AnsiStr& documentType,
                                       bool drop) {
  BulletinWin& bulletins = cx_.GetBulletins();
  // 1
  TakeDisplay(operation, displayName, documentType);
  // 2
  if (operation.IsValid() && operation.IsStored()) {
    const AnsiStr icon = KroBase::TypeGetDocIconLocation(operation.documentType);
    const AnsiStr typeName = KroBase::TypeGetDocDisplayname(operation.documentType);
    // Nothing to say: only a failure remembered of this operation goes, the bulletin stays as it is.
    if (!drop && text.GetLen() == 0) {
      ClearRecordedFailure(operation);
      return;
    }
    {
      // Drop and registration exclude each other: with drop set the record is neither registered
      // nor marked as succeeded, otherwise it is both.
      OperandUpdate outcome;
      outcome.drop = drop;
      outcome.registerOperand = !drop;
      outcome.succeeded = !drop;
      outcome.iconLocation = icon;
      outcome.typeDisplayName = typeName;
      outcome.predicates = update;
      outcome.RegisterOrDrop(operation);
    }
    DeclareWithIcon(bulletins, operation, icon, typeName, update);
  }
  // 3
  if (operation.bulletinSlot != 0)
    bulletins.FeedEntry(operation.bulletinSlot, text.GetLen() > 0 ? kDoneSeconds : 0, text, AnsiStr(), AnsiStr(), false);
}

// Unlike the reports of progress and success, this one asks only for a valid operation, not for a
// stored one, so a failure is recorded and declared even then. The red notice at the end goes out
// in any case, with or without a bulletin; its -1 stands where SignalState sends the manual red
// count.
void QrnUserContextSync::ReportFailure(CurrentOperation& operation, const ObjPredicateUpdate& update,
                                       const AnsiStr& heading, const AnsiStr& failure, const AnsiStr& details) {
  BulletinWin& bulletins = cx_.GetBulletins();
  // 1
  if (operation.IsValid()) {
    const AnsiStr icon = KroBase::TypeGetDocIconLocation(operation.documentType);
    const AnsiStr typeName = KroBase::TypeGetDocDisplayname(operation.documentType);
    OperandUpdate outcome;
    outcome.registerOperand = true;
    outcome.failed = true;
    outcome.iconLocation = icon;
    outcome.typeDisplayName = typeName;
    outcome.predicates = update;
    outcome.heading = heading;
    outcome.failureText = failure;
    outcome.details = details;
    outcome.RegisterOrDrop(operation);
    DeclareWithIcon(bulletins, operation, icon, typeName, update);
  }
  // 2
  if (operation.bulletinSlot != 0)
    bulletins.FeedEntry(operation.bulletinSlot, heading.GetLen() > 0 ? kFailureSeconds : 0, heading, failure, details,
                        false);
  // 3
  PostToUi(kSyncRedPost, 0, static_cast<LPARAM>(-1));
}

// ---- The operations ----

namespace {

// The common body of EnterFS and EnterWS. Begin has to run first, as the progress text, the side
// and the report are all taken from the record it sets up. ShowsBulletin decides whether the
// operation gets a bulletin and a registration even when its progress text is empty.
HRESULT EnterOperation(QrnUserContextSync& side, uint32_t kind, CurrentOperation& operation, const AnsiStr& first,
                       const AnsiStr& second, const QivGuiBase::Registry& key, const AnsiStr& wsid,
                       const ObjPredicateUpdate& update, const AnsiStr& displayName, const AnsiStr& documentType,
                       bool registerFlag) {
  // In a query context the record stays untouched: no Begin, no timer, no bulletin. LeaveOperation
  // makes the same test before it uses the record for anything but its side.
  if (side.StepQueryContext()) return S_OK;
  // 1
  Begin(operation, kind, first, second, key, wsid, registerFlag);
  // 2, 3
  const AnsiStr text = ProgressText(operation, update);
  side.ReportProgress(operation, update, text, displayName, documentType, ShowsBulletin(kind, operation.GetSide()));
  return S_OK;
}

// Closes what EnterOperation began and hands the result on, so that a caller can return it
// directly. Every success code becomes 0, S_FALSE (1) included; failures pass through unchanged.
// Of the four ways out, only the last reports a failure to the user.
HRESULT LeaveOperation(QrnUserContextSync& side, HRESULT result, CurrentOperation& operation,
                       const ObjPredicateUpdate& update, const AnsiStr& displayName, const AnsiStr& documentType,
                       bool drop) {
  const bool fs = operation.GetSide() == SyncSide::kFS;
  // 1
  if (side.StepQueryContext()) {
    if (SUCCEEDED(result)) return 0;
    // A query context has no bulletin to fail in, so the error goes to the trace alone and the
    // caller still gets the code.
    Trace(kQueryFailureLevel, FmtArgs(fs ? "|QERY| FS error! |%s|" : "|QERY| WS error! |%s|",
                                      KroBase::GetCleanErrorMessage(result, '.').GetStr()));
    return result;
  }
  // 2
  if (SUCCEEDED(result)) {
    side.DescribeEntry(operation, update, DoneText(operation, update), displayName, documentType, drop);
    StopKindTimer(operation, false);
    return 0;
  }
  // 3
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    // A cancel, 0x800704C7 as an HRESULT, is no failure: nothing is recorded under the key, the
    // bulletin is not changed here and no red notice is posted. The caller still gets the code and
    // can tell it from success.
    StopKindTimer(operation, false);
    return result;
  }
  // 4
  TakeDisplay(operation, displayName, documentType);
  // ReportFailure takes no display arguments, so the name and type had to be put into the record
  // just before; the texts composed from here on then see the current ones.
  const AnsiStr details = ComposeErrorText(operation);
  const AnsiStr failure = fs ? FailureTextFS(operation) : FailureTextWS(operation);
  side.ReportFailure(operation, update, FailureHeading(operation.kind), failure, details);
  StopKindTimer(operation, true);
  return result;
}

}  // namespace

// The file-system and workspace forms differ only in the type of their record. The shared bodies
// work on the common CurrentOperation and ask GetSide where the two sides need different texts.
HRESULT QrnUserContextSync::EnterFS(uint32_t kind, CurrentOperationFS& operation, const AnsiStr& first,
                                    const AnsiStr& second, const QivGuiBase::Registry& key, const AnsiStr& wsid,
                                    const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                    const AnsiStr& documentType, bool registerFlag) {
  return EnterOperation(*this, kind, operation, first, second, key, wsid, update, displayName, documentType,
                        registerFlag);
}
HRESULT QrnUserContextSync::EnterWS(uint32_t kind, CurrentOperationWS& operation, const AnsiStr& first,
                                    const AnsiStr& second, const QivGuiBase::Registry& key, const AnsiStr& wsid,
                                    const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                    const AnsiStr& documentType, bool registerFlag) {
  return EnterOperation(*this, kind, operation, first, second, key, wsid, update, displayName, documentType,
                        registerFlag);
}
HRESULT QrnUserContextSync::LeaveFS(HRESULT result, CurrentOperationFS& operation, const ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool drop) {
  return LeaveOperation(*this, result, operation, update, displayName, documentType, drop);
}
HRESULT QrnUserContextSync::LeaveWS(HRESULT result, CurrentOperationWS& operation, const ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool drop) {
  return LeaveOperation(*this, result, operation, update, displayName, documentType, drop);
}

// The meter is updated on every call, while NotifySyncProgress limits the posts to the UI process.
// Frequent calls during a transfer are therefore no flood of messages.
void QrnUserContextSync::NotifyCount(CurrentOperation& operation, int64_t total, int64_t done, bool cancellable) {
  if (StepQueryContext()) return;
  if (operation.bulletinSlot == 0) return;
  cx_.GetBulletins().UpdateMeter(operation.bulletinSlot, total, done, cancellable, false);
  cx_.NotifySyncProgress();
}

// Changes only the bulletin's note. The record under the operand's key stays as the last enter or
// leave report wrote it.
void QrnUserContextSync::NotifyText(CurrentOperation& operation, const AnsiStr& text) {
  if (StepQueryContext()) return;
  if (operation.bulletinSlot == 0) return;
  cx_.GetBulletins().UpdateNote(operation.bulletinSlot, text);
  cx_.NotifySyncProgress();
}

// The record under the operand's key goes even if the operation has no bulletin. The final note
// needs a slot.
void QrnUserContextSync::NotifyRoot(CurrentOperation& operation, const AnsiStr& text) {
  if (StepQueryContext()) return;
  if (operation.IsValid()) IOOperand(operation.registryKey).Drop();
  if (operation.bulletinSlot != 0) cx_.GetBulletins().ShowFinalNote(operation.bulletinSlot, text);
}

// Brings the stored conflict of a document in line with the server's answer. A clean point in the
// headers sets or renews the conflict, an answer without one ends a conflict that was pending. The
// conflict lives under the operand's key, hence the demand for a valid and stored operation.
void QrnUserContextSync::NotifyServerWarnings(CurrentOperation& operation, const QivGuiBase::KVMap& headers) {
  if (StepQueryContext()) return;
  if (!operation.IsValid() || !operation.IsStored()) return;
  // 1
  const AnsiStr cleanPoint = HeaderText(headers, "X-QRN-VERSCLEANPOINT");
  // Read before anything is written, so that the ordinary answer, with no clean point and no
  // conflict pending, ends at the next line without touching the key or the bulletin.
  const bool hadConflict = HasPendingConflict(operation.registryKey);
  // 2
  if (cleanPoint.GetLen() == 0 && !hadConflict) return;
  // If an activation key is found for the workspace id, the conflict is neither saved nor cleared,
  // and any pending one stays as it is.
  if (GetDocumentPeers().FindLegacyDocumentActivationKey(cx_.GetUser(), operation.wsid).GetLen() > 0) return;
  BulletinWin& bulletins = cx_.GetBulletins();
  const AnsiStr keyPath = operation.registryKey.GetPath();
  // 3
  if (cleanPoint.GetLen() > 0) {
    AnsiStr message;
    // The server's own wording is used only under this one warning id. It arrives URL-escaped and
    // is unescaped before its punctuation is cleaned. Any other id, or a text that ends up empty,
    // falls back to the conflict text and the display name, as in "Conflict: Plan".
    if (HeaderText(headers, "X-QRN-WARNINGID") == kConflictWarningId)
      message = QivGuiBase::CleanStrPunct(QivGuiBase::UnEscapeURL(HeaderText(headers, "X-QRN-WARNING")));
    if (message.GetLen() == 0) message = GetText(528, AnsiStr("Conflict")) + ": " + operation.displayName;
    // The record, the stored action and the bulletin all get the same clean point and message, so
    // that they describe one and the same conflict.
    SaveConflict(keyPath, cleanPoint, message, StampTimeNow());
    SaveResolveConflictAction(keyPath, cleanPoint, message);
    if (operation.bulletinSlot != 0) {
      bulletins.SetNotice(operation.bulletinSlot, message);
      bulletins.SetConflictAction(operation.bulletinSlot, cleanPoint, message);
    }
    PostToUi(kSyncConflictPost, 0, 0);
    return;
  }
  // 4
  operation.registryKey.RemoveKey(AnsiStr("conflict"));
  // Reached only when a conflict was pending and the answer names no clean point. The stored
  // details action has to go along with the conflict's subkey, and the bulletin loses its notice
  // and its action to match.
  operation.registryKey.Delete(AnsiStr(), AnsiStr("detailsaction"));
  operation.registryKey.Delete(AnsiStr(), AnsiStr("detailsactionargument"));
  if (operation.bulletinSlot != 0) {
    bulletins.ClearNotice(operation.bulletinSlot);
    bulletins.HideDetailsAction(operation.bulletinSlot);
  }
}

// Gates the state and completion notices to the UI process: a side that is not the primary one, or
// whose sync is paused, sends neither.
bool QrnUserContextSync::ReportsPrimaryState() const {
  return syncContext_.Primary == 1 && !KroBase::IsPausedState(syncContext_.Offline);
}

void QrnUserContextSync::SignalState(const RedBlueCounters& counters, const AnsiStr& text) {
  // The step is taken for its effect only. Unlike in most reports here, its result does not end
  // the call, so the export branch and the checks after it still run.
  StepQueryContext();
  if (ConsumeStateReport()) {
    SHInformation(FmtArgs("|host|      state|%u/%u/%u/%u/%u|%s", counters.eagerRed, counters.manualRed, counters.todos,
                          counters.loads, counters.moves, text.GetStr()));
  }
  // 1
  if (export_) {
    if (GetExportState() != kExportDownloading) return;
    // Widening the first operand makes the whole sum 64-bit, so large counters cannot wrap around.
    const uint64_t pending = static_cast<uint64_t>(counters.todos) + counters.loads + counters.moves;
    const bool red = counters.eagerRed != 0 || counters.manualRed != 0;
    // Compared with the previous value before that is overwritten; swapping these lines would hide
    // every change. The most ever pending serves as the meter's total. If 10, 4 and 12 are pending
    // in turn, the meter shows 0 of 10, 6 of 10 and then 0 of 12.
    const bool meterChanged = red || pending != lastPending_;
    lastPending_ = pending;
    if (pending > mostPending_) mostPending_ = pending;
    // A text given by the caller wins over the counts; the counts fill in only when it is empty.
    const AnsiStr annotation = text.GetLen() > 0 ? text : QueryCountText(counters);
    const AnsiStr note = KroBase::Annotate(ProgressText(ownOperation_, ObjPredicateUpdate{}), annotation);
    BulletinWin& bulletins = cx_.GetBulletins();
    bulletins.UpdateNote(ownOperation_.bulletinSlot, note);
    if (meterChanged) {
      bulletins.UpdateMeter(ownOperation_.bulletinSlot, static_cast<int64_t>(mostPending_),
                            static_cast<int64_t>(mostPending_ - lastPending_), true, red);
    }
    cx_.NotifySyncProgress();
    return;
  }
  // 2
  if (!ReportsPrimaryState()) return;
  // Either red count alone is enough for the red notice, but only the manual one travels with it:
  // 2 eager and 0 manual post a 0.
  if (counters.eagerRed != 0 || counters.manualRed != 0) {
    PostToUi(kSyncRedPost, 0, static_cast<LPARAM>(counters.manualRed));
  } else {
    PostToUi(kSyncBluePost, static_cast<WPARAM>(counters.todos) + counters.moves, static_cast<LPARAM>(counters.loads));
  }
}

void QrnUserContextSync::SignalCompletion(uint32_t uploads, uint32_t downloads) {
  StepQueryContext();
  if (ConsumeOfflineReport()) SHInformation(FmtArgs("|host|  completed|%u uploads|%u downloads|", uploads, downloads));
  // 1
  if (export_) {
    // An export still asking only notes that the sync has completed. One that is downloading gets
    // its closing note and its timer stopped, and only then is the state moved to finished. In
    // other states the signal has no effect, and no export posts the completion notice below.
    if (GetExportState() == kExportAsking) {
      SetExportState(kExportCompletedAsking);
    } else if (GetExportState() == kExportDownloading) {
      const ObjPredicateUpdate update{kPredicateExport, kPredicateExport};
      DescribeEntry(ownOperation_, update, DoneText(ownOperation_, update), AnsiStr(), AnsiStr(), false);
      StopKindTimer(ownOperation_, false);
      AggregateState(kExportFinished);
    }
    return;
  }
  // 2
  if (!ReportsPrimaryState()) return;
  PostToUi(kSyncCompletedPost, 0, 0);
  BulletinWin& bulletins = cx_.GetBulletins();
  // Clears the name that ReportName set, under the same condition of a visible list window.
  if (bulletins.GetListWindow() != nullptr && bulletins.IsVisible()) cx_.SetSyncingName(QivGuiBase::WideStr());
}

void QrnUserContextSync::ReportChanged(bool refresh) {
  if (StepQueryContext()) return;
  if (syncContext_.Primary == 1) PostToUi(kSyncRootsChangedPost, 0, 0);
  if (!refresh) return;
  BulletinWin& bulletins = cx_.GetBulletins();
  // The lock covers the whole walk over the entries and is released before the list window is told
  // to refresh.
  bulletins.Lock();
  for (unsigned slot = 1; slot <= kBulletinSlotCount; ++slot) {
    BulletinEntry* entry = bulletins.AccessEntry(slot);
    if (entry == nullptr || entry->GetWsid().GetStr()[0] == 'X') continue;
    // Drop stands first on purpose: it runs for each entry that was not skipped, including those
    // no longer shown. Behind the other test, inactive entries would keep their records. Only an
    // entry that was active or still counting down is then kept shown with a countdown of 1.
    if (entry->Drop() && (entry->active || entry->countdown >= 0)) {
      entry->declared = true;
      entry->active = true;
      entry->countdown = 1;
    }
  }
  bulletins.Unlock();
  // Posted rather than sent, so this call does not wait for the list to redraw. Without a list
  // window there is nothing to refresh.
  if (HWND list = bulletins.GetListWindow()) PostMessageW(list, kBulletinRefreshMessage, 0, 0);
}

void QrnUserContext::NotifySyncProgress() {
  {
    std::lock_guard<std::mutex> hold(syncPingLock_);
    const DWORD now = GetTickCount();
    // The flag lets the very first ping through whatever the tick count is. The unsigned
    // difference also holds when GetTickCount wraps: from 0xFFFFFFF0 to 0x10 it is 32 ms. A ping
    // inside the interval is dropped, not postponed.
    if (syncPinged_ && now - lastSyncPing_ < kSyncProgressThrottleMs) return;
    syncPinged_ = true;
    lastSyncPing_ = now;
  }
  // Posted outside the lock, so other threads that report progress wait only for the time check.
  PostToUi(kSyncProgressMessage, 0, 0);
}

// The peers are not owned here. Whoever sets them keeps them alive for as long as a caller may
// still hold the reference from GetSyncReportPeers, even after others have been set.
void SetSyncReportPeers(ISyncReportPeers* peers) { g_reports.store(peers != nullptr ? peers : &g_defaultReports); }
ISyncReportPeers& GetSyncReportPeers() { return *g_reports.load(); }

HRESULT ISyncReportPeers::FsConfigure(QrnUserContextSync& side, uint32_t tracker, const AnsiStr& rootPath,
                                      const AnsiStr& recyclePath, uint64_t rootIndex, uint64_t, uint32_t flagsIn,
                                      uint32_t& flagsOut, AnsiStr& text) {
  // The output flags start as the input flags because the free function receives only the output
  // variable. The CX:: is needed: inside the class the bare name would find this method instead.
  flagsOut = flagsIn;
  CX::FsConfigure(side, tracker, rootPath, recyclePath, rootIndex, flagsOut, text);
  return S_OK;
}
HRESULT ISyncReportPeers::SaveUserOffline(QrnUserContextSync& side, uint32_t state, const AnsiStr& text) {
  CX::SaveUserOffline(side, state, text);
  return S_OK;
}
// The engine's forms of these slots carry no operation record: a query context takes its step; for the
// user's own side they wait for the stores, which report with their records.
HRESULT ISyncReportPeers::EnterFS(QrnUserContextSync& side, uint32_t operation, CurrentOperationFS* record,
                                  const AnsiStr& first, const AnsiStr& second, const AnsiStr& objectKey,
                                  const AnsiStr& wsid, const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                  const AnsiStr& documentType, bool registerFlag) {
  if (record == nullptr) return side.StepQueryContext() ? S_OK : E_POINTER;
  // The slot carries the operand's key as a text; the side's report wants it as a registry key,
  // which is built here for the call.
  return side.EnterFS(operation, *record, first, second, QivGuiBase::Registry(objectKey), wsid, update, displayName,
                      documentType, registerFlag);
}
HRESULT ISyncReportPeers::EnterWS(QrnUserContextSync& side, uint32_t kind, CurrentOperationWS* record, const AnsiStr& first,
                                  const AnsiStr& second, const AnsiStr& objectKey, const AnsiStr& wsid,
                                  const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                  const AnsiStr& documentType, bool registerFlag) {
  if (record == nullptr) {
    if (side.StepQueryContext()) return S_OK;
    return WaitingReport("QrnUserContextSync::EnterWS", FmtArgs("%u", kind));
  }
  return side.EnterWS(kind, *record, first, second, QivGuiBase::Registry(objectKey), wsid,
                      update, displayName, documentType, registerFlag);
}
HRESULT ISyncReportPeers::LeaveFS(QrnUserContextSync& side, HRESULT result, CurrentOperationFS* record,
                                  const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                  const AnsiStr& documentType, bool drop) {
  // With a record the side's own method takes the query context's step, so it must not be taken
  // here first, or one report would step twice.
  if (record != nullptr) return side.LeaveFS(result, *record, update, displayName, documentType, drop);
  if (side.StepQueryContext()) {
    if (SUCCEEDED(result)) return 0;
    Trace(kQueryFailureLevel, FmtArgs("|QERY| FS error! |%s|", KroBase::GetCleanErrorMessage(result, '.').GetStr()));
    return result;
  }
  return E_POINTER;
}
HRESULT ISyncReportPeers::LeaveWS(QrnUserContextSync& side, HRESULT result, CurrentOperationWS* record,
                                  const ObjPredicateUpdate& update, const AnsiStr& displayName,
                                  const AnsiStr& documentType, bool drop) {
  if (record == nullptr) {
    if (side.StepQueryContext()) {
      if (SUCCEEDED(result)) return 0;
      Trace(kQueryFailureLevel, FmtArgs("|QERY| WS error! |%s|", KroBase::GetCleanErrorMessage(result, '.').GetStr()));
      return result;
    }
    // The trace shows the result as eight hexadecimal digits, E_FAIL as 80004005. The engine's
    // original result is lost to the caller, who gets E_NOTIMPL.
    return WaitingReport("QrnUserContextSync::LeaveWS", FmtArgs("%08X", static_cast<unsigned>(result)));
  }
  return side.LeaveWS(result, *record, update, displayName, documentType, drop);
}
HRESULT ISyncReportPeers::NotifyCount(QrnUserContextSync& side, uint32_t, int32_t first, int32_t second, bool) {
  if (side.StepQueryContext()) return S_OK;
  return WaitingReport("QrnUserContextSync::NotifyCount", FmtArgs("%d %d", first, second));
}
HRESULT ISyncReportPeers::NotifyText(QrnUserContextSync& side, uint32_t, const AnsiStr& text) {
  if (side.StepQueryContext()) return S_OK;
  return WaitingReport("QrnUserContextSync::NotifyText", text);
}
HRESULT ISyncReportPeers::NotifyRoot(QrnUserContextSync& side, uint32_t, const AnsiStr& text) {
  if (side.StepQueryContext()) return S_OK;
  return WaitingReport("QrnUserContextSync::NotifyRoot", text);
}
HRESULT ISyncReportPeers::NotifyServerWarnings(QrnUserContextSync& side, const AnsiStr&, const AnsiStr& warningId,
                                               const AnsiStr&) {
  if (side.StepQueryContext()) return S_OK;
  return WaitingReport("QrnUserContextSync::NotifyServerWarnings", warningId);
}
// The engine's state signal carries the first counter; the five it persisted just before are the
// side's. A signal without that persisting (the end of the engine's worker) is that counter alone.
HRESULT ISyncReportPeers::SignalState(QrnUserContextSync& side, uint32_t state, const AnsiStr& note) {
  // The match of the first counter decides. With 0, 2, 5, 1, 0 stored, a signal of 0 reports all
  // five; a signal of 3 reports 3 and four zeros.
  const KroBase::SyncDirContext& root = side.GetSyncContext();
  RedBlueCounters counters{state, 0, 0, 0, 0};
  if (root.EagerRed == state) counters = {root.EagerRed, root.ManualRed, root.Todos, root.Loads, root.Moves};
  side.SignalState(counters, note);
  return S_OK;
}
HRESULT ISyncReportPeers::SignalCompletion(QrnUserContextSync& side, uint32_t uploads, uint32_t downloads) {
  side.SignalCompletion(uploads, downloads);
  return S_OK;
}
// The engine's text says that the bulletins are to be refreshed.
HRESULT ISyncReportPeers::ReportChanged(QrnUserContextSync& side, const AnsiStr& path) {
  side.ReportChanged(path.GetLen() > 0);
  return S_OK;
}
HRESULT ISyncReportPeers::ReportName(QrnUserContextSync& side, const AnsiStr& name) {
  if (side.StepQueryContext()) return S_OK;
  BulletinWin& bulletins = side.GetUserContext().GetBulletins();
  // The name is handed on only while somebody can see it: the side must be the primary one and the
  // list window must exist and be visible.
  if (side.GetSyncContext().Primary == 1 && bulletins.GetListWindow() != nullptr && bulletins.IsVisible())
    side.GetUserContext().SetSyncingName(QivGuiBase::WideStr(name));
  return S_OK;
}
// Reports nothing; the answer is just whether the side is a query context.
bool ISyncReportPeers::ReportShutdown(QrnUserContextSync& side) { return side.StepQueryContext(); }
void ISyncReportPeers::ReportTransferProgress(QrnUserContextSync& side, void* operation, int64_t total, int64_t done) {
  // The pointer is taken back as a CurrentOperation without any check. It must not be null and
  // must have been turned into void* from a CurrentOperation pointer. Transfers reported this way
  // are shown as not cancellable.
  side.NotifyCount(*static_cast<CurrentOperation*>(operation), total, done, false);
}
void ISyncReportPeers::ReportTransferText(QrnUserContextSync& side, void* operation, const AnsiStr& text) {
  side.NotifyText(*static_cast<CurrentOperation*>(operation), text);
}
bool ISyncReportPeers::SelectDocument(const QivGuiBase::Registry& entryKey, const AnsiStr& wsid, const AnsiStr& command,
                                      char kind) {
  // A temporary entry bound to the key is enough to write the task, so the document needs no
  // bulletin slot for it.
  BulletinEntry entry;
  entry.Bind(entryKey, wsid);
  return entry.SelectDocument(command, kind);
}

}  // namespace CX
