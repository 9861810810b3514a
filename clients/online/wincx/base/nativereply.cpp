// The reply to a native call: see nativereply.h.
#include "clients/online/wincx/base/nativereply.h"

#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/logs/cxtrace.h"
#include "qiv/gui/base/values/intparse.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

bool IsSet(const Val& value) { return value.GetType() != QivGuiBase::VAL_NIL; }

}  // namespace

AnsiStr RequestText(const KVMap& request, const char* key) {
  const Val* value = request.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return AnsiStr("");
  return value->GetStr();
}

KVMap MakeFailData(const KVMap& request, const AnsiStr& cause) {
  KVMap map;
  map.SetEntry(AnsiStr("code"), Val(1010));
  map.SetEntry(AnsiStr("cause"), Val(cause));
  map.SetEntry(AnsiStr("request"), Val(request));
  return map;
}

KVMap MakeFailDataFromHr(const KVMap& request, HRESULT hr) { return MakeFailData(request, KroBase::GetCleanErrorMessage(hr, '.')); }

KVMap MakeNoCredentialsFailData(const KVMap& request, bool cloud) {
  KVMap map;
  map.SetEntry(AnsiStr("code"), Val(cloud ? 2031 : 2032));
  map.SetEntry(AnsiStr("request"), Val(request));
  return map;
}

void SendReplyText(const AnsiStr& text, const AnsiStr& src, const AnsiStr& domain, const AnsiStr& user, bool fork) {
  if (src.GetLen() != 0) {
    uint64_t number = 0;
    if (QivGuiBase::Str2UHyper(src.GetStr(), nullptr, &number, false, 20) != 0) return;
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(number));
    if (number == 0 || !IsWindow(window)) return;
    SendCopyData(window, fork ? KroBase::kBX_MsgRecvFork : KroBase::kBX_MsgRecv, text, false);
    return;
  }
  KroBase::RunActionInMatchingWindows(KroBase::kBX_MsgRecv, domain, user, QivGuiBase::WideStr(KroBase::GetBXClassName()), text);
}

bool MarshalResults(const KVMap& request, const Val& outdata, const Val& faildata) {
  const AnsiStr src = RequestText(request, "src");
  const AnsiStr srcId = RequestText(request, "srcid");
  const AnsiStr method = RequestText(request, "method");
  const AnsiStr callId = RequestText(request, "callid");
  AnsiStr domain = RequestText(request, "domainhref");
  if (domain.GetLen() != 0) domain = KroBase::TerminateUrl(domain);
  const AnsiStr user = RequestText(request, "userid");
  const bool fork = method == "QueryDeviceTokenAuthSession";

  KVMap reply;
  reply.SetEntry(AnsiStr("method"), Val(method));
  reply.SetEntry(AnsiStr("callid"), Val(callId));
  reply.SetEntry(AnsiStr("srcid"), Val(srcId));
  reply.SetEntry(AnsiStr("outdata"), outdata);
  reply.SetEntry(AnsiStr("faildata"), faildata);
  if (fork) reply.SetEntry(AnsiStr("fork"), Val(true));

  AnsiStr text, error;
  int status = 0;
  if (!QivGuiBase::Val2JSON(Val(reply), text, error, true)) {
    status = 2004;
  } else if (text.GetLen() <= kMaxMessageSize) {
    SendReplyText(text, src, domain, user, fork);
  } else {
    const bool isOut = IsSet(outdata);
    AnsiStr data;
    if (!QivGuiBase::Val2JSON(isOut ? outdata : faildata, data, error, true)) {
      status = 2004;
    } else {
      MsgSendMultipart parts(method, callId, AnsiStr(""), AnsiStr(""), srcId, isOut, text.GetLen(), data);
      if (parts.Prepare()) {
        for (uint32_t i = 0; i < parts.GetPartCount(); ++i) {
          AnsiStr part;
          if (!parts.MakePart(i, part)) break;
          SendReplyText(part, src, domain, user, false);
        }
      }
      status = parts.GetStatus();
      if (status != 0) error = parts.GetError();
    }
  }
  if (status != 0) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|METH|return from|%s|failed to marshal results|%s|", method.GetStr(), error.GetStr()));
    return false;
  }
  return true;
}

AnsiStr NativeReplyContext::GetRequest() const { return QivGuiBase::Val2JSONStr(Val(request_), true); }

}  // namespace CX
