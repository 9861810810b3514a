// The identity of one running client process. A process id alone is reused by the system, so a process
// is named by its id, its creation time and its program's path. The desktop client keeps one for its
// own process and reads those that other processes send it in requests, in the one-line text form
//     <id> <creation time, ISO 8601 without fraction or zone> <program path, quoted>
#pragma once

#include <cstdint>

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/time/datetypes.h"

namespace KroBase {

using QivGuiBase::AnsiStr;

class KROBASE_API ProcessIdentification {
 public:
  // The calling process.
  ProcessIdentification();
  // Another process by its id: its creation time and program path as the system tells them; time 0
  // (every part) and no path when it cannot be opened or its times cannot be read.
  explicit ProcessIdentification(uint64_t processId);
  ProcessIdentification(uint64_t processId, const ::datetime& creationTime, const AnsiStr& executable);
  // The text form (FromString); every field cleared when it does not parse.
  explicit ProcessIdentification(const AnsiStr& text);

  // Parses the text form; false, with every field cleared, when it does not parse. The id and the time
  // alone are a whole identification with no program path.
  bool FromString(const AnsiStr& text);
  AnsiStr ToString() const;
  // Two trace lines: the id and the creation time, then the program path, each after the label.
  void TraceProcessIdentification(const char* label) const;

  uint64_t GetProcessId() const { return processId_; }
  const ::datetime& GetCreationTime() const { return creationTime_; }
  const QivGuiBase::File& GetExecutable() const { return executable_; }

 private:
  void Clear();

  uint64_t processId_ = 0;
  ::datetime creationTime_{};
  QivGuiBase::File executable_;
};

}  // namespace KroBase
