// The user context's side of the exchange between clients on the local network: the messages the
// client UI process forwards (reset, query, acknowledgement, download, introduction) and the sync
// side's look-up before a download.
#include <vector>

#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/lan/lanprotocol.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"

namespace CX {
namespace {

uint32_t SyncModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

constexpr uint32_t kLanEvent = 1102;  // "CX| LAN|"

// The fields of one LAN message and the buffer they came in.
struct LanMessage {
  explicit LanMessage(const AnsiStr& text) : buffer(SharedBufferPathOf(text)) {}
  ZorelSharedBuffer buffer;
  KVMap fields;
  AnsiStr rest;
  AnsiStr Field(const char* name) const { return LanField(fields, name); }
};

// Steps every handler but the reset shares: the buffer's first argument, a "selfaddr" among the
// local addresses, an engine, and the event that names the message (never its token).
HRESULT OpenLanMessage(QrnUserContext& cx, const AnsiStr& text, LanMessage& message, const char* name,
                       std::vector<const char*> named) {
  if (FAILED(ResolveSharedBufferArgument(message.rest, message.buffer, text))) return E_FAIL;
  if (!NextJsonArgument(message.rest, message.fields)) return E_FAIL;
  if (!cx.GetLanPeers().IsLocalAddress(message.Field("selfaddr")) || cx.GetSyncEngine() == nullptr) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][LAN] %s refused: not a local address or no engine", name));
    return E_FAIL;
  }
  AnsiStr event = AnsiStr("|") + name + "|";
  for (const char* field : named) event += message.Field(field) + "|";
  Monitoring::MonTransaction transaction(cx.GetMonitoringNumber(), cx.GetWsContext(), nullptr);
  transaction.Fire(SyncModule(), kLanEvent, event);
  return S_OK;
}

// The client UI process's window, found anew for each look-up.
class UIQuerySender final : public ILanQuerySender {
 public:
  bool HasWindow() override {
    invoker_.SetUITarget();
    window_ = invoker_.GetTargetWindow();
    return window_ != nullptr;
  }
  long long SendQuery(const AnsiStr& text) override { return SendCopyData(window_, 1221, text, false); }

 private:
  ZorelInvoker invoker_;
  HWND window_ = nullptr;
};

}  // namespace

HRESULT QrnUserContextSync::FindLanPeers(const AnsiStr& wsid, const AnsiStr& date, const AnsiStr& secret,
                                         AnsiStr& url, AnsiStr& token, DWORD& elapsed) {
  UIQuerySender sender;
  return cx_.GetLanPeers().Find(wsid, date, secret, url, token, elapsed, sender);
}

HRESULT QrnUserContext::LanGet(const Monitoring::MonTransaction& transaction, const AnsiStr& url, KVMap& headers) {
  // With a status asked for, the GET takes the server-request pattern, whose fallback client reaches a
  // peer over libcurl without checking its own certificate; the plain form's URL moniker would check
  // it (and prompt) when libcurl is off.
  AnsiStr response;
  LONG status = 0;
  const HRESULT hr = HttpGetText(response, transaction, url, headers, &status, nullptr, nullptr);
  if (FAILED(hr))
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][LAN] GET %s failed [%08X] status %d", url.GetStr(),
                                          static_cast<unsigned>(hr), static_cast<int>(status)));
  return hr;
}

HRESULT QrnUserContext::LanReset(const AnsiStr& text) {
  ZorelSharedBuffer buffer(SharedBufferPathOf(text));
  AnsiStr rest;
  if (FAILED(ResolveSharedBufferArgument(rest, buffer, text))) return E_FAIL;
  AnsiStr port;
  std::vector<AnsiStr> addresses;
  KVMap fields;
  if (NextJsonArgument(rest, fields)) {
    port = LanField(fields, "port");
    while (rest.GetLen() > 0) {
      const unsigned before = rest.GetLen();
      KVMap one;
      const bool taken = NextJsonArgument(rest, one);
      if (taken) {
        const AnsiStr address = LanField(one, "addr");
        // An empty address would let a message without "selfaddr" pass as local.
        if (address.GetLen() > 0) addresses.push_back(address);
      }
      if (rest.GetLen() == before) break;
    }
  }
  lanPeers_.Reset(addresses, port);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][LAN] reset port [%s], %u addresses", port.GetStr(),
                                        static_cast<unsigned>(addresses.size())));
  // The UI process takes 0 for this message in every case.
  return E_FAIL;
}

HRESULT QrnUserContext::LanDocQry(const AnsiStr& text) {
  LanMessage message(text);
  if (FAILED(OpenLanMessage(*this, text, message, "DocQry", {"wsid", "date", "addr", "selfaddr"}))) return E_FAIL;
  const AnsiStr wsid = message.Field("wsid"), date = message.Field("date");
  const AnsiStr addr = message.Field("addr"), self = message.Field("selfaddr");
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  AnsiStr secret;
  if (FAILED(syncEngine_->GetPathInfoShort(&transaction, wsid, date, secret))) return E_FAIL;
  KVMap headers;
  headers.Set(AnsiStr("X-QRN-LANTOKEN"),
              QivGuiBase::Val(MakeLanToken(LanTokenUse::Ack, secret, wsid, date, addr, self)));
  headers.Set(AnsiStr("X-QRN-LANVERSION"), QivGuiBase::Val(AnsiStr(kLanVersion)));
  return LanGet(transaction, MakeLanPeerUrl(addr, lanPeers_.GetPort(), "ack", wsid, date), headers);
}

HRESULT QrnUserContext::LanDocAck(const AnsiStr& text) {
  LanMessage message(text);
  if (FAILED(OpenLanMessage(*this, text, message, "DocAck", {"wsid", "date", "addr", "selfaddr"}))) return E_FAIL;
  return lanPeers_.AcceptAnswer(message.Field("wsid"), message.Field("date"), message.Field("token"),
                                message.Field("addr"), message.Field("selfaddr"));
}

HRESULT QrnUserContext::LanDocGet(const AnsiStr& text) {
  LanMessage message(text);
  if (FAILED(OpenLanMessage(*this, text, message, "DocGet", {"wsid", "date", "addr", "selfaddr"}))) return E_FAIL;
  const AnsiStr wsid = message.Field("wsid"), date = message.Field("date");
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  AnsiStr secret, path;
  bool setFields = false;
  if (FAILED(syncEngine_->GetPathInfo(&transaction, wsid, date, secret, setFields, path))) return E_FAIL;
  const AnsiStr expected =
      MakeLanToken(LanTokenUse::Get, secret, wsid, date, message.Field("addr"), message.Field("selfaddr"));
  if (!LanTokenMatches(expected, message.Field("token"))) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][LAN] DocGet of [%s] refused: wrong token", wsid.GetStr()));
    return E_UNEXPECTED;
  }
  KVMap headers;
  headers.Set(AnsiStr("X-QRN-CONTENTDATE"), QivGuiBase::Val(date));
  headers.Set(AnsiStr("ETag"), QivGuiBase::Val(MakeLanETag(wsid, date)));
  if (setFields) headers.Set(AnsiStr("X-QRN-SETFIELDS"), QivGuiBase::Val(AnsiStr("true")));
  KVMap answer;
  answer.Set(AnsiStr("responseheaders"), QivGuiBase::Val(headers));
  answer.Set(AnsiStr("responsefile"), QivGuiBase::Val(path));
  AnsiStr argument;
  AppendCommandLineValue(argument, QivGuiBase::Val(answer));
  return WriteSharedBufferArgument(message.buffer, argument);
}

HRESULT QrnUserContext::LanWhoIAm(const AnsiStr& text) {
  LanMessage message(text);
  if (FAILED(OpenLanMessage(*this, text, message, "WhoIAm", {"peer", "date", "addr", "selfaddr", "clientid"})))
    return E_FAIL;
  KVMap headers;
  headers.Set(AnsiStr("X-QRN-LANVERSION"), QivGuiBase::Val(AnsiStr(kLanVersion)));
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  return LanGet(transaction,
                MakeLanPeerUrl(message.Field("addr"), lanPeers_.GetPort(), "iam", message.Field("peer"),
                               message.Field("date"), message.Field("clientid")),
                headers);
}

}  // namespace CX
