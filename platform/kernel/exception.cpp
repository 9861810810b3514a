// Guarded calls: synchronous faults turned into exception records for the guards' filters.

#include "plat/exception.h"

#include "kernel/faultcode.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct GuardFrame {
  sigjmp_buf jump;
  QivPlat::GuardFilter filter;
  void* filterContext;
  GuardFrame* outer;
  // Filled by the handler before it jumps back.
  EXCEPTION_RECORD record;
  sigset_t mask;           // the thread's signal mask before the fault
  uintptr_t faultStack;    // the stack pointer at the fault
};

// Initial-exec: the signal handler reads it, and must not be the first to touch the thread's storage.
thread_local GuardFrame* t_top __attribute__((tls_model("initial-exec"))) = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr unsigned kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction g_previous[kSignalCount];
std::atomic<int> g_installed{0};  // 0 not yet, 1 being installed, 2 installed

constexpr size_t kAltStackBytes = size_t{1} << 20;
// Below the lowest address of a thread's stack, how far a fault still counts as the stack running out
// (the kernel's gap below a growing stack is 1 MiB, a thread's guard area is smaller).
constexpr uintptr_t kOverflowReach = uintptr_t{1} << 20;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The calling thread's alternate signal stack and the bounds of its own stack.
struct ThreadStacks {
  ThreadStacks() = default;
  ThreadStacks(const ThreadStacks&) = delete;
  ThreadStacks& operator=(const ThreadStacks&) = delete;
  ~ThreadStacks() {
    if (mapping == nullptr) return;
    // Puts back whatever stack the thread had before, so whoever set that one finds it at its own end.
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == alternate) {
      if (hadPrevious)
        sigaltstack(&previous, nullptr);
      else {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
      }
    }
    munmap(mapping, mappingBytes);
  }

  void Prepare() {
    if (prepared) return;
    prepared = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* address = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &address, &size) == 0) {
        stackLow = reinterpret_cast<uintptr_t>(address);
        stackHigh = stackLow + size;
      }
      pthread_attr_destroy(&attr);
    }
    // One inaccessible page below the alternate stack, so that a filter running out of it faults
    // there instead of writing over other memory.
    const size_t page = PageSize();
    mappingBytes = kAltStackBytes + page;
    void* block = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return;  // ordinary faults are still caught; a stack overflow is not
    mprotect(block, page, PROT_NONE);
    stack_t mine{};
    mine.ss_sp = static_cast<char*>(block) + page;
    mine.ss_size = kAltStackBytes;
    stack_t before{};
    if (sigaltstack(&mine, &before) != 0) {
      munmap(block, mappingBytes);
      return;
    }
    hadPrevious = (before.ss_flags & SS_DISABLE) == 0 && before.ss_sp != nullptr;
    previous = before;
    mapping = block;
    alternate = mine.ss_sp;
  }

  bool prepared = false;
  void* mapping = nullptr;
  size_t mappingBytes = 0;
  void* alternate = nullptr;
  stack_t previous{};
  bool hadPrevious = false;
  uintptr_t stackLow = 0;
  uintptr_t stackHigh = 0;
};

thread_local ThreadStacks t_stacks __attribute__((tls_model("initial-exec")));
// Whether the thread's stacks are prepared: a plain flag, so that a guard after the first asks no
// more than it (the stacks' own first use goes through the run time's check of the thread's objects).
thread_local bool t_stacksPrepared __attribute__((tls_model("initial-exec"))) = false;

inline void PrepareStacks() {
  if (__builtin_expect(t_stacksPrepared, 1)) return;
  t_stacks.Prepare();
  t_stacksPrepared = true;
}

unsigned SignalIndex(int signal) {
  for (unsigned i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signal) return i;
  return 0;
}

uintptr_t InstructionAddress(const ucontext_t* context, const siginfo_t* info) {
  (void)info;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
  return reinterpret_cast<uintptr_t>(info->si_addr);
#endif
}

uintptr_t StackPointer(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.sp);
#else
  (void)context;
  return 0;
#endif
}

// 1 for a write, 0 for a read, from the page-fault error code.
ULONG_PTR AccessKind(const ucontext_t* context) {
#if defined(__x86_64__)
  return (context->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
#else
  (void)context;
  return 0;
#endif
}

bool IsStackOverflow(uintptr_t faultAddress, uintptr_t stackPointer) {
  if (t_stacks.stackLow != 0) {
    const uintptr_t low = t_stacks.stackLow;
    const uintptr_t reach = low > kOverflowReach ? low - kOverflowReach : 0;
    if (faultAddress >= reach && faultAddress < low + PageSize()) return true;
  }
  // Just below the stack pointer (also where the bounds are unknown, or the main thread's stack may
  // grow without a set limit): the stack could not grow there.
  return stackPointer > 65536 && faultAddress >= stackPointer - 65536 && faultAddress < stackPointer + 256;
}

void Describe(int signal, const siginfo_t* info, const ucontext_t* context, EXCEPTION_RECORD& record) {
  const auto faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
  QivPlat::DescribeSignal(signal, info, InstructionAddress(context, info), AccessKind(context),
                          IsStackOverflow(faultAddress, StackPointer(context)), record);
}

// Gives the signal to whoever had it before the guards came.
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[SignalIndex(signal)];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: restored, then the fault happens again when the instruction is retried; a
  // signal that was sent rather than raised by the processor is sent again.
  sigaction(signal, &previous, nullptr);
  if (info->si_code <= 0) raise(signal);
}

void Handler(int signal, siginfo_t* info, void* raw) {
  const int savedErrno = errno;
  auto* context = static_cast<ucontext_t*>(raw);
  // Only a fault of the processor on a guarding thread goes to the guards.
  GuardFrame* frame = info->si_code > 0 ? t_top : nullptr;
  if (frame != nullptr) {
    EXCEPTION_RECORD record;
    Describe(signal, info, context, record);
    EXCEPTION_POINTERS pointers{&record, reinterpret_cast<PCONTEXT>(context)};
    for (; frame != nullptr; frame = frame->outer) {
      if (frame->filter(&pointers, frame->filterContext) != EXCEPTION_EXECUTE_HANDLER) continue;
      frame->record = record;
      frame->mask = context->uc_sigmask;
      frame->faultStack = StackPointer(context);
      errno = savedErrno;
      siglongjmp(frame->jump, 1);
    }
  }
  errno = savedErrno;
  PassOn(signal, info, raw);
}

void InstallHandlers() {
  int state = g_installed.load(std::memory_order_acquire);
  if (state == 2) return;
  state = 0;
  if (g_installed.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &Handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (unsigned i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
    g_installed.store(2, std::memory_order_release);
    return;
  }
  while (g_installed.load(std::memory_order_acquire) != 2) sched_yield();
}

}  // namespace

namespace QivPlat {

bool GuardedCall(void (*body)(void*), void* bodyContext, GuardFilter filter, void* filterContext,
                 EXCEPTION_RECORD* record) {
  InstallHandlers();
  PrepareStacks();
  GuardFrame frame;
  frame.filter = filter;
  frame.filterContext = filterContext;
  frame.outer = t_top;
  frame.faultStack = 0;
  t_top = &frame;
  // The mask is not saved here (that would cost a system call per guard); the handler records the
  // mask the thread had at the fault and it is put back after the jump.
  if (sigsetjmp(frame.jump, 0) == 0) {
    body(bodyContext);
    t_top = frame.outer;
    return true;
  }
  GuardFrame* volatile taken = &frame;
  t_top = taken->outer;
  pthread_sigmask(SIG_SETMASK, &taken->mask, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The frames the jump left never took their red zones back down.
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t low = taken->faultStack > 256 ? taken->faultStack - 256 : taken->faultStack;
  if (low != 0 && low < here) __asan_unpoison_memory_region(reinterpret_cast<void*>(low), here - low);
#endif
  if (record != nullptr) *record = taken->record;
  return false;
}

}  // namespace QivPlat

namespace QivPlat {

void DescribeSignal(int signal, const siginfo_t* info, uintptr_t instruction, ULONG_PTR access, bool stackOverflow,
                    EXCEPTION_RECORD& record) {
  std::memset(&record, 0, sizeof record);
  record.ExceptionAddress = reinterpret_cast<PVOID>(instruction);
  const auto faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
  switch (signal) {
    case SIGSEGV:
      record.ExceptionCode =
          stackOverflow ? STATUS_STACK_OVERFLOW : STATUS_ACCESS_VIOLATION;
      record.NumberParameters = 2;
      record.ExceptionInformation[0] = access;
      record.ExceptionInformation[1] = faultAddress;
      break;
    case SIGBUS:
      if (info->si_code == BUS_ADRALN) {
        record.ExceptionCode = STATUS_DATATYPE_MISALIGNMENT;
      } else {
        // A mapped file read beyond its end, or a page that could not be brought in.
        record.ExceptionCode = STATUS_IN_PAGE_ERROR;
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = access;
        record.ExceptionInformation[1] = faultAddress;
      }
      break;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: record.ExceptionCode = STATUS_INTEGER_DIVIDE_BY_ZERO; break;
        case FPE_INTOVF: record.ExceptionCode = STATUS_INTEGER_OVERFLOW; break;
        case FPE_FLTDIV: record.ExceptionCode = STATUS_FLOAT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: record.ExceptionCode = STATUS_FLOAT_OVERFLOW; break;
        case FPE_FLTUND: record.ExceptionCode = STATUS_FLOAT_UNDERFLOW; break;
        case FPE_FLTRES: record.ExceptionCode = STATUS_FLOAT_INEXACT_RESULT; break;
        case FPE_FLTSUB: record.ExceptionCode = STATUS_ARRAY_BOUNDS_EXCEEDED; break;
        default: record.ExceptionCode = STATUS_FLOAT_INVALID_OPERATION; break;
      }
      break;
    default:  // SIGILL
      record.ExceptionCode = (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? STATUS_PRIVILEGED_INSTRUCTION
                                                                                          : STATUS_ILLEGAL_INSTRUCTION;
      break;
  }
}

}  // namespace QivPlat
