// The window manager inside a process: classes, the window tree, messages, painting, focus and
// timers. See plat/winuser.h.
//
// One lock guards every window and class of the process. No procedure is ever called under it:
// a call looks the window up by its handle, copies what it needs and lets go, so a procedure may
// destroy any window (its own included) and later lookups simply fail.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/waitable.h"
#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/draw.h"
#include "plat/error.h"
#include "plat/icon.h"
#include "plat/menu.h"
#include "plat/process.h"
#include "plat/screen.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "windows/controls_internal.h"
#include "windows/menu_internal.h"
#include "windows/queue_internal.h"
#include "windows/remote_internal.h"
#include "windows/session_internal.h"
#include "windows/snapshot_internal.h"

namespace QivPlat {
namespace {

// Sizes in pixels from which FrameInset builds a window's frame. HitTest and GetSystemMetrics use
// the same numbers; if they differed, a click would be taken for another part than the one the
// frame leaves room for.
constexpr int kBorder = 1;
constexpr int kDialogFrame = 3;
constexpr int kSizingFrame = 4;
constexpr int kCaption = 23;
constexpr int kClientEdge = 2;
constexpr int kScrollBar = 17;
constexpr size_t kMaxExtraBytes = 40;  // Windows' own limit is larger; the suite asks for 8 at most
// Most characters taken from a caller's title or text: 1,048,576. Longer text is cut there,
// because Length stops at the limit without looking for a terminator beyond it.
constexpr size_t kMaxText = 1u << 20;

// Raises the ASCII letters to capitals and leaves everything else as it is, so "Edit" and "EDIT"
// give one key while an accented letter matches only itself. Class and property names are compared
// in this form.
std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return folded;
}

bool IsAtomName(LPCWSTR name) { return IS_INTRESOURCE(name); }
// An atom given in place of a name is the low 16 bits of the pointer value. Call this only after
// IsAtomName said yes, because a real pointer would simply be cut.
ATOM AtomOf(LPCWSTR name) { return static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)); }

// Counts up to the terminator or the limit, whichever comes first, so text without a terminator is
// not read past the limit. The text itself must not be null.
size_t Length(LPCWSTR text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n]) ++n;
  return n;
}

// A registered class, owned by Manager::classes. Its windows hold bare pointers to it, so it may
// be deleted only while the count in windows is 0, which UnregisterClassW checks.
struct WindowClass {
  std::u16string name;  // as registered
  std::u16string key;   // folded
  ATOM atom = 0;
  WNDCLASSEXW info{};
  // Extra bytes shared by all windows of the class; the ones each window has for itself are in
  // Window::extra.
  std::vector<BYTE> extra;
  // Raised when CreateWindowExW enters a window into the tables and lowered by FreeWindowLocked.
  int windows = 0;
};

// One entry in a window's property list. The key is folded, and for an atom it is the atom's text,
// so both ways of naming a property meet in the same entry. The handle is only stored and given
// back.
struct Property {
  std::u16string key;
  HANDLE data;
};

// Belongs to the thread whose list holds it and is identified by window and id together. The due
// time moves on when its WM_TIMER is taken from the queue, not when the timer is merely looked at.
struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;  // nanoseconds on the layer's clock
};

// Everything known about one window of this process, owned by Manager::windows and used under the
// manager's lock. Links to other windows are handles and not pointers, so a window destroyed in
// the meantime is found missing instead of being followed into freed memory.
struct Window {
  HWND hwnd = nullptr;
  // The thread that created the window. Only this thread may destroy it or give it the focus, and
  // messages are carried to this thread to be handled.
  DWORD thread = 0;
  WindowClass* cls = nullptr;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // child windows only
  HWND owner = nullptr;   // top-level windows only
  HMENU menu = nullptr;   // the menu bar of a top-level window
  bool messageOnly = false;
  std::vector<HWND> children;  // front first
  RECT rect{};                 // in the parent's client coordinates (screen for top-level windows)
  RECT inset{};                // the client area's distances from the window's edges
  RECT normal{};               // the rectangle before a maximize or minimize
  std::u16string text;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  std::vector<Property> props;
  // Set at the start of Destroy. From then on a second Destroy returns at once, no child can be
  // created below the window, and NextToActivate passes it over.
  bool destroying = false;
  // Set just before the record is freed; FindLocked then answers as if the window were gone.
  bool ncDestroyed = false;
  // True once the session's table has an entry for the window. Changes of style, title and parent
  // are passed on to the table only while this is set.
  bool inShared = false;
  // Goes together with update: while it is set, update is one rectangle in client coordinates that
  // encloses all invalid parts.
  bool needsPaint = false;
  bool needsErase = false;
  RECT update{};
  HICON bigIcon = nullptr;    // WM_SETICON's; the window does not own them
  HICON smallIcon = nullptr;
};

// Input state kept for each thread separately, as on Windows: when one thread moves its focus or
// capture, the entries of the others stay as they are.
struct ThreadState {
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
};

// The state shared by all threads of the process. Functions with Locked in their name expect the
// caller to hold the lock. It is not recursive, so calling something that takes it, such as
// IsWindow or GetClientRect, while holding it would hang the thread.
struct Manager {
  std::mutex lock;
  std::vector<WindowClass*> classes;
  std::unordered_map<uintptr_t, Window*> windows;
  std::vector<HWND> topLevels;  // this process's, front first
  std::unordered_map<DWORD, ThreadState> threads;
  // The device contexts handed out and the window each was made for. The keys are plain numbers
  // counted up from nextContext.
  std::unordered_map<uintptr_t, HWND> contexts;
  uintptr_t nextContext = 0x00C10000;
  ATOM nextClassAtom = 0xC000;  // class atoms are the process's own: they never cross processes
  RECT screen{0, 0, 1920, 1080};
  POINT cursorPos{0, 0};
  HCURSOR cursor = nullptr;
  UINT wheelLines = 3;
  std::vector<UINT> beeps;
  // For each received handle the process it came from; ClaimHandleFromProcess takes an entry out
  // when it is claimed.
  std::unordered_map<uintptr_t, DWORD> receivedHandles;
  // Per thread; kept here rather than in thread-local storage, which is gone before the exit-time
  // clean-ups that destroy windows run.
  std::unordered_map<DWORD, std::vector<Timer>> timers;
};

// Never destroyed: windows may be used by threads that outlive static destruction.
Manager& M() {
  static Manager* manager = new Manager;
  return *manager;
}

// The calling thread's own list, created empty on first use. Another thread's timers cannot be
// reached through it.
std::vector<Timer>& TimersLocked() { return M().timers[GetCurrentThreadId()]; }

// The usual way from a handle to its record. The pointer is good only while the lock is held:
// after letting go, look the window up again, since a procedure that ran in between may have
// destroyed it.
Window* FindLocked(HWND hwnd) {
  auto found = M().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (found == M().windows.end() || found->second->ncDestroyed) return nullptr;
  return found->second;
}

// Frames of the messages being handled on this thread; a direct call pushes one without a sent
// message, naming this process as the sender, and a dispatched message names the process that posted it.
struct ServeFrame {
  SentMessage* sent;
  bool replied;
  ServeFrame* previous;
  DWORD sender = 0;
};
// The innermost message being handled on this thread. The frames live on the stacks of CallProcOf
// and DeliverSentMessage, which put the previous one back when the procedure returns.
thread_local ServeFrame* t_frame;
// The process that posted the message last taken from the queue. DispatchToWindow hands it on, so
// the handler can ask for it.
thread_local DWORD t_retrievedSender;
// Ids made for timers without a window are counted up from this value, so the first one is 0x7FF1.
thread_local UINT_PTR t_nextTimerId = 0x7FF0;

DWORD Self() { return GetCurrentThreadId(); }

// Distances from a window's edges to its client area, worked out from the styles. Only one frame
// counts, the sizing frame before the dialog frame before the border; caption, client edge and
// scroll bars are added to it. WS_CAPTION with WS_THICKFRAME gives left 4, top 4 + 23 = 27, right
// 4 and bottom 4; WS_VSCROLL makes the right 21.
RECT FrameInset(DWORD style, DWORD exStyle) {
  RECT in{};
  int frame = 0;
  if (style & WS_THICKFRAME) frame = kSizingFrame;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) frame = kDialogFrame;
  else if (style & WS_BORDER) frame = kBorder;
  in.left = in.right = in.top = in.bottom = frame;
  // WS_CAPTION is made of the bits of WS_BORDER and WS_DLGFRAME, so both have to be present.
  // Testing for any bit of it would give a caption to a window that has only a border.
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += kCaption;
  if (exStyle & WS_EX_CLIENTEDGE) {
    in.left += kClientEdge;
    in.right += kClientEdge;
    in.top += kClientEdge;
    in.bottom += kClientEdge;
  }
  if (style & WS_VSCROLL) in.right += kScrollBar;
  if (style & WS_HSCROLL) in.bottom += kScrollBar;
  return in;
}

// The screen position of a window's client origin (of the desktop's for null).
POINT ClientOriginLocked(HWND hwnd) {
  // Adds each level's position and inset on the way up. A frameless child at (10, 10) in a
  // top-level window at (100, 50) with an inset of 4 at the left and 27 at the top starts at (114,
  // 87). A parent in another process is not found here, and the sum ends below it.
  POINT origin{0, 0};
  for (Window* w = FindLocked(hwnd); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
    origin.x += w->rect.left + w->inset.left;
    origin.y += w->rect.top + w->inset.top;
    if (!w->parent) break;
  }
  return origin;
}

RECT ScreenRectLocked(Window* w) {
  POINT origin = w->parent ? ClientOriginLocked(w->parent) : POINT{0, 0};
  RECT r = w->rect;
  r.left += origin.x;
  r.right += origin.x;
  r.top += origin.y;
  r.bottom += origin.y;
  return r;
}

// The right and bottom edges do not belong to the rectangle, so of two windows standing side by
// side only one contains a point on their common edge.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// A window is seen only if it and every parent found in this process have WS_VISIBLE, so one
// hidden parent hides all that is below it whatever their own styles say.
bool VisibleLocked(Window* w) {
  while (w) {
    if (!(w->style & WS_VISIBLE)) return false;
    w = w->parent ? FindLocked(w->parent) : nullptr;
  }
  return true;
}

// This process's children of other processes' windows: siblings among themselves, front first.
std::vector<HWND>& EmbeddedLocked() {
  static std::vector<HWND>* embedded = new std::vector<HWND>;
  return *embedded;
}

// The list that holds a window's place in the order: its parent's children, the embedded windows
// if the parent is another process's, or this process's top-level windows. Message-only windows
// are in the last list too, which is why its readers check for them.
std::vector<HWND>& SiblingsLocked(Window* w) {
  if (w->parent) {
    if (Window* p = FindLocked(w->parent)) return p->children;
    return EmbeddedLocked();
  }
  return M().topLevels;
}

// A handle that is not in the list changes nothing, so callers need not look first.
void Unlink(std::vector<HWND>& list, HWND hwnd) { list.erase(std::remove(list.begin(), list.end(), hwnd), list.end()); }

// ---- calling procedures ----

LRESULT CallProcOf(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD sender = 0) {
  // Runs the window's procedure on the calling thread. The pointer is copied under the lock and
  // called after its release, because a procedure sends messages and asks about windows, and each
  // of these takes the lock again.
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    proc = w->proc;
  }
  // A window without a procedure of its own is served by the default handling, and no frame is
  // pushed for it.
  if (!proc) return DefWindowProcW(hwnd, message, wParam, lParam);
  // Linked to the frame before it, so nested calls unwind in order. There is no sent message in
  // this frame, so InSendMessage answers FALSE during a direct call, even if that call was made
  // while a sent message was being handled.
  ServeFrame frame{nullptr, false, t_frame, sender != 0 ? sender : static_cast<DWORD>(getpid())};
  t_frame = &frame;
  LRESULT result = proc(hwnd, message, wParam, lParam);
  t_frame = frame.previous;
  return result;
}

// A send from one thread of the process to another: the record lives until both sides are done.
class LocalSend final : public Waitable, public SentMessage {
 public:
  // Two references keep the record alive: the sender's, and the queue's, which Finish gives up. So
  // a sender whose time has run out can leave while the other thread is still at work on the
  // message.
  LocalSend() : Waitable(ObjectType::MessageQueue) {}
  bool IsSignalledForLocked(DWORD) const override { return done_; }
  bool AcquireLocked(DWORD) override { return false; }
  void Complete(LRESULT result) override { Finish(result, false); }
  void Abandon() override { Finish(0, true); }
  // Copies the result and the failure flag whether or not the send has ended; they mean something
  // only when this returns true.
  bool Done(LRESULT& result, bool& failed) {
    DispatcherLock lock;
    result = result_;
    failed = failed_;
    return done_;
  }

 private:
  // The result is stored and done_ set under one hold of the dispatcher's lock, so the sender
  // cannot see a finished send without its result. The reference is dropped last and outside the
  // lock, as that may delete the object.
  void Finish(LRESULT result, bool failed) {
    {
      DispatcherLock lock;
      result_ = result;
      failed_ = failed;
      done_ = true;
      SatisfyWaitersLocked();
    }
    Release();  // the queue's reference
  }
  bool done_ = false;
  bool failed_ = false;
  LRESULT result_ = 0;
};

// Queues the message for the window's thread and waits for the answer. True means *out holds the
// result. On false the last error is set and *out is left alone: the thread could not be reached,
// the send was abandoned, or the time ran out.
bool SendToOtherThread(HWND hwnd, DWORD thread, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                       LRESULT* out) {
  auto* send = new (std::nothrow) LocalSend;
  if (!send) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  send->hwnd = hwnd;
  send->message = message;
  send->wParam = wParam;
  send->lParam = lParam;
  send->senderPid = static_cast<DWORD>(getpid());
  send->senderTid = Self();
  send->AddRef();  // the queue's
  // When queueing fails nobody but this function knows the record, so both references have to be
  // dropped here.
  if (!QueueSentMessage(thread, send)) {
    send->Release();
    send->Release();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const uint64_t start = GetTickCount64();
  bool ok = false;
  for (;;) {
    // While it waits, this thread answers the messages sent to it. Without that, two threads
    // sending to each other, or a handler that sends back to its sender, would wait for ever.
    ServeSentMessages();
    LRESULT result;
    bool failed;
    if (send->Done(result, failed)) {
      if (failed) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      else *out = result;
      ok = !failed;
      break;
    }
    DWORD left = INFINITE;
    // The rest of the time is worked out anew in each round, because serving other messages uses
    // some of it: of 1000 ms with 300 spent 700 are left, and with 1000 or more spent none.
    if (timeout != INFINITE) {
      const uint64_t spent = GetTickCount64() - start;
      left = spent >= timeout ? 0 : static_cast<DWORD>(timeout - spent);
    }
    // A timeout counts only if the answer has not arrived in the meantime. If it has, the loop
    // goes round once more and picks it up.
    if (WaitForReplyOrSend(send, left) == WAIT_TIMEOUT && !send->Done(result, failed)) {
      // If the message could still be taken back, nobody will complete it, so the queue's
      // reference is dropped here. Otherwise the other thread already has it, and its Complete
      // drops that reference.
      if (WithdrawSentMessage(thread, send)) send->Release();
      SetLastError(ERROR_TIMEOUT);
      break;
    }
  }
  send->Release();
  return ok;
}

// A session request (show, activate) carried out by the window's own thread.
bool OperationOnThread(HWND hwnd, DWORD thread, int operation, WPARAM argument, LRESULT* out) {
  // Works like SendToOtherThread but carries an operation number in place of a message and waits
  // without a limit, still serving incoming sends. DeliverSentMessage recognises it by an
  // operation other than 0, so operation numbers must not be 0.
  auto* send = new (std::nothrow) LocalSend;
  if (!send) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  send->hwnd = hwnd;
  send->operation = operation;
  send->wParam = argument;
  send->senderPid = static_cast<DWORD>(getpid());
  send->senderTid = Self();
  send->AddRef();
  if (!QueueSentMessage(thread, send)) {
    send->Release();
    send->Release();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  bool failed = false;
  for (;;) {
    ServeSentMessages();
    if (send->Done(*out, failed)) break;
    WaitForReplyOrSend(send, INFINITE);
  }
  send->Release();
  return !failed;
}

// Chooses the way to a window by its owner: a direct call on this thread, the queue of another
// thread of the process, or the session for another process. The timeout matters only for the last
// two, as a direct call runs to its end. False means that no answer came.
bool SendAny(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, LRESULT* out) {
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* w = FindLocked(hwnd)) thread = w->thread;
  }
  if (thread == Self()) {
    *out = CallProcOf(hwnd, message, wParam, lParam);
    return true;
  }
  if (thread != 0) return SendToOtherThread(hwnd, thread, message, wParam, lParam, timeout, out);
  SessionWindow entry;
  // The session may still list a window of this process that is already gone here. That is an
  // invalid handle and not a foreign window, so the process id is compared as well.
  if (SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid()))
    return RemoteSend(entry, message, wParam, lParam, timeout, out);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// Waits without a limit and gives 0 when the send fails. A caller that must tell a failure from an
// answer of 0 has to use SendAny, as SetWindowTextW does.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  return SendAny(hwnd, message, wParam, lParam, INFINITE, &result) ? result : 0;
}

// ---- state changes that send messages ----

void ActivateLocal(HWND hwnd, WORD how);

// Climbs to the highest window of the tree within this process. For a window embedded in another
// process the climb ends at the last parent found here; an unknown handle gives null.
HWND RootOf(HWND hwnd) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  while (w && w->parent) {
    Window* p = FindLocked(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

// Moves the calling thread's focus; null takes it away. Returns the window that had it before the
// call, or null with the last error set if the window is unknown or belongs to another thread.
HWND SetFocusLocal(HWND hwnd) {
  const DWORD self = Self();
  HWND old;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (hwnd) {
      Window* w = FindLocked(hwnd);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->thread != self) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
    old = M().threads[self].focus;
  }
  if (old == hwnd) return old;
  // The focus belongs inside the active window, so its root is activated first. The default
  // handling of WM_ACTIVATE calls this function again for the root; that call finds the root
  // already active and goes no deeper.
  if (hwnd) {
    HWND root = RootOf(hwnd);
    bool active;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      active = M().threads[self].active == root;
    }
    if (!active) ActivateLocal(root, WA_ACTIVE);
  }
  // Activation may have moved the focus already; the caller learns where it was before the call.
  HWND current;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    current = M().threads[self].focus;
    // A WM_ACTIVATE handler may have put the focus just where it was wanted. Going on would send
    // WM_SETFOCUS a second time.
    if (current == hwnd) return old;
    // Recorded before the messages go out, so GetFocus already names the new window while the old
    // one handles WM_KILLFOCUS.
    M().threads[self].focus = hwnd;
  }
  if (current) Send(current, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(current), 0);
  return old;
}

// Makes a top-level window the thread's active one; null leaves none. The new state is recorded
// first, then the window is raised here and in the session, then the old window is told that it
// lost and the new one that it won. WM_ACTIVATEAPP is sent only when the thread passes from no
// active window to one or back.
void ActivateLocal(HWND hwnd, WORD how) {
  const DWORD self = Self();
  HWND old;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    ThreadState& state = M().threads[self];
    old = state.active;
    // Nothing was active and nothing is to become so. A window that is activated again does not
    // stop here: it still goes through the session calls and returns after them, without messages.
    if (old == hwnd && !hwnd) return;
    state.active = hwnd;
    if (hwnd) {
      Window* w = FindLocked(hwnd);
      if (w && !w->messageOnly) {
        Unlink(M().topLevels, hwnd);
        M().topLevels.insert(M().topLevels.begin(), hwnd);
      }
    }
  }
  if (hwnd) {
    // Already active in its thread, it may still have lost the session's foreground to another process.
    SessionRaise(hwnd);
    SessionSetForeground(hwnd);
  }
  if (old == hwnd) return;
  if (old) {
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
    if (!hwnd) Send(old, WM_ACTIVATEAPP, FALSE, 0);
  }
  if (hwnd) {
    if (!old) Send(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    Send(hwnd, WM_NCACTIVATE, TRUE, 0);
    Send(hwnd, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
  } else {
    // With no active window there is nothing that could hold the focus.
    SetFocusLocal(nullptr);
  }
}

// The next visible top-level window of the thread, to take over from one that hides or goes.
HWND NextToActivate(HWND leaving) {
  std::lock_guard<std::mutex> hold(M().lock);
  // The list is front first, so the foremost window of the thread that is visible, enabled and not
  // being destroyed takes over. Null means the thread has no such window and ends up with none
  // active.
  for (HWND h : M().topLevels) {
    Window* w = FindLocked(h);
    if (h != leaving && w && w->thread == Self() && !w->destroying && (w->style & WS_VISIBLE) &&
        !(w->style & WS_DISABLED))
      return h;
  }
  return nullptr;
}

// Adds a rectangle in client coordinates, or the whole client area for null, to what the window
// has to repaint. It is cut to the client area first; if nothing is left, neither the window nor
// its thread notices the call.
void Invalidate(HWND hwnd, const RECT* rect, bool erase) {
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) return;
    RECT client{0, 0, w->rect.right - w->rect.left - w->inset.left - w->inset.right,
                w->rect.bottom - w->rect.top - w->inset.top - w->inset.bottom};
    RECT r = rect ? *rect : client;
    r.left = std::max(r.left, client.left);
    r.top = std::max(r.top, client.top);
    r.right = std::min(r.right, client.right);
    r.bottom = std::min(r.bottom, client.bottom);
    if (r.left >= r.right || r.top >= r.bottom) return;
    // One rectangle stands for all invalid parts: {0, 0, 10, 10} joined with {50, 50, 60, 60}
    // becomes {0, 0, 60, 60}. More may be repainted than was asked for, but not less.
    if (w->needsPaint) {
      w->update.left = std::min(w->update.left, r.left);
      w->update.top = std::min(w->update.top, r.top);
      w->update.right = std::max(w->update.right, r.right);
      w->update.bottom = std::max(w->update.bottom, r.bottom);
    } else {
      w->update = r;
      w->needsPaint = true;
    }
    // An erase once asked for stays due until the area is painted or validated, even when later
    // calls ask for none.
    w->needsErase = w->needsErase || erase;
    thread = w->thread;
  }
  // No WM_PAINT is put into the queue. The woken thread finds needsPaint set when MakeUpMessage
  // looks, so many calls in a row end in one message.
  WakeThread(thread, QS_PAINT);
}

struct PosChange {
  HWND hwnd;
  HWND after;
  int x, y, cx, cy;
  UINT flags;
};

// The common path for moving, sizing, showing, hiding and reordering. It runs through
// WM_WINDOWPOSCHANGING, the change itself, WM_NCCALCSIZE for a new size or frame, the activation
// of a window that appears, WM_WINDOWPOSCHANGED, and the passing on of activation from one that
// hides. Handlers may destroy the window at each message, so it is looked up again before its
// record is touched.
bool ApplyWindowPos(PosChange change) {
  WINDOWPOS pos{change.hwnd, change.after, change.x, change.y, change.cx, change.cy, change.flags};
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(change.hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // What is not to change is filled in from the window. Handlers then see real numbers, and a
    // move alone keeps the size when the new rectangle is built from all four of them.
    if (pos.flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (pos.flags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  // The handler may alter pos. The steps below therefore take position, size, order and flags from
  // pos and no longer from change.
  Send(change.hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  bool sized = false;
  bool shown = false;
  bool hidden = false;
  bool topLevel = false;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(change.hwnd);
    if (!w) return false;
    topLevel = !w->parent;
    // A negative size counts as 0, so the right edge never lies to the left of the left edge, nor
    // the bottom above the top.
    const int cx = std::max(0, pos.cx);
    const int cy = std::max(0, pos.cy);
    sized = cx != w->rect.right - w->rect.left || cy != w->rect.bottom - w->rect.top;
    if (!(pos.flags & SWP_NOMOVE) || !(pos.flags & SWP_NOSIZE)) w->rect = RECT{pos.x, pos.y, pos.x + cx, pos.y + cy};
    if ((pos.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((pos.flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    if (!(pos.flags & SWP_NOZORDER)) {
      std::vector<HWND>& siblings = SiblingsLocked(w);
      // Taken out before the new place is looked for; otherwise the window would stand in the list
      // twice.
      Unlink(siblings, w->hwnd);
      if (pos.hwndInsertAfter == HWND_BOTTOM) siblings.push_back(w->hwnd);
      else if (pos.hwndInsertAfter == HWND_TOP || pos.hwndInsertAfter == HWND_TOPMOST ||
               pos.hwndInsertAfter == HWND_NOTOPMOST)
        siblings.insert(siblings.begin(), w->hwnd);
      else {
        // The window goes right behind the given one. If that is not among the siblings, it goes
        // to the front.
        auto at = std::find(siblings.begin(), siblings.end(), pos.hwndInsertAfter);
        siblings.insert(at == siblings.end() ? siblings.begin() : at + 1, w->hwnd);
      }
    }
    if (w->inShared && (shown || hidden)) SessionSetStyle(w->hwnd, w->style);
  }
  // Top-level windows have a second order across the whole session, and a move to the top has to
  // be repeated there. It is done after the lock is released.
  if (topLevel && !(pos.flags & SWP_NOZORDER) && (pos.hwndInsertAfter == HWND_TOP || pos.hwndInsertAfter == HWND_TOPMOST))
    SessionRaise(change.hwnd);
  // The client area depends on size and frame, so the window is asked for it again. In rgrc[0] the
  // window's rectangle goes in and the client area comes back, which is why r keeps a copy of what
  // was sent.
  if (sized || (pos.flags & SWP_FRAMECHANGED)) {
    RECT r;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(change.hwnd);
      if (!w) return false;
      r = w->rect;
    }
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = r;
    params.lppos = &pos;
    Send(change.hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* w = FindLocked(change.hwnd)) {
      // Kept as four distances and not as a rectangle, so a mere move needs no new calculation. A
      // window at {100, 100, 500, 400} that answers {104, 127, 496, 396} gets the inset {4, 27, 4,
      // 4}.
      const RECT inset{params.rgrc[0].left - r.left, params.rgrc[0].top - r.top, r.right - params.rgrc[0].right,
                       r.bottom - params.rgrc[0].bottom};
      // A new frame resizes the client area: its owner hears WM_SIZE as for a new size.
      if (inset.left != w->inset.left || inset.top != w->inset.top || inset.right != w->inset.right ||
          inset.bottom != w->inset.bottom)
        sized = true;
      w->inset = inset;
    }
  }
  if (sized || shown) Invalidate(change.hwnd, nullptr, true);
  // The default handling of WM_WINDOWPOSCHANGED sends WM_SIZE only when SWP_NOSIZE is absent, so
  // the flag has to go even if the caller gave it and only the frame changed.
  if (sized) pos.flags &= ~SWP_NOSIZE;
  // A window that comes into view is activated before it hears that its position changed.
  if (topLevel && shown && !(pos.flags & SWP_NOACTIVATE)) ActivateLocal(change.hwnd, WA_ACTIVE);
  Send(change.hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (topLevel && hidden) {
    bool wasActive;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      wasActive = M().threads[Self()].active == change.hwnd;
    }
    // A hidden window must not stay active. The next window of the thread takes over, and if there
    // is none, activation and focus end up empty.
    if (wasActive) ActivateLocal(NextToActivate(change.hwnd), WA_ACTIVE);
  }
  return true;
}

// Turns a show command into style bits, a target rectangle and one call of ApplyWindowPos. The
// return value says whether the window was visible before, not whether the call worked.
BOOL ShowLocal(HWND hwnd, int command) {
  // The default command comes from the way the process was started. If the start information gives
  // none, or gives SW_SHOWDEFAULT itself, SW_SHOWNORMAL is used, so the steps below have a
  // definite command to work with.
  if (command == SW_SHOWDEFAULT) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    command = (startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow != SW_SHOWDEFAULT
                  ? static_cast<int>(startup.wShowWindow)
                  : SW_SHOWNORMAL;
  }
  bool wasVisible;
  bool topLevel;
  DWORD style;
  RECT rect, normal;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = !w->parent;
    style = w->style;
    rect = w->rect;
    normal = w->normal;
  }
  if (command == SW_HIDE) {
    // A window that is already hidden hears nothing and changes nothing.
    if (!wasVisible) return FALSE;
    Send(hwnd, WM_SHOWWINDOW, FALSE, 0);
    ApplyWindowPos({hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE});
    return TRUE;
  }
  // Child windows are not activated, nor are windows shown by the commands that promise not to. A
  // window that was hidden gets activated within ApplyWindowPos; one that was visible passes no
  // such step there and is activated at the end of this method.
  const bool activate = topLevel && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                        command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE;
  UINT flags = SWP_SHOWWINDOW | SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE);
  PosChange change{hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0};
  int sizeKind = -1;
  const bool zoomed = (style & (WS_MAXIMIZE | WS_MINIMIZE)) != 0;
  if (command == SW_SHOWMAXIMIZED && !(style & WS_MAXIMIZE)) {
    RECT area;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      if (!w) return FALSE;
      // Only a window at its normal place saves its rectangle, here and in the minimize case
      // below. On the way from maximized to minimized the older one has to stay, or a restore
      // would bring back the maximized size.
      if (!zoomed) w->normal = w->rect;
      w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
      // A child fills the client area of its parent, so its area starts at (0, 0). A top-level
      // window, or a child whose parent is not found here, takes the whole virtual screen.
      if (w->parent) {
        Window* p = FindLocked(w->parent);
        area = p ? RECT{0, 0, p->rect.right - p->rect.left - p->inset.left - p->inset.right,
                        p->rect.bottom - p->rect.top - p->inset.top - p->inset.bottom}
                 : M().screen;
      } else {
        area = M().screen;
      }
    }
    change = {hwnd, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top, 0};
    sizeKind = SIZE_MAXIMIZED;
  } else if ((command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE) &&
             !(style & WS_MINIMIZE)) {
    {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      if (!w) return FALSE;
      if (!zoomed) w->normal = w->rect;
      w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
    }
    // A minimized window is parked far outside the screen at a small size. Its real rectangle
    // waits in normal until a restore.
    change = {hwnd, nullptr, -32000, -32000, 160, 28, 0};
    sizeKind = SIZE_MINIMIZED;
  } else if ((command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT) && zoomed) {
    {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      if (!w) return FALSE;
      w->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
    }
    change = {hwnd, nullptr, normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top, 0};
    sizeKind = SIZE_RESTORED;
  } else {
    // The window is only to be shown, where it is and as large as it is.
    flags |= SWP_NOMOVE | SWP_NOSIZE;
  }
  if (!wasVisible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
  change.flags = flags;
  ApplyWindowPos(change);
  (void)sizeKind;
  {
    // The maximize and minimize bits were changed outside ApplyWindowPos, which passes the style
    // to the session only when the visibility changed. So it is passed on once more here.
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (w && w->inShared) SessionSetStyle(hwnd, w->style);
  }
  if (activate && wasVisible) ActivateLocal(hwnd, WA_ACTIVE);
  return wasVisible ? TRUE : FALSE;
}

// ---- destruction ----

void CollectSubtreeLocked(Window* w, std::vector<HWND>& preorder) {
  // Puts a window before its children and goes through the whole tree below it. Read backwards,
  // the list has every child before its parent, which Destroy relies on.
  preorder.push_back(w->hwnd);
  for (HWND c : w->children)
    if (Window* child = FindLocked(c)) CollectSubtreeLocked(child, preorder);
}

// Takes the record out of the tables and deletes it. The caller must already have removed the
// handle from its sibling list. Device contexts still open for the window are forgotten as well,
// so WindowOfContext gives null for them.
void FreeWindowLocked(Window* w) {
  if (w->cls) --w->cls->windows;
  M().windows.erase(reinterpret_cast<uintptr_t>(w->hwnd));
  for (auto it = M().contexts.begin(); it != M().contexts.end();) {
    if (it->second == w->hwnd) it = M().contexts.erase(it);
    else ++it;
  }
  delete w;
}

// A window whose WM_NCCREATE refused hears only WM_NCDESTROY.
BOOL Destroy(HWND hwnd, bool refusedCreation = false) {
  // Takes a window and everything below it apart, on its own thread only. Owned windows go first;
  // then the window is hidden, activation passes on, the parent is told, focus and capture are
  // dropped. WM_DESTROY then runs from the top down, and WM_NCDESTROY together with the freeing
  // from the bottom up.
  const DWORD self = Self();
  std::vector<HWND> owned;
  bool child;
  bool notify;
  HWND parent;
  LONG_PTR id;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->thread != self) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler may call DestroyWindow for a window that is already going. It gets TRUE, and the
    // first call finishes the work.
    if (w->destroying) return TRUE;
    w->destroying = true;
    child = w->parent != nullptr;
    parent = w->parent;
    id = w->id;
    notify = child && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
    // Gathered under the lock and destroyed after its release, because Destroy takes the lock
    // itself and removes entries from the table being walked here.
    for (auto& [key, other] : M().windows)
      if (other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
  }
  for (HWND o : owned) Destroy(o);
  bool visible;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    visible = w && (w->style & WS_VISIBLE);
  }
  // Hiding by ApplyWindowPos lets handlers hear of it and passes activation on. The check that
  // follows catches a window that is still active, for example one that was active without being
  // visible.
  if (visible)
    ApplyWindowPos({hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE});
  {
    bool wasActive;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      wasActive = M().threads[self].active == hwnd;
    }
    if (wasActive) ActivateLocal(NextToActivate(hwnd), WA_ACTIVE);
  }
  if (notify) Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id), reinterpret_cast<LPARAM>(hwnd));
  std::vector<HWND> subtree;
  HWND focus = nullptr, capture = nullptr;
  {
    // Gathered only now, since the handlers that ran so far may have added or removed children.
    // Marking them all as going keeps a handler from destroying one of them separately while the
    // list is being worked through.
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (w) CollectSubtreeLocked(w, subtree);
    for (HWND h : subtree)
      if (Window* x = FindLocked(h)) x->destroying = true;
    ThreadState& state = M().threads[self];
    if (std::find(subtree.begin(), subtree.end(), state.focus) != subtree.end()) focus = state.focus;
    if (std::find(subtree.begin(), subtree.end(), state.capture) != subtree.end()) {
      capture = state.capture;
      state.capture = nullptr;
    }
  }
  // Done while the windows still exist, so the one that loses the focus can still hear
  // WM_KILLFOCUS.
  if (focus) SetFocusLocal(nullptr);
  if (capture) Send(capture, WM_CAPTURECHANGED, 0, 0);
  // Parents hear of their end before their children do, and are gone after them.
  if (!refusedCreation)
    for (HWND h : subtree) Send(h, WM_DESTROY, 0, 0);
  std::vector<HMENU> menus;
  for (auto h = subtree.rbegin(); h != subtree.rend(); ++h) {
    // The last message of a window, sent while its record can still be found. After it the timers,
    // the place among the siblings and the record go, and then the session's entry.
    Send(*h, WM_NCDESTROY, 0, 0);
    ForgetScrollBars(*h);
    bool shared = false;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      std::vector<Timer>& timers = TimersLocked();
      timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == *h; }),
                   timers.end());
      auto found = M().windows.find(reinterpret_cast<uintptr_t>(*h));
      if (found == M().windows.end()) continue;
      Window* w = found->second;
      w->ncDestroyed = true;
      shared = w->inShared;
      // Only gathered here. The menus are destroyed after the loop, when the windows are gone and
      // the lock is free.
      if (w->menu) menus.push_back(w->menu);
      if (w->parent) {
        if (Window* p = FindLocked(w->parent)) Unlink(p->children, *h);
        else Unlink(EmbeddedLocked(), *h);
      } else {
        Unlink(M().topLevels, *h);
      }
      FreeWindowLocked(w);
    }
    if (shared) SessionRemoveWindow(*h);
  }
  // A window's menu bar goes with it, as on Windows.
  for (HMENU m : menus) DestroyMenu(m);
  return TRUE;
}

// ---- hit testing ----

LRESULT HitTest(HWND hwnd, POINT p) {
  // Names the part of a window under a screen point, trying client area, frame, caption with its
  // buttons and scroll bars in this order. It uses only the stored rectangle, inset and styles and
  // sends no message.
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) return HTNOWHERE;
  RECT r = ScreenRectLocked(w);
  if (!Contains(r, p)) return HTNOWHERE;
  const RECT client{r.left + w->inset.left, r.top + w->inset.top, r.right - w->inset.right, r.bottom - w->inset.bottom};
  if (Contains(client, p)) return HTCLIENT;
  RECT frame0 = FrameInset(w->style & ~(WS_CAPTION & ~WS_BORDER & ~WS_DLGFRAME), w->exStyle);
  const int frame = (w->style & WS_THICKFRAME) ? kSizingFrame
                    : ((w->style & WS_DLGFRAME) || (w->exStyle & WS_EX_DLGMODALFRAME)) ? kDialogFrame
                    : (w->style & WS_BORDER) ? kBorder : 0;
  (void)frame0;
  const bool left = p.x < r.left + frame, right = p.x >= r.right - frame;
  const bool top = p.y < r.top + frame, bottom = p.y >= r.bottom - frame;
  if (left || right || top || bottom) {
    if (!(w->style & WS_THICKFRAME)) return HTBORDER;
    // Within 23 pixels of a corner an edge counts as the corner, so a frame only 4 pixels wide can
    // still be caught for sizing both ways. In a sizable window of 200 by 100 at (0, 0), the point
    // (10, 2) gives HTTOPLEFT and (100, 2) gives HTTOP.
    const int corner = kCaption;
    const bool nearTop = p.y < r.top + corner, nearBottom = p.y >= r.bottom - corner;
    const bool nearLeft = p.x < r.left + corner, nearRight = p.x >= r.right - corner;
    if (top) return nearLeft ? HTTOPLEFT : nearRight ? HTTOPRIGHT : HTTOP;
    if (bottom) return nearLeft ? HTBOTTOMLEFT : nearRight ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return nearTop ? HTTOPLEFT : nearBottom ? HTBOTTOMLEFT : HTLEFT;
    return nearTop ? HTTOPRIGHT : nearBottom ? HTBOTTOMRIGHT : HTRIGHT;
  }
  if ((w->style & WS_CAPTION) == WS_CAPTION && p.y < r.top + frame + kCaption) {
    // The buttons are counted from the right, each as wide as the caption is high. With a right
    // edge at 200 and a frame of 4, close begins at x 173, maximize at 150 and minimize at 127.
    // Without a maximize box the minimize button begins at 150.
    int x = r.right - frame;
    if (w->style & WS_SYSMENU) {
      if (p.x < r.left + frame + kCaption) return HTSYSMENU;
      if (p.x >= x - kCaption) return HTCLOSE;
      x -= kCaption;
      if (w->style & WS_MAXIMIZEBOX) {
        if (p.x >= x - kCaption) return HTMAXBUTTON;
        x -= kCaption;
      }
      if ((w->style & WS_MINIMIZEBOX) && p.x >= x - kCaption) return HTMINBUTTON;
    }
    return HTCAPTION;
  }
  if ((w->style & WS_VSCROLL) && p.x >= client.right) return HTVSCROLL;
  if ((w->style & WS_HSCROLL) && p.y >= client.bottom) return HTHSCROLL;
  return HTBORDER;
}

// The deepest visible, enabled window under the screen point among the list and their children.
HWND DeepestLocked(const std::vector<HWND>& list, POINT p) {
  // The list is front first, so the first visible window that contains the point covers those
  // behind it and ends the search. For a disabled child its parent is the answer, as the child
  // takes no mouse input.
  for (HWND h : list) {
    Window* w = FindLocked(h);
    if (!w || w->messageOnly || !(w->style & WS_VISIBLE)) continue;
    if (!Contains(ScreenRectLocked(w), p)) continue;
    if (w->style & WS_DISABLED) return w->parent ? w->parent : nullptr;
    HWND deeper = DeepestLocked(w->children, p);
    return deeper ? deeper : h;
  }
  return nullptr;
}

// ---- timers and painting made up by the queue ----

bool MatchesFilter(HWND msgWindow, HWND filter) {
  // A null filter lets everything through, -1 only messages without a window, and a window itself
  // and all below it. IsChild takes the manager's lock, so this must be called without holding it.
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return msgWindow == nullptr;
  if (msgWindow == filter) return true;
  return IsChild(filter, msgWindow) != FALSE;
}

// Both bounds at 0 mean no restriction, as in the message functions of Windows.
bool InRange(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

}  // namespace

// ---- what the queue asks of the window manager ----

bool MakeUpMessage(MSG* msg, HWND filter, UINT min, UINT max, bool remove) {
  // WM_PAINT and WM_TIMER are made here from the state of windows and timers at the moment the
  // queue asks for them; nothing was stored in the queue beforehand. Painting is looked at before
  // timers. False means that nothing is due.
  const DWORD self = Self();
  if (InRange(WM_PAINT, min, max)) {
    HWND paint = nullptr;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      for (auto& [key, w] : M().windows) {
        if (w->thread != self || w->ncDestroyed || !w->needsPaint || !VisibleLocked(w)) continue;
        paint = w->hwnd;
        break;
      }
    }
    // The window stays marked although its message is handed out. BeginPaint or ValidateRect has
    // to clear the mark, or the same window is offered again at the next request.
    if (paint && MatchesFilter(paint, filter)) {
      *msg = MSG{};
      msg->hwnd = paint;
      msg->message = WM_PAINT;
      msg->time = GetTickCount();
      GetCursorPos(&msg->pt);
      return true;
    }
  }
  if (InRange(WM_TIMER, min, max)) {
    std::vector<Timer> timers;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      // A copy is taken because MatchesFilter needs the lock. The pointer due leads into that
      // copy, so the real timer has to be found again by window and id before it is changed.
      timers = TimersLocked();
    }
    const uint64_t now = MonotonicNanoseconds();
    const Timer* due = nullptr;
    // Among the timers that are due the one waiting longest is served first, so a very short timer
    // cannot keep the others from their turn.
    for (const Timer& t : timers)
      if (t.due <= now && MatchesFilter(t.window, filter) && (!due || t.due < due->due)) due = &t;
    if (due) {
      *msg = MSG{};
      msg->hwnd = due->window;
      msg->message = WM_TIMER;
      msg->wParam = due->id;
      msg->lParam = reinterpret_cast<LPARAM>(due->proc);
      msg->time = GetTickCount();
      // Only taking the message moves the timer on; a mere look leaves it due. The next time
      // counts from now, so missed ticks are not made up: a 100 ms timer first asked about after
      // 350 ms gives one message and is due again 100 ms later.
      if (remove) {
        std::lock_guard<std::mutex> hold(M().lock);
        for (Timer& t : TimersLocked())
          if (t.window == due->window && t.id == due->id) t.due = now + static_cast<uint64_t>(t.elapse) * 1000000ull;
      }
      return true;
    }
  }
  return false;
}

// Tells how long the thread may sleep before a timer needs it: INFINITE without timers, 0 when one
// is already due.
DWORD MillisecondsToNextTimer() {
  uint64_t next = UINT64_MAX;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    for (const Timer& t : TimersLocked()) next = std::min(next, t.due);
  }
  if (next == UINT64_MAX) return INFINITE;
  const uint64_t now = MonotonicNanoseconds();
  if (next <= now) return 0;
  // Rounded up, or the wait would end just before the timer is due: 1,500,000 ns become 2 ms.
  // INFINITE is kept for having no timer, so a very long time is capped one below it.
  const uint64_t ms = (next - now + 999999) / 1000000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Hands a message taken from the queue to its window on the calling thread. A timer that was set
// with a procedure of its own goes to that procedure and does not reach the window.
LRESULT DispatchToWindow(const MSG* msg) {
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // Only a timer of this thread calls its procedure: a WM_TIMER posted by anyone else must not name
    // code to run.
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      for (const Timer& t : TimersLocked())
        if (t.window == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam) proc = t.proc;
    }
    if (proc) {
      proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
      return 0;
    }
    // No timer of this thread has that procedure. A message with a window goes on to the window,
    // which sees 0 in place of the procedure's address; one without a window has nowhere to go.
    if (!msg->hwnd) return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(msg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A procedure runs only on the thread of its window, so a message for another thread's window
    // is refused.
    if (w->thread != Self()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // The handler learns who posted the message, not this process that dispatches it.
  return CallProcOf(msg->hwnd, msg->message, msg->wParam, msg->message == WM_TIMER ? 0 : msg->lParam,
                    t_retrievedSender);
}

// Looks with find and not with the index operator, so that asking does not add an entry for a
// thread that has none.
HWND ActiveWindowOfThread() {
  std::lock_guard<std::mutex> hold(M().lock);
  auto found = M().threads.find(Self());
  return found == M().threads.end() ? nullptr : found->second.active;
}

void NoteRetrievedSender(DWORD processId) { t_retrievedSender = processId; }

// Runs on the receiving thread for a send taken from its queue. Each path has to end in just one
// Complete or Abandon, since that wakes the sender and gives up the queue's reference. If the
// handler called ReplyMessage, this has already happened.
void DeliverSentMessage(SentMessage* sent) {
  if (sent->operation != 0) {
    if (sent->operation >= kOperationPictureSize && sent->operation <= kOperationPictureInto)
      sent->Complete(PerformPictureOperation(sent->hwnd, sent->operation, sent->wParam, sent->senderPid));
    else
      sent->Complete(PerformOperation(sent->hwnd, sent->operation, sent->wParam));
    return;
  }
  WNDPROC proc = nullptr;
  bool exists;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(sent->hwnd);
    // The window may have been destroyed while the send waited in the queue. The sender is then
    // told of a failure and does not get a 0 that looks like an answer.
    exists = w && w->thread == Self();
    if (exists) proc = w->proc;
  }
  if (!exists) {
    sent->Abandon();
    return;
  }
  ServeFrame frame{sent, false, t_frame};
  t_frame = &frame;
  LRESULT result = proc ? proc(sent->hwnd, sent->message, sent->wParam, sent->lParam)
                        : DefWindowProcW(sent->hwnd, sent->message, sent->wParam, sent->lParam);
  t_frame = frame.previous;
  if (!frame.replied) sent->Complete(result);
}

// Expects the key as PropertyKey makes it. Null stands for an unknown window, for a missing
// property and for one that holds null.
HANDLE LocalGetProp(HWND hwnd, const std::u16string& key) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  for (const Property& p : w->props)
    if (p.key == key) return p.data;
  return nullptr;
}

// The window's thread, or 0 if this process has no such window; many functions below use it for
// that test alone. The lock is released on return, so the window may be gone by the time the
// answer is used.
DWORD LocalWindowThread(HWND hwnd) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  return w ? w->thread : 0;
}

// Brings a property name into the form it is stored in. An atom is replaced by its text, so a
// property set by name is found by atom and the other way round. False for null or an unknown
// atom; text is cut after 256 characters.
bool PropertyKey(LPCWSTR name, std::u16string& key) {
  if (!name) return false;
  if (IsAtomName(name)) {
    std::u16string text;
    if (!SessionAtomName(AtomOf(name), text)) return false;
    key = Fold(text);
    return true;
  }
  key = Fold(std::u16string_view(name, Length(name, 256)));
  return true;
}

// Carries out a request on the window's own thread and packs the answer into one number. The
// argument may come from another process, so the commands for relatives and ancestors are held
// against their upper bound before use. An operation not known here gives 0.
LRESULT PerformOperation(HWND hwnd, int operation, WPARAM argument) {
  if (operation == kOperationShow) return ShowWindow(hwnd, static_cast<int>(argument));
  if (operation == kOperationGetWindow)
    return reinterpret_cast<LRESULT>(argument <= GW_CHILD ? GetWindow(hwnd, static_cast<UINT>(argument)) : nullptr);
  if (operation == kOperationAncestor)
    return reinterpret_cast<LRESULT>(argument <= GA_ROOTOWNER ? GetAncestor(hwnd, static_cast<UINT>(argument)) : nullptr);
  if (operation == kOperationVisible) return IsWindowVisible(hwnd);
  if (operation == kOperationTop) return BringWindowToTop(hwnd);
  if (operation == kOperationFocus) {
    SetFocusLocal(hwnd);
    // Reports where the focus really is, because a handler may have sent it elsewhere. SetFocus in
    // the asking process turns a 0 into a refusal.
    return GetFocus() == hwnd;
  }
  if (operation == kOperationForeground) {
    ActivateLocal(RootOf(hwnd), WA_ACTIVE);
    return TRUE;
  }
  if (operation == kOperationClientSize) {
    RECT client{};
    // Failure is -1, which no packed size can be, as neither number is negative. Otherwise the
    // width is the low half and the height the high half: 640 by 480 becomes 480 * 2^32 + 640,
    // which GetClientRect on the other side takes apart.
    if (!GetClientRect(hwnd, &client)) return -1;
    return static_cast<LRESULT>((static_cast<uint64_t>(static_cast<uint32_t>(client.bottom)) << 32) |
                                static_cast<uint32_t>(client.right));
  }
  return 0;
}

// Brings an operation to the window's owner by the same three ways as SendAny does for messages:
// done at once on this thread, handed to another thread of the process, or sent to another
// process.
bool CallWindowOperation(HWND hwnd, int operation, WPARAM argument, LRESULT* result) {
  const DWORD thread = LocalWindowThread(hwnd);
  if (thread == Self()) {
    *result = PerformPictureOperation(hwnd, operation, argument, static_cast<DWORD>(getpid()));
    return true;
  }
  if (thread) return OperationOnThread(hwnd, thread, operation, argument, result);
  SessionWindow entry;
  if (SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid()))
    return RemoteOperationCall(entry, operation, argument, result);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// A handle noted again is put down to the latest process, as each handle has one entry.
void NoteReceivedHandle(HANDLE handle, DWORD processId) {
  std::lock_guard<std::mutex> hold(M().lock);
  M().receivedHandles[reinterpret_cast<uintptr_t>(handle)] = processId;
}

// True only if the handle was noted for just this process. The entry goes with the claim, so a
// second claim fails until the handle is noted again.
bool ClaimHandleFromProcess(HANDLE handle, DWORD processId) {
  std::lock_guard<std::mutex> hold(M().lock);
  auto found = M().receivedHandles.find(reinterpret_cast<uintptr_t>(handle));
  if (found == M().receivedHandles.end() || found->second != processId) return false;
  M().receivedHandles.erase(found);
  return true;
}

// Takes the menu out of every window that shows it, so none keeps the handle. The client areas are
// not worked out again here.
void ForgetMenuOfWindows(HMENU menu) {
  std::lock_guard<std::mutex> hold(M().lock);
  for (auto& [key, w] : M().windows)
    if (w->menu == menu) w->menu = nullptr;
}

namespace {
LRESULT CALLBACK DialogClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcW(hwnd, message, wParam, lParam);
}
}  // namespace

// Registers the dialog, menu and control classes once in the process. Creating a window and asking
// about a class call this first. RegisterClassExW must not, because it is itself called inside the
// call_once and would wait for its own end.
void EnsureBuiltInClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW dialog{};
    dialog.cbSize = sizeof dialog;
    dialog.style = CS_DBLCLKS | CS_GLOBALCLASS;
    dialog.lpfnWndProc = &DialogClassProc;
    // Dialogs keep their own data in the window's extra bytes, so the class has to reserve them
    // for each window.
    dialog.cbWndExtra = DLGWINDOWEXTRA;
    dialog.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    dialog.lpszClassName = u"#32770";
    RegisterClassExW(&dialog);
    WNDCLASSEXW menu{};
    menu.cbSize = sizeof menu;
    menu.style = CS_GLOBALCLASS;
    menu.lpfnWndProc = &MenuWindowProc;
    menu.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    menu.lpszClassName = u"#32768";
    RegisterClassExW(&menu);
    RegisterControlClasses();
  });
}

void SetVirtualScreen(const RECT& screen) {
  std::lock_guard<std::mutex> hold(M().lock);
  M().screen = screen;
}
RECT GetVirtualScreen() {
  std::lock_guard<std::mutex> hold(M().lock);
  return M().screen;
}
void SetWheelScrollLines(UINT lines) {
  std::lock_guard<std::mutex> hold(M().lock);
  M().wheelLines = lines;
}
std::vector<UINT> RecordedBeeps() {
  std::lock_guard<std::mutex> hold(M().lock);
  return M().beeps;
}
HWND WindowOfContext(HDC context) {
  std::lock_guard<std::mutex> hold(M().lock);
  auto found = M().contexts.find(reinterpret_cast<uintptr_t>(context));
  return found == M().contexts.end() ? nullptr : found->second;
}
DWORD MessageSenderProcess() {
  // The message handled innermost decides: a served send, else a dispatched post or a direct call.
  if (t_frame) return t_frame->sent ? t_frame->sent->senderPid : t_frame->sender;
  return t_retrievedSender;
}

// Helpers for input.cpp.
HWND FocusTarget() {
  // Where keys go: to the focus of the thread that owns the session's foreground window, or to
  // that window if the thread has no focus. When the foreground window is not one of this process,
  // the calling thread's focus or else its active window is taken.
  HWND foreground = SessionForeground();
  std::lock_guard<std::mutex> hold(M().lock);
  if (Window* w = FindLocked(foreground)) {
    const ThreadState& state = M().threads[w->thread];
    return state.focus ? state.focus : foreground;
  }
  const ThreadState& mine = M().threads[Self()];
  return mine.focus ? mine.focus : mine.active;
}
// A window that has captured the mouse gets it wherever the point lies and whichever thread of the
// process set the capture. Only without a capture does the position decide.
HWND MouseTarget(POINT p) {
  std::lock_guard<std::mutex> hold(M().lock);
  for (auto& [thread, state] : M().threads)
    if (state.capture && FindLocked(state.capture)) return state.capture;
  return DeepestLocked(M().topLevels, p);
}
bool ScreenToClientOf(HWND hwnd, POINT& p) {
  std::lock_guard<std::mutex> hold(M().lock);
  if (!FindLocked(hwnd)) return false;
  POINT origin = ClientOriginLocked(hwnd);
  p.x -= origin.x;
  p.y -= origin.y;
  return true;
}
// This and the accessors after ManagerLock reach into the manager's state without locking. The
// caller takes ManagerLock first and holds it for as long as it uses a reference from here.
POINT& CursorPosLocked() { return M().cursorPos; }
std::mutex& ManagerLock() { return M().lock; }
HCURSOR& CurrentCursorLocked() { return M().cursor; }
UINT WheelLinesLocked() { return M().wheelLines; }
void RecordBeepLocked(UINT type) { M().beeps.push_back(type); }

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// ---- classes ----

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  // The size is compared before other fields are read, as a struct of another size may have them
  // elsewhere. A class is defined by its text, so an atom in place of the name is refused.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
      static_cast<size_t>(wc->cbClsExtra) > kMaxExtraBytes || static_cast<size_t>(wc->cbWndExtra) > kMaxExtraBytes ||
      IsAtomName(wc->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // One character more than allowed is counted, so 257 shows that a name is too long while 256 is
  // still accepted.
  const size_t length = Length(wc->lpszClassName, 257);
  if (length == 0 || length > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* cls = new (std::nothrow) WindowClass;
  if (!cls) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  cls->name.assign(wc->lpszClassName, length);
  cls->key = Fold(cls->name);
  cls->info = *wc;
  // Both names point into the caller's memory, which need not last as long as the class. The class
  // name lives on in name, and the stored struct goes without.
  cls->info.lpszClassName = nullptr;
  cls->info.lpszMenuName = nullptr;
  cls->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  // The lookup for a duplicate and the insertion happen under one hold of the lock, so two threads
  // cannot both register the same name.
  std::lock_guard<std::mutex> hold(M().lock);
  for (WindowClass* c : M().classes) {
    if (c->key == cls->key) {
      delete cls;
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  // Atoms run from 0xC000 to 0xFFFF. The 16-bit counter then wraps to 0 and is put back to the
  // start, so 0 is not handed out and keeps meaning failure.
  cls->atom = M().nextClassAtom++;
  if (M().nextClassAtom == 0) M().nextClassAtom = 0xC000;
  M().classes.push_back(cls);
  return cls->atom;
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled in by position: the size, then the fields of the smaller struct in their order, then no
  // small icon. A change of the order would mix up fields without a word from the compiler where
  // the types agree.
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,   wc->lpfnWndProc,   wc->cbClsExtra,   wc->cbWndExtra,   wc->hInstance,
                 wc->hIcon,           wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

namespace {
// Finds a class by atom or by folded name; null if there is none. The pointer may be used only
// under the lock, unless a window already counted in windows keeps the class from being
// unregistered.
WindowClass* FindClassLocked(LPCWSTR name) {
  if (!name) return nullptr;
  if (IsAtomName(name)) {
    for (WindowClass* c : M().classes)
      if (c->atom == AtomOf(name)) return c;
    return nullptr;
  }
  const std::u16string key = Fold(std::u16string_view(name, Length(name, 257)));
  for (WindowClass* c : M().classes)
    if (c->key == key) return c;
  return nullptr;
}
}  // namespace

BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  (void)instance;
  std::lock_guard<std::mutex> hold(M().lock);
  WindowClass* cls = FindClassLocked(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  M().classes.erase(std::remove(M().classes.begin(), M().classes.end(), cls), M().classes.end());
  delete cls;
  return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW wc) {
  EnsureBuiltInClasses();
  (void)instance;
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(M().lock);
  WindowClass* cls = FindClassLocked(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = cls->info;
  wc->cbSize = sizeof(WNDCLASSEXW);
  // The stored struct has no name, so the caller gets back what it passed in, which may be an
  // atom.
  wc->lpszClassName = className;
  return cls->atom;
}

namespace {
// The session's entry of a window another process owns.
bool ForeignWindow(HWND hwnd, SessionWindow& entry) {
  return SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid());
}

// Asks the owner of another process's window; null with the last error when it cannot answer.
LRESULT AskOwner(const SessionWindow& entry, int operation, WPARAM argument) {
  LRESULT result = 0;
  return RemoteOperationCall(entry, operation, argument, &result) ? result : 0;
}

bool IsForeignWindow(HWND hwnd) {
  SessionWindow entry;
  return ForeignWindow(hwnd, entry);
}
}  // namespace

// Copies the name, cut to size - 1 characters and ended with 0: "Button" with a size of 4 gives
// "But" and the answer 3. For a window of another process the name comes from the session's table,
// and its owner is not asked.
int WINAPI GetClassNameW(HWND hwnd, LPWSTR name, int size) {
  std::u16string text;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (w) text = w->cls->name;
  }
  if (text.empty()) {
    SessionWindow entry;
    if (!SessionFind(hwnd, entry)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    text = entry.className;
  }
  if (!name || size <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  memcpy(name, text.data(), n * sizeof(char16_t));
  name[n] = 0;
  return static_cast<int>(n);
}

ULONG_PTR WINAPI GetClassLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(w->cls->info.hCursor);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(w->cls->info.hbrBackground);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(w->cls->info.lpfnWndProc);
    case GCL_STYLE: return w->cls->info.style;
    default:
      // A value must lie wholly within the class's extra bytes: where ULONG_PTR has 8 bytes and
      // the class has 8, index 0 is the only one that works. It is copied with memcpy because the
      // index need not be aligned.
      if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= w->cls->extra.size()) {
        ULONG_PTR value;
        memcpy(&value, w->cls->extra.data() + index, sizeof value);
        return value;
      }
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

ULONG_PTR WINAPI SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ULONG_PTR old = 0;
  WNDCLASSEXW& info = w->cls->info;
  switch (index) {
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(info.hCursor);
      info.hCursor = reinterpret_cast<HCURSOR>(value);
      return old;
    case GCLP_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(info.hbrBackground);
      info.hbrBackground = reinterpret_cast<HBRUSH>(value);
      return old;
    // Only windows created from now on get the new procedure, because each window copies it at
    // creation. Cursor and background are read from the class whenever they are needed, so
    // changing them affects existing windows at once.
    case GCLP_WNDPROC:
      old = reinterpret_cast<ULONG_PTR>(info.lpfnWndProc);
      info.lpfnWndProc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GCL_STYLE:
      old = info.style;
      info.style = static_cast<UINT>(value);
      return old;
    default:
      if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= w->cls->extra.size()) {
        memcpy(&old, w->cls->extra.data() + index, sizeof old);
        memcpy(w->cls->extra.data() + index, &value, sizeof value);
        return old;
      }
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// ---- creation ----

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // After the checks the record is made and entered in the tables and the session. Then come
  // WM_GETMINMAXINFO for framed windows, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE,
  // the notice to the parent, and the showing. From the first message on, handlers may destroy the
  // window, so it is looked up again by its handle.
  const DWORD self = Self();
  EnsureBuiltInClasses();
  // For a child this argument is its id and not a menu, so it is checked only for other windows. A
  // handle that names no menu leaves the window without one and does not stop the creation.
  const bool hasMenu = !(style & WS_CHILD) && menu && MenuExists(menu);
  // The thread must have a queue before it owns a window, or messages for the window would have
  // nowhere to go.
  if (!EnsureQueue()) return nullptr;
  const bool messageOnly = parent == HWND_MESSAGE;
  // HWND_MESSAGE is a marker and not a window, so it must not be looked up. The window lives on
  // without a parent; messageOnly keeps it out of the session's table and of hit tests. With
  // WS_CHILD it fails the next check.
  if (messageOnly) parent = nullptr;
  const bool child = (style & WS_CHILD) != 0;
  if (child && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  HWND hwnd = SessionNewHandle();
  if (!hwnd) return nullptr;
  auto* w = new (std::nothrow) Window;
  if (!w) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bool shared = false;
  std::u16string classNameText;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    WindowClass* cls = FindClassLocked(className);
    if (!cls) {
      delete w;
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window* p = parent ? FindLocked(parent) : nullptr;
    // A child of another process's window (a frame embedded in another program) stands below it;
    // only this process knows it among its parent's children.
    if (parent && !p && !(child && !messageOnly && IsForeignWindow(parent))) {
      delete w;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A window that is being destroyed takes no more children, since one added after Destroy has
    // listed the subtree would outlive its parent.
    if (p && p->destroying) {
      delete w;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    w->hwnd = hwnd;
    w->thread = self;
    w->cls = cls;
    w->proc = cls->info.lpfnWndProc;
    w->style = style & ~WS_VISIBLE;  // shown at the end, with the messages of showing
    w->exStyle = exStyle;
    w->messageOnly = messageOnly;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->info.cbWndExtra), 0);
    if (hasMenu) w->menu = menu;
    if (child) {
      w->parent = parent;
      // A child has an id where other windows have a menu; both come in by the same argument.
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (p) {
      // An owner is to be a top-level window. If a child is named as parent of a window without
      // WS_CHILD, the root above that child becomes the owner.
      Window* root = p;
      while (root->parent)
        if (Window* up = FindLocked(root->parent)) root = up;
        else break;
      w->owner = root->hwnd;
    }
    const bool overlapped = !child && !(style & WS_POPUP);
    const RECT screen = M().screen;
    // Only a window that is neither child nor popup gets a real default: 26 pixels in from the
    // screen's corner and three quarters of its size, so 1440 by 810 on 1920 by 1080. For others
    // the default is 0. A default x or width decides y or height too.
    if (x == CW_USEDEFAULT) {
      x = overlapped ? screen.left + 26 : 0;
      if (overlapped) y = screen.top + 26;
      else y = 0;
    }
    if (width == CW_USEDEFAULT) {
      width = overlapped ? (screen.right - screen.left) * 3 / 4 : 0;
      height = overlapped ? (screen.bottom - screen.top) * 3 / 4 : 0;
    }
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->normal = w->rect;
    // A first value from the styles alone, so that questions asked before WM_NCCALCSIZE get a
    // sensible client area. The window's own answer replaces it below.
    w->inset = FrameInset(style, exStyle);
    ++cls->windows;
    M().windows[reinterpret_cast<uintptr_t>(hwnd)] = w;
    // A new window starts in front of its siblings, whichever of the three lists it belongs to.
    if (p) p->children.insert(p->children.begin(), hwnd);
    else if (child) EmbeddedLocked().insert(EmbeddedLocked().begin(), hwnd);
    else M().topLevels.insert(M().topLevels.begin(), hwnd);
    shared = !child && !messageOnly;
    if (!messageOnly) classNameText = cls->name;
  }
  // Listening before the window is in the session's table: another process may find it at once and
  // send to it, and a send that finds no endpoint is refused as if the window were gone (a close sent
  // the moment a program's window appears was lost so).
  StartEndpoint();
  if (child && !messageOnly) {
    // Shared so that other processes can walk the window's children; a full table only hides it.
    if (SessionAddWindow(hwnd, self, style & ~WS_VISIBLE, classNameText, parent)) {
      std::lock_guard<std::mutex> hold(M().lock);
      if (Window* mine = FindLocked(hwnd)) mine->inShared = true;
    }
  }
  if (shared) {
    // Without a place in the session's table a top-level window cannot exist. None of the creation
    // messages has been sent yet, so it is unlinked and freed without WM_NCDESTROY.
    if (!SessionAddWindow(hwnd, self, style & ~WS_VISIBLE, classNameText)) {
      std::lock_guard<std::mutex> hold(M().lock);
      Unlink(M().topLevels, hwnd);
      w->ncDestroyed = true;
      FreeWindowLocked(w);
      return nullptr;
    }
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* mine = FindLocked(hwnd)) mine->inShared = true;
  }
  // In this struct the height stands before the width and y before x. The numbers are the ones
  // worked out above, while style is the caller's own and still has WS_VISIBLE although the record
  // does not.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName, className,
                   exStyle};
  if (!child && !(style & WS_POPUP) && (style & (WS_THICKFRAME | WS_CAPTION))) {
    MINMAXINFO info{};
    const RECT screen = GetVirtualScreen();
    info.ptMaxSize = POINT{screen.right - screen.left, screen.bottom - screen.top};
    info.ptMaxPosition = POINT{screen.left, screen.top};
    info.ptMinTrackSize = POINT{112, 27};
    info.ptMaxTrackSize = info.ptMaxSize;
    Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  }
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    Destroy(hwnd, true);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  RECT r;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* mine = FindLocked(hwnd);
    if (!mine) return nullptr;
    r = mine->rect;
  }
  NCCALCSIZE_PARAMS params{};
  params.rgrc[0] = r;
  // With FALSE the message carries one plain rectangle: the window's place goes in and the client
  // area comes back. The default handling reads it in the same way as the longer form.
  Send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&params.rgrc[0]));
  RECT client;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* mine = FindLocked(hwnd);
    if (!mine) return nullptr;
    mine->inset = RECT{params.rgrc[0].left - r.left, params.rgrc[0].top - r.top, r.right - params.rgrc[0].right,
                       r.bottom - params.rgrc[0].bottom};
    client = params.rgrc[0];
  }
  // Here -1 refuses the window, where WM_NCCREATE refuses with 0. The window has already accepted
  // WM_NCCREATE, so it goes through the whole of Destroy and hears WM_DESTROY as well.
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    Destroy(hwnd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Sent directly, because no WM_WINDOWPOSCHANGED has taken place from which the default handling
  // would derive them. A window of 1440 by 810 with caption and sizing frame hears a client size
  // of 1432 by 779.
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
  if (child && !(exStyle & WS_EX_NOPARENTNOTIFY))
    Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, reinterpret_cast<LONG_PTR>(menu)), reinterpret_cast<LPARAM>(hwnd));
  // Any of the handlers just called, the parent's included, may have destroyed the window.
  if (!IsWindow(hwnd)) return nullptr;
  if (style & WS_VISIBLE) ShowLocal(hwnd, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hwnd) { return Destroy(hwnd); }

BOOL WINAPI IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (FindLocked(hwnd)) return TRUE;
  }
  SessionWindow entry;
  return SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid()) ? TRUE : FALSE;
}

// Follows the parent links, so a window is not its own child and an owned window is no child of
// its owner. A parent in another process is still recognised, as the handles are compared before
// the next lookup.
BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = FindLocked(w->parent);
  }
  return FALSE;
}

HWND WINAPI GetParent(HWND hwnd) {
  // A lock that can be released early, so that it is not held while another process is asked.
  std::unique_lock<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    hold.unlock();
    SessionWindow entry;
    if (ForeignWindow(hwnd, entry)) {
      if (entry.parent) return entry.parent;
      return reinterpret_cast<HWND>(AskOwner(entry, kOperationGetWindow, GW_OWNER));
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w->parent ? w->parent : w->owner;
}

HWND WINAPI SetParent(HWND hwnd, HWND parent) {
  // Puts a child below another parent, in front of its new siblings, and returns the old parent.
  // The rectangle keeps its numbers, which now count from the new parent's client area, and no
  // message is sent.
  const bool foreign = parent && IsForeignWindow(parent);
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  Window* p = parent ? FindLocked(parent) : nullptr;
  if (w && w->parent && foreign) {
    // Into another process's window: that process learns of its new child from the session's table.
    HWND old = w->parent;
    Unlink(SiblingsLocked(w), hwnd);
    w->parent = parent;
    EmbeddedLocked().insert(EmbeddedLocked().begin(), hwnd);
    if (w->inShared) SessionSetParent(hwnd, parent);
    return old;
  }
  if (!w || (parent && !p) || !w->parent || !parent) {
    // Turning a child into a top-level window (or back) is not needed by the suite.
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A window must not come below itself or one of its descendants. Such a ring would make every
  // climb along the parents endless.
  for (Window* up = p; up; up = up->parent ? FindLocked(up->parent) : nullptr)
    if (up == w) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  HWND old = w->parent;
  Unlink(SiblingsLocked(w), hwnd);
  w->parent = parent;
  p->children.insert(p->children.begin(), hwnd);
  if (w->inShared) SessionSetParent(hwnd, parent);
  return old;
}

namespace {
// Top-level windows are siblings across the whole session, in its Z order.
// False when the session does not know the window.
bool SessionSibling(HWND hwnd, UINT command, HWND& sibling) {
  if (command == GW_HWNDNEXT || command == GW_HWNDPREV) return SessionNeighbour(hwnd, command == GW_HWNDNEXT, sibling);
  // First and last are the two ends of the whole session's list and do not depend on the window
  // asked about.
  std::vector<SessionWindow> all = ListSessionWindows();
  sibling = all.empty() ? nullptr : command == GW_HWNDFIRST ? all.front().window : all.back().window;
  return true;
}
}  // namespace

HWND WINAPI GetWindow(HWND hwnd, UINT command) {
  // Neighbours of a top-level window come from the session's order, which spans all processes.
  // Children and their neighbours come from this process's own lists, and for another process's
  // window the owner is asked.
  const bool sibling = command == GW_HWNDFIRST || command == GW_HWNDLAST || command == GW_HWNDNEXT ||
                       command == GW_HWNDPREV;
  bool topLevel = false;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    topLevel = w && !w->parent && !w->messageOnly;
  }
  HWND found = nullptr;
  if (sibling && topLevel && SessionSibling(hwnd, command, found)) return found;
  if (!LocalWindowThread(hwnd)) {
    // Another process's window, or a top-level one that was just destroyed. Only the owner knows a
    // window's children and the order among them.
    SessionWindow entry;
    if (ForeignWindow(hwnd, entry) && (entry.parent || !sibling)) {
      if (command > GW_CHILD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      return reinterpret_cast<HWND>(AskOwner(entry, kOperationGetWindow, command));
    }
    if (sibling && SessionSibling(hwnd, command, found)) return found;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_OWNER) return w->owner;
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  const std::vector<HWND>& siblings = SiblingsLocked(w);
  // If the window is in none of the lists, at is the end, and next and previous both come out as
  // null.
  auto at = std::find(siblings.begin(), siblings.end(), hwnd);
  switch (command) {
    case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT: return at == siblings.end() || at + 1 == siblings.end() ? nullptr : *(at + 1);
    case GW_HWNDPREV: return at == siblings.begin() || at == siblings.end() ? nullptr : *(at - 1);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
  std::unique_lock<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    hold.unlock();
    SessionWindow entry;
    if (!ForeignWindow(hwnd, entry) || flags < GA_PARENT || flags > GA_ROOTOWNER) return nullptr;
    // A foreign window without a parent needs no question for these flags: it has no parent and is
    // its own root. Only the chain of owners is known to its process alone.
    if (!entry.parent && flags != GA_ROOTOWNER) return flags == GA_PARENT ? nullptr : hwnd;
    return reinterpret_cast<HWND>(AskOwner(entry, kOperationAncestor, flags));
  }
  if (flags == GA_PARENT) return w->parent;
  while (w->parent)
    if (Window* up = FindLocked(w->parent)) w = up;
    else break;
  if (flags == GA_ROOTOWNER) {
    while (w->owner) {
      Window* up = FindLocked(w->owner);
      if (!up) break;
      w = up;
    }
  }
  return w->hwnd;
}

HWND WINAPI GetTopWindow(HWND hwnd) {
  if (!hwnd) {
    std::vector<SessionWindow> all = ListSessionWindows();
    return all.empty() ? nullptr : all.front().window;
  }
  return GetWindow(hwnd, GW_CHILD);
}

HWND WINAPI GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x10010)); }

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM param) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The list is made before the first call and no lock is held during the calls, so the callback
  // may create and destroy windows.
  for (const SessionWindow& w : ListSessionWindows())
    if (!callback(w.window, param)) return FALSE;
  return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param) {
  if (!callback) return FALSE;
  std::vector<HWND> all;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(parent);
    if (!w) return FALSE;
    std::vector<HWND> subtree;
    CollectSubtreeLocked(w, subtree);
    // The first entry is the parent itself and is left out; grandchildren and deeper windows stay
    // in. The callbacks run later and may destroy some of these windows, so each handle is tested
    // again before its call.
    all.assign(subtree.begin() + 1, subtree.end());
  }
  for (HWND h : all)
    if (IsWindow(h) && !callback(h, param)) return FALSE;
  return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM param) {
  if (!callback) return FALSE;
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    for (HWND h : M().topLevels)
      if (Window* w = FindLocked(h); w && w->thread == threadId) list.push_back(h);
  }
  for (HWND h : list)
    if (!callback(h, param)) return FALSE;
  // FALSE has two meanings: the callback stopped the walk, or the thread has no top-level windows
  // here.
  return list.empty() ? FALSE : TRUE;
}

// Finds the first window behind after, or from the front if that is null, whose class and title
// fit; a null for either fits all. Only one level is searched: the direct children of parent, or
// the session's top-level windows if parent is null or the desktop.
HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR windowName) {
  std::u16string classKey;
  if (className) {
    if (IsAtomName(className)) {
      std::lock_guard<std::mutex> hold(M().lock);
      WindowClass* cls = FindClassLocked(className);
      if (!cls) return nullptr;
      classKey = cls->key;
    } else {
      classKey = Fold(std::u16string_view(className, Length(className, 257)));
    }
  }
  std::u16string title;
  if (windowName) title.assign(windowName, Length(windowName, kMaxText));
  if (parent && parent != GetDesktopWindow()) {
    SessionWindow entry;
    if (!LocalWindowThread(parent) && ForeignWindow(parent, entry)) {
      // Another process's window: its owner's children in their order, then this process's own
      // windows embedded there.
      auto matches = [&](HWND h) {
        char16_t name[258];
        if (className) {
          const int n = GetClassNameW(h, name, 258);
          if (n <= 0 || Fold(std::u16string_view(name, static_cast<size_t>(n))) != classKey) return false;
        }
        if (windowName) {
          char16_t text[512];
          const int n = GetWindowTextW(h, text, 512);
          if (std::u16string_view(text, static_cast<size_t>(std::max(n, 0))) != title) return false;
        }
        return true;
      };
      // The mark runs on through both lists, so a search can continue from one of the owner's
      // children into the embedded windows. If after is in neither list, the search finds nothing.
      bool started = after == nullptr;
      for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (!started) {
          started = h == after;
          continue;
        }
        if (matches(h)) return h;
      }
      std::vector<HWND> embedded;
      {
        std::lock_guard<std::mutex> hold(M().lock);
        for (HWND h : EmbeddedLocked())
          if (Window* c = FindLocked(h); c && c->parent == parent) embedded.push_back(h);
      }
      for (HWND h : embedded) {
        if (!started) {
          started = h == after;
          continue;
        }
        if (matches(h)) return h;
      }
      return nullptr;
    }
    std::vector<HWND> children;
    {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* p = FindLocked(parent);
      if (!p) return nullptr;
      bool started = after == nullptr;
      for (HWND h : p->children) {
        if (!started) {
          started = h == after;
          continue;
        }
        Window* c = FindLocked(h);
        // Compares the stored text and sends no WM_GETTEXT, since no procedure may run while the
        // lock is held. A procedure that answers WM_GETTEXT in its own way is not asked.
        if (c && (!className || c->cls->key == classKey) && (!windowName || c->text == title)) return h;
      }
    }
    return nullptr;
  }
  bool started = after == nullptr;
  for (const SessionWindow& w : ListSessionWindows()) {
    if (!started) {
      started = w.window == after;
      continue;
    }
    if ((!className || Fold(w.className) == classKey) && (!windowName || w.title == title)) return w.window;
  }
  return nullptr;
}

HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  return FindWindowExW(nullptr, nullptr, className, windowName);
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* w = FindLocked(hwnd)) {
      if (processId) *processId = static_cast<DWORD>(getpid());
      return w->thread;
    }
  }
  SessionWindow entry;
  if (SessionFind(hwnd, entry)) {
    if (processId) *processId = entry.processId;
    return entry.threadId;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

// ---- window longs ----

LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (w) {
      switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
        case GWLP_ID: return w->id;
        // Goes through the signed 32-bit type, so a style with the top bit set, such as WS_POPUP,
        // comes back negative in a wider LONG_PTR. Compare it after casting back to DWORD.
        case GWL_STYLE: return static_cast<LONG>(w->style);
        case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
        case GWLP_USERDATA: return w->userData;
        default:
          if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
            LONG_PTR value;
            memcpy(&value, w->extra.data() + index, sizeof value);
            return value;
          }
          SetLastError(ERROR_INVALID_INDEX);
          return 0;
      }
    }
  }
  SessionWindow entry;
  if (SessionFind(hwnd, entry)) {
    // For a window of another process only the style can be answered, from the session's table.
    // The other values are refused.
    if (index == GWL_STYLE) return static_cast<LONG>(entry.style);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SessionWindow entry;
    SetLastError(SessionFind(hwnd, entry) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  // An old value of 0 is also what a failure returns. The last error is cleared, so the caller can
  // tell the two apart.
  SetLastError(ERROR_SUCCESS);
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // The old procedure goes back to the caller, so that the new one can pass messages on to it
      // with CallWindowProcW. The next message already uses the new one.
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
      // Sets the owner of a top-level window. A child keeps its parent, which only SetParent
      // changes, and just gets the old value reported.
      if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      // Only the bits change: no message is sent and nothing is repainted. The client area follows
      // a new frame only when SetWindowPos is called with SWP_FRAMECHANGED or the size changes.
      w->style = static_cast<DWORD>(value);
      if (w->inShared) SessionSetStyle(hwnd, w->style);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    default:
      if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        memcpy(&old, w->extra.data() + index, sizeof old);
        memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
      }
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Extra bytes are read as four bytes, so with 8 of them index 4 works here, while
// GetWindowLongPtrW refuses it where LONG_PTR has 8 bytes. Negative indexes go to that function
// and the answer is cut to 32 bits, which is too narrow for a 64-bit pointer.
LONG WINAPI GetWindowLongW(HWND hwnd, int index) {
  if (index >= 0) {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG value;
    memcpy(&value, w->extra.data() + index, sizeof value);
    return value;
  }
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

LONG WINAPI SetWindowLongW(HWND hwnd, int index, LONG value) {
  if (index >= 0) {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG old;
    memcpy(&old, w->extra.data() + index, sizeof old);
    memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

// ---- messages ----

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

LRESULT WINAPI SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Send(hwnd, message, wParam, lParam);
}
LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Send(hwnd, message, wParam, lParam);
}

LRESULT WINAPI SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                   PDWORD_PTR result) {
  (void)flags;
  LRESULT value = 0;
  // INFINITE would mean no limit to SendAny, so it is lowered by one and the call keeps a limit.
  // The result is stored only when an answer came.
  if (!SendAny(hwnd, message, wParam, lParam, timeout == INFINITE ? INFINITE - 1 : timeout, &value)) return 0;
  if (result) *result = static_cast<DWORD_PTR>(value);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL WINAPI SendNotifyMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // On the window's own thread this is a direct call that has ended on return. For any other
  // window the message is posted and the caller does not wait for it.
  DWORD thread = LocalWindowThread(hwnd);
  if (thread == Self()) {
    CallProcOf(hwnd, message, wParam, lParam);
    return TRUE;
  }
  return PostMessageW(hwnd, message, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes into the calling thread's own queue.
  if (!hwnd) return PostThreadMessageW(Self(), message, wParam, lParam);
  DWORD thread = LocalWindowThread(hwnd);
  if (thread) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    GetCursorPos(&msg.pt);
    // This process is noted as the poster, so the handler learns it from MessageSenderProcess when
    // the message is dispatched later.
    if (!PostToThread(thread, msg, static_cast<DWORD>(getpid()))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    return TRUE;
  }
  SessionWindow entry;
  if (SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid()))
    return RemotePost(entry, message, wParam, lParam) ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}
BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(hwnd, message, wParam, lParam);
}

BOOL WINAPI ReplyMessage(LRESULT result) {
  ServeFrame* frame = t_frame;
  // Works only once and only while a message sent from another thread or process is being handled.
  // The sender goes on right away and the handler runs to its end; the mark keeps
  // DeliverSentMessage from completing the send a second time.
  if (!frame || !frame->sent || frame->replied) return FALSE;
  frame->replied = true;
  frame->sent->Complete(result);
  return TRUE;
}

BOOL WINAPI InSendMessage() { return t_frame && t_frame->sent ? TRUE : FALSE; }

DWORD WINAPI InSendMessageEx(LPVOID reserved) {
  (void)reserved;
  if (!t_frame || !t_frame->sent) return ISMEX_NOSEND;
  // A direct call within the same thread also has a frame, but no sent message in it, so it was
  // already answered with ISMEX_NOSEND.
  return ISMEX_SEND | (t_frame->replied ? ISMEX_REPLIED : 0);
}

// ---- the default procedure ----

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // What a window does with messages its procedure does not take. Other parts rely on it: a
  // procedure that keeps WM_NCCREATE to itself gets no title stored, and one that keeps
  // WM_WINDOWPOSCHANGED to itself hears neither WM_MOVE nor WM_SIZE.
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName && !IsAtomName(cs->lpszName)) {
        std::u16string text(cs->lpszName, Length(cs->lpszName, kMaxText));
        bool shared = false;
        {
          std::lock_guard<std::mutex> hold(M().lock);
          Window* w = FindLocked(hwnd);
          if (!w) return FALSE;
          w->text = text;
          shared = w->inShared;
        }
        if (shared) SessionSetTitle(hwnd, text);
      }
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      if (!w || !lParam) return 0;
      RECT* r = reinterpret_cast<RECT*>(lParam);  // the first rectangle either way
      const RECT in = FrameInset(w->style, w->exStyle);
      r->left += in.left;
      r->top += in.top;
      if (w->menu && !(w->style & WS_CHILD)) r->top += kMenuBarHeight;
      // A window smaller than its frame gets an empty client area and not one turned inside out: 6
      // pixels wide with 4 on each side, left is 4 and right would be 2, so right becomes 4.
      r->right = std::max(r->left, r->right - in.right);
      r->bottom = std::max(r->top, r->bottom - in.bottom);
      return 0;
    }
    case WM_NCHITTEST: return HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      HCURSOR classCursor = nullptr;
      {
        std::lock_guard<std::mutex> hold(M().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return FALSE;
        if (w->parent) parent = w->parent;
        classCursor = w->cls->info.hCursor;
      }
      const short hit = static_cast<short>(LOWORD(lParam));
      // A click on nothing beeps once, from the window it was on, whatever its parents say.
      if (hit == HTERROR) {
        const WORD mouse = HIWORD(lParam);
        if (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN) MessageBeep(0);
        return FALSE;
      }
      if (parent && Send(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (hit == HTCLIENT) {
        if (!classCursor) return FALSE;
        SetCursor(classCursor);
        return TRUE;
      }
      LPCWSTR shape = IDC_ARROW;
      switch (hit) {
        case HTLEFT: case HTRIGHT: shape = IDC_SIZEWE; break;
        case HTTOP: case HTBOTTOM: shape = IDC_SIZENS; break;
        case HTTOPLEFT: case HTBOTTOMRIGHT: shape = IDC_SIZENWSE; break;
        case HTTOPRIGHT: case HTBOTTOMLEFT: shape = IDC_SIZENESW; break;
        default: break;
      }
      SetCursor(LoadCursorW(nullptr, shape));
      return TRUE;
    }
    case WM_SETTEXT: {
      std::u16string text;
      if (lParam) {
        auto* s = reinterpret_cast<LPCWSTR>(lParam);
        text.assign(s, Length(s, kMaxText));
      }
      bool shared;
      {
        std::lock_guard<std::mutex> hold(M().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return FALSE;
        w->text = text;
        shared = w->inShared;
      }
      if (shared) SessionSetTitle(hwnd, text);
      return TRUE;
    }
    // The window's own icons (ICON_BIG, any other the small one): the caller keeps them.
    case WM_SETICON: {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      if (!w) return 0;
      HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
      HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      if (!w) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->bigIcon : w->smallIcon);
    }
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      if (!w) return 0;
      // The count in wParam includes the terminator, so one place is kept for it. A count of 0 was
      // turned away above, or the subtraction would wrap to a huge number.
      const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      memcpy(out, w->text.data(), n * sizeof(char16_t));
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> hold(M().lock);
      Window* w = FindLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      RECT client{}, rect{};
      DWORD style = 0;
      {
        std::lock_guard<std::mutex> hold(M().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        rect = w->rect;
        client = RECT{rect.left + w->inset.left, rect.top + w->inset.top, rect.right - w->inset.right,
                      rect.bottom - w->inset.bottom};
        style = w->style;
      }
      (void)rect;
      // Where WM_MOVE and WM_SIZE come from once the window exists. Both speak of the client area:
      // its corner in the parent's coordinates, and its width and height.
      if (pos && !(pos->flags & SWP_NOMOVE)) Send(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
      if (pos && !(pos->flags & SWP_NOSIZE)) {
        const WPARAM kind = (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : (style & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED;
        Send(hwnd, WM_SIZE, kind, MAKELPARAM(client.right - client.left, client.bottom - client.top));
      }
      return 0;
    }
    case WM_ACTIVATE:
      // A window that becomes active takes the focus itself unless it is minimized. A procedure
      // that wants the focus in a child has to handle this message and set it there.
      if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd)) SetFocusLocal(hwnd);
      return 0;
    case WM_NCACTIVATE: return TRUE;
    case WM_MOUSEACTIVATE: {
      HWND parent = nullptr;
      {
        std::lock_guard<std::mutex> hold(M().lock);
        Window* w = FindLocked(hwnd);
        if (w) parent = w->parent;
      }
      if (parent) {
        // The parent decides first. Only if it answers 0 is the choice made here, which is to
        // activate.
        LRESULT r = Send(parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_MOUSEWHEEL: {
      // The wheel climbs from parent to parent until a procedure keeps the message. At the root
      // there is no parent, and the climb ends with 0.
      HWND parent = GetAncestor(hwnd, GA_PARENT);
      return parent ? Send(parent, message, wParam, lParam) : 0;
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command for itself, so they are masked off before
      // the comparison.
      switch (wParam & 0xFFF0u) {
        case SC_CLOSE: Send(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        default: return 0;
      }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Painting nothing still has to clear the update area. Without this pair of calls
      // MakeUpMessage would make WM_PAINT for the window again and again.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      {
        std::lock_guard<std::mutex> hold(M().lock);
        Window* w = FindLocked(hwnd);
        if (w) background = w->cls->info.hbrBackground;
      }
      // The 0 says that nothing was erased; when an erase was due, BeginPaint then leaves fErase
      // set, and the painter has to fill the background itself.
      if (!background) return 0;
      RECT client{};
      GetClientRect(hwnd, &client);
      if (wParam) FillRect(reinterpret_cast<HDC>(wParam), &client, background);
      return 1;
    }
    case WM_PRINT: return DefaultPrint(hwnd, reinterpret_cast<HDC>(wParam), static_cast<DWORD>(lParam));
    case WM_PRINTCLIENT: return DefaultPrintClient(hwnd, reinterpret_cast<HDC>(wParam));
    case WM_QUERYENDSESSION: return TRUE;
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_COPYDATA: return 0;
    default: return 0;
  }
}

// ---- text ----

BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
  LRESULT result = 0;
  if (!SendAny(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), INFINITE, &result)) return FALSE;
  return result ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND hwnd, LPWSTR text, int size) {
  if (!text || size <= 0) return 0;
  text[0] = 0;
  // A window of this process is asked by message, so its procedure can give a text of its own. For
  // one of another process the title in the session's table is used, and its owner need not
  // answer.
  if (LocalWindowThread(hwnd)) return static_cast<int>(Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
  SessionWindow entry;
  if (!SessionFind(hwnd, entry)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const size_t n = std::min(entry.title.size(), static_cast<size_t>(size - 1));
  memcpy(text, entry.title.data(), n * sizeof(char16_t));
  text[n] = 0;
  return static_cast<int>(n);
}

int WINAPI GetWindowTextLengthW(HWND hwnd) {
  if (LocalWindowThread(hwnd)) return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
  SessionWindow entry;
  if (!SessionFind(hwnd, entry)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(entry.title.size());
}

// ---- showing and enabling ----

BOOL WINAPI ShowWindow(HWND hwnd, int command) {
  // Showing sends messages and moves the activation of a thread, so it is handed to the window's
  // own thread, in this process or in another. The caller waits for the earlier visibility that
  // comes back.
  const DWORD thread = LocalWindowThread(hwnd);
  if (thread == Self()) return ShowLocal(hwnd, command);
  if (thread) {
    LRESULT result = 0;
    return OperationOnThread(hwnd, thread, kOperationShow, static_cast<WPARAM>(command), &result)
               ? static_cast<BOOL>(result)
               : FALSE;
  }
  SessionWindow entry;
  if (SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid())) {
    LRESULT result = 0;
    return RemoteOperationCall(entry, kOperationShow, static_cast<WPARAM>(command), &result) ? static_cast<BOOL>(result)
                                                                                           : FALSE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* w = FindLocked(hwnd)) return VisibleLocked(w) ? TRUE : FALSE;
  }
  SessionWindow entry;
  if (!SessionFind(hwnd, entry) || !(entry.style & WS_VISIBLE)) return FALSE;
  // A child is seen only while its parents are.
  if (entry.parent && entry.processId != static_cast<DWORD>(getpid()))
    return AskOwner(entry, kOperationVisible, 0) ? TRUE : FALSE;
  return TRUE;
}

namespace {
bool HasStyle(HWND hwnd, DWORD bit) {
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* w = FindLocked(hwnd)) return (w->style & bit) != 0;
  }
  SessionWindow entry;
  return SessionFind(hwnd, entry) && (entry.style & bit);
}
}  // namespace

BOOL WINAPI IsIconic(HWND hwnd) { return HasStyle(hwnd, WS_MINIMIZE) ? TRUE : FALSE; }

BOOL WINAPI IsZoomed(HWND hwnd) { return HasStyle(hwnd, WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  bool changed;
  bool loseFocus = false;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // True when the state really changes: disabled and now to be enabled, or enabled and now to be
    // disabled. WM_ENABLE is sent only then, while the return value tells in each case whether the
    // window was disabled before.
    changed = wasDisabled == (enable != FALSE);
    if (changed) {
      if (enable) w->style &= ~WS_DISABLED;
      else w->style |= WS_DISABLED;
      if (w->inShared) SessionSetStyle(hwnd, w->style);
      if (!enable && w->thread == Self()) {
        HWND focus = M().threads[Self()].focus;
        // The focus may be in a child of the window, so its parents are followed up to the root. A
        // disabled window must not keep the keyboard, neither itself nor by a child.
        for (Window* f = FindLocked(focus); f; f = f->parent ? FindLocked(f->parent) : nullptr)
          if (f == w) loseFocus = true;
      }
    }
  }
  if (loseFocus) SetFocusLocal(nullptr);
  if (changed) Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* w = FindLocked(hwnd)) return (w->style & WS_DISABLED) ? FALSE : TRUE;
  }
  SessionWindow entry;
  return SessionFind(hwnd, entry) && !(entry.style & WS_DISABLED) ? TRUE : FALSE;
}

// ---- geometry ----

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = ScreenRectLocked(w);
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (Window* w = FindLocked(hwnd)) {
      *rect = RECT{0, 0, std::max(0, static_cast<int>(w->rect.right - w->rect.left - w->inset.left - w->inset.right)),
                   std::max(0, static_cast<int>(w->rect.bottom - w->rect.top - w->inset.top - w->inset.bottom))};
      return TRUE;
    }
  }
  // Another process's window (the parent of a window embedded in it): its owner measures it.
  SessionWindow entry;
  LRESULT size = -1;
  // Two kinds of failure are caught: no answer at all, and -1, which the owner gives when it
  // cannot measure the window.
  if (!ForeignWindow(hwnd, entry) || !RemoteOperationCall(entry, kOperationClientSize, 0, &size) || size == -1) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const auto packed = static_cast<uint64_t>(size);
  *rect = RECT{0, 0, static_cast<LONG>(static_cast<uint32_t>(packed)), static_cast<LONG>(static_cast<uint32_t>(packed >> 32))};
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  const DWORD thread = LocalWindowThread(hwnd);
  if (!thread) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return ApplyWindowPos({hwnd, insertAfter, x, y, cx, cy, flags}) ? TRUE : FALSE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  (void)repaint;
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI BringWindowToTop(HWND hwnd) {
  SessionWindow entry;
  if (!LocalWindowThread(hwnd) && ForeignWindow(hwnd, entry))
    return AskOwner(entry, kOperationTop, 0) ? TRUE : FALSE;
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> hold(M().lock);
  if (!FindLocked(hwnd)) return FALSE;
  POINT origin = ClientOriginLocked(hwnd);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
  if (!point) return FALSE;
  return ScreenToClientOf(hwnd, *point) ? TRUE : FALSE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (from) a = ClientOriginLocked(from);
    if (to) b = ClientOriginLocked(to);
  }
  // One shift serves for all points: the difference between the two client origins, where null
  // stands for the screen. From an origin at (100, 50) to one at (30, 20) it is (70, 30). The
  // answer holds it as low and high word.
  const LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  SetLastError(ERROR_SUCCESS);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

int WINAPI GetSystemMetrics(int index) {
  const RECT s = GetVirtualScreen();
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      const ScreenLayout layout = GetScreenLayout();
      // The first monitor of the layout gives the size. The whole virtual screen takes its place
      // only when no monitor is listed.
      const RECT p = layout.monitors.empty() ? s : layout.monitors.front().area;
      return index == SM_CXSCREEN ? p.right - p.left : p.bottom - p.top;
    }
    case SM_CXVIRTUALSCREEN: return s.right - s.left;
    case SM_CYVIRTUALSCREEN: return s.bottom - s.top;
    case SM_CMONITORS: return static_cast<int>(GetScreenLayout().monitors.size());
    case SM_CXMENUCHECK: case SM_CYMENUCHECK: return 15;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXICON: case SM_CYICON: return 32;
    case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return kMenuBarHeight;
    case SM_XVIRTUALSCREEN: return s.left;
    case SM_YVIRTUALSCREEN: return s.top;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return kScrollBar;
    case SM_CYCAPTION: case SM_CXSIZE: case SM_CYSIZE: return kCaption;
    case SM_CXBORDER: case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return kDialogFrame;
    case SM_CXFRAME: case SM_CYFRAME: return kSizingFrame;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CXFOCUSBORDER: case SM_CYFOCUSBORDER: return 1;
    default: return 0;
  }
}

HWND WINAPI WindowFromPoint(POINT point) {
  HWND found;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    found = DeepestLocked(M().topLevels, point);
  }
  // A window of this thread that calls itself transparent lets the point through to its parent.
  while (found && LocalWindowThread(found) == Self() &&
         Send(found, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y)) == HTTRANSPARENT)
    found = GetAncestor(found, GA_PARENT);
  return found;
}

HWND WINAPI ChildWindowFromPointEx(HWND parent, POINT point, UINT flags) {
  // Looks at direct children only, front first; the point is in the parent's client coordinates,
  // in which their rectangles are stored as well. A point in no child gives the parent itself, one
  // outside the client area gives null.
  std::lock_guard<std::mutex> hold(M().lock);
  Window* p = FindLocked(parent);
  if (!p) return nullptr;
  const RECT client{0, 0, p->rect.right - p->rect.left - p->inset.left - p->inset.right,
                    p->rect.bottom - p->rect.top - p->inset.top - p->inset.bottom};
  if (!Contains(client, point)) return nullptr;
  for (HWND h : p->children) {
    Window* c = FindLocked(h);
    if (!c) continue;
    if ((flags & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (c->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (c->exStyle & WS_EX_TRANSPARENT)) continue;
    if (Contains(c->rect, point)) return h;
  }
  return parent;
}

HWND WINAPI ChildWindowFromPoint(HWND parent, POINT point) { return ChildWindowFromPointEx(parent, point, CWP_ALL); }

// ---- painting ----

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!LocalWindowThread(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Invalidate(hwnd, rect, erase != FALSE);
  return TRUE;
}

int WINAPI ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update,
                          LPRECT updateRect, UINT flags) {
  // No picture is moved here. All of the affected area is reported as needing to be drawn again
  // and, with SW_INVALIDATE, marked so. A region to be filled in, flags not listed here and
  // scrolling of children are refused.
  if (update != nullptr || (flags & ~(SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  if (flags & SW_SCROLLCHILDREN) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return ERROR;
  }
  if (!LocalWindowThread(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return ERROR;
  }
  RECT area{};
  if (!GetClientRect(hwnd, &area)) return ERROR;
  auto within = [&area](const RECT& bound) {
    area.left = std::max(area.left, bound.left);
    area.top = std::max(area.top, bound.top);
    area.right = std::min(area.right, bound.right);
    area.bottom = std::min(area.bottom, bound.bottom);
  };
  if (scroll != nullptr) within(*scroll);
  if (clip != nullptr) within(*clip);
  // An empty area or a shift of 0 leaves nothing to do; both become the zero rectangle, which is
  // answered with NULLREGION below. A client area of 100 by 80 with a clip of {0, 0, 50, 200}
  // leaves {0, 0, 50, 80}.
  if (area.left >= area.right || area.top >= area.bottom || (dx == 0 && dy == 0)) area = RECT{};
  if (updateRect != nullptr) *updateRect = area;
  if (area.left >= area.right) return NULLREGION;
  if (flags & SW_INVALIDATE) Invalidate(hwnd, &area, (flags & SW_ERASE) != 0);
  return SIMPLEREGION;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) return FALSE;
  // The update area is one rectangle: validating a part that covers it validates it all.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                rect->bottom >= w->update.bottom)) {
    w->needsPaint = false;
    w->needsErase = false;
    w->update = RECT{};
  }
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  bool pending;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    pending = w->needsPaint;
    if (rect) *rect = pending ? w->update : RECT{};
  }
  (void)erase;
  return pending ? TRUE : FALSE;
}

// Sends WM_PAINT straight to the window, ahead of whatever waits in the queue. Nothing is sent
// when no area is invalid or when the window or one of its parents is hidden.
BOOL WINAPI UpdateWindow(HWND hwnd) {
  bool pending;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    pending = w->needsPaint && VisibleLocked(w);
  }
  if (pending) Send(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

namespace {
HDC NewContextLocked(HWND hwnd) {
  // A context handle is a number that grows by 16 with each one and serves as the key in contexts.
  // Nothing here follows it as a pointer.
  const uintptr_t value = M().nextContext;
  M().nextContext += 16;
  M().contexts[value] = hwnd;
  return reinterpret_cast<HDC>(value);
}
}  // namespace

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  if (HDC printing = PrintTargetOf(hwnd)) {
    // A picture is being taken: the whole client area goes to its bitmap, already erased, and what
    // waits to be painted on the screen still waits.
    *paint = PAINTSTRUCT{};
    paint->hdc = printing;
    GetClientRect(hwnd, &paint->rcPaint);
    return printing;
  }
  bool erase;
  HDC context;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    *paint = PAINTSTRUCT{};
    paint->rcPaint = w->needsPaint ? w->update : RECT{};
    erase = w->needsErase;
    // Cleared before WM_ERASEBKGND is sent and before the caller paints, so whatever becomes
    // invalid from then on is kept for the next WM_PAINT.
    w->needsPaint = false;
    w->needsErase = false;
    w->update = RECT{};
    context = NewContextLocked(hwnd);
  }
  paint->hdc = context;
  paint->fErase = TRUE;
  if (erase) paint->fErase = Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(context), 0) ? FALSE : TRUE;
  return context;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  if (paint->hdc != nullptr && paint->hdc == PrintTargetOf(hwnd)) return TRUE;  // the picture's: kept
  return ReleaseDC(hwnd, paint->hdc) ? TRUE : FALSE;
}

// Each call makes a new context, which stays in the table until ReleaseDC is called or its window
// is freed. For null it is noted under the desktop's handle.
HDC WINAPI GetDC(HWND hwnd) {
  std::lock_guard<std::mutex> hold(M().lock);
  if (hwnd && !FindLocked(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return NewContextLocked(hwnd ? hwnd : GetDesktopWindow());
}

int WINAPI ReleaseDC(HWND hwnd, HDC context) {
  (void)hwnd;
  bool released;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    released = M().contexts.erase(reinterpret_cast<uintptr_t>(context)) != 0;
  }
  if (released) ForgetDrawingContext(context);  // what was drawn into it goes with it
  return released ? 1 : 0;
}

// ---- focus, activation, capture ----

HWND WINAPI SetFocus(HWND hwnd) {
  SessionWindow entry;
  // Null, windows of this process and handles nobody knows are left to SetFocusLocal, which sets
  // the last error where needed. Only a window of another process goes on.
  if (!hwnd || LocalWindowThread(hwnd) || !ForeignWindow(hwnd, entry)) return SetFocusLocal(hwnd);
  // Into another process's window (the program a frame is embedded in): its owner moves its focus
  // there, and this thread's focus leaves.
  LRESULT result = 0;
  if (!RemoteOperationCall(entry, kOperationFocus, 0, &result)) return nullptr;
  if (!result) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The window that had the focus here hears WM_KILLFOCUS, and it is what the caller gets back.
  return SetFocusLocal(nullptr);
}

HWND WINAPI GetFocus() {
  std::lock_guard<std::mutex> hold(M().lock);
  auto found = M().threads.find(Self());
  return found == M().threads.end() ? nullptr : found->second.focus;
}

HWND WINAPI SetActiveWindow(HWND hwnd) {
  HWND old = GetActiveWindow();
  if (hwnd) {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    // Only a window of the calling thread can be made active, and a child stands for its root.
    // Null is allowed and leaves the thread with no active window.
    if (!w || w->thread != Self()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  ActivateLocal(hwnd ? RootOf(hwnd) : nullptr, WA_ACTIVE);
  return old;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  const DWORD thread = LocalWindowThread(hwnd);
  if (thread == Self()) {
    ActivateLocal(RootOf(hwnd), WA_ACTIVE);
    return TRUE;
  }
  if (thread) {
    LRESULT result = 0;
    return OperationOnThread(hwnd, thread, kOperationForeground, 0, &result) && result ? TRUE : FALSE;
  }
  SessionWindow entry;
  if (SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid())) {
    LRESULT result = 0;
    return RemoteOperationCall(entry, kOperationForeground, 0, &result) && result ? TRUE : FALSE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL WINAPI AllowSetForegroundWindow(DWORD processId) {
  if (processId == ASFW_ANY) return TRUE;
  // Signal 0 only tests whether the process exists, and EPERM means that it does but may not be
  // signalled. 0 and numbers above 0x7FFFFFFF are kept away from kill: as pid_t the large ones
  // would be negative, and both would stand for groups of processes.
  if (processId != 0 && processId <= 0x7FFFFFFFu && (kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM))
    return TRUE;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

HWND WINAPI GetForegroundWindow() { return SessionForeground(); }

HWND WINAPI SetCapture(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    // Null or a window of another thread leaves the present capture as it is.
    if (!w || w->thread != Self()) return nullptr;
    ThreadState& state = M().threads[Self()];
    old = state.capture;
    state.capture = hwnd;
  }
  // The window that loses the capture is told who has it now. Setting the capture to the window
  // that already has it sends nothing.
  if (old && old != hwnd) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL WINAPI ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    ThreadState& state = M().threads[Self()];
    // Cleared before the message goes out, so a handler of WM_CAPTURECHANGED that calls
    // ReleaseCapture again finds nothing to release, and the two do not call each other without
    // end.
    old = state.capture;
    state.capture = nullptr;
  }
  if (old) Send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WINAPI GetCapture() {
  std::lock_guard<std::mutex> hold(M().lock);
  auto found = M().threads.find(Self());
  return found == M().threads.end() ? nullptr : found->second.capture;
}

// ---- properties ----

BOOL WINAPI SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  std::u16string key;
  if (!PropertyKey(name, key)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A name that is already set gets the new data in its old entry, so a window has at most one
  // entry for a key.
  for (Property& p : w->props)
    if (p.key == key) {
      p.data = data;
      return TRUE;
    }
  w->props.push_back(Property{key, data});
  return TRUE;
}

HANDLE WINAPI GetPropW(HWND hwnd, LPCWSTR name) {
  std::u16string key;
  if (!PropertyKey(name, key)) return nullptr;
  if (LocalWindowThread(hwnd)) return LocalGetProp(hwnd, key);
  SessionWindow entry;
  HANDLE data = nullptr;
  if (SessionFind(hwnd, entry) && entry.processId != static_cast<DWORD>(getpid()) && RemoteGetProp(entry, key, &data))
    return data;
  return nullptr;
}

// Takes the entry out and returns its handle, which is then the caller's to deal with. Unlike
// GetPropW this reaches only windows of this process.
HANDLE WINAPI RemovePropW(HWND hwnd, LPCWSTR name) {
  std::u16string key;
  if (!PropertyKey(name, key)) return nullptr;
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  for (auto it = w->props.begin(); it != w->props.end(); ++it)
    if (it->key == key) {
      HANDLE data = it->data;
      w->props.erase(it);
      return data;
    }
  return nullptr;
}

// ---- timers ----

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // Timers are kept in the calling thread's list and noticed only when that thread asks its queue.
  // So the thread needs a queue, and a window given here must be its own.
  if (!EnsureQueue()) return 0;
  if (hwnd) {
    const DWORD thread = LocalWindowThread(hwnd);
    if (!thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (thread != Self()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // Shorter periods are raised to USER_TIMER_MINIMUM, so 0 does not make a timer that is always
  // due.
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, 0x7FFFFFFFu);
  // Widened to 64 bits before the step to nanoseconds: 5000 ms are already 5,000,000,000, more
  // than 32 bits hold.
  const uint64_t due = MonotonicNanoseconds() + static_cast<uint64_t>(elapse) * 1000000ull;
  std::lock_guard<std::mutex> hold(M().lock);
  std::vector<Timer>& timers = TimersLocked();
  for (Timer& t : timers) {
    // The same window and id start the existing timer afresh with the new period and procedure; no
    // second timer is added.
    if (t.window == hwnd && t.id == id && (hwnd || id != 0)) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = due;
      return hwnd ? (id ? id : 1) : id;
    }
  }
  if (!hwnd) {
    // Without a window the id given by the caller is not used for a new timer. One is made
    // instead, and the caller needs the returned number for KillTimer. When the counter wraps, 0
    // is skipped, because it means failure.
    id = ++t_nextTimerId;
    if (id == 0) id = t_nextTimerId = 0x7FF1;
  }
  timers.push_back(Timer{hwnd, id, elapse, proc, due});
  return hwnd ? (id ? id : 1) : id;
}

// Searches only the calling thread's list, so a timer has to be stopped by the thread that set it.
// From another thread it counts as unknown.
BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> hold(M().lock);
  std::vector<Timer>& timers = TimersLocked();
  for (auto it = timers.begin(); it != timers.end(); ++it)
    if (it->window == hwnd && it->id == id) {
      timers.erase(it);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

void WINAPI InitCommonControls() { QivPlat::EnsureBuiltInClasses(); }

// ---- menus of windows ----

BOOL WINAPI SetMenu(HWND hwnd, HMENU menu) {
  // Null takes the menu away. The menu the window had before is not destroyed here; only the one
  // it has at its end goes with it.
  if (menu && !MenuExists(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->style & WS_CHILD) {
      SetLastError(ERROR_CHILD_WINDOW_MENU);
      return FALSE;
    }
    w->menu = menu;
  }
  // The menu bar takes its room from the client area.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

HMENU WINAPI GetMenu(HWND hwnd) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  return w ? w->menu : nullptr;
}

BOOL WINAPI DrawMenuBar(HWND hwnd) {
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return w->menu ? TRUE : FALSE;
}

// ---- frames and placements ----

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The frame without scroll bars, as Windows counts it.
  const RECT in = FrameInset(style & ~(WS_VSCROLL | WS_HSCROLL), exStyle);
  // The reverse of the default WM_NCCALCSIZE: a wanted client area grows into the window around
  // it. {0, 0, 400, 300} with a caption and a sizing frame and without a menu becomes {-4, -27,
  // 404, 304}.
  rect->left -= in.left;
  rect->top -= in.top + (menu ? kMenuBarHeight : 0);
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL WINAPI GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  if (!placement) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(M().lock);
  Window* w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = 0;
  const bool zoomed = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
  placement->showCmd = (w->style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                       : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                  : SW_SHOWNORMAL;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  // The place a restore would return to: the saved rectangle while the window is maximized or
  // minimized, otherwise the one it has now.
  placement->rcNormalPosition = zoomed ? w->normal : w->rect;
  return TRUE;
}

BOOL WINAPI SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool zoomed;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    zoomed = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
    // Stored before ShowWindow is called, because a restoring command moves a maximized or
    // minimized window to this rectangle. A window in neither state is moved directly below.
    w->normal = placement->rcNormalPosition;
  }
  const RECT& r = placement->rcNormalPosition;
  if (!zoomed)
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  return TRUE;
}

}  // extern "C"
