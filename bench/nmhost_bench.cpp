// The native-messaging host: one browser request through the host program, a stand-in of the client
// UI process (a window of its class in this process, which answers each "InvokeNative" by sending the
// reply to the host's main window, as the desktop client does) and back on the host's standard output,
// beside the same frames echoed by cat (the pipes alone); messages/s and the p99 latency in
// microseconds. And the worker's two JSON rounds on a request (read, "src" and the entry mark,
// written; the leaving mark, written again) with the base library's Val beside nlohmann-json.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/nmhost/worker/msgsend.h"
#include "plat/winuser.h"

// Two of the four benchmarks time round trips through a child process on pipes, and two time JSON
// work inside this process. The round trips send frames of a four-byte length and a body, with one
// request in flight at a time, so each latency covers a whole exchange. For the host, the UI
// window exists before the child starts, and an Init frame goes ahead of the timed Pings. The JSON
// pair makes the same edits to the same request text with either library.
extern char** environ;

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// A child with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  // When a pipe cannot be made, pid, in and out keep their -1, which the destructor skips and
  // RoundTripOurs tests for.
  explicit Child(const char* program) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // A child holding its own copy of toChild[1] would never see end of file on its standard
    // input, even after the parent closes in.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    char* argv[] = {const_cast<char*>(program), nullptr};
    // posix_spawn reports failure by its return value and may leave pid unspecified, so it is set
    // back to -1.
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of fromChild[1] closed as well, a child that exits makes read return
    // 0 instead of leaving ReadExactly blocked.
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }
  // The pipes are closed before the wait: end of input is what tells the child to finish, and
  // waitpid blocks until it has.
  ~Child() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  // The length is in the machine's own byte order and counts the body alone, so a body of 5 bytes
  // makes a frame of 9. A partial write is reported as failure and not resumed.
  bool WriteFrame(const std::string& body) {
    std::string frame(4, '\0');
    const uint32_t length = static_cast<uint32_t>(body.size());
    memcpy(frame.data(), &length, 4);
    frame += body;
    return write(in, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  }
  // A pipe may hand over fewer bytes than asked for, hence the loop. End of file and a read error
  // both give false.
  bool ReadExactly(void* into, size_t size) {
    auto* at = static_cast<char*>(into);
    while (size != 0) {
      const ssize_t got = read(out, at, size);
      if (got <= 0) return false;
      at += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }
  // A length of 0 is a valid frame: body becomes empty and the result is true.
  bool ReadFrame(std::string& body) {
    uint32_t length = 0;
    if (!ReadExactly(&length, 4)) return false;
    body.resize(length);
    return ReadExactly(body.data(), length);
  }
};

// The UI stand-in: a window of the UI process's class on a thread of its own, answering 1801 with 1
// after sending the reply of the request's call to the window named in "src".
class UiStandIn {
 public:
  UiStandIn() {
    // The thread starts in the body, not in an initialiser, because thread_ is declared before
    // ready_ and window_, which Run uses.
    thread_ = std::thread([this] { Run(); });
    while (!ready_.load()) std::this_thread::yield();
  }
  ~UiStandIn() {
    // A window can be destroyed only by the thread that created it, so the close is posted and
    // Proc carries it out there. Without a window, Run has already skipped its loop and the join
    // succeeds.
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  bool Ok() const { return window_ != nullptr; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      // Makes GetMessageW return 0, which ends the loop in Run.
      PostQuitMessage(0);
      return 0;
    }
    if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (copy == nullptr || copy->dwData != 1801) return 0;
    // With exceptions off, malformed text gives a discarded value, which the is_object test below
    // catches before value() could throw on it.
    const nlohmann::json request = nlohmann::json::parse(static_cast<const char*>(copy->lpData), nullptr, false);
    if (!request.is_object() || request.value("method", "") == "Init") return 1;
    const std::string reply = nlohmann::json{{"method", request.value("method", "")},
                                             {"callid", request.value("callid", "")},
                                             {"srcid", request.value("srcid", "")},
                                             {"outdata", {{"ok", true}}},
                                             {"faildata", nullptr}}
                                  .dump();
    // The handle travels as decimal text; a request without "src" yields 0, a null window.
    HWND src = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(request.value("src", "0"))));
    // The size includes the terminating NUL. The block points into reply, which stays alive
    // because SendMessageW returns only after the receiver has handled it.
    COPYDATASTRUCT answer{103, static_cast<DWORD>(reply.size() + 1), const_cast<char*>(reply.c_str())};
    SendMessageW(src, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&answer));
    return 1;
  }
  // The window is created and its messages are fetched on this one thread, since a window's
  // messages go to the queue of its creator.
  void Run() {
    const QivGuiBase::WideStr className(KroBase::GetUIClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = className.GetStr();
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, className.GetStr(), u"bench ui", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Set even when the window could not be created, or the constructor would spin for ever. Being
    // atomic and written after window_, it also makes that plain pointer visible to the
    // constructor's thread.
    ready_ = true;
    MSG msg;
    while (window_ != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND window_ = nullptr;
};

std::string PingRequest(uint64_t n) {
  return R"({"method":"Ping","callid":")" + std::to_string(n) +
         R"(","srcid":"tab1","type":"com.quendrix.nm.app","domainhref":"https://a.example/","userid":"alice","indata":{"value":"some text of the page","count":12}})";
}

// Sorts the caller's vector in place. Of 1,000 samples the p99 is index 990; with 100 or fewer it
// is the largest sample.
void Report(benchmark::State& state, std::vector<double>& latencies) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

void RoundTripOurs(benchmark::State& state) {
  // Declared before the host so that it is destroyed after it: the window still answers while the
  // host shuts down.
  UiStandIn ui;
  Child host(NMHOST_PROGRAM);
  if (!ui.Ok() || host.pid <= 0) {
    state.SkipWithError("the stand-in or the host did not start");
    return;
  }
  host.WriteFrame(R"({"method":"Init","callid":"0","srcid":"tab1","type":"com.quendrix.nm.app","domainhref":"https://a.example/","userid":"alice"})");
  std::vector<double> latencies;
  uint64_t n = 0;
  std::string reply;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The closing quote in the search keeps callid 1 from matching 12. Numbering starts at 1, as
    // Init used 0.
    if (!host.WriteFrame(PingRequest(++n)) || !host.ReadFrame(reply) || reply.find("\"callid\":\"" + std::to_string(n) + "\"") == std::string::npos) {
      state.SkipWithError("the round trip failed");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state, latencies);
}

void RoundTripCat(benchmark::State& state) {
  Child cat("/bin/cat");
  std::vector<double> latencies;
  uint64_t n = 0;
  std::string echoed;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A cat that did not start needs no test of its own: the write then fails and the benchmark is
    // skipped.
    if (!cat.WriteFrame(PingRequest(++n)) || !cat.ReadFrame(echoed)) {
      state.SkipWithError("cat did not echo");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state, latencies);
}

// A request as a page sends it: its call, its context and some data, with the browser's own mark.
std::string PageRequest() {
  std::string items;
  // Item 2, for example, has id 1002 and size 8192; the comma goes before every item but the
  // first.
  for (int i = 0; i < 40; ++i) items += std::string(i ? "," : "") + R"({"id":")" + std::to_string(1000 + i) + R"(","name":"Document )" + std::to_string(i) + R"(.docx","size":)" + std::to_string(4096 * i) + "}";
  return R"({"method":"ObjOpen","callid":"c42","srcid":"tab1","type":"com.quendrix.nm.app","domainhref":"https://a.example/","userid":"alice","performance":[{"browser_send":"2026-01-01T00:00:00Z"}],"indata":{"items":[)" + items + "]}}";
}

void JsonRoundsOurs(benchmark::State& state) {
  const AnsiStr text(PageRequest().c_str());
  for (auto _ : state) {
    Val parsed;
    AnsiStr error, out;
    QivGuiBase::JSON2Val(text, parsed, error);
    KVMap request = parsed.GetDic();
    request.Set(AnsiStr("src"), Val("123456"));
    for (const char* mark : {"nmhost_enter", "nmhost_leave"}) {
      // The page's request already carries one mark, so the array holds two after the first pass
      // and three after the second.
      const Val* existing = request.GetPtr(AnsiStr("performance"));
      QivGuiBase::Array<Val> marks = existing != nullptr && existing->GetType() == QivGuiBase::VAL_VEC ? existing->GetVec() : QivGuiBase::Array<Val>();
      marks.Append(Val(NM::MakePerformanceMark(mark)));
      request.Set(AnsiStr("performance"), Val(marks));
      QivGuiBase::Val2JSON(Val(request), out, error, true);
    }
    benchmark::DoNotOptimize(out.GetLen());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.GetLen()));
}

void JsonRoundsNlohmann(benchmark::State& state) {
  const std::string text = PageRequest();
  for (auto _ : state) {
    // The ordered variant keeps the keys in the order of the text, where plain json would sort
    // them.
    nlohmann::ordered_json request = nlohmann::ordered_json::parse(text);
    request["src"] = "123456";
    std::string out;
    for (const char* mark : {"nmhost_enter", "nmhost_leave"}) {
      if (!request["performance"].is_array()) request["performance"] = nlohmann::ordered_json::array();
      // The stamp comes from the same function as in JsonRoundsOurs, so its cost falls on both
      // sides.
      const KVMap stamp = NM::MakePerformanceMark(mark);
      request["performance"].push_back({{mark, stamp.GetPtr(AnsiStr(mark))->GetStr().GetStr()}});
      out = request.dump();
    }
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The round trips are measured in wall time because most of their work happens in other threads
// and processes, which this thread's CPU time would miss.
void Register() {
  benchmark::RegisterBenchmark("nmhost/roundtrip::ours", RoundTripOurs)->UseRealTime();
  benchmark::RegisterBenchmark("nmhost/roundtrip::cat", RoundTripCat)->UseRealTime();
  benchmark::RegisterBenchmark("nmhost/json_rounds::ours", JsonRoundsOurs);
  benchmark::RegisterBenchmark("nmhost/json_rounds::nlohmann", JsonRoundsNlohmann);
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a child that has exited would otherwise kill this program; now write fails and
  // WriteFrame returns false.
  signal(SIGPIPE, SIG_IGN);
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
