// Debugging other processes over ptrace: the debug session of a debugger thread turns the stops of its
// tracees into Windows debug events.
//
// The tracer of a debuggee is the thread that created it (PTRACE_TRACEME in the child) or attached to
// it (PTRACE_SEIZE), as the debugger thread on Windows is. Its waits look at that thread's tracees
// only (__WNOTHREAD), so the children other threads start are never reaped here. Libraries come from
// the dynamic linker's link map: a breakpoint at the program's entry finds the first ones, one at
// r_debug.r_brk each later load and unload.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/crossprocess.h"
#include "kernel/debugger_internal.h"
#include "kernel/debugsignal.h"
#include "kernel/faultcode.h"
#include "kernel/handle.h"
#include "kernel/linkmap.h"
#include "kernel/process_internal.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/process.h"

namespace QivPlat {
namespace {

constexpr size_t kMaxDebugString = 65534;  // the event's length is a WORD with the NUL

struct Task {
  pid_t pid = 0;      // its process
  bool seized = false;
  bool seen = false;  // its first stop has come
};

struct Debuggee {
  pid_t pid = 0;
  bool followChildren = true;
  bool seized = false;
  bool awaitingExec = false;  // created: the stop after its exec has not come yet
  ObjectRef<ProcessObject> created;
  HANDLE handle = nullptr;  // hProcess of its creation event, closed with its end
  uintptr_t entryTrap = 0;
  long entryWord = 0;
  uintptr_t rdebug = 0;
  uintptr_t brk = 0;
  long brkWord = 0;
  std::vector<RemoteModule> modules;
};

struct Resume {
  pid_t tid;
  int signal;     // given back to the thread
  bool listen;    // a group stop of a seized thread: stays stopped
};

struct Queued {
  DEBUG_EVENT event{};
  std::vector<Resume> resume;  // run when this event is continued
  int unhandledSignal = 0;     // given back with DBG_EXCEPTION_NOT_HANDLED
  pid_t ended = 0;             // the process whose end this event reports
};

struct Session {
  std::map<pid_t, Task> tasks;
  std::set<pid_t> expected;  // announced by a fork or clone event, not seen yet
  std::map<pid_t, Debuggee> processes;
  std::deque<Queued> queue;
  bool haveCurrent = false;
  Queued current;
  bool firstBreakpointGiven = false;
  std::deque<std::pair<pid_t, int>> deferred;  // statuses read while stepping over a breakpoint
  std::set<pid_t> leftToParent;                // ends reported but left for the parent to collect
};

thread_local std::unique_ptr<Session> t_session;

Session& TheSession() {
  if (!t_session) t_session.reset(new Session);
  return *t_session;
}

long Options(bool followChildren) {
  long options = PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (followChildren) options |= PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK;
  return options;
}

pid_t ProcessOfTask(pid_t tid, pid_t* parent = nullptr) {
  const std::string path = "/proc/" + std::to_string(tid) + "/status";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  auto field = [&](const char* name) -> pid_t {
    const char* at = strstr(buffer, name);
    return at != nullptr ? static_cast<pid_t>(strtol(at + strlen(name), nullptr, 10)) : 0;
  };
  if (parent != nullptr) *parent = field("\nPPid:");
  return field("\nTgid:");
}

pid_t TracerOf(pid_t tid) {
  const std::string path = "/proc/" + std::to_string(tid) + "/status";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* at = strstr(buffer, "\nTracerPid:");
  return at != nullptr ? static_cast<pid_t>(strtol(at + 11, nullptr, 10)) : 0;
}

#if defined(__x86_64__)
bool Registers(pid_t tid, user_regs_struct& regs) { return ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0; }

bool Plant(pid_t tid, uintptr_t address, long& saved) {
  errno = 0;
  const long word = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(address), nullptr);
  if (errno != 0) return false;
  const long trapped = (word & ~0xFFL) | 0xCC;
  if (ptrace(PTRACE_POKEDATA, tid, reinterpret_cast<void*>(address), reinterpret_cast<void*>(trapped)) != 0) return false;
  saved = word;
  return true;
}

void Unplant(pid_t tid, uintptr_t address, long saved) {
  ptrace(PTRACE_POKEDATA, tid, reinterpret_cast<void*>(address), reinterpret_cast<void*>(saved));
}

// Back to the trapped instruction, which runs again once the original byte is back.
void RewindTo(pid_t tid, uintptr_t address) {
  user_regs_struct regs;
  if (!Registers(tid, regs)) return;
  regs.rip = address;
  ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
}
#endif

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return QIVPLAT_SIGNAL_EXIT_BASE + static_cast<DWORD>(WTERMSIG(status));
  return 0;
}

HANDLE OpenEventHandle(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return nullptr;
  auto* object = new (std::nothrow) ProcessObject(static_cast<DWORD>(pid), pidfd, false);
  if (object == nullptr) {
    close(pidfd);
    return nullptr;
  }
  return InsertHandle(object);
}

Queued MakeEvent(DWORD code, pid_t pid, pid_t tid) {
  Queued q;
  q.event.dwDebugEventCode = code;
  q.event.dwProcessId = static_cast<DWORD>(pid);
  q.event.dwThreadId = static_cast<DWORD>(tid);
  return q;
}

void QueueCreateProcess(Session& s, Debuggee& d) {
  Queued q = MakeEvent(CREATE_PROCESS_DEBUG_EVENT, d.pid, d.pid);
  if (d.handle == nullptr) d.handle = OpenEventHandle(d.pid);
  q.event.u.CreateProcessInfo.hProcess = d.handle;
  RemoteImage image;
  if (ReadRemoteImage(d.pid, image)) {
    q.event.u.CreateProcessInfo.lpBaseOfImage = reinterpret_cast<LPVOID>(image.base);
    q.event.u.CreateProcessInfo.lpStartAddress = reinterpret_cast<LPTHREAD_START_ROUTINE>(image.entry);
  }
  s.queue.push_back(q);
}

void QueueLoad(Session& s, pid_t pid, pid_t tid, const RemoteModule& module) {
  Queued q = MakeEvent(LOAD_DLL_DEBUG_EVENT, pid, tid);
  q.event.u.LoadDll.lpBaseOfDll = reinterpret_cast<LPVOID>(module.base);
  q.event.u.LoadDll.lpImageName = reinterpret_cast<LPVOID>(module.entry + kLinkMapNameOffset);
  q.event.u.LoadDll.fUnicode = 0;
  s.queue.push_back(q);
}

// Compares the link map with the libraries known so far and queues their loads and unloads.
void SyncModules(Session& s, Debuggee& d, pid_t tid) {
  RDebugState state;
  if (!ReadRDebug(d.pid, d.rdebug, state) || state.state != kRDebugConsistent) return;
  std::vector<RemoteModule> now;
  if (!ReadLinkMap(d.pid, state.map, now)) return;
  for (const RemoteModule& old : d.modules) {
    bool still = false;
    for (const RemoteModule& m : now) still = still || (m.entry == old.entry && m.base == old.base);
    if (!still) {
      Queued q = MakeEvent(UNLOAD_DLL_DEBUG_EVENT, d.pid, tid);
      q.event.u.UnloadDll.lpBaseOfDll = reinterpret_cast<LPVOID>(old.base);
      s.queue.push_back(q);
    }
  }
  for (const RemoteModule& m : now) {
    bool known = false;
    for (const RemoteModule& old : d.modules) known = known || (m.entry == old.entry && m.base == old.base);
    if (!known) QueueLoad(s, d.pid, tid, m);
  }
  d.modules = std::move(now);
}

// Once the linker has set r_debug: its breakpoint, so that later loads stop there.
void WatchLinker(Debuggee& d, pid_t tid) {
#if defined(__x86_64__)
  if (d.brk != 0) return;
  RemoteImage image;
  if (!ReadRemoteImage(d.pid, image) || image.rdebug == 0) return;
  RDebugState state;
  if (!ReadRDebug(d.pid, image.rdebug, state) || state.breakpoint == 0) return;
  d.rdebug = image.rdebug;
  if (Plant(tid, state.breakpoint, d.brkWord)) d.brk = state.breakpoint;
#else
  (void)d;
  (void)tid;
#endif
}

// The events queued for this stop are continued last by the one that resumes the threads.
void AttachResume(Session& s, size_t firstOfStop, const std::vector<Resume>& resume) {
  if (s.queue.size() > firstOfStop) {
    Queued& last = s.queue.back();
    last.resume.insert(last.resume.end(), resume.begin(), resume.end());
    return;
  }
  for (const Resume& r : resume) {
    if (r.listen) ptrace(PTRACE_LISTEN, r.tid, nullptr, nullptr);
    else ptrace(PTRACE_CONT, r.tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(r.signal)));
  }
}

void Forget(Session& s, pid_t pid) {
  for (auto it = s.tasks.begin(); it != s.tasks.end();) {
    if (it->second.pid == pid) it = s.tasks.erase(it);
    else ++it;
  }
}

void HandleExit(Session& s, pid_t tid, int status) {
  auto task = s.tasks.find(tid);
  const pid_t pid = task != s.tasks.end() ? task->second.pid : tid;
  if (task != s.tasks.end()) s.tasks.erase(task);
  auto process = s.processes.find(tid);
  if (process != s.processes.end() && pid == tid) {
    Debuggee& d = process->second;
    DWORD code = ExitCodeOf(status);
    if (d.created) {
      // Reaped here: the handle of CreateProcessW still gives its code.
      d.created->NoteReaped(status);
      DWORD noted = 0;
      if (d.created->ExitCode(noted)) code = noted;
    }
    Forget(s, pid);
    Queued q = MakeEvent(EXIT_PROCESS_DEBUG_EVENT, pid, tid);
    q.event.u.ExitProcess.dwExitCode = code;
    q.ended = pid;
    s.queue.push_back(q);
    return;
  }
  Queued q = MakeEvent(EXIT_THREAD_DEBUG_EVENT, pid, tid);
  q.event.u.ExitThread.dwExitCode = ExitCodeOf(status);
  s.queue.push_back(q);
}

// A debuggee's own SIGTRAP: the stop after exec, one of the layer's breakpoints, or a breakpoint of
// the program (an int3, DebugBreak).
void HandleTrap(Session& s, Debuggee& d, pid_t tid, const siginfo_t& info, bool haveInfo) {
  const size_t first = s.queue.size();
  if (d.awaitingExec && tid == d.pid) {
    d.awaitingExec = false;
    ptrace(PTRACE_SETOPTIONS, tid, nullptr, reinterpret_cast<void*>(Options(d.followChildren)));
    QueueCreateProcess(s, d);
    Queued bp = MakeEvent(EXCEPTION_DEBUG_EVENT, d.pid, tid);
    bp.event.u.Exception.dwFirstChance = 1;
    bp.event.u.Exception.ExceptionRecord.ExceptionCode = STATUS_BREAKPOINT;
#if defined(__x86_64__)
    user_regs_struct regs;
    if (Registers(tid, regs)) bp.event.u.Exception.ExceptionRecord.ExceptionAddress = reinterpret_cast<PVOID>(regs.rip);
    RemoteImage image;
    if (ReadRemoteImage(d.pid, image) && image.entry != 0 && Plant(tid, image.entry, d.entryWord)) d.entryTrap = image.entry;
#endif
    s.firstBreakpointGiven = true;
    s.queue.push_back(bp);
    AttachResume(s, first, {{tid, 0, false}});
    return;
  }
#if defined(__x86_64__)
  user_regs_struct regs;
  const bool haveRegs = Registers(tid, regs);
  const uintptr_t at = haveRegs ? static_cast<uintptr_t>(regs.rip) - 1 : 0;
  if (haveRegs && d.entryTrap != 0 && at == d.entryTrap) {
    Unplant(tid, d.entryTrap, d.entryWord);
    RewindTo(tid, d.entryTrap);
    d.entryTrap = 0;
    WatchLinker(d, tid);
    SyncModules(s, d, tid);
    AttachResume(s, first, {{tid, 0, false}});
    return;
  }
  if (haveRegs && d.brk != 0 && at == d.brk) {
    // Over the original instruction in one step, then the trap goes back.
    Unplant(tid, d.brk, d.brkWord);
    RewindTo(tid, d.brk);
    int pending = 0;
    for (int tries = 0; tries < 16; ++tries) {
      if (ptrace(PTRACE_SINGLESTEP, tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pending))) != 0) break;
      pending = 0;
      int status = 0;
      pid_t got;
      do got = waitpid(tid, &status, __WALL);
      while (got < 0 && errno == EINTR);
      if (got != tid) break;
      if (!WIFSTOPPED(status)) {
        s.deferred.emplace_back(tid, status);
        return;
      }
      if (WSTOPSIG(status) == SIGTRAP && (status >> 16) == 0) break;
      if ((status >> 16) == 0) pending = WSTOPSIG(status);  // a signal that came first: given after the step
    }
    long ignored = 0;
    Plant(tid, d.brk, ignored);
    SyncModules(s, d, tid);
    AttachResume(s, first, {{tid, 0, false}});
    return;
  }
#endif
  // A breakpoint of the program: an int3 stops after it, a raised SIGTRAP at the call.
  Queued bp = MakeEvent(EXCEPTION_DEBUG_EVENT, d.pid, tid);
  bp.event.u.Exception.dwFirstChance = 1;
  bp.event.u.Exception.ExceptionRecord.ExceptionCode = STATUS_BREAKPOINT;
#if defined(__x86_64__)
  if (haveRegs) {
    const bool int3 = haveInfo && info.si_code == SI_KERNEL;
    bp.event.u.Exception.ExceptionRecord.ExceptionAddress = reinterpret_cast<PVOID>(int3 ? at : regs.rip);
  }
#else
  (void)haveInfo;
#endif
  bp.unhandledSignal = SIGTRAP;
  bp.resume.push_back({tid, 0, false});
  s.queue.push_back(bp);
}

// Whether the address lies in a mapping that may be read but not written (a write there faulted).
bool ReadOnlyMapping(pid_t pid, uintptr_t address) {
  const std::string path = "/proc/" + std::to_string(pid) + "/maps";
  FILE* maps = fopen(path.c_str(), "re");
  if (maps == nullptr) return false;
  char line[512];
  bool readOnly = false;
  while (fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long low = 0, high = 0;
    char perms[8] = {};
    if (sscanf(line, "%llx-%llx %7s", &low, &high, perms) != 3) continue;
    if (address >= low && address < high) {
      readOnly = perms[0] == 'r' && perms[1] != 'w';
      break;
    }
  }
  fclose(maps);
  return readOnly;
}

void HandleFault(Session& s, Debuggee& d, pid_t tid, int signal, const siginfo_t& info) {
  uintptr_t ip = reinterpret_cast<uintptr_t>(info.si_addr), sp = 0;
#if defined(__x86_64__)
  user_regs_struct regs;
  if (Registers(tid, regs)) {
    ip = regs.rip;
    sp = regs.rsp;
  }
#endif
  const uintptr_t fault = reinterpret_cast<uintptr_t>(info.si_addr);
  const ULONG_PTR access =
      (signal == SIGSEGV && info.si_code == SEGV_ACCERR && ReadOnlyMapping(d.pid, fault)) ? 1 : 0;
  const bool overflow = signal == SIGSEGV && sp > 65536 && fault >= sp - 65536 && fault < sp + 256;
  Queued q = MakeEvent(EXCEPTION_DEBUG_EVENT, d.pid, tid);
  q.event.u.Exception.dwFirstChance = 1;
  DescribeSignal(signal, &info, ip, access, overflow, q.event.u.Exception.ExceptionRecord);
  q.unhandledSignal = signal;
  q.resume.push_back({tid, 0, false});
  s.queue.push_back(q);
}

// A task seen for the first time: a thread of a known process, or a process forked by one.
void Adopt(Session& s, pid_t tid, bool seized) {
  s.expected.erase(tid);
  pid_t parent = 0;
  pid_t pid = ProcessOfTask(tid, &parent);
  if (pid == 0) pid = tid;
  s.tasks[tid] = Task{pid, seized, true};
  if (s.processes.count(pid) != 0) {
    s.queue.push_back(MakeEvent(CREATE_THREAD_DEBUG_EVENT, pid, tid));
    return;
  }
  Debuggee d;
  d.pid = pid;
  d.seized = seized;
  // A fork shares its parent's memory as it was: its libraries and the linker's breakpoint.
  auto from = s.processes.find(parent);
  if (from != s.processes.end()) {
    d.followChildren = from->second.followChildren;
    d.rdebug = from->second.rdebug;
    d.brk = from->second.brk;
    d.brkWord = from->second.brkWord;
    d.entryTrap = from->second.entryTrap;
    d.entryWord = from->second.entryWord;
    d.modules = from->second.modules;
  }
  auto& placed = s.processes[pid] = std::move(d);
  QueueCreateProcess(s, placed);
}

void HandleStop(Session& s, pid_t tid, int status) {
  const int signal = WSTOPSIG(status);
  const int event = status >> 16;
  auto task = s.tasks.find(tid);
  if (task == s.tasks.end() || !task->second.seen) {
    const bool seized = event == PTRACE_EVENT_STOP;
    const size_t first = s.queue.size();
    Adopt(s, tid, seized);
    if (event == PTRACE_EVENT_STOP || signal == SIGSTOP) {
      AttachResume(s, first, {{tid, 0, false}});
      return;
    }
    task = s.tasks.find(tid);
  }
  const pid_t pid = task->second.pid;
  Debuggee& d = s.processes[pid];
  if (d.pid == 0) d.pid = pid;
  switch (event) {
    case PTRACE_EVENT_FORK:
    case PTRACE_EVENT_VFORK:
    case PTRACE_EVENT_CLONE: {
      unsigned long child = 0;
      if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0 && child != 0 &&
          s.tasks.count(static_cast<pid_t>(child)) == 0)
        s.expected.insert(static_cast<pid_t>(child));
      ptrace(PTRACE_CONT, tid, nullptr, nullptr);
      return;
    }
    case PTRACE_EVENT_EXEC: {
      // A new image: the old libraries and breakpoints are gone, and the thread now has the process's id.
      if (tid != pid) {
        s.tasks.erase(tid);
        s.tasks[pid] = Task{pid, task->second.seized, true};
      }
      const size_t first = s.queue.size();
      for (const RemoteModule& old : d.modules) {
        Queued q = MakeEvent(UNLOAD_DLL_DEBUG_EVENT, pid, pid);
        q.event.u.UnloadDll.lpBaseOfDll = reinterpret_cast<LPVOID>(old.base);
        s.queue.push_back(q);
      }
      d.modules.clear();
      d.rdebug = d.brk = d.entryTrap = 0;
#if defined(__x86_64__)
      RemoteImage image;
      if (ReadRemoteImage(pid, image) && image.entry != 0 && Plant(pid, image.entry, d.entryWord)) d.entryTrap = image.entry;
#endif
      AttachResume(s, first, {{pid, 0, false}});
      return;
    }
    case PTRACE_EVENT_STOP: {
      // A group stop keeps the thread stopped; any other (an interrupt) goes on.
      const bool group = signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
      if (group) ptrace(PTRACE_LISTEN, tid, nullptr, nullptr);
      else ptrace(PTRACE_CONT, tid, nullptr, nullptr);
      return;
    }
    default:
      break;
  }
  siginfo_t info{};
  const bool haveInfo = ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0;
  if (!haveInfo && !task->second.seized) {
    // A group stop of a thread traced without PTRACE_SEIZE: it cannot be held; it goes on.
    ptrace(PTRACE_CONT, tid, nullptr, nullptr);
    return;
  }
  if (signal == SIGTRAP) {
    HandleTrap(s, d, tid, info, haveInfo);
    return;
  }
  if (signal == DebugOutputSignal() && haveInfo && info.si_code == SI_QUEUE && info.si_pid == pid) {
    std::string text;
    const auto address = reinterpret_cast<uintptr_t>(info.si_value.sival_ptr);
    Queued q = MakeEvent(OUTPUT_DEBUG_STRING_EVENT, pid, tid);
    if (ReadRemoteText(pid, address, kMaxDebugString, text)) {
      q.event.u.DebugString.lpDebugStringData = static_cast<LPSTR>(info.si_value.sival_ptr);
      q.event.u.DebugString.nDebugStringLength = static_cast<WORD>(text.size() + 1);
      q.resume.push_back({tid, 0, false});
      s.queue.push_back(q);
    } else {
      ptrace(PTRACE_CONT, tid, nullptr, nullptr);
    }
    return;
  }
  if (haveInfo && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL) && info.si_code > 0) {
    HandleFault(s, d, tid, signal, info);
    return;
  }
  // Any other signal goes to the process as it came.
  ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
}

// An attached process that is a child of this process: its end stays for its parent to collect.
bool LeftToParent(const Session& s, pid_t id) {
  auto process = s.processes.find(id);
  if (process == s.processes.end() || process->second.created) return false;
  pid_t parent = 0;
  ProcessOfTask(id, &parent);
  return parent == getpid();
}

void Nap() {
  timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
}

uint64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The next status of one of the session's tracees; false on time-out (ERROR_SEM_TIMEOUT) or when
// nothing is traced any more (ERROR_INVALID_HANDLE).
bool NextStatus(Session& s, DWORD milliseconds, pid_t& tid, int& status) {
  const uint64_t deadline = milliseconds == INFINITE ? 0 : NowMs() + milliseconds;
  for (;;) {
    if (!s.deferred.empty()) {
      tid = s.deferred.front().first;
      status = s.deferred.front().second;
      s.deferred.pop_front();
      return true;
    }
    std::vector<pid_t> watched;
    for (const auto& [id, task] : s.tasks) watched.push_back(id);
    watched.insert(watched.end(), s.expected.begin(), s.expected.end());
    for (pid_t id : watched) {
      siginfo_t peek{};
      const int peeked = waitid(P_PID, static_cast<id_t>(id), &peek, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL);
      // Nothing to report yet: a wait that takes a status now would also take an end that came since
      // the look, which may be the parent's to collect.
      if (peeked == 0 && peek.si_pid != id) continue;
      if (peeked == 0 && peek.si_code != CLD_TRAPPED && peek.si_code != CLD_STOPPED && LeftToParent(s, id)) {
        // The end of a process this thread's own code started: its parent's wait (or handle) reaps it.
        status = peek.si_code == CLD_EXITED ? (peek.si_status & 0xFF) << 8
                                            : (peek.si_status & 0x7F) | (peek.si_code == CLD_DUMPED ? 0x80 : 0);
        s.leftToParent.insert(id);
        tid = id;
        return true;
      }
      const pid_t got = peeked == 0 ? waitpid(id, &status, __WALL | WNOHANG) : -1;
      if (got == id) {
        tid = id;
        return true;
      }
      if (got < 0 && errno == ECHILD) {
        // Gone without a word to us (detached by its end as someone else's child): forget it.
        s.expected.erase(id);
        auto task = s.tasks.find(id);
        if (task != s.tasks.end() && task->second.pid == id) {
          s.tasks.erase(task);
          status = 0;
          tid = id;
          return true;
        }
        s.tasks.erase(id);
      }
    }
    if (s.tasks.empty() && s.expected.empty()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if (milliseconds != INFINITE) {
      if (NowMs() >= deadline) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return false;
      }
      Nap();
      continue;
    }
    // Blocks until a tracee of this thread (or a child it started) has something to report.
    siginfo_t info{};
    const int rc = waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOWAIT | __WALL | __WNOTHREAD);
    if (rc != 0) {
      if (errno == EINTR) continue;
      Nap();
      continue;
    }
    const pid_t ready = info.si_pid;
    if (s.tasks.count(ready) != 0 || s.expected.count(ready) != 0) continue;
    if (s.leftToParent.count(ready) == 0 && TracerOf(ready) == static_cast<pid_t>(syscall(SYS_gettid))) {
      s.expected.insert(ready);
      continue;
    }
    // A child of this thread that is no debuggee has ended: it stays for its own handle to reap, and
    // the wait looks again shortly.
    Nap();
  }
}

bool Seize(Session& s, pid_t pid) {
  std::set<pid_t> seized;
  for (int round = 0; round < 64; ++round) {
    bool added = false;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::vector<pid_t> tids;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const long tid = strtol(e->d_name, nullptr, 10);
        if (tid > 0) tids.push_back(static_cast<pid_t>(tid));
      }
      closedir(d);
    }
    for (pid_t tid : tids) {
      if (seized.count(tid) != 0) continue;
      if (ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(Options(true))) != 0) {
        if (tid == pid) return false;
        continue;  // a thread that ended meanwhile
      }
      seized.insert(tid);
      ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
      added = true;
    }
    if (!added) break;
  }
  if (seized.count(pid) == 0) {
    errno = ESRCH;
    return false;
  }
  Debuggee d;
  d.pid = pid;
  d.seized = true;
  s.processes[pid] = std::move(d);
  Debuggee& placed = s.processes[pid];
  std::vector<Resume> resume;
  std::vector<pid_t> threads;
  for (pid_t tid : seized) {
    // Each thread's first stop, whichever it is: the interrupt's, or a stop that came first and took
    // its place (a signal, given back when the thread goes on; a thread or process starting, whose
    // own first stop is collected later).
    for (;;) {
      int status = 0;
      const pid_t got = waitpid(tid, &status, __WALL);
      if (got < 0 && errno == EINTR) continue;
      if (got != tid) break;
      if (!WIFSTOPPED(status)) {
        s.deferred.emplace_back(tid, status);
        break;
      }
      const int event = status >> 16;
      int signal = 0;
      if (event == 0) signal = WSTOPSIG(status);
      if (event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK) {
        unsigned long child = 0;
        if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0 && child != 0) s.expected.insert(static_cast<pid_t>(child));
      }
      resume.push_back({tid, signal, false});
      threads.push_back(tid);
      break;
    }
    s.tasks[tid] = Task{pid, true, true};
  }
  QueueCreateProcess(s, placed);
  for (pid_t tid : threads)
    if (tid != pid) s.queue.push_back(MakeEvent(CREATE_THREAD_DEBUG_EVENT, pid, tid));
  WatchLinker(placed, pid);
  if (placed.rdebug != 0) {
    SyncModules(s, placed, pid);
  } else {
#if defined(__x86_64__)
    // Caught before its linker ran (just after its exec): the libraries come at the program's entry.
    RemoteImage image;
    if (ReadRemoteImage(pid, image) && image.entry != 0 && Plant(pid, image.entry, placed.entryWord))
      placed.entryTrap = image.entry;
#endif
  }
  Queued bp = MakeEvent(EXCEPTION_DEBUG_EVENT, pid, pid);
  bp.event.u.Exception.dwFirstChance = 1;
  bp.event.u.Exception.ExceptionRecord.ExceptionCode = STATUS_BREAKPOINT;
#if defined(__x86_64__)
  user_regs_struct regs;
  if (Registers(pid, regs)) bp.event.u.Exception.ExceptionRecord.ExceptionAddress = reinterpret_cast<PVOID>(regs.rip);
#endif
  bp.resume = resume;
  s.firstBreakpointGiven = true;
  s.queue.push_back(bp);
  return true;
}

}  // namespace

// A process's end that its debugger did not continue counts as continued once the thread debugs anew.
void DropEndedEvent(Session& s) {
  if (s.haveCurrent && s.current.ended != 0) s.haveCurrent = false;
}

void AdoptCreatedDebuggee(pid_t pid, ProcessObject* object, bool followChildren) {
  Session& s = TheSession();
  DropEndedEvent(s);
  Debuggee d;
  d.pid = pid;
  d.followChildren = followChildren;
  d.awaitingExec = true;
  if (object != nullptr) {
    object->AddRef();
    d.created = ObjectRef<ProcessObject>(object);
  }
  s.processes[pid] = std::move(d);
  s.tasks[pid] = Task{pid, false, true};
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI DebugActiveProcess(DWORD processId) {
  if (processId == 0 || processId > 0x3FFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const pid_t pid = static_cast<pid_t>(processId);
  if (pid == getpid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Session& s = TheSession();
  DropEndedEvent(s);
  if (s.processes.count(pid) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!Seize(s, pid)) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI WaitForDebugEvent(LPDEBUG_EVENT event, DWORD milliseconds) {
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!t_session) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Session& s = *t_session;
  if (s.haveCurrent) {
    // The last event was not continued: it is given again.
    *event = s.current.event;
    return TRUE;
  }
  while (s.queue.empty()) {
    pid_t tid = 0;
    int status = 0;
    if (!NextStatus(s, milliseconds, tid, status)) return FALSE;
    if (WIFSTOPPED(status)) HandleStop(s, tid, status);
    else HandleExit(s, tid, status);
  }
  s.current = s.queue.front();
  s.queue.pop_front();
  s.haveCurrent = true;
  if (s.current.ended != 0) {
    // The process is gone already: a debugger may stop here without continuing this last event.
    auto process = s.processes.find(s.current.ended);
    if (process != s.processes.end()) {
      if (process->second.handle != nullptr) CloseHandle(process->second.handle);
      s.processes.erase(process);
    }
  }
  *event = s.current.event;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI ContinueDebugEvent(DWORD processId, DWORD threadId, DWORD continueStatus) {
  if (!t_session || !t_session->haveCurrent || t_session->current.event.dwProcessId != processId ||
      t_session->current.event.dwThreadId != threadId ||
      (continueStatus != DBG_CONTINUE && continueStatus != DBG_EXCEPTION_NOT_HANDLED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Session& s = *t_session;
  Queued q = std::move(s.current);
  s.haveCurrent = false;
  for (Resume& r : q.resume) {
    int signal = r.signal;
    if (continueStatus == DBG_EXCEPTION_NOT_HANDLED && q.unhandledSignal != 0 && r.tid == static_cast<pid_t>(threadId))
      signal = q.unhandledSignal;
    if (r.listen) ptrace(PTRACE_LISTEN, r.tid, nullptr, nullptr);
    else ptrace(PTRACE_CONT, r.tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  if (s.processes.empty() && s.tasks.empty() && s.queue.empty() && s.deferred.empty()) t_session.reset();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid;
  if (process == CurrentProcessPseudoHandle()) {
    pid = getpid();
  } else {
    ProcessTarget target;
    if (!ProcessOfHandle(process, target, PROCESS_VM_READ)) return FALSE;
    pid = static_cast<pid_t>(target.processId);
  }
  size_t done = 0;
  while (done < size) {
    // Up to the end of the page, so a read that runs into unreadable memory still gives what came before.
    const uintptr_t at = reinterpret_cast<uintptr_t>(address) + done;
    size_t want = 4096 - (at & 4095);
    if (want > size - done) want = size - done;
    iovec local{static_cast<char*>(buffer) + done, want};
    iovec remote{reinterpret_cast<void*>(at), want};
    const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      const int err = errno;
      if (bytesRead != nullptr) *bytesRead = done;
      SetLastError(n == 0 || err == EFAULT ? ERROR_PARTIAL_COPY : err == ESRCH ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    done += static_cast<size_t>(n);
  }
  if (bytesRead != nullptr) *bytesRead = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
