// Starting other programs (CreateProcessW over posix_spawn) and the process handles' waits, exit codes
// and times.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/anonpipe_internal.h"
#include "kernel/crossprocess.h"
#include "kernel/elfexports.h"
#include "kernel/debugger_internal.h"
#include "kernel/environment.h"
#include "kernel/location.h"
#include "kernel/searchpath.h"
#include "kernel/startupinfo_internal.h"
#include "kernel/pathmap.h"
#include "kernel/process_internal.h"
#include "kernel/text.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/winmain.h"
#include "plat/file.h"
#include "plat/process.h"
#include "plat/thread.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace QivPlat {

// Shared by a process object and its watcher thread, so either may go first.
struct ProcessWatch {
  std::atomic<int> refs{2};
  ProcessObject* object;  // null once the object is gone; under the dispatcher lock
  int pidfd;              // a duplicate owned by the watch
  int cancelFd;
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      close(pidfd);
      close(cancelFd);
      delete this;
    }
  }
};

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

uint64_t WallNowAsFileTime() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return kUnixEpochAsFileTime + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
         static_cast<uint64_t>(now.tv_nsec) / 100u;
}

void* Watch(void* parameter) {
  auto* watch = static_cast<ProcessWatch*>(parameter);
  pollfd fds[2] = {{watch->pidfd, POLLIN, 0}, {watch->cancelFd, POLLIN, 0}};
  int n;
  do n = poll(fds, 2, -1);
  while (n < 0 && errno == EINTR);
  if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
    DispatcherLock lock;
    if (watch->object) watch->object->MarkEndedLocked();
  }
  watch->Release();
  return nullptr;
}

// A started child whose last handle closed while it still ran: a thread of its own waits for its end
// and reaps it, so that a long-running program that starts tools collects no zombies. Owns the pidfd.
void* ReapOrphan(void* parameter) {
  const int pidfd = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  siginfo_t info{};
  while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
  }
  close(pidfd);
  return nullptr;
}

// Hands a running child's pidfd to a reaper; false (the caller keeps the pidfd) when none can start.
bool ReapLater(int pidfd) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  const bool started =
      pthread_create(&thread, &attr, ReapOrphan, reinterpret_cast<void*>(static_cast<intptr_t>(pidfd))) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

}  // namespace

ProcessObject::ProcessObject(DWORD id, int pidfd, bool child, DWORD access)
    : Waitable(ObjectType::Process), id_(id), pidfd_(pidfd), child_(child), access_(access) {
  // Read while the pidfd holds the process (or its zombie), so the ticks are this process's.
  if (!ProcessStartTicks(id, startTicks_)) startTicks_ = 0;
}

std::string ProcessResultPath(DWORD pid, unsigned long long startTicks) {
  std::string dir;
  if (!RuntimeSubdirectory("results", dir)) return std::string();
  return dir + "/" + std::to_string(pid) + "-" + std::to_string(startTicks);
}

bool ProcessObject::FullResult(DWORD low, DWORD& code) const {
  if (!child_ || startTicks_ == 0) return false;
  const std::string path = ProcessResultPath(id_, startTicks_);
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[16] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || value > 0xFFFFFFFFull) return false;
  // A result that does not match the status is not this end's (the status wins).
  if ((value & 0xFFu) != low) return false;
  code = static_cast<DWORD>(value);
  return true;
}

ProcessObject::~ProcessObject() {
  ProcessWatch* watch;
  {
    DispatcherLock lock;
    watch = watch_;
    if (watch) watch->object = nullptr;
  }
  if (watch) {
    eventfd_write(watch->cancelFd, 1);
    watch->Release();
  }
  // An ended child is reaped with its last handle; one still running is reaped when it ends.
  if (child_ && !reaped_.load(std::memory_order_acquire)) {
    siginfo_t info{};
    const int got = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
    if (got == 0 && info.si_pid == 0 && ReapLater(pidfd_)) return;
  }
  if (child_ && startTicks_ != 0) {
    const std::string path = ProcessResultPath(id_, startTicks_);
    if (!path.empty()) unlink(path.c_str());
  }
  close(pidfd_);
}

void ProcessObject::NoteEnded() const {
  uint64_t none = 0;
  exitTime_.compare_exchange_strong(none, WallNowAsFileTime(), std::memory_order_relaxed);
}

bool ProcessObject::HasEnded() const {
  pollfd p{pidfd_, POLLIN, 0};
  const bool ended = poll(&p, 1, 0) > 0;
  if (ended) NoteEnded();
  return ended;
}

void ProcessObject::MarkEndedLocked() {
  ended_ = true;
  NoteEnded();
  SatisfyWaitersLocked();
}

bool ProcessObject::IsSignalledForLocked(DWORD) const {
  if (ended_) return true;
  if (HasEnded()) {
    ended_ = true;
    return true;
  }
  if (!watch_) {
    // A wait is about to block: a watcher completes it when the process ends. Should the watcher not
    // start, the wait still ends by its time limit.
    auto* watch = new (std::nothrow) ProcessWatch;
    if (!watch) return false;
    watch->object = const_cast<ProcessObject*>(this);
    watch->pidfd = fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
    watch->cancelFd = eventfd(0, EFD_CLOEXEC);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    if (watch->pidfd < 0 || watch->cancelFd < 0 || pthread_create(&thread, &attr, Watch, watch) != 0) {
      if (watch->pidfd >= 0) close(watch->pidfd);
      if (watch->cancelFd >= 0) close(watch->cancelFd);
      delete watch;
    } else {
      watch_ = watch;
    }
    pthread_attr_destroy(&attr);
  }
  return false;
}

bool ProcessObject::Terminate(UINT exitCode) {
  if (HasEnded()) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
    return false;
  }
  terminateCode_.store(exitCode, std::memory_order_relaxed);
  terminated_.store(true, std::memory_order_release);
  if (syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) {
    terminated_.store(false, std::memory_order_release);
    SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : SetLastErrorFromErrno(errno));
    return false;
  }
  return true;
}

void ProcessObject::NoteReaped(int status) {
  reapedStatus_.store(status, std::memory_order_relaxed);
  reaped_.store(true, std::memory_order_release);
}

bool ProcessObject::ExitCode(DWORD& code) const {
  if (reaped_.load(std::memory_order_acquire)) {
    const int status = reapedStatus_.load(std::memory_order_relaxed);
    if (WIFEXITED(status)) {
      code = static_cast<DWORD>(WEXITSTATUS(status));
      FullResult(code, code);
    } else if (WTERMSIG(status) == SIGKILL && terminated_.load(std::memory_order_acquire))
      code = terminateCode_.load(std::memory_order_relaxed);
    else code = QIVPLAT_SIGNAL_EXIT_BASE + static_cast<DWORD>(WTERMSIG(status));
    return true;
  }
  if (!HasEnded()) {
    code = STILL_ACTIVE;
    return true;
  }
  if (!child_) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  siginfo_t info{};
  if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (info.si_pid == 0) {
    code = STILL_ACTIVE;
    return true;
  }
  if (info.si_code == CLD_EXITED) {
    code = static_cast<DWORD>(info.si_status & 0xFF);
    FullResult(code, code);
  } else if (info.si_status == SIGKILL && terminated_.load(std::memory_order_acquire)) {
    code = terminateCode_.load(std::memory_order_relaxed);
  } else {
    code = QIVPLAT_SIGNAL_EXIT_BASE + static_cast<DWORD>(info.si_status);
  }
  return true;
}

namespace {

ObjectRef<ProcessObject> ReferenceProcess(HANDLE handle) {
  return ReferenceHandleAs<ProcessObject>(handle, ObjectType::Process);
}

// The host program for the first argument: a path when it has a separator or a drive, else the
// first executable file of that name on this process's PATH (never in the current directory).
bool FindProgram(const std::u16string& name, std::string& host) {
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const bool isPath = name.find_first_of(u"\\/:") != std::u16string::npos;
  if (isPath) {
    if (!ToHostPath(std::u16string_view(name), host)) return false;
  } else {
    // PATH in the layer's form (see SearchPathW); unset, the host's usual program directories.
    std::string path;
    std::vector<std::string> directories =
        ReadEnvironment("PATH", path) ? ProcessSearchPath() : SearchPathDirectories("/usr/local/bin:/usr/bin:/bin");
    const std::string file = Utf16ToUtf8(std::u16string_view(name));
    bool deniedOnly = false;
    for (const std::string& dir : directories) {
      std::string candidate = dir + "/" + file;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (access(candidate.c_str(), X_OK) == 0) {
          host = std::move(candidate);
          return true;
        }
        deniedOnly = true;
      }
    }
    SetLastError(deniedOnly ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return false;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return false;
  }
  if (!S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// The texts of an environment block, up to its empty entry.
void ReadBlock(const void* block, bool wide, std::vector<std::string>& entries) {
  if (wide) {
    for (const char16_t* p = static_cast<const char16_t*>(block); *p;) {
      const char16_t* end = p;
      while (*end) ++end;
      entries.push_back(Utf16ToUtf8(std::u16string_view(p, static_cast<size_t>(end - p))));
      p = end + 1;
    }
  } else {
    for (const char* p = static_cast<const char*>(block); *p;) {
      entries.emplace_back(p);
      p += entries.back().size() + 1;
    }
  }
}

DWORD SpawnError(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    default: return ErrorFromErrno(err);
  }
}

// A child under the calling thread's debugging: fork, PTRACE_TRACEME, exec. The child stops in this
// thread after its exec. Only calls that are safe after fork run in the child; a failure before the
// exec comes back through the pipe as its errno.
int SpawnTraced(const std::string& host, char* const* argv, char* const* envp, bool useStd, const int stdFds[3],
                const std::string& directory, bool ownSession, pid_t& pid) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  static const int kModes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  const pid_t child = fork();
  if (child < 0) {
    const int e = errno;
    close(report[0]);
    close(report[1]);
    return e;
  }
  if (child == 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    bool ok = true;
    if (useStd) {
      for (int i = 0; i < 3 && ok; ++i) {
        if (stdFds[i] == i) {
          ok = fcntl(i, F_SETFD, 0) == 0;
        } else if (stdFds[i] >= 0) {
          ok = dup2(stdFds[i], i) == i;
        } else {
          const int fd = open("/dev/null", kModes[i]);
          ok = fd >= 0 && (fd == i || dup2(fd, i) == i);
          if (fd >= 0 && fd != i) close(fd);
        }
      }
    }
    if (ok && !directory.empty()) ok = chdir(directory.c_str()) == 0;
    if (ok && ownSession) ok = setsid() >= 0;
    if (ok) ok = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
    if (ok) execve(host.c_str(), argv, envp);
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  close(report[1]);
  int e = 0;
  ssize_t n;
  do n = read(report[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    while (waitpid(child, nullptr, __WALL) < 0 && errno == EINTR) {
    }
    return e;
  }
  pid = child;
  return 0;
}

}  // namespace

}  // namespace QivPlat

using namespace QivPlat;

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                                      LPSECURITY_ATTRIBUTES processAttributes,
                                      LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                      DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                      LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  if (!startupInfo || !processInformation || (!commandLine && !applicationName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *processInformation = PROCESS_INFORMATION{};
  if (processAttributes || threadAttributes || (creationFlags & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The arguments by the Windows rules; the program's own name as argv[0].
  std::vector<std::string> args;
  if (commandLine && *commandLine) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
    if (!argv) return FALSE;
    for (int i = 0; i < count; ++i) args.push_back(Utf16ToUtf8(argv[i]));
    LocalFree(argv);
  }
  std::u16string program;
  if (applicationName) program = applicationName;
  else if (!args.empty()) program = Utf8ToUtf16(args[0]);
  if (args.empty()) args.push_back(Utf16ToUtf8(std::u16string_view(program)));
  std::string host;
  if (!FindProgram(program, host)) return FALSE;

  std::string directory;
  if (currentDirectory && *currentDirectory) {
    if (!ToHostPath(currentDirectory, directory)) return FALSE;
    struct stat st;
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  // The standard handles, each an inheritable pipe end or nothing (/dev/null).
  ObjectRef<KernelObject> stdObjects[3];
  int stdFds[3] = {-1, -1, -1};
  const bool useStd = (startupInfo->dwFlags & STARTF_USESTDHANDLES) != 0;
  if (useStd) {
    const HANDLE handles[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int i = 0; i < 3; ++i) {
      if (!handles[i] || handles[i] == INVALID_HANDLE_VALUE || !inheritHandles) continue;
      stdObjects[i] = ObjectRef<KernelObject>(ReferenceHandle(handles[i]));
      if (!stdObjects[i]) return FALSE;
      stdFds[i] = InheritableAnonymousPipeDescriptor(stdObjects[i].Get());
      if (stdFds[i] < 0) return FALSE;
    }
  }

  std::vector<std::string> env;
  if (environment) {
    ReadBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0, env);
  } else {
    std::lock_guard<std::mutex> lock(EnvironmentLock());
    for (char** e = environ; e && *e; ++e) {
      env.emplace_back(*e);
    }
  }

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The show state travels in the inherited environment, which the child's layer reads and clears when
  // it loads (GetStartupInfoW); one left from this process's own start is never passed further. A
  // caller's block goes to the child as it stands.
  if (!environment) {
    const size_t nameLength = std::strlen(kStartupShowVariable);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [nameLength](const std::string& e) {
                               return e.compare(0, nameLength, kStartupShowVariable) == 0 && e.size() > nameLength &&
                                      e[nameLength] == '=';
                             }),
              env.end());
    if (startupInfo->dwFlags & STARTF_USESHOWWINDOW)
      env.push_back(std::string(kStartupShowVariable) + "=" + std::to_string(startupInfo->wShowWindow));
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const bool debugged = (creationFlags & (DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) != 0;
  pid_t pid = 0;
  int err = 0;
  if (debugged) {
    err = SpawnTraced(host, argv.data(), envp.data(), useStd, stdFds, directory,
                      (creationFlags & CREATE_BREAKAWAY_FROM_JOB) != 0, pid);
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (useStd) {
      static const int kModes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
      for (int i = 0; i < 3; ++i) {
        if (stdFds[i] >= 0) posix_spawn_file_actions_adddup2(&actions, stdFds[i], i);
        else posix_spawn_file_actions_addopen(&actions, i, "/dev/null", kModes[i], 0);
      }
    }
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (creationFlags & CREATE_BREAKAWAY_FROM_JOB) spawnFlags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, spawnFlags);
    err = posix_spawn(&pid, host.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  if (err != 0) {
    SetLastError(SpawnError(err));
    return FALSE;
  }
  // Nothing else in the process reaps this child, so the id still names it here.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int e = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastErrorFromErrno(e);
    return FALSE;
  }
  auto* object = new (std::nothrow) ProcessObject(static_cast<DWORD>(pid), pidfd, true);
  if (!object) {
    close(pidfd);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  object->AddRef();  // the second handle
  HANDLE process = InsertHandle(object);
  HANDLE thread = process ? InsertHandle(object) : nullptr;
  if (!process || !thread) {
    LastErrorKeeper keep;
    if (!process) object->Release();
    object->Terminate(1);
    if (process) CloseHandle(process);
    return FALSE;
  }
  if (debugged) AdoptCreatedDebuggee(pid, object, (creationFlags & DEBUG_PROCESS) != 0);
  processInformation->hProcess = process;
  processInformation->hThread = thread;
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == CurrentProcessPseudoHandle()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  ObjectRef<ProcessObject> object = ReferenceProcess(process);
  if (!object) return FALSE;
  DWORD code = 0;
  if (!object->ExitCode(code)) return FALSE;
  *exitCode = code;
  return TRUE;
}

extern "C" DWORD WINAPI GetProcessId(HANDLE process) {
  if (process == CurrentProcessPseudoHandle()) return static_cast<DWORD>(getpid());
  ObjectRef<ProcessObject> object = ReferenceProcess(process);
  return object ? object->Id() : 0;
}

namespace {

void ToFileTime(uint64_t value, LPFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(value);
  out->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Start time (clock ticks since boot), user and kernel time (ticks) from /proc/<pid>/stat.
bool ReadStat(DWORD pid, unsigned long long& start, unsigned long long& user, unsigned long long& kernel) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  char buffer[1024];
  const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = 0;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const char* p = strrchr(buffer, ')');
  if (!p) return false;
  ++p;
  unsigned long long fields[20] = {};
  // Field 3 (state) is a letter; fields 4.. are numbers: utime is 14, stime 15, starttime 22.
  int field = 3;
  while (*p && field <= 22) {
    while (*p == ' ') ++p;
    const char* begin = p;
    while (*p && *p != ' ') ++p;
    if (field >= 4 && field - 4 < 20) fields[field - 4] = strtoull(begin, nullptr, 10);
    ++field;
  }
  if (field <= 22) return false;
  user = fields[14 - 4];
  kernel = fields[15 - 4];
  start = fields[22 - 4];
  return true;
}

// The system's boot time in seconds since 1970 ("btime" of /proc/stat).
bool ReadBootTime(unsigned long long& seconds) {
  FILE* f = fopen("/proc/stat", "re");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr)
    found = std::strncmp(line, "btime ", 6) == 0 && std::sscanf(line + 6, "%llu", &seconds) == 1;
  fclose(f);
  return found;
}

}  // namespace

extern "C" BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                                       LPFILETIME kernelTime, LPFILETIME userTime) {
  DWORD pid;
  uint64_t exit = 0;
  if (process == CurrentProcessPseudoHandle()) {
    pid = static_cast<DWORD>(getpid());
  } else {
    ObjectRef<ProcessObject> object = ReferenceProcess(process);
    if (!object) return FALSE;
    pid = object->Id();
    object->HasEnded();
    exit = object->ExitTime();
  }
  unsigned long long start = 0, user = 0, kernel = 0;
  if (!ReadStat(pid, start, user, kernel)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  const uint64_t perTick = ticks > 0 ? 10000000ull / static_cast<uint64_t>(ticks) : 100000ull;
  const uint64_t startedSinceBoot = start * perTick;
  unsigned long long bootSeconds = 0;
  if (ReadBootTime(bootSeconds)) {
    // The boot time the system records, as ps reads it: the same process gives the same time on every
    // call, however long apart.
    ToFileTime(kUnixEpochAsFileTime + bootSeconds * 10000000ull + startedSinceBoot, creationTime);
  } else {
    timespec boot;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const uint64_t sinceBoot = static_cast<uint64_t>(boot.tv_sec) * 10000000ull + static_cast<uint64_t>(boot.tv_nsec) / 100u;
    const uint64_t now = WallNowAsFileTime();
    ToFileTime(now - (sinceBoot > startedSinceBoot ? sinceBoot - startedSinceBoot : 0), creationTime);
  }
  ToFileTime(exit, exitTime);
  ToFileTime(kernel * perTick, kernelTime);
  ToFileTime(user * perTick, userTime);
  return TRUE;
}

namespace {

// The file name of the layer's own library ("libqivplat.so").
std::string LayerFileName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&WaitForInputIdle), &info) != 0 && info.dli_fname != nullptr) {
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return "libqivplat.so";
}

// Whether one of the process's mapped files is the library.
bool MapsHold(DWORD pid, const std::string& library) {
  FILE* maps = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "re");
  if (maps == nullptr) return false;
  const std::string tail = "/" + library;
  char line[4096];
  bool found = false;
  while (!found && fgets(line, sizeof line, maps) != nullptr) {
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    found = text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
  }
  fclose(maps);
  return found;
}

constexpr size_t kMaxNeededObjects = 64;

// Whether the object file at path, or a library it needs that lies in a folder its search path or
// LD_LIBRARY_PATH names, needs the library. Libraries of the system's own folders are not read: none
// of them needs the layer. -1 when the program file itself cannot be read.
int NeedsLibrary(const std::string& path, const std::string& library, std::vector<std::string>& seen) {
  seen.push_back(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return -1;
  }
  void* image = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (image == MAP_FAILED) return -1;
  std::vector<std::string> needed;
  std::string searchPath;
  const bool read = ReadElfNeeded(static_cast<const unsigned char*>(image), static_cast<size_t>(st.st_size), needed, searchPath);
  munmap(image, static_cast<size_t>(st.st_size));
  if (!read) return 0;  // a script or no ELF program: it does not load the layer itself
  for (const std::string& name : needed)
    if (name == library) return 1;
  const size_t slash = path.rfind('/');
  const std::string origin = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  std::string libraryPath;
  if (ReadEnvironment("LD_LIBRARY_PATH", libraryPath) && !libraryPath.empty()) searchPath += ":" + libraryPath;
  std::vector<std::string> folders;
  for (size_t begin = 0; begin <= searchPath.size();) {
    size_t end = searchPath.find(':', begin);
    if (end == std::string::npos) end = searchPath.size();
    std::string folder = searchPath.substr(begin, end - begin);
    for (const char* token : {"${ORIGIN}", "$ORIGIN"})
      for (size_t at; (at = folder.find(token)) != std::string::npos;) folder.replace(at, strlen(token), origin);
    if (!folder.empty()) folders.push_back(std::move(folder));
    begin = end + 1;
  }
  for (const std::string& name : needed) {
    if (name.find('/') != std::string::npos) continue;
    for (const std::string& folder : folders) {
      const std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), R_OK) != 0) continue;
      if (std::find(seen.begin(), seen.end(), candidate) == seen.end() && seen.size() < kMaxNeededObjects &&
          NeedsLibrary(candidate, library, seen) == 1)
        return 1;
      break;  // the loader takes the first one found
    }
  }
  return 0;
}

// Whether the process's program loads the layer: mapped already, or needed by the program file or a
// library it needs. A program that cannot be read counts as loading it, so the wait keeps its limit.
bool LoadsLayer(DWORD pid) {
  const std::string library = LayerFileName();
  if (MapsHold(pid, library)) return true;
  char target[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return true;
  target[n] = 0;
  std::vector<std::string> seen;
  return NeedsLibrary(target, library, seen) != 0;
}

}  // namespace

extern "C" DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD milliseconds) {
  if (process == CurrentProcessPseudoHandle()) return 0;
  ObjectRef<ProcessObject> object = ReferenceProcess(process);
  if (!object) return WAIT_FAILED;
  const InputIdleProbe isIdle = GetInputIdleProbe();
  const DWORD pid = object->Id();
  if (isIdle == nullptr || object->HasEnded() || !LoadsLayer(pid)) return 0;
  // The time-out runs on the layer's clock, as every timed wait does (a test's manual clock holds
  // it); the looks at the session are paced in real time.
  const uint64_t start = QivPlat::MonotonicNanoseconds() / 1000000u;
  for (;;) {
    if (isIdle(pid) || object->HasEnded()) return 0;
    const uint64_t elapsed = QivPlat::MonotonicNanoseconds() / 1000000u - start;
    if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
    // The session has no notice of new windows: look again shortly.
    uint64_t pause = 10;
    if (milliseconds != INFINITE && milliseconds - elapsed < pause) pause = milliseconds - elapsed;
    timespec step{0, static_cast<long>(pause) * 1000000L};
    while (nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
  }
}

namespace QivPlat {
bool ProcessStartTicks(DWORD pid, unsigned long long& start) {
  unsigned long long user = 0, kernel = 0;
  return ReadStat(pid, start, user, kernel);
}

// TerminateProcess of another process (process.cpp).
bool TerminateOtherProcess(HANDLE process, UINT exitCode) {
  ObjectRef<ProcessObject> object = ReferenceProcess(process);
  if (!object) return false;
  if (!object->IsChild() && (object->Access() & PROCESS_TERMINATE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return object->Terminate(exitCode);
}
}  // namespace QivPlat

namespace QivPlat {

bool SetProcessResult(DWORD result) {
  unsigned long long start = 0;
  if (!ProcessStartTicks(static_cast<DWORD>(getpid()), start)) return false;
  const std::string path = ProcessResultPath(static_cast<DWORD>(getpid()), start);
  if (path.empty()) return false;
  // Written beside and renamed, so a reader never sees half a number.
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string text = std::to_string(result);
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace QivPlat
