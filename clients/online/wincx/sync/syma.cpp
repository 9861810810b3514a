// The contact-sync and mail-move requests of the Office add-in: see usercontext.h.
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/symaworker.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/davtype.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/variant.h"
#include "plat/winuser.h"

namespace CX {
namespace {

// {0006F03A-0000-0000-C000-000000000046}: Outlook's application, served by Outlook as a local server.
constexpr CLSID kOutlookApplication = {0x0006F03Au, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr UINT kSymaOpen = 1064;
constexpr UINT kSymaBoot = 1065;

// Picks the letter a dated registry task is stored and looked up under: type 1 gives 'L' and type
// 2 gives 'R' in the tests, and a type that is neither calendar nor address book falls to 'B'.
// Recording and taking a task must use the same letter, or the task is not found.
char KindLetter(int type) { return type == kDavCalendar ? 'L' : type == kDavAddressBook ? 'R' : 'B'; }

HWND FindContactSyncWindow() {
  return FindWindowW(QivGuiBase::WideStr(KroBase::GetMapiSyncClassName()).GetStr(), nullptr);
}

}  // namespace

// Takes over the caller's reference: there is no AddRef here, yet the worker held before is
// released. A caller that goes on using the worker needs a reference of its own. Passing null
// detaches the worker, after which the Syma requests return 0.
void QrnUserContext::SetSymaWorker(UserContextSymaWorker* worker) {
  UserContextSymaWorker* old = symaWorker_;
  symaWorker_ = worker;
  if (old != nullptr) old->Release();
}

void QrnUserContext::SetMoveWorker(UserContextMoveWorker* worker) {
  UserContextMoveWorker* old = moveWorker_;
  moveWorker_ = worker;
  if (old != nullptr) old->Release();
}

// Unlike the two worker setters this one adds its own reference, and does so before releasing the
// old host, so passing the host already held cannot drop its last reference in between.
void QrnUserContext::SetWebViewHost(IOleCommandTarget* host) {
  if (host != nullptr) host->AddRef();
  IOleCommandTarget* old = webViewHost_;
  webViewHost_ = host;
  if (old != nullptr) old->Release();
}

// Reports at most one message per arming. Empty text returns before the exchange and so does not
// use the arming up; the atomic exchange lets one of several racing callers through.
void QrnUserContext::SymaLog(const AnsiStr& text) {
  if (text.GetLen() == 0) return;
  if (symaLogArmed_.exchange(0) == 0) return;
  LogMessage(nullptr, 10, text, false);
}

void QrnUserContext::MoveLog(const AnsiStr& text) {
  if (text.GetLen() == 0) return;
  if (moveLogArmed_.exchange(0) == 0) return;
  // The user hears of a mail that was not filed.
  LogMessage(nullptr, 10, text, true);
}

// A direct boot records a task, a catch-up takes one and goes on only if it was fresh. A deferred
// boot stops there with 1 and leaves its new task for a later catch-up.
LRESULT QrnUserContext::SymaBoot_X(int type, bool catchup, bool defer) {
  if (symaWorker_ == nullptr) return 0;
  const char kind = KindLetter(type);
  // The registry call stands first so that it runs for a deferred boot too; with defer tested
  // first, no task would be recorded.
  if (!SetRegistryFlag(catchup, "boot", kind) || defer) return 1;
  HWND sink = FindContactSyncWindow();
  if (sink != nullptr) {
    if (PostMessageA(sink, kSymaBoot, 0, 0) != FALSE) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|SYMA| CX ==> OX |BOOT|sink %p|", static_cast<void*>(sink)));
      // Armed only after a successful post, so a boot that reached no window leaves SymaLog
      // silent.
      symaLogArmed_ = 1;
      SetRegistryFlag(true, "boot", kind);
      return 1;
    }
    TraceError("|SYMA| CX ==> OX |BOOT| post failed");
  } else {
    Trace(kTraceInfo, "|SYMA| CX ==> OX |BOOT| ignored (no sink)");
  }
  // The task is taken after a failure as well, so a later catch-up does not repeat this boot.
  SetRegistryFlag(true, "boot", kind);
  return 0;
}

LRESULT QrnUserContext::SymaOpen_X(int type, bool catchup) {
  if (symaWorker_ == nullptr) return 0;
  const char kind = KindLetter(type);
  // A direct open records no task; just a catch-up depends on one and returns 1 when there is none
  // to do.
  if (catchup && !SetRegistryFlag(true, "open", kind)) return 1;
  HRESULT hr = S_OK;
  AnsiStr failure;
  HWND sink = FindContactSyncWindow();
  if (sink == nullptr) {
    IDispatch* outlook = nullptr;
    // Creating Outlook's application object starts Outlook if needed, and its add-in opens the
    // window during that start. Hence the second search below.
    hr = CoCreateInstance(kOutlookApplication, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&outlook));
    if (FAILED(hr) || outlook == nullptr) {
      // Success without an object is turned into a failing code, so the logged message does not
      // carry S_OK.
      if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
      failure = GetText(664, AnsiStr("Unable to start Microsoft Outlook"));
    } else {
      sink = FindContactSyncWindow();
      if (sink == nullptr) {
        hr = E_FAIL;
        failure = GetText(665, AnsiStr("Microsoft Outlook extension not active"));
      }
    }
    if (sink != nullptr) {
      if (PostMessageA(sink, kSymaOpen, 0, 0) != FALSE) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|SYMA| CX ==> OX |OPEN|sink %p|", static_cast<void*>(sink)));
      } else {
        // The error is read before GetText, whose own calls could overwrite the thread's last
        // error.
        hr = HRESULT_FROM_WIN32(GetLastError());
        failure = GetText(666, AnsiStr("Unable to communicate with Microsoft Outlook extension"));
      }
    }
    // Held until after the post, because an Outlook started just for this call may close once its
    // last client lets go.
    if (outlook != nullptr) outlook->Release();
  } else if (PostMessageA(sink, kSymaOpen, 0, 0) != FALSE) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|SYMA| CX ==> OX |OPEN|sink %p|", static_cast<void*>(sink)));
  } else {
    hr = HRESULT_FROM_WIN32(GetLastError());
    failure = GetText(666, AnsiStr("Unable to communicate with Microsoft Outlook extension"));
  }
  // The message reaches the log only if an earlier boot armed it; this method does not arm it.
  if (failure.GetLen() != 0) SymaLog(KroBase::Annotate(failure, static_cast<int32_t>(hr)));
  SetRegistryFlag(true, "open", kind);
  return failure.GetLen() == 0 ? 1 : 0;
}

// Returns 1 whenever a worker is set, even if that worker is disabled and drops the value.
LRESULT QrnUserContext::SymaDownload_X(int, LPARAM value) {
  if (symaWorker_ == nullptr) return 0;
  Trace(kTraceInfo, "|SYMA| OX ==> CX | GET|");
  symaWorker_->StoreDownload(value);
  return 1;
}

LRESULT QrnUserContext::SymaUpload_X(int, LPARAM value) {
  if (symaWorker_ == nullptr) return 0;
  Trace(kTraceInfo, "|SYMA| OX ==> CX |DONE|");
  symaWorker_->StoreUpload(value);
  return 1;
}

// Bit 4 arms MoveLog and bit 1 ends the snooze, so flags 5 does both. The worker is triggered
// whatever the flags are.
LRESULT QrnUserContext::MapiMove_X(int flags) {
  if (moveWorker_ == nullptr) return 0;
  if ((flags & 4) != 0) moveLogArmed_ = 1;
  if ((flags & 1) != 0) {
    // Cleared before Trigger, so the woken thread does not find itself still snoozing.
    moveWorker_->SetSnoozing(false);
    Trace(kTraceInfo, "|MOVE| OX=>CX |work pending|");
  }
  // True means a thread was started; waking one that already runs gives no trace line.
  if (moveWorker_->Trigger()) Trace(kTraceInfo, "|MOVE| OX=>CX |thread started|");
  return 1;
}

}  // namespace CX
