// Operation records: see iooperation.h.
#include "clients/base/documents/iooperation.h"

#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const AnsiStr kHere;

CRITICAL_SECTION* MakeOperationLock() {
  // Kept until the process ends: stamps may be written by threads that outlive every owner.
  auto* lock = new CRITICAL_SECTION;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors > 1)
    InitializeCriticalSectionAndSpinCount(lock, 4000);
  else
    InitializeCriticalSection(lock);
  return lock;
}

bool ReadStampAt(const Registry& operationKey, const char* stamp, datetime& date, uint64_t& process) {
  date = datetime{};
  process = 0;
  if (operationKey.GetPath().GetLen() == 0) return false;
  Registry key(operationKey);
  key.Append(AnsiStr(stamp));
  const AnsiStr text = key.Read(kHere, kHere, AnsiStr());
  if (text.GetLen() == 0) return false;
  datetime parsed{};
  if (QivGuiBase::ISOStr2DateTime(text.GetStr(), parsed, nullptr, nullptr, nullptr) != 0) return false;
  date = parsed;
  process = key.Read(kHere, AnsiStr("process"), 0ull, true);
  return true;
}

// The decision of both places: Succeeded, then Failed, must not be earlier than Started.
int DecideState(const Registry& operationKey, datetime& date, uint64_t& process, bool processOfStart) {
  datetime started{};
  uint64_t startProcess = 0;
  if (!ReadStampAt(operationKey, "Started", started, startProcess)) return IOOperation::NOT_STARTED;
  datetime ended{};
  uint64_t endProcess = 0;
  int state = IOOperation::NOT_STOPPED;
  if (ReadStampAt(operationKey, "Succeeded", ended, endProcess) && QivGuiBase::CompareDateTime(ended, started) >= 0)
    state = IOOperation::HAS_SUCCEEDED;
  else if (ReadStampAt(operationKey, "Failed", ended, endProcess) && QivGuiBase::CompareDateTime(ended, started) >= 0)
    state = IOOperation::HAS_FAILED;
  if (state == IOOperation::NOT_STOPPED) {
    date = started;
    process = startProcess;
  } else {
    date = ended;
    process = processOfStart ? startProcess : endProcess;
  }
  return state;
}

}  // namespace

CRITICAL_SECTION& GetOperationLock() {
  static CRITICAL_SECTION* lock = MakeOperationLock();
  return *lock;
}

DWORD GetOperationLockSpinCount() { return static_cast<DWORD>(GetOperationLock().SpinCount); }

const char* IOOperation::StateName(int state) {
  switch (state) {
    case NOT_STARTED:
      return "NOT_STARTED";
    case NOT_STOPPED:
      return "NOT_STOPPED";
    case HAS_SUCCEEDED:
      return "HAS_SUCCEEDED";
    case HAS_FAILED:
      return "HAS_FAILED";
    default:
      return "";
  }
}

IOOperation::IOOperation(const AnsiStr& operation, const AnsiStr& documentKey, const AnsiStr& objectKey)
    : operation_(operation), documentKey_(documentKey), objectKey_(objectKey) {}

IOOperation::IOOperation(const AnsiStr& operation, const AnsiStr& objectKey)
    : operation_(operation), objectKey_(objectKey) {}

void IOOperation::GetTrackingKey(VARIANT* value) const {
  if (value == nullptr || operation_.GetLen() == 0 || objectKey_.GetLen() == 0) return;
  Registry key(objectKey_);
  key.Append(operation_);
  BSTR text = SysAllocString(QivGuiBase::WideStr(key.GetPath()).GetStr());
  if (text == nullptr) return;
  value->vt = VT_BSTR;
  value->bstrVal = text;
}

AnsiStr StampTimeNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond))
    day = month = year = hour = minute = second = 0;
  return QivGuiBase::DateTime2ISOStr(day, month, year, hour, minute, second, nullptr, nullptr);
}

bool IOOperation::Prepare(Registry& path, bool create) const {
  if (operation_.GetLen() == 0 || documentKey_.GetLen() == 0) return false;
  path.Append(documentKey_);
  if (!path.IsKey()) return false;
  path.Append(operation_);
  if (path.IsKey()) return true;
  if (!create) return false;
  if (path.CreateKey()) return true;
  Trace(kTraceError, QivGuiBase::FmtArgs("IOOperation[%s]: unable to create [%s]", operation_.GetStr(),
                                         path.GetPath().GetStr()));
  return false;
}

int IOOperation::TrackState(const Registry& stateKey, const AnsiStr& time, const AnsiStr& message) {
  if (!stateKey.Write(kHere, time)) return 0;
  if (!stateKey.Write(kHere, AnsiStr("process"), static_cast<unsigned long long>(GetCurrentProcessId()), true))
    return 0;
  const AnsiStr countName("count");
  const unsigned count = stateKey.Read(kHere, countName, 0u, true) + 1;
  if (!stateKey.Write(kHere, countName, count, true)) return 0;
  if (message.GetLen() > 0) stateKey.Write(kHere, AnsiStr("message"), message);
  return static_cast<int>(count);
}

int IOOperation::Start() const {
  OperationLockHold hold;
  const AnsiStr time = StampTimeNow();
  if (operation_.GetLen() > 0 && objectKey_.GetLen() > 0) {
    Registry place(objectKey_);
    place.Append(operation_).Append(AnsiStr("Started"));
    TrackState(place, time, kHere);
  }
  int count = 0;
  Registry place = ActiveDocumentsRoot();
  if (Prepare(place, true)) count = TrackState(place.Append(AnsiStr("Started")), time, kHere);
  return count;
}

int IOOperation::Finish(HRESULT result, const AnsiStr& message) const {
  OperationLockHold hold;
  const AnsiStr time = StampTimeNow();
  const AnsiStr stamp(result < 0 ? "Failed" : "Succeeded");
  if (operation_.GetLen() > 0 && objectKey_.GetLen() > 0) {
    Registry place(objectKey_);
    place.Append(operation_).Append(stamp);
    TrackState(place, time, message);
    RememberRecent(result >= 0, time);
  }
  int count = 0;
  Registry place = ActiveDocumentsRoot();
  if (Prepare(place, true)) count = TrackState(place.Append(stamp), time, message);
  return count;
}

void IOOperation::RememberRecent(bool succeeded, const AnsiStr& text) const {
  if (objectKey_.GetLen() == 0) return;
  AnsiStr recent(succeeded ? "" : "!");
  recent += operation_;
  recent += ' ';
  recent += text;
  Registry(objectKey_).Write(kHere, AnsiStr("recent"), recent);
}

Registry IOOperation::PlaceKey(bool documentPlace) const {
  if (documentPlace) {
    Registry place = ActiveDocumentsRoot();
    return Prepare(place, false) ? place : Registry();
  }
  if (operation_.GetLen() == 0 || objectKey_.GetLen() == 0) return Registry();
  Registry place(objectKey_);
  place.Append(operation_);
  return place;
}

IOOperation::State IOOperation::GetState(datetime& date, uint64_t& process, bool documentPlace) const {
  OperationLockHold hold;
  date = datetime{};
  process = GetCurrentProcessId();
  return static_cast<State>(DecideState(PlaceKey(documentPlace), date, process, documentPlace));
}

bool IOOperation::ReadStamp(const char* stamp, datetime& date, uint64_t& process, bool documentPlace) const {
  OperationLockHold hold;
  return ReadStampAt(PlaceKey(documentPlace), stamp, date, process);
}

bool IOOperation::ReadDate(const char* subkey, datetime& date, bool documentPlace) const {
  uint64_t process = 0;
  return ReadStamp(subkey, date, process, documentPlace);
}

uint32_t IOOperation::GetStartCount() const {
  OperationLockHold hold;
  const Registry place = PlaceKey(true);
  if (place.GetPath().GetLen() == 0) return 0;
  return place.Read(AnsiStr("Started"), AnsiStr("count"), 0u, true);
}

int GetCurrentActionState(const Registry& objectKey, const AnsiStr& operation, datetime& date, uint64_t* process) {
  OperationLockHold hold;
  date = datetime{};
  uint64_t decided = 0;
  Registry place;
  if (objectKey.GetPath().GetLen() > 0 && operation.GetLen() > 0) {
    place = objectKey;
    place.Append(operation);
  }
  const int state = DecideState(place, date, decided, false);
  if (process != nullptr) *process = decided;
  return state;
}

bool IsTracked(const Registry& objectKey) {
  datetime date{};
  if (GetCurrentActionState(objectKey, AnsiStr("tooltracking"), date, nullptr) == IOOperation::NOT_STOPPED) return true;
  return GetCurrentActionState(objectKey, AnsiStr("viewtracking"), date, nullptr) == IOOperation::NOT_STOPPED;
}

bool IsPregnant(const Registry& objectKey) {
  if (objectKey.GetPath().GetLen() == 0) return false;
  const AnsiStr tasks("tasks");
  return objectKey.IsValueName(tasks, AnsiStr("open")) || objectKey.IsValueName(tasks, AnsiStr("walk"));
}

bool HasPendingConflict(const Registry& objectKey) {
  if (objectKey.GetPath().GetLen() == 0) return false;
  return objectKey.Read(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr()).GetLen() > 0;
}

bool RegWriteOperationFileTime(const IOOperation& operation, const datetime& time) {
  OperationLockHold hold;
  Registry place = ActiveDocumentsRoot();
  if (!operation.Prepare(place, true)) return false;
  return place.Write(AnsiStr("File"), QivGuiBase::DateTime2ISOStr(time, nullptr, nullptr));
}

}  // namespace CX
