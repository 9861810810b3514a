// The mail conversions: the converter process path and, where the add-in cannot be used, the
// in-process paths.
#include "clients/online/wincx/import/mailconversion.h"

#include <algorithm>
#include <cstdio>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/clicktorun.h"
#include "clients/online/wincx/base/outlookclass.h"
#include "clients/online/wincx/import/converterprocess.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The Office add-in's COM class.
constexpr const char* kMailAddInClass = "{2045E326-3CDD-4DDB-91B3-74955693A1B0}";
// Outlook's MIME converter.
constexpr GUID kConverterSessionClass = {0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

// Whether the call goes to the converter process; the flag says afterwards which path was taken.
bool UseMailConverter(bool& converter, ConverterProcess& process) {
  if (converter && InitializeConversion(process.addInFile, process.outlook64)) return true;
  converter = false;
  return false;
}

HRESULT MailInProcessWaiting(const char* name, const AnsiStr& message) {
  TraceWaiting(name, message);
  return E_NOTIMPL;
}

// "YYYY-MM-DDTHH:MM:SS"; the zero time when the text is no such time.
datetime MailIsoTime(const AnsiStr& text) {
  datetime when{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.GetStr() != nullptr &&
      std::sscanf(text.GetStr(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) == 6 &&
      month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60)
    when = datetime{year, month, day, hour, minute, second};
  return when;
}

uint32_t MailCount(const AnsiStr& text) {
  const char* p = text.GetStr() != nullptr ? text.GetStr() : "";
  if (*p < '0' || *p > '9') return 0;
  unsigned long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return *p == 0 ? static_cast<uint32_t>(value) : 0;
}

HRESULT ConvertMailByVerb(const char* verb, const AnsiStr& message, bool& converter, AnsiStr& produced) {
  produced = AnsiStr();
  ConverterProcess process;
  if (!UseMailConverter(converter, process)) return S_FALSE;
  process.verb = AnsiStr(verb);
  process.arguments.push_back(message);
  const HRESULT result = process.Call();
  if (SUCCEEDED(result)) produced = process.ReadStatusLine();
  return result;
}

}  // namespace

bool InitializeConversion(AnsiStr& addInFile, bool& outlook64) {
  addInFile = AnsiStr();
  const OutlookClass outlook;
  outlook64 = outlook.GetBitness() == 64;
  AnsiStr server;
  if (outlook64) {
    const QivGuiBase::ComInfo info(AnsiStr(kMailAddInClass), QivGuiBase::ComClass::ID_CLSID);
    server = info.GetServer(QivGuiBase::ComClass::SERVER_INPROC, false, false, 0x30);
  } else {
    const QivGuiBase::ComClass info(AnsiStr(kMailAddInClass), QivGuiBase::ComClass::ID_CLSID, KEY_READ | KEY_WOW64_32KEY);
    server = info.GetServer(QivGuiBase::ComClass::SERVER_INPROC, false, false, 0x30);
  }
  if (server.GetLen() == 0) {
    Trace(kTraceInfo, "InitializeConversion: COM server for browser plugin class not registered");
    return false;
  }
  unsigned length = 0;
  AnsiStr shortName;
  const AnsiStr file = QivGuiBase::File::GetShortNameInfo(server, length, &shortName) ? shortName : server;
  if (!QivGuiBase::File(file).ExistsAsFile()) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("InitializeConversion: COM server [%s] not found", server.GetStr()));
    return false;
  }
  addInFile = file;
  return true;
}

HRESULT ConvertMailIntoICS(const AnsiStr& message, IDispatch*&, bool& converter, AnsiStr& produced) {
  const HRESULT result = ConvertMailByVerb("IntoICS", message, converter, produced);
  return converter ? result : MailInProcessWaiting("ConvertMailIntoICS in-process", message);
}

HRESULT ConvertMailIntoVCF(const AnsiStr& message, IDispatch*&, bool& converter, AnsiStr& produced) {
  const HRESULT result = ConvertMailByVerb("IntoVCF", message, converter, produced);
  return converter ? result : MailInProcessWaiting("ConvertMailIntoVCF in-process", message);
}

HRESULT ConvertMailIntoMime(const AnsiStr& message, bool& converter, AnsiStr& produced, AnsiStr& error) {
  produced = AnsiStr();
  error = AnsiStr();
  ConverterProcess process;
  if (UseMailConverter(converter, process)) {
    process.verb = AnsiStr("IntoMime");
    process.arguments.push_back(message);
    const QivGuiBase::Registry office(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office"));
    process.arguments.push_back(RegGetClickToRunDLL(office, kConverterSessionClass, process.outlook64).GetName());
    const HRESULT result = process.Call();
    if (SUCCEEDED(result)) produced = process.ReadStatusLine();
    else error = process.errorText;
    return result;
  }
  const HRESULT waiting = MailInProcessWaiting("ConvertMailIntoMime in-process", message);
  error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(waiting));
  return waiting;
}

HRESULT GetMailInfo(const AnsiStr& message, bool& converter, MailInfo& info) {
  info = MailInfo{};
  ConverterProcess process;
  if (!UseMailConverter(converter, process)) return MailInProcessWaiting("GetMailInfo in-process", message);
  process.verb = AnsiStr("GetInfo");
  process.arguments.push_back(message);
  const HRESULT result = process.Call();
  if (FAILED(result)) return result;
  info.messageClass = process.ReadStatusLine();
  info.subject = process.ReadStatusLine();
  info.receivedAt = MailIsoTime(process.ReadStatusLine());
  info.attachments = process.ReadStatusLine();
  info.attachmentCount = MailCount(process.ReadStatusLine());
  return result;
}

HRESULT SplitMailFile(const AnsiStr& message, IDispatch*&, uint32_t mode, bool& converter, bool,
                      AnsiStr& body, std::vector<AnsiStr>& attachments) {
  body = AnsiStr();
  ConverterProcess process;
  if (!UseMailConverter(converter, process)) return MailInProcessWaiting("SplitMailFile in-process", message);
  process.verb = AnsiStr("SplitMail");
  process.arguments.push_back(message);
  process.arguments.push_back(QivGuiBase::FmtArgs("%u", mode));
  const HRESULT result = process.Call();
  if (FAILED(result)) return result;
  body = process.ReadStatusLine();
  const size_t first = attachments.size();
  for (AnsiStr line = process.ReadStatusLine(); line.GetLen() != 0; line = process.ReadStatusLine())
    attachments.push_back(line);
  // The caller's list, empty on entry, holds them in the reverse order of the status lines.
  std::reverse(attachments.begin() + static_cast<std::ptrdiff_t>(first), attachments.end());
  return result;
}

}  // namespace CX
