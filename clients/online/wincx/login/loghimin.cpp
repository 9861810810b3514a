// The login of a browser extension through the desktop client (QrnUserContext::LogHimIn): the
// confirmed login token and the cookies that came with it go to a window of the native-messaging
// host that asked. Only a window of that host's class gets them: the handle comes with the request,
// and the token must not reach whatever other window the number names.
#include <cstring>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

constexpr unsigned kBXLogin = 102;

// A string member; another type is reported as the value's type error and read as empty.
AnsiStr StringMember(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  if (value == nullptr) return AnsiStr("");
  if (value->GetType() != QivGuiBase::VAL_STR) {
    Trace(kTraceError, QivGuiBase::FmtArgs("LogHimIn: \"%s\" is no string", key));
    return AnsiStr("");
  }
  return value->GetStr();
}

AnsiStr Head(const AnsiStr& text, unsigned length) {
  AnsiStr head;
  head.Append(QivGuiBase::AnsiSubStr(text.GetStr(), length));
  return head;
}

// An unsigned decimal number of 1 to 20 digits that fits 64 bits.
bool ParseHandle(const AnsiStr& text, HWND& window) {
  const unsigned length = text.GetLen();
  if (length == 0 || length > 20) return false;
  unsigned long long value = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return false;
  }
  window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  return true;
}

// A live window of the native-messaging host's class.
bool IsNativeMessagingWindow(HWND window) {
  if (window == nullptr || !IsWindow(window)) return false;
  char16_t name[256] = {};
  const int length = GetClassNameW(window, name, 256);
  if (length <= 0) return false;
  const QivGuiBase::WideStr expected(KroBase::GetBXClassName());
  return QivGuiBase::WideStr(name) == expected;
}

}  // namespace

LRESULT QrnUserContext::LogHimIn(const AnsiStr& text) {
  // The request names a window and the asking party: no secret.
  Trace(kTraceInfo, QivGuiBase::FmtArgs("LogHimIn: request [%s]", text.GetStr()));
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  if (!ValidateToken(credentials_, &transaction, syncContext_, nullptr, true)) return 0;
  const AnsiStr token = credentials_.GetToken();
  if (token.GetLen() == 0) return 0;

  KVMap external;
  for (const AnsiStr& entry : credentials_.GetExternalCookies()) {
    const unsigned equals = entry.Find('=');
    const bool split = equals < entry.GetLen();
    const AnsiStr name = split ? Head(entry, equals) : entry;
    const AnsiStr value = split ? AnsiStr(entry.GetStr() + equals + 1) : AnsiStr("");
    external.SetEntry(name, Val(value));
  }

  AnsiStr source, sourceId;
  if (text.GetLen() != 0 && text.GetStr()[0] == '{') {
    Val request;
    AnsiStr error;
    if (!QivGuiBase::JSON2Val(text, request, error)) {
      Trace(kTraceError, QivGuiBase::FmtArgs("LogHimIn: %s", error.GetStr()));
      return 0;
    }
    if (request.GetType() != QivGuiBase::VAL_DIC) {
      Trace(kTraceError, "LogHimIn: the request is no object");
    } else {
      source = StringMember(request.GetDic(), "src");
      sourceId = StringMember(request.GetDic(), "srcid");
    }
  } else {
    const unsigned bar = text.Find('|');
    if (bar < text.GetLen()) {
      sourceId = Head(text, bar);
      source = AnsiStr(text.GetStr() + bar + 1);
    } else {
      sourceId = text;
    }
  }

  KVMap login;
  login.SetEntry(AnsiStr("srcid"), Val(sourceId));
  login.SetEntry(AnsiStr("domainhref"), Val(workspace_.GetDomainHref()));
  login.SetEntry(AnsiStr("token"), Val(token));
  login.SetEntry(AnsiStr("externaltokens"), Val(external));
  AnsiStr json, error;
  if (!QivGuiBase::Val2JSON(Val(login), json, error, true)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("LogHimIn: %s", error.GetStr()));
    return 0;
  }
  HWND window = nullptr;
  if (ParseHandle(source, window) && IsNativeMessagingWindow(window)) {
    SendCopyData(window, kBXLogin, json, false);
    return 1;
  }
  Trace(kTraceError, QivGuiBase::FmtArgs("LogHimIn: invalid window [%s]", source.GetStr()));
  return 0;
}

}  // namespace CX
