// Test helper: a command run by the shell, with what it wrote to its standard output and its exit
// status (-1 when it did not exit by itself).
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace QivTest {

inline std::string RunShell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace QivTest
