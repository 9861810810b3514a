// The document-management worker of the user context: one thread that supervises the active
// documents about once a second (every tenth pass of its 100 ms loop) while there is work, pauses
// itself when the supervision says nothing is left, and ends within a pass once its context is
// detached, deleting itself on its own thread. It also watches the work folders the last round
// found (QrnUserContext::NoteWorkFolders): a file there that has been changed and that no one holds
// open for writing any more (a save written and closed) wakes it for a round at once, so a save is
// seen when it is made; the period stays as the fallback for whatever a watch cannot see. Beside it, the context's reporting of documents
// (DocMtx, DocError, DocState on usercontext.h) and the tracking state of a tracked application run,
// kept in the file ".tracking.json" of the document's working folder.
#pragma once

#include <memory>
#include <vector>

#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The watches of the work folders, each a directory watcher with a thread of its own. A change of a
// file whose writers have all closed it (or of one gone or renamed into place) is a change to take; a
// file still open for writing is looked at again (every millisecond at first, as a writer usually
// closes right after its last write, then every 10 ms; for 2 s at most: a tool that keeps its
// document open for writing all the time is left to the period) until its writer has closed it. A
// folder that cannot be watched is left to the period.
class FolderWatches {
 public:
  FolderWatches();
  ~FolderWatches();
  FolderWatches(const FolderWatches&) = delete;
  FolderWatches& operator=(const FolderWatches&) = delete;

  // Watches exactly these folders (those already watched go on, the others end).
  void Set(const std::vector<QivGuiBase::AnsiStr>& folders);
  bool IsEmpty() const { return watches_.empty(); }
  // Set when a change is noted (auto-reset); null when it could not be made.
  HANDLE Wake() const { return wake_; }
  // The milliseconds until changed files still open for writing are to be looked at again; INFINITE
  // when there are none.
  DWORD RecheckMs() const;
  // True once after a change of a file that nobody writes any more.
  bool TakeChange();

 private:
  class Watch;
  struct Written {
    QivGuiBase::AnsiStr path;
    ULONGLONG since;
  };
  void Note(const QivGuiBase::AnsiStr& path);

  std::vector<std::unique_ptr<Watch>> watches_;
  HANDLE wake_ = nullptr;
  CRITICAL_SECTION lock_;
  std::vector<QivGuiBase::AnsiStr> changed_;  // under the lock: files changed since the last look
  std::vector<Written> written_;              // the worker's: files still open for writing at the last look
};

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
