// The worker of one browser request: see msgsend.h.
#include "clients/online/nmhost/worker/msgsend.h"

#include <cstring>
#include <new>

#include "clients/common/invoke/copydata.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/nmhost/host/nmhost.h"
#include "plat/sync.h"

namespace NM {

using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// A missing key and a value that is not a string both read as empty text, so a request whose
// "callid" is the number 7 is answered with an empty "callid".
AnsiStr WorkerText(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return AnsiStr("");
  return value->GetStr();
}

// A request of the extension's own application ("type" ending in ".ea") needs no "Init" first.
bool IsExtensionAppType(const AnsiStr& type) {
  // The length test comes first because the comparison starts three bytes before the end, which
  // for a shorter text would lie before its start.
  return type.GetLen() >= 3 && memcmp(type.GetStr() + type.GetLen() - 3, ".ea", 3) == 0;
}

// The array is copied out, extended and set back whole. A "performance" value that is not an array
// is replaced by a new one.
void AddMark(KVMap& request, const char* name) {
  const Val* existing = request.GetPtr(AnsiStr("performance"));
  Array<Val> marks = existing != nullptr && existing->GetType() == QivGuiBase::VAL_VEC ? existing->GetVec() : Array<Val>();
  marks.Append(Val(MakePerformanceMark(name)));
  request.Set(AnsiStr("performance"), Val(marks));
}

// The object frees itself at the end of Execute, so once the thread is released nobody else may
// touch it. Its own reference keeps the link alive until then.
class MsgSendThreadNM final : public QivGuiBase::Thread {
 public:
  MsgSendThreadNM(NMHostBrowserLink* link, const AnsiStr& text, const AnsiStr& source, HWND hostWindow, HANDLE predecessor,
                  HANDLE completion)
      : Thread(AnsiStr("MsgSendThreadNM")), text_(text), source_(source), hostWindow_(hostWindow), predecessor_(predecessor),
        completion_(completion), link_(link) {
    link_->AddRef();
  }
  ~MsgSendThreadNM() { link_->Release(); }

  void Execute() override {
    Run();
    delete this;
  }

 private:
  void Run();
  // Waits for the predecessor (and closes its event): from here on the workers run in reading order.
  void WaitForPredecessor() {
    if (predecessor_ == nullptr) return;
    WaitForSingleObject(predecessor_, INFINITE);
    CloseHandle(predecessor_);
    predecessor_ = nullptr;
  }
  // A worker that gives up: the chain goes on in order.
  void GiveUp() {
    // Waiting comes before signalling even though nothing is sent. If worker 2 signalled while
    // worker 1 was still sending, worker 3 could overtake worker 1.
    WaitForPredecessor();
    SetEvent(completion_);
  }
  void Fail(const KVMap& failure) {
    KVMap answer;
    answer.Set(AnsiStr("method"), Val(method_));
    answer.Set(AnsiStr("callid"), Val(callId_));
    answer.Set(AnsiStr("srcid"), Val(srcId_));
    answer.Set(AnsiStr("outdata"), Val());
    answer.Set(AnsiStr("faildata"), Val(failure));
    AnsiStr text, error;
    if (QivGuiBase::Val2JSON(Val(answer), text, error, true)) link_->Write(text);
  }
  KVMap Failure(int code) const {
    KVMap failure;
    failure.Set(AnsiStr("code"), Val(code));
    return failure;
  }

  AnsiStr text_;
  AnsiStr source_;
  HWND hostWindow_;
  HANDLE predecessor_;
  HANDLE completion_;
  NMHostBrowserLink* link_;
  AnsiStr method_, callId_, srcId_;
};

void MsgSendThreadNM::Run() {
  Val parsed;
  AnsiStr error;
  // Text that is not a JSON object gets no answer, since the ids an answer carries have not been
  // read yet.
  if (!QivGuiBase::JSON2Val(text_, parsed, error) || parsed.GetType() != QivGuiBase::VAL_DIC) {
    GiveUp();
    return;
  }
  KVMap request = parsed.GetDic();
  method_ = WorkerText(request, "method");
  callId_ = WorkerText(request, "callid");
  srcId_ = WorkerText(request, "srcid");
  const AnsiStr type = WorkerText(request, "type");
  const Val* doNotStartValue = request.GetPtr(AnsiStr("donotstart"));
  // Only a boolean true counts: the text "true" or the number 1 still lets the UI process be
  // started.
  const bool doNotStart = doNotStartValue != nullptr && doNotStartValue->GetType() == QivGuiBase::VAL_BOOL && doNotStartValue->GetBool();
  // Replaces any "src" the browser sent, so the value is always the host's own.
  request.Set(AnsiStr("src"), Val(source_));
  AddMark(request, "nmhost_enter");

  CX::ZorelInvoker invoker;
  bool available;
  if (doNotStart) {
    invoker.SetUITarget();
    available = invoker.HasTargetWindow();
  } else {
    available = invoker.StartUIProcess();
  }
  if (!available) {
    // The successor is released before the failure is written, so this answer may reach the
    // browser after a later request's.
    GiveUp();
    KVMap failure = Failure(doNotStart ? kNoUIWindow : kUIStartFailed);
    failure.Set(AnsiStr("request"), Val(request));
    Fail(failure);
    return;
  }
  // This text carries only the first mark and is what an "Init" registers. Making it before the
  // wait keeps that work parallel.
  if (!QivGuiBase::Val2JSON(Val(request), text_, error, true)) {
    GiveUp();
    return;
  }
  WaitForPredecessor();
  if (method_ == "Init") {
    CX::SendCopyData(hostWindow_, kRegisterTabCode, text_, false);
    // The flag is set before this worker signals, so a request read right after "Init" finds it
    // set. The "Init" itself is then forwarded below like other requests.
    link_->SetInitialised();
  } else if (!IsExtensionAppType(type) && !link_->IsInitialised()) {
    KVMap failure = Failure(kNotInitialised);
    failure.Set(AnsiStr("request"), Val(request));
    Fail(failure);
    SetEvent(completion_);
    return;
  }
  AddMark(request, "nmhost_leave");
  // The second mark is added after the wait, so the time between both marks includes waiting for
  // earlier requests, and the text has to be made again.
  if (!QivGuiBase::Val2JSON(Val(request), text_, error, true)) {
    SetEvent(completion_);
    return;
  }
  const bool foreground = IsForegroundNativeMethod(method_);
  HWND target = invoker.GetTargetWindow();
  // A missing target window gives -1 and so ends in the same failure as an answer of 0.
  const long long answer = target != nullptr ? CX::SendCopyData(target, kInvokeNativeCode, text_, foreground) : -1;
  // Signalled only after the send has returned, which keeps the forwarding order, but before a
  // failure is written, so the successor need not wait for that.
  SetEvent(completion_);
  if (answer < 1) {
    KVMap failure = Failure(kInvokeFailed);
    failure.Set(AnsiStr("cause"), Val(QivGuiBase::FmtArgs("Invoke_Action returned %lld", answer)));
    failure.Set(AnsiStr("request"), Val(request));
    Fail(failure);
  }
}

}  // namespace

KVMap MakePerformanceMark(const char* name) {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond);
  const datetime now{year, month, day, hour, minute, second};
  // The milliseconds become the part below one second: 7 gives 7000000 nanoseconds.
  const uint64_t nanoseconds = QivGuiBase::DateTime2Nanoseconds(now, static_cast<uint64_t>(millisecond) * 1000000u);
  KVMap mark;
  mark.Set(AnsiStr(name), Val(QivGuiBase::TimeStamp2ISOStr(nanoseconds, false)));
  return mark;
}

bool StartMsgSendThreadNM(NMHostBrowserLink* link, const AnsiStr& text, const AnsiStr& source, HWND hostWindow,
                          HANDLE& chainSlot, HANDLE& thread) {
  thread = nullptr;
  HANDLE completion = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (completion == nullptr) return false;
  auto* worker = new (std::nothrow) MsgSendThreadNM(link, text, source, hostWindow, chainSlot, completion);
  if (worker == nullptr) {
    CloseHandle(completion);
    return false;
  }
  const HANDLE predecessor = chainSlot;
  chainSlot = completion;
  // Made suspended: its handle is taken before the worker can run and free itself.
  bool started = worker->Start(false, true);
  if (started) {
    // SYNCHRONIZE is enough for the caller to wait on the thread, and the duplicate stays valid
    // after the worker has deleted itself.
    DuplicateHandle(GetCurrentProcess(), worker->GetHandle(), GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0);
    started = worker->Resume();
    if (!started && thread != nullptr) {
      CloseHandle(thread);
      thread = nullptr;
    }
  }
  if (!started) {
    // Never ran: the chain goes on from the predecessor, as though this message had not come.
    chainSlot = predecessor;
    // A thread that was made but not released still holds the object: it is left to it.
    if (worker->GetHandle() == nullptr) delete worker;
    // Deleting a worker does not close its predecessor's event, so the restored slot still holds a
    // usable handle. Only the new event, which no successor has seen, is closed.
    CloseHandle(completion);
    return false;
  }
  return true;
}

}  // namespace NM
