// Running other programs: the starts with their events, the waiting forms and the captured run.
#include <cstdlib>
#include <cstring>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/path.h"
#include "plat/pipe.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/telemetry.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {
namespace {

constexpr unsigned kCommandEvent = 256;
constexpr int kCommandLevel = 60;
constexpr DWORD kPollMilliseconds = 100;
constexpr DWORD kReadSize = 65536;
// Asked of the output pipes, so that a tool's usual output fits and the tool never waits for a poll.
constexpr DWORD kPipeSize = 1u << 20;
// What one poll takes from a pipe at most, so that a tool writing without pause still meets the
// time limit; after the child's end a program it left running that keeps writing cannot hold the
// run beyond this much more either.
constexpr unsigned long long kDrainLimit = 16ull << 20;

// Telemetry event 60 around a start, when the runtime has a context for it.
class CommandTelemetry {
 public:
  explicit CommandTelemetry(const AnsiStr& command) {
    if (!CallAPMHasActiveContext(kCommandLevel)) return;
    const TelemetryModule& module = GetOSTelemetryModule();
    if (!module.IsRegistered()) return;
    module_ = module.GetId();
    open_ = true;
    CallAPMEventStr(module_, kCommandEvent, kCommandLevel, 1, command.GetStr());
  }
  ~CommandTelemetry() {
    if (open_) {
      QivPlat::LastErrorKeeper keep;
      CallAPMEvent(module_, kCommandEvent, kCommandLevel, 2);
    }
  }
  CommandTelemetry(const CommandTelemetry&) = delete;
  CommandTelemetry& operator=(const CommandTelemetry&) = delete;

 private:
  unsigned module_ = 0;
  bool open_ = false;
};

void ReportStarted(const AnsiStr& command, DWORD processId) {
  const Internal::EventField fields[] = {{"command", 0, command.GetStr()},
                                         {"processid", static_cast<long long>(processId)}};
  Internal::RaiseEvent("QIVGUI", 404, "Started command", ReportCategoryInternal, ReportEventNotice, fields, 2);
}

void ReportNotStarted(const AnsiStr& command, DWORD error) {
  const AnsiStr text = GetErrorMessage(error);
  const Internal::EventField fields[] = {{"command", 0, command.GetStr()}, {"error", 0, text.GetStr()}};
  Internal::RaiseEvent("QIVGUI", 405, "Could not start command", ReportCategoryInternal, ReportEventWarning, fields, 2);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return h_; }
  HANDLE* Out() { return &h_; }
  HANDLE Detach() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Close() {
    if (h_) {
      QivPlat::LastErrorKeeper keep;
      CloseHandle(h_);
      h_ = nullptr;
    }
  }

 private:
  HANDLE h_ = nullptr;
};

// A private copy of the command as UTF-16 (CreateProcessW may write into it); null when it cannot
// be converted.
char16_t* WideCopy(const AnsiStr& text) {
  const WideStr wide(text);
  if (wide.IsEmpty() && text.IsValid()) return nullptr;
  const unsigned n = wide.GetLen();
  auto* copy = static_cast<char16_t*>(malloc((static_cast<size_t>(n) + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  memcpy(copy, wide.GetStr(), static_cast<size_t>(n) * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

// Waits for the process, then gives its exit code; false with the last error otherwise.
bool WaitForExitCode(HANDLE process, unsigned& exitCode) {
  const DWORD result = WaitForSingleObject(process, INFINITE);
  if (result == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return false;
  if (code == STILL_ACTIVE) return false;
  exitCode = code;
  return true;
}

// Appends one read of up to kReadSize bytes when the pipe reports bytes; false when nothing was
// read (none waiting, or the read failed).
bool ReadSome(HANDLE pipe, AnsiStr& target, char* buffer, unsigned long long* total) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return false;
  DWORD read = 0;
  if (!ReadFile(pipe, buffer, kReadSize, &read, nullptr) || read == 0) return false;
  target.Append(AnsiSubStr(buffer, static_cast<unsigned>(read)));
  *total += read;
  return true;
}

// Appends what the pipe holds (and what arrives while it is read), up to kDrainLimit bytes, never
// blocking: the read of one poll. The number of bytes read.
unsigned long long ReadWaiting(HANDLE pipe, AnsiStr& target, char* buffer) {
  unsigned long long read = 0;
  while (read < kDrainLimit && ReadSome(pipe, target, buffer, &read)) {
  }
  return read;
}

// The folder of an existing file that is not a directory (the path up to its last separator); empty
// otherwise, and for a bare name, which names a file of the current directory anyway.
AnsiStr FolderOfFile(const AnsiStr& path) {
  const WideStr wide(path);
  if (wide.IsEmpty()) return AnsiStr();
  const DWORD attributes = GetFileAttributesW(wide.GetStr());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return AnsiStr();
  const char* text = path.GetStr();
  const char* last = nullptr;
  for (const char* p = text; *p; ++p)
    if (*p == '\\' || *p == '/') last = p;
  if (last == nullptr) return AnsiStr();
  // A file at the root keeps the root's separator ("C:\x.exe" runs in "C:\").
  const bool root = last == text || (last == text + 2 && text[1] == ':');
  return AnsiStr(text, static_cast<unsigned>(last - text) + (root ? 1u : 0u));
}

}  // namespace

namespace Internal {

unsigned long StartCommand(const AnsiStr& command, const AnsiStr* directory, bool show, HANDLE* processHandle) {
  if (processHandle) *processHandle = nullptr;
  CommandTelemetry telemetry(command);
  if (command.IsInvalid()) return 0;
  char16_t* wideDirectory = nullptr;
  if (directory && !directory->IsInvalid()) {
    wideDirectory = WideCopy(*directory);
    if (!wideDirectory) wideDirectory = static_cast<char16_t*>(calloc(1, sizeof(char16_t)));
  }
  char16_t* line = WideCopy(command);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  si.wShowWindow = show ? SW_SHOW : SW_HIDE;
  PROCESS_INFORMATION pi{};
  BOOL started = FALSE;
  if (!line) SetLastError(ERROR_OUTOFMEMORY);
  else
    started = CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                             wideDirectory && *wideDirectory ? wideDirectory : nullptr, &si, &pi);
  const DWORD error = GetLastError();
  free(line);
  free(wideDirectory);
  if (!started) {
    ReportNotStarted(command, error);
    SetLastError(error);
    return 0;
  }
  CloseHandle(pi.hThread);
  WaitForInputIdle(pi.hProcess, 5000);
  if (processHandle) *processHandle = pi.hProcess;
  else CloseHandle(pi.hProcess);
  ReportStarted(command, pi.dwProcessId);
  SetLastError(ERROR_SUCCESS);
  return pi.dwProcessId != 0 ? pi.dwProcessId : static_cast<unsigned long>(-1);
}

}  // namespace Internal

bool System::Exec(const AnsiStr& command) { return Internal::StartCommand(command, nullptr, true, nullptr) != 0; }

bool System::Exec(const AnsiStr& command, unsigned& exitCode) { return Exec(command, AnsiStr(), true, false, exitCode); }

bool System::Exec(const AnsiStr& command, bool show, bool unused, unsigned& exitCode) {
  return Exec(command, AnsiStr(), show, unused, exitCode);
}

bool System::Exec(const AnsiStr& command, const AnsiStr& directory, bool show, bool, unsigned& exitCode) {
  Handle process;
  if (Internal::StartCommand(command, &directory, show, process.Out()) == 0) return false;
  return WaitForExitCode(process.Get(), exitCode);
}

bool System::Exec(const AnsiStr& command, unsigned long& processId, FILETIME* creationTime) {
  processId = 0;
  if (creationTime) *creationTime = FILETIME{};
  if (!creationTime) {
    const unsigned long id = Internal::StartCommand(command, nullptr, true, nullptr);
    processId = id;
    return id != 0;
  }
  Handle process;
  const unsigned long id = Internal::StartCommand(command, nullptr, true, process.Out());
  if (id == 0) return false;
  FILETIME exit, kernel, user;
  if (!GetProcessTimes(process.Get(), creationTime, &exit, &kernel, &user)) {
    *creationTime = FILETIME{};
    return false;
  }
  processId = id;
  return true;
}

bool System::Exec(const AnsiStr& command, int& exitCode, AnsiStr& output, AnsiStr& errors,
                  const Store<AnsiStr, const AnsiStr&>& environment, unsigned timeoutSeconds) {
  CommandTelemetry telemetry(command);
  exitCode = 0;
  output = AnsiStr();
  errors = AnsiStr();

  // The program's folder as the working directory, when the first token names an existing file.
  AnsiStr directory;
  {
    TokenIterator tokens(command, " ", true);
    if (tokens.ToNext()) {
      AnsiStr first = tokens.GetToken();
      if (!first.IsInvalid() && (first.GetStr()[0] == '"' || first.GetStr()[0] == '\'')) first = SimpleUnQuote(first);
      if (!first.IsInvalid()) directory = FolderOfFile(first);
    }
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(inRead.Out(), inWrite.Out(), &inherit, 0) ||
      !CreatePipe(outRead.Out(), outWrite.Out(), &inherit, kPipeSize) ||
      !CreatePipe(errRead.Out(), errWrite.Out(), &inherit, kPipeSize))
    return false;
  inWrite.Close();  // the child reads end-of-file
  if (!SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0) ||
      !SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0))
    return false;

  char16_t* line = WideCopy(command);
  if (!line) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  // The replacing environment: each text and its zero, then a final zero.
  char16_t* block = nullptr;
  if (!environment.IsEmpty()) {
    size_t units = 1;
    for (auto* node = environment.Get(1); node; node = node->next) units += WideStr(node->value).GetLen() + 1;
    block = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
    if (!block) {
      free(line);
      SetLastError(ERROR_OUTOFMEMORY);
      return false;
    }
    char16_t* p = block;
    for (auto* node = environment.Get(1); node; node = node->next) {
      const WideStr text(node->value);
      memcpy(p, text.GetStr(), text.GetLen() * sizeof(char16_t));
      p += text.GetLen();
      *p++ = 0;
    }
    *p = 0;
  }
  char16_t* wideDirectory = directory.IsInvalid() ? nullptr : WideCopy(directory);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = inRead.Get();
  si.hStdOutput = outWrite.Get();
  si.hStdError = errWrite.Get();
  PROCESS_INFORMATION pi{};
  const ULONGLONG start = GetTickCount64();
  const BOOL started = CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE,
                                      block, wideDirectory, &si, &pi);
  const DWORD startError = GetLastError();
  free(line);
  free(block);
  free(wideDirectory);
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  if (!started) {
    ReportNotStarted(command, startError);
    SetLastError(startError);
    return false;
  }
  Handle process(pi.hProcess), thread(pi.hThread);

  DWORD runError = ERROR_SUCCESS;
  char* buffer = static_cast<char*>(malloc(kReadSize));
  if (!buffer) {
    TerminateProcess(process.Get(), 0);
    runError = ERROR_OUTOFMEMORY;
  } else if (WaitForSingleObject(process.Get(), kPollMilliseconds) == WAIT_TIMEOUT) {
    for (;;) {
      if (timeoutSeconds != 0 && GetTickCount64() - start > static_cast<ULONGLONG>(timeoutSeconds) * 1000u) {
        TerminateProcess(process.Get(), 0);
        runError = ERROR_TIMEOUT;
        break;
      }
      // Each poll takes all the pipes hold, so the child is held only while it has nothing to say;
      // after a poll that found bytes the next one follows at once, as more are likely on the way.
      const unsigned long long read = ReadWaiting(outRead.Get(), output, buffer) + ReadWaiting(errRead.Get(), errors, buffer);
      if (WaitForSingleObject(process.Get(), read != 0 ? 0 : kPollMilliseconds) != WAIT_TIMEOUT) break;
    }
  }
  // The child has ended (or been ended) by now, so all it wrote is in the pipes: read until they
  // report nothing, never blocking, so a program it left holding a pipe cannot stall the run.
  if (buffer) {
    ReadWaiting(outRead.Get(), output, buffer);
    ReadWaiting(errRead.Get(), errors, buffer);
    free(buffer);
  }

  if (WaitForSingleObject(process.Get(), INFINITE) == WAIT_FAILED && runError == ERROR_SUCCESS) runError = GetLastError();
  DWORD code = 0;
  if (GetExitCodeProcess(process.Get(), &code)) exitCode = static_cast<int>(code);
  else if (runError == ERROR_SUCCESS) runError = GetLastError();
  if (runError != ERROR_SUCCESS) {
    SetLastError(runError);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace QivGuiBase
