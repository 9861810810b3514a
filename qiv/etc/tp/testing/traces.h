// Test helper of the library's tests: texts as std::string, and the trace lines caught while a test
// has RecordTrace set as the trace handler.
#pragma once

#include <string>
#include <vector>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivTest {

inline std::string S(const QivGuiBase::AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }
inline std::string S(const QivGuiBase::WideStr& s) { return S(QivGuiBase::AnsiStr(s)); }

inline std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline bool RecordTrace(const char* line) {
  TraceLines().push_back(line);
  return true;
}

}  // namespace QivTest
