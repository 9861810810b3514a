// An "OX-" request of 1 KB and of 1 MB to the add-in's notification window in another process
// (this program started again as the host: WM_COPYDATA over the desktop socket, the add-in's window
// procedure and a document operation that takes the request), beside the same bytes over a Unix
// socket pair to a child that answers with a two-byte code, as the add-in answers with a number.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/seams/later.h"
#include "plat/winuser.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::AnsiStr;

// Takes every request: the window answers 2.
class TakesAll final : public OxAddIn::Later {
 public:
  // Leaves the text unused beyond its length, so the benchmark times the transport and the window
  // procedure. Empty text is refused.
  bool DocumentOperation(OxAddIn::OfficeExtension&, uint32_t, const AnsiStr& text, AnsiStr&) override {
    return text.GetLen() > 0;
  }
  bool StartImageLoader(OxAddIn::OfficeExtension&) override { return false; }
  void StopImageLoader(OxAddIn::OfficeExtension&) override {}
};

// The host side: the add-in's window, its handle on stdout, messages until stdin closes.
int Host() {
  // Static, because SetLater is given its address and the object has to last as long as the
  // process.
  static TakesAll later;
  OxAddIn::SetLater(&later);
  if (!OxAddIn::OfficeExtension::RegisterSink()) return 1;
  auto* addIn = new OxAddIn::OfficeExtension(KroBase::WsContext(), QivGuiBase::Directory(), KroBase::WsContext());
  addIn->CreateSink();
  if (addIn->GetWindow() == nullptr) return 1;
  printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addIn->GetWindow())));
  // Standard output is a pipe here and therefore fully buffered; without the flush the parent
  // would wait for the handle while this process sits in its message loop.
  fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

// The fixed start is 23 characters, so 1000 gets 976 fillers and the closing quote, 1000 in all.
// The condition keeps the unsigned subtraction from wrapping; the shortest result is 24
// characters.
std::string Request(size_t bytes) {
  std::string text = "\"/tmp/benchmark.docx\" \"";
  text.append(bytes > text.size() + 1 ? bytes - text.size() - 1 : 0, 'v');
  text += '"';
  return text;
}

struct HostProcess {
  pid_t pid = -1;
  HWND window = nullptr;
  HostProcess() {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl("/proc/self/exe", "oxrequest_bench", "--host", static_cast<char*>(nullptr));
      // _exit skips the exit handlers and stdio buffers copied from the parent by fork.
      _exit(127);
    }
    // With this copy closed, a host that dies before printing gives end of file, and window stays
    // null.
    close(out[1]);
    char line[64] = {};
    // Blocks until the host has created its window, so requests can be sent at once. The last byte
    // of line stays zero for strtoul.
    ssize_t n = read(out[0], line, sizeof line - 1);
    close(out[0]);
    if (n > 0) window = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(line, nullptr, 10)));
  }
  // The host is ended by a signal, then reaped so that no zombie is left between runs.
  ~HostProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

void BM_OxRequestRoundTrip(benchmark::State& state) {
  HostProcess host;
  if (host.window == nullptr) {
    state.SkipWithError("the add-in host did not start");
    return;
  }
  const std::string text = Request(static_cast<size_t>(state.range(0)));
  COPYDATASTRUCT block{12, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
  for (auto _ : state) {
    // SendMessageW returns only when the other process has answered, so one call is one full round
    // trip.
    if (SendMessageW(host.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)) != 2) {
      state.SkipWithError("request not done");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() + 1));
}
BENCHMARK(BM_OxRequestRoundTrip)->Arg(1000)->Arg(1000000)->UseRealTime();

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A stream socket keeps no message boundaries, and 1 MB arrives in pieces, so it reads until n
// bytes are in.
bool ReadAll(int fd, char* data, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, data, n);
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void BM_UnixSocketPairRoundTrip(benchmark::State& state) {
  const std::string text = Request(static_cast<size_t>(state.range(0)));
  const size_t size = text.size() + 1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    // If the child kept this end open, its ReadAll would never see end of file and the parent's
    // waitpid would hang.
    close(pair[0]);
    std::string buffer(size, 0);
    while (ReadAll(pair[1], buffer.data(), size))
      if (!WriteAll(pair[1], "2\n", 2)) break;
    _exit(0);
  }
  close(pair[1]);
  char answer[2];
  for (auto _ : state) {
    // The child answers only after reading the whole request, so writing everything first cannot
    // deadlock.
    if (!WriteAll(pair[0], text.c_str(), size) || !ReadAll(pair[0], answer, sizeof answer)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  // Closing comes before the wait, as it is what ends the child's loop.
  close(pair[0]);
  waitpid(child, nullptr, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_UnixSocketPairRoundTrip)->Arg(1000)->Arg(1000000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Tested before the benchmark library sees the arguments; the text must match the one
  // HostProcess passes to execl.
  if (argc == 2 && std::strcmp(argv[1], "--host") == 0) return Host();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
