// The run time's descriptor calls: modes remembered per descriptor, and standard output pointed at
// standard error and back, as a program that keeps its output for framed messages does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "plat/fileops.h"

namespace {

std::string ReadAvailable(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

TEST(Descriptors, SetModeGivesTheModeBefore) {
  EXPECT_EQ(_setmode(0, _O_BINARY), _O_TEXT);
  EXPECT_EQ(_setmode(0, _O_BINARY), _O_BINARY);
  EXPECT_EQ(_setmode(0, _O_TEXT), _O_BINARY);
  errno = 0;
  EXPECT_EQ(_setmode(0, 0x1234), -1);
  EXPECT_EQ(errno, EINVAL);
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  close(pipes[0]);
  close(pipes[1]);
  errno = 0;
  EXPECT_EQ(_setmode(pipes[0], _O_BINARY), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(Descriptors, OutputPointedAtAnotherDescriptorAndBack) {
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(err, O_NONBLOCK), 0);
  const int savedOut = _dup(1);
  const int savedErr = _dup(2);
  ASSERT_GE(savedOut, 0);
  ASSERT_GE(savedErr, 0);
  ASSERT_EQ(_dup2(out[1], 1), 0);
  ASSERT_EQ(_dup2(err[1], 2), 0);
  // The link's move: keep standard output, then make descriptor 1 a copy of standard error.
  const int kept = _dup(1);
  ASSERT_GE(kept, 0);
  EXPECT_NE(fcntl(kept, F_GETFD) & FD_CLOEXEC, 0) << "a started program would hold the kept output open";
  ASSERT_EQ(_dup2(2, 1), 0);
  ASSERT_EQ(write(1, "stray", 5), 5);
  ASSERT_EQ(write(kept, "framed", 6), 6);
  ASSERT_EQ(_dup2(kept, 1), 0);
  close(kept);
  ASSERT_EQ(write(1, "!", 1), 1);
  EXPECT_EQ(_dup2(1, 1), 0);
  EXPECT_EQ(_dup2(-1, 1), -1);
  _dup2(savedOut, 1);
  _dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  close(out[1]);
  close(err[1]);
  EXPECT_EQ(ReadAvailable(out[0]), "framed!");
  EXPECT_EQ(ReadAvailable(err[0]), "stray");
  close(out[0]);
  close(err[0]);
}

}  // namespace
