// The main of test programs whose tests need a runtime directory of their own: see traceruntime.h.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qiv/gui/base/testing/traceruntime.h"

int main(int argc, char** argv) {
  if (getenv(tracetest::kTopMarker) == nullptr) {
    char pattern[] = "/tmp/qiv_trace_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string top = pattern;
    setenv("QIVPLAT_RUNTIME", (top + "/runtime").c_str(), 1);
    setenv(tracetest::kTopMarker, top.c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
    if (!waited) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
