// The native tests' view of what the code under test wrote: the trace lines it sent while a test
// listened (QivGuiTrace::TraceSetStrHandler(KeepLine)), and the lines of the process's event logs.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/privatehome.h"

namespace QivNatTest {

// The trace lines kept so far; a test clears them before the part it looks at.
inline std::vector<std::string>& TracedLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Guards the lines against threads of the code under test that trace while the test reads.
inline std::mutex& TracedLinesLock() {
  static std::mutex lock;
  return lock;
}

inline bool KeepLine(const char* line) {
  std::lock_guard<std::mutex> hold(TracedLinesLock());
  TracedLines().push_back(line);
  return true;
}

// Empties the kept lines while other threads may trace.
inline void ClearTraced() {
  std::lock_guard<std::mutex> hold(TracedLinesLock());
  TracedLines().clear();
}

// How many kept trace lines hold the text.
inline size_t CountTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(TracedLinesLock());
  size_t n = 0;
  for (const std::string& line : TracedLines())
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// Every line of the event logs that holds the text, in the order written. The logs stay in the
// layer's home of the early test places, where the layer found it as it loaded.
inline std::vector<std::string> LoggedEvents(const std::string& part) {
  std::vector<std::string> found;
  const std::filesystem::path logs = std::filesystem::path(plattest::PrivatePlaces().home) / "eventlog";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(logs, ignored)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace QivNatTest
