#include "clients/office/extension/officeextension.h"

#include "clients/common/invoke/invoker.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

constexpr const char* kModule = "oxQuendrixZorel2364";
constexpr const char* kRule =
    "--------------------------------------------------------------------------------------------";

void Trace(unsigned level, const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, kModule, __FILE__, __LINE__, text.GetStr());
}

void TraceFailure(const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceMsg(0x1000, 4, kModule, __FILE__, __LINE__, text.GetStr());
}

void TraceLastError(const char* text) { QivGuiTrace::TraceLastError(0x1000, 4, kModule, __FILE__, __LINE__, text); }

QivGuiBase::AnsiStr ActionLabel(uint32_t code) {
  const char* name = KroBase::ActionName(static_cast<int32_t>(code));
  return QivGuiBase::AnsiStr(name != nullptr ? name : "");
}

OfficeExtension* Owner(HWND window) {
  return reinterpret_cast<OfficeExtension*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

OfficeExtension::OfficeExtension(const KroBase::WsContext& toplevel, const QivGuiBase::Directory& ribbonDir,
                                 const KroBase::WsContext& external)
    : toplevel_(toplevel),
      configKey_(toplevel.GetKey()),
      optionsKey_(toplevel.GetKey()),
      ribbonDir_(ribbonDir),
      external_(external),
      customUI_(toplevel, external) {
  configKey_.Append("config");
  optionsKey_.Append("options");
  CountUp(kFamilyAddIn);
}

OfficeExtension::~OfficeExtension() {
  // Normally OnLeave removed the window already; a host that lets go without disconnecting must not
  // leave a window whose user data names a freed object.
  RemoveSink();
  StopContextServices();
  ReleaseHyperlinks();
  controls_.Clear();
  CountDown(kFamilyAddIn);
  // Held panes are let go without being deleted (the holders' own end): the host owns them past
  // the add-in.
}

bool OfficeExtension::RegisterSink() { return RegisterSinkClass(kWindowAddIn, &OfficeExtension::Sink); }

void OfficeExtension::UnregisterSink() { UnregisterSinkClass(kWindowAddIn); }

void OfficeExtension::CreateSink() {
  if (window_ != nullptr) return;
  const QivGuiBase::WideStr name(SinkClassName(kWindowAddIn));
  window_ = CreateWindowExW(0, name.GetStr(), u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, ModuleInstance(), nullptr);
  if (window_ == nullptr) {
    TraceLastError("| OX |           |failed to create notification sink instance|");
    return;
  }
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  Trace(1, "| OX |           |notification sink instance created|");
}

void OfficeExtension::RemoveSink() {
  if (window_ == nullptr) return;
  StopSelectionTimer();
  // Messages still queued then fall through to the default procedure.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  if (!DestroyWindow(window_)) {
    TraceLastError("| OX |           |failed to remove notification sink instance|");
    return;
  }
  window_ = nullptr;
  Trace(1, "| OX |           |notification sink instance removed|");
}

LRESULT CALLBACK OfficeExtension::Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA:
    case WM_TIMER:
    case kRibbonConfigChanged:
    case kUserContextEnded:
    case kPicturesDelivered:
    case kToplevelSwitched:
    case kInitModules: break;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
  OfficeExtension* self = Owner(window);
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  Later& later = GetLater();
  switch (message) {
    case WM_COPYDATA:
      if (lParam == 0) return 0;
      return self->Copydata(*reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_TIMER:
      if (wParam == kSelectionTimer) later.ProcessSelectionTimer(*self);
      return 0;
    case kRibbonConfigChanged:
      later.ToplevelContextSwitchPossible(*self);
      self->customUI_.Update();
      later.InvalidateRibbon(*self, "ribbon configuration change");
      later.ToplevelContextSwitchPersist(*self);
      return 0;
    case kUserContextEnded: self->DeleteTaskPanes(); return 0;
    case kPicturesDelivered:
      for (const QivGuiBase::AnsiStr& id : later.TakeDeliveredPictures(*self)) later.InvalidateControl(*self, id);
      return 0;
    case kToplevelSwitched:
      later.ToplevelContextSwitchPossible(*self);
      later.ToplevelContextSwitchPersist(*self);
      return 0;
    default: later.ProcessInitModulesEvent(*self); return 0;
  }
}

LRESULT OfficeExtension::Copydata(const COPYDATASTRUCT& block) {
  const uint32_t code = static_cast<uint32_t>(block.dwData);
  QivGuiBase::AnsiStr answer;
  if (!GetLater().DocumentOperation(*this, code, DataBlockText(block), answer)) return 1;
  QivGuiBase::AnsiStr line;
  if (answer.GetLen() == 0) {
    line = kRule;
    line += " ";
    line += ActionLabel(code);
    line += " done";
    Trace(2, line);
    return 2;
  }
  line = "| OX |";
  line += kRule;
  line += " ";
  line += ActionLabel(code);
  line += " failed";
  TraceFailure(line);
  QivGuiBase::StrValueIterator causes(answer, '"', '"', '\\');
  while (causes.ToNext()) {
    QivGuiBase::AnsiStr cause("| OX |");
    cause += causes.GetStrValue();
    cause += "|";
    Trace(4, cause);
  }
  line = "| OX |";
  line += kRule;
  line += " ";
  Trace(4, line);
  return -1;
}

void OfficeExtension::DeleteTaskPanes() { panes_.Free(); }

void OfficeExtension::AddCreatedTaskPane(IDispatch* pane) { panes_.Add(pane, nullptr); }

void OfficeExtension::SwitchExternalContext(const QivGuiBase::AnsiStr& text) {
  QivGuiBase::StrValueIterator values(text, '"', '"', '\\');
  QivGuiBase::AnsiStr domain;
  QivGuiBase::AnsiStr user;
  if (values.ToNext()) domain = values.GetStrValue();
  if (values.ToNext()) user = values.GetStrValue();
  if (domain.GetLen() == 0 || user.GetLen() == 0) return;
  if (!customUI_.PersistExternalContext(domain, user, panes_)) return;
  GetLater().InvalidateRibbon(*this, "context switch");
  // Every window that follows the external context reads it anew.
  for (const QivGuiBase::AnsiStr& name : {KroBase::GetOXClassName(), KroBase::GetSapClassName(),
                                          KroBase::GetMapiMoveClassName(), KroBase::GetMapiSyncClassName()})
    KroBase::RunAction(kToplevelSwitched, QivGuiBase::WideStr(name), 0);
  CX::ZorelInvoker invoker;
  invoker.SetUITarget();
  if (invoker.HasTargetWindow()) invoker.PostToTarget(kToplevelSwitched, 0, 0);
}

void OfficeExtension::ShowTaskPane(const QivGuiBase::AnsiStr&, IDispatch* context, QivGuiBase::AnsiStr& parent) {
  ComObjectHolder* holder = panes_.Get(GetTaskPaneFactory(), context, toplevel_);
  parent = QivGuiBase::AnsiStr();
  if (holder == nullptr || holder->pane == nullptr) return;
  parent = ReadPaneParent(holder->pane);
  SetPaneVisible(holder->pane, true);
}

void OfficeExtension::StartContextServices() {
  if (domain_ == nullptr) {
    KroBase::TextList users;
    KroBase::TextList none;
    users.Append(toplevel_.GetUserId());
    domain_ = std::make_unique<KroBase::DomainReference>(toplevel_.GetDomainHref(), QivGuiBase::AnsiStr(), users, none);
  }
  if (!imageLoader_) {
    pictureDir_ = QivGuiBase::Directory(ribbonDir_, "png");
    imageLoader_ = GetLater().StartImageLoader(*this);
  }
}

void OfficeExtension::StopContextServices() {
  domain_.reset();
  if (imageLoader_) {
    imageLoader_ = false;
    GetLater().StopImageLoader(*this);
  }
}

void OfficeExtension::StopSelectionTimer() {
  if (selectionTimer_ == 0) return;
  if (window_ != nullptr) KillTimer(window_, kSelectionTimer);
  selectionTimer_ = 0;
}

void OfficeExtension::SelectionChange(IDispatch*) {
  StopSelectionTimer();
  selectionTimer_ = GetLater().ScheduleSelectionProcessing(*this, kSelectionDelay);
}

void OfficeExtension::ControlSetChange(IDispatch* control, bool added, bool inUndoRedo) {
  if (GetLater().ControlListChange(*this, control, added, inUndoRedo)) return;
  abilitiesStale_ = true;
  GetLater().InvalidateRibbon(*this, "content control set change");
}

bool OfficeExtension::NextError(QivGuiBase::AnsiStr& error, const char* message) {
  if (message == nullptr) return true;
  QivGuiBase::AnsiStr line("| OX |           |");
  line += message;
  line += "|";
  TraceFailure(line);
  if (error.GetLen() != 0) error += " ";
  error += QivGuiBase::ExtendedQuote(QivGuiBase::AnsiStr(message));
  return false;
}

bool OfficeExtension::TempError(QivGuiBase::AnsiStr& temp, const char* operation) {
  if (temp.GetLen() == 0) return false;
  QivGuiBase::AnsiStr line("| OX |           |");
  line += operation;
  line += " failed|";
  line += temp;
  line += "|";
  TraceFailure(line);
  temp = QivGuiBase::AnsiStr();
  return true;
}

long OfficeExtension::OnEnter(Transition transition) {
  if (transition == kTransitionStartup || transition == kTransitionOther) {
    CreateSink();
    Trace(1, QivGuiBase::FmtArgs("| OX |----WSCX-->|%s|%s|add-in enters host application|", toplevel_.GetDomainHref().GetStr(),
                                 toplevel_.GetUserId().GetStr()));
    Trace(1, QivGuiBase::FmtArgs("| OX |     ribbon|object types: %u|external types: %u|", GetObjectTypeCount(),
                                 GetExternalTypeCount()));
    if (toplevel_.GetDomainHref().GetLen() != 0 && toplevel_.GetUserId().GetLen() != 0) {
      customUI_.typeCount = GetObjectTypeCount();
      customUI_.posCount = GetExternalTypeCount();
    }
    if (ribbonDir_.IsValid() && ribbonDir_.Exists()) {
      pictureDir_ = QivGuiBase::Directory(ribbonDir_, "png");
      if (!pictureDir_.Exists()) pictureDir_.Create(true, false);
    }
    StartContextServices();
  }
  return QivTP::Office::Extension::OnEnter(transition);
}

long OfficeExtension::OnLeave(Transition transition) {
  if (transition == kTransitionComplete || transition == kTransitionOther) {
    Trace(1, QivGuiBase::FmtArgs("| OX |<---WSCX---|%s|%s|add-in leaves host application|", toplevel_.GetDomainHref().GetStr(),
                                 toplevel_.GetUserId().GetStr()));
    RemoveSink();
    StopContextServices();
  }
  // The host's documents and hyperlinks are not held past any leaving of the host.
  ReleaseHyperlinks();
  controls_.Clear();
  return QivTP::Office::Extension::OnLeave(transition);
}

unsigned OfficeExtension::GetSelection(const AnsiStr&) { return 0; }

}  // namespace OxAddIn
