// Test helper: a network of a test's own. The calling thread (and the threads and programs it starts
// afterwards) moves into a network namespace of its own, which holds only a loopback link until the
// test adds veth pairs, addresses and routes with `ip`. Needs root (CAP_NET_ADMIN), as in CI.
#pragma once

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/testing/shell.h"

namespace QivTest {

// Empty on success, else what failed and why.
inline std::string EnterOwnNetworkSpace() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  return std::string();
}

// One `ip` command in the thread's namespace; empty on success, else the command and what it said.
inline std::string Ip(const std::string& arguments) {
  int status = -1;
  const std::string said = RunShell("ip " + arguments + " 2>&1", &status);
  if (status == 0) return std::string();
  return "ip " + arguments + ": " + said;
}

}  // namespace QivTest
