/*
 * Runs contact sync as a loop of window messages and a one-shot timer. The window procedure finds
 * the owning object in the window's user data and hands it each accepted message, bracketed by
 * timing. A timer message runs a cycle: pending local changes first, then for each context either
 * the next download or upload is started or unfinished work is resumed. The worker's answers
 * arrive as further messages and choose the next step or the next wait. Passes go through the
 * replaceable ContactSyncLater object, whose defaults mostly call back into MapiSync. The window
 * has to exist before a cycle can be scheduled, and it is removed last.
 */
#include "clients/office/contacts/mapisync.h"

#include <new>

#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "plat/clock.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/time/clocks.h"

namespace OxAddIn {

namespace {

ContactSyncLater g_symaDefaultLater;
ContactSyncLater* g_symaLater = nullptr;

void SymaWarn(const AnsiStr& text) { OxTraceFailure(text); }
void SymaLastError(const AnsiStr& text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text.GetStr());
}

// Null until CreateSink has stored the object and again once RemoveSink has cleared it, so
// messages sent while the window is created or destroyed reach no object.
MapiSync* SymaOwner(HWND window) { return reinterpret_cast<MapiSync*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// Gate in front of HandleMessage: a message missing here never gets there, so a new case in that
// switch needs its number here too. 1071 and 1074 are left out.
bool SymaHandles(UINT message) {
  return message == WM_TIMER || message == MapiSync::kSwitched || (message >= 1064 && message <= 1070) ||
         message == 1072 || message == 1073 || message == 1075 || message == 1076;
}

// A property or method of an Outlook object by its dispatch id; the result empty on failure.
HRESULT SymaInvoke(IDispatch* object, DISPID id, WORD flags, VARIANT* argument, VARIANT& result) {
  // Initialised before the null check, so callers may pass the result to VariantClear whatever
  // this returns.
  VariantInit(&result);
  if (object == nullptr) return E_POINTER;
  // Automation expects the new value of a property put as an argument named DISPID_PROPERTYPUT;
  // gets and method calls have no named argument, and a put has no result to receive.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{argument, flags == DISPATCH_PROPERTYPUT ? &named : nullptr, argument != nullptr ? 1u : 0u,
                    flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        flags == DISPATCH_PROPERTYPUT ? nullptr : &result, nullptr, nullptr);
}

HRESULT SymaGetText(IDispatch* object, DISPID id, AnsiStr& text) {
  VARIANT result;
  HRESULT hr = SymaInvoke(object, id, DISPATCH_PROPERTYGET, nullptr, result);
  text = AnsiStr();
  if (SUCCEEDED(hr)) {
    // An empty variant or a null BSTR counts as success with empty text; a value of another type
    // becomes an error instead of being converted.
    if (result.vt == VT_BSTR) {
      if (result.bstrVal != nullptr) text = AnsiStr(QivGuiBase::WideStr(result.bstrVal));
    } else if (result.vt != VT_EMPTY) {
      hr = DISP_E_TYPEMISMATCH;
    }
  }
  VariantClear(&result);
  return hr;
}

HRESULT SymaGetObject(IDispatch* object, DISPID id, IDispatch*& out) {
  out = nullptr;
  VARIANT result;
  HRESULT hr = SymaInvoke(object, id, DISPATCH_PROPERTYGET, nullptr, result);
  if (SUCCEEDED(hr) && result.vt == VT_DISPATCH && result.pdispVal != nullptr) {
    out = result.pdispVal;  // the result's reference moves over
    return S_OK;
  }
  // Reached on a failed call and also when the call worked but gave no object. The second case is
  // turned into an error, so a success code guarantees a non-null out.
  VariantClear(&result);
  return FAILED(hr) ? hr : DISP_E_TYPEMISMATCH;
}

AnsiStr SymaHresultText(HRESULT hr) { return QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr)); }

// Days from 1 January 1970 of a civil date (proleptic Gregorian).
int64_t SymaDaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before. For 1 January 2021: y = 2020, era = 5, yoe = 20, doy = 306, doe = 7611,
  // and 5 * 146097 + 7611 - 719468 = 18628.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1, not 0,
  // which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11; the fraction then yields the days before the
  // month, such as 0 for March and 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

ContactSink::~ContactSink() = default;
bool ContactSink::TakeChange(MapiChangeIdentity&) { return false; }
ContactSyncLater::~ContactSyncLater() = default;

bool ContactSyncLater::ConnectFolders(MapiSync& sync, ContactContext& context) { return sync.ConnectFolders(context); }
void ContactSyncLater::DisconnectContext(MapiSync&, ContactContext&) {}  // the context lets go of its own
void ContactSyncLater::ProcessLocal(MapiSync& sync) { sync.ProcessLocal(); }
bool ContactSyncLater::ProcessDownload(MapiSync& sync, ContactContext& context) { return sync.ProcessDownload(context); }
bool ContactSyncLater::ProcessRaceCheck(MapiSync& sync, ContactContext& context) {
  return sync.ProcessRaceCheck(context);
}
void ContactSyncLater::ProcessUpload(MapiSync& sync, ContactContext& context) { sync.ProcessUpload(context); }
bool ContactSyncLater::SyncRootFolder(MapiSync& sync, ContactContext& context, bool show) {
  // The two flags are opposites: the parameter there is `quiet`, here it is `show`.
  return sync.SyncRootFolder(context, !show);
}
void ContactSyncLater::InvalidateState(MapiSync& sync) { sync.InvalidateState(); }
void ContactSyncLater::ComplainUnsupported(MapiSync& sync) { sync.ComplainUnsupported(563, 564); }
ContactSyncLater& GetContactSyncLater() { return g_symaLater != nullptr ? *g_symaLater : g_symaDefaultLater; }
void SetContactSyncLater(ContactSyncLater* later) { g_symaLater = later; }

// Built from local calendar fields, so it follows the wall clock and its changes. 2 January 2021
// 01:00:05 gives 86400 + 3600 + 5 = 90005.
int64_t MapiSync::LoadCodeBaseNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond);
  const int64_t days = SymaDaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                       SymaDaysFromCivil(2021, 1, 1);
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

MapiSync::MapiSync() : loadCodeBase_(LoadCodeBaseNow()) { CountUp(kFamilySync); }

MapiSync::~MapiSync() {
  // The sinks were released by the stop sequence; a host letting go without it leaves no window
  // naming a freed object.
  RemoveSink();
  itemSinks_.clear();
  explorerSinks_.clear();
  CountDown(kFamilySync);
}

bool MapiSync::RegisterSink() { return RegisterSinkClass(kWindowSync, &MapiSync::Sink); }
void MapiSync::UnregisterSink() { UnregisterSinkClass(kWindowSync); }

LRESULT CALLBACK MapiSync::Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (SymaHandles(message)) {
    MapiSync* self = SymaOwner(window);
    if (self != nullptr) {
      self->UiThreadEntered();
      self->HandleMessage(message, wParam, lParam);
      self->UiThreadLeft();
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// For the worker's answers lParam carries the context code. Both upload results take the same
// path, while a download's message is passed on because failure is treated differently there. The
// item and folder reports carry nothing further; they just mark local work as pending.
void MapiSync::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  uint32_t index = 0;
  switch (message) {
    case WM_TIMER:
      if (wParam == kCycleTimer) SyncCycle();
      break;
    case kSwitched: LookupCurrentContext(false, index); break;
    case kOpen:
    case kSync: EndUserAction(message); break;
    case kUnsupported: GetContactSyncLater().ComplainUnsupported(*this); break;
    case kItemAdded:
    case kItemChanged:
    case kFolderDeleted:
    case kFolderMoved: AfterLocalChange(); break;
    case kUploadDone:
    case kUploadFailed: AfterUpload(static_cast<int64_t>(lParam)); break;
    case kDownloadDone:
    case kDownloadFailed: AfterDownload(message, static_cast<int64_t>(lParam)); break;
    default: break;
  }
}

void MapiSync::UiThreadEntered() {
  OxTrace(2, AnsiStr("|SYMA|>>>>>>>>>>>>"));
  messageStart_ = GetTickCount64();
}

void MapiSync::UiThreadLeft() {
  const unsigned long long elapsed = GetTickCount64() - messageStart_;
  // Exactly 500 ms still counts as normal; from 501 ms the message is reported as a warning, since
  // Outlook's own thread was held up that long.
  if (elapsed <= kHotMs)
    OxTrace(2, QivGuiBase::FmtArgs("|SYMA|<<<<<<<<<<<< %llu ms", elapsed));
  else
    SymaWarn(QivGuiBase::FmtArgs("|SYMA|<<<<<<hot<<< %llu ms", elapsed));
}

bool MapiSync::Notify(HWND window, UINT message, const char* what) { return ContactNotify(window, message, what); }

void MapiSync::ShowError(AnsiStr& error, const char* what) {
  if (!error.IsValid()) return;
  SymaWarn(QivGuiBase::FmtArgs("|SYMA|           |%s|%s|", what, error.GetStr()));
  // Emptied after reporting, so the caller can use the same string for its next step without the
  // old error being reported again.
  error = AnsiStr();
}

void MapiSync::CreateSink() {
  if (window_ != nullptr) return;
  const QivGuiBase::WideStr name(SinkClassName(kWindowSync));
  // Needs the class from RegisterSink. Without WS_VISIBLE and with zero size the window stays
  // unseen. On failure window_ stays null, and ScheduleNextCycle then sets no timer.
  window_ = CreateWindowExW(0, name.GetStr(), u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, ModuleInstance(), nullptr);
  if (window_ == nullptr) {
    SymaLastError(AnsiStr("|SYMA|           |failed to create notification sink instance"));
    return;
  }
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  OxTrace(1, AnsiStr("|SYMA|           |notification sink instance created"));
}

void MapiSync::RemoveSink() {
  if (window_ == nullptr) return;
  CancelNextCycle();
  // Cleared before DestroyWindow, because that call sends messages to the window procedure, which
  // must no longer find this object.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  if (!DestroyWindow(window_)) {
    SymaLastError(AnsiStr("|SYMA|           |failed to remove notification sink instance"));
    // window_ is kept when destruction fails, so a later call, at the latest the destructor's,
    // tries again.
    return;
  }
  window_ = nullptr;
  OxTrace(1, AnsiStr("|SYMA|           |notification sink instance removed"));
}

void MapiSync::ScheduleNextCycle(UINT milliseconds) {
  // An earlier schedule stands; callers that need a shorter wait cancel first.
  if (cycleTimer_ != 0) return;
  const UINT_PTR timer = window_ != nullptr ? SetTimer(window_, kCycleTimer, milliseconds, nullptr) : 0;
  if (timer == 0) {
    SymaLastError(QivGuiBase::FmtArgs("|SYMA|   schedule|sink|%p|unable to create timer|", static_cast<void*>(window_)));
    return;
  }
  // Serves as the mark that a cycle is scheduled; KillTimer works with the fixed kCycleTimer id
  // instead.
  cycleTimer_ = timer;
}

void MapiSync::CancelNextCycle() {
  if (cycleTimer_ == 0) return;
  if (window_ != nullptr) KillTimer(window_, kCycleTimer);
  cycleTimer_ = 0;
}

void MapiSync::SyncCycle() {
  syncRequested_ = false;
  // Windows timers repeat until killed. Cancelling first also clears cycleTimer_, without which
  // the calls to ScheduleNextCycle further down would return without effect.
  CancelNextCycle();  // every timer fires once
  if (localChangePending_) {
    // Cleared before the pass, so a change reported while it runs stays pending for the next
    // cycle.
    localChangePending_ = false;
    GetContactSyncLater().ProcessLocal(*this);
  }
  // Comes after the local pass, so local changes have been taken before any upload of this cycle
  // starts.
  ProcessRemote();
  GetContactSyncLater().InvalidateState(*this);
}

void MapiSync::ProcessRemote() {
  ContactSyncLater& later = GetContactSyncLater();
  const size_t count = contexts_.size();
  // Contexts added during the loop wait for the next cycle; the second test keeps the index valid
  // if the list shrinks.
  for (size_t i = 0; i < count && i < contexts_.size(); ++i) {
    IDispatch* folder = nullptr;
    if (!later.AccessRootFolder(*this, contexts_[i], &folder)) continue;
    // Downloaded state is applied first, then a pending race check is completed, and only then
    // does the upload start. With neither pending, a new download begins. Steps cut short are
    // resumed after kBusyMs; started transfers set no timer here, as their answer message
    // continues the work.
    if (contexts_[i].IsRemotePending()) {
      if (!later.ProcessDownload(*this, contexts_[i]) ||
          (contexts_[i].IsRaceCheckPending() && !later.ProcessRaceCheck(*this, contexts_[i])))
        ScheduleNextCycle(kBusyMs);
      else
        contexts_[i].Upload();
    } else if (!contexts_[i].IsRaceCheckPending()) {
      contexts_[i].Download();
    } else if (later.ProcessRaceCheck(*this, contexts_[i])) {
      contexts_[i].Upload();
    } else {
      ScheduleNextCycle(kBusyMs);
    }
    if (folder != nullptr) folder->Release();
  }
}

void MapiSync::AfterDownload(UINT message, int64_t code) {
  ContactSyncLater& later = GetContactSyncLater();
  uint32_t index = 0;
  // The idle wait keeps the cycle alive even when the code matches no context; no context is
  // touched then.
  if (!KnownContextCode(code, index)) {
    ScheduleNextCycle(kIdleMs);
    later.InvalidateState(*this);
    return;
  }
  // Done for failed downloads as well, before the outcome is looked at.
  contexts_[index].DownloadFinished();
  if (message == kDownloadFailed) {
    ScheduleNextCycle(kIdleMs);
  } else if (later.ProcessDownload(*this, contexts_[index])) {
    contexts_[index].Upload();
  } else {
    // A standing schedule wins over a new one, so an idle wait of 900000 ms would swallow the 200
    // ms wait if it were not cancelled. The idle branches don't cancel, which lets an earlier,
    // shorter wait stand.
    CancelNextCycle();
    ScheduleNextCycle(kBusyMs);
  }
  later.InvalidateState(*this);
}

void MapiSync::AfterUpload(int64_t code) {
  ContactSyncLater& later = GetContactSyncLater();
  uint32_t index = 0;
  if (!KnownContextCode(code, index)) {
    ScheduleNextCycle(kIdleMs);
    later.InvalidateState(*this);
    return;
  }
  later.ProcessUpload(*this, contexts_[index]);
  UINT action = 0;
  // A user action held back by EndUserAction goes first, then remaining local changes, then the
  // idle wait. For example, a kSync that arrived during the upload was delayed and now leads to a
  // cycle after 200 ms.
  if (contexts_[index].CatchDelayedAction(action)) {
    CancelNextCycle();
    if (action == kOpen) {
      // Asks for the folder without showing it, unlike the direct path in EndUserAction.
      if (later.SyncRootFolder(*this, contexts_[index], false))
        contexts_[index].Download();
      else
        ScheduleNextCycle(kIdleMs);
    } else {
      syncRequested_ = true;
      ScheduleNextCycle(kBusyMs);
    }
  } else if (contexts_[index].GetLocalChangeCount() != 0) {
    CancelNextCycle();
    ScheduleNextCycle(kBusyMs);
  } else {
    ScheduleNextCycle(kIdleMs);
  }
  later.InvalidateState(*this);
}

void MapiSync::EndUserAction(UINT message) {
  ContactSyncLater& later = GetContactSyncLater();
  uint32_t index = 0;
  // Only kOpen asks for a missing context to be set up; a kSync with no current context ends here.
  if (!LookupCurrentContext(message == kOpen, index)) return;
  if (contexts_[index].DelayAction(message)) return;  // runs after the context's next upload
  // Placed after the delay check, so a delayed action leaves the current schedule untouched.
  CancelNextCycle();
  if (message == kSync) {
    syncRequested_ = true;
    ScheduleNextCycle(kBusyMs);
  } else if (later.SyncRootFolder(*this, contexts_[index], true)) {
    contexts_[index].Download();
  } else {
    ScheduleNextCycle(kIdleMs);
  }
  later.InvalidateState(*this);
}

void MapiSync::AfterLocalChange() {
  // Every report restarts the short wait, so a burst of events is taken by one cycle.
  CancelNextCycle();
  localChangePending_ = true;
  ScheduleNextCycle(kBusyMs);
  GetContactSyncLater().InvalidateState(*this);
}

void MapiSync::InitTrashIdentity() {
  AnsiStr error;
  IDispatch* folder = nullptr;
  if (GetSpecificDocumentNode(&folder, error, QivGuiBase::KVMap(), false, 3) && folder != nullptr) {
    HRESULT hr = SymaGetText(folder, 0x3108, trashStoreId_);
    // Read only once the store id was obtained. Either failure ends up in `error` and is reported
    // below; start-up goes on regardless.
    if (SUCCEEDED(hr)) hr = SymaGetText(folder, 0xF01E, trashEntryId_);
    if (FAILED(hr)) error = SymaHresultText(hr);
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|    trash  | id |store|%s|", trashStoreId_.GetStr()));
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|    trash  | id |entry|%s|", trashEntryId_.GetStr()));
    folder->Release();
  }
  ShowError(error, "getting trash identity");
}

void MapiSync::ConnectExplorers() {
  IDispatch* explorers = nullptr;
  if (GetApplication() == nullptr || FAILED(SymaGetObject(GetApplication(), 0x119, explorers))) return;
  VARIANT count;
  if (SUCCEEDED(SymaInvoke(explorers, 0x50, DISPATCH_PROPERTYGET, nullptr, count)) &&
      SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I4))) {
    // Outlook collections count from 1, so the last valid position equals the count.
    for (LONG i = 1; i <= count.lVal; ++i) {
      VARIANT position;
      VariantInit(&position);
      position.vt = VT_I4;
      position.lVal = i;
      VARIANT explorer;
      if (SUCCEEDED(SymaInvoke(explorers, 0x51, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &position, explorer)) &&
          explorer.vt == VT_DISPATCH && explorer.pdispVal != nullptr)
        WindowCreate(explorer.pdispVal);
      VariantClear(&explorer);
    }
  }
  VariantClear(&count);
  explorers->Release();
}

void MapiSync::StartSequence() {
  InitTrashIdentity();
  // The window precedes the explorers and contexts, because a cycle requested without it would
  // only log a failure.
  CreateSink();
  ConnectExplorers();
  InitContexts();
  uint32_t index = 0;
  LookupCurrentContext(false, index);
}

void MapiSync::DisconnectSinks() {
  for (ContactSink* sink : itemSinks_) {
    if (sink->IsLoaded()) OxTrace(1, QivGuiBase::FmtArgs("|SYMA|   shutdown|%4u|still loaded|", sink->serial));
    // Changes still pending at this point are logged, not processed.
    if (sink->HasPendingChange())
      SymaWarn(QivGuiBase::FmtArgs("|SYMA|   shutdown|%4u|has pending changes|", sink->serial));
    // Disconnect has to come before Release, after which the sink may no longer exist.
    sink->Disconnect();
    sink->Release();
  }
  itemSinks_.clear();
  for (ContactSink* sink : explorerSinks_) {
    sink->Disconnect();
    sink->Release();
  }
  explorerSinks_.clear();
}

void MapiSync::StopSequence() {
  // Contexts go first and the window last, since item sinks were given its handle when they were
  // made.
  ExitContexts();
  DisconnectSinks();
  RemoveSink();
}

long MapiSync::OnEnter(Transition transition) {
  if (transition == kTransitionComplete || (transition == kTransitionOther && IsInteractive())) StartSequence();
  return QivTP::Office::Extension::OnEnter(transition);
}

long MapiSync::OnLeave(Transition transition) {
  // Also runs when OnEnter started nothing, as in a non-interactive kTransitionOther; the sink
  // lists are then empty and RemoveSink returns at its null check.
  if (transition == kTransitionComplete || transition == kTransitionOther) StopSequence();
  return QivTP::Office::Extension::OnLeave(transition);
}

void MapiSync::DocumentLoad(IDispatch* item) {
  ContactSink* sink = GetContactSyncLater().CreateItemSink(window_, itemSinkSerial_ + 1, item);
  if (sink == nullptr) return;
  // The serial advances only when a sink was really made, so numbers start at 1 and have no gaps.
  ++itemSinkSerial_;
  sink->serial = itemSinkSerial_;
  itemSinks_.push_back(sink);
  // Sinks of closed items are collected at serials 32, 64 and so on. A closed item with a pending
  // change is kept, because the change is still to be taken from its sink. With 32 sinks, of which
  // 30 are closed and unchanged, 2 remain.
  if (itemSinkSerial_ % kPruneEvery != 0) return;
  std::vector<ContactSink*> kept;
  for (ContactSink* s : itemSinks_) {
    if (s->IsLoaded() || s->HasPendingChange())
      kept.push_back(s);
    else
      s->Release();
  }
  itemSinks_.swap(kept);
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |leaf| loaded: %u", static_cast<unsigned>(itemSinks_.size())));
}

void MapiSync::WindowCreate(IDispatch* window) {
  // Outlook's explorer interface; inspectors get no sink.
  static const IID kExplorerIid = {0x00063003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  if (window == nullptr) return;
  void* explorer = nullptr;
  // The query serves purely as a type test: the sink is made from the original pointer, and the
  // extra reference is given back below whether or not a sink was made.
  if (FAILED(window->QueryInterface(kExplorerIid, &explorer)) || explorer == nullptr) return;
  ContactSink* sink = GetContactSyncLater().CreateFolderUiSink(explorerSinkSerial_ + 1, window);
  if (sink != nullptr) {
    ++explorerSinkSerial_;
    sink->serial = explorerSinkSerial_;
    explorerSinks_.push_back(sink);
  }
  static_cast<IUnknown*>(explorer)->Release();
}

MapiSyncFactory::MapiSyncFactory() : Factory(kFamilySync) {}

HRESULT MapiSyncFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // The non-throwing form turns lack of memory into an error code, as C++ exceptions must not
  // cross a COM boundary.
  auto* made = new (std::nothrow) MapiSync;
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = static_cast<IDTExtensibility2*>(made)->QueryInterface(riid, object);
  // Gives up the creation reference. After a successful query the caller's reference keeps the
  // object alive; after a failed one this call destroys it.
  made->Release();
  return hr;
}

}  // namespace OxAddIn
