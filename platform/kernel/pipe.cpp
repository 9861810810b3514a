// Named pipes over SOCK_SEQPACKET Unix sockets in the runtime directory.
//
// A pipe's instances live in one directory, QIVPLAT_RUNTIME/pipe/<hash of the name without case>/,
// one socket file per instance named
//     <state>-<server pid>-<serial>-<open mode>-<pipe mode>-<default time-out>
// where the state is L while the instance waits for a client (its socket listens there) and B while it
// has one or was disconnected (the file then only marks that the instance exists, so that clients can
// tell "busy" from "no such pipe"). A listening socket takes a backlog of one, so exactly one client
// can join an instance before the server accepts it; a second finds the backlog full and moves on.
// The server accepts in ConnectNamedPipe, renames L to B and closes the listener; a client that
// reached the listener between that accept and that close sees its connection reset (its first
// write fails as on a pipe whose server went away). Files of a server that died are removed by the
// next client that meets them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/handle.h"
#include "kernel/anonpipe_internal.h"
#include "kernel/pipe_internal.h"
#include "kernel/location.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/pipe.h"
#include "plat/thread.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

constexpr DWORD kDefaultTimeOutMs = 50;

enum class PipeState { Listening, Connected, Disconnected };

struct InstanceInfo {
  char state;
  pid_t pid;
  unsigned serial;
  DWORD openMode;
  DWORD pipeMode;
  DWORD timeOut;
};

bool ParseInstance(const char* fileName, InstanceInfo& info) {
  char state = 0;
  long pid = 0;
  unsigned serial = 0, openMode = 0, pipeMode = 0, timeOut = 0;
  int used = 0;
  if (std::sscanf(fileName, "%c-%ld-%u-%u-%u-%u%n", &state, &pid, &serial, &openMode, &pipeMode, &timeOut, &used) != 6 ||
      fileName[used] != 0 || (state != 'L' && state != 'B') || pid <= 0)
    return false;
  info = InstanceInfo{state, static_cast<pid_t>(pid), serial, openMode, pipeMode, timeOut};
  return true;
}

std::string InstanceFileName(char state, unsigned serial, DWORD openMode, DWORD pipeMode, DWORD timeOut) {
  return std::string(1, state) + "-" + std::to_string(getpid()) + "-" + std::to_string(serial) + "-" +
         std::to_string(openMode) + "-" + std::to_string(pipeMode) + "-" + std::to_string(timeOut);
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A directory of ours, mode 0700, made when missing.
bool OwnDirectory(const std::string& path, bool create) {
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) SetLastError(ERROR_FILE_NOT_FOUND);
    else SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// The part after "\\.\pipe\" (the prefix without case), or an empty view when the name is not a pipe's.
std::u16string_view PipePart(std::u16string_view name) {
  static constexpr std::u16string_view kPrefix = u"\\\\.\\pipe\\";
  if (name.size() <= kPrefix.size()) return {};
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kPrefix[i]) return {};
  }
  return name.substr(kPrefix.size());
}

// The directory of the pipe's instances; false with the last error set.
bool PipeDirectory(std::u16string_view name, bool create, std::string& path) {
  std::u16string_view part = PipePart(name);
  if (part.empty() || part.size() >= MAX_PATH) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string runtime;
  if (!RuntimeDirectory(runtime)) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  std::string top = runtime + "/pipe";
  if (!OwnDirectory(top, create)) return false;
  // Windows compares pipe names without case; ASCII folding covers the names in use.
  std::u16string folded(part);
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  std::string utf8 = Utf16ToUtf8(folded);
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  path = top + "/" + hex;
  return OwnDirectory(path, create);
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerCredentials(int fd, ucred& credentials) {
  socklen_t length = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
}

DWORD PipeError(int err, bool writing) {
  switch (err) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return writing ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
    case EMSGSIZE:
      return ERROR_INVALID_PARAMETER;
    default:
      return ErrorFromErrno(err);
  }
}

// Cancellation of a thread's blocking pipe call (CancelSynchronousIo). Each thread that blocks in a
// pipe read or a connect wait also polls an eventfd of its own; another thread writes to it to wake
// the call, which then fails with ERROR_OPERATION_ABORTED. Only a call in progress is cancelled: a
// cancellation that finds none fails, and one that lands as the call completes is drained, so it
// never aborts a later call.
struct CancelSlot {
  int fd = -1;
  bool pending = false;  // under CancelLock()
};

std::mutex& CancelLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: threads may end after static destructors
  return *lock;
}

std::unordered_map<DWORD, CancelSlot*>& CancelSlots() {
  static auto* slots = new std::unordered_map<DWORD, CancelSlot*>;
  return *slots;
}

void DrainCancel(int fd) {
  uint64_t count;
  while (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
}

class ThreadCancel {
 public:
  ~ThreadCancel() {
    if (slot_ == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(CancelLock());
      CancelSlots().erase(id_);
    }
    close(slot_->fd);
    delete slot_;
  }
  // The calling thread's descriptor, made on first use; -1 when none can be made (the call then
  // simply cannot be cancelled).
  int Begin() {
    if (slot_ == nullptr) {
      const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (fd < 0) return -1;
      slot_ = new (std::nothrow) CancelSlot;
      if (slot_ == nullptr) {
        close(fd);
        return -1;
      }
      slot_->fd = fd;
      id_ = GetCurrentThreadId();
      std::lock_guard<std::mutex> hold(CancelLock());
      CancelSlots()[id_] = slot_;
    }
    std::lock_guard<std::mutex> hold(CancelLock());
    slot_->pending = true;
    return slot_->fd;
  }
  void End() {
    if (slot_ == nullptr) return;
    std::lock_guard<std::mutex> hold(CancelLock());
    slot_->pending = false;
    DrainCancel(slot_->fd);
  }

 private:
  CancelSlot* slot_ = nullptr;
  DWORD id_ = 0;
};

thread_local ThreadCancel t_cancel;

// A blocking pipe call of the calling thread, cancellable for its lifetime.
class CancellableCall {
 public:
  CancellableCall() : fd_(t_cancel.Begin()) {}
  ~CancellableCall() { t_cancel.End(); }
  CancellableCall(const CancellableCall&) = delete;
  CancellableCall& operator=(const CancellableCall&) = delete;

  // Waits until fd has input (or hangs up); false with ERROR_OPERATION_ABORTED when cancelled, or with
  // the poll's error.
  bool WaitReadable(int fd) {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {fd_, POLLIN, 0}};
      const int ready = poll(p, fd_ >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        SetLastError(ErrorFromErrno(errno));
        return false;
      }
      if (fd_ >= 0 && (p[1].revents & POLLIN)) {
        DrainCancel(fd_);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
      }
      if (p[0].revents != 0) return true;
    }
  }

 private:
  int fd_;
};

std::atomic<unsigned> g_serial{0};

class Pipe final : public KernelObject {
 public:
  // A server instance.
  Pipe(std::string directory, DWORD openMode, DWORD pipeMode, DWORD timeOut)
      : KernelObject(ObjectType::Pipe),
        server_(true),
        canRead_((openMode & PIPE_ACCESS_INBOUND) != 0),
        canWrite_((openMode & PIPE_ACCESS_OUTBOUND) != 0),
        messageType_((pipeMode & PIPE_TYPE_MESSAGE) != 0),
        messageRead_((pipeMode & PIPE_READMODE_MESSAGE) != 0),
        directory_(std::move(directory)),
        serial_(g_serial.fetch_add(1)),
        openMode_(openMode & PIPE_ACCESS_DUPLEX),
        pipeMode_(pipeMode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE)),
        timeOut_(timeOut) {
    pthread_mutex_init(&lock_, nullptr);
    pthread_mutex_init(&readLock_, nullptr);
  }
  // A client end over a connected socket.
  Pipe(int fd, bool canRead, bool canWrite, bool messageType)
      : KernelObject(ObjectType::Pipe),
        server_(false), canRead_(canRead), canWrite_(canWrite), messageType_(messageType), messageRead_(false),
        serial_(0), openMode_(0), pipeMode_(0), timeOut_(0), state_(PipeState::Connected), fd_(fd) {
    pthread_mutex_init(&lock_, nullptr);
    pthread_mutex_init(&readLock_, nullptr);
  }

  bool IsServer() const { return server_; }

  // Puts a listening socket under the instance's L name; under lock_ (or before the object is shared).
  bool ListenLocked() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    // Bound and listening under a private name first, so no client ever finds a socket that does not
    // listen yet (a refused connect means the server is gone).
    std::string temporary = directory_ + "/t-" + std::to_string(getpid()) + "-" + std::to_string(serial_);
    std::string path = directory_ + "/" + InstanceFileName('L', serial_, openMode_, pipeMode_, timeOut_);
    sockaddr_un address;
    if (!SocketAddress(path, address) || !SocketAddress(temporary, address)) {
      close(fd);
      return false;
    }
    unlink(temporary.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 0) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0) {
      SetLastErrorFromErrno(errno);
      unlink(temporary.c_str());
      close(fd);
      return false;
    }
    if (!busyPath_.empty()) unlink(busyPath_.c_str());
    busyPath_.clear();
    listenPath_ = path;
    listenFd_ = fd;
    state_ = PipeState::Listening;
    return true;
  }

  // From listening to busy: the L file becomes the B file and the listener closes.
  void StopListeningLocked() {
    std::string busy = directory_ + "/" + InstanceFileName('B', serial_, openMode_, pipeMode_, timeOut_);
    if (rename(listenPath_.c_str(), busy.c_str()) == 0) busyPath_ = busy;
    else unlink(listenPath_.c_str());
    listenPath_.clear();
    if (connecting_ > 0) {
      // A waiting ConnectNamedPipe still polls this descriptor: wake it, close it later.
      shutdown(listenFd_, SHUT_RDWR);
      retired_.push_back(listenFd_);
    } else {
      close(listenFd_);
    }
    listenFd_ = -1;
  }

  // Waits for the listener outside the lock and accepts under it, so that a DisconnectNamedPipe or a
  // second ConnectNamedPipe from another thread meanwhile is seen (the listener does not block).
  BOOL Connect() {
    pthread_mutex_lock(&lock_);
    if (state_ == PipeState::Connected) {
      pthread_mutex_unlock(&lock_);
      SetLastError(ERROR_PIPE_CONNECTED);
      return FALSE;
    }
    if (state_ == PipeState::Disconnected && !ListenLocked()) {
      pthread_mutex_unlock(&lock_);
      return FALSE;
    }
    const int listener = listenFd_;
    ++connecting_;
    pthread_mutex_unlock(&lock_);

    CancellableCall cancellable;
    bool waited = false;
    BOOL result = FALSE;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
      if (waited && !cancellable.WaitReadable(listener)) {
        error = GetLastError();
        break;
      }
      pthread_mutex_lock(&lock_);
      if (state_ != PipeState::Listening || listenFd_ != listener) {
        // Another thread connected the instance, or disconnected it, while this one waited.
        error = state_ == PipeState::Connected ? ERROR_PIPE_CONNECTED : ERROR_OPERATION_ABORTED;
        pthread_mutex_unlock(&lock_);
        break;
      }
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        int err = errno;
        pthread_mutex_unlock(&lock_);
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) {
          waited = true;
          continue;
        }
        error = ErrorFromErrno(err);
        break;
      }
      ucred peer{};
      if (!PeerCredentials(fd, peer) || peer.uid != geteuid()) {
        pthread_mutex_unlock(&lock_);
        close(fd);  // another user's process: never a client of ours
        waited = true;
        continue;
      }
      StopListeningLocked();
      fd_ = fd;
      clientPid_ = static_cast<DWORD>(peer.pid);
      state_ = PipeState::Connected;
      pthread_mutex_unlock(&lock_);
      if (waited) result = TRUE;
      else error = ERROR_PIPE_CONNECTED;  // the client came before the call
      break;
    }
    pthread_mutex_lock(&lock_);
    --connecting_;
    pthread_mutex_unlock(&lock_);
    if (!result) SetLastError(error);
    return result;
  }

  BOOL Disconnect() {
    pthread_mutex_lock(&lock_);
    if (state_ == PipeState::Listening) {
      StopListeningLocked();
    } else if (state_ == PipeState::Connected) {
      shutdown(fd_, SHUT_RDWR);
      // Kept open (shut down) until the end is destroyed: see retired_.
      retired_.push_back(fd_);
      fd_ = -1;
    }
    state_ = PipeState::Disconnected;
    pthread_mutex_unlock(&lock_);
    pthread_mutex_lock(&readLock_);
    pending_.clear();
    pendingAt_ = 0;
    pthread_mutex_unlock(&readLock_);
    return TRUE;
  }

  // The connected socket, or -1 with the error for the end's state.
  int ConnectedFd() {
    pthread_mutex_lock(&lock_);
    PipeState state = state_;
    int fd = fd_;
    pthread_mutex_unlock(&lock_);
    if (state == PipeState::Connected) return fd;
    SetLastError(state == PipeState::Listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED);
    return -1;
  }

  bool Read(void* buffer, DWORD size, DWORD* read) {
    if (!canRead_) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    int fd = ConnectedFd();
    if (fd < 0) return false;
    pthread_mutex_lock(&readLock_);
    bool ok = ReadLocked(fd, static_cast<char*>(buffer), size, read);
    pthread_mutex_unlock(&readLock_);
    return ok;
  }

  bool Write(const void* buffer, DWORD size, DWORD* written) {
    if (!canWrite_) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    int fd = ConnectedFd();
    if (fd < 0) return false;
    if (size == 0) return true;
    for (;;) {
      ssize_t sent = send(fd, buffer, size, MSG_NOSIGNAL);
      if (sent >= 0) {
        *written = static_cast<DWORD>(sent);
        return true;
      }
      if (errno == EINTR) continue;
      SetLastError(PipeError(errno, true));
      return false;
    }
  }

  bool Peek(void* buffer, DWORD size, DWORD* read, DWORD* available, DWORD* left) {
    int fd = ConnectedFd();
    if (fd < 0) return false;
    pthread_mutex_lock(&readLock_);
    bool ok = true;
    size_t length = 0;
    const char* data = nullptr;
    std::vector<char> peeked;
    if (pendingAt_ < pending_.size()) {
      data = pending_.data() + pendingAt_;
      length = pending_.size() - pendingAt_;
    } else {
      ssize_t n;
      do n = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      while (n < 0 && errno == EINTR);
      if (n == 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        ok = false;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        SetLastError(PipeError(errno, false));
        ok = false;
      } else if (n > 0) {
        length = static_cast<size_t>(n);
        if (buffer && size) {
          peeked.resize(length);
          ssize_t got = recv(fd, peeked.data(), length, MSG_PEEK | MSG_DONTWAIT);
          if (got < 0) got = 0;
          peeked.resize(static_cast<size_t>(got));
          data = peeked.data();
        }
      }
    }
    if (ok) {
      size_t copied = 0;
      if (buffer && size && data) {
        copied = length < size ? length : size;
        std::memcpy(buffer, data, copied);
      }
      if (read) *read = static_cast<DWORD>(copied);
      if (available) *available = static_cast<DWORD>(length);
      if (left) *left = messageRead_ ? static_cast<DWORD>(length - copied) : 0;
    }
    pthread_mutex_unlock(&readLock_);
    return ok;
  }

  bool SetReadMode(DWORD mode) {
    if (mode & PIPE_NOWAIT) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    if (mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    bool message = (mode & PIPE_READMODE_MESSAGE) != 0;
    if (message && !messageType_) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    pthread_mutex_lock(&readLock_);
    messageRead_ = message;
    pthread_mutex_unlock(&readLock_);
    return true;
  }

  bool ClientProcessId(ULONG* pid) {
    if (!server_) {
      *pid = static_cast<ULONG>(getpid());
      return true;
    }
    pthread_mutex_lock(&lock_);
    bool connected = state_ == PipeState::Connected;
    DWORD client = clientPid_;
    pthread_mutex_unlock(&lock_);
    if (!connected) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return false;
    }
    *pid = client;
    return true;
  }

 private:
  ~Pipe() override {
    if (listenFd_ >= 0) close(listenFd_);
    if (!listenPath_.empty()) unlink(listenPath_.c_str());
    if (!busyPath_.empty()) unlink(busyPath_.c_str());
    if (fd_ >= 0) close(fd_);
    for (int fd : retired_) close(fd);
    pthread_mutex_destroy(&lock_);
    pthread_mutex_destroy(&readLock_);
  }

  // Under readLock_. Serves what is left of a message first; a new message is sized with MSG_TRUNC
  // before it is taken, so one longer than the buffer is kept whole and handed out in parts.
  bool ReadLocked(int fd, char* buffer, DWORD size, DWORD* read) {
    if (pendingAt_ >= pending_.size()) {
      pending_.clear();
      pendingAt_ = 0;
      {
        CancellableCall cancellable;
        if (!cancellable.WaitReadable(fd)) return false;
      }
      ssize_t length;
      do length = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
      while (length < 0 && errno == EINTR);
      if (length == 0) {  // the layer never sends empty records: this is the end
        SetLastError(ERROR_BROKEN_PIPE);
        return false;
      }
      if (length < 0) {
        SetLastError(PipeError(errno, false));
        return false;
      }
      if (static_cast<size_t>(length) <= size) {
        ssize_t got;
        do got = recv(fd, buffer, size, 0);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
          SetLastError(got == 0 ? ERROR_BROKEN_PIPE : PipeError(errno, false));
          return false;
        }
        *read = static_cast<DWORD>(got);
        return true;
      }
      pending_.resize(static_cast<size_t>(length));
      ssize_t got;
      do got = recv(fd, pending_.data(), pending_.size(), 0);
      while (got < 0 && errno == EINTR);
      if (got <= 0) {
        pending_.clear();
        SetLastError(got == 0 ? ERROR_BROKEN_PIPE : PipeError(errno, false));
        return false;
      }
      pending_.resize(static_cast<size_t>(got));
    }
    size_t rest = pending_.size() - pendingAt_;
    size_t n = rest < size ? rest : size;
    std::memcpy(buffer, pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    *read = static_cast<DWORD>(n);
    if (pendingAt_ < pending_.size() && messageRead_) {
      SetLastError(ERROR_MORE_DATA);
      return false;
    }
    return true;
  }

  const bool server_;
  const bool canRead_;
  const bool canWrite_;
  const bool messageType_;
  bool messageRead_;  // under readLock_
  const std::string directory_;
  const unsigned serial_;
  const DWORD openMode_;
  const DWORD pipeMode_;
  const DWORD timeOut_;

  pthread_mutex_t lock_;  // state, descriptors, paths
  PipeState state_ = PipeState::Listening;
  int listenFd_ = -1;
  int fd_ = -1;
  // Disconnected sockets, shut down but kept open until the end is destroyed, so a read or write
  // still using the number never meets a descriptor that was reused meanwhile.
  std::vector<int> retired_;
  std::string listenPath_;
  std::string busyPath_;
  DWORD clientPid_ = 0;
  unsigned connecting_ = 0;  // ConnectNamedPipe calls waiting on the listener

  pthread_mutex_t readLock_;  // serialises reads and guards the rest of a message
  std::vector<char> pending_;
  size_t pendingAt_ = 0;
};

struct DirectoryScan {
  bool anyInstance = false;
  bool anyListening = false;
  DWORD timeOut = kDefaultTimeOutMs;
};

// Looks at the instances, removing those of servers that died.
bool ScanInstances(const std::string& directory, DirectoryScan& scan,
                   std::vector<std::pair<std::string, InstanceInfo>>* listening = nullptr) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    if (errno == ENOENT) SetLastError(ERROR_FILE_NOT_FOUND);
    else SetLastErrorFromErrno(errno);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    InstanceInfo info;
    if (!ParseInstance(entry->d_name, info)) continue;
    if (ProcessIsGone(info.pid)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
      continue;
    }
    if (!scan.anyInstance) scan.timeOut = info.timeOut;
    scan.anyInstance = true;
    if (info.state == 'L') {
      scan.anyListening = true;
      if (listening) listening->emplace_back(directory + "/" + entry->d_name, info);
    }
  }
  closedir(dir);
  return true;
}

unsigned CountInstances(const std::string& directory) {
  unsigned count = 0;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      InstanceInfo info;
      if (ParseInstance(entry->d_name, info) && !ProcessIsGone(info.pid)) ++count;
    }
    closedir(dir);
  }
  return count;
}

HANDLE CreateServer(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD defaultTimeOut) {
  const DWORD access = openMode & PIPE_ACCESS_DUPLEX;
  if (openMode & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (access == 0 || (openMode & ~(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_WRITE_THROUGH)) ||
      (pipeMode & ~(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS)) ||
      ((pipeMode & PIPE_READMODE_MESSAGE) && !(pipeMode & PIPE_TYPE_MESSAGE)) || maxInstances == 0 ||
      maxInstances > PIPE_UNLIMITED_INSTANCES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (pipeMode & PIPE_NOWAIT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (!name || PipePart(name).empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::string directory;
  if (!PipeDirectory(name, true, directory)) return INVALID_HANDLE_VALUE;
  unsigned existing = CountInstances(directory);
  if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) && existing > 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (maxInstances != PIPE_UNLIMITED_INSTANCES && existing >= maxInstances) {
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
  }
  Pipe* pipe = new (std::nothrow)
      Pipe(directory, access, pipeMode, defaultTimeOut == 0 ? kDefaultTimeOutMs : defaultTimeOut);
  if (!pipe) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (!pipe->ListenLocked()) {
    LastErrorKeeper keep;
    pipe->Release();
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(pipe);
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

ObjectRef<Pipe> ReferencePipe(HANDLE handle) { return ReferenceHandleAs<Pipe>(handle, ObjectType::Pipe); }

std::u16string WidenAscii(LPCSTR text) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return wide;
}

}  // namespace

bool IsPipeName(std::u16string_view name) { return !PipePart(name).empty(); }

HANDLE OpenPipeClient(std::u16string_view name, DWORD access) {
  const bool wantRead = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  const bool wantWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  std::string directory;
  if (!PipeDirectory(name, false, directory)) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  DirectoryScan scan;
  std::vector<std::pair<std::string, InstanceInfo>> listening;
  if (!ScanInstances(directory, scan, &listening)) return nullptr;
  bool refused = false;
  for (const auto& [path, info] : listening) {
    if ((wantRead && !(info.openMode & PIPE_ACCESS_OUTBOUND)) || (wantWrite && !(info.openMode & PIPE_ACCESS_INBOUND))) {
      refused = true;
      continue;
    }
    sockaddr_un address;
    if (!SocketAddress(path, address)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      continue;  // taken by another client (backlog full), or gone meanwhile
    }
    ucred peer{};
    if (!PeerCredentials(fd, peer) || peer.uid != geteuid()) {
      close(fd);
      refused = true;  // a socket of another user's process: never talk to it
      continue;
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    Pipe* pipe = new (std::nothrow) Pipe(fd, wantRead, wantWrite, (info.pipeMode & PIPE_TYPE_MESSAGE) != 0);
    if (!pipe) {
      close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    HANDLE handle = InsertHandle(pipe);
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
  }
  SetLastError(refused ? ERROR_ACCESS_DENIED : scan.anyInstance ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
  return nullptr;
}

bool ReadPipe(KernelObject* object, void* buffer, DWORD size, DWORD* read) {
  return static_cast<Pipe*>(object)->Read(buffer, size, read);
}

bool WritePipe(KernelObject* object, const void* buffer, DWORD size, DWORD* written) {
  return static_cast<Pipe*>(object)->Write(buffer, size, written);
}

}  // namespace QivPlat

using namespace QivPlat;

HANDLE WINAPI CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                               DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes) {
  (void)outBufferSize;
  (void)inBufferSize;
  (void)attributes;
  return CreateServer(name, openMode, pipeMode, maxInstances, defaultTimeOut);
}

HANDLE WINAPI CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                               DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes) {
  (void)outBufferSize;
  (void)inBufferSize;
  (void)attributes;
  if (!name) return CreateServer(nullptr, openMode, pipeMode, maxInstances, defaultTimeOut);
  return CreateServer(WidenAscii(name).c_str(), openMode, pipeMode, maxInstances, defaultTimeOut);
}

BOOL WINAPI ConnectNamedPipe(HANDLE handle, LPOVERLAPPED overlapped) {
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ObjectRef<Pipe> pipe = ReferencePipe(handle);
  if (!pipe) return FALSE;
  if (!pipe->IsServer()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return pipe->Connect();
}

BOOL WINAPI DisconnectNamedPipe(HANDLE handle) {
  ObjectRef<Pipe> pipe = ReferencePipe(handle);
  if (!pipe) return FALSE;
  if (!pipe->IsServer()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return pipe->Disconnect();
}

BOOL WINAPI WaitNamedPipeW(LPCWSTR name, DWORD timeOut) {
  std::string directory;
  if (!name || !PipeDirectory(name, false, directory)) {
    if (GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  bool started = false;
  uint64_t deadline = 0;
  bool forever = false;
  for (;;) {
    DirectoryScan scan;
    if (!ScanInstances(directory, scan)) return FALSE;
    if (!scan.anyInstance) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    if (scan.anyListening) return TRUE;
    uint64_t now = MonotonicNanoseconds();
    if (!started) {
      started = true;
      DWORD ms = timeOut == NMPWAIT_USE_DEFAULT_WAIT ? scan.timeOut : timeOut;
      forever = ms == NMPWAIT_WAIT_FOREVER;
      deadline = now + static_cast<uint64_t>(ms) * 1000000ull;
    }
    if (!forever && now >= deadline) {
      SetLastError(ERROR_SEM_TIMEOUT);
      return FALSE;
    }
    // No notice comes when an instance frees up (its server may be another process): look again
    // every few milliseconds of the layer's clock.
    uint64_t step = 10;
    if (!forever && (deadline - now) / 1000000ull < step) step = (deadline - now + 999999ull) / 1000000ull;
    Sleep(static_cast<DWORD>(step));
  }
}

BOOL WINAPI WaitNamedPipeA(LPCSTR name, DWORD timeOut) {
  if (!name) return WaitNamedPipeW(nullptr, timeOut);
  return WaitNamedPipeW(WidenAscii(name).c_str(), timeOut);
}

BOOL WINAPI PeekNamedPipe(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                          LPDWORD leftThisMessage) {
  {
    ObjectRef<KernelObject> object(ReferenceHandle(handle));
    if (object && object->Type() == ObjectType::AnonymousPipe)
      return PeekAnonymousPipe(object.Get(), buffer, size, read, available, leftThisMessage) ? TRUE : FALSE;
  }
  ObjectRef<Pipe> pipe = ReferencePipe(handle);
  if (!pipe) return FALSE;
  return pipe->Peek(buffer, size, read, available, leftThisMessage) ? TRUE : FALSE;
}

BOOL WINAPI GetNamedPipeClientProcessId(HANDLE handle, PULONG clientProcessId) {
  if (!clientProcessId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjectRef<Pipe> pipe = ReferencePipe(handle);
  if (!pipe) return FALSE;
  return pipe->ClientProcessId(clientProcessId) ? TRUE : FALSE;
}

BOOL WINAPI SetNamedPipeHandleState(HANDLE handle, LPDWORD mode, LPDWORD maxCollectionCount,
                                    LPDWORD collectDataTimeout) {
  ObjectRef<Pipe> pipe = ReferencePipe(handle);
  if (!pipe) return FALSE;
  if (maxCollectionCount || collectDataTimeout) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mode && !pipe->SetReadMode(*mode)) return FALSE;
  return TRUE;
}

BOOL WINAPI CancelSynchronousIo(HANDLE thread) {
  const DWORD id = GetThreadId(thread);
  if (id == 0) return FALSE;
  std::lock_guard<std::mutex> hold(CancelLock());
  auto found = CancelSlots().find(id);
  if (found == CancelSlots().end() || !found->second->pending) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  const uint64_t one = 1;
  if (write(found->second->fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
