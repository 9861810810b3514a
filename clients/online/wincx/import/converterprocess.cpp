// The mail converter's command line, event name and call.
#include "clients/online/wincx/import/converterprocess.h"

#include <cerrno>
#include <cstdlib>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "plat/shlobj.h"
#include "plat/sync.h"
#include "qiv/gui/gui/native/native.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The system call returns 0 on failure and the needed size when the buffer is too small, so a
// length of MAX_PATH or more means there is no usable path and also gives an empty string.
AnsiStr ConverterSystemFolder() {
  WCHAR buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return AnsiStr();
  return AnsiStr(QivGuiBase::WideStr(buffer));
}

}  // namespace

AnsiStr ConverterProcess::GetCommand() const {
  AnsiStr command = QivGuiBase::SimpleQuote(ConverterSystemFolder() + AnsiStr("\\rundll32.exe"));
  command += AnsiStr(" ");
  // The add-in's path keeps its single backslashes, while the status file and the arguments get
  // theirs doubled and inner quotes escaped: C:\Out goes out as "C:\\Out".
  command += QivGuiBase::SimpleQuote(addInFile);
  command += AnsiStr(",ConvertMain ");
  command += verb;
  command += AnsiStr(" ");
  command += QivGuiBase::ExtendedQuote(statusFile);
  for (const AnsiStr& argument : arguments) {
    command += AnsiStr(" ");
    command += QivGuiBase::ExtendedQuote(argument);
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("ConverterProcess::GetCommand: %s", command.GetStr()));
  return command;
}

ConverterProcess::~ConverterProcess() {
  // Closed first, so that this object no longer holds the file open when it is removed below.
  statusStream.reset();
  if (statusFile.GetLen() != 0) {
    const QivGuiBase::File file(statusFile);
    if (file.Exists() && !file.Remove(true)) Trace(kTraceError, "ConverterProcess: cannot remove statusfile");
  }
}

// The first failure stays in result and skips the steps after it, but the event handle is still
// closed. The order matters: CreateNatFile fills statusFile, the event's name derives from that,
// and the event must exist before the add-in starts and looks for it.
HRESULT ConverterProcess::Call() {
  // 1
  HRESULT result = KroBase::CreateNatFile(errorText, statusFile, verb, AnsiStr("txt"), AnsiStr("Convert"));
  HANDLE event = nullptr;
  if (SUCCEEDED(result)) {
    // 2
    const QivGuiBase::WideStr name(GetConverterProcessConditionName(statusFile));
    // Manual reset and initially unset. If the name already exists, the handle refers to that
    // event and the initial state given here is ignored.
    event = CreateEventW(nullptr, TRUE, FALSE, name.GetStr());
    if (event == nullptr)
      result = KroBase::HrFromSystem();
    else if (GetLastError() == ERROR_ALREADY_EXISTS)
      // The status file's name is free again once a call is over, but the add-in that answered it may
      // still hold its event, set: this call would take that for its own answer.
      ResetEvent(event);
  }
  // 3
  if (SUCCEEDED(result) && !QivGuiGui::NatExec(GetCommand(), AnsiStr(), true, false)) result = KroBase::HrFromSystem();
  // 4
  if (SUCCEEDED(result)) {
    const DWORD waited = WaitForSingleObject(event, kTimeoutMs);
    if (waited == WAIT_TIMEOUT)
      result = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    else if (waited != WAIT_OBJECT_0)
      result = KroBase::HrFromSystem();
  }
  // 5
  if (SUCCEEDED(result)) {
    statusStream = std::make_unique<QivGuiBase::FastReadStream>(QivGuiBase::File(statusFile));
    AnsiStr line;
    if (!statusStream->Open() || !statusStream->ReadLn(line)) {
      result = KroBase::HrFromSystem();
      // A file that ends before its first line may leave no system error, and S_OK would then pass
      // for the add-in's answer.
      if (result == S_OK) result = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    } else {
      const char* text = line.GetStr() != nullptr ? line.GetStr() : "";
      char* end = nullptr;
      errno = 0;
      const unsigned long long parsed = std::strtoull(text, &end, 10);
      // strtoull skips leading blanks and accepts a sign, hence the test for a leading digit. The
      // end check rejects "12x", errno a value beyond 64 bits, and the last bound one beyond 32
      // bits.
      const bool number = *text >= '0' && *text <= '9' && end != nullptr && *end == '\0' && errno == 0 &&
                          parsed <= 0xFFFFFFFFull;
      // 2147942402 is 0x80070002, which is negative as an HRESULT, so the add-in's own failure
      // code makes the call fail.
      result = number ? static_cast<HRESULT>(static_cast<uint32_t>(parsed)) : MK_E_SYNTAX;
    }
  }
  // 6
  if (event != nullptr) CloseHandle(event);
  if (FAILED(result)) {
    if (errorText.GetLen() == 0) errorText = KroBase::GetCleanErrorMessage(result, '.');
    Trace(kTraceInfo, QivGuiBase::FmtArgs("ConverterProcess::Call: %s", errorText.GetStr()));
  }
  return result;
}

AnsiStr ConverterProcess::ReadStatusLine() {
  AnsiStr line;
  // A blank line in the file and the end of the file look the same to the caller.
  if (statusStream == nullptr || !statusStream->ReadLn(line)) return AnsiStr();
  return line;
}

AnsiStr GetConverterProcessConditionName(const AnsiStr& statusFile) {
  // The folder does not count: status files of the same name in two folders share one event name.
  AnsiStr name = QivGuiBase::File(statusFile).GetBasename();
  name += AnsiStr(kConverterProcessEventSuffix);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("GetConverterProcessConditionName: %s", name.GetStr()));
  return name;
}

}  // namespace CX
