#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/windows.h"

extern char** environ;

namespace {

// This process's runtime directory: a directory the layer has to create itself, inside a fresh
// temporary one. Set before the layer's first debug output.
const std::string& Runtime() {
  static const std::string* path = [] {
    char pattern[] = "/tmp/plat_debug_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static const std::string top = pattern;
    std::atexit([] { std::filesystem::remove_all(top); });
    auto* p = new std::string(top + "/runtime");
    setenv("QIVPLAT_RUNTIME", p->c_str(), 1);
    return p;
  }();
  return *path;
}

std::string SocketPath() { return Runtime() + "/debug.sock"; }

// A reader bound at the debug socket, as a debug viewer would be.
class Reader {
 public:
  Reader() {
    OutputDebugStringA("");  // lets the layer create the runtime directory
    std::filesystem::create_directories(Runtime());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
    unlink(SocketPath().c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Reader() {
    close(fd_);
    unlink(SocketPath().c_str());
  }
  bool Bound() const { return bound_; }
  int Fd() const { return fd_; }

  // The next datagram already queued; a send to a Unix socket is queued by the time it returns.
  bool Next(std::string& text) {
    std::vector<char> buffer(256 * 1024);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) return false;
    text.assign(buffer.data(), static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(DebugOutput, OneDatagramPerCall) {
  Runtime();
  Reader reader;
  ASSERT_TRUE(reader.Bound()) << std::strerror(errno);
  OutputDebugStringA("first line\n");
  OutputDebugStringW(u"zweite Zeile gr\u00fc\u00dfe \U0001F600\n");
  OutputDebugStringA("a\xff" "b");
  std::string text;
  ASSERT_TRUE(reader.Next(text));
  EXPECT_EQ(text, "first line\n");
  ASSERT_TRUE(reader.Next(text));
  EXPECT_EQ(text, "zweite Zeile gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80\n");
  ASSERT_TRUE(reader.Next(text));
  EXPECT_EQ(text, "a\xef\xbf\xbd" "b") << "text that is not UTF-8 is mended";
  EXPECT_FALSE(reader.Next(text));
}

TEST(DebugOutput, RuntimeDirectoryIsPrivate) {
  Runtime();
  OutputDebugStringA("create it\n");
  struct stat st{};
  ASSERT_EQ(lstat(Runtime().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(DebugOutput, LongTextIsCutAtACharacter) {
  Runtime();
  Reader reader;
  ASSERT_TRUE(reader.Bound());
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "\xc3\xa9";  // 80000 bytes of two-byte characters
  text.insert(0, "x");                                   // so a cut at 64 KiB falls inside one
  OutputDebugStringA(text.c_str());
  std::string got;
  ASSERT_TRUE(reader.Next(got));
  EXPECT_LE(got.size(), 64u * 1024);
  EXPECT_GE(got.size(), 64u * 1024 - 1);
  EXPECT_EQ(got, text.substr(0, got.size()));
  EXPECT_EQ((got.size() - 1) % 2, 0u) << "cut inside a character";
}

TEST(DebugOutput, WithoutReaderIsDroppedAndKeepsLastError) {
  Runtime();
  unlink(SocketPath().c_str());
  SetLastError(4321);
  errno = EDOM;
  OutputDebugStringA("nobody listens\n");
  OutputDebugStringW(u"nobody listens\n");
  EXPECT_EQ(GetLastError(), 4321u);
  EXPECT_EQ(errno, EDOM);

  // A reader that comes later sees only what was sent after it came.
  Reader reader;
  ASSERT_TRUE(reader.Bound());
  SetLastError(77);
  OutputDebugStringA("now heard\n");
  EXPECT_EQ(GetLastError(), 77u);
  std::string text;
  ASSERT_TRUE(reader.Next(text));
  EXPECT_EQ(text, "now heard\n");
  EXPECT_FALSE(reader.Next(text));
}

TEST(DebugOutput, SlowReaderNeverBlocksTheWriter) {
  Runtime();
  Reader reader;
  ASSERT_TRUE(reader.Bound());
  const int small = 4096;
  setsockopt(reader.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string line(8000, 'z');
  // Far more than the reader's queue holds; a blocking send would hang here.
  for (int i = 0; i < 2000; ++i) OutputDebugStringA(line.c_str());
  std::string text;
  ASSERT_TRUE(reader.Next(text));
  EXPECT_EQ(text, line);
}

// Run as a child with QIVPLAT_DEBUG=stderr: the text goes to standard error and never to standard
// output. Writes the marker file when it has seen that.
TEST(DebugChild, CopiesToStandardError) {
  const char* marker = std::getenv("QIVPLAT_TEST_MARKER");
  if (marker == nullptr) GTEST_SKIP() << "only runs as a child of DebugOutput.StandardErrorCopy";
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string out = std::string(marker) + ".out", err = std::string(marker) + ".err";
  const int savedOut = dup(1), savedErr = dup(2);
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(outFd, 1);
  dup2(errFd, 2);
  OutputDebugStringA("to standard error\n");
  OutputDebugStringW(u"wide \u00e9\n");
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(outFd);
  close(errFd);
  std::ifstream outIn(out), errIn(err);
  const std::string outText((std::istreambuf_iterator<char>(outIn)), std::istreambuf_iterator<char>());
  const std::string errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
  ASSERT_EQ(outText, "");
  ASSERT_EQ(errText, "to standard error\nwide \xc3\xa9\n");
  std::ofstream(marker) << "ok";
}

// Runs this program's test named by filter with the extra environment (which replaces the same names).
void RunSelf(const std::string& test, const std::vector<std::string>& extra) {
  char program[4096];
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  ASSERT_GT(n, 0);
  program[n] = '\0';
  std::vector<std::string> environment = extra;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.compare(0, x.find('=') + 1, *e, eq - *e + 1) == 0;
    if (!replaced) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {program, filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DebugOutput, StandardErrorCopy) {
  const std::string marker = Runtime() + ".marker";
  ASSERT_NO_FATAL_FAILURE(RunSelf("DebugChild.CopiesToStandardError",
                                  {"QIVPLAT_DEBUG=stderr", "QIVPLAT_TEST_MARKER=" + marker,
                                   "QIVPLAT_RUNTIME=" + Runtime() + "-child"}));
  std::ifstream in(marker);
  std::string seen;
  in >> seen;
  EXPECT_EQ(seen, "ok");
}

// As a child: sends QIVPLAT_TEST_SEND as debug output.
TEST(DebugChild, Send) {
  const char* text = std::getenv("QIVPLAT_TEST_SEND");
  if (text == nullptr) GTEST_SKIP() << "only runs as a child of DebugOutput.OnlyAPrivateRuntimeDirectory";
  OutputDebugStringA(text);
}

TEST(DebugOutput, OnlyAPrivateRuntimeDirectory) {
  Runtime();
  Reader reader;  // listens in this process's runtime directory
  ASSERT_TRUE(reader.Bound());
  std::string text;

  // The same directory named directly is used.
  ASSERT_NO_FATAL_FAILURE(RunSelf("DebugChild.Send", {"QIVPLAT_RUNTIME=" + Runtime(), "QIVPLAT_TEST_SEND=direct"}));
  ASSERT_TRUE(reader.Next(text));
  EXPECT_EQ(text, "direct");

  // Reached through a symbolic link it is not: the link could lead anywhere.
  const std::string link = Runtime() + "-link";
  ASSERT_EQ(symlink(Runtime().c_str(), link.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(RunSelf("DebugChild.Send", {"QIVPLAT_RUNTIME=" + link, "QIVPLAT_TEST_SEND=through link"}));
  EXPECT_FALSE(reader.Next(text)) << text;

  // A directory of ours that others may enter is narrowed to 0700 before use.
  ASSERT_EQ(chmod(Runtime().c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(RunSelf("DebugChild.Send", {"QIVPLAT_RUNTIME=" + Runtime(), "QIVPLAT_TEST_SEND=narrowed"}));
  struct stat st{};
  ASSERT_EQ(stat(Runtime().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(reader.Next(text));
  EXPECT_EQ(text, "narrowed");
}

TEST(DebuggerPresent, FollowsTheTracer) {
  // A fresh child has no tracer; one that asks its parent to trace it has one.
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
      _exit(IsDebuggerPresent() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "tracing is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), traced ? 1 : 0);
  }
}

}  // namespace

namespace {

TEST(DebugBreakAndFatalExit, EndTheProcessAsTheHostWould) {
  const pid_t breaking = fork();
  ASSERT_GE(breaking, 0);
  if (breaking == 0) {
    signal(SIGTRAP, SIG_DFL);
    DebugBreak();
    _exit(0);  // only when the breakpoint was ignored
  }
  int status = 0;
  ASSERT_EQ(waitpid(breaking, &status, 0), breaking);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTRAP);

  const pid_t exiting = fork();
  ASSERT_GE(exiting, 0);
  if (exiting == 0) {
    // No exit handler runs: this one would change the status.
    atexit([] { _exit(9); });
    FatalExit(0x101);
  }
  ASSERT_EQ(waitpid(exiting, &status, 0), exiting);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
