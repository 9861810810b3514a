// Small shared operations of the desktop client: see cxhelpers.h.
#include "clients/online/wincx/base/cxhelpers.h"

#include <cstring>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/members.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/scope/kt/scope.h"
#include "plat/clipboard.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/wininet.h"
#include "plat/winuser.h"

namespace CX {
namespace {

constexpr const char* kClipboardFormatNames[kClipboardFormatCount] = {
    "x-quendrix-zorel/domainhref", "x-quendrix-zorel/objlist", "x-quendrix-zorel/userid",
    "Preferred DropEffect",        "Logical Performed DropEffect", "Paste Succeeded",
    "Performed DropEffect",        "DropDescription",          "TargetCLSID"};

UINT clipboardFormats[kClipboardFormatCount] = {};

}  // namespace

namespace Tools {

HRESULT GetIECookie(const char* tag, const QivGuiBase::UriReference& url, const WideStr& name, WideStr* value) {
  AnsiStr text = url.GetScheme() + "://" + url.GetAuthority() + url.GetPath();
  if (url.Query().IsPresent()) text += AnsiStr("?") + url.GetQuery();
  const WideStr address(text);
  const AnsiStr host = url.Host().GetValue();
  const AnsiStr cookie(name);
  std::u16string buffer(1025, u'\0');
  DWORD size = 1025;
  BOOL found = InternetGetCookieExW(address.GetStr(), name.GetStr(), buffer.data(), &size, INTERNET_COOKIE_HTTPONLY,
                                    nullptr);
  if (!found && GetLastError() == ERROR_INSUFFICIENT_BUFFER && value != nullptr) {
    buffer.assign(size, u'\0');
    found = InternetGetCookieExW(address.GetStr(), name.GetStr(), buffer.data(), &size, INTERNET_COOKIE_HTTPONLY,
                                 nullptr);
  }
  if (!found) {
    const DWORD error = GetLastError();
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|CC|%s|%s| token [%s] not in cookie store (%u)", host.GetStr(),
                                          tag != nullptr ? tag : "", cookie.GetStr(), static_cast<unsigned>(error)));
    return KroBase::HrFromSystem(error);
  }
  if (value != nullptr) {
    *value = WideStr(buffer.c_str());
    LogIECookie(tag, host, name, *value);
  } else {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|CC|%s|%s| token [%s] found in cookie store", host.GetStr(),
                                          tag != nullptr ? tag : "", cookie.GetStr()));
  }
  return S_OK;
}

void LogIECookie(const char* tag, const AnsiStr& host, const WideStr& name, const WideStr& value) {
  // Every cookie is traced by its length: which ones carry a session token is the server's choice.
  LogCookieMark(host, tag, AnsiStr(name), value.GetLen());
}

void LogCookieMark(const AnsiStr& host, const char* mark, const AnsiStr& name, size_t length) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|CC|%s|%s| token [%s] has length %u", host.GetStr(), mark != nullptr ? mark : "",
                                        name.GetStr(), static_cast<unsigned>(length)));
}

}  // namespace Tools

QivGuiBase::Val JsonParse(const AnsiStr& text) {
  QivGuiBase::Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(text, value, error)) {
    QivGuiBase::SetErrorMessage(error);
    return QivGuiBase::Val();
  }
  return value;
}

bool CheckTickElapsed(DWORD last, DWORD& out, CxLock& lock) {
  if (last != 0 && static_cast<DWORD>(GetTickCount() - last) < 1001) return false;
  CxLockHold hold(lock);
  out = GetTickCount();
  return true;
}

LanPeer::LanPeer(const AnsiStr& w, const AnsiStr& d, const AnsiStr& s)
    : tick(GetTickCount()), wsid(w), date(d), secret(s) {}

void LanPeer::Clear() {
  tick = 0;
  wsid = AnsiStr();
  date = AnsiStr();
  secret = AnsiStr();
  holder = AnsiStr();
  own = AnsiStr();
}

// Spelled out rather than left to member initializers: a block may be built in reused memory.
SyncCounters::SyncCounters()
    : subjectNumber(0), subjectFirst(0), subjectSecond(0), flag(false), number(0), counters{}, operationKind(0) {}

SyncCounters::~SyncCounters() = default;

AnsiStr UniqueNameSuffix(unsigned number) { return QivGuiBase::FmtArgs(" [%u]", number); }

DWORD WINAPI AllowRunQuestion(void* parameter) {
  auto* question = static_cast<AllowRunQuestionData*>(parameter);
  const WideStr text(question->text);
  const WideStr caption{AnsiStr(scope_dispname_full)};
  const int answer = MessageBoxW(nullptr, text.GetStr(), caption.GetStr(), MB_TOPMOST | MB_ICONQUESTION | MB_YESNO);
  if (answer == IDYES) {
    QivGuiBase::Registry key{AnsiStr(kProcessParametersKey)};
    key.Append(question->programId);
    if (key.Write(AnsiStr(""), AnsiStr("AllowRun"), 1u, false))
      QivGuiBase::ReportEventA(AnsiStr("THIRDPARTY"), 6,
                               QivGuiBase::FmtArgs("Third party id [%s] added to white list",
                                                   question->programId.GetStr()),
                               QivGuiBase::ReportEventInformation, QivGuiBase::ReportCategoryApplication);
  } else {
    QivGuiBase::ReportEventA(AnsiStr("THIRDPARTY"), 7,
                             QivGuiBase::FmtArgs("Third party id [%s] not allowed by default",
                                                 question->programId.GetStr()),
                             QivGuiBase::ReportEventWarning, QivGuiBase::ReportCategoryApplication);
  }
  delete question;
  return 0;
}

const char* ClipboardFormatName(unsigned index) {
  return index < kClipboardFormatCount ? kClipboardFormatNames[index] : "";
}

AnsiStr AppendCleanNameSegment(const AnsiStr& first, const AnsiStr& second, const char* separator) {
  AnsiStr result = QivGuiBase::CleanStrPunct(first);
  if (result.GetLen() > 0) result += ".";
  if (second.GetLen() > 0) {
    if (result.GetLen() > 0) result += separator;
    result += second;
  }
  return result;
}

bool RegisterClipboardFormats() {
  bool all = true;
  for (unsigned i = 0; i < kClipboardFormatCount; ++i) {
    const WideStr name{AnsiStr(kClipboardFormatNames[i])};
    clipboardFormats[i] = RegisterClipboardFormatW(name.GetStr());
    if (clipboardFormats[i] == 0) all = false;
  }
  return all;
}

UINT GetClipboardFormat(unsigned index) { return index < kClipboardFormatCount ? clipboardFormats[index] : 0; }

}  // namespace CX
