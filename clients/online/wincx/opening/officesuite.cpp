// The office suite's commands: see officesuite.h.
#include "clients/online/wincx/opening/officesuite.h"

#include <atomic>
#include <initializer_list>
#include <string>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/error.h"
#include "plat/hostpath.h"
#include "qiv/gui/gui/native/native.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// Builds the command lines that start the office suite with a macro call, and runs them. The data
// source and merge builders encode raw paths with EncodeMacroPath, while the comparison's builder
// takes its arguments as given. MacroCall escapes every "%" once more and AppendProgram sets the
// quoted program in front. The program comes from the suite in g_suite, which is not owned, or
// from the installed one while that is null. An empty command means there is no program to start,
// and callers must test for it, since RunOfficeCommand does not.
std::atomic<IOfficeSuite*> g_suite{nullptr};

// The byte must be unsigned: a negative char shifted right would index before the table. For ","
// (0x2C) the digits are 2 and C, giving "%2C".
void AppendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The macro call's own layer: "%" once more, so the suite's decoding gives the argument back.
std::string MacroArgument(const AnsiStr& argument) {
  // Only "%" is changed, so "%2C" becomes "%252C". A bare comma or quote passes through, which is
  // why raw paths must be encoded before they get here.
  std::string out;
  for (const char* p = argument.GetStr(); p != nullptr && *p != 0; ++p) {
    if (*p == '%') out += "%25";
    else out += *p;
  }
  return out;
}

// The quoted program, or empty without one. A program path holding a double quote cannot be quoted
// and is not started.
bool AppendProgram(std::string& command, const char* options) {
  const AnsiStr program = GetOfficeSuite().GetStarOfficeDirectory();
  const std::string path = program.GetStr() != nullptr ? program.GetStr() : "";
  if (path.empty()) return false;
  if (path.find('"') != std::string::npos) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|OFFICE|office program refused [%s]", path.c_str()));
    return false;
  }
  // This replaces whatever the command held, so it has to be the first step; the options bring
  // their own blanks on both sides.
  command = "\"" + path + "\"" + options;
  return true;
}

AnsiStr MacroCall(const char* options, const AnsiStr& macro, std::initializer_list<const AnsiStr*> arguments) {
  std::string command;
  if (!AppendProgram(command, options)) return AnsiStr();
  command += "\"macro:///";
  command += macro.GetStr() != nullptr ? macro.GetStr() : "";
  command += "(";
  bool first = true;
  for (const AnsiStr* argument : arguments) {
    // The separating commas stay bare, which is what tells them from the encoded commas inside an
    // argument.
    if (!first) command += ",";
    first = false;
    command += MacroArgument(*argument);
  }
  command += ")\"";
  return AnsiStr(command.c_str());
}

}  // namespace

void SetOfficeSuite(IOfficeSuite* suite) { g_suite.store(suite); }
IOfficeSuite& GetOfficeSuite() {
  IOfficeSuite* suite = g_suite.load();
  return suite != nullptr ? *suite : GetInstalledOfficeSuite();
}

AnsiStr ToOfficeFileUrl(const AnsiStr& path) {
  const std::string text = path.GetStr() != nullptr ? path.GetStr() : "";
  // One backslash anywhere is enough to count as a Windows path. The test for "/" keeps a POSIX
  // path such as "/:x" from being taken for a drive.
  const bool windows = (text.size() >= 2 && text[1] == ':' && text[0] != '/') || text.find('\\') != std::string::npos;
  std::string out = windows ? "file:///" : "file://";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += windows ? '/' : '\\';
    } else if (c == ':') {
      if (windows) out += '|';
      else AppendEscape(out, c);
    } else if (c == '%' || c == ' ' || c == ',' || c == '_' || c == '~' || c == '"' || c == '(' || c == ')' ||
               IsControl(c)) {
      AppendEscape(out, c);
    } else {
      out += ch;
    }
  }
  return AnsiStr(out.c_str());
}

AnsiStr EncodeMacroPath(const AnsiStr& path) {
  std::string out;
  for (const char* p = path.GetStr(); p != nullptr && *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Blank, ":", "\", "_" and "~" stay as they are, unlike in ToOfficeFileUrl, because the result
    // is still a path.
    if (c == '%' || c == '"' || c == ',' || c == '(' || c == ')' || IsControl(c)) AppendEscape(out, c);
    else out += *p;
  }
  return AnsiStr(out.c_str());
}

AnsiStr GetHostProgramPath(const AnsiStr& path) {
  if (path.GetLen() == 0) return path;
  const DWORD needed = GetHostPathA(path.GetStr(), nullptr, 0);
  if (needed == 0) return path;
  std::string host(needed, '\0');
  const DWORD written = GetHostPathA(path.GetStr(), host.data(), needed);
  // The first call gives the room needed, the second the length written. A length that reaches the
  // room is treated as a failure, and the path goes back unmapped.
  if (written == 0 || written >= needed) return path;
  host.resize(written);
  return AnsiStr(host.c_str());
}

AnsiStr BuildOfficeMacroCommand(const AnsiStr& macro, const AnsiStr& first, const AnsiStr& second) {
  return MacroCall(" -nodefault -norestore ", macro, {&first, &second});
}

void BuildOfficeDataSourceCommand(AnsiStr& command, const AnsiStr& macro, const AnsiStr& argument) {
  // The suite decodes before it splits at ",". Encoded once, a comma would turn into a separator;
  // as "%252C" it is still "%2C" at the split, and the macro decodes the rest.
  const AnsiStr encoded = EncodeMacroPath(argument);
  command = MacroCall(" -invisible ", macro, {&encoded});
}

void BuildOfficeMergeCommand(AnsiStr& command, const AnsiStr& macro, const AnsiStr& a, const AnsiStr& b,
                             const AnsiStr& c) {
  const AnsiStr first = EncodeMacroPath(a), second = EncodeMacroPath(b), third = EncodeMacroPath(c);
  command = MacroCall(" -headless -invisible ", macro, {&first, &second, &third});
}

HRESULT RunOfficeCommand(const AnsiStr& command, AnsiStr& message) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|OFFICE|run|%s|", command.GetStr()));
  unsigned exitCode = 0;
  if (!QivGuiGui::NatExec(command, exitCode)) {
    // The error is read at once, before another call can replace it.
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failed start without an error code is turned into
    // E_FAIL.
    const HRESULT result = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    message = KroBase::GetCleanErrorMessage(result, '.');
    return result;
  }
  // The program did run here, so no system error applies and the exit code goes into the message
  // instead. On success the message is left untouched.
  if (exitCode != 0) {
    message = QivGuiBase::FmtArgs("The office suite ended with exit code %u.", exitCode);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace CX
