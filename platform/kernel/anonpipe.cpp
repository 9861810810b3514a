// Anonymous pipes over host pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <new>

#include "kernel/anonpipe_internal.h"
#include "plat/error.h"
#include "plat/pipe.h"

namespace QivPlat {
namespace {

class AnonymousPipe final : public KernelObject {
 public:
  AnonymousPipe(int fd, bool inheritable) : KernelObject(ObjectType::AnonymousPipe), fd_(fd), inheritable_(inheritable) {}
  int Fd() const { return fd_; }
  bool Inheritable() const { return inheritable_.load(std::memory_order_relaxed); }
  void SetInheritable(bool on) { inheritable_.store(on, std::memory_order_relaxed); }

 private:
  ~AnonymousPipe() override { close(fd_); }
  const int fd_;
  std::atomic<bool> inheritable_;
};

AnonymousPipe* AsPipe(KernelObject* object) {
  return object && object->Type() == ObjectType::AnonymousPipe ? static_cast<AnonymousPipe*>(object) : nullptr;
}

// A write to a pipe without a reader raises SIGPIPE, which would end the process; the signal is held
// for the call and a pending one taken away again, so the caller sees ERROR_NO_DATA instead.
ssize_t WriteWithoutSigpipe(int fd, const void* buffer, size_t size, int& err) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n;
  do n = write(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  err = n < 0 ? errno : 0;
  if (n < 0 && err == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

// The largest capacity an unprivileged process may give one pipe.
DWORD HostPipeSizeLimit() {
  static const DWORD limit = [] {
    unsigned long value = 1u << 20;
    if (FILE* f = fopen("/proc/sys/fs/pipe-max-size", "re")) {
      unsigned long read = 0;
      if (fscanf(f, "%lu", &read) == 1 && read >= 4096 && read <= (1ul << 30)) value = read;
      fclose(f);
    }
    return static_cast<DWORD>(value);
  }();
  return limit;
}

}  // namespace

bool ReadAnonymousPipe(KernelObject* object, void* buffer, DWORD size, DWORD* read) {
  AnonymousPipe* pipe = AsPipe(object);
  *read = 0;
  if (!pipe) {
    SetInvalidHandleError();
    return false;
  }
  if (size == 0) return true;
  ssize_t n;
  do n = ::read(pipe->Fd(), buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : SetLastErrorFromErrno(errno));
    return false;
  }
  if (n == 0) {
    SetLastError(ERROR_BROKEN_PIPE);
    return false;
  }
  *read = static_cast<DWORD>(n);
  return true;
}

bool WriteAnonymousPipe(KernelObject* object, const void* buffer, DWORD size, DWORD* written) {
  AnonymousPipe* pipe = AsPipe(object);
  *written = 0;
  if (!pipe) {
    SetInvalidHandleError();
    return false;
  }
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < size) {
    int err = 0;
    const ssize_t n = WriteWithoutSigpipe(pipe->Fd(), p + done, size - done, err);
    if (n < 0) {
      *written = done;
      if (err == EPIPE) SetLastError(ERROR_NO_DATA);
      else if (err == EBADF) SetLastError(ERROR_ACCESS_DENIED);
      else SetLastErrorFromErrno(err);
      return false;
    }
    done += static_cast<DWORD>(n);
  }
  *written = done;
  return true;
}

bool PeekAnonymousPipe(KernelObject* object, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                       LPDWORD leftThisMessage) {
  AnonymousPipe* pipe = AsPipe(object);
  if (read) *read = 0;
  if (available) *available = 0;
  if (leftThisMessage) *leftThisMessage = 0;
  if (!pipe) {
    SetInvalidHandleError();
    return false;
  }
  if (buffer && size != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  int bytes = 0;
  if (ioctl(pipe->Fd(), FIONREAD, &bytes) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (bytes == 0) {
    // Empty: broken when no writer is left (only a read end can hang up).
    pollfd p{pipe->Fd(), POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
  }
  if (available) *available = static_cast<DWORD>(bytes);
  return true;
}

int InheritableAnonymousPipeDescriptor(KernelObject* object) {
  AnonymousPipe* pipe = AsPipe(object);
  if (!pipe || !pipe->Inheritable()) {
    SetInvalidHandleError();
    return -1;
  }
  return pipe->Fd();
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" BOOL WINAPI CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size) {
  if (!readPipe || !writePipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *readPipe = *writePipe = nullptr;
  const bool inheritable = attributes && attributes->bInheritHandle;
  int fds[2];
  // Host descriptors are never inherited by exec: only the standard handles a start names reach a child.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // The size is a hint: the host pipe takes it as its capacity up to the host's limit for one pipe,
  // and a host that refuses it (the user's share of pipe memory spent) keeps its default.
  if (size != 0) {
    const DWORD limit = HostPipeSizeLimit();
    fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(size < limit ? size : limit));
  }
  auto* reader = new (std::nothrow) AnonymousPipe(fds[0], inheritable);
  if (!reader) {
    close(fds[0]);
    close(fds[1]);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* writer = new (std::nothrow) AnonymousPipe(fds[1], inheritable);
  if (!writer) {
    reader->Release();
    close(fds[1]);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE r = InsertHandle(reader);
  if (!r) {
    writer->Release();
    return FALSE;
  }
  HANDLE w = InsertHandle(writer);
  if (!w) {
    LastErrorKeeper keep;
    RemoveHandle(r);
    return FALSE;
  }
  *readPipe = r;
  *writePipe = w;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
  ObjectRef<KernelObject> ref(ReferenceHandle(object));
  if (!ref) return FALSE;
  if (AnonymousPipe* pipe = AsPipe(ref.Get()); pipe && (mask & HANDLE_FLAG_INHERIT) != 0)
    pipe->SetInheritable((flags & HANDLE_FLAG_INHERIT) != 0);
  return TRUE;
}
