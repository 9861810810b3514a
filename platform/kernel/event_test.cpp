// Named events shared between processes: a SetEvent in a child releases the parent's wait and the
// other way round, an auto-reset event releases exactly one wait among threads and processes, and a
// name goes with its last holder, whether that closes its handles or ends without closing them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/spawnself.h"
#include "plat/windows.h"

namespace {

constexpr const char* kChildRole = "QIVPLAT_TEST_EVENT_CHILD";
constexpr const char* kChildName = "QIVPLAT_TEST_EVENT_NAME";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool fs_exists(const std::string& path) {
  struct stat facts {};
  return lstat(path.c_str(), &facts) == 0;
}

std::string UniqueName(const char* base) { return std::string("qiv36-") + base + "-" + std::to_string(getpid()); }

// Starts the child test with a role and a base name, in this process's runtime directory (the other
// tests' variables keep their own directories out of the child).
pid_t StartChild(const char* role, const std::string& name) {
  const char* runtime = std::getenv("QIVPLAT_RUNTIME");
  if (runtime == nullptr) return -1;
  return plattest::SpawnSelf("NamedEventChild.Plays",
                             {std::string(kChildRole) + "=" + role, std::string(kChildName) + "=" + name,
                              "QIVPLAT_TEST_MAPPING_CHILD=1", "QIVPLAT_TEST_PIPE_CHILD=1",
                              std::string("QIVPLAT_RUNTIME=") + runtime},
                             "QIVPLAT_RUNTIME=");
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child's roles; its exit code tells the parent which step failed.
TEST(NamedEventChild, Plays) {
  const char* role = std::getenv(kChildRole);
  if (role == nullptr) GTEST_SKIP() << "runs as a child of the NamedEvent tests";
  const std::string name = std::getenv(kChildName);
  const std::string which = role;
  if (which == "set-then-wait") {
    // Opens the parent's events, sets the one it waits on, then waits for the parent's answer.
    HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(name + "-e").c_str());
    if (e == nullptr) _exit(2);
    HANDLE g = OpenEventW(SYNCHRONIZE, FALSE, Wide(name + "-g").c_str());
    if (g == nullptr) _exit(3);
    if (!SetEvent(e)) _exit(4);
    _exit(WaitForSingleObject(g, INFINITE) == WAIT_OBJECT_0 ? 0 : 5);
  }
  if (which == "take-one") {
    // One waiter on the parent's auto-reset event; says so through the done event when released.
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, Wide(name + "-e").c_str());
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(name + "-done").c_str());
    if (e == nullptr || done == nullptr) _exit(2);
    if (WaitForSingleObject(e, INFINITE) != WAIT_OBJECT_0) _exit(3);
    _exit(SetEvent(done) ? 0 : 4);
  }
  if (which == "signal-global-unprivileged") {
    // As an ordinary user: signal root's machine-wide event three times, and fail to replace it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide("Global\\" + name).c_str());
    if (e == nullptr) _exit(3);
    for (int i = 0; i < 3; ++i)
      if (!SetEvent(e)) _exit(4);
    const std::string fifo = std::string(std::getenv("QIVPLAT_MACHINE_RUNTIME")) + "/" + name;
    if (unlink(fifo.c_str()) == 0 || rename(fifo.c_str(), (fifo + ".moved").c_str()) == 0) _exit(5);
    // Creating the name as this user signals root's event rather than making one of its own.
    HANDLE again = CreateEventW(nullptr, FALSE, FALSE, Wide("Global\\" + name).c_str());
    if (again == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) _exit(6);
    if (open((fifo + "-planted").c_str(), O_WRONLY | O_CREAT, 0666) >= 0) _exit(7);
    _exit(0);
  }
  if (which == "create-and-close" || which == "create-and-end") {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
    if (e == nullptr || GetLastError() != ERROR_SUCCESS) _exit(2);
    if (which == "create-and-close" && !CloseHandle(e)) _exit(3);
    _exit(0);  // the other role ends holding the handle
  }
  _exit(9);
}

// Root's "Global\\" events are FIFOs of the machine runtime directory that any user may signal.
TEST(GlobalEvent, AnOrdinaryUserSignalsRootsEventAndCannotReplaceIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes machine-wide events";
  char pattern[] = "/tmp/qivplat_machine_XXXXXX";
  const std::string machine = mkdtemp(pattern);
  chmod(machine.c_str(), 0755);
  setenv("QIVPLAT_MACHINE_RUNTIME", machine.c_str(), 1);
  const std::string name = UniqueName("global");
  const std::u16string global = Wide("Global\\" + name);
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, global.c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  struct stat facts {};
  ASSERT_EQ(lstat((machine + "/" + name).c_str(), &facts), 0);
  EXPECT_TRUE(S_ISFIFO(facts.st_mode));
  EXPECT_EQ(facts.st_mode & 07777, 0622u);
  EXPECT_EQ(facts.st_uid, 0u);
  // A second creator while this one lives: the existing event.
  HANDLE second = CreateEventW(nullptr, FALSE, FALSE, global.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(second);

  const pid_t child = plattest::SpawnSelf("NamedEventChild.Plays",
                                          {std::string(kChildRole) + "=signal-global-unprivileged",
                                           std::string(kChildName) + "=" + name, "QIVPLAT_TEST_MAPPING_CHILD=1",
                                           "QIVPLAT_TEST_PIPE_CHILD=1"});
  ASSERT_GT(child, 0);
  EXPECT_EQ(ExitCode(child), 0);
  // Four signals, one wake-up.
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(fs_exists(machine + "/" + name));
  // A creator that is gone leaves its name to the next one.
  CloseHandle(e);
  HANDLE next = CreateEventW(nullptr, FALSE, FALSE, global.c_str());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(next);
  unsetenv("QIVPLAT_MACHINE_RUNTIME");
  std::system(("rm -rf '" + machine + "'").c_str());
}

TEST(NamedEvent, CreateTwiceOpensTheSameEventAndOpenOfAMissingNameFails) {
  const std::u16string name = Wide(UniqueName("same"));
  SetLastError(1234);
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  struct Case {
    const char* what;
    HANDLE handle;
  };
  const std::u16string local = u"Local\\" + name;
  const Case cases[] = {
      {"create again", CreateEventW(nullptr, FALSE, TRUE, name.c_str())},
      {"create in Local", CreateEventW(nullptr, FALSE, TRUE, local.c_str())},
      {"open", OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str())},
  };
  for (const Case& c : cases) ASSERT_NE(c.handle, nullptr) << c.what;
  // The later creates' arguments are ignored: still manual-reset and reset.
  EXPECT_EQ(WaitForSingleObject(cases[0].handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(cases[2].handle));
  for (HANDLE h : {first, cases[0].handle, cases[1].handle}) EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(cases[1].handle));
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE h : {first, cases[0].handle, cases[1].handle, cases[2].handle}) CloseHandle(h);

  const std::u16string tooLong(MAX_PATH, u'x');
  struct Missing {
    const char16_t* name;
    DWORD error;
  };
  const std::u16string gone = Wide(UniqueName("never-made"));
  for (const Missing& m : {Missing{name.c_str(), ERROR_FILE_NOT_FOUND}, Missing{gone.c_str(), ERROR_FILE_NOT_FOUND},
                           Missing{tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE}, Missing{u"", ERROR_INVALID_PARAMETER}}) {
    SetLastError(0);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, m.name), nullptr);
    EXPECT_EQ(GetLastError(), m.error);
  }
}

// Each create's and open's last error, read right after the call.
TEST(NamedEvent, LastErrorOfEachCreate) {
  const std::u16string name = Wide(UniqueName("errors"));
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE again = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, (u"Local\\" + name).c_str());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE narrow = OpenEventA(SYNCHRONIZE, FALSE, UniqueName("errors").c_str());
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  for (HANDLE h : {first, again, local, narrow}) CloseHandle(h);
}

TEST(NamedEvent, SetInAChildReleasesTheParentsWaitAndTheOtherWayRound) {
  const std::string name = UniqueName("cross");
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, Wide(name + "-e").c_str());
  HANDLE g = CreateEventW(nullptr, TRUE, FALSE, Wide(name + "-g").c_str());
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(e && g && never);
  struct Arg {
    HANDLE objects[2];
    HANDLE answer;
    DWORD result;
  } arg{{never, e}, g, 0};
  // The wait blocks on a thread, so that a child that fails early cannot leave the test hanging: the
  // main thread then sets the event itself.
  HANDLE waiter = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        a->result = WaitForMultipleObjects(2, a->objects, FALSE, INFINITE);
        SetEvent(a->answer);
        return 0;
      },
      &arg, 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  const pid_t child = StartChild("set-then-wait", name);
  ASSERT_GT(child, 0);
  const int code = ExitCode(child);
  EXPECT_EQ(code, 0);
  if (code != 0) SetEvent(e);
  ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(arg.result, WAIT_OBJECT_0 + 1);
  // Auto-reset: the parent's wait consumed the child's SetEvent.
  EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE h : {waiter, e, g, never}) CloseHandle(h);
}

TEST(NamedEvent, AutoResetReleasesExactlyOneWaitPerSet) {
  const std::string name = UniqueName("one");
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, Wide(name + "-e").c_str());
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, Wide(name + "-done").c_str());
  ASSERT_TRUE(e && done);
  constexpr int kThreads = 3;
  constexpr int kChildren = 2;
  struct Shared {
    HANDLE e, done;
    std::atomic<int> released{0};
  } shared{e, done};
  std::vector<HANDLE> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          if (WaitForSingleObject(s->e, INFINITE) != WAIT_OBJECT_0) return 1;
          s->released.fetch_add(1);
          SetEvent(s->done);
          return 0;
        },
        &shared, 0, nullptr));
    ASSERT_NE(threads.back(), nullptr);
  }
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(StartChild("take-one", name));
    ASSERT_GT(children.back(), 0);
  }
  // One set at a time, the next only once a waiter said it was released: a set that released more
  // than one would leave a later set without a waiter, and the event set at the end.
  for (int i = 1; i <= kThreads + kChildren; ++i) {
    ASSERT_TRUE(SetEvent(e));
    ASSERT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0) << i;
    EXPECT_LE(shared.released.load(), i);
  }
  for (pid_t child : children) EXPECT_EQ(ExitCode(child), 0);
  EXPECT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.released.load(), kThreads);
  EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(done, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE h : threads) CloseHandle(h);
  CloseHandle(e);
  CloseHandle(done);
}

TEST(NamedEvent, NameGoesWithItsLastHolder) {
  // A holder in another process that closes its handle, or ends without closing it, leaves no name.
  for (const char* role : {"create-and-close", "create-and-end"}) {
    const std::string name = UniqueName(role);
    const pid_t child = StartChild(role, name);
    ASSERT_GT(child, 0);
    ASSERT_EQ(ExitCode(child), 0) << role;
    SetLastError(0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str()), nullptr) << role;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << role;
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << role;
    CloseHandle(fresh);
  }
  // The table holds 256 names: more than that made and closed one after another all succeed.
  for (int i = 0; i < 600; ++i) {
    const std::u16string name = Wide(UniqueName("churn") + "-" + std::to_string(i));
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(e, nullptr) << i << " " << GetLastError();
    HANDLE second = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(second, nullptr) << i;
    CloseHandle(e);
    CloseHandle(second);
  }
}

TEST(Events, TheTestSwitchMakesEveryEventCreationFailUntilCleared) {
  QivPlat::SetEventCreationFails(true);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "switched"), nullptr);
  EXPECT_EQ(CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, 0), nullptr);
  QivPlat::SetEventCreationFails(false);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseHandle(event));
}

}  // namespace
