// The scheduled conversions of the process-wide pool: what a conversion does (a job), the handle its
// caller keeps, the thread that runs it and the lock that keeps two conversions of one source apart.
// The pool itself is ConversionPool of lazyobjects.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/common/export.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/thread.h"

namespace CXCommon {

class ConversionPool;
class ConversionThread;

// Counted: the last Release deletes. Counts move atomically, so any thread may hold one.
class CXCOMMON_API ConversionPoolRefObject {
 public:
  ConversionPoolRefObject() = default;
  ConversionPoolRefObject(const ConversionPoolRefObject&) = delete;
  ConversionPoolRefObject& operator=(const ConversionPoolRefObject&) = delete;
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~ConversionPoolRefObject() = default;

 private:
  std::atomic<LONG> refs_{1};
};

// What a conversion produced: its code, the path and its kind (0 a PDF file, 1 a folder, 2 a ZIP file)
// and a message for the user.
struct CXCOMMON_API ConversionOutcome {
  enum Kind : uint32_t { kPdf = 0, kFolder = 1, kZip = 2 };
  HRESULT result = E_FAIL;
  QivGuiBase::AnsiStr path;
  uint32_t kind = kPdf;
  QivGuiBase::AnsiStr message;
};

// The work of one conversion, given to the pool by the layer that knows how to convert.
class CXCOMMON_API ConversionJob : public ConversionPoolRefObject {
 public:
  // S_FALSE when there is nothing to convert, S_OK when there is; nothing is produced.
  virtual HRESULT Check() = 0;
  // The conversion itself, on a conversion thread.
  virtual HRESULT Convert(ConversionOutcome& outcome) = 0;
  // PowerPoint conversions run one at a time, each in a COM apartment of its own thread.
  virtual bool IsPowerPoint() const { return false; }
  // Conversions of one name run one after the other: the source's canonical name.
  virtual QivGuiBase::AnsiStr GetSourceLockName() const = 0;
  // Removes what a conversion produced whose caller no longer wants it; clears the path.
  virtual void DiscardResult(ConversionOutcome& outcome);
};

// The caller's hold on a scheduled conversion.
class CXCOMMON_API ConversionPoolHandle : public ConversionPoolRefObject {
 public:
  // Takes a reference of the job. A handle that cannot make its event answers E_OUTOFMEMORY from
  // IsValid.
  explicit ConversionPoolHandle(ConversionJob* job);
  bool IsValid() const { return started_ != nullptr; }
  ConversionJob* GetJob() const { return job_; }
  // Waits without a time limit for the conversion to start and, when it runs, to end: a copy of its
  // result. A conversion that never ran answers its status (S_FALSE when it was taken back queued)
  // with that code's text.
  ConversionOutcome Wait();

 protected:
  ~ConversionPoolHandle() override;

 private:
  friend class ConversionPool;
  friend class ConversionThread;
  HANDLE started_ = nullptr;  // manual reset
  ConversionJob* job_ = nullptr;
  ConversionThread* thread_ = nullptr;  // counted; set under the pool lock before the thread starts
  HRESULT status_ = S_FALSE;
  std::atomic<bool> closed_{false};
};

// The lock that conversions of one source share; it lives in the pool's map while used.
class CXCOMMON_API ConversionSourceFileLock : public ConversionPoolRefObject {
 public:
  explicit ConversionSourceFileLock(const QivGuiBase::AnsiStr& name);
  void Enter() { EnterCriticalSection(&lock_); }
  void Leave() { LeaveCriticalSection(&lock_); }
  const QivGuiBase::AnsiStr& GetName() const { return name_; }

 protected:
  ~ConversionSourceFileLock() override;

 private:
  friend class ConversionPool;
  QivGuiBase::AnsiStr name_;
  CRITICAL_SECTION lock_;
  uint32_t users_ = 0;  // under the pool lock
};

// Runs one handle's conversion; the handle and the thread hold each other until it ends.
class CXCOMMON_API ConversionThread : public QivGuiBase::Thread, public ConversionPoolRefObject {
 public:
  ConversionThread(ConversionPool& pool, ConversionPoolHandle* handle);
  void Execute() override;
  ConversionOutcome GetResult();
  // The caller let go of the result: removed now when the thread has finished, else when it does.
  void DiscardWhenFinished();
  // Shutdown's close: the handle closed and its result let go, from under the pool lock.
  void CloseForShutdown();
  bool IsPowerPoint() const { return powerPoint_; }

 protected:
  ~ConversionThread() override;

 private:
  ConversionPool& pool_;
  ConversionPoolHandle* handle_;  // counted until the thread's end
  ConversionJob* job_;            // counted
  const bool powerPoint_;
  ConversionOutcome result_;
  CRITICAL_SECTION lock_;
  bool finished_ = false;
  bool discard_ = false;
};

// One export asked of an Office conversion thread; the asker waits for its done event.
struct CXCOMMON_API OfficeConversionRequest {
  QivGuiBase::AnsiStr source;
  QivGuiBase::AnsiStr target;
  LONG first = 0;
  LONG second = 0;
  HRESULT result = E_FAIL;
  HANDLE done = nullptr;  // manual reset
};

// A thread that keeps one automated Office application and exports documents in it, one request at a
// time, until it has made 100 exports or is stopped. The pool keeps idle ones per application.
class CXCOMMON_API ConversionOfficeToolThread : public QivGuiBase::Thread, public ConversionPoolRefObject {
 public:
  static constexpr uint32_t kExportLimit = 100;
  ConversionOfficeToolThread(ConversionPool& pool, const char* application, uint32_t index);
  // Whether its events could be made.
  bool IsValid() const { return wake_ != nullptr && done_ != nullptr; }
  uint32_t GetIndex() const { return index_; }
  // The export's HRESULT, waited for without a time limit; E_FAIL once stopping, E_OUTOFMEMORY when
  // the request cannot be made.
  HRESULT Request(const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& target, LONG first, LONG second);
  // Has the thread end its application and waits without a time limit until it has.
  void Stop();
  void Execute() override;

 protected:
  ~ConversionOfficeToolThread() override;
  // Begins the thread's application; on the thread, inside its COM apartment.
  virtual HRESULT StartApplication() = 0;
  // Opens, exports and closes the request's document; success is judged by the target file.
  virtual HRESULT ExportDocument(OfficeConversionRequest& request) = 0;
  virtual void EndApplication() = 0;
  ConversionPool& pool_;

 private:
  CRITICAL_SECTION lock_;
  OfficeConversionRequest* current_ = nullptr;  // under lock_, only while pending
  bool stopping_ = false;                       // under lock_
  HANDLE wake_ = nullptr;                       // auto reset
  HANDLE done_ = nullptr;                       // manual reset
  uint32_t index_;
  uint32_t exports_ = 0;  // the thread's own
};

// Makes the Office conversion thread of an application index (0 Word, 1 Excel, 2 PowerPoint, 3 Visio),
// with its own reference; null for an index it does not know.
class CXCOMMON_API IOfficeThreadMaker {
 public:
  virtual ~IOfficeThreadMaker() = default;
  virtual ConversionOfficeToolThread* MakeOfficeThread(ConversionPool& pool, uint32_t index) = 0;
};

}  // namespace CXCommon
