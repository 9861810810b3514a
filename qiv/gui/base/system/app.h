// The application object: what a program knows of itself (name, path, module, command line), the
// message pre-filter of every message loop, and waits that keep dispatching the calling thread's
// messages, so that a user-interface thread stays responsive while it waits.
#pragma once

#include "plat/msgqueue.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class Thread;

// One waitable event; setting it signals the event. The handle is the first member, so that waits
// on the object wait on it.
class QIVGUI_API Condition {
 public:
  explicit Condition(bool manualReset = true, bool signalled = false);
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  bool Set() const;
  bool Reset() const;
  HANDLE GetHandle() const { return handle_; }

 private:
  HANDLE handle_;  // null when the event could not be made
};

// One mutex, unnamed or named (shared by this user's processes); the handle is the first member.
// Lock waits for it (true also when its last owner ended without unlocking it); Unlock releases it.
class QIVGUI_API Mutex {
 public:
  explicit Mutex(const char* name = nullptr, bool initialOwner = false);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Lock(unsigned milliseconds = 0xFFFFFFFFu) const;
  bool Unlock() const;
  HANDLE GetHandle() const { return handle_; }

 private:
  HANDLE handle_;  // null when the mutex could not be made
};

// One counting semaphore of the process; the handle is the first member.
class QIVGUI_API Semaphore {
 public:
  explicit Semaphore(long initialCount = 0, long maximumCount = 0x7FFFFFFF);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool Release(long count = 1) const;
  HANDLE GetHandle() const { return handle_; }

 private:
  HANDLE handle_;  // null when the semaphore could not be made
};

// Gets every message a loop takes before anything else; returns true when it consumed it.
// allMessages tells whether the loop handles all messages (true) or only paint messages.
typedef bool (*MessageHandler)(bool allMessages, MSG* message);

class QIVGUI_API App {
 public:
  // The program's base name in upper case, its full path, and its module handle.
  static AnsiStr GetName();
  static AnsiStr GetPath();
  static HINSTANCE GetHandle();

  // The process command line, and the operations of its parsed form (GetCmdLine).
  static AnsiStr GetCommandLineA();
  static int GetArgCount();
  static AnsiStr GetArg(int index);
  static int FindArg(const AnsiStr& name, unsigned n = 0);
  static int FindArgEx(const AnsiStr& name, bool ignoreCase, unsigned n = 0);
  static int FindOpt(const AnsiStr& name, unsigned n = 0);
  static int FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n = 0);
  static AnsiStr FindOpt(const AnsiStr& name, const AnsiStr& def);
  static AnsiStr FindOpt(const AnsiStr& name, unsigned n, const AnsiStr& def);
  static AnsiStr FindOptEx(const AnsiStr& name, bool ignoreCase, const AnsiStr& def);
  static AnsiStr FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n, const AnsiStr& def);

  // The keep-alive count of message loops without a visible window.
  static void Lock(bool lock);
  static bool IsLocked();
  static long GetLockCount();

  // Whether the program runs without a usable desktop.
  static bool IsService();
  // Ends the process at once with the code.
  static void Terminate(int exitCode);

  // Installs the pre-filter (null removes it) and returns the one before; handlers do not chain.
  static MessageHandler SetMessageHandler(MessageHandler handler);
  static MessageHandler GetMessageHandler();

  // Dispatches every pending message; gives up the time slice when there was none.
  static void Wait(bool allMessages);
  // Dispatches messages for the time; with 0 at most one pending message.
  static void Wait(bool allMessages, unsigned milliseconds);
  // The same for a plain number, so that Wait(true, 0) is not taken for a null handle.
  static void Wait(bool allMessages, int milliseconds) { Wait(allMessages, static_cast<unsigned>(milliseconds)); }
  // Waits for the object while dispatching messages: true when it was signalled (or abandoned),
  // false on a time-out, a failed wait or a null handle. Without a time, without limit.
  static bool Wait(bool allMessages, HANDLE handle);
  static bool Wait(bool allMessages, HANDLE handle, unsigned milliseconds);
  static bool Wait(bool allMessages, const Condition& condition);
  static bool Wait(bool allMessages, const Condition& condition, unsigned milliseconds);
  static bool Wait(bool allMessages, const Mutex& mutex);
  static bool Wait(bool allMessages, const Mutex& mutex, unsigned milliseconds);
  static bool Wait(bool allMessages, const Semaphore& semaphore);
  static bool Wait(bool allMessages, const Semaphore& semaphore, unsigned milliseconds);
  // Waits for the thread to end.
  static bool Wait(bool allMessages, const Thread& thread);
  static bool Wait(bool allMessages, const Thread& thread, unsigned milliseconds);
  // Waits for all threads, in batches in array order, the time limit starting again for each batch:
  // true for a count of 0; false for a null array, a null entry, a thread never started, a time-out
  // or a failed wait.
  static bool Wait(bool allMessages, unsigned count, Thread** threads);
  static bool Wait(bool allMessages, unsigned count, Thread** threads, unsigned milliseconds);
  // Polls the predicate every interval while dispatching messages until it is true (true) or the
  // timeout has passed (false); with a timeout of 0 the predicate's first answer.
  static bool Wait(bool allMessages, unsigned timeout, unsigned interval, bool (*predicate)(void*), void* data);
};

// Takes one message (waiting for one when wait) and treats it: the pre-filter, dialog navigation,
// then translation and dispatch. False when there was none, or for WM_QUIT when waiting.
QIVGUI_API bool PumpMessage(bool allMessages, bool wait);
// The same, handing back the message taken (WM_QUIT with its exit code included, for a loop that must
// not end at it and posts it again later); taken is cleared when there was none.
QIVGUI_API bool PumpMessage(bool allMessages, bool wait, MSG& taken);
// The common wait of App::Wait on one handle.
QIVGUI_API bool WaitWithMessages(bool allMessages, HANDLE handle, unsigned milliseconds);
// Nonzero when the message was handled as navigation of the dialog window.
QIVGUI_API int FilterDialogMessage(HWND window, MSG* message);

}  // namespace QivGuiBase
