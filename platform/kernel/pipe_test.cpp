#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/spawnself.h"

extern char** environ;

namespace {

const std::string& Runtime() {
  static const std::string* path = [] {
    char pattern[] = "/tmp/plat_pipe_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static const std::string top = pattern;
    std::atexit([] { std::filesystem::remove_all(top); });
    auto* p = new std::string(top + "/r");
    if (std::getenv("QIVPLAT_TEST_PIPE_CHILD") == nullptr) setenv("QIVPLAT_RUNTIME", p->c_str(), 1);
    return p;
  }();
  return *path;
}
const bool g_runtimeSet = (Runtime(), true);

constexpr DWORD kMessageMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;

HANDLE Server(const char16_t* name, DWORD access = PIPE_ACCESS_DUPLEX, DWORD instances = PIPE_UNLIMITED_INSTANCES,
              DWORD timeOut = 100) {
  return CreateNamedPipeW(name, access, kMessageMode, instances, 0, 0, timeOut, nullptr);
}

HANDLE Client(const char16_t* name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  HANDLE h = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE && (access & GENERIC_READ)) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    EXPECT_TRUE(SetNamedPipeHandleState(h, &mode, nullptr, nullptr));
  }
  return h;
}

bool Send(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

std::string Receive(HANDLE h, DWORD size = 4096) {
  std::string buffer(size, '\0');
  DWORD read = 0;
  if (!ReadFile(h, buffer.data(), size, &read, nullptr)) return "<error " + std::to_string(GetLastError()) + ">";
  buffer.resize(read);
  return buffer;
}

TEST(NamedPipe, MessagesBetweenThreads) {
  HANDLE server = Server(u"\\\\.\\pipe\\Threads");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::atomic<bool> connected{false};
  std::thread serving([&] {
    connected = ConnectNamedPipe(server, nullptr) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
    EXPECT_EQ(Receive(server), "one");
    EXPECT_EQ(Receive(server), "two, longer");
    EXPECT_TRUE(Send(server, "reply"));
  });
  HANDLE client = Client(u"\\\\.\\PIPE\\threads");  // names without case
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Send(client, "one"));
  EXPECT_TRUE(Send(client, "two, longer"));
  EXPECT_EQ(Receive(client), "reply");
  serving.join();
  EXPECT_TRUE(connected);
  CloseHandle(client);
  CloseHandle(server);
}

// A thread of the layer running one blocking call, so that CancelSynchronousIo has its handle.
struct BlockingCall {
  std::function<DWORD()> call;
  HANDLE thread = nullptr;
  explicit BlockingCall(std::function<DWORD()> body) : call(std::move(body)) {
    thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
  }
  ~BlockingCall() { CloseHandle(thread); }
  static DWORD WINAPI Run(void* self) { return static_cast<BlockingCall*>(self)->call(); }
  // Cancels until the call was in progress, then gives the error the call ended with.
  DWORD CancelAndJoin() {
    while (!CancelSynchronousIo(thread)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
      if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) break;  // ended on its own: reported below
      Sleep(1);
    }
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    return code;
  }
};

TEST(NamedPipe, CancelSynchronousIoAbortsABlockedReadOrConnectOnly) {
  HANDLE server = Server(u"\\\\.\\pipe\\Cancelled");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  {
    BlockingCall connect([&]() -> DWORD { return ConnectNamedPipe(server, nullptr) ? 0 : GetLastError(); });
    EXPECT_EQ(connect.CancelAndJoin(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // No call in progress any more: nothing to cancel.
    EXPECT_FALSE(CancelSynchronousIo(connect.thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  }
  // The instance still takes a client after the cancelled wait.
  HANDLE client = Client(u"\\\\.\\pipe\\Cancelled", GENERIC_WRITE);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);

  std::atomic<int> reads{0};
  std::string second;
  BlockingCall read([&]() -> DWORD {
    std::string first = Receive(server);
    ++reads;
    // The cancellation was used up by the first read; this one gets the message.
    second = Receive(server);
    return first == "<error 995>" ? ERROR_OPERATION_ABORTED : 0;
  });
  while (!CancelSynchronousIo(read.thread)) Sleep(1);
  while (reads.load() == 0) Sleep(1);
  EXPECT_TRUE(Send(client, "after the cancellation"));
  EXPECT_EQ(WaitForSingleObject(read.thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(read.thread, &code);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(second, "after the cancellation");
  CloseHandle(client);
  CloseHandle(server);
}

TEST(NamedPipe, ClientBeforeConnectGivesPipeConnected) {
  HANDLE server = Server(u"\\\\.\\pipe\\Early");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = Client(u"\\\\.\\pipe\\Early", GENERIC_WRITE);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Send(client, "queued before the server accepted"));
  SetLastError(0);
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  EXPECT_EQ(Receive(server), "queued before the server accepted");
  ULONG pid = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
  SetLastError(0);
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));  // still connected
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  CloseHandle(client);
  CloseHandle(server);
}

TEST(NamedPipe, LongMessageComesInPartsWithMoreData) {
  HANDLE server = Server(u"\\\\.\\pipe\\Long", PIPE_ACCESS_INBOUND);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = Client(u"\\\\.\\pipe\\Long", GENERIC_WRITE);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(server, nullptr);
  std::string message(3000, '\0');
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Send(client, message));
  ASSERT_TRUE(Send(client, "next"));

  char peek[10];
  DWORD read = 0, available = 0, left = 0;
  ASSERT_TRUE(PeekNamedPipe(server, peek, sizeof peek, &read, &available, &left));
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(available, 3000u);
  EXPECT_EQ(left, 2990u);
  EXPECT_EQ(std::string(peek, 10), message.substr(0, 10));

  std::string got;
  const DWORD expected[] = {1025, 1025, 950};
  for (int part = 0; part < 3; ++part) {
    char buffer[1025];
    read = 0;
    SetLastError(0);
    BOOL ok = ReadFile(server, buffer, sizeof buffer, &read, nullptr);
    EXPECT_EQ(ok != FALSE, part == 2) << part;
    if (part < 2) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA)) << part;
    }
    EXPECT_EQ(read, expected[part]) << part;
    got.append(buffer, read);
  }
  EXPECT_EQ(got, message);
  EXPECT_EQ(Receive(server), "next");
  CloseHandle(client);
  CloseHandle(server);
}

TEST(NamedPipe, BrokenPipeAfterTheOtherEndCloses) {
  HANDLE server = Server(u"\\\\.\\pipe\\Broken");
  HANDLE client = Client(u"\\\\.\\pipe\\Broken");
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(server, nullptr);
  ASSERT_TRUE(Send(client, "last words"));
  CloseHandle(client);
  EXPECT_EQ(Receive(server), "last words");  // what was sent before the close still arrives
  EXPECT_EQ(Receive(server), "<error 109>");

  // The server's end gone: the client's writes and reads fail.
  HANDLE second = Server(u"\\\\.\\pipe\\Broken2");
  HANDLE other = Client(u"\\\\.\\pipe\\Broken2");
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(second, nullptr);
  CloseHandle(second);
  SetLastError(0);
  EXPECT_FALSE(Send(other, "anyone?"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_EQ(Receive(other), "<error 109>");
  DWORD available = 0;
  SetLastError(0);
  EXPECT_FALSE(PeekNamedPipe(other, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(other);
  CloseHandle(server);
}

TEST(NamedPipe, MissingBusyAndAccess) {
  SetLastError(0);
  EXPECT_EQ(Client(u"\\\\.\\pipe\\Nobody"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE server = Server(u"\\\\.\\pipe\\Single", PIPE_ACCESS_INBOUND, 1);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(Server(u"\\\\.\\pipe\\Single", PIPE_ACCESS_INBOUND, 1), INVALID_HANDLE_VALUE);  // one instance allowed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  // The server only reads: a client cannot read from it.
  SetLastError(0);
  EXPECT_EQ(Client(u"\\\\.\\pipe\\Single", GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  HANDLE first = Client(u"\\\\.\\pipe\\Single", GENERIC_WRITE);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(Client(u"\\\\.\\pipe\\Single", GENERIC_WRITE), INVALID_HANDLE_VALUE);  // taken, not yet accepted
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  ConnectNamedPipe(server, nullptr);
  SetLastError(0);
  EXPECT_EQ(Client(u"\\\\.\\pipe\\Single", GENERIC_WRITE), INVALID_HANDLE_VALUE);  // accepted
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  SetLastError(0);
  EXPECT_FALSE(Send(server, "inbound only"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // After a disconnect the instance waits for its next ConnectNamedPipe, busy meanwhile.
  EXPECT_TRUE(DisconnectNamedPipe(server));
  SetLastError(0);
  EXPECT_EQ(Client(u"\\\\.\\pipe\\Single", GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  SetLastError(0);
  EXPECT_EQ(Receive(server), "<error 233>");
  CloseHandle(first);
  CloseHandle(server);

  for (const char16_t* bad : {u"Single", u"\\\\.\\pipe\\", u"\\\\.\\pip\\x"}) {
    SetLastError(0);
    EXPECT_EQ(Server(bad), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  }
}

TEST(NamedPipe, WaitTimesOutOnTheLayerClock) {
  HANDLE server = Server(u"\\\\.\\pipe\\Wait", PIPE_ACCESS_INBOUND, 1, 300);
  HANDLE client = Client(u"\\\\.\\pipe\\Wait", GENERIC_WRITE);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(server, nullptr);

  SetLastError(0);
  EXPECT_FALSE(WaitNamedPipeW(u"\\\\.\\pipe\\NoSuchPipe", NMPWAIT_WAIT_FOREVER));  // no instance: at once
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  QivPlat::ManualClock::Install();
  struct Result {
    std::atomic<bool> done{false};
    BOOL ok = TRUE;
    DWORD error = 0;
  };
  auto wait = [](Result& r, DWORD timeOut) {
    r.ok = WaitNamedPipeW(u"\\\\.\\pipe\\Wait", timeOut);
    r.error = GetLastError();
    r.done = true;
  };
  {
    Result r;
    std::thread waiter(wait, std::ref(r), 100u);
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(100);
    waiter.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  }
  {
    // The server's default time-out, 300 ms: still waiting after 200.
    Result r;
    std::thread waiter(wait, std::ref(r), NMPWAIT_USE_DEFAULT_WAIT);
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(200);
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    EXPECT_FALSE(r.done);
    QivPlat::ManualClock::AdvanceMilliseconds(100);
    waiter.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  }
  {
    // A free instance ends the wait.
    Result r;
    std::thread waiter(wait, std::ref(r), NMPWAIT_WAIT_FOREVER);
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    CloseHandle(client);
    CloseHandle(server);
    server = Server(u"\\\\.\\pipe\\Wait", PIPE_ACCESS_INBOUND, 1, 300);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    QivPlat::ManualClock::AdvanceMilliseconds(10);
    waiter.join();
    EXPECT_TRUE(r.ok);
  }
  QivPlat::ManualClock::Uninstall();
  CloseHandle(server);
}

// As a child: writes its pid to the pipe and checks the answer.
TEST(NamedPipeChild, TalksToTheServer) {
  if (std::getenv("QIVPLAT_TEST_PIPE_CHILD") == nullptr) GTEST_SKIP() << "runs as a child of NamedPipe.BetweenProcesses";
  HANDLE client = Client(u"\\\\.\\pipe\\Processes");
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Send(client, std::to_string(getpid())));
  ASSERT_EQ(Receive(client), "seen " + std::to_string(getpid()));
  CloseHandle(client);
}

TEST(NamedPipe, BetweenProcesses) {
  HANDLE server = Server(u"\\\\.\\pipe\\Processes");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  pid_t pid = plattest::SpawnSelf(
      "NamedPipeChild.TalksToTheServer", {"QIVPLAT_TEST_PIPE_CHILD=1", "QIVPLAT_RUNTIME=" + Runtime()},
      "QIVPLAT_RUNTIME=");
  ASSERT_GT(pid, 0);

  BOOL connected = ConnectNamedPipe(server, nullptr);
  EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
  ULONG client = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(server, &client));
  EXPECT_EQ(client, static_cast<ULONG>(pid));
  std::string said = Receive(server);
  EXPECT_EQ(said, std::to_string(pid));
  EXPECT_TRUE(Send(server, "seen " + said));
  EXPECT_EQ(Receive(server), "<error 109>");  // the child closed its end
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  CloseHandle(server);
}

// The one instance file of the pipe whose name starts with the state letter.
std::string InstanceFile(char state) {
  for (const auto& dir : std::filesystem::directory_iterator(Runtime() + "/pipe"))
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string()[0] == state) return entry.path().string();
  return {};
}

// Runs body in a child whose effective user is nobody while files are still looked up as root, so
// that it reaches the sockets yet its peer credentials are another user's. Returns the exit code.
template <class Body>
int AsOtherUser(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (seteuid(65534) != 0) _exit(90);
    setfsuid(0);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(NamedPipe, ServerDropsClientOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  HANDLE server = Server(u"\\\\.\\pipe\\Guarded");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string path = InstanceFile('L');
  ASSERT_FALSE(path.empty());
  std::atomic<BOOL> connected{FALSE};
  std::thread serving([&] { connected = ConnectNamedPipe(server, nullptr); });
  int code = AsOtherUser([&] {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    // Dropped: end of stream or reset. The limit only keeps a faulty server from hanging the test.
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    ssize_t got = recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  HANDLE client = Client(u"\\\\.\\pipe\\Guarded");  // a client of ours still gets through
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  serving.join();
  EXPECT_TRUE(connected);
  ULONG pid = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
  CloseHandle(client);
  CloseHandle(server);
}

TEST(NamedPipe, ClientRefusesServerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  HANDLE server = Server(u"\\\\.\\pipe\\Impostor", PIPE_ACCESS_DUPLEX, PIPE_UNLIMITED_INSTANCES);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE first = Client(u"\\\\.\\pipe\\Impostor");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(server, nullptr);  // our instance is busy now
  std::string busy = InstanceFile('B');
  ASSERT_FALSE(busy.empty());
  std::string directory = std::filesystem::path(busy).parent_path().string();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t impostor = fork();
  if (impostor == 0) {
    if (seteuid(65534) != 0) _exit(90);
    setfsuid(0);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = directory + "/L-" + std::to_string(getpid()) + "-0-3-6-50";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) _exit(2);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  SetLastError(0);
  EXPECT_EQ(Client(u"\\\\.\\pipe\\Impostor"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  CloseHandle(first);
  CloseHandle(server);
}

TEST(NamedPipe, AnotherUserCannotReachTheDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  HANDLE server = Server(u"\\\\.\\pipe\\Private");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  int code = AsOtherUser([] {
    setfsuid(65534);  // looks up files as that user too
    HANDLE h = CreateFileW(u"\\\\.\\pipe\\Private", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  CloseHandle(server);
}

TEST(NamedPipe, HandleKindsAndModes) {
  HANDLE server = Server(u"\\\\.\\pipe\\Kinds");
  HANDLE client = Client(u"\\\\.\\pipe\\Kinds");
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(ConnectNamedPipe(client, nullptr));  // not a server end
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  DWORD timeOut = 10;
  SetLastError(0);
  EXPECT_FALSE(SetNamedPipeHandleState(client, nullptr, nullptr, &timeOut));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[4];
  DWORD read = 0;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(event, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);

  // In byte read mode a long message comes in parts without ERROR_MORE_DATA.
  ConnectNamedPipe(server, nullptr);
  DWORD mode = PIPE_READMODE_BYTE;
  ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
  ASSERT_TRUE(Send(server, "abcdef"));
  EXPECT_EQ(Receive(client, 4), "abcd");
  EXPECT_EQ(Receive(client, 4), "ef");

  DWORD available = 1;
  ASSERT_TRUE(PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  CloseHandle(client);
  CloseHandle(server);

  // A path that is no pipe opens as a regular file, whose handle reads as a file and not as a pipe.
  HANDLE file = CreateFileW(u"/etc/hostname", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(PeekNamedPipe(file, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(file);
}

}  // namespace
