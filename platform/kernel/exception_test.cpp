// Guarded calls: the exception records built from real faults, the order in which nested guards are
// asked, the thread's signal mask after a taken fault, and the end of an untaken one. Call stacks and
// their symbol names.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plat/dbghelp.h"
#include "plat/error.h"
#include "plat/exception.h"
#include "plat/thread.h"

namespace {

// Faults made on purpose. Address 0x10 stands for a member read through a null pointer; the integer
// is turned into a pointer at run time so that no check of the compiler's sees a null dereference.
volatile uintptr_t g_badAddress = 0x10;

int ReadBad() { return *reinterpret_cast<volatile int*>(g_badAddress); }
void WriteBad() { *reinterpret_cast<volatile int*>(g_badAddress) = 1; }

void DivideByZero() {
#if defined(__x86_64__)
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx", "cc");
#else
  raise(SIGFPE);
#endif
}

void Illegal() {
#if defined(__x86_64__)
  asm volatile("ud2");
#else
  raise(SIGILL);
#endif
}

LONG Take(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

TEST(Guard, ABodyWithoutFaultReturnsTrue) {
  int ran = 0;
  EXPECT_TRUE(QivPlat::Guarded([&] { ++ran; }, [](EXCEPTION_POINTERS*) -> LONG { return 1; }));
  EXPECT_EQ(ran, 1);
}

TEST(Guard, ReadAndWriteFaultsGiveAccessViolationWithKindAndAddress) {
  struct Case {
    void (*fault)();
    ULONG_PTR kind;
  } cases[] = {{[] { (void)ReadBad(); }, 0}, {&WriteBad, 1}};
  for (const Case& c : cases) {
    EXCEPTION_RECORD record{};
    EXCEPTION_RECORD seen{};
    bool filterRan = false;
    const bool returned = QivPlat::Guarded(c.fault, [&](EXCEPTION_POINTERS* p) -> LONG {
      filterRan = true;
      seen = *p->ExceptionRecord;
      EXPECT_NE(p->ContextRecord, nullptr);
      return EXCEPTION_EXECUTE_HANDLER;
    }, &record);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(filterRan);
    EXPECT_EQ(record.ExceptionCode, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(record.ExceptionFlags, 0u);
    EXPECT_NE(record.ExceptionAddress, nullptr);
    ASSERT_EQ(record.NumberParameters, 2u);
    EXPECT_EQ(record.ExceptionInformation[0], c.kind);
    EXPECT_EQ(record.ExceptionInformation[1], 0x10u);
    EXPECT_EQ(seen.ExceptionCode, record.ExceptionCode) << "the filter saw the same record";
  }
}

TEST(Guard, ArithmeticAndInstructionFaultsHaveTheirCodes) {
  struct Case {
    void (*fault)();
    DWORD code;
  } cases[] = {{&DivideByZero, STATUS_INTEGER_DIVIDE_BY_ZERO}, {&Illegal, STATUS_ILLEGAL_INSTRUCTION}};
  for (const Case& c : cases) {
    EXCEPTION_RECORD record{};
    EXPECT_FALSE(QivPlat::Guarded(c.fault, &Take, &record));
    EXPECT_EQ(record.ExceptionCode, c.code);
  }
}

TEST(Guard, AFaultIsOfferedInnermostFirstAndTakenByTheFirstThatWantsIt) {
  std::vector<std::string> asked;
  bool innerReturned = true;
  const bool outerReturned = QivPlat::Guarded(
      [&] {
        innerReturned = QivPlat::Guarded(&WriteBad, [&](EXCEPTION_POINTERS*) -> LONG {
          asked.push_back("inner");
          return EXCEPTION_CONTINUE_SEARCH;
        });
        asked.push_back("after inner");  // never reached: the outer guard took the fault
      },
      [&](EXCEPTION_POINTERS*) -> LONG {
        asked.push_back("outer");
        return EXCEPTION_EXECUTE_HANDLER;
      });
  EXPECT_FALSE(outerReturned);
  EXPECT_EQ(asked, (std::vector<std::string>{"inner", "outer"}));
}

TEST(Guard, ContinueExecutionCountsAsContinueSearch) {
  std::vector<std::string> asked;
  QivPlat::Guarded(
      [&] {
        QivPlat::Guarded(&WriteBad, [&](EXCEPTION_POINTERS*) -> LONG {
          asked.push_back("inner");
          return EXCEPTION_CONTINUE_EXECUTION;
        });
      },
      [&](EXCEPTION_POINTERS*) -> LONG {
        asked.push_back("outer");
        return EXCEPTION_EXECUTE_HANDLER;
      });
  EXPECT_EQ(asked, (std::vector<std::string>{"inner", "outer"}));
}

TEST(Guard, ATakenFaultLeavesTheSignalUnblockedSoTheNextIsCaughtToo) {
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(QivPlat::Guarded(&WriteBad, &Take));
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGSEGV));
}

TEST(Guard, GuardsAreOwnedByTheirThread) {
  // A guard on one thread does not catch a fault of another: each thread here has its own and both
  // faults are taken by their own guard.
  bool results[2] = {true, true};
  std::thread a([&] { results[0] = QivPlat::Guarded(&WriteBad, &Take); });
  std::thread b([&] { results[1] = QivPlat::Guarded([] { (void)ReadBad(); }, &Take); });
  a.join();
  b.join();
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(results[1]);
}

// Runs fn in a forked child and returns its wait status.
template <class Fn>
int InChild(Fn fn) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(Guard, AFaultNoGuardTakesEndsTheProcessByTheSignal) {
  const int status = InChild([] {
    QivPlat::Guarded(&WriteBad, [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; });
    _exit(3);  // not reached
  });
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the process went on after the fault";
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Far deeper than any stack; the test never gets there.
volatile int g_depthLimit = 1 << 30;
__attribute__((noinline)) int Recurse(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (n > g_depthLimit) return 0;
  return Recurse(n + 1) + pad[0];
}

TEST(Guard, StackOverflowIsReportedAsSuch) {
  // On a thread with a small stack, so that the overflow comes quickly; the filter runs on the
  // alternate stack and the fault is taken there.
  DWORD code = 0;
  std::thread worker([&] {
    EXCEPTION_RECORD record{};
    QivPlat::Guarded([] { (void)Recurse(0); }, &Take, &record);
    code = record.ExceptionCode;
  });
  worker.join();
  EXPECT_EQ(code, STATUS_STACK_OVERFLOW);
}

// ---- call stacks ----------------------------------------------------------------------------------

// Kept out of the dynamic symbol table: a test program exports nothing, so only the ELF symbol table
// names it.
__attribute__((noinline)) std::u16string NameOfCaller() {
  void* frames[4] = {};
  const USHORT n = RtlCaptureStackBackTrace(0, 4, frames, nullptr);
  EXPECT_GE(n, 1);
  EXPECT_TRUE(SymInitializeW(GetCurrentProcess(), nullptr, TRUE));
  alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 2046 * sizeof(WCHAR)] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
  symbol->SizeOfStruct = 88;
  symbol->MaxNameLen = 2046;
  DWORD64 displacement = 0;
  std::u16string name;
  if (SymFromAddrW(GetCurrentProcess(), reinterpret_cast<DWORD64>(frames[0]), &displacement, symbol))
    name.assign(symbol->Name, symbol->NameLen);
  EXPECT_GT(displacement, 0u);
  EXPECT_TRUE(SymCleanup(GetCurrentProcess()));
  return name;
}

TEST(CallStack, FrameZeroIsTheCallerAndItsLocalSymbolIsNamed) {
  const std::u16string name = NameOfCaller();
  EXPECT_NE(name.find(u"NameOfCaller"), std::u16string::npos);
}

TEST(CallStack, SkippingDropsInnerFrames) {
  void* all[8] = {};
  void* skipped[8] = {};
  const USHORT n = RtlCaptureStackBackTrace(0, 8, all, nullptr);
  const USHORT m = RtlCaptureStackBackTrace(1, 7, skipped, nullptr);
  ASSERT_GE(n, 3);
  ASSERT_GE(m, 2);
  EXPECT_EQ(skipped[1], all[2]);
}

TEST(CallStack, SymbolFunctionsRefuseBadArguments) {
  ASSERT_TRUE(SymInitializeW(GetCurrentProcess(), nullptr, TRUE));
  SYMBOL_INFOW small{};
  small.SizeOfStruct = 40;
  small.MaxNameLen = 1;
  SetLastError(0);
  EXPECT_FALSE(SymFromAddrW(GetCurrentProcess(), reinterpret_cast<DWORD64>(&NameOfCaller), nullptr, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 64] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
  symbol->SizeOfStruct = 88;
  symbol->MaxNameLen = 32;
  EXPECT_FALSE(SymFromAddrW(GetCurrentProcess(), 0x10, nullptr, symbol)) << "no object holds address 0x10";
  EXPECT_TRUE(SymCleanup(GetCurrentProcess()));
  EXPECT_FALSE(SymCleanup(GetCurrentProcess())) << "one cleanup per initialisation";
  EXPECT_FALSE(SymInitializeW(reinterpret_cast<HANDLE>(1234), nullptr, TRUE)) << "only the calling process";
}

TEST(CallStack, TheSwitchHidesTheSymbolSource) {
  // The switch is read once per process, so it is seen in a child.
  const int status = InChild([] {
    setenv("QIVPLAT_NO_SYMBOLS", "1", 1);
    _exit(QivPlat::GetDebugHelpModule() == nullptr ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(QivPlat::GetDebugHelpModule(), nullptr);
}

}  // namespace
