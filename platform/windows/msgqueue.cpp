// Message queues per thread and the waits that include them. See plat/msgqueue.h.
//
// A queue's messages and its bits are guarded by the dispatcher lock, so that posting a message and
// waking a wait for it are one step, as setting an event is. The table from thread ids to queues has
// a lock of its own, taken before the dispatcher lock where both are needed.
#include "plat/msgqueue.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/thread.h"
#include "com/apartment.h"
#include "kernel/waitable.h"
#include "windows/queue_internal.h"
#include "windows/session_internal.h"

namespace QivPlat {
namespace {

struct QueuedMessage {
  QueuedMessage* next;
  MSG msg;
  DWORD kind;  // the QS_ bit the message counts under
  DWORD senderPid;
};

DWORD KindOf(UINT message) {
  if (message == WM_PAINT) return QS_PAINT;
  if (message == WM_TIMER) return QS_TIMER;
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return QS_KEY;
  if (message == WM_MOUSEMOVE) return QS_MOUSEMOVE;
  if (message > WM_MOUSEFIRST && message <= WM_MOUSELAST) return QS_MOUSEBUTTON;
  return QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

class MessageQueue final : public Waitable {
 public:
  explicit MessageQueue(DWORD owner) : Waitable(ObjectType::MessageQueue), owner_(owner) {}

  bool IsSignalledForLocked(DWORD) const override {
    DWORD kinds = inputAvailable_ ? QueuedKindsLocked() : newKinds_;
    // A send that is still waiting wakes the wait even when a look has taken it as seen: its sender
    // is blocked until it is served. A look serves the sends first and then marks the queue as seen,
    // so a send from another thread that comes in between would otherwise sleep until other input.
    if (sentHead_) kinds |= QS_SENDMESSAGE;
    return (kinds & wakeMask_) != 0;
  }
  bool AcquireLocked(DWORD) override { return false; }

  DWORD Owner() const { return owner_; }

  void PostLocked(QueuedMessage* node) {
    node->next = nullptr;
    if (tail_) tail_->next = node;
    else head_ = node;
    tail_ = node;
    newKinds_ |= node->kind;
    SatisfyWaitersLocked();
  }

  void QuitLocked(int code) {
    quit_ = true;
    quitCode_ = code;
    newKinds_ |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    SatisfyWaitersLocked();
  }

  void SendLocked(SentMessage* message) {
    message->next = nullptr;
    if (sentTail_) sentTail_->next = message;
    else sentHead_ = message;
    sentTail_ = message;
    newKinds_ |= QS_SENDMESSAGE;
    SatisfyWaitersLocked();
  }
  SentMessage* TakeSentLocked() {
    SentMessage* first = sentHead_;
    if (first) {
      sentHead_ = first->next;
      if (!sentHead_) sentTail_ = nullptr;
      first->next = nullptr;
    }
    return first;
  }
  bool WithdrawSentLocked(SentMessage* message) {
    SentMessage* previous = nullptr;
    for (SentMessage* m = sentHead_; m; previous = m, m = m->next) {
      if (m != message) continue;
      if (previous) previous->next = m->next;
      else sentHead_ = m->next;
      if (sentTail_ == m) sentTail_ = previous;
      return true;
    }
    return false;
  }
  bool HasSentLocked() const { return sentHead_ != nullptr; }
  SentMessage* DetachSentLocked() {
    SentMessage* all = sentHead_;
    sentHead_ = sentTail_ = nullptr;
    return all;
  }
  void WakeLocked(DWORD kind) {
    newKinds_ |= kind;
    SatisfyWaitersLocked();
  }

  DWORD QueuedKindsLocked() const {
    DWORD kinds = quit_ ? (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE) : 0;
    if (sentHead_) kinds |= QS_SENDMESSAGE;
    for (QueuedMessage* node = head_; node; node = node->next) kinds |= node->kind;
    return kinds;
  }

  // A look at the queue: what was new is no longer.
  DWORD TakeNewKindsLocked() {
    const DWORD kinds = newKinds_;
    newKinds_ = 0;
    return kinds;
  }

  // The first message of the filter; the node to free, if one was removed, goes to *removed.
  bool FindLocked(MSG* out, HWND window, UINT min, UINT max, bool remove, QueuedMessage** removed,
                 DWORD* senderPid) {
    newKinds_ = 0;
    QueuedMessage* previous = nullptr;
    for (QueuedMessage* node = head_; node; previous = node, node = node->next) {
      if (!Matches(node->msg, window, min, max)) continue;
      *out = node->msg;
      *senderPid = node->senderPid;
      if (remove) {
        if (previous) previous->next = node->next;
        else head_ = node->next;
        if (tail_ == node) tail_ = previous;
        *removed = node;
      }
      return true;
    }
    if (quit_ && (window == nullptr || window == reinterpret_cast<HWND>(-1)) && InRange(WM_QUIT, min, max)) {
      *out = MSG{};
      out->message = WM_QUIT;
      out->wParam = static_cast<WPARAM>(static_cast<intptr_t>(quitCode_));
      out->time = GetTickCount();
      if (remove) quit_ = false;
      return true;
    }
    return false;
  }

  // The owner's wait, set before each one.
  void SetWaitLocked(DWORD wakeMask, bool inputAvailable) {
    wakeMask_ = wakeMask;
    inputAvailable_ = inputAvailable;
  }

  QueuedMessage* DetachAllLocked() {
    QueuedMessage* all = head_;
    head_ = tail_ = nullptr;
    return all;
  }

 private:
  static bool InRange(UINT message, UINT min, UINT max) {
    return (min == 0 && max == 0) || (message >= min && message <= max);
  }
  static bool Matches(const MSG& msg, HWND window, UINT min, UINT max) {
    if (window == reinterpret_cast<HWND>(-1)) {
      if (msg.hwnd != nullptr) return false;
    } else if (window != nullptr && msg.hwnd != window) {
      return false;
    }
    return InRange(msg.message, min, max);
  }

  const DWORD owner_;
  SentMessage* sentHead_ = nullptr;
  SentMessage* sentTail_ = nullptr;
  QueuedMessage* head_ = nullptr;
  QueuedMessage* tail_ = nullptr;
  DWORD newKinds_ = 0;
  DWORD wakeMask_ = 0;
  bool inputAvailable_ = false;
  bool quit_ = false;
  int quitCode_ = 0;
};

void FreeMessages(QueuedMessage* node) {
  while (node) {
    QueuedMessage* next = node->next;
    delete node;
    node = next;
  }
}

// Allocated once and never freed: threads may end during static destruction.
std::mutex& QueuesLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::unordered_map<DWORD, MessageQueue*>& Queues() {
  static auto* queues = new std::unordered_map<DWORD, MessageQueue*>;
  return *queues;
}

thread_local MessageQueue* t_queue;
thread_local bool t_queueGone;

// Takes the thread's queue out of the table when the thread ends.
struct QueueHolder {
  ~QueueHolder() {
    t_queueGone = true;
    MessageQueue* queue = t_queue;
    if (!queue) return;
    t_queue = nullptr;
    {
      std::lock_guard<std::mutex> hold(QueuesLock());
      auto found = Queues().find(queue->Owner());
      if (found != Queues().end() && found->second == queue) {
        Queues().erase(found);
        queue->Release();  // the table's reference
      }
    }
    QueuedMessage* messages;
    SentMessage* sent;
    {
      DispatcherLock lock;
      messages = queue->DetachAllLocked();
      sent = queue->DetachSentLocked();
    }
    FreeMessages(messages);
    // Their senders learn that no reply will come.
    while (sent) {
      SentMessage* next = sent->next;
      sent->Abandon();
      sent = next;
    }
    queue->Release();
  }
};
thread_local QueueHolder t_queueHolder;

// The calling thread's queue, made on first use; null (ERROR_NOT_ENOUGH_MEMORY) when it cannot be.
MessageQueue* CurrentQueue() {
  if (t_queue) return t_queue;
  if (t_queueGone) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return nullptr;
  }
  const DWORD id = GetCurrentThreadId();
  auto* queue = new (std::nothrow) MessageQueue(id);
  if (!queue) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(QueuesLock());
    // A queue left under this id by a thread that is gone (a child of fork keeps the table of its
    // parent's threads) gives way.
    MessageQueue*& slot = Queues()[id];
    if (slot) slot->Release();
    queue->AddRef();  // the table's reference
    slot = queue;
  }
  (void)&t_queueHolder;  // makes the holder exist for this thread
  t_queue = queue;
  return queue;
}

bool Peek(LPMSG msg, HWND window, UINT min, UINT max, UINT removal) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  MessageQueue* queue = CurrentQueue();
  if (!queue) return false;
  ServeSentMessages();
  QueuedMessage* removed = nullptr;
  bool found;
  DWORD sender = 0;
  {
    DispatcherLock lock;
    found = queue->FindLocked(msg, window, min, max, (removal & PM_REMOVE) != 0, &removed, &sender);
  }
  delete removed;
  if (!found) found = MakeUpMessage(msg, window, min, max, (removal & PM_REMOVE) != 0);
  if (found) {
    NoteRetrievedSender(sender);
  } else {
    SessionNoteWaitingForInput();
  }
  return found;
}

BOOL Get(LPMSG msg, HWND window, UINT min, UINT max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  MessageQueue* queue = CurrentQueue();
  if (!queue) return -1;
  for (;;) {
    ServeSentMessages();
    QueuedMessage* removed = nullptr;
    bool found;
    DWORD sender = 0;
    {
      DispatcherLock lock;
      found = queue->FindLocked(msg, window, min, max, true, &removed, &sender);
    }
    delete removed;
    if (!found) found = MakeUpMessage(msg, window, min, max, true);
    if (found) {
      NoteRetrievedSender(sender);
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    {
      DispatcherLock lock;
      // A send that came after the last serving must not wait for the next wake-up.
      if (queue->HasSentLocked()) continue;
      queue->SetWaitLocked(QS_ALLINPUT, false);
    }
    SessionNoteWaitingForInput();
    Waitable* object = queue;
    WaitForObjects(&object, 1, false, MillisecondsToNextTimer());
  }
}

MessageQueue* QueueOfThread(DWORD threadId) {
  std::lock_guard<std::mutex> hold(QueuesLock());
  auto found = Queues().find(threadId);
  if (found != Queues().end() && found->second->TryAddRef()) return found->second;
  return nullptr;
}

BOOL PostMessageTo(DWORD threadId, const MSG& msg, DWORD senderPid) {
  MessageQueue* queue = QueueOfThread(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  auto* node = new (std::nothrow) QueuedMessage;
  if (!node) {
    queue->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  node->msg = msg;
  node->msg.time = GetTickCount();
  node->kind = KindOf(msg.message);
  node->senderPid = senderPid;
  {
    DispatcherLock lock;
    queue->PostLocked(node);
  }
  queue->Release();
  return TRUE;
}

BOOL Post(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return PostMessageTo(threadId, msg, static_cast<DWORD>(getpid()));
}

}  // namespace

bool QueueSentMessage(DWORD threadId, SentMessage* message) {
  MessageQueue* queue = QueueOfThread(threadId);
  if (!queue) return false;
  {
    DispatcherLock lock;
    queue->SendLocked(message);
  }
  queue->Release();
  return true;
}

bool WithdrawSentMessage(DWORD threadId, SentMessage* message) {
  MessageQueue* queue = QueueOfThread(threadId);
  if (!queue) return false;
  bool withdrawn;
  {
    DispatcherLock lock;
    withdrawn = queue->WithdrawSentLocked(message);
  }
  queue->Release();
  return withdrawn;
}

void ServeSentMessages() {
  MessageQueue* queue = t_queue;
  if (!queue) return;
  for (;;) {
    SentMessage* message;
    {
      DispatcherLock lock;
      message = queue->TakeSentLocked();
    }
    if (!message) return;
    DeliverSentMessage(message);
  }
}

bool HasSentMessages() {
  MessageQueue* queue = t_queue;
  if (!queue) return false;
  DispatcherLock lock;
  return queue->HasSentLocked();
}

bool PostToThread(DWORD threadId, const MSG& msg, DWORD senderPid) {
  return PostMessageTo(threadId, msg, senderPid) != FALSE;
}

void WakeThread(DWORD threadId, DWORD kind) {
  MessageQueue* queue = QueueOfThread(threadId);
  if (!queue) return;
  {
    DispatcherLock lock;
    queue->WakeLocked(kind);
  }
  queue->Release();
}

bool EnsureQueue() { return CurrentQueue() != nullptr; }

// Waits for the reply object or for a message sent to the calling thread: WAIT_OBJECT_0 for the
// reply, WAIT_OBJECT_0 + 1 for a send, WAIT_TIMEOUT.
DWORD WaitForReplyOrSend(Waitable* reply, DWORD milliseconds) {
  MessageQueue* queue = CurrentQueue();
  if (!queue) return WaitForObjects(&reply, 1, false, milliseconds);
  queue->AddRef();
  {
    DispatcherLock lock;
    queue->SetWaitLocked(QS_SENDMESSAGE, true);
  }
  Waitable* objects[2] = {reply, queue};
  const DWORD result = WaitForObjects(objects, 2, false, milliseconds);
  queue->Release();
  return result;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI PeekMessageW(LPMSG msg, HWND window, UINT min, UINT max, UINT removal) {
  return Peek(msg, window, min, max, removal) ? TRUE : FALSE;
}
BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT min, UINT max, UINT removal) {
  return Peek(msg, window, min, max, removal) ? TRUE : FALSE;
}
BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT min, UINT max) { return Get(msg, window, min, max); }
BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT min, UINT max) { return Get(msg, window, min, max); }

BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return Post(threadId, message, wParam, lParam);
}
BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return Post(threadId, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
  MessageQueue* queue = CurrentQueue();
  if (!queue) return;
  DispatcherLock lock;
  queue->QuitLocked(exitCode);
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                         DWORD flags) {
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && !handles) ||
      (flags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  MessageQueue* queue = CurrentQueue();
  if (!queue) return WAIT_FAILED;
  Waitable* objects[MAXIMUM_WAIT_OBJECTS];
  DWORD referenced = 0;
  for (; referenced < count; ++referenced) {
    objects[referenced] = ReferenceWaitableHandle(handles[referenced]);
    if (!objects[referenced]) break;
  }
  DWORD result = WAIT_FAILED;
  if (referenced == count) {
    queue->AddRef();
    objects[count] = queue;
    {
      DispatcherLock lock;
      queue->SetWaitLocked(wakeMask, (flags & MWMO_INPUTAVAILABLE) != 0);
    }
    SessionNoteWaitingForInput();
    // No asynchronous procedure calls are ever queued, so an alertable wait is a plain one.
    result = WaitForObjects(objects, count + 1, (flags & MWMO_WAITALL) != 0, milliseconds);
    queue->Release();
  }
  for (DWORD i = 0; i < referenced; ++i) objects[i]->Release();
  return result;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                       DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

DWORD WINAPI GetQueueStatus(UINT flags) {
  MessageQueue* queue = CurrentQueue();
  if (!queue) return 0;
  DispatcherLock lock;
  const DWORD queued = queue->QueuedKindsLocked() & flags & 0xFFFFu;
  const DWORD fresh = queue->TakeNewKindsLocked() & flags & 0xFFFFu;
  return (queued << 16) | fresh;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  return TranslateKeyMessage(msg) ? TRUE : FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Calls carried into this thread's apartment arrive as thread messages.
  if (QivPlatInternal::DispatchApartmentCall(msg)) return 0;
  return DispatchToWindow(msg);
}
LRESULT WINAPI DispatchMessageA(const MSG* msg) { return DispatchMessageW(msg); }

HWND WINAPI GetActiveWindow() { return ActiveWindowOfThread(); }

}  // extern "C"
