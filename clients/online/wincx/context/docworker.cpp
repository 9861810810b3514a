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
#include "plat/error.h"
#include "plat/file.h"
#include "qiv/gui/base/files/dirwatch.h"
#include "qiv/gui/base/files/path.h"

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

// Whether another opener still holds the file open for writing: an open that refuses writers is
// refused (the layer reads other programs' open files too). A file gone or unreadable is no longer
// written as far as the watch can tell; the round decides about it.
bool StillWritten(const AnsiStr& path) {
  const QivGuiBase::WideStr wide = QivGuiBase::MakeExtendedLengthPath(path);
  HANDLE file = CreateFileW(wide.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == static_cast<DWORD>(ERROR_SHARING_VIOLATION);
}

}  // namespace

// ---- The watches of the work folders ----

class FolderWatches::Watch final : public QivGuiBase::DirectoryWatcher {
 public:
  Watch(FolderWatches& owner, const AnsiStr& folder)
      : QivGuiBase::DirectoryWatcher(QivGuiBase::Directory(folder), true), owner_(owner), folder_(folder) {}
  ~Watch() override { Exit(); }
  const AnsiStr& Folder() const { return folder_; }

  void OnChange(ChangeType type, const AnsiStr& name) override {
    if (type == ChangeRemoved || type == ChangeRenamedOld) return;
    AnsiStr path = folder_;
    if (path.GetLen() == 0 || path.GetStr()[path.GetLen() - 1] != '\\') path += "\\";
    path += name;
    owner_.Note(path);
  }
  // Lost changes may have been a save: the next round looks.
  void OnError(ErrorType) override { owner_.Note(AnsiStr()); }

 private:
  FolderWatches& owner_;
  const AnsiStr folder_;
};

FolderWatches::FolderWatches() {
  InitializeCriticalSection(&lock_);
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

FolderWatches::~FolderWatches() {
  // Each watch's thread has ended once it is gone: nothing notes a change after this.
  watches_.clear();
  if (wake_ != nullptr) CloseHandle(wake_);
  DeleteCriticalSection(&lock_);
}

void FolderWatches::Set(const std::vector<AnsiStr>& folders) {
  std::vector<std::unique_ptr<Watch>> kept;
  for (const AnsiStr& folder : folders) {
    bool twice = false;
    for (const std::unique_ptr<Watch>& watch : kept) twice = twice || watch->Folder().IsEqual(folder, true);
    if (twice || folder.GetLen() == 0) continue;
    std::unique_ptr<Watch> watch;
    for (std::unique_ptr<Watch>& old : watches_) {
      if (old != nullptr && old->Folder().IsEqual(folder, true)) watch = std::move(old);
    }
    if (watch == nullptr) {
      watch = std::make_unique<Watch>(*this, folder);
      if (!watch->Init()) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |work folder not watched (%lu)|%s|",
                                              static_cast<unsigned long>(GetLastError()), folder.GetStr()));
        continue;
      }
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |work folder watched|%s|", folder.GetStr()));
    }
    kept.push_back(std::move(watch));
  }
  watches_ = std::move(kept);
}

void FolderWatches::Note(const AnsiStr& path) {
  EnterCriticalSection(&lock_);
  changed_.push_back(path);
  LeaveCriticalSection(&lock_);
  if (wake_ != nullptr) SetEvent(wake_);
}

DWORD FolderWatches::RecheckMs() const {
  if (written_.empty()) return INFINITE;
  const ULONGLONG now = GetTickCount64();
  for (const Written& written : written_)
    if (now - written.since < 20) return 1;
  return 10;
}

bool FolderWatches::TakeChange() {
  constexpr ULONGLONG kWrittenLimitMs = 2000;
  std::vector<AnsiStr> changed;
  EnterCriticalSection(&lock_);
  changed.swap(changed_);
  LeaveCriticalSection(&lock_);
  if (changed.empty() && written_.empty()) return false;
  const ULONGLONG now = GetTickCount64();
  for (const AnsiStr& path : changed) {
    bool known = false;
    for (const Written& written : written_) known = known || written.path.IsEqual(path);
    if (!known) written_.push_back({path, now});
  }
  bool seen = false;
  std::vector<Written> still;
  for (const Written& written : written_) {
    if (written.path.GetLen() != 0 && StillWritten(written.path)) {
      if (now - written.since < kWrittenLimitMs) still.push_back(written);
    } else {
      seen = true;
    }
  }
  written_ = std::move(still);
  return seen;
}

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
    FolderWatches watches;
    // A pass is 100 ms; within one, a watch's change runs a round at once.
    bool newPass = true;
    ULONGLONG passStart = GetTickCount64();
    for (uint64_t pass = 0;;) {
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
        const bool changed = watches.TakeChange();
        if (((newPass && pass % 10 == 0) || changed) && !GetDocSupervision().SuperviseActiveDocuments(*context)) {
          EnterCriticalSection(&worker->lock_);
          worker->suspended_ = true;
          LeaveCriticalSection(&worker->lock_);
        }
        std::vector<AnsiStr> folders;
        if (context->TakeWorkFolders(folders)) watches.Set(folders);
        context->Release();
      }
      if (watches.IsEmpty() || watches.Wake() == nullptr) {
        Sleep(100);
        ++pass;
        newPass = true;
        passStart = GetTickCount64();
        continue;
      }
      // The rest of the pass, woken by a watch's change (or sooner while a changed file is still open
      // for writing).
      const ULONGLONG end = passStart + 100;
      ULONGLONG now = GetTickCount64();
      DWORD wait = now < end ? static_cast<DWORD>(end - now) : 0;
      const DWORD recheck = watches.RecheckMs();
      if (wait > recheck) wait = recheck;
      WaitForSingleObject(watches.Wake(), wait);
      now = GetTickCount64();
      newPass = now >= end;
      if (newPass) {
        ++pass;
        passStart = now;
      }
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

void QrnUserContext::NoteWorkFolders(std::vector<AnsiStr> folders) {
  std::lock_guard<std::mutex> hold(workFoldersLock_);
  workFolders_ = std::move(folders);
  workFoldersNoted_ = true;
}

bool QrnUserContext::TakeWorkFolders(std::vector<AnsiStr>& folders) {
  std::lock_guard<std::mutex> hold(workFoldersLock_);
  if (!workFoldersNoted_) return false;
  folders = std::move(workFolders_);
  workFolders_.clear();
  workFoldersNoted_ = false;
  return true;
}

void QrnUserContext::DetachMainWorker() {
  UserContextMainWorker* worker = mainWorker_;
  mainWorker_ = nullptr;
  if (worker != nullptr) worker->DetachContext();
}

}  // namespace CX
