// The mail converter's command line and event name.
#include "clients/online/wincx/import/converterprocess.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "plat/shlobj.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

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

AnsiStr GetConverterProcessConditionName(const AnsiStr& statusFile) {
  AnsiStr name = QivGuiBase::File(statusFile).GetBasename();
  name += AnsiStr(kConverterProcessEventSuffix);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("GetConverterProcessConditionName: %s", name.GetStr()));
  return name;
}

}  // namespace CX
