// The application object: the program's own facts, the message pre-filter and the waits that keep
// messages flowing.
#include "qiv/gui/base/system/app.h"

#include <atomic>

#include "plat/clock.h"
#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/desktop.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/msgqueue.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/system/cmdline.h"
#include "qiv/gui/base/system/startorder_internal.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/system/thread.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

namespace {

// Set and read by the thread that runs the message loops, without a lock.
MessageHandler g_messageHandler = nullptr;
// Updated and read with relaxed ordering: the count itself is exact across threads, but it
// publishes no other data along with it.
std::atomic<long> g_lockCount{0};

// A batch leaves room for the message queue among the objects of one wait.
constexpr unsigned kThreadBatch = MAXIMUM_WAIT_OBJECTS - 1;

// Bounds of 0 and 0 mean no filtering; WM_PAINT for both lets just paint messages out of the queue
// and leaves other posted messages there in their order.
UINT FilterMin(bool allMessages) { return allMessages ? 0u : WM_PAINT; }
UINT FilterMax(bool allMessages) { return allMessages ? 0u : WM_PAINT; }
// The narrow mask still wakes for sent messages, because PeekMessage is where those reach their
// window procedure, whatever its range. Without that bit, another thread's SendMessage to a window
// of this thread would stay blocked for the whole wait.
DWORD WakeMask(bool allMessages) { return allMessages ? QS_ALLINPUT : (QS_POSTMESSAGE | QS_PAINT | QS_SENDMESSAGE); }

// The message has already left the queue, so a handler that returns true ends its life: neither
// the dialog step nor the window procedure sees it.
void TreatMessage(bool allMessages, MSG& message) {
  if (g_messageHandler != nullptr && g_messageHandler(allMessages, &message)) return;
  if (allMessages) {
    HWND active = GetActiveWindow();
    // Messages addressed to the active window itself skip dialog navigation; those for its child
    // controls go through it. A nonzero answer means the key was used up and must not be
    // dispatched a second time.
    if (active != nullptr && active != message.hwnd && FilterDialogMessage(active, &message) != 0) return;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

// Takes and treats every pending message; whether there was one.
bool TreatPending(bool allMessages) {
  // Callers use this to decide whether to give up the time slice, so it tells whether a message
  // was taken, not whether one was dispatched.
  bool any = false;
  MSG message;
  // Messages that get posted while others are being treated are picked up in the same run, since
  // the loop ends on an empty peek and not at a count taken beforehand.
  while (PeekMessageA(&message, nullptr, FilterMin(allMessages), FilterMax(allMessages), PM_REMOVE)) {
    any = true;
    TreatMessage(allMessages, message);
  }
  return any;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Condition

Condition::Condition(bool manualReset, bool signalled)
    : handle_(CreateEventW(nullptr, manualReset ? TRUE : FALSE, signalled ? TRUE : FALSE, nullptr)) {}

// A failed creation leaves null here, and the other methods then answer false instead of passing
// null on.
Condition::~Condition() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool Condition::Set() const { return handle_ != nullptr && SetEvent(handle_); }
bool Condition::Reset() const { return handle_ != nullptr && ResetEvent(handle_); }

// If a mutex of that name already exists, the system opens it and ignores initialOwner, so a
// caller who needs ownership must still call Lock.
Mutex::Mutex(const char* name, bool initialOwner) : handle_(nullptr) {
  if (name == nullptr || *name == 0) {
    handle_ = CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, nullptr);
    return;
  }
  const WideStr wide(name);
  // A name whose wide form is empty leaves the handle null. Creating a mutex anyway would give an
  // unnamed one that is shared with nobody.
  if (!wide.IsEmpty()) handle_ = CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, wide.GetStr());
}

Mutex::~Mutex() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool Mutex::Lock(unsigned milliseconds) const {
  if (handle_ == nullptr) return false;
  const DWORD result = WaitForSingleObject(handle_, milliseconds);
  // An abandoned mutex is owned by the caller just like a normal one, so it needs an Unlock too,
  // and the data it guards may have been left half changed.
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}
// Fails when the calling thread is not the owner. A thread that locked several times must unlock
// as often.
bool Mutex::Unlock() const { return handle_ != nullptr && ReleaseMutex(handle_); }

// The system refuses a negative initial count, a maximum below 1 or an initial count above the
// maximum; the handle is then null.
Semaphore::Semaphore(long initialCount, long maximumCount)
    : handle_(CreateSemaphoreW(nullptr, static_cast<LONG>(initialCount), static_cast<LONG>(maximumCount), nullptr)) {}

Semaphore::~Semaphore() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

// A release that would pass the maximum fails as a whole and leaves the count as it was.
bool Semaphore::Release(long count) const {
  return handle_ != nullptr && ReleaseSemaphore(handle_, static_cast<LONG>(count), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Messages

bool PumpMessage(bool allMessages, bool wait) {
  MSG message;
  return PumpMessage(allMessages, wait, message);
}

bool PumpMessage(bool allMessages, bool wait, MSG& taken) {
  taken = MSG{};
  // The two calls report WM_QUIT differently: GetMessage returns 0 for it, PeekMessage nonzero. A
  // polling caller therefore gets true for it and has to look at taken to recognise it.
  const BOOL got = wait ? GetMessageA(&taken, nullptr, FilterMin(allMessages), FilterMax(allMessages))
                        : PeekMessageA(&taken, nullptr, FilterMin(allMessages), FilterMax(allMessages), PM_REMOVE);
  // An error comes back as -1, which is nonzero, so it has to be sorted out before the result is
  // read as "a message was taken".
  if (got == -1) {
    taken = MSG{};
    return false;
  }
  if (got == 0) {
    // When waiting, 0 stands for WM_QUIT, so taken keeps it with the exit code in wParam.
    if (!wait) taken = MSG{};
    return false;
  }
  // The pre-filter receives a pointer to taken itself, so any change it makes is what gets
  // dispatched and what the caller sees.
  TreatMessage(allMessages, taken);
  return true;
}

int FilterDialogMessage(HWND window, MSG* message) {
  if (message == nullptr) return 0;
  if (message->message == WM_KEYDOWN && message->wParam == VK_TAB && GetKeyState(VK_CONTROL) < 0) {
    // Ctrl+Tab turns the pages of the tab control that holds the focus, before the dialog sees it.
    for (HWND tabs = message->hwnd; tabs != nullptr; tabs = GetParent(tabs)) {
      HWND parent = GetParent(tabs);
      // A window without a parent ends the climb: there would be nobody to receive the tab
      // control's notifications.
      if (parent == nullptr) break;
      // Window class names have at most 256 characters; the extra place is for the terminator.
      char16_t name[257] = {};
      if (GetClassNameW(tabs, name, 257) <= 0) continue;
      if (WideStr::Compare(name, u"SysTabControl32", true) != 0) continue;
      const auto count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
      const auto current = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
      // With a single page, or none selected, there is nothing to turn, but the key still counts
      // as handled so that the dialog does not move the focus with it.
      if (count <= 1 || current < 0) return 1;
      NMHDR header{};
      header.hwndFrom = tabs;
      header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(tabs));
      header.code = TCN_SELCHANGING;
      // The parent may veto leaving the current page by answering nonzero, for instance when its
      // input is not valid yet.
      if (SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) != 0) return 1;
      // Shift goes backwards, and both ends wrap: with 3 pages, page 2 goes on to 3 and so to 0,
      // and with Shift page 0 goes to -1 and so to 2.
      int next = GetKeyState(VK_SHIFT) < 0 ? current - 1 : current + 1;
      if (next < 0) next = count - 1;
      if (next >= count) next = 0;
      // TCM_SETCURSEL does not notify the parent by itself, which is why the two notifications are
      // sent by hand around it. Without the second one the tab would change but the parent would
      // not swap the page's contents.
      if (SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(next), 0) < 0) return 1;
      header.code = TCN_SELCHANGE;
      SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
      return 1;
    }
  }
  return IsDialogMessageA(window, message);
}

bool WaitWithMessages(bool allMessages, HANDLE handle, unsigned milliseconds) {
  if (handle == nullptr) return false;
  const DWORD start = milliseconds != INFINITE ? GetTickCount() : 0;
  DWORD remaining = milliseconds;
  for (;;) {
    // With one handle, WAIT_OBJECT_0 is the handle and WAIT_OBJECT_0 + 1 the message queue. If
    // both are ready the lower index is reported, so the object wins over pending messages.
    const DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, remaining, WakeMask(allMessages));
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return true;
    if (result != WAIT_OBJECT_0 + 1) return false;
    // A wake that brought no message to take yields the time slice; the alertable sleep also lets
    // queued asynchronous calls of this thread run.
    if (!TreatPending(allMessages)) SleepEx(0, TRUE);
    if (milliseconds != INFINITE) {
      // Time spent in message handlers counts against the limit: woken after 200 of 1000 ms, the
      // next wait gets 800. The unsigned difference stays right when the tick counter wraps: from
      // 0xFFFFFF00 to 0x100 it is 512.
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= milliseconds) return false;
      remaining = milliseconds - elapsed;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The program

AnsiStr App::GetName() { return GetModuleName(nullptr, false); }
AnsiStr App::GetPath() { return GetModulePath(nullptr); }
HINSTANCE App::GetHandle() { return GetModuleHandleA(nullptr); }
AnsiStr App::GetCommandLineA() { return AnsiStr(GetCommandLineW()); }

int App::GetArgCount() { return GetCmdLine().GetArgCount(); }
AnsiStr App::GetArg(int index) { return GetCmdLine().GetArg(index); }
int App::FindArg(const AnsiStr& name, unsigned n) { return GetCmdLine().FindArg(name, n); }
int App::FindArgEx(const AnsiStr& name, bool ignoreCase, unsigned n) { return GetCmdLine().FindArgEx(name, ignoreCase, n); }
int App::FindOpt(const AnsiStr& name, unsigned n) { return GetCmdLine().FindOpt(name, n); }
int App::FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n) { return GetCmdLine().FindOptEx(name, ignoreCase, n); }
AnsiStr App::FindOpt(const AnsiStr& name, const AnsiStr& def) { return GetCmdLine().FindOpt(name, def); }
AnsiStr App::FindOpt(const AnsiStr& name, unsigned n, const AnsiStr& def) { return GetCmdLine().FindOpt(name, n, def); }
AnsiStr App::FindOptEx(const AnsiStr& name, bool ignoreCase, const AnsiStr& def) {
  return GetCmdLine().FindOptEx(name, ignoreCase, def);
}
AnsiStr App::FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n, const AnsiStr& def) {
  return GetCmdLine().FindOptEx(name, ignoreCase, n, def);
}

void App::Lock(bool lock) {
  // Each true needs its own false later; the calls nest and may come from different threads.
  if (lock) g_lockCount.fetch_add(1, std::memory_order_relaxed);
  else g_lockCount.fetch_sub(1, std::memory_order_relaxed);
}
bool App::IsLocked() { return g_lockCount.load(std::memory_order_relaxed) > 0; }
long App::GetLockCount() { return g_lockCount.load(std::memory_order_relaxed); }

bool App::IsService() {
  // IsVisible is false for a program that declared itself a service.
  if (!System::IsVisible()) return true;
  // The desktop is opened just to see whether it can be, with the rights a program needs to show
  // windows and menus, and is closed again at once.
  HDESK desktop = OpenInputDesktop(0, FALSE,
                                   DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU |
                                       DESKTOP_ENUMERATE | DESKTOP_WRITEOBJECTS);
  if (desktop == nullptr) return true;
  CloseDesktop(desktop);
  return false;
}

// No destructors, exit handlers or buffered output are run or flushed.
void App::Terminate(int exitCode) { TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode)); }

MessageHandler App::SetMessageHandler(MessageHandler handler) {
  MessageHandler previous = g_messageHandler;
  g_messageHandler = handler;
  return previous;
}
MessageHandler App::GetMessageHandler() { return g_messageHandler; }

// ---------------------------------------------------------------------------------------------------
// Waits

void App::Wait(bool allMessages) {
  if (!TreatPending(allMessages)) SleepEx(0, TRUE);
}

void App::Wait(bool allMessages, unsigned milliseconds) {
  if (milliseconds != 0) {
    // The outcome is dropped on purpose: the wait ends when the time is up or when the
    // application's wait event is signalled, whichever comes first.
    WaitWithMessages(allMessages, GetAppWaitEvent(), milliseconds);
    return;
  }
  MSG message;
  if (PeekMessageA(&message, nullptr, FilterMin(allMessages), FilterMax(allMessages), PM_REMOVE))
    TreatMessage(allMessages, message);
}

bool App::Wait(bool allMessages, HANDLE handle) { return WaitWithMessages(allMessages, handle, INFINITE); }
bool App::Wait(bool allMessages, HANDLE handle, unsigned milliseconds) {
  return WaitWithMessages(allMessages, handle, milliseconds);
}
bool App::Wait(bool allMessages, const Condition& condition) {
  return WaitWithMessages(allMessages, condition.GetHandle(), INFINITE);
}
bool App::Wait(bool allMessages, const Condition& condition, unsigned milliseconds) {
  return WaitWithMessages(allMessages, condition.GetHandle(), milliseconds);
}
// A true result makes the calling thread the owner, so it must call Unlock afterwards.
bool App::Wait(bool allMessages, const Mutex& mutex) { return WaitWithMessages(allMessages, mutex.GetHandle(), INFINITE); }
bool App::Wait(bool allMessages, const Mutex& mutex, unsigned milliseconds) {
  return WaitWithMessages(allMessages, mutex.GetHandle(), milliseconds);
}
// A true result has taken one from the semaphore's count, as any successful wait on it does.
bool App::Wait(bool allMessages, const Semaphore& semaphore) {
  return WaitWithMessages(allMessages, semaphore.GetHandle(), INFINITE);
}
bool App::Wait(bool allMessages, const Semaphore& semaphore, unsigned milliseconds) {
  return WaitWithMessages(allMessages, semaphore.GetHandle(), milliseconds);
}
bool App::Wait(bool allMessages, const Thread& thread) {
  return WaitWithMessages(allMessages, thread.GetHandle(), INFINITE);
}
bool App::Wait(bool allMessages, const Thread& thread, unsigned milliseconds) {
  return WaitWithMessages(allMessages, thread.GetHandle(), milliseconds);
}

bool App::Wait(bool allMessages, unsigned count, Thread** threads) { return Wait(allMessages, count, threads, INFINITE); }

bool App::Wait(bool allMessages, unsigned count, Thread** threads, unsigned milliseconds) {
  if (count == 0) return true;
  if (threads == nullptr) return false;
  HANDLE batch[kThreadBatch];
  for (unsigned first = 0; first < count;) {
    // 70 threads make a batch of 63 and one of 7.
    unsigned size = count - first < kThreadBatch ? count - first : kThreadBatch;
    for (unsigned i = 0; i < size; ++i) {
      Thread* thread = threads[first + i];
      // Entries are checked when their batch begins, so a null in the second batch is reported
      // only after the first batch has ended.
      if (thread == nullptr || thread->GetHandle() == nullptr) return false;
      batch[i] = thread->GetHandle();
    }
    // Must happen before the loop below, which counts size down to 0.
    first += size;
    const DWORD start = milliseconds != INFINITE ? GetTickCount() : 0;
    while (size > 0) {
      DWORD remaining = INFINITE;
      if (milliseconds != INFINITE) {
        const DWORD elapsed = GetTickCount() - start;
        remaining = elapsed >= milliseconds ? 0 : milliseconds - elapsed;
      }
      // Waits for any one object, because waiting for all of them would also demand a message in
      // the queue before returning.
      const DWORD result = MsgWaitForMultipleObjects(size, batch, FALSE, remaining, WakeMask(allMessages));
      unsigned ended = size;
      if (result < WAIT_OBJECT_0 + size) ended = result - WAIT_OBJECT_0;
      else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + size) ended = result - WAIT_ABANDONED_0;
      if (ended < size) {
        // An ended thread's handle stays signalled and would satisfy every further wait at once,
        // so it is taken out and the rest close up.
        for (unsigned i = ended + 1; i < size; ++i) batch[i - 1] = batch[i];
        --size;
      } else if (result == WAIT_OBJECT_0 + size) {
        // Dispatched messages run program code here while the batch holds copied handles, so that
        // code must not destroy a thread being waited for.
        Wait(allMessages);
      } else {
        return false;
      }
    }
  }
  return true;
}

bool App::Wait(bool allMessages, unsigned timeout, unsigned interval, bool (*predicate)(void*), void* data) {
  if (predicate == nullptr) return false;
  if (timeout == 0) return predicate(data);
  // Taken before the first call, so that the predicate's own running time counts towards the
  // timeout.
  const DWORD start = GetTickCount();
  if (predicate(data)) return true;
  bool lastPass = false;
  for (;;) {
    if (lastPass) return false;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout) return false;
    if (interval > elapsed) interval -= elapsed;
    const DWORD remaining = timeout - elapsed;
    // A rest of at most a tenth of the interval is not worth another pass: with an interval of
    // 100, 10 ms or less ends the wait.
    if (remaining <= interval / 10) return false;
    DWORD time = interval;
    // The final pass is cut to the time left: timeout 250 and interval 100 give passes of 100, 100
    // and 50, and the predicate is asked once more after the last.
    if (remaining < interval) {
      time = remaining;
      lastPass = true;
    }
    Wait(allMessages, static_cast<unsigned>(time));
    if (predicate(data)) return true;
  }
}

}  // namespace QivGuiBase
