// A 40 KB request and its answer through a shared buffer file to a receiver in another process
// (qivinvoke peer: WM_COPYDATA over the desktop socket, the file mapped on both sides), beside the
// same bytes both ways over a Unix socket pair to a child that echoes them, the message alone (a
// coded text the receiver refuses at once), the buffer's own write, refresh and read without a
// second process, and the receiver's side alone.
//
// Measured (Release, a machine under a load of about 20 on 8 cores): a round trip of 2 to 3.6 ms,
// against 0.25 ms for the coded text alone and 0.04 to 0.08 ms for the same bytes over a Unix
// socket pair; the receiver's fresh mapping of the file costs about 1.2 ms of it (page faults and
// TLB flushes on this virtual machine).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/common/invoke/copydata.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/common/testing/toolprocess.h"

namespace {

using QivGuiBase::AnsiStr;

constexpr size_t kRequest = 40000;

const std::string& Request() {
  static const std::string request(kRequest, 'r');
  return request;
}

void BM_SharedBufferRoundTrip(benchmark::State& state) {
  cxtest::ToolProcess peer(QIVINVOKE_TOOL, {"peer"});
  if (!peer.Started() || peer.ReadWindow() == nullptr) {
    state.SkipWithError("qivinvoke peer did not start");
    return;
  }
  CX::ZorelInvoker invoker{QivGuiBase::WideStr(AnsiStr("QivFsbPeer"))};
  const AnsiStr request(Request().c_str());
  AnsiStr answer;
  for (auto _ : state) {
    if (invoker.SendBufferToTarget(1, request, answer) != S_OK || answer.GetLen() != kRequest + 5) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kRequest + 5));
}
BENCHMARK(BM_SharedBufferRoundTrip)->UseRealTime();

// The message alone: a coded text the receiver refuses at once, without a file.
void BM_CopyDataRoundTrip(benchmark::State& state) {
  cxtest::ToolProcess peer(QIVINVOKE_TOOL, {"peer"});
  HWND window = peer.Started() ? static_cast<HWND>(peer.ReadWindow()) : nullptr;
  if (window == nullptr) {
    state.SkipWithError("qivinvoke peer did not start");
    return;
  }
  const AnsiStr text("x");
  for (auto _ : state) {
    if (CX::SendCopyData(window, 3, text, false) != 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
}
BENCHMARK(BM_CopyDataRoundTrip)->UseRealTime();

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_UnixSocketPairRoundTrip(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    std::string buffer(kRequest, 0);
    const std::string answer = "echo:";
    while (ReadAll(pair[1], buffer.data(), kRequest)) {
      if (!WriteAll(pair[1], answer.data(), answer.size()) || !WriteAll(pair[1], buffer.data(), kRequest)) break;
    }
    _exit(0);
  }
  close(pair[1]);
  std::string answer(kRequest + 5, 0);
  for (auto _ : state) {
    if (!WriteAll(pair[0], Request().data(), kRequest) || !ReadAll(pair[0], answer.data(), answer.size())) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  close(pair[0]);
  waitpid(child, nullptr, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kRequest + 5));
}
BENCHMARK(BM_UnixSocketPairRoundTrip)->UseRealTime();

void BM_SharedBufferInProcess(benchmark::State& state) {
  CX::ZorelSharedBuffer sender;
  const AnsiStr request(Request().c_str());
  AnsiStr text;
  for (auto _ : state) {
    if (sender.InitBuffer() != S_OK || sender.Reset() != S_OK || sender.Write(request) != S_OK || sender.Refresh() != S_OK ||
        sender.Read(text) != S_OK) {
      state.SkipWithError("buffer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kRequest));
}
BENCHMARK(BM_SharedBufferInProcess);

// The receiver's side alone, in this process: its buffer opened on the sender's file, the request
// read and the answer written, the buffer dropped.
void BM_SharedBufferReceiver(benchmark::State& state) {
  CX::ZorelSharedBuffer sender;
  const AnsiStr request(Request().c_str());
  if (sender.InitBuffer() != S_OK || sender.Reset() != S_OK || sender.Write(request) != S_OK) {
    state.SkipWithError("buffer failed");
    return;
  }
  const AnsiStr message = AnsiStr("!") + sender.GetPath();
  for (auto _ : state) {
    CX::ZorelSharedBuffer receiver(CX::SharedBufferPathOf(message));
    AnsiStr text;
    if (CX::ResolveSharedBufferArgument(text, receiver, message) != S_OK ||
        CX::WriteSharedBufferArgument(receiver, request) != S_OK) {
      state.SkipWithError("receiver failed");
      break;
    }
  }
}
BENCHMARK(BM_SharedBufferReceiver)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
