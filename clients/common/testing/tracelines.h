// Test helper: the trace lines of every thread of the process while a test listens (set
// KeepTraceLine as the trace facility's string handler), counted by a part of their text.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace cxtest {

// The trace lines of every thread while a test listens.
inline std::mutex& TraceLock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<std::string>& Traced() {
  static std::vector<std::string> lines;
  return lines;
}
inline bool KeepTraceLine(const char* line) {
  std::lock_guard<std::mutex> hold(TraceLock());
  Traced().emplace_back(line);
  return true;
}
inline size_t CountTraceLines(const std::string& part) {
  std::lock_guard<std::mutex> hold(TraceLock());
  size_t n = 0;
  for (const std::string& line : Traced())
    if (line.find(part) != std::string::npos) ++n;
  return n;
}
inline void ClearTraceLines() {
  std::lock_guard<std::mutex> hold(TraceLock());
  Traced().clear();
}

}  // namespace cxtest
