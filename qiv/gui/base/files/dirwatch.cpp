// The directory watcher: a worker thread that keeps one ReadDirectoryChangesW pending and walks each
// completed buffer in its alertable sleep.
#include "qiv/gui/base/files/dirwatch.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/thread.h"

namespace QivGuiBase {

constexpr DWORD kWatchBufferSize = 16384;
constexpr DWORD kWatchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD kExitWait = 5000;

class DirectoryWatcherImp final : public Thread {
 public:
  explicit DirectoryWatcherImp(DirectoryWatcher* owner)
      : Thread(AnsiStr()), owner_(owner), watching_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    InitializeCriticalSection(&lock_);
    buffer_ = static_cast<unsigned char*>(malloc(kWatchBufferSize));
    std::memset(&overlapped_, 0, sizeof overlapped_);
    overlapped_.hEvent = this;
  }
  ~DirectoryWatcherImp() {
    if (watching_ != nullptr) CloseHandle(watching_);
    free(buffer_);
    DeleteCriticalSection(&lock_);
  }

  bool Open(const Directory& directory) {
    if (buffer_ == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    handle_ = CreateFileW(MakeExtendedLengthPath(directory.GetName()), FILE_LIST_DIRECTORY,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
  }

  // Marks the handle closed, then closes it; the pending read completes aborted on the worker.
  void Close() {
    EnterCriticalSection(&lock_);
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    LeaveCriticalSection(&lock_);
  }

  void Execute() override {
    const bool issued = Issue();
    SetEvent(watching_);
    if (!issued) return;
    while (IsOpen()) SleepEx(INFINITE, TRUE);
  }

  // Waits until the first read is pending (or could not be issued), so that every change after Init
  // is seen.
  void WaitWatching() {
    if (watching_ != nullptr) WaitForSingleObject(watching_, kExitWait);
  }

 private:
  bool IsOpen() {
    EnterCriticalSection(&lock_);
    const bool open = handle_ != INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&lock_);
    return open;
  }

  // Issuing and closing take the same lock, so a read is never issued on a handle Exit has closed
  // (whose number may already name something else).
  bool Issue() {
    EnterCriticalSection(&lock_);
    if (handle_ == INVALID_HANDLE_VALUE) {
      LeaveCriticalSection(&lock_);
      return false;
    }
    if (ReadDirectoryChangesW(handle_, buffer_, kWatchBufferSize, owner_->watchSubtree_ ? TRUE : FALSE, kWatchFilter,
                              nullptr, &overlapped_, &Completed)) {
      LeaveCriticalSection(&lock_);
      return true;
    }
    const DWORD error = GetLastError();
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&lock_);
    owner_->OnError(DirectoryWatcher::ErrorContinue);
    SetLastError(error);
    return false;
  }

  static DirectoryWatcher::ChangeType TypeOf(DWORD action) {
    switch (action) {
      case FILE_ACTION_ADDED: return DirectoryWatcher::ChangeAdded;
      case FILE_ACTION_REMOVED: return DirectoryWatcher::ChangeRemoved;
      case FILE_ACTION_RENAMED_OLD_NAME: return DirectoryWatcher::ChangeRenamedOld;
      case FILE_ACTION_RENAMED_NEW_NAME: return DirectoryWatcher::ChangeRenamedNew;
      default: return DirectoryWatcher::ChangeModified;
    }
  }

  void Report(DWORD bytes) {
    const size_t header = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    if (bytes > kWatchBufferSize) bytes = kWatchBufferSize;
    for (DWORD offset = 0; offset + header <= bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
      if (info->FileNameLength > bytes - offset - header) break;
      const WideStr name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      owner_->OnChange(TypeOf(info->Action), AnsiStr(name));
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }

  static void CALLBACK Completed(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    if (overlapped == nullptr || overlapped->hEvent == nullptr) return;
    auto* worker = static_cast<DirectoryWatcherImp*>(overlapped->hEvent);
    if (error != ERROR_OPERATION_ABORTED) {
      if (bytes != 0) worker->Report(bytes);
      // A completion without data means changes were lost: the owner must hear it, or its picture of
      // the directory silently goes stale.
      else if (worker->IsOpen()) worker->owner_->OnError(DirectoryWatcher::ErrorOverflow);
    }
    worker->Issue();
  }

  DirectoryWatcher* owner_;
  HANDLE watching_;
  CRITICAL_SECTION lock_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  unsigned char* buffer_ = nullptr;
  OVERLAPPED overlapped_;
};

DirectoryWatcher::~DirectoryWatcher() {
  if (worker_ != nullptr) Exit();
}

bool DirectoryWatcher::Init() {
  if (worker_ != nullptr) return false;
  worker_ = new (std::nothrow) DirectoryWatcherImp(this);
  if (worker_ == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!worker_->Open(directory_)) return false;
  if (!worker_->Start()) {
    const DWORD error = GetLastError();
    worker_->Close();
    SetLastError(error);
    return false;
  }
  worker_->WaitWatching();
  return true;
}

bool DirectoryWatcher::Exit() {
  if (worker_ == nullptr) return true;
  DirectoryWatcherImp* worker = worker_;
  worker_ = nullptr;
  worker->Close();
  if (worker->IsStarted()) {
    const DWORD waited = WaitForSingleObject(worker->GetHandle(), kExitWait);
    if (waited == WAIT_TIMEOUT) {
      // The thread may still use the worker: it is left behind rather than freed under it.
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
  }
  delete worker;
  return true;
}

}  // namespace QivGuiBase
