// The reader and the program's start and stop: see reader.h.
#include "clients/online/nmhost/reader/reader.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "clients/online/nmhost/worker/msgsend.h"
#include "plat/fileops.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace NM {

namespace {

// The handles of workers that have ended are let go once this many are kept.
constexpr size_t kPruneWorkersAt = 64;

void ForgetEndedWorkers(std::vector<HANDLE>& workers) {
  size_t kept = 0;
  for (HANDLE worker : workers) {
    if (WaitForSingleObject(worker, 0) == WAIT_OBJECT_0)
      CloseHandle(worker);
    else
      workers[kept++] = worker;
  }
  workers.resize(kept);
}

// Exactly size bytes, or false at the end of the input.
bool ReadFully(int fd, void* into, size_t size) {
  auto* at = static_cast<char*>(into);
  while (size != 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

MsgReadSTDINFromBrowserThread::MsgReadSTDINFromBrowserThread(NMHost* host, int input)
    : Thread(AnsiStr("MsgReadSTDINFromBrowserThread")), host_(host), input_(input) {
  InitializeCriticalSectionAndSpinCount(&lock_, QivGuiBase::DefaultCriticalSectionSpinCount());
  if (host_ != nullptr) host_->AddRef();
}

MsgReadSTDINFromBrowserThread::~MsgReadSTDINFromBrowserThread() {
  Detach();
  DeleteCriticalSection(&lock_);
}

void MsgReadSTDINFromBrowserThread::Detach() {
  EnterCriticalSection(&lock_);
  NMHost* host = host_;
  host_ = nullptr;
  LeaveCriticalSection(&lock_);
  if (host != nullptr) host->Release();
}

void MsgReadSTDINFromBrowserThread::Execute() {
  EnterCriticalSection(&lock_);
  if (host_ == nullptr) {
    LeaveCriticalSection(&lock_);
    return;
  }
  HWND mainWindow = host_->GetMainWindow();
  NMHostBrowserLink* link = host_->GetLink();
  link->AddRef();
  const AnsiStr source = QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mainWindow)));
  LeaveCriticalSection(&lock_);

  HANDLE chain = nullptr;
  std::vector<HANDLE> workers;
  for (;;) {
    uint32_t length = 0;
    if (!ReadFully(input_, &length, sizeof length)) break;
    if (length > kMaxBrowserRequest) break;
    char* buffer = nullptr;
    AnsiStr text(length, buffer);
    if (buffer == nullptr) break;
    if (!ReadFully(input_, buffer, length)) break;
    buffer[length] = 0;
    HANDLE worker = nullptr;
    if (StartMsgSendThreadNM(link, text, source, mainWindow, chain, worker) && worker != nullptr) {
      if (workers.size() >= kPruneWorkersAt) ForgetEndedWorkers(workers);
      workers.push_back(worker);
    }
  }
  if (chain != nullptr) {
    WaitForSingleObject(chain, INFINITE);
    CloseHandle(chain);
  }
  // Every worker leaves its body (a failure answer may follow its signal) before the process may end.
  for (HANDLE worker : workers) {
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  }
  link->Release();

  EnterCriticalSection(&lock_);
  if (host_ != nullptr) {
    inputEnded_.store(true);
    QivGuiBase::App::Lock(false);
    PostMessageW(mainWindow, WM_NULL, 0, 0);
  }
  LeaveCriticalSection(&lock_);
}

int RunNMHostProgram() {
  // A browser that closed its end must not end the host in a write: write errors are ignored.
  signal(SIGPIPE, SIG_IGN);
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  QivGuiBase::SetExtendedLengthPathOption(true);
  auto* link = new (std::nothrow) NMHostBrowserLinkSTDIO();
  if (link == nullptr) return 0;
  auto* host = new (std::nothrow) NMHost(link);
  if (host == nullptr) {
    link->Release();
    return 0;
  }
  host->CreateMainWindow();
  // The browser's input is read on a duplicate of its own, and descriptor 0 reads nothing: a program
  // the host starts (the client UI process) inherits the standard descriptors here, and must not take
  // the browser's bytes.
  int input = _dup(0);
  if (input >= 0) {
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) {
      _dup2(nothing, 0);
      close(nothing);
    }
  } else {
    input = 0;
  }
  auto* reader = new (std::nothrow) MsgReadSTDINFromBrowserThread(host, input);
  // Raised before the reader starts, so that an input that ends at once still finds it to lower.
  QivGuiBase::App::Lock(true);
  if (reader == nullptr || !reader->Start()) QivGuiBase::App::Lock(false);
  QivGuiGui::GuiApp::Exec();
  // A reader that ended the loop is leaving its body: the process ends after it. One that still reads
  // (the loop ended otherwise) is not waited for; its object is left to the end of the process.
  const bool inputEnded = reader != nullptr && reader->HasInputEnded();
  if (reader != nullptr) reader->Detach();
  host->Close();
  host->Release();
  if (inputEnded) WaitForSingleObject(reader->GetHandle(), INFINITE);
  link->Release();
  return 0;
}

}  // namespace NM
