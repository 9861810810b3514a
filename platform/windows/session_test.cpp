// Windows of several processes in one session: finding, sending (also back inside a send), data
// messages, many senders at once, time-outs and dead peers, peers of other users, forged pointer
// messages, handles passed to another process, and the qivwin command.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/mapping.h"
#include "plat/process.h"
#include "plat/screen.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/spawnself.h"
#include "platform/windows/wire_internal.h"

namespace {

constexpr UINT kDouble = WM_USER + 1;     // answers wParam * 2
constexpr UINT kAskBack = WM_USER + 2;    // sends kBack to the window in wParam, answers its answer + 1
constexpr UINT kBack = WM_USER + 3;       // answered by the test's own window
constexpr UINT kSumHandle = WM_USER + 4;  // maps the section handle in wParam, answers its byte sum
constexpr UINT kCount = WM_USER + 5;      // checks each sender's sequence, answers wParam
constexpr UINT kTotal = WM_USER + 6;      // answers the number of kCount messages, -1 after a gap
constexpr UINT kHang = WM_USER + 7;       // never returns
constexpr UINT kSender = WM_USER + 8;     // answers the sending process's id
constexpr UINT kSawForged = WM_USER + 9;  // answers whether a pointer message ever arrived
constexpr UINT kAtom = WM_USER + 10;      // answers RegisterWindowMessageW("QivShared")
constexpr UINT kFocused = WM_USER + 11;   // answers the peer thread's focus window

uint32_t Hash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash & 0x7FFFFFFFu;
}

std::string EndpointOf(pid_t pid) {
  return std::string(std::getenv("QIVPLAT_RUNTIME")) + "/desktop/" + std::to_string(pid) + ".sock";
}

// ---- the peer: a window in a child process ----

std::atomic<long> g_counted{0};
std::atomic<bool> g_gap{false};
std::atomic<bool> g_forged{false};
uint32_t g_expected[64];

LRESULT CALLBACK PeerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kDouble: return static_cast<LRESULT>(wParam * 2);
    case kAskBack: return SendMessageW(reinterpret_cast<HWND>(wParam), kBack, 5, 0) + 1;
    case WM_COPYDATA: {
      auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (copy->dwData != 77) return -1;
      if (copy->cbData == 0) return copy->lpData == nullptr ? 0 : -3;
      const auto* bytes = static_cast<const uint8_t*>(copy->lpData);
      if (bytes[copy->cbData] != 0) return -2;  // the NUL put after the bytes
      return Hash(bytes, copy->cbData);
    }
    case kSumHandle: {
      HANDLE section = reinterpret_cast<HANDLE>(wParam);
      const bool claimed = QivPlat::ClaimHandleFromProcess(section, QivPlat::MessageSenderProcess());
      if (!claimed || QivPlat::ClaimHandleFromProcess(section, QivPlat::MessageSenderProcess())) return -1;
      auto* view = static_cast<const uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 4096));
      if (!view) return -2;
      LRESULT sum = 0;
      for (int i = 0; i < 4096; ++i) sum += view[i];
      UnmapViewOfFile(view);
      CloseHandle(section);
      return sum;
    }
    case kCount: {
      const size_t tag = (wParam >> 20) & 63;
      if ((wParam & 0xFFFFF) != g_expected[tag]) g_gap = true;  // one thread per tag, in order
      g_expected[tag] = static_cast<uint32_t>((wParam & 0xFFFFF) + 1);
      ++g_counted;
      return static_cast<LRESULT>(wParam);
    }
    case kTotal: return g_gap ? -1 : g_counted.load();
    case kHang:
      for (;;) pause();
    case kSender: return static_cast<LRESULT>(QivPlat::MessageSenderProcess());
    case WM_NOTIFY: g_forged = true; return 1;
    case kSawForged: return g_forged ? 1 : 0;
    case kAtom: return static_cast<LRESULT>(RegisterWindowMessageW(u"QivShared"));
    case kFocused: return reinterpret_cast<LRESULT>(GetFocus());
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

HWND MakePeerWindow(const char* title, bool visible) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = u"QivPeer";
  RegisterClassExW(&wc);
  std::u16string wide(title, title + strlen(title));
  HWND hwnd = CreateWindowExW(0, u"QivPeer", wide.c_str(), WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 10, 10,
                              200, 100, nullptr, nullptr, nullptr, nullptr);
  if (hwnd) SetPropW(hwnd, u"QivTag", reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234)));
  return hwnd;
}

// The tree peer: a captioned window with child windows, which refuses the first WM_CLOSE when asked.
std::atomic<int> g_refusals{0};

LRESULT CALLBACK TreeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      if (g_refusals > 0) {
        --g_refusals;
        return 1;
      }
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Under the top, in its order: "First" (shown, no children), "Second" (hidden, disabled, holding a
// shown "Inner") and a child whose caption is longer than any caption kept.
HWND MakeTree(const char16_t* title) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TreeProc;
  wc.lpszClassName = u"QivPeer";
  RegisterClassExW(&wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"QivLeaf";
  RegisterClassExW(&wc);
  HWND top = CreateWindowExW(0, u"QivPeer", u"Building", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
  if (!top) return nullptr;
  const std::u16string longCaption(300, u'x');
  // Children are put in front of their siblings as they are made.
  CreateWindowExW(0, u"QivLeaf", longCaption.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, nullptr, nullptr,
                  nullptr);
  HWND second = CreateWindowExW(0, u"QivLeaf", u"Second", WS_CHILD | WS_DISABLED, 0, 0, 10, 10, top, nullptr, nullptr,
                                nullptr);
  CreateWindowExW(0, u"QivLeaf", u"Inner", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, second, nullptr, nullptr, nullptr);
  CreateWindowExW(0, u"QivLeaf", u"First", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  SetWindowTextW(top, title);  // found by this title only once the tree is whole
  return top;
}

void Pump() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Sends kCount from 4 threads, each with its own tag; false when an answer was wrong.
bool SendFromFourThreads(HWND target, unsigned firstTag, unsigned perThread) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned i = 0; i < perThread; ++i) {
        const WPARAM value = (static_cast<WPARAM>(firstTag + t) << 20) | i;
        if (SendMessageW(target, kCount, value, 0) != static_cast<LRESULT>(value)) ok = false;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return ok;
}

TEST(SessionChild, Run) {
  const char* role = std::getenv("QIVWIN_ROLE");
  if (!role) GTEST_SKIP() << "runs only as a child of the session tests";
  const std::string r = role;
  const char* title = std::getenv("QIVWIN_TITLE");
  if (r == "tree") {
    if (std::getenv("QIVWIN_REFUSE")) g_refusals = 1;
    const std::string narrow = title;
    ASSERT_NE(MakeTree(std::u16string(narrow.begin(), narrow.end()).c_str()), nullptr);
    Pump();
  } else if (r == "peer") {
    ASSERT_NE(MakePeerWindow(title, std::getenv("QIVWIN_VISIBLE") != nullptr), nullptr);
    Pump();
  } else if (r == "senders") {
    HWND target = FindWindowW(u"QivPeer", u"Receiver");
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(SendFromFourThreads(target, 4, static_cast<unsigned>(atoi(std::getenv("QIVWIN_COUNT")))));
  } else if (r == "foreign-client") {
    // Another user knocks on the test's endpoint with a well-formed request.
    ASSERT_EQ(seteuid(65534), 0);
    setfsuid(0);  // still reaches the socket file; the peer credential says 65534
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = std::getenv("QIVWIN_ENDPOINT");
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QivPlat::Frame frame{};
    frame.magic = QivPlat::kFrameMagic;
    frame.kind = QivPlat::kFrameSend;
    frame.id = 1;
    frame.hwnd = strtoull(std::getenv("QIVWIN_TARGET"), nullptr, 0);
    frame.message = kDouble;
    frame.wParam = 21;
    send(fd, &frame, sizeof frame, MSG_NOSIGNAL);
    char reply[256];
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    EXPECT_LE(got, 0) << "another user's request was answered";
    close(fd);
    // Back to root, so the leak check at exit can read this process.
    EXPECT_EQ(seteuid(0), 0);
  } else if (r == "foreign-server") {
    // A window whose endpoint is then taken over by a listener of another user.
    HWND hwnd = MakePeerWindow(title, false);
    ASSERT_NE(hwnd, nullptr);
    const std::string path = EndpointOf(getpid());
    ASSERT_EQ(seteuid(65534), 0);
    setfsuid(0);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    int ready = open(std::getenv("QIVWIN_READY"), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    close(ready);
    for (;;) {
      int client = accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      QivPlat::Frame request{};
      if (recv(client, &request, sizeof request, 0) >= static_cast<ssize_t>(sizeof request)) {
        QivPlat::Frame answer{};
        answer.magic = QivPlat::kFrameMagic;
        answer.kind = QivPlat::kFrameReply;
        answer.id = request.id;
        answer.lParam = 42;
        send(client, &answer, sizeof answer, MSG_NOSIGNAL);
      }
      close(client);
    }
  }
}

// ---- the test side ----

// Children still running when the test process ends (a test that stopped early) are killed then.
std::vector<pid_t>& Children() {
  static std::vector<pid_t>* children = [] {
    std::atexit([] {
      for (pid_t pid : Children()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    });
    return new std::vector<pid_t>;
  }();
  return *children;
}

pid_t StartPeer(const std::string& role, const std::string& title, std::vector<std::string> more = {}) {
  more.push_back("QIVWIN_ROLE=" + role);
  more.push_back("QIVWIN_TITLE=" + title);
  const pid_t pid = plattest::SpawnSelf("SessionChild.Run", more);
  if (pid > 0) Children().push_back(pid);
  return pid;
}

// Readiness is the entry appearing in the session's table.
HWND WaitForWindow(const char16_t* title) {
  for (int i = 0; i < 30000; ++i) {
    if (HWND hwnd = FindWindowW(u"QivPeer", title)) return hwnd;
    Sleep(1);
  }
  return nullptr;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  std::vector<pid_t>& children = Children();
  children.erase(std::remove(children.begin(), children.end(), pid), children.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Stop(pid_t pid, HWND hwnd) {
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitExit(pid), 0);
}

// The test's own window on a thread that serves it.
class OwnWindow {
 public:
  explicit OwnWindow(WNDPROC proc) {
    thread_ = std::thread([this, proc] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.lpszClassName = u"QivOwn";
      RegisterClassExW(&wc);
      hwnd_ = CreateWindowExW(0, u"QivOwn", u"Own", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      id_ = GetCurrentThreadId();
      ready_ = true;
      Pump();
    });
    while (!ready_) std::this_thread::yield();
  }
  ~OwnWindow() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND Hwnd() const { return hwnd_; }

 private:
  std::atomic<bool> ready_{false};
  HWND hwnd_ = nullptr;
  DWORD id_ = 0;
  std::thread thread_;
};

std::string RunTool(std::vector<std::string> args, int* status) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::string program = QIVWIN_TOOL;
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while (rc == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  *status = rc == 0 ? WaitExit(pid) : -1;
  return out;
}

TEST(Session, AnotherProcessesWindowIsFoundAndReached) {
  const pid_t pid = StartPeer("peer", "PeerOne");
  ASSERT_GT(pid, 0);
  HWND peer = WaitForWindow(u"PeerOne");
  ASSERT_NE(peer, nullptr);
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(peer, &owner), 0u);
  EXPECT_EQ(owner, static_cast<DWORD>(pid));
  EXPECT_TRUE(IsWindow(peer));
  char16_t text[32];
  EXPECT_EQ(GetWindowTextW(peer, text, 32), 7);
  EXPECT_EQ(std::u16string(text), u"PeerOne");
  char16_t className[32];
  EXPECT_EQ(GetClassNameW(peer, className, 32), 7);
  EXPECT_EQ(SendMessageW(peer, kDouble, 21, 0), 42);
  EXPECT_EQ(SendMessageW(peer, kSender, 0, 0), static_cast<LRESULT>(getpid()));
  EXPECT_EQ(GetPropW(peer, u"qivtag"), reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234)));
  EXPECT_EQ(static_cast<UINT>(SendMessageW(peer, kAtom, 0, 0)), RegisterWindowMessageW(u"QIVSHARED"));

  EXPECT_FALSE(IsWindowVisible(peer));
  EXPECT_FALSE(ShowWindow(peer, SW_SHOWNA));
  EXPECT_TRUE(IsWindowVisible(peer));
  EXPECT_TRUE(SetForegroundWindow(peer));
  EXPECT_EQ(GetForegroundWindow(), peer);

  ASSERT_TRUE(SetWindowTextW(peer, u"Renamed"));
  EXPECT_EQ(FindWindowW(u"qivpeer", u"Renamed"), peer);
  EXPECT_EQ(FindWindowW(u"QivPeer", u"PeerOne"), nullptr);
  char16_t small[4];
  EXPECT_EQ(SendMessageW(peer, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(small)), 3);
  EXPECT_EQ(std::u16string(small), u"Ren");
  EXPECT_EQ(SendMessageW(peer, WM_GETTEXTLENGTH, 0, 0), 7);

  int status = -1;
  const std::string listing = RunTool({"list"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("title \"Renamed\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("pid " + std::to_string(pid)), std::string::npos) << listing;
  char hwndText[32];
  snprintf(hwndText, sizeof hwndText, "0x%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(peer)));
  EXPECT_EQ(RunTool({"send", hwndText, std::to_string(kDouble), "8"}, &status), "16\n");
  EXPECT_EQ(status, 0);
  const char hello[] = "hello";
  EXPECT_EQ(RunTool({"copydata", hwndText, "77", "hello"}, &status),
            std::to_string(Hash(reinterpret_cast<const uint8_t*>(hello), sizeof hello)) + "\n");
  RunTool({"send", "0x7FFFFFF0", "1"}, &status);
  EXPECT_EQ(status, 1);
  RunTool({"send"}, &status);
  EXPECT_EQ(status, 2);
  Stop(pid, peer);
}

LRESULT CALLBACK AnswerBack(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kBack) return static_cast<LRESULT>(wParam) + 2;
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Session, ASendThatSendsBackInsideTheCallReturnsOnBothSides) {
  const pid_t pid = StartPeer("peer", "PeerBack");
  HWND peer = WaitForWindow(u"PeerBack");
  ASSERT_NE(peer, nullptr);
  // From this thread's own window: the peer's send back is served while this thread waits.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = AnswerBack;
  wc.lpszClassName = u"QivBack";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND mine = CreateWindowExW(0, u"QivBack", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(SendMessageW(peer, kAskBack, reinterpret_cast<WPARAM>(mine), 0), 5 + 2 + 1);
  EXPECT_EQ(SendMessageW(peer, kAskBack, reinterpret_cast<WPARAM>(mine), 0), 8);
  DestroyWindow(mine);
  Stop(pid, peer);
}

TEST(Session, CopyDataBytesArriveIntactWithANulAfterThem) {
  const pid_t pid = StartPeer("peer", "PeerCopy");
  HWND peer = WaitForWindow(u"PeerCopy");
  ASSERT_NE(peer, nullptr);
  // Up to 1 MiB of text with its terminating zero, the largest coded text the clients send whole.
  std::vector<uint8_t> bytes((1u << 20) + 1);
  std::mt19937 random(7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() | 1);  // no NUL the receiver could stop at
  for (size_t size : {size_t{1}, size_t{4095}, size_t{300000}, bytes.size()}) {
    COPYDATASTRUCT copy{77, static_cast<DWORD>(size), bytes.data()};
    EXPECT_EQ(SendMessageW(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), Hash(bytes.data(), size)) << size;
  }
  COPYDATASTRUCT empty{77, 0, nullptr};
  EXPECT_EQ(SendMessageW(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 0);
  // Above a frame's room the bytes ride in a sealed file, up to 64 MiB and one byte.
  std::vector<uint8_t> large(QivPlat::kMaxCopyData);
  for (uint8_t& b : large) b = static_cast<uint8_t>(random() | 1);
  for (size_t size : {size_t{QivPlat::kMaxFrameData + 1}, size_t{2u << 20}, large.size()}) {
    COPYDATASTRUCT copy{77, static_cast<DWORD>(size), large.data()};
    EXPECT_EQ(SendMessageW(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), Hash(large.data(), size)) << size;
  }
  // More than a message may carry is refused before anything is sent.
  std::vector<uint8_t> huge(QivPlat::kMaxCopyData + 1, 1);
  COPYDATASTRUCT tooBig{77, static_cast<DWORD>(huge.size()), huge.data()};
  SetLastError(0);
  EXPECT_EQ(SendMessageW(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&tooBig)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Posting a data message is refused: its bytes would be gone before it is read.
  EXPECT_FALSE(PostMessageW(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)));
  Stop(pid, peer);
}

TEST(Session, EightThreadsInThreeProcessesLoseNothing) {
  constexpr unsigned kPerThread = 150;
  const pid_t receiver = StartPeer("peer", "Receiver");
  HWND peer = WaitForWindow(u"Receiver");
  ASSERT_NE(peer, nullptr);
  const pid_t senders = StartPeer("senders", "", {"QIVWIN_COUNT=" + std::to_string(kPerThread)});
  ASSERT_GT(senders, 0);
  EXPECT_TRUE(SendFromFourThreads(peer, 0, kPerThread));
  EXPECT_EQ(WaitExit(senders), 0);
  EXPECT_EQ(SendMessageW(peer, kTotal, 0, 0), static_cast<LRESULT>(8 * kPerThread));
  Stop(receiver, peer);
}

TEST(Session, ATimeOutAndAKilledPeerReturnAtOnce) {
  const pid_t pid = StartPeer("peer", "PeerHang");
  HWND peer = WaitForWindow(u"PeerHang");
  ASSERT_NE(peer, nullptr);
  QivPlat::ManualClock::Install();
  std::thread mover([] {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(1000);
  });
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutW(peer, kHang, 0, 0, SMTO_NORMAL, 1000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  mover.join();
  QivPlat::ManualClock::Uninstall();

  // A send without time-out waits until the peer dies, and no longer.
  std::atomic<bool> returned{false};
  std::atomic<DWORD> error{0};
  std::thread waiting([&] {
    SetLastError(0);
    EXPECT_EQ(SendMessageW(peer, kDouble, 1, 0), 0);
    error = GetLastError();
    returned = true;
  });
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
  waiting.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(error.load(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // The dead process's window is dropped on sight.
  EXPECT_FALSE(IsWindow(peer));
  EXPECT_EQ(FindWindowW(u"QivPeer", u"PeerHang"), nullptr);
  EXPECT_EQ(SendMessageW(peer, kDouble, 1, 0), 0);
}

std::atomic<int> g_ownCalls{0};
LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDouble) ++g_ownCalls;
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Session, APeerOfAnotherUserIsRefusedBothWays) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  OwnWindow own(CountingProc);
  char target[32];
  snprintf(target, sizeof target, "%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(own.Hwnd())));
  const pid_t client = StartPeer("foreign-client", "", {"QIVWIN_ENDPOINT=" + EndpointOf(getpid()),
                                                       std::string("QIVWIN_TARGET=") + target});
  EXPECT_EQ(WaitExit(client), 0);
  SendMessageW(own.Hwnd(), WM_NULL, 0, 0);  // whatever the peer sent would have been served by now
  EXPECT_EQ(g_ownCalls.load(), 0);

  const std::string ready = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/foreign-ready";
  const pid_t server = StartPeer("foreign-server", "Foreign", {"QIVWIN_READY=" + ready});
  HWND foreign = WaitForWindow(u"Foreign");
  ASSERT_NE(foreign, nullptr);
  while (access(ready.c_str(), F_OK) != 0) Sleep(1);
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutW(foreign, kDouble, 1, 0, SMTO_NORMAL, 10000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_NE(result, 42u);
  kill(server, SIGKILL);
  WaitExit(server);
}

TEST(Session, PointerMessagesFromAnotherProcessAreRefused) {
  const pid_t pid = StartPeer("peer", "PeerForged");
  HWND peer = WaitForWindow(u"PeerForged");
  ASSERT_NE(peer, nullptr);
  SetLastError(0);
  char block[64] = {};
  EXPECT_EQ(SendMessageW(peer, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(block)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(PostMessageW(peer, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(block)));

  // A hand-made request for the same gets a refusal from the receiver itself.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = EndpointOf(pid);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (UINT message : {WM_NOTIFY, WM_CREATE, WM_WINDOWPOSCHANGED}) {
    QivPlat::Frame frame{};
    frame.magic = QivPlat::kFrameMagic;
    frame.kind = QivPlat::kFrameSend;
    frame.id = message;
    frame.hwnd = reinterpret_cast<uintptr_t>(peer);
    frame.message = message;
    frame.lParam = reinterpret_cast<intptr_t>(block);
    ASSERT_EQ(send(fd, &frame, sizeof frame, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame));
    QivPlat::Frame reply{};
    ASSERT_EQ(recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.id, message);
    EXPECT_TRUE(reply.flags & QivPlat::kFrameFailed);
  }
  // A frame that lies about its length ends the connection without an answer.
  QivPlat::Frame liar{};
  liar.magic = QivPlat::kFrameMagic;
  liar.kind = QivPlat::kFrameSend;
  liar.message = WM_COPYDATA;
  liar.dataLength = 1000;
  send(fd, &liar, sizeof liar, MSG_NOSIGNAL);
  char rest[64];
  EXPECT_LE(recv(fd, rest, sizeof rest, 0), 0);
  close(fd);
  EXPECT_EQ(SendMessageW(peer, kSawForged, 0, 0), 0);
  Stop(pid, peer);
}

TEST(Session, ASectionHandleGoesToAnotherProcess) {
  const pid_t pid = StartPeer("peer", "PeerSection");
  HWND peer = WaitForWindow(u"PeerSection");
  ASSERT_NE(peer, nullptr);
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
  ASSERT_NE(view, nullptr);
  LRESULT sum = 0;
  for (int i = 0; i < 4096; ++i) sum += (view[i] = static_cast<uint8_t>(i * 7));
  UnmapViewOfFile(view);

  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  HANDLE remote = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), section, process, &remote, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(SendMessageW(peer, kSumHandle, reinterpret_cast<WPARAM>(remote), 0), sum);
  // Only sections cross; other objects belong to this process alone.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, process, &remote, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(event);
  Stop(pid, peer);
  // The process is gone: its handle no longer takes anything.
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), section, process, &remote, 0, FALSE, DUPLICATE_SAME_ACCESS));
  CloseHandle(process);
  CloseHandle(section);
  EXPECT_EQ(OpenProcess(PROCESS_DUP_HANDLE, FALSE, 0), nullptr);
  EXPECT_EQ(OpenProcess(0, FALSE, static_cast<DWORD>(getpid())), nullptr);
}

}  // namespace

namespace {

std::u16string TextOf(HWND hwnd) {
  char16_t text[256];
  const int n = GetWindowTextW(hwnd, text, 256);
  return std::u16string(text, static_cast<size_t>(std::max(n, 0)));
}

std::u16string ClassOf(HWND hwnd) {
  char16_t name[256];
  const int n = GetClassNameW(hwnd, name, 256);
  return std::u16string(name, static_cast<size_t>(std::max(n, 0)));
}

// The place of a window in the session's Z order walk; -1 when the walk does not meet it.
int PlaceOf(HWND wanted) {
  int place = 0;
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT), ++place)
    if (w == wanted) return place;
  return -1;
}

}  // namespace

TEST(Session, AnotherProcessesChildWindowsAreWalkedAndRead) {
  const pid_t pid = StartPeer("tree", "TreeWalk");
  ASSERT_GT(pid, 0);
  HWND top = WaitForWindow(u"TreeWalk");
  ASSERT_NE(top, nullptr);
  // Found below their parent by class and title, in the owner's order.
  HWND found = FindWindowExW(top, nullptr, u"qivleaf", u"Second");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindWindowExW(found, nullptr, nullptr, u"Inner"), GetWindow(found, GW_CHILD));
  EXPECT_EQ(FindWindowExW(top, nullptr, u"QivLeaf", nullptr), GetWindow(top, GW_CHILD));
  EXPECT_EQ(FindWindowExW(top, found, u"QivLeaf", u"First"), nullptr);
  EXPECT_EQ(FindWindowExW(top, nullptr, u"QivPeer", nullptr), nullptr);

  HWND first = GetWindow(top, GW_CHILD);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TextOf(first), u"First");
  EXPECT_EQ(ClassOf(first), u"QivLeaf");
  EXPECT_EQ(GetWindowLongW(first, GWL_STYLE) & (WS_CHILD | WS_VISIBLE), static_cast<LONG>(WS_CHILD | WS_VISIBLE));
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_TRUE(IsWindowEnabled(first));
  EXPECT_TRUE(IsWindow(first));
  EXPECT_EQ(GetWindow(first, GW_CHILD), nullptr);
  EXPECT_EQ(GetWindow(first, GW_HWNDPREV), nullptr);
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(first, &owner), 0u);
  EXPECT_EQ(owner, static_cast<DWORD>(pid));

  HWND second = GetWindow(first, GW_HWNDNEXT);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(TextOf(second), u"Second");
  EXPECT_FALSE(IsWindowVisible(second));
  EXPECT_FALSE(IsWindowEnabled(second));
  EXPECT_EQ(GetWindow(second, GW_HWNDPREV), first);

  // A shown child of a hidden parent is not visible.
  HWND inner = GetWindow(second, GW_CHILD);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(TextOf(inner), u"Inner");
  EXPECT_TRUE(GetWindowLongW(inner, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(IsWindowVisible(inner));
  EXPECT_EQ(GetAncestor(inner, GA_PARENT), second);
  EXPECT_EQ(GetAncestor(inner, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(inner, GA_ROOTOWNER), top);
  EXPECT_EQ(GetAncestor(top, GA_ROOT), top);
  EXPECT_EQ(GetParent(inner), second);

  HWND last = GetWindow(second, GW_HWNDNEXT);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(TextOf(last), std::u16string(255, u'x'));
  EXPECT_EQ(GetWindow(last, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(top, GW_CHILD), first);

  // Children are neither top-level windows nor found as such.
  EXPECT_EQ(FindWindowW(u"QivLeaf", nullptr), nullptr);
  for (HWND child : {first, second, inner, last}) EXPECT_EQ(PlaceOf(child), -1);
  EXPECT_GE(PlaceOf(top), 0);

  // A handle is taken whole: the same low half with a high bit set is no window.
  HWND widened = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(first) | (uintptr_t{1} << 32));
  EXPECT_FALSE(IsWindow(widened));
  EXPECT_EQ(TextOf(widened), u"");
  EXPECT_EQ(GetWindow(widened, GW_HWNDNEXT), nullptr);

  Stop(pid, top);
  // The children went with their process's window.
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), nullptr);
}

LRESULT CALLBACK Quiet(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Session, AWindowEmbeddedInAnotherProcessesWindowHandsItTheFocus) {
  const pid_t pid = StartPeer("peer", "Embedder");
  ASSERT_GT(pid, 0);
  HWND host = WaitForWindow(u"Embedder");
  ASSERT_NE(host, nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"QivEmbedded";
  RegisterClassExW(&wc);
  // Only a child may stand in another process's window.
  EXPECT_EQ(CreateWindowExW(0, u"QivEmbedded", u"Owned", WS_POPUP, 0, 0, 5, 5, host, nullptr, nullptr, nullptr), nullptr);
  HWND inside = CreateWindowExW(0, u"QivEmbedded", u"Inside", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, host, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(inside, nullptr);
  HWND nested = CreateWindowExW(0, u"QivEmbedded", u"Nested", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, inside, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(GetParent(nested), inside);
  EXPECT_EQ(GetParent(inside), host);
  EXPECT_EQ(GetAncestor(inside, GA_PARENT), host);
  DWORD owner = 0;
  GetWindowThreadProcessId(GetParent(inside), &owner);
  EXPECT_EQ(owner, static_cast<DWORD>(pid));
  // The embedder's client area, which its owner measures, sizes what is embedded in it.
  RECT frame{};
  ASSERT_TRUE(AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0));
  RECT client{};
  ASSERT_TRUE(GetClientRect(host, &client));
  EXPECT_EQ(client.left, 0);
  EXPECT_EQ(client.top, 0);
  EXPECT_EQ(client.right, 200 - (frame.right - frame.left));
  EXPECT_EQ(client.bottom, 100 - (frame.bottom - frame.top));
  // The embedder lists its own children only; a search below it finds this process's windows there.
  EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
  EXPECT_EQ(FindWindowExW(host, nullptr, u"QivEmbedded", u"Inside"), inside);
  EXPECT_EQ(FindWindowExW(host, inside, nullptr, nullptr), nullptr);

  // The walk up from the focus meets this process's windows, then the embedder's, which takes it.
  SetFocus(nested);
  EXPECT_EQ(GetFocus(), nested);
  EXPECT_EQ(SetFocus(host), nested);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(SendMessageW(host, kFocused, 0, 0), reinterpret_cast<LRESULT>(host));

  // A child moved into the embedder is found below it the same way.
  HWND moved = CreateWindowExW(0, u"QivEmbedded", u"Moved", WS_CHILD, 0, 0, 5, 5, inside, nullptr, nullptr, nullptr);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(SetParent(moved, host), inside);
  EXPECT_EQ(GetParent(moved), host);

  EXPECT_TRUE(DestroyWindow(moved));
  EXPECT_TRUE(DestroyWindow(inside));
  EXPECT_FALSE(IsWindow(nested));
  Stop(pid, host);
  EXPECT_FALSE(GetClientRect(host, &client));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Session, AnotherProcessesWindowIsMinimisedRestoredRaisedAndClosed) {
  const pid_t pid = StartPeer("tree", "TreeClose", {"QIVWIN_REFUSE=1"});
  ASSERT_GT(pid, 0);
  HWND top = WaitForWindow(u"TreeClose");
  ASSERT_NE(top, nullptr);
  OwnWindow own(Quiet);

  EXPECT_TRUE(AllowSetForegroundWindow(static_cast<DWORD>(pid)));
  EXPECT_FALSE(IsIconic(top));
  ShowWindow(top, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(top));
  ShowWindow(top, SW_RESTORE);
  EXPECT_FALSE(IsIconic(top));
  EXPECT_TRUE(IsWindowVisible(top));

  // Restoring brought the peer's window up; this process's own goes over it again first.
  ASSERT_TRUE(BringWindowToTop(own.Hwnd()));
  ASSERT_GE(PlaceOf(own.Hwnd()), 0);
  EXPECT_LT(PlaceOf(own.Hwnd()), PlaceOf(top));
  EXPECT_TRUE(BringWindowToTop(top));
  EXPECT_LT(PlaceOf(top), PlaceOf(own.Hwnd()));
  EXPECT_TRUE(SetForegroundWindow(top));
  EXPECT_EQ(GetForegroundWindow(), top);

  // The receiver's answer comes back: 1 refuses, 0 closes.
  EXPECT_EQ(SendMessageW(top, WM_CLOSE, 0, 0), 1);
  EXPECT_TRUE(IsWindow(top));
  EXPECT_EQ(SendMessageW(top, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(BringWindowToTop(top));
  EXPECT_FALSE(IsIconic(top));
}

TEST(Session, ARequestForAWidenedHandleIsRefused) {
  const pid_t pid = StartPeer("peer", "PeerWide");
  HWND peer = WaitForWindow(u"PeerWide");
  ASSERT_NE(peer, nullptr);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = EndpointOf(pid);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const uint64_t exact = reinterpret_cast<uintptr_t>(peer);
  struct Case {
    uint64_t hwnd;
    bool answered;
  };
  for (const Case& c : {Case{exact | (uint64_t{1} << 32), false}, Case{exact | (uint64_t{1} << 63), false},
                        Case{exact, true}}) {
    QivPlat::Frame frame{};
    frame.magic = QivPlat::kFrameMagic;
    frame.kind = QivPlat::kFrameSend;
    frame.id = 7;
    frame.hwnd = c.hwnd;
    frame.message = kDouble;
    frame.wParam = 4;
    ASSERT_EQ(send(fd, &frame, sizeof frame, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame));
    QivPlat::Frame reply{};
    ASSERT_EQ(recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.flags & QivPlat::kFrameFailed, c.answered ? 0 : QivPlat::kFrameFailed) << std::hex << c.hwnd;
    if (c.answered) {
      EXPECT_EQ(reply.lParam, 8);
    }
  }
  close(fd);
  Stop(pid, peer);
}

TEST(Session, ManyChildWindowsLeaveRoomForTopLevelOnes) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"QivCrowd";
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, u"QivCrowd", u"Crowd", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  // More children than the session's table holds: each is made, shared or not.
  for (int i = 0; i < 2100; ++i)
    ASSERT_NE(CreateWindowExW(0, u"QivCrowd", nullptr, WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr, nullptr), nullptr)
        << i;
  HWND other = CreateWindowExW(0, u"QivCrowd", u"StillRoom", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(FindWindowW(u"QivCrowd", u"StillRoom"), other);
  DestroyWindow(other);
  DestroyWindow(parent);
  // The children's slots went with them.
  HWND after = CreateWindowExW(0, u"QivCrowd", nullptr, WS_CHILD, 0, 0, 1, 1,
                               CreateWindowExW(0, u"QivCrowd", u"After", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                               nullptr, nullptr),
                               nullptr, nullptr, nullptr);
  ASSERT_NE(after, nullptr);
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(after, &owner), 0u);
  DestroyWindow(GetAncestor(after, GA_ROOT));
}
