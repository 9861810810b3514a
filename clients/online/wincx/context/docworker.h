// The document-management worker of the user context: one thread that supervises the active
// documents about once a second (every tenth pass of its 100 ms loop) while there is work, pauses
// itself when the supervision says nothing is left, and ends within a pass once its context is
// detached, deleting itself on its own thread. Beside it, the context's reporting of documents
// (DocMtx, DocError, DocState on usercontext.h) and the tracking state of a tracked application run,
// kept in the file ".tracking.json" of the document's working folder.
#pragma once

#include "plat/sync.h"
#include "plat/thread.h"

namespace CX {

class QrnUserContext;

class UserContextMainWorker {
 public:
  // Takes a reference to the context and starts the thread, which runs suspended.
  explicit UserContextMainWorker(QrnUserContext* context);
  UserContextMainWorker(const UserContextMainWorker&) = delete;
  UserContextMainWorker& operator=(const UserContextMainWorker&) = delete;

  // Under the lock: the context is let go; the thread sees that within a pass and ends.
  void DetachContext();
  void Resume();
  bool IsSuspended();
  bool HasThread() const { return thread_ != nullptr; }

  // Tests: the number of workers whose thread has not yet deleted them, and an event set each time
  // a worker's thread ends (null: none).
  static long CountLive();
  static void SetEndEvent(HANDLE event);

 private:
  ~UserContextMainWorker();
  static unsigned WINAPI DocManageThreadProc(void* argument);

  HANDLE thread_ = nullptr;
  QrnUserContext* context_;
  CRITICAL_SECTION lock_;
  bool suspended_ = true;
};

// The supervision of the active documents, run by the worker; false when nothing is left to
// supervise, which suspends the worker until the next ResumeDocManagement.
class IDocSupervision {
 public:
  virtual ~IDocSupervision() = default;
  virtual bool SuperviseActiveDocuments(QrnUserContext& cx);
};
// Null: the context's own round (QrnUserContext::SuperviseActiveDocuments).
void SetDocSupervision(IDocSupervision* supervision);
IDocSupervision& GetDocSupervision();

}  // namespace CX
