#include "clients/online/wincx/opening/toolthread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/base/events/monitoringmodules.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/opening/legacyfields.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "plat/error.h"
#include "plat/fileops.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/system/processutil.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/gui/native/natexec.h"
#include "qiv/gui/gui/native/natwindow.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

std::atomic<int32_t> g_toolStarts{0};

constexpr uint64_t kToolEvent = 710;
constexpr DWORD kStartSlotPollMs = 1000;
constexpr DWORD kExpectedFilePollMs = 2000;

void TraceAt(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceMsg(kTraceCategory, level, "ZorelCX", __FILE__, __LINE__, text.GetStr());
}

// The system's error of the failed call as HRESULT, with its text.
HRESULT LastError(AnsiStr& message) {
  const DWORD error = GetLastError();
  const HRESULT result = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  message = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result));
  return result;
}

AnsiStr LocalNowIso() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) return AnsiStr();
  return QivGuiBase::DateTime2ISOStr(datetime{year, month, day, hour, minute, second}, nullptr, nullptr);
}

bool IsValidIsoDate(const AnsiStr& text) {
  datetime date{};
  return text.GetLen() > 0 && QivGuiBase::ISOStr2DateTime(text.GetStr(), date, nullptr, nullptr, nullptr) == 0 &&
         QivGuiBase::IsValidDateTime(date);
}

AnsiStr DirectoryOf(const AnsiStr& file) {
  const std::string path(file.GetStr());
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? AnsiStr() : AnsiStr(path.substr(0, slash).c_str());
}

// Whether the directory exists and holds no file like the pattern.
bool DirectoryLacksFile(const AnsiStr& directory, const AnsiStr& pattern) {
  const QivGuiBase::WideStr dir(directory);
  const DWORD attributes = GetFileAttributesW(dir.GetStr());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  const QivGuiBase::WideStr search(FmtArgs("%s\\%s", directory.GetStr(), pattern.GetStr()));
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(search.GetStr(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool found = false;
  do {
    found = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  return !found;
}

// The stop conditions of cancelled trackings whose tracker entries may still set them; kept for the
// process's life (one small event per tool left running at a shutdown).
void ParkCondition(QivGuiBase::Condition* condition) {
  static std::mutex* lock = new std::mutex;
  static std::vector<QivGuiBase::Condition*>* parked = new std::vector<QivGuiBase::Condition*>;
  std::lock_guard<std::mutex> hold(*lock);
  parked->push_back(condition);
}

}  // namespace

int32_t ToolStartsInProgress() { return g_toolStarts.load(std::memory_order_acquire); }

DocToolThread::DocToolThread(IUserContextMain* context, uint32_t monitoringId, const AnsiStr& transactionContext,
                             const DocEntry& entry, bool newTool)
    : QivGuiBase::Thread(AnsiStr()),
      context_(context),
      monitoringId_(monitoringId),
      workspace_(entry.domainHref, entry.userId),
      transactionContext_(transactionContext),
      bulletin_{entry.bulletin.wsid, static_cast<int64_t>(entry.bulletin.id)},
      documentKey_(entry.keyName),
      documentFile_(entry.file),
      toolCommand_(entry.verb),
      expectedFile_(entry.expectedFile),
      legacyFields_(entry.legacyFields),
      identities_(entry.identities),
      dataSource_(entry.datasource),
      mailMerge_(entry.isMailMerge),
      appName_(entry.bulletinApp),
      documentTitle_(entry.title),
      newTool_(newTool),
      toolexecution_(AnsiStr("toolexecution"), entry.keyName, entry.objectKey),
      tooltracking_(AnsiStr("tooltracking"), entry.keyName, entry.objectKey),
      stop_(new (std::nothrow) QivGuiBase::Condition(true, false)) {
  if (!newTool) {
    processId_ = static_cast<uint32_t>(entry.execProcess);
    window_ = reinterpret_cast<HWND__*>(static_cast<uintptr_t>(entry.execWindow));
    lockFile_ = entry.lockFile;
  }
  if (context_ != nullptr) context_->AddRef();
}

DocToolThread::~DocToolThread() {
  TraceAt(2, FmtArgs("|EXEC|tool thread|%p|%s|%s|tool thread destructed|", static_cast<void*>(context_),
                     documentKey_.GetStr(), bulletin_.label.GetStr()));
  if (context_ != nullptr) {
    context_->FeedBulletin(static_cast<int>(bulletin_.value), 15, GetText(233, AnsiStr("Closed")), AnsiStr(),
                           AnsiStr());
  }
  transaction_.reset();
  if (context_ != nullptr) context_->Release();
  if (stopHandedOver_) {
    ParkCondition(stop_);
  } else {
    delete stop_;
  }
}

void DocToolThread::Wake() { stop_->Set(); }

void DocToolThread::Fire(const AnsiStr& text) const {
  if (transaction_) transaction_->Fire(GetCxMonitoringModules().documents, kToolEvent, 0, 0, text);
}

void DocToolThread::FireFailure(const AnsiStr& text) const {
  if (transaction_) transaction_->Fire(GetCxMonitoringModules().documents, kToolEvent, 0, 16, text);
}

void DocToolThread::GiveBackStartSlot() {
  if (!holdsStartSlot_.exchange(false, std::memory_order_acq_rel)) return;
  g_toolStarts.fetch_sub(1, std::memory_order_acq_rel);
}

void DocToolThread::WaitForExpectedFile() {
  const AnsiStr directory = DirectoryOf(documentFile_);
  while (!Cancelled() && DirectoryLacksFile(directory, expectedFile_)) {
    TraceAt(2, FmtArgs("|EXEC|tool thread|%p|%s|%s|waiting for a file like|%s|to be created in|%s|",
                       static_cast<void*>(context_), documentKey_.GetStr(), bulletin_.label.GetStr(),
                       expectedFile_.GetStr(), directory.GetStr()));
    // The stop condition ends the wait at once on cancellation.
    WaitForSingleObject(stop_->GetHandle(), kExpectedFilePollMs);
  }
}

void DocToolThread::Execute() {
  HRESULT result = S_OK;
  AnsiStr message;
  {
    const KroBase::SinglethreadedComContext apartment;
    if (transactionContext_.GetLen() > 0) {
      transaction_ = std::make_unique<Monitoring::MonTransaction>(monitoringId_, workspace_,
                                                                  transactionContext_.GetStr());
    }
    AnsiStr documentArgument;
    const AnsiStr titleMarker = QivGuiGui::NatEncodeTitle(documentArgument, documentFile_, documentTitle_);
    const bool testMode = CXCommon::RegReadConfigValue(AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr()).IsEqual("true", true);
    void* const self = static_cast<void*>(context_);

    if (newTool_) {
      while (!Cancelled() && g_toolStarts.load(std::memory_order_acquire) > 0) {
        Fire(AnsiStr("waiting to start TP tool"));
        TraceAt(4, FmtArgs("|EXEC|tool thread|%p|%s|%s|another tool execution in progress|", self,
                           documentKey_.GetStr(), bulletin_.label.GetStr()));
        WaitForSingleObject(stop_->GetHandle(), kStartSlotPollMs);
      }
      if (!Cancelled()) {
        Fire(AnsiStr("ready for starting TP tool"));
        if (!testMode) {
          g_toolStarts.fetch_add(1, std::memory_order_acq_rel);
          holdsStartSlot_.store(true, std::memory_order_release);
        } else {
          trackingStarted_ = true;
          tooltracking_.Start();
        }
        executionStarted_ = true;
        toolexecution_.Start();
        TraceAt(1, FmtArgs("|EXEC|tool thread|%p|%s|%s|new tool|%s|", self, documentKey_.GetStr(),
                           bulletin_.label.GetStr(), titleMarker.GetStr()));
        if (!testMode) {
          SetLastError(0);
          if (!QivGuiGui::NatExecSync(documentArgument, titleMarker, toolCommand_, nullptr, NatExecPrepareCallback,
                                      this, *stop_)) {
            result = LastError(message);
            context_->FeedBulletin(static_cast<int>(bulletin_.value), 120,
                                   GetText(80, AnsiStr("No editing context detected")), AnsiStr(), message);
            FireFailure(message);
          }
          // A tool that failed, ended or was cancelled before its window came gives its slot back here.
          GiveBackStartSlot();
          stopHandedOver_ = Cancelled();
        }
      }
    } else if (!Cancelled()) {
      Fire(AnsiStr("ready for attaching to TP tool"));
      trackingStarted_ = true;
      tooltracking_.Start();
      TraceAt(4, FmtArgs("|EXEC|tool thread|%p|%s|%s|old tool|%s|", self, documentKey_.GetStr(),
                         bulletin_.label.GetStr(), titleMarker.GetStr()));
      if (!testMode) {
        SetLastError(0);
        if (!QivGuiGui::NatAttachSync(processId_, window_, documentArgument, titleMarker, toolCommand_, nullptr,
                                      NatExecPrepareCallback, this, *stop_)) {
          result = LastError(message);
          FireFailure(message);
        }
        stopHandedOver_ = Cancelled();
      }
    }

    if (!Cancelled() && expectedFile_.GetLen() > 0) WaitForExpectedFile();

    if (!Cancelled()) {
      if (executionStarted_) {
        executionStarted_ = false;
        toolexecution_.Finish(result, message);
      }
      if (trackingStarted_) {
        trackingStarted_ = false;
        tooltracking_.Finish(result, message);
      }
    }
    TraceAt(1, FmtArgs("|EXEC|tool thread|%p|%s|%s|%s|", self, documentKey_.GetStr(), bulletin_.label.GetStr(),
                       Cancelled() ? "tracking cancelled" : "tool closed"));
    transaction_.reset();
  }
  IUserContextMain* const context = context_;
  context->EndToolThread(this);
  delete this;
}

void DocToolThread::NatExecPrepareCallback(void* context, unsigned long processId, HWND__* window) {
  auto* thread = static_cast<DocToolThread*>(context);
  if (thread == nullptr) return;
  void* const self = static_cast<void*>(thread->context_);
  const AnsiStr found = FmtArgs("Found window %p in process %lu.", static_cast<void*>(window), processId);
  thread->Fire(found);
  if (thread->newTool_) thread->GiveBackStartSlot();
  thread->processId_ = static_cast<uint32_t>(processId);
  thread->window_ = window;
  thread->RegisterExecution();
  const AnsiStr opened = FillText(GetText(521, AnsiStr("Opened in %1$s")), {thread->appName_});
  const int position = static_cast<int>(thread->bulletin_.value);
  if (!thread->newTool_) {
    TraceAt(4, FmtArgs("|EXEC|tool thread|%p|%s|%s|old tool attached|", self, thread->documentKey_.GetStr(),
                       thread->bulletin_.label.GetStr()));
    thread->context_->FeedBulletin(position, 2, opened, AnsiStr(), AnsiStr());
  } else {
    TraceAt(2, FmtArgs("|EXEC|tool thread|%p|%s|%s|new tool executed|", self, thread->documentKey_.GetStr(),
                       thread->bulletin_.label.GetStr()));
    thread->context_->FeedBulletin(position, 5, opened, AnsiStr(), AnsiStr());
    if (thread->dataSource_.GetLen() > 0) thread->Fire(thread->dataSource_);
    if (thread->mailMerge_) {
      // The document Word has just opened gets its data source; Word stays with the user.
      KroBase::SinglethreadedComContext apartment;
      InvocationWatch watch;
      QivTP::WordDoc document;
      document.FromRunning(thread->documentFile_.GetStr());
      AnsiStr wordMessage = document.GetMessage();
      HRESULT prepared = document.GetStatus();
      // The user's Word must not change the data file.
      QivTP::WordMailing mailing;
      if (SUCCEEDED(prepared)) {
        prepared = mailing.Prepare(document, thread->dataSource_.GetStr(), true).GetStatus();
        if (FAILED(prepared)) wordMessage = mailing.GetMessage();
      }
      if (FAILED(prepared))
        TraceAt(4, FmtArgs("|EXEC|tool thread|%p|%s|mail merge not prepared: %s|", self, thread->documentKey_.GetStr(),
                           wordMessage.GetStr()));
      document.Leave(0);
    }
    SendLegacyFields(thread->documentFile_, thread->legacyFields_, thread->identities_,
                     [thread](const char* text) { thread->Fire(AnsiStr(text)); });
    thread->executionStarted_ = false;
    thread->toolexecution_.Finish(S_OK, found);
    thread->trackingStarted_ = true;
    thread->tooltracking_.Start();
  }
  thread->transaction_.reset();
}

void DocToolThread::RegisterExecution() {
  void* mutex = QivGuiBase::CreateMutexA(false, "CommonPluginMutexDocRegister");
  if (documentKey_.GetLen() > 0 && mutex != nullptr && QivGuiBase::WaitForMutex(mutex, INFINITE)) {
    QivGuiBase::Registry key = ActiveDocumentsRoot();
    key.Append(documentKey_);
    if (key.IsKey()) {
      key.Write(AnsiStr("ExecProcess"), static_cast<unsigned long long>(processId_));
      key.Write(AnsiStr("ExecWindow"), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window_)));
      key.Write(AnsiStr("LockFile"), lockFile_);
      if (!IsValidIsoDate(key.Read(AnsiStr("OpenAt"), AnsiStr()))) key.Write(AnsiStr("OpenAt"), LocalNowIso());
    }
    QivGuiBase::DropMutex(mutex);
  }
  if (mutex != nullptr) QivGuiBase::CloseMutex(mutex);
}

HRESULT StartDocToolThread(IUserContextMain& context, uint32_t monitoringId,
                           const Monitoring::MonTransaction& transaction, AnsiStr& message, const DocEntry& entry,
                           bool newTool) {
  auto* thread = new (std::nothrow) DocToolThread(&context, monitoringId, transaction.Fork(), entry, newTool);
  if (thread == nullptr) return E_OUTOFMEMORY;
  if (!thread->IsMade()) {
    delete thread;
    return E_OUTOFMEMORY;
  }
  const HRESULT listed = context.StartToolThread(thread);
  if (FAILED(listed)) {
    delete thread;
    return listed;
  }
  SetLastError(0);
  if (thread->Start()) return S_OK;
  const HRESULT result = LastError(message);
  context.EndToolThread(thread);
  delete thread;
  return result;
}

}  // namespace CX
