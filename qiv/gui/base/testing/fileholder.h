// Test helper: another process that holds a file open without sharing its deletion, until the test
// lets it go. The child signals over a pipe once the file is open and ends when the test closes the
// other pipe, so nothing waits on time.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "plat/windows.h"

namespace QivTest {

class FileHolder {
 public:
  // path: a Windows path. Holds it open for reading, sharing reading only.
  explicit FileHolder(const std::u16string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(release[1]);
      HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      const char state = handle != INVALID_HANDLE_VALUE ? '1' : '0';
      if (write(ready[1], &state, 1) != 1) _exit(2);
      char ignored;
      while (read(release[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char state = '0';
    held_ = child_ > 0 && read(ready[0], &state, 1) == 1 && state == '1';
    close(ready[0]);
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (child_ > 0) {
      int status = 0;
      waitpid(child_, &status, 0);
    }
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace QivTest
