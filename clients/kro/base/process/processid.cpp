#include "clients/kro/base/process/processid.h"

#include <cstdio>

#include "clients/kro/base/process/processid_internal.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/intparse.h"

namespace KroBase {


namespace {

constexpr DWORD kImageNameCapacity = 16384;

// The process opened only to be queried, never inherited; null when it cannot be.
HANDLE OpenForQuery(uint64_t processId) {
  if (processId == 0 || processId > 0xFFFFFFFFu) return nullptr;
  const DWORD access =
      QivGuiBase::System::GetVersionMajor() >= 6 ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION;
  return OpenProcess(access, FALSE, static_cast<DWORD>(processId));
}

bool ReadCreationTime(HANDLE process, datetime& result) {
  result = {};
  FILETIME created{}, exited{}, kernel{}, user{};
  if (process == nullptr || !GetProcessTimes(process, &created, &exited, &kernel, &user) ||
      !Internal::CreationDateTime(created, result)) {
    result = {};
    return false;
  }
  return true;
}

// Looked up by name: older systems do not have it.
AnsiStr ReadImagePath(HANDLE process) {
  HMODULE kernel = LoadLibraryW(u"kernel32.dll");
  if (kernel == nullptr) return AnsiStr();
  using QueryImageName = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
  auto query =
      reinterpret_cast<QueryImageName>(reinterpret_cast<void*>(GetProcAddress(kernel, "QueryFullProcessImageNameW")));
  AnsiStr path;
  QivGuiBase::WideStr buffer;
  char16_t* units = buffer.Alloc(kImageNameCapacity);
  if (query != nullptr && units != nullptr) {
    DWORD length = kImageNameCapacity;
    if (!query(process, 0, units, &length) || length >= kImageNameCapacity) length = 0;
    units[length] = 0;
    path = AnsiStr(static_cast<const char16_t*>(units), length);
  }
  FreeLibrary(kernel);
  return path;
}

// Unsigned decimal digits only, at most 20 of them and within 64 bits.
bool ReadProcessId(const AnsiStr& token, uint64_t& value) {
  const unsigned length = token.GetLen();
  if (length == 0 || length > 20) return false;
  for (unsigned i = 0; i < length; ++i)
    if (token[i] < '0' || token[i] > '9') return false;
  uint64_t number = 0;
  if (QivGuiBase::Str2UHyper(token, nullptr, &number, false, 20) != 0) return false;
  value = number;
  return true;
}

}  // namespace

ProcessIdentification::ProcessIdentification() : processId_(GetCurrentProcessId()) {
  executable_ = QivGuiBase::File(QivGuiBase::App::GetPath());
  HANDLE process = OpenForQuery(processId_);
  ReadCreationTime(process, creationTime_);
  if (process != nullptr) CloseHandle(process);
}

ProcessIdentification::ProcessIdentification(uint64_t processId) : processId_(processId) {
  HANDLE process = OpenForQuery(processId);
  if (ReadCreationTime(process, creationTime_)) executable_ = QivGuiBase::File(ReadImagePath(process));
  if (process != nullptr) CloseHandle(process);
}

ProcessIdentification::ProcessIdentification(uint64_t processId, const datetime& creationTime, const AnsiStr& executable)
    : processId_(processId), creationTime_(creationTime), executable_(executable) {}

ProcessIdentification::ProcessIdentification(const AnsiStr& text) { FromString(text); }

void ProcessIdentification::Clear() {
  processId_ = 0;
  creationTime_ = {};
  executable_.Clear();
}

bool ProcessIdentification::FromString(const AnsiStr& text) {
  // Every blank separates: two in a row leave an empty token, which is no field.
  QivGuiBase::TokenIterator tokens(text, AnsiStr(), true);
  uint64_t processId = 0;
  datetime creationTime{};
  bool parsed = tokens.ToNext() && ReadProcessId(tokens.GetToken(), processId);
  parsed = parsed && tokens.ToNext() && tokens.GetToken().GetLen() != 0 &&
           QivGuiBase::ISOStr2DateTime(tokens.GetToken(), creationTime, nullptr, nullptr, nullptr) == 0;
  QivGuiBase::File executable;
  if (parsed) {
    const AnsiStr path = tokens.ToNext() ? QivGuiBase::ExtendedUnQuote(tokens.GetToken()) : AnsiStr();
    if (path.GetLen() != 0) {
      executable = QivGuiBase::File(path);
      parsed = executable.GetName().GetLen() != 0;
    }
  }
  if (!parsed) {
    Clear();
    return false;
  }
  processId_ = processId;
  creationTime_ = creationTime;
  executable_ = executable;
  return true;
}

AnsiStr ProcessIdentification::ToString() const {
  char id[24];
  snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(processId_));
  AnsiStr text = id;
  text += ' ';
  text += QivGuiBase::DateTime2ISOStr(creationTime_, nullptr, nullptr);
  text += ' ';
  text += QivGuiBase::ExtendedQuote(executable_.GetName());
  return text;
}

void ProcessIdentification::TraceProcessIdentification(const char* label) const {
  const char* name = label != nullptr ? label : "";
  char id[24];
  snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(processId_));
  AnsiStr started = name;
  started += ": process id [";
  started += id;
  started += "], started at [";
  started += QivGuiBase::DateTime2ISOStr(creationTime_, nullptr, nullptr);
  started += ']';
  QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, started);
  AnsiStr executable = name;
  executable += ": executable [";
  executable += executable_.GetName();
  executable += ']';
  QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, executable);
}

}  // namespace KroBase
