// The registry records of the operations on a document: when each one started and how it ended,
// kept twice, below the document's active-documents key (the document place) and below its object
// key (the object place), so that every process of the user can tell what runs, what succeeded and
// what failed, also after the process that did the work has ended.
//
//   <place>\<operation>\Started|Succeeded|Failed
//     (default) REG_SZ ISO date, "process" REG_QWORD, "count" REG_DWORD, "message" REG_SZ
//   <object key>  "recent" REG_SZ  ["!"]<operation> <ISO date>
//
// One critical section of the process serialises every stamp write and read, so that the values of
// one stamp are written and read together. Other processes write without it: a reader takes each
// value on its own.
#pragma once

#include <cstdint>

#include "plat/variant.h"
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr const char* kActiveDocumentsKey = "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\ActiveDocuments";

// The process-wide lock of operation records, made on first use and kept until the process ends.
inline QivGuiBase::Registry ActiveDocumentsRoot() { return QivGuiBase::Registry(QivGuiBase::AnsiStr(kActiveDocumentsKey)); }

CRITICAL_SECTION& GetOperationLock();
class OperationLockHold {
 public:
  OperationLockHold() { EnterCriticalSection(&GetOperationLock()); }
  ~OperationLockHold() { LeaveCriticalSection(&GetOperationLock()); }
  OperationLockHold(const OperationLockHold&) = delete;
  OperationLockHold& operator=(const OperationLockHold&) = delete;
};
// The spin count the lock was made with (4000 on more than one processor, else 0).
DWORD GetOperationLockSpinCount();

class IOOperation {
 public:
  enum State : int { NOT_STARTED = 0, NOT_STOPPED = 1, HAS_SUCCEEDED = 2, HAS_FAILED = 3 };
  static const char* StateName(int state);

  // The texts are shared, not copied.
  IOOperation(const QivGuiBase::AnsiStr& operation, const QivGuiBase::AnsiStr& documentKey,
              const QivGuiBase::AnsiStr& objectKey);
  // An operation recorded only below its object key (no active-documents entry).
  IOOperation(const QivGuiBase::AnsiStr& operation, const QivGuiBase::AnsiStr& objectKey);

  const QivGuiBase::AnsiStr& GetName() const { return operation_; }
  const QivGuiBase::AnsiStr& GetDocumentKey() const { return documentKey_; }
  const QivGuiBase::AnsiStr& GetObjectKey() const { return objectKey_; }

  // Extends path by the document key and the operation. False for an empty name or document key and
  // when the document's key does not exist; a missing operation key is made only with create.
  bool Prepare(QivGuiBase::Registry& path, bool create) const;

  // Record "Started", or "Failed" (result negative) / "Succeeded", in both places. The result is the
  // new count of the document place's stamp; 0 when it was not written there.
  int Start() const;
  int Finish(HRESULT result, const QivGuiBase::AnsiStr& message) const;
  // The object key's subkey of the operation as a BSTR (VT_BSTR) in value, where a tracker records
  // the application it follows. Nothing without a name or object key, nor when the text cannot be
  // allocated.
  void GetTrackingKey(VARIANT* value) const;
  // "recent" of the object key: "!" when not succeeded, the operation, a blank and the text.
  void RememberRecent(bool succeeded, const QivGuiBase::AnsiStr& text) const;

  // The state and its date. documentPlace: the stamps of the document place (whose key must exist),
  // the process of "Started"; otherwise the object place, the process of the deciding stamp.
  State GetState(datetime& date, uint64_t& process, bool documentPlace) const;
  // A stamp's date and process; false, with both zero, when missing or undated.
  bool ReadStamp(const char* stamp, datetime& date, uint64_t& process, bool documentPlace) const;
  bool ReadDate(const char* subkey, datetime& date, bool documentPlace) const;
  bool GetFileDate(datetime& date) const { return ReadDate("File", date, true); }
  // "count" of the document place's "Started" stamp: how often the operation was started.
  uint32_t GetStartCount() const;

  // One stamp: the time as the key's default value, "process", "count" plus one, and "message" when
  // not empty. The new count; 0 when one of the first three writes failed (the rest then stays).
  static int TrackState(const QivGuiBase::Registry& stateKey, const QivGuiBase::AnsiStr& time,
                        const QivGuiBase::AnsiStr& message);

 private:
  // The operation's key in the chosen place; empty when there is none to read.
  QivGuiBase::Registry PlaceKey(bool documentPlace) const;

  QivGuiBase::AnsiStr operation_;
  QivGuiBase::AnsiStr documentKey_;
  QivGuiBase::AnsiStr objectKey_;
};

// The ISO text of a stamp's time: the local time now without fraction and zone, the zero date when
// the clock cannot be read.
QivGuiBase::AnsiStr StampTimeNow();

// The action state of an operation in the object place of the key, with its date and (when asked)
// process; zero date and process 0 when it never started.
int GetCurrentActionState(const QivGuiBase::Registry& objectKey, const QivGuiBase::AnsiStr& operation, datetime& date,
                          uint64_t* process);
// "tooltracking" or else "viewtracking" is running.
bool IsTracked(const QivGuiBase::Registry& objectKey);
// The key's "tasks" holds "open" or "walk": work a client has still to start.
bool IsPregnant(const QivGuiBase::Registry& objectKey);
// The key's "conflict" holds a "cleanpoint": a version conflict with the server waits for the user.
bool HasPendingConflict(const QivGuiBase::Registry& objectKey);

// The ISO time as the default value of the subkey "File" of the operation's key (made when missing).
bool RegWriteOperationFileTime(const IOOperation& operation, const datetime& time);

}  // namespace CX
