// The well-known local files: see wellknown.h.
#include "clients/base/documents/wellknown.h"

#include <string>

#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

struct HexRun {
  unsigned zeros = 0;   // the leading zeros
  unsigned digits = 0;  // 0 to 9, leading zeros included
  unsigned letters = 0; // A to F
  unsigned Length() const { return digits + letters; }
};

// Leading zeros, then digits and upper-case A to F; a lower-case letter ends the run.
bool ScanHexRun(std::string_view name, size_t& at, HexRun& run) {
  run = HexRun{};
  while (at < name.size() && name[at] == '0') {
    ++run.zeros;
    ++run.digits;
    ++at;
  }
  for (; at < name.size(); ++at) {
    const char c = name[at];
    if (c >= '0' && c <= '9') ++run.digits;
    else if (c >= 'A' && c <= 'F') ++run.letters;
    else break;
  }
  return run.Length() > 0;
}

// ".tmp" in any case that ends the name; the cursor stays where it was when it does not match.
bool ScanTempExtension(std::string_view name, size_t& at) {
  if (name.size() - at != 4 || name[at] != '.') return false;
  static constexpr char kLetters[] = "tmp";
  for (size_t i = 0; i < 3; ++i) {
    const char c = name[at + 1 + i];
    if (c != kLetters[i] && c != kLetters[i] - ('a' - 'A')) return false;
  }
  at = name.size();
  return true;
}

// "aa", a lower-case letter and a run of digits, whose count is given back.
bool ScanExcelPart(std::string_view name, size_t& at, unsigned& digits) {
  size_t cursor = at;
  if (name.size() - cursor < 3 || name[cursor] != 'a' || name[cursor + 1] != 'a') return false;
  const char letter = name[cursor + 2];
  if (letter < 'a' || letter > 'z') return false;
  cursor += 3;
  digits = 0;
  while (cursor < name.size() && name[cursor] >= '0' && name[cursor] <= '9') {
    ++digits;
    ++cursor;
  }
  if (digits == 0) return false;
  at = cursor;
  return true;
}

bool StartsWith(std::string_view name, std::string_view head) { return name.substr(0, head.size()) == head; }

// A head, a hex run and the temp extension; the run's length in run.
bool HeadHexTemp(std::string_view name, std::string_view head, HexRun& run) {
  if (!StartsWith(name, head)) return false;
  size_t at = head.size();
  return ScanHexRun(name, at, run) && ScanTempExtension(name, at);
}

void TraceName(const char* format, std::string_view name, unsigned number) {
  const std::string text(name);
  Trace(kTraceInfo, QivGuiBase::FmtArgs(format, text.c_str(), number));
}

}  // namespace

bool IsWellknownLocalTail(std::string_view name) {
  if (name == "desktop.ini") return true;
  if (StartsWith(name, "~$")) return true;
  if (StartsWith(name, "~") && name.size() >= 6 && name.substr(name.size() - 5) == ".idlk") return true;
  if (name == std::string_view("Icon\r", 5)) return true;
  HexRun run;
  if (HeadHexTemp(name, "~WRD", run) || HeadHexTemp(name, "~WRL", run)) return true;
  if (HeadHexTemp(name, "ppt", run)) return true;
  if (HeadHexTemp(name, "", run)) return true;
  {
    size_t at = 0;
    if (ScanHexRun(name, at, run) && at == name.size()) {
      if (run.zeros < 3 || run.letters > 0) return true;
      TraceName("IsWellknownLocalTail: [%s] not treated as an Excel temp file", name, 0);
    }
  }
  if (HeadHexTemp(name, "ps", run)) {
    if (run.Length() == 4) return true;
    TraceName("IsWellknownLocalTail: [%s] looks like a Photoshop temp file, but has %u digits", name, run.Length());
  }
  if (StartsWith(name, "Acr") || StartsWith(name, "A9R")) {
    const std::string_view rest = name.substr(3);
    const size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos) {
      size_t at = dot;
      if (ScanTempExtension(rest, at)) return true;
    }
  }
  {
    size_t at = 0;
    unsigned digits = 0;
    if (ScanExcelPart(name, at, digits) && digits == 5) {
      if (at == name.size()) return true;
      if (ScanExcelPart(name, at, digits) && digits == 5 && at == name.size()) return true;
    }
  }
  return false;
}

}  // namespace CX
