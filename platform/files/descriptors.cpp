// The run time's descriptor calls: _setmode, _dup and _dup2 over the system's descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "plat/fileops.h"

namespace {

// The modes set on the standard descriptors and a few beyond; others answer as text.
constexpr int kRecordedDescriptors = 64;
std::atomic<int> g_descriptorModes[kRecordedDescriptors];

}  // namespace

extern "C" {

int _setmode(int fd, int mode) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
    errno = EBADF;
    return -1;
  }
  if (mode != _O_TEXT && mode != _O_BINARY) {
    errno = EINVAL;
    return -1;
  }
  if (fd >= kRecordedDescriptors) return _O_TEXT;
  const int before = g_descriptorModes[fd].exchange(mode);
  return before == 0 ? _O_TEXT : before;
}

int _dup(int fd) {
  int copy;
  do copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  while (copy < 0 && errno == EINTR);
  return copy;
}

int _dup2(int fd, int target) {
  if (fd == target) return fcntl(fd, F_GETFD) < 0 ? -1 : 0;
  int result;
  do result = dup2(fd, target);
  while (result < 0 && errno == EBUSY);
  return result < 0 ? -1 : 0;
}
}
