// The package identity stub in a process of its own, its trace received by this test as the trace
// viewer receives it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/earlyplaces.h"
#include "platform/testing/peerprocess.h"
#include "qiv/gui/base/diagnostics/traceserver.h"

namespace {

struct Received {
  std::string line;
  unsigned state;
};

std::mutex g_lock;
std::vector<Received> g_lines;

void Collect(bool, bool own, const char* line, unsigned length, unsigned state) {
  if (own) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.push_back({std::string(line, length > 0 ? length - 1 : 0), state});
}

// The lines from the banner's first on (the libraries may trace before it).
std::vector<Received> BannerLines() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<Received> banner;
  for (const Received& r : g_lines)
    if (!banner.empty() || r.line.find("Zorel Process Started.") != std::string::npos) banner.push_back(r);
  return banner;
}

TEST(PackageIdentityStub, WritesTheStartBannerWithItsCommandLineAndEndsWithZero) {
  unsigned* fields = nullptr;
  ASSERT_TRUE(QivGuiTrace::TraceInitServer(fields, Collect));
  int commands = -1;
  FILE* output = nullptr;
  const pid_t child = plattest::SpawnOnPipes(STUB_PROGRAM, {"-any", "two words"}, environ, commands, output);
  ASSERT_GT(child, 0);
  close(commands);
  std::string printed;
  for (int c; (c = std::fgetc(output)) != EOF;) printed.push_back(static_cast<char>(c));
  std::fclose(output);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(printed, "");
  // The reader thread hands on what the pipe held; the test's own time limit ends a hang.
  while (BannerLines().size() < 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QivGuiTrace::TraceExitServer();
  const std::vector<Received> banner = BannerLines();
  ASSERT_GE(banner.size(), 7u);
  const char* expected[] = {"Zorel Process Started.", "========================================",
                            "Version ........ [23.0.3.4]", "Name ........... [QuendrixZorelSX23]",
                            "Path ........... [", "Command Line ... [", "========================================"};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_NE(banner[i].line.find(expected[i]), std::string::npos) << banner[i].line;
    EXPECT_EQ(banner[i].state & 0xFFFF000u, 0x1000u) << std::hex << banner[i].state;
  }
  EXPECT_NE(banner[4].line.find("QuendrixZorelSX23.exe]"), std::string::npos) << banner[4].line;
  EXPECT_NE(banner[5].line.find("-any"), std::string::npos) << banner[5].line;
  EXPECT_NE(banner[5].line.find("two words"), std::string::npos) << banner[5].line;
}

}  // namespace
