// Test helper: windows of tools/qivpeer in another process, which note every coded text they receive.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "plat/winuser.h"

namespace cxtest {

class PeerWindows {
 public:
  // One window per "class=title" entry; the tool's handles in order.
  explicit PeerWindows(const std::vector<std::string>& windows) : process_(QIVPEER_TOOL, windows) {
    std::string line;
    while (process_.ReadLine(line)) {
      if (line == "ready") break;
      const size_t last = line.rfind(' ');
      if (line.rfind("window ", 0) == 0 && last != std::string::npos)
        windows_.push_back(reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(line.c_str() + last + 1, nullptr, 16))));
    }
  }
  HWND Window(size_t index) const { return index < windows_.size() ? windows_[index] : nullptr; }
  // Everything noted, once the tool has ended.
  std::vector<std::string> Notes() {
    std::vector<std::string> notes;
    if (!process_.Send("quit")) return notes;
    std::string line;
    while (process_.ReadLine(line)) notes.push_back(line);
    process_.Wait();
    return notes;
  }

 private:
  ToolProcess process_;
  std::vector<HWND> windows_;
};

}  // namespace cxtest
