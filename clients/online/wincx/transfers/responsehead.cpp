// The response head and the document result: see responsehead.h.
#include "clients/online/wincx/transfers/responsehead.h"

#include <strings.h>

#include "clients/common/json/jsonwriter.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// Parses the head of an HTTP response into plain fields and turns these, with an HRESULT, into the
// outcome that a caller gets as JSON. InitFromResponse comes first: it settles the status, then
// the error text, and leaves errorDetail empty when neither an error id nor the server's detail
// gave a text. SetFromResponse relies on that emptiness to choose its own wording for certain
// statuses. The Write methods then append to the caller's string; they differ in when retok is
// false and in which file name they show.
constexpr uint64_t kHttpIOEvent = 3000;

bool Is(const AnsiStr& name, const char* wanted) { return strcasecmp(name.GetStr(), wanted) == 0; }

bool IsTrue(const AnsiStr& value) { return strcasecmp(value.GetStr(), "true") == 0; }

AnsiStr Unescaped(const AnsiStr& value) { return QivGuiBase::UnEscapeURL(value); }

AnsiStr Decimal(uint64_t value) { return QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(value)); }

}  // namespace

// Writes value only on success, so a caller's default survives a malformed number. A sign, a
// decimal point or an inner space makes it fail.
bool ParseDecimal(const AnsiStr& text, uint64_t& value) {
  const AnsiStr trimmed = QivGuiBase::CleanStr(text);
  const char* p = trimmed.GetStr();
  if (*p == '\0') return false;
  uint64_t result = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With result at
    // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX, while the digit 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool ParseSignedDecimal(const AnsiStr& text, int64_t& value) {
  const AnsiStr trimmed = QivGuiBase::CleanStr(text);
  const bool negative = trimmed.GetStr()[0] == '-';
  uint64_t magnitude = 0;
  if (!ParseDecimal(AnsiStr(trimmed.GetStr() + (negative ? 1 : 0)), magnitude)) return false;
  // The negative range reaches one further than the positive: 9223372036854775808 is accepted only
  // after a minus sign.
  if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1u : 0u)) return false;
  // The negation is done unsigned, because negating INT64_MIN as a signed number would overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Assigns a fresh object, so a field added later is reset through its initializer in the class.
void WellknownResponseHeaders::Clear() { *this = WellknownResponseHeaders(); }

// Discards the fields of an earlier head, so one object can be reused. When a header is repeated
// the last one wins, and unknown headers are ignored. A first line that does not parse leaves the
// status at 0, which then counts as below 300.
void WellknownResponseHeaders::InitFromResponse(const Monitoring::MonTransaction* transaction, const AnsiStr& head) {
  Clear();
  QivGuiBase::LineIterator lines(head);
  bool first = true;
  while (lines.ToNext()) {
    const AnsiStr& line = lines.GetLine();
    if (first) {
      first = false;
      QivGuiBase::HttpStatusLine statusLine;
      if (statusLine.Parse(line)) {
        status = statusLine.GetStatusCode();
        reason = statusLine.GetReason();
      }
      // Taken before the headers are read, so a later status override does not change it: a 200
      // line overridden to 423 keeps errorFlag false.
      errorFlag = status >= 300;
      continue;
    }
    // Splits at the first colon only, so the value may itself contain colons.
    const char* colon = strchr(line.GetStr(), ':');
    if (colon == nullptr) continue;
    const AnsiStr name = QivGuiBase::CleanStr(AnsiStr(line.GetStr(), static_cast<unsigned>(colon - line.GetStr())));
    const AnsiStr value = QivGuiBase::CleanStr(AnsiStr(colon + 1));
    if (Is(name, "X-HTTP-STATUS-OVERRIDE")) {
      uint64_t code = 0;
      // An override that is not a number, such as 4x3, or that exceeds 32 bits leaves the status
      // of the status line in force.
      if (ParseDecimal(value, code) && code <= UINT32_MAX) status = static_cast<uint32_t>(code);
    } else if (Is(name, "X-QRN-ERRORID")) {
      errorId = Unescaped(value);
    } else if (Is(name, "X-QRN-ERRORDETAIL")) {
      errorDetail = Unescaped(value);
    } else if (Is(name, "X-QRN-WARNINGID")) {
      warningId = Unescaped(value);
    } else if (Is(name, "X-QRN-WARNING")) {
      warning = Unescaped(value);
    } else if (Is(name, "Content-Encoding")) {
      contentEncoded = value.GetLen() > 0;
    } else if (Is(name, "Content-Length")) {
      ParseDecimal(value, contentLength);
    } else if (Is(name, "X-QRN-ENCRYPT")) {
      ParseSignedDecimal(value, encrypt);
    } else if (Is(name, "X-QRN-OBJADDRESS")) {
      objectAddress = Unescaped(value);
    } else if (Is(name, "X-QRN-LASTCHANGED")) {
      lastChanged = Unescaped(value);
    } else if (Is(name, "X-QRN-USERCHANGEDAT")) {
      userChangedAt = Unescaped(value);
    } else if (Is(name, "X-QRN-CONTENTDATE")) {
      contentDate = Unescaped(value);
    } else if (Is(name, "X-QRN-SETFIELDS")) {
      setFields = IsTrue(value);
    } else if (Is(name, "X-QRN-CONFLICTOBJ")) {
      conflictObject = Unescaped(value);
    } else if (Is(name, "X-QRN-CONFLICTOBJ-READONLY")) {
      conflictObjectReadOnly = IsTrue(value);
    } else if (Is(name, "X-QRN-ENFORCENEWOBJECT")) {
      enforceNewObject = IsTrue(value);
    } else if (Is(name, "x-apm-telemetry-syncmark")) {
      syncMark = Unescaped(value);
    }
  }
  // Decided on the status after any override. Below 300 errorText stays empty, even if the head
  // carried an error id or detail.
  if (status < 300) {
    if (transaction != nullptr) transaction->Fire(HttpIOModule(), kHttpIOEvent, reason);
  } else {
    // The text for the error id goes first and also replaces the server's detail; without one the
    // server's detail becomes the error text.
    if (errorText.GetLen() == 0 && errorId.GetLen() > 0) errorText = GetText(errorId, AnsiStr());
    if (errorText.GetLen() > 0) {
      errorDetail = errorText;
    } else {
      errorText = errorDetail;
    }
    // The reason stands alone only from 400 on, so 409 Conflict gives "Conflict", but 302 Found
    // gives "HTTP 302 [Found]" below. errorDetail stays empty in both cases.
    if (errorText.GetLen() == 0 && status >= 400) errorText = reason;
    if (errorText.GetLen() == 0) {
      errorText = AnsiStr("HTTP ") + Decimal(status);
      if (reason.GetLen() > 0) errorText += AnsiStr(" [") + reason + "]";
    }
    if (transaction != nullptr) transaction->Fire(HttpIOModule(), kHttpIOEvent, 0, 16, errorText);
  }
  Dump();
}

void WellknownResponseHeaders::Dump() const {
  if (errorId.GetLen() == 0 && errorText.GetLen() == 0 && warningId.GetLen() == 0 && warning.GetLen() == 0) return;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("WellknownResponseHeaders: status [%u/%s], error [%s/%s], warning [%s/%s]",
                                        status, reason.GetStr(), errorId.GetStr(), errorText.GetStr(),
                                        warningId.GetStr(), warning.GetStr()));
}

// Success drops the text. A failure without a text takes the system's message for the code. The
// HTTP status, the ids and the file names stay as they were.
void DocResult::Set(HRESULT hr, const AnsiStr& text) {
  result = hr;
  if (!FAILED(hr)) {
    kind = kDocResultSuccess;
    message = AnsiStr();
    return;
  }
  kind = kDocResultFailure;
  message = text.GetLen() > 0 ? text : QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr)));
}

// Merges the call's own outcome with the server's. The message is replaced only where the head or
// the status supplies one; otherwise the earlier message stays.
void DocResult::SetFromResponse(HRESULT hr, const WellknownResponseHeaders& headers, const AnsiStr& responseFile) {
  result = hr;
  httpStatus = static_cast<int32_t>(headers.status);
  errorId = headers.errorId;
  warningId = headers.warningId;
  if (headers.errorText.GetLen() > 0 && headers.status >= 300) message = headers.errorText;
  // An empty detail means errorText is at best the reason or the "HTTP n" form, so these statuses
  // get a readable text instead: 404 shows that the document could not be found rather than "Not
  // Found". Others, such as 500, keep errorText.
  if (headers.errorDetail.GetLen() == 0) {
    switch (headers.status) {
      case 302:
      case 401:
      case 407:
      case 409: message = GetText(90, AnsiStr("Authorization failed. Please login again.")); break;
      case 404: message = GetText(360, AnsiStr("The document could not be found.")); break;
      case 412:
      case 423: message = GetText(354, AnsiStr("The document is currently locked.")); break;
      default: break;
    }
  }
  // A transfer that worked can still carry a refusal, so S_OK with a 404 becomes E_FAIL. A code
  // that already failed is kept, as it says more.
  if (headers.status >= 300 && !FAILED(result)) result = E_FAIL;
  if (responseFile.GetLen() > 0) file = responseFile;
  // Must follow the adjustment of result above. A failure outranks a warning, whose text is then
  // not shown.
  if (FAILED(result)) {
    kind = kDocResultFailure;
  } else if (headers.warning.GetLen() == 0) {
    kind = kDocResultSuccess;
  } else {
    kind = kDocResultWarning;
    message = headers.warning;
  }
}

// Keeps the code in result, so with a failing code the writers still report retok false, but under
// the warning caption.
void DocResult::TrapFailure(const AnsiStr& text, HRESULT hr) {
  result = hr;
  kind = kDocResultWarning;
  message = text;
}

AnsiStr DocResult::Caption() const {
  switch (kind) {
    case kDocResultFailure: return GetText(11, AnsiStr("Error"));
    case kDocResultWarning: return GetText(352, AnsiStr("Warning"));
    case kDocResultSuccess: return GetText(12, AnsiStr("Information"));
    default: return AnsiStr();
  }
}

// Looks at the code alone, so a warning on a successful code gives retok true and its text is left
// out. The report file, when there is one, takes the place of the file under both names.
void DocResult::WriteJson(AnsiStr& json) const {
  if (FAILED(result)) {
    CXCommon::AddJsonMember(json, "retok", false);
    CXCommon::AddJsonMember(json, "retcaption", Caption());
    CXCommon::AddJsonMember(json, "retmsg", message);
  } else {
    CXCommon::AddJsonMember(json, "retok", true);
  }
  CXCommon::AddJsonMemberIfSet(json, "httpstatus", static_cast<uint32_t>(httpStatus));
  const AnsiStr& shown = reportFile.GetLen() > 0 ? reportFile : file;
  CXCommon::AddJsonMemberIfSet(json, "filename", shown);
  CXCommon::AddJsonMemberIfSet(json, "file", shown);
}

// Differs from WriteJson only in the name: reportFile is disregarded.
void DocResult::WriteImportJson(AnsiStr& json) const {
  if (FAILED(result)) {
    CXCommon::AddJsonMember(json, "retok", false);
    CXCommon::AddJsonMember(json, "retcaption", Caption());
    CXCommon::AddJsonMember(json, "retmsg", message);
  } else {
    CXCommon::AddJsonMember(json, "retok", true);
  }
  CXCommon::AddJsonMemberIfSet(json, "httpstatus", static_cast<uint32_t>(httpStatus));
  CXCommon::AddJsonMemberIfSet(json, "filename", file);
  CXCommon::AddJsonMemberIfSet(json, "file", file);
}

// A message is enough for retok false here, which is how a warning on a successful operation
// reaches the user. Set clears the message on success and so yields retok true.
void DocResult::WriteFinalJson(AnsiStr& json) const {
  if (FAILED(result) || message.GetLen() > 0) {
    CXCommon::AddJsonMember(json, "retok", false);
    CXCommon::AddJsonMember(json, "retcaption", Caption());
    CXCommon::AddJsonMember(json, "retmsg", message);
  } else {
    CXCommon::AddJsonMember(json, "retok", true);
  }
  CXCommon::AddJsonMemberIfSet(json, "httpstatus", static_cast<uint32_t>(httpStatus));
  CXCommon::AddJsonMemberIfSet(json, "filename", file);
  CXCommon::AddJsonMemberIfSet(json, "file", file);
  CXCommon::AddJsonMember(json, "final", true);
}

}  // namespace CX
