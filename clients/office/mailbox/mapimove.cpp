/*
 * Runs the message window, timers, monitoring thread and Deleted Items check behind Outlook's
 * move-box object. OnEnter starts the work through StartSequence, and OnLeave undoes it. In
 * between, control arrives as window messages: Sink finds the object in the window's user data,
 * and HandleMessage passes the work on to Check, CheckCurrentContext or the replaceable
 * MoveBoxLater. RegisterSink has to succeed before CreateSink, since the window is made from that
 * class, and the timers need the window. The Error, Warning and Describe methods write to the
 * trace and, where they are given a transaction, to monitoring as well.
 */
#include "clients/office/mailbox/mapimove.h"

#include <new>
#include <string>

#include "clients/common/invoke/invoker.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "clients/office/mailbox/moveinvoke.h"
#include "plat/error.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

namespace {

MoveBoxLater g_moveDefaultLater;
MoveBoxLater* g_moveLater = nullptr;

void MoveWarn(const AnsiStr& text) { OxTraceFailure(text); }
// The text has to name the failing step, because __FILE__ and __LINE__ resolve to this helper and
// not to its callers.
void MoveLastError(const AnsiStr& text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text.GetStr());
}

// Null until CreateSink has stored the object and again once RemoveSink has cleared it; Sink then
// leaves the message to Windows.
MapiMove* MoveOwner(HWND window) { return reinterpret_cast<MapiMove*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// Sink's filter in front of HandleMessage. A message added to the switch there must be listed here
// too, or it goes straight to DefWindowProcW.
bool MoveHandles(UINT message) {
  return message == WM_COPYDATA || message == WM_TIMER || message == MapiMove::kSwitched ||
         message == MapiMove::kItemAdded || message == MapiMove::kRunDone;
}

}  // namespace

MapiMoveMonitor::MapiMoveMonitor() { CountUp(kFamilyMove); }
MapiMoveMonitor::~MapiMoveMonitor() { CountDown(kFamilyMove); }
// Takes the way through the seam so that a replacement can answer. The default answers with
// RegisterAM and must not call this method, which would recurse without end.
uint32_t MapiMoveMonitor::RegisterBox(BoxContext& box) { return GetMoveBoxLater().RegisterBox(*this, box); }

MoveBoxLater::~MoveBoxLater() = default;

// The defaults call the object's own methods directly. Code in MapiMove that wants the replaceable
// step goes through GetMoveBoxLater(), while a default that did so would end up calling itself.
LRESULT MoveBoxLater::SetupConnection(MapiMove& move, const AnsiStr& text) { return move.SetupConnection(text); }
void MoveBoxLater::InitBoxes(MapiMove& move) { move.InitBoxes(); }
void MoveBoxLater::ExitBoxes(MapiMove& move) { move.ExitBoxes(); }
bool MoveBoxLater::AppendContext(MapiMove& move, const AnsiStr& key, unsigned& index) {
  return move.AppendContext(key, index);
}
void MoveBoxLater::PrepareAll(MapiMove& move) { move.PrepareAll(); }
void MoveBoxLater::Cycle(MapiMove& move, bool timer, int32_t doneCount) { move.Cycle(timer, doneCount); }
uint32_t MoveBoxLater::RegisterBox(MapiMoveMonitor& monitor, BoxContext& box) {
  return monitor.RegisterAM(AnsiStr("Quendrix Zorel 2023"), AnsiStr("Native Client"), AnsiStr("OX"), box.context,
                            AnsiStr(), false);
}
bool MoveBoxLater::DropConnection(MapiMove& move, const Monitoring::MonTransaction& transaction, BoxFolder& record,
                                  const AnsiStr& stashName, bool dropped) {
  return move.DropConnection(transaction, record, stashName, dropped);
}
IDispatch* MoveBoxLater::OpenServerFolder(MapiMove& move, AnsiStr& error, IDispatch* folder) {
  return move.OpenServerFolder(error, folder);
}

// The pointer is looked up on each call, so a replacement takes effect at once. It must outlive
// its use here, or be taken out with SetMoveBoxLater(nullptr) first.
MoveBoxLater& GetMoveBoxLater() { return g_moveLater != nullptr ? *g_moveLater : g_moveDefaultLater; }
void SetMoveBoxLater(MoveBoxLater* later) { g_moveLater = later; }

MapiMove::MapiMove() { CountUp(kFamilyMove); }

MapiMove::~MapiMove() {
  // After an orderly OnLeave both calls find null members and do nothing.
  ShutdownMonitor();
  // A host letting go without its disconnection leaves no window naming a freed object.
  RemoveSink();
  CountDown(kFamilyMove);
}

uint32_t MapiMove::EventModule() {
  // Registered on first use and kept for the life of the process, so all move-box objects report
  // under the same module.
  static const uint32_t module = Monitoring::ApmAgent::Instance().RegisterModule("KRO MAPI Move");
  return module;
}

bool MapiMove::RegisterSink() {
  // The class is shared by all objects in the process, so a repeated call counts as success.
  if (SinkClassRegistered(kWindowMove)) return true;
  if (!RegisterSinkClass(kWindowMove, &MapiMove::Sink)) {
    MoveWarn(AnsiStr("|MOVE|failed to register move sink class"));
    return false;
  }
  OxTrace(1, AnsiStr("|MOVE|registered move sink class|"));
  return true;
}

void MapiMove::UnregisterSink() {
  if (!SinkClassRegistered(kWindowMove)) return;
  UnregisterSinkClass(kWindowMove);
  // Success is judged by asking for the registration again, not by a result of the call above.
  if (SinkClassRegistered(kWindowMove))
    MoveWarn(AnsiStr("|MOVE|failed to unregister move sink class"));
  else
    OxTrace(1, AnsiStr("|MOVE|unregistered move sink class|"));
}

LRESULT CALLBACK MapiMove::Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (MoveHandles(message)) {
    MapiMove* self = MoveOwner(window);
    if (self != nullptr) {
      // Marks the start of this one handling, against which the kYieldMs limit is measured; it is
      // set anew for each message that passes the filter.
      self->cycleStart_ = static_cast<uint32_t>(GetTickCount());
      LRESULT result = 0;
      bool handled = false;
      self->HandleMessage(message, wParam, lParam, result, handled);
      // Only an accepted connection request returns its own answer. The timer and notification
      // messages do their work and still go on to DefWindowProcW.
      if (handled) return result;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void MapiMove::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, bool& handled) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // Data blocks with another number are left unhandled and get the default answer.
      if (block == nullptr || block->dwData != kConnectNode) return;
      result = GetMoveBoxLater().SetupConnection(*this, DataBlockText(*block));
      handled = true;
      return;
    }
    case WM_TIMER:
      if (wParam == kCheckTimer) {
        // A Windows timer repeats until it is killed, so cancelling makes it one-shot. It has to
        // come before the work: a schedule call made during the work would otherwise see the old
        // timer as pending and arm nothing.
        CancelCheck();
        Check();
      } else if (wParam == kCycleTimer) {
        CancelCycle();
        GetMoveBoxLater().Cycle(*this, true, 0);
      }
      return;
    case kSwitched: CheckCurrentContext(); return;
    case kItemAdded:
      // This message does the work now, so a pending cycle is dropped; the work may arm a new one.
      CancelCycle();
      GetMoveBoxLater().PrepareAll(*this);
      return;
    case kRunDone:
      CancelCycle();
      // Set before the cycle so that the cycle already sees it; lParam carries the count of the
      // finished run.
      force_ = true;
      GetMoveBoxLater().Cycle(*this, false, static_cast<int32_t>(lParam));
      return;
    default: return;
  }
}

void MapiMove::CreateSink() {
  if (window_ != nullptr) return;
  const QivGuiBase::WideStr name(SinkClassName(kWindowMove));
  window_ = CreateWindowExW(0, name.GetStr(), u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, ModuleInstance(), nullptr);
  if (window_ == nullptr) {
    MoveLastError(AnsiStr("|MOVE|failed to create move notification sink instance"));
    return;
  }
  // Messages sent while the window is being created arrive before this line, find no owner and get
  // default handling.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  OxTrace(1, AnsiStr("|MOVE|move notification sink instance created|"));
}

void MapiMove::RemoveSink() {
  if (window_ == nullptr) return;
  // Both timers are cancelled while window_ is still set, as KillTimer needs the handle.
  CancelCheck();
  CancelCycle();
  // Detaches the object first, so that a message arriving during destruction cannot reach it.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  if (!DestroyWindow(window_)) {
    MoveLastError(AnsiStr("|MOVE|failed to remove move notification sink instance"));
    return;
  }
  window_ = nullptr;
  OxTrace(1, AnsiStr("|MOVE|move notification sink instance removed|"));
}

void MapiMove::ScheduleCheck() {
  // Calls made while a timer is pending merge into it without moving its due time: five calls
  // within 100 ms lead to one Check. Without a window nothing is scheduled.
  if (checkTimer_ != 0 || window_ == nullptr) return;
  const UINT_PTR timer = SetTimer(window_, kCheckTimer, kCheckMs, nullptr);
  if (timer == 0) {
    MoveLastError(AnsiStr("|MOVE|failed to create move check timer"));
    return;
  }
  checkTimer_ = timer;
}

void MapiMove::ScheduleNextCycle() {
  // As with the check, a pending cycle keeps its due time, so frequent calls cannot put it off for
  // ever.
  if (cycleTimer_ != 0 || window_ == nullptr) return;
  const UINT_PTR timer = SetTimer(window_, kCycleTimer, kCycleMs, nullptr);
  if (timer == 0) {
    MoveLastError(AnsiStr("|MOVE|failed to create move cycle timer"));
    return;
  }
  cycleTimer_ = timer;
}

void MapiMove::CancelCheck() {
  if (checkTimer_ == 0) return;
  // The timer is killed by the id given to SetTimer; the stored return value only tells that one
  // is armed.
  if (window_ != nullptr) KillTimer(window_, kCheckTimer);
  checkTimer_ = 0;
}

void MapiMove::CancelCycle() {
  if (cycleTimer_ == 0) return;
  if (window_ != nullptr) KillTimer(window_, kCycleTimer);
  cycleTimer_ = 0;
}

void MapiMove::Check() {
  for (const BoxContext& box : boxes_) {
    CX::ZorelInvoker invoker(box.context.GetDomainHref(), box.context.GetUserId());
    invoker.NotifyWindow(kCheckRequest, 0, 0);  // a context without a window is skipped
  }
}

void MapiMove::Cleanup(bool success, const QivGuiBase::File& file) {
  if (success || !file.IsValid() || !file.Exists()) return;
  if (!file.Remove(true)) MoveLastError(QivGuiBase::FmtArgs("|MOVE|unable to to remove file %s|", file.GetName().GetStr()));
}

void MapiMove::Error(const Monitoring::MonTransaction& transaction, uint64_t event, const AnsiStr& what,
                     const AnsiStr& detail) const {
  // With "open failed" and "no access", monitoring gets "open failed|no access|", and the trace
  // gets the same text behind "|MOVE| ERROR! |".
  const AnsiStr text = QivGuiBase::FmtArgs("%s|%s|", what.GetStr(), detail.GetStr());
  MoveWarn(QivGuiBase::FmtArgs("|MOVE| ERROR! |%s", text.GetStr()));
  transaction.Fire(EventModule(), event, 0, 16, text);
}

void MapiMove::Error(const AnsiStr& what, const AnsiStr& detail) {
  MoveWarn(QivGuiBase::FmtArgs("|MOVE| ERROR! |%s|%s|", what.GetStr(), detail.GetStr()));
}

void MapiMove::Warning(const Monitoring::MonTransaction& transaction, uint64_t event, const AnsiStr& what) const {
  MoveWarn(QivGuiBase::FmtArgs("|MOVE|        |%s|", what.GetStr()));
  transaction.Fire(EventModule(), event, 0, 8, what);
}

void MapiMove::DescribeChange(const Monitoring::MonTransaction& transaction, uint64_t event, const AnsiStr& stored,
                              const AnsiStr& current, const AnsiStr& what) const {
  OxTrace(1, QivGuiBase::FmtArgs("|MOVE|%s|%s|", what.GetStr(), stored.GetStr()));
  // Lengths are compared first, so the character comparison stays within both texts, and a null
  // pointer is read as an empty text. Two empty ids count as equal.
  if (stored.GetLen() == current.GetLen() && std::char_traits<char>::compare(stored.GetStr() != nullptr ? stored.GetStr() : "",
                                                                             current.GetStr() != nullptr ? current.GetStr() : "",
                                                                             stored.GetLen()) == 0)
    return;
  // Only a difference gets this far. Monitoring then receives three events in fixed order: the
  // warning, the stored value and the current one. The record itself is not updated.
  Warning(transaction, event, what);
  transaction.Fire(EventModule(), event, 0, 0, stored);
  transaction.Fire(EventModule(), event, 0, 0, current);
  MoveWarn(QivGuiBase::FmtArgs("|MOVE|seen id |%s|", current.GetStr()));
}

void MapiMove::DescribeFolder(const Monitoring::MonTransaction& transaction, uint64_t event, const BoxFolder& boxFolder,
                              IDispatch* folder) const {
  const AnsiStr separator = AnsiStr(("|MOVE|" + std::string(92, '-') + " ").c_str());
  OxTrace(1, separator);
  const AnsiStr description = boxFolder.Describe();
  transaction.Fire(EventModule(), event, 0, 0, description);
  OxTrace(1, QivGuiBase::FmtArgs("|MOVE|folder  |%s|", description.GetStr()));
  AnsiStr error, entry;
  MoveCalls::GetText(folder, 0xF01E, entry, error);
  DescribeChange(transaction, event, boxFolder.entryId, entry, AnsiStr("entry id"));
  IDispatch* store = nullptr;
  // The store comes as a reference that this block owns and releases at its end; without a store
  // its part of the description is left out.
  if (SUCCEEDED(MoveCalls::GetObject(folder, 0xFAD9, store, error))) {
    AnsiStr text;
    DescribeStore(store, text);
    transaction.Fire(EventModule(), event, 0, 0, text);
    OxTrace(1, QivGuiBase::FmtArgs("|MOVE|store   |%s|", text.GetStr()));
    AnsiStr storeId;
    MoveCalls::GetText(store, 0x3108, storeId, error);
    DescribeChange(transaction, event, boxFolder.storeId, storeId, AnsiStr("store id"));
    store->Release();
  }
  OxTrace(1, separator);
}

void MapiMove::DescribeStore(IDispatch* store, AnsiStr& text) {
  AnsiStr error, name, path;
  LONG type = 0;
  bool cached = false, dataFile = false;
  MoveCalls::GetText(store, 0x3001, name, error);
  MoveCalls::GetLong(store, 0xFADA, type, error);
  MoveCalls::GetBool(store, 0xFADE, cached, error);
  MoveCalls::GetBool(store, 0xFADF, dataFile, error);
  if (dataFile) MoveCalls::GetText(store, 0xFADD, path, error);
  // A cached store of type 0 named "Ann" gives "cached primary|Ann". An online file-based store of
  // type 4 named "Old" gives "online addition|Old|file based|" and then its path. An unlisted type
  // 3 appears as "type 3".
  std::string out = cached ? "cached " : "online ";
  switch (type) {
    case 0: out += "primary"; break;
    case 1: out += "delegate"; break;
    case 2: out += "public"; break;
    case 4: out += "addition"; break;
    default: out += "type " + std::to_string(type); break;
  }
  if (name.GetLen() != 0) out += std::string("|") + name.GetStr();
  if (dataFile) out += "|file based";
  if (path.GetLen() != 0) out += std::string("|") + path.GetStr();
  text = AnsiStr(out.c_str());
}

void MapiMove::CheckCurrentContext() {
  const QivGuiBase::Registry key = KroBase::GetCurrentCX(KroBase::CurrentDomainExternal, true);
  unsigned index = 0;
  // Finding no box is an ordinary outcome here, so it is traced and not reported as an error.
  if (GetMoveBoxLater().AppendContext(*this, key.GetPath(), index))
    OxTrace(1, QivGuiBase::FmtArgs("|MOVE|top level context at index %u|", index));
  else
    OxTrace(2, AnsiStr("|MOVE|top level context not configured|"));
}

void MapiMove::InitTrashIdentity() {
  AnsiStr reason;
  IDispatch* folder = nullptr;
  if (GetSpecificDocumentNode(&folder, reason, QivGuiBase::KVMap(), false, 3) && folder != nullptr) {
    AnsiStr serverEntry, messageClass;
    if (!IdentifyFolder(reason, folder, trashEntryId_, serverEntry, trashStoreId_, messageClass, trashName_))
      Error(AnsiStr("failed to identify trash node"), reason);
    folder->Release();
    return;
  }
  Error(AnsiStr("no trash node"), reason);
  // With the ids emptied, IsItemTrashed compares nothing and returns true only for a folder
  // without a parent.
  trashStoreId_ = AnsiStr();
  trashEntryId_ = AnsiStr();
  trashName_ = AnsiStr();
}

// Climbs from the folder's parent to the top and compares each ancestor with the ids kept by
// InitTrashIdentity; the folder itself is not compared. A folder without a parent also gives true,
// and noParent lets the caller tell the two cases apart.
bool MapiMove::IsItemTrashed(AnsiStr& error, bool& noParent, IDispatch* folder) const {
  noParent = false;
  IDispatch* node = nullptr;
  MoveCalls::GetObject(folder, 0xF001, node, error);
  long level = -1;
  while (node != nullptr) {
    ++level;
    if (trashEntryId_.GetLen() != 0 && trashStoreId_.GetLen() != 0) {
      AnsiStr ignored, entry, store;
      MoveCalls::GetText(node, 0xF01E, entry, ignored);
      // The entry id is compared first, so the store id is read only for a node that already
      // matches; both must agree.
      if (entry == trashEntryId_) {
        MoveCalls::GetText(node, 0x3108, store, ignored);
        if (store == trashStoreId_) {
          node->Release();
          return true;
        }
      }
    }
    IDispatch* parent = nullptr;
    AnsiStr ignored;
    MoveCalls::GetObject(node, 0xF001, parent, ignored);
    // The parent is fetched before its child is released, so the walk holds one reference from
    // step to step.
    node->Release();
    node = parent;
  }
  // The level is still -1 only if the loop never ran. With two ancestors it ends at 1 and is
  // traced as nesting level 2.
  noParent = level < 0;
  if (noParent) return true;
  OxTrace(2, QivGuiBase::FmtArgs("|MOVE|        |folder found at nesting level %ld|", level + 1));
  return false;
}

AnsiStr MapiMove::GetStashNodeName(const BoxContext& box) {
  // The three escaped bytes are the UTF-8 form of a single arrow character.
  return AnsiStr((std::string("\xE2\x86\x92 ") + box.context.GetLabel(true).GetStr()).c_str());
}

void MapiMove::StartupMonitor() {
  if (monitor_ != nullptr) return;
  auto* made = new (std::nothrow) MapiMoveMonitor;
  if (made == nullptr) return;
  monitor_ = made;
  if (!monitor_->Start()) {
    // No thread is running that could delete the object, so it is deleted here. The add-in then
    // works on without a monitor.
    delete monitor_;
    monitor_ = nullptr;
  }
}

void MapiMove::ShutdownMonitor() {
  MapiMoveMonitor* monitor = monitor_;
  // Cleared before the shutdown because the object may be gone as soon as its thread ends; a
  // second call finds null and does nothing.
  monitor_ = nullptr;
  if (monitor != nullptr) monitor->Shutdown();  // the thread deletes it when it ends
}

// The order matters: the window must exist before work on the boxes can arm a timer, and the
// current context is checked last so that it can be found among the boxes already loaded.
void MapiMove::StartSequence() {
  InitTrashIdentity();
  CreateSink();
  GetMoveBoxLater().InitBoxes(*this);
  CheckCurrentContext();
}

long MapiMove::OnEnter(Transition transition) {
  if (transition == kTransitionComplete) {
    StartupMonitor();
    StartSequence();
  } else if (transition == kTransitionOther && IsInteractive()) {
    StartSequence();
  }
  return QivTP::Office::Extension::OnEnter(transition);
}

long MapiMove::OnLeave(Transition transition) {
  if (transition == kTransitionComplete || transition == kTransitionOther) {
    ShutdownMonitor();
    // The boxes are let go before the window, whose removal also cancels timers armed up to then.
    GetMoveBoxLater().ExitBoxes(*this);
    RemoveSink();
  }
  return QivTP::Office::Extension::OnLeave(transition);
}

MapiMoveFactory::MapiMoveFactory() : Factory(kFamilyMove) {}

HRESULT MapiMoveFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) MapiMove;
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = static_cast<IDTExtensibility2*>(made)->QueryInterface(riid, object);
  // Gives up the creation reference. After success the caller's reference keeps the object alive;
  // if the interface is refused, the object is destroyed here.
  made->Release();
  return hr;
}

}  // namespace OxAddIn
