// The document-management worker and the document reports: see docworker.h.
#include "clients/online/wincx/context/docworker.h"

#include <atomic>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/events/monitoringmodules.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

std::atomic<long> g_live{0};
std::atomic<HANDLE> g_endEvent{nullptr};

IDocSupervision& WaitingSupervision() {
  static IDocSupervision* const waiting = new IDocSupervision;
  return *waiting;
}
std::atomic<IDocSupervision*> g_supervision{nullptr};

constexpr uint64_t kDocumentEvent = 610;

const char* DocStateName(int state) {
  switch (state) {
    case 1: return "NOT_STOPPED";
    case 2: return "HAS_SUCCEEDED";
    case 3: return "HAS_FAILED";
    default: return "NOT_STARTED";
  }
}

// The entry's object address (or "QOZ.?.?.?.?"), "/" and its key when it has one, then "|" and the
// message when there is one.
AnsiStr DocLabel(const DocEntry* entry, const AnsiStr& tail, const AnsiStr& message) {
  AnsiStr label(entry != nullptr && entry->wsid.GetLen() != 0 ? entry->wsid : AnsiStr("QOZ.?.?.?.?"));
  if (entry != nullptr && entry->keyName.GetLen() != 0) {
    label += "/";
    label += entry->keyName;
  }
  label += tail;
  if (message.GetLen() != 0) {
    label += "|";
    label += message;
  }
  return label;
}

uint32_t DocumentModule() { return GetCxMonitoringModules().documents; }

}  // namespace

bool IDocSupervision::SuperviseActiveDocuments(QrnUserContext& cx) { return cx.SuperviseActiveDocuments(); }
void SetDocSupervision(IDocSupervision* supervision) { g_supervision.store(supervision, std::memory_order_release); }
IDocSupervision& GetDocSupervision() {
  IDocSupervision* supervision = g_supervision.load(std::memory_order_acquire);
  return supervision != nullptr ? *supervision : WaitingSupervision();
}

UserContextMainWorker::UserContextMainWorker(QrnUserContext* context) : context_(context) {
  if (context_ != nullptr) context_->AddRef();
  InitializeCriticalSection(&lock_);
  g_live.fetch_add(1);
  Trace(kTraceInfo, "UserContextMainWorker::UserContextMainWorker >>> >>>");
  thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &DocManageThreadProc, this, 0, nullptr));
  Trace(kTraceInfo, "UserContextMainWorker::UserContextMainWorker <<< <<<");
}

UserContextMainWorker::~UserContextMainWorker() {
  Trace(kTraceInfo, "UserContextMainWorker::~UserContextMainWorker >>> >>>");
  DetachContext();
  if (thread_ != nullptr) CloseHandle(thread_);
  thread_ = nullptr;
  Trace(kTraceInfo, "UserContextMainWorker::~UserContextMainWorker <<< <<<");
  DeleteCriticalSection(&lock_);
  g_live.fetch_sub(1);
}

void UserContextMainWorker::DetachContext() {
  EnterCriticalSection(&lock_);
  QrnUserContext* context = context_;
  context_ = nullptr;
  LeaveCriticalSection(&lock_);
  if (context != nullptr) context->Release();
}

void UserContextMainWorker::Resume() {
  EnterCriticalSection(&lock_);
  suspended_ = false;
  LeaveCriticalSection(&lock_);
}

bool UserContextMainWorker::IsSuspended() {
  EnterCriticalSection(&lock_);
  const bool suspended = suspended_;
  LeaveCriticalSection(&lock_);
  return suspended;
}

long UserContextMainWorker::CountLive() { return g_live.load(); }
void UserContextMainWorker::SetEndEvent(HANDLE event) { g_endEvent.store(event); }

unsigned WINAPI UserContextMainWorker::DocManageThreadProc(void* argument) {
  auto* worker = static_cast<UserContextMainWorker*>(argument);
  {
    KroBase::SinglethreadedComContext apartment;
    Trace(kTraceInfo, "UserContextMainWorker::DocManageThreadProc >>> >>>");
    for (uint64_t pass = 0;; ++pass) {
      QrnUserContext* context = nullptr;
      EnterCriticalSection(&worker->lock_);
      const bool detached = worker->context_ == nullptr;
      if (!detached && !worker->suspended_) {
        context = worker->context_;
        context->AddRef();
      }
      LeaveCriticalSection(&worker->lock_);
      if (detached) break;
      if (context != nullptr) {
        if (pass % 10 == 0 && !GetDocSupervision().SuperviseActiveDocuments(*context)) {
          EnterCriticalSection(&worker->lock_);
          worker->suspended_ = true;
          LeaveCriticalSection(&worker->lock_);
        }
        context->Release();
      }
      Sleep(100);
    }
    Trace(kTraceInfo, "UserContextMainWorker::DocManageThreadProc <<< <<<");
    delete worker;
  }
  if (HANDLE event = g_endEvent.load()) SetEvent(event);
  return 0;
}

// ---- The user context's side ----

void QrnUserContext::ResumeDocManagement() {
  if (mainWorker_ == nullptr) mainWorker_ = new (std::nothrow) UserContextMainWorker(this);
  if (mainWorker_ != nullptr) mainWorker_->Resume();
}

void QrnUserContext::DocMtx(const Monitoring::MonTransaction& transaction, const DocEntry* entry, const AnsiStr& message) {
  const AnsiStr label = DocLabel(entry, AnsiStr(""), message);
  transaction.Fire(DocumentModule(), kDocumentEvent, 0, 0, label);
  Trace(2, QivGuiBase::FmtArgs("|EXEC|           |loop|%s|", label.GetStr()));
}

void QrnUserContext::DocError(const Monitoring::MonTransaction& transaction, const DocEntry* entry,
                              const AnsiStr& message) {
  const AnsiStr label = DocLabel(entry, AnsiStr(""), message);
  transaction.Fire(DocumentModule(), kDocumentEvent, 16, 0, label);
  Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |loop|%s|", label.GetStr()));
}

void QrnUserContext::DocState(const DocEntry* entry, const IOOperation& operation, int state, const AnsiStr& message) {
  AnsiStr tail("/");
  tail += operation.GetName();
  tail += "/";
  tail += DocStateName(state);
  const AnsiStr label = DocLabel(entry, tail, message);
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  transaction.Fire(DocumentModule(), kDocumentEvent, 0, 0, label);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |loop|%s|", label.GetStr()));
}

bool QrnUserContext::CheckTrackingState(const Monitoring::MonTransaction& transaction, const DocEntry* entry,
                                        const AnsiStr& folder, int state, int64_t age) {
  if (folder.GetLen() == 0) return false;
  const char* name = DocStateName(state);
  if (state == 3) DocError(transaction, entry, AnsiStr("tracking has failed"));
  const QivGuiBase::File file(QivGuiBase::Directory(folder), KroBase::GetTrackingTail());
  if ((state == 2 || state == 3) && file.Exists()) {
    const KroBase::StrSource source(file);
    const KroBase::ValSource json(source);
    if (json.value.GetType() == QivGuiBase::VAL_DIC) {
      const QivGuiBase::Val* recorded = json.value.GetDic().GetPtr(AnsiStr("state"));
      if (recorded != nullptr && recorded->GetType() == QivGuiBase::VAL_STR && recorded->GetStr() == name) {
        DocMtx(transaction, entry, AnsiStr("final tracking state present"));
        return false;
      }
      DocMtx(transaction, entry, AnsiStr("tracking state present|") + json.text);
    } else {
      DocError(transaction, entry, AnsiStr("tracking state invalid|") + json.text);
    }
  }
  QivGuiBase::KVMap record;
  record.SetEntry(AnsiStr("state"), QivGuiBase::Val(name));
  if (age != 0) record.SetEntry(AnsiStr("age"), QivGuiBase::Val(static_cast<long long>(age)));
  AnsiStr error;
  if (!KroBase::ValPersist(error, QivGuiBase::Val(record), file)) {
    DocError(transaction, entry, KroBase::Annotate(AnsiStr("failed to add tracking state"), error));
    return false;
  }
  DocMtx(transaction, entry, KroBase::Annotate(AnsiStr("added tracking state"), AnsiStr(name)));
  return true;
}

void QrnUserContext::DetachMainWorker() {
  UserContextMainWorker* worker = mainWorker_;
  mainWorker_ = nullptr;
  if (worker != nullptr) worker->DetachContext();
}

}  // namespace CX
