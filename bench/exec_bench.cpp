// The captured run of System::Exec on a child that writes 1 MiB (head -c 1M /dev/zero), against a
// plain posix_spawn and poll loop that reads the pipes as fast as the child writes.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qiv/gui/base/system/system.h"

using namespace QivGuiBase;

// posix_spawnp takes the child's environment as an explicit argument, so SpawnAndPoll passes this
// process's own through environ.
extern char** environ;

namespace {

void CapturedRun(benchmark::State& state) {
  Store<AnsiStr, const AnsiStr&> none;
  for (auto _ : state) {
    int code = 0;
    AnsiStr output, errors;
    // The length check catches a truncated capture as well as a failed start: head's 1M is
    // 1,048,576 bytes, the same as 1u << 20.
    if (!System::Exec("head -c 1M /dev/zero", code, output, errors, none, 0) || output.GetLen() != 1u << 20)
      state.SkipWithError("captured run failed");
    benchmark::DoNotOptimize(output.GetStr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(CapturedRun)->Name("exec_capture/1MiB::ours")->Unit(benchmark::kMillisecond);

void SpawnAndPoll(benchmark::State& state) {
  for (auto _ : state) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    // The actions run in the child in the order they are added: the write ends become stdout and
    // stderr, then the child's copies of the read ends are closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    char head[] = "head", count[] = "-c", size[] = "1M", file[] = "/dev/zero";
    char* argv[] = {head, count, size, file, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "head", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write ends before reading. While one stays open, the pipe never
    // reaches end of file and the poll, which has no timeout, would wait forever.
    close(out[1]);
    close(err[1]);
    std::string output, errors;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (rc == 0 && open > 0 && poll(fds, 2, -1) > 0) {
      for (pollfd& p : fds) {
        // POLLHUP counts as readable so that a pipe closed by the child still gets a read; that
        // read returns 0 once the pipe is drained and ends its turn.
        if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n <= 0) {
          close(p.fd);
          // poll skips negative descriptors, so a finished pipe stays in the array without waking
          // the loop again, and the cleanup below does not close it twice.
          p.fd = -1;
          --open;
        } else {
          (&p == &fds[0] ? output : errors).append(buffer, static_cast<size_t>(n));
        }
      }
    }
    // After a failed spawn the loop never ran, so both read ends are still open here.
    for (pollfd& p : fds)
      if (p.fd >= 0) close(p.fd);
    // Reaps the child, so that repeated iterations leave no zombies behind.
    if (rc == 0) waitpid(pid, nullptr, 0);
    if (output.size() != 1u << 20) state.SkipWithError("spawn and poll failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(SpawnAndPoll)->Name("exec_capture/1MiB::posix_spawn_poll")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
