// Test helper: mounts of a test's own. The calling thread (and the threads it starts afterwards) moves
// into a mount namespace of its own whose mounts no longer propagate to the host, so a tmpfs it
// mounts is seen by nobody else and goes with the process. Needs root (CAP_SYS_ADMIN), as in CI.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace QivTest {

// Empty on success, else what failed and why.
inline std::string EnterOwnMountSpace() {
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making the mounts private: ") + std::strerror(errno);
  return std::string();
}

// A small tmpfs on an existing directory; empty on success, else the reason.
inline std::string MountTmpfs(const std::string& directory) {
  if (mount("qivtest", directory.c_str(), "tmpfs", 0, "size=1m") != 0)
    return "mounting a tmpfs on " + directory + ": " + std::strerror(errno);
  return std::string();
}

}  // namespace QivTest
