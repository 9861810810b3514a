// The current-operation records of the sync side and its two stores: the operand (the document's
// object key and workspace id) of the item being worked on, a timer and a counter per operation
// kind, and up to three error texts; the 34 operation kinds with their names, trace labels and user
// texts; the outcome records written under the operand key; and the growth of the stores' entry
// arrays.
//
//   <object key>\<operation>\Started   (default) ISO start time
//   <object key>\<operation>\Succeeded (default) ISO time
//   <object key>\<operation>\Failed    (default) ISO time, "broadly", "specifically", "details"
//   <object key> "recent" ["!"]<operation> <ISO time>
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "clients/base/documents/predicates.h"
#include "clients/kro/base/utility/timer.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The file-system store's side or the workspace store's.
enum class SyncSide { kFS, kWS };

inline constexpr uint32_t kOperationKinds = 34;
// The client UI process's progress message.
inline constexpr UINT kSyncProgressMessage = 1056;
// The least time between two progress messages of one record.
inline constexpr DWORD kSyncProgressThrottleMs = 1000;

// One row of the kind table. A text number of 0 is no text; kSecondText stands for the record's
// second text itself. A formatted text puts the record's second text in for "%1$s".
inline constexpr int32_t kSecondText = -1;
enum class StateSuffix : uint8_t { kNone, kState, kText };
struct OperationText {
  int32_t number = 0;
  bool formatted = false;
};
struct OperationState {
  int32_t number = 0;
  StateSuffix suffix = StateSuffix::kNone;
};
struct OperationKindRow {
  const char* fsName;
  const char* wsName;
  // Null: no label of that side. An optional label is given only to callers that ask for it.
  const char* fsLabel;
  bool fsLabelOptional;
  const char* wsLabel;
  bool wsLabelOptional;
  int32_t heading;
  OperationText fsFailure;
  OperationText wsFailure;
  OperationState fsDone;
  OperationState wsDone;
  OperationState fsProgress;
  OperationState wsProgress;
  bool fsShown;
  bool wsShown;
};
// The row of a kind; null above 33.
const OperationKindRow* GetOperationKindRow(uint32_t kind);

// The kind's name for the side (empty for none), and its trace label ("| FS |--- ??????" or
// "| WS |--- ??????" for none, and for an optional one not asked for: the empty text).
const char* OperationKindName(uint32_t kind, SyncSide side);
const char* OperationTraceLabel(uint32_t kind, SyncSide side, bool optional);
// Whether the bulletin of the kind is shown even without a text.
bool ShowsBulletin(uint32_t kind, SyncSide side);

class CurrentOperation {
 public:
  explicit CurrentOperation(SyncSide side) : side_(side) {}
  virtual ~CurrentOperation() = default;
  CurrentOperation(const CurrentOperation&) = delete;
  CurrentOperation& operator=(const CurrentOperation&) = delete;

  SyncSide GetSide() const { return side_; }
  // The operation name, the registry key and the workspace id are all set.
  bool IsValid() const;
  // The registry key exists and holds "wsid".
  bool IsStored() const;

  QivGuiBase::AnsiStr errorTexts[3];
  QivGuiBase::AnsiStr operationName;
  // ISO text of the local time, with milliseconds.
  QivGuiBase::AnsiStr startTime;
  DWORD lastNoticeTick = 0;
  bool noticePosted = false;
  QivGuiBase::Registry registryKey;
  QivGuiBase::AnsiStr wsid;
  QivGuiBase::AnsiStr displayName;
  QivGuiBase::AnsiStr documentType;
  bool registerFlag = false;
  uint32_t bulletinSlot = 0;
  KroBase::Timer timers[kOperationKinds];
  uint64_t counters[kOperationKinds] = {};
  uint32_t kind = 0;
  QivGuiBase::AnsiStr firstText;
  QivGuiBase::AnsiStr secondText;
  // What the transfers of the operation last reported: their progress and their text.
  int64_t transferTotal = 0;
  int64_t transferDone = 0;
  QivGuiBase::AnsiStr transferText;

 private:
  SyncSide side_;
};
class CurrentOperationFS final : public CurrentOperation {
 public:
  CurrentOperationFS() : CurrentOperation(SyncSide::kFS) {}
};
class CurrentOperationWS final : public CurrentOperation {
 public:
  CurrentOperationWS() : CurrentOperation(SyncSide::kWS) {}
};

// Stores kind and texts, starts the kind's timer and begins the operand; on the workspace side a kind
// other than 0 posts the progress message to the client UI process, unless this record posted one at
// most 1,000 ms ago.
void Begin(CurrentOperation& record, uint32_t kind, const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& second,
           const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& wsid, bool registerFlag);

// The state texts of the record's kind; empty for a record that is not valid.
QivGuiBase::AnsiStr DoneText(const CurrentOperation& record, const ObjPredicateUpdate& update);
QivGuiBase::AnsiStr ProgressText(const CurrentOperation& record, const ObjPredicateUpdate& update);
QivGuiBase::AnsiStr FailureHeading(uint32_t kind);
QivGuiBase::AnsiStr FailureTextFS(const CurrentOperation& record);
QivGuiBase::AnsiStr FailureTextWS(const CurrentOperation& record);
// The lines of the three error texts as sentences: each without its closing punctuation, joined by
// ". ", and one final dot.
QivGuiBase::AnsiStr ComposeErrorText(const CurrentOperation& record);
// The failure text trimmed, without closing punctuation and with a dot, then the separator and the
// composed error texts.
QivGuiBase::AnsiStr FailureDetails(const CurrentOperation& record, const QivGuiBase::AnsiStr& failure,
                                   const QivGuiBase::AnsiStr& separator);
// Set one error text (index 0-2; another index changes nothing). Both answer E_FAIL, so that a store
// can return what they give.
HRESULT SetErrorText(QivGuiBase::AnsiStr (&texts)[3], int32_t number, const QivGuiBase::AnsiStr& argument,
                     uint32_t index);
HRESULT SetErrorTextPlain(QivGuiBase::AnsiStr (&texts)[3], int32_t number, uint32_t index);
// The timing line of a kind; empty above 33.
QivGuiBase::AnsiStr TimingText(const CurrentOperation& record, uint32_t kind, SyncSide side);

// The outcome of an operation under its operand key.
struct OperandUpdate {
  bool drop = false;
  bool registerOperand = false;
  bool failed = false;
  bool succeeded = false;
  QivGuiBase::AnsiStr iconLocation;
  QivGuiBase::AnsiStr typeDisplayName;
  ObjPredicateUpdate predicates;
  QivGuiBase::AnsiStr heading;
  QivGuiBase::AnsiStr failureText;
  QivGuiBase::AnsiStr details;

  void RegisterOrDrop(const CurrentOperation& record) const;
};
// Removes "recent" when it records a failure of the record's operation, or of "create".
void ClearRecordedFailure(const CurrentOperation& record);

// A growable array of the stores' entries whose growth keeps what it holds when memory is short.
// The allocation hook (tests) is asked for every new block: false refuses it.
using EntryAllocationHook = bool (*)(size_t bytes);
void SetEntryAllocationHook(EntryAllocationHook hook);
bool AllowEntryAllocation(size_t bytes);

template <class T>
class EntryVector {
 public:
  EntryVector() = default;
  ~EntryVector() {
    for (size_t i = 0; i < count_; ++i) items_[i].~T();
    ::operator delete(items_);
  }
  EntryVector(const EntryVector&) = delete;
  EntryVector& operator=(const EntryVector&) = delete;

  size_t GetCount() const { return count_; }
  size_t GetCapacity() const { return capacity_; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }

  // Room for extra more: the capacity c becomes c + extra + 2c/3; false, with nothing changed, when
  // the memory is not there.
  bool Reserve(size_t extra) {
    const size_t capacity = capacity_ + extra + (2 * capacity_) / 3;
    if (capacity > SIZE_MAX / sizeof(T) || !AllowEntryAllocation(capacity * sizeof(T))) return false;
    T* items = static_cast<T*>(::operator new(capacity * sizeof(T), std::nothrow));
    if (items == nullptr) return false;
    for (size_t i = 0; i < count_; ++i) {
      new (&items[i]) T(static_cast<T&&>(items_[i]));
      items_[i].~T();
    }
    ::operator delete(items_);
    items_ = items;
    capacity_ = capacity;
    return true;
  }
  // False, with nothing added, when no room could be made.
  bool Add(const T& item) {
    if (count_ == capacity_ && !Reserve(1)) return false;
    new (&items_[count_]) T(item);
    ++count_;
    return true;
  }

 private:
  T* items_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

}  // namespace CX
