// Debugger output. A reader (a debug viewer, a test) binds a datagram socket at
// QIVPLAT_RUNTIME/debug.sock; each OutputDebugString call sends it one datagram of UTF-8 text. With no
// reader the send fails at once and the text is dropped, so the call stays cheap and never blocks.
// A traced process hands its texts to its tracer instead, as Windows hands them to the debugger.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/debugsignal.h"
#include "kernel/environment.h"
#include "kernel/location.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

// Far below what a Unix datagram can carry, far above any sane debug line.
constexpr size_t kMaxMessage = 64 * 1024;

struct DebugChannel {
  std::once_flag setup;
  bool toStderr = false;
  int socket = -1;
  sockaddr_un address{};
  socklen_t addressLength = 0;
};

DebugChannel& Channel() {
  // Never destroyed: threads may still trace while statics are torn down.
  static DebugChannel* channel = new DebugChannel;
  std::call_once(channel->setup, [c = channel] {
    std::string mode;
    c->toStderr = ReadEnvironment("QIVPLAT_DEBUG", mode) && mode == "stderr";
    std::string runtime;
    // The runtime directory is ours alone (0700, owner checked), so whatever listens there is this
    // user's reader.
    if (!RuntimeDirectory(runtime)) return;
    const std::string path = runtime + "/debug.sock";
    if (path.size() >= sizeof c->address.sun_path) return;
    c->address.sun_family = AF_UNIX;
    std::memcpy(c->address.sun_path, path.c_str(), path.size() + 1);
    c->addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    c->socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  });
  return *channel;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Emit(const std::string& text) {
  if (text.empty()) return;
  DebugChannel& channel = Channel();
  const size_t size = Utf8CutPoint(text, kMaxMessage);
  if (channel.socket >= 0) {
    // Fails at once without a reader, and does not wait when the reader lags behind.
    (void)sendto(channel.socket, text.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&channel.address), channel.addressLength);
  }
  if (channel.toStderr) WriteAll(STDERR_FILENO, text.data(), size);
}

// Keeps the caller's last error and errno: tracing must not change what the caller reports.
class ErrorKeeper {
 public:
  ErrorKeeper() : last_(GetLastError()), errno_(errno) {}
  ~ErrorKeeper() {
    SetLastError(last_);
    errno = errno_;
  }
  ErrorKeeper(const ErrorKeeper&) = delete;
  ErrorKeeper& operator=(const ErrorKeeper&) = delete;

 private:
  DWORD last_;
  int errno_;
};

// In a traced process the text goes to the tracer: the queued signal stops this thread in its tracer
// before the call returns, so the text is still there when the tracer reads it. The signal is
// ignored here, so it is harmless should the tracer be gone by then; a program that handles the
// signal itself keeps it, and its texts go the ordinary way.
bool SendToTracer(const char* text) {
  static std::once_flag setup;
  static bool usable = false;
  const int signal = DebugOutputSignal();
  std::call_once(setup, [signal] {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
      usable = true;
      return;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    usable = sigaction(signal, &ignore, nullptr) == 0;
  });
  if (!usable) return false;
  siginfo_t info{};
  info.si_signo = signal;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_ptr = const_cast<char*>(text);
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, &before);
  const long rc = syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal, &info);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return rc == 0;
}

// Whether a tracer holds the process, asked of the system at most every kTracerCheckMs (the question
// reads the process's status file, which costs far more than the text's own delivery) and anew in a
// child made by fork. A tracer that attaches gets the texts from the next check on, as a debugger
// that attaches in Windows gets those after its attach.
constexpr uint64_t kTracerCheckMs = 100;
bool Traced() {
  // The last answer in one word, so that threads never see parts of two: the time it was had (in
  // milliseconds of the monotonic clock, plus one, from bit 24), the answer (bit 23) and the
  // process's id (bits 0 to 22, which hold every id the system gives).
  static std::atomic<uint64_t> last{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000 + 1;
  const uint64_t pid = static_cast<uint64_t>(getpid()) & 0x7FFFFF;
  const uint64_t seen = last.load(std::memory_order_relaxed);
  if (seen != 0 && (seen & 0x7FFFFF) == pid && ms - (seen >> 24) < kTracerCheckMs) return ((seen >> 23) & 1) != 0;
  const bool traced = IsDebuggerPresent() != FALSE;
  last.store(ms << 24 | (traced ? uint64_t{1} << 23 : 0) | pid, std::memory_order_relaxed);
  return traced;
}

void Deliver(const std::string& text) {
  if (text.empty()) return;
  if (Traced() && SendToTracer(text.c_str())) return;
  Emit(text);
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr || text[0] == '\0') return;
  ErrorKeeper keep;
  Deliver(SanitizeUtf8(text));
}

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr || text[0] == 0) return;
  ErrorKeeper keep;
  Deliver(Utf16ToUtf8(text));
}

BOOL WINAPI IsDebuggerPresent() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  char buffer[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer + used, sizeof buffer - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof buffer - 1) break;
  }
  close(fd);
  buffer[used] = '\0';
  const char* line = std::strstr(buffer, "\nTracerPid:");
  if (line == nullptr) return FALSE;
  line += std::strlen("\nTracerPid:");
  while (*line == ' ' || *line == '\t') ++line;
  return (*line >= '1' && *line <= '9') ? TRUE : FALSE;
}

// A breakpoint as the processor raises one: SIGTRAP, which a debugger catches and which otherwise
// ends the process with a core.
void WINAPI DebugBreak() { raise(SIGTRAP); }

void WINAPI FatalExit(int exitCode) { _exit(exitCode); }

}  // extern "C"
