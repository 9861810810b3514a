// What the window manager needs of the thread queues: sent messages waiting in a queue, posts to
// windows, and the messages that the queue makes up (WM_PAINT, WM_TIMER) when it holds nothing else.
#pragma once

#include "plat/winuser.h"

namespace QivPlat {

// A message sent to a window of another thread (or process), waiting in the owner's queue. The
// serving thread calls Complete exactly once (from ReplyMessage or when the procedure returns), or
// Abandon when the window or its thread is gone; either may free the record.
struct SentMessage {
  SentMessage* next = nullptr;
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD senderPid = 0;
  DWORD senderTid = 0;
  // Set for the session's own requests (show, activate) that the owner carries out instead of a
  // procedure call.
  int operation = 0;
  virtual void Complete(LRESULT result) = 0;
  virtual void Abandon() = 0;

 protected:
  virtual ~SentMessage() = default;
};

// Queues the message for the thread and wakes it; false (nothing queued) when the thread has no queue.
bool QueueSentMessage(DWORD threadId, SentMessage* message);
// Takes the message back if it is still waiting (a send that timed out); false when it is being served.
bool WithdrawSentMessage(DWORD threadId, SentMessage* message);
// Serves every message sent to the calling thread, oldest first.
void ServeSentMessages();
// Whether the calling thread has a sent message waiting.
bool HasSentMessages();
// Posts a message for a window to its thread's queue.
bool PostToThread(DWORD threadId, const MSG& msg, DWORD senderPid);
// Wakes the thread's waits for input of the kind (a window of it needs painting, say).
void WakeThread(DWORD threadId, DWORD kind);
// The calling thread's queue, made if need be; false when it cannot be.
bool EnsureQueue();

// Waits for the reply object or for a message sent to the calling thread: WAIT_OBJECT_0 for the
// reply, WAIT_OBJECT_0 + 1 for a send, WAIT_TIMEOUT.
class Waitable;
DWORD WaitForReplyOrSend(Waitable* reply, DWORD milliseconds);

// Provided by the window manager (window.cpp) to the queue.
// Serves one sent message on the owning thread.
void DeliverSentMessage(SentMessage* message);
// A WM_PAINT or WM_TIMER of the calling thread's windows in the filter, when one is due.
bool MakeUpMessage(MSG* msg, HWND window, UINT min, UINT max, bool remove);
// Milliseconds until the calling thread's next timer is due (INFINITE: none).
DWORD MillisecondsToNextTimer();
// The window of a message dispatched by DispatchMessage.
LRESULT DispatchToWindow(const MSG* msg);
// Key messages to character messages (TranslateMessage).
bool TranslateKeyMessage(const MSG* msg);
HWND ActiveWindowOfThread();
// The process a message came from, noted when GetMessage or PeekMessage hands it out.
void NoteRetrievedSender(DWORD processId);

}  // namespace QivPlat
