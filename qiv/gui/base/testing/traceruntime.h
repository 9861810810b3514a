// Test helper for the trace programs: a private runtime directory per test process, so that parallel
// test programs never share the trace word or the viewer's pipe, and a reader of the debugger output.
//
// The library maps the trace word while it loads, before any code of the test program runs, so a
// program whose tests use these helpers links traceruntime_main.cpp: its main starts the program again
// with QIVPLAT_RUNTIME pointing into a fresh directory and removes that directory when the tests are
// done. Children started by the tests inherit the directory.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/mapping.h"
#include "plat/sync.h"

namespace tracetest {

// The shared word, reached by its name as a trace viewer reaches it; the value it had is put back.
class SharedFields {
 public:
  SharedFields() {
    mapping_ = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"QozTraceMap");
    if (mapping_ != nullptr) word_ = static_cast<uint32_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 4));
    if (word_ != nullptr) saved_ = *word_;
  }
  ~SharedFields() {
    if (word_ != nullptr) {
      *word_ = saved_;
      UnmapViewOfFile(word_);
    }
    if (mapping_ != nullptr) CloseHandle(mapping_);
  }
  SharedFields(const SharedFields&) = delete;
  SharedFields& operator=(const SharedFields&) = delete;
  bool Ok() const { return word_ != nullptr; }
  void Set(uint32_t fields) { *word_ = fields; }
  uint32_t Get() const { return *word_; }

 private:
  HANDLE mapping_ = nullptr;
  uint32_t* word_ = nullptr;
  uint32_t saved_ = 7;
};

inline constexpr const char* kTopMarker = "QIV_TRACE_TEST_TOP";

inline std::string RuntimeDirectory() {
  const char* runtime = getenv("QIVPLAT_RUNTIME");
  return runtime != nullptr ? runtime : "";
}

// A reader bound at the debugger output's socket, as a debug viewer would be.
class DebugReader {
 public:
  DebugReader() {
    path_ = RuntimeDirectory() + "/debug.sock";
    std::filesystem::create_directories(RuntimeDirectory());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    unlink(path_.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~DebugReader() {
    close(fd_);
    unlink(path_.c_str());
  }
  DebugReader(const DebugReader&) = delete;
  DebugReader& operator=(const DebugReader&) = delete;

  bool Bound() const { return bound_; }

  // Every datagram queued so far; a send to a Unix socket is queued by the time it returns.
  std::vector<std::string> Drain() {
    std::vector<std::string> texts;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) break;
      texts.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    return texts;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace tracetest
