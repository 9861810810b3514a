// The coded messages of the desktop client at the host windows, each turned into a message for the
// browser, and the registration of a tab: see nmhost.h.
#include "clients/common/invoke/replyparts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/nmhost/host/nmhost.h"
#include "plat/com.h"
#include "plat/error.h"

namespace NM {

using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

constexpr const char kBroadcastType[] = "com.quendrix.nm.broadcast";
constexpr const char kCallbackType[] = "com.quendrix.nm.callback";

AnsiStr BoundText(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return AnsiStr("");
  return value->GetStr();
}

// The text before and after its first "|"; false without one.
bool SplitAtBar(const AnsiStr& text, AnsiStr& head, AnsiStr& tail) {
  const unsigned bar = text.Find('|');
  if (bar >= text.GetLen()) return false;
  head = text.GetHead(bar);
  tail = text.GetTail(bar + 1);
  return true;
}

}  // namespace

bool NMHost::WriteValue(const Val& message) {
  AnsiStr text, error;
  if (!QivGuiBase::Val2JSON(message, text, error, true)) return false;
  link_->Write(text);
  return true;
}

Array<Val> NMHost::TabsOf(const NMHostWindowRecord& record) const {
  Array<Val> ids;
  const std::vector<std::string>* tabs = GetTabs(std::string(record.key.GetStr(), record.key.GetLen()));
  if (record.key.GetLen() == 0 || tabs == nullptr) return ids;
  for (const std::string& id : *tabs) ids.Append(Val(AnsiStr(id.c_str(), static_cast<unsigned>(id.size()))));
  return ids;
}

HRESULT NMHost::OnCopyData(NMHostWindowRecord* record, uint32_t code, const AnsiStr& text) {
  if (record == nullptr) return E_FAIL;
  switch (code) {
    case kRegisterTabCode: return RegisterTab(text);
    case KroBase::kBX_BroadcastEvent: return BroadcastEvent(*record, text);
    case KroBase::kBX_ExecJS: return ExecJS(*record, text);
    case KroBase::kBX_Login: return Login(text);
    case KroBase::kBX_MsgRecv:
    case KroBase::kBX_MsgRecvFork: return PassReply(text);
    case KroBase::kBX_ExecJSCallback: return ExecJSCallback(text);
    case KroBase::kBX_IsValid: return IsRegisteredTab(text) ? S_OK : S_FALSE;
    default: return E_NOTIMPL;
  }
}

HRESULT NMHost::BroadcastEvent(const NMHostWindowRecord& record, const AnsiStr& text) {
  AnsiStr name, json;
  if (!SplitAtBar(text, name, json)) return E_FAIL;
  Val data;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(json, data, error)) return E_FAIL;
  const Array<Val> ids = TabsOf(record);
  if (ids.GetCount() == 0) return E_FAIL;
  KVMap message;
  message.Set(AnsiStr("method"), Val(name));
  message.Set(AnsiStr("type"), Val(kBroadcastType));
  message.Set(AnsiStr("srcids"), Val(ids));
  message.Set(AnsiStr("outdata"), data);
  message.Set(AnsiStr("faildata"), Val());
  return WriteValue(Val(message)) ? S_OK : E_FAIL;
}

HRESULT NMHost::ExecJS(const NMHostWindowRecord& record, const AnsiStr& text) {
  const Array<Val> ids = TabsOf(record);
  if (ids.GetCount() == 0) return E_FAIL;
  KVMap message;
  message.Set(AnsiStr("method"), Val("ExecJS"));
  message.Set(AnsiStr("type"), Val(kBroadcastType));
  message.Set(AnsiStr("srcids"), Val(ids));
  message.Set(AnsiStr("outdata"), Val(text));
  message.Set(AnsiStr("faildata"), Val());
  return WriteValue(Val(message)) ? S_OK : E_FAIL;
}

HRESULT NMHost::Login(const AnsiStr& text) {
  Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(text, value, error) || value.GetType() != QivGuiBase::VAL_DIC) return E_FAIL;
  const KVMap received = value.GetDic();
  const AnsiStr srcid = BoundText(received, "srcid");
  if (srcid.GetLen() == 0 || BoundText(received, "domainhref").GetLen() == 0 || BoundText(received, "token").GetLen() == 0)
    return E_FAIL;
  KVMap message;
  message.Set(AnsiStr("method"), Val("Login"));
  message.Set(AnsiStr("srcid"), Val(srcid));
  message.Set(AnsiStr("type"), Val(kCallbackType));
  message.Set(AnsiStr("outdata"), value);
  message.Set(AnsiStr("faildata"), Val());
  return WriteValue(Val(message)) ? S_OK : E_FAIL;
}

HRESULT NMHost::PassReply(const AnsiStr& text) {
  if (text.GetLen() <= kMaxBrowserMessage) {
    link_->Write(text);
    return S_OK;
  }
  // Nothing above the browser's limit goes out, JSON or not: a text that does not read keeps the
  // failure's names empty.
  Val value;
  AnsiStr error;
  KVMap reply;
  if (QivGuiBase::JSON2Val(text, value, error) && value.GetType() == QivGuiBase::VAL_DIC) reply = value.GetDic();
  KVMap failure;
  failure.Set(AnsiStr("code"), Val(518402));
  failure.Set(AnsiStr("cause"), Val(QivGuiBase::FmtArgs("Message from native messaging host to browser exceeds %llu bytes "
                                                         "(Message size: %llu bytes)",
                                                         static_cast<unsigned long long>(kMaxBrowserMessage),
                                                         static_cast<unsigned long long>(text.GetLen()))));
  KVMap message;
  message.Set(AnsiStr("method"), Val(BoundText(reply, "method")));
  message.Set(AnsiStr("callid"), Val(BoundText(reply, "callid")));
  message.Set(AnsiStr("srcid"), Val(BoundText(reply, "srcid")));
  message.Set(AnsiStr("outdata"), Val());
  message.Set(AnsiStr("faildata"), Val(failure));
  WriteValue(Val(message));
  return S_OK;
}

HRESULT NMHost::ExecJSCallback(const AnsiStr& text) {
  AnsiStr srcid, payload;
  if (!SplitAtBar(text, srcid, payload) || srcid.GetLen() == 0) return E_FAIL;
  KVMap message;
  message.Set(AnsiStr("method"), Val("ExecJS"));
  message.Set(AnsiStr("type"), Val(kCallbackType));
  message.Set(AnsiStr("srcid"), Val(srcid));
  message.Set(AnsiStr("outdata"), Val(payload));
  AnsiStr single, error;
  if (!QivGuiBase::Val2JSON(Val(message), single, error, true)) return E_FAIL;
  if (single.GetLen() <= kMaxBrowserMessage) {
    link_->Write(single);
    return S_OK;
  }
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return E_FAIL;
  // The data is the payload's JSON string literal, quotes and escapes included.
  AnsiStr data;
  if (!QivGuiBase::QuoteEscapeJSON(payload.GetStr(), data, &error, false)) return E_FAIL;
  CX::MsgSendMultipart parts(AnsiStr("ExecJS"), AnsiStr(""), QivGuiBase::GUID2Str(guid, true), AnsiStr(kCallbackType), srcid, true,
                             single.GetLen(), data);
  if (!parts.Prepare()) return E_FAIL;
  for (uint32_t i = 0; i < parts.GetPartCount(); ++i) {
    AnsiStr part;
    if (!parts.MakePart(i, part)) break;
    link_->Write(part);
  }
  return S_OK;
}

}  // namespace NM
