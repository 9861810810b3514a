// The invocation monitor.
#include "qiv/gui/base/system/invocationmonitor.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/comreg.h"

namespace QivGuiBase {
namespace {

constexpr unsigned kCategory = 0x1000;
// COM reads this answer from RetryRejectedCall as "give the call up"; other values ask for a
// retry.
constexpr DWORD kCancel = 0xFFFFFFFFu;

void Line(unsigned level, const char* text) { QivGuiTrace::TraceStr(kCategory, level, "QIVGUI", "olea", 0, text); }

// A task handle shows its low 32 bits, as on Windows.
unsigned Task(HTASK task) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(task) & 0xFFFFFFFFu); }

// The format must hold exactly one %s, which receives the error text. Longer lines are cut to fit
// the buffer.
void Failure(const char* format, HRESULT hr) {
  const AnsiStr error = GetErrorMessage(static_cast<DWORD>(hr), 0, 1);
  char text[1024];
  snprintf(text, sizeof(text), format, error.GetStr());
  Line(4, text);
}

}  // namespace

InvocationMonitor::InvocationMonitor(unsigned long window, unsigned long delay) : window_(window), delay_(delay) {}

// Runs from the last Release, which may come from COM when the registration ends.
InvocationMonitor::~InvocationMonitor() { Line(1, "|OLEA|invocation monitor shuts down|"); }

HRESULT InvocationMonitor::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IMessageFilter || riid == IID_IUnknown) {
    *object = static_cast<IMessageFilter*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG InvocationMonitor::AddRef() { return ++refs_; }

ULONG InvocationMonitor::Release() {
  // The count is kept in a local because the members are gone after the delete. The object must
  // therefore come from new.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

DWORD InvocationMonitor::HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount, INTERFACEINFO* info) {
  // Held in a local so that its characters outlive the snprintf calls below. Without info the name
  // stays empty and the method shows as 00.
  const AnsiStr iid = info != nullptr ? GUID2Str(info->iid, false) : AnsiStr();
  const unsigned method = info != nullptr ? info->wMethod : 0;
  const unsigned task = Task(caller);
  char text[256];
  unsigned level = 1;
  // Only nested and pending calls arrive while this thread waits for a call of its own, so only
  // they show the elapsed ticks, padded to four digits: 42 becomes 0042.
  switch (callType) {
    case CALLTYPE_TOPLEVEL:
      snprintf(text, sizeof(text), "|OLEA|%08X|call|       |    |top   |%s|%02u|", task, iid.GetStr(), method);
      break;
    case CALLTYPE_NESTED:
      snprintf(text, sizeof(text), "|OLEA|%08X|call|       |%04u|nested|%s|%02u|", task,
               static_cast<unsigned>(tickCount), iid.GetStr(), method);
      level = 2;
      break;
    case CALLTYPE_ASYNC:
      snprintf(text, sizeof(text), "|OLEA|%08X|call|       |    |async |%s|%02u|", task, iid.GetStr(), method);
      break;
    case CALLTYPE_TOPLEVEL_CALLPENDING:
      snprintf(text, sizeof(text), "|OLEA|%08X|call|pending|%04u|top   |%s|%02u|", task,
               static_cast<unsigned>(tickCount), iid.GetStr(), method);
      break;
    case CALLTYPE_ASYNC_CALLPENDING:
      snprintf(text, sizeof(text), "|OLEA|%08X|call|pending|%04u|async |%s|%02u|", task,
               static_cast<unsigned>(tickCount), iid.GetStr(), method);
      break;
    default:
      // An unknown type is accepted as well, but leaves no line.
      return SERVERCALL_ISHANDLED;
  }
  Line(level, text);
  return SERVERCALL_ISHANDLED;
}

DWORD InvocationMonitor::RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) {
  char text[160];
  const unsigned task = Task(callee);
  const unsigned ticks = static_cast<unsigned>(tickCount);
  if (rejectType == SERVERCALL_REJECTED) {
    snprintf(text, sizeof(text), "|OLEA|%08X|%04u|call|rejected|final|", task, ticks);
    Line(2, text);
    return kCancel;
  }
  if (rejectType != SERVERCALL_RETRYLATER) return kCancel;
  // The comparison is strict. With a window of 30000 and a delay of 500, calls refused at 0, 500
  // and so on up to 29500 are retried, and the one at 30000 is given up. A window of 0 allows no
  // retry.
  if (tickCount < window_) {
    snprintf(text, sizeof(text), "|OLEA|%08X|%04u|call|rejected|postponement demanded|", task, ticks);
    Line(2, text);
    return static_cast<DWORD>(delay_);
  }
  snprintf(text, sizeof(text), "|OLEA|%08X|%04u|call|rejected|timeout reached|", task, ticks);
  Line(1, text);
  return kCancel;
}

DWORD InvocationMonitor::MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) {
  // The names are padded to one width to keep the columns aligned; other types give no line.
  const char* kind = pendingType == PENDINGTYPE_TOPLEVEL ? "top   " : pendingType == PENDINGTYPE_NESTED ? "nested" : nullptr;
  if (kind != nullptr) {
    char text[128];
    snprintf(text, sizeof(text), "|OLEA|%08X|mess|pending|%04u|%s|", Task(callee), static_cast<unsigned>(tickCount), kind);
    Line(2, text);
  }
  return PENDINGMSG_WAITDEFPROCESS;
}

long InvocationMonitor::Start(unsigned long window, unsigned long delay) {
  InvocationMonitor* monitor = new (std::nothrow) InvocationMonitor(window, delay);
  if (monitor == nullptr) return E_OUTOFMEMORY;
  const long result = Install(monitor);
  // Gives back the creator's reference in both cases: after success the registration keeps the
  // monitor alive, after failure this deletes it.
  monitor->Release();
  return result;
}

long InvocationMonitor::Install(IMessageFilter* filter) {
  HRESULT result = E_POINTER;
  if (filter != nullptr) {
    IMessageFilter* previous = nullptr;
    // Registration replaces the current filter first and only then reveals it, together with a
    // reference that now belongs to this method.
    result = CoRegisterMessageFilter(filter, &previous);
    if (SUCCEEDED(result)) {
      if (previous == nullptr) {
        Line(1, "|OLEA|invocation monitor installed|");
        return S_OK;
      }
      // An existing filter of the thread, whoever owns it, is never displaced.
      IMessageFilter* mine = nullptr;
      // Puts the earlier filter back, which returns the new one through mine. Both references
      // handed out by the two registrations are then released.
      CoRegisterMessageFilter(previous, &mine);
      if (mine != nullptr) mine->Release();
      previous->Release();
      result = CO_E_OBJISREG;
    }
  }
  // Reached for a null filter, a refused registration and a thread that already had a filter.
  Failure("|OLEA|unable to monitor invocations|%s|", result);
  return result;
}

long InvocationMonitor::Revoke() {
  // Registering null removes the thread's filter, whoever installed it. No earlier filter is asked
  // for, so there is no reference to release here.
  const HRESULT result = CoRegisterMessageFilter(nullptr, nullptr);
  if (SUCCEEDED(result)) {
    Line(1, "|OLEA|invocation monitor revoked|");
  } else {
    Failure("|OLEA|unable to revoke monitor|%s|", result);
  }
  return result;
}

}  // namespace QivGuiBase
