// The standard request headers: see standardheaders.h.
#include "clients/common/http/request/engine/standardheaders.h"

#include <cctype>
#include <string>

#include "clients/common/http/request/session/texts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "qiv/gui/base/system/app.h"

namespace CXHttp {
namespace {

AnsiStr OptionUrl() {
  AnsiStr url = QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr(""));
  // One list element "-url VALUE" keeps the blank before the value.
  if (url.GetLen() > 0 && url[0u] == ' ') url = AnsiStr(url.GetStr() + 1);
  return url;
}

}  // namespace

bool IsLoginHeaderName(const AnsiStr& name) {
  for (const char* login : {"Authorization", "X-QRN-USEFBAUTH", "X-QRN-AUTHZTOKEN", "Cookie"}) {
    const char* a = name.GetStr();
    const char* b = login;
    while (*a != 0 && *b != 0 && std::tolower(static_cast<unsigned char>(*a)) == std::tolower(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (*a == 0 && *b == 0 && name.GetLen() == static_cast<unsigned>(b - login)) return true;
  }
  return false;
}

KVMap WithoutLoginHeaders(const KVMap& headers) {
  KVMap out;
  QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i)
    if (!IsLoginHeaderName(keys[static_cast<int>(i)])) out.Set(keys[static_cast<int>(i)], values[static_cast<int>(i)]);
  return out;
}

AnsiStr GetDefaultRequestHeaders(bool omitUserAgent) {
  AnsiStr text;
  if (!omitUserAgent) text += MakeHeaderLine(AnsiStr("User-Agent"), ClientDescription());
  text += MakeHeaderLine(AnsiStr("QrnMAC"), ClientMACAddress());
  const AnsiStr url = OptionUrl();
  text += MakeHeaderLine(AnsiStr("Referer"), url);
  if (url.GetLen() > 0) text += MakeHeaderLine(AnsiStr("Origin"), KroBase::MakeOriginUri(url));
  return text;
}

void AddTelemetryContextHeader(const Monitoring::MonTransaction* transaction, KVMap& headers) {
  if (transaction == nullptr) return;
  const AnsiStr context = transaction->Fork();
  if (context.GetLen() > 0) headers.Set(AnsiStr("x-apm-telemetry-context"), QivGuiBase::Val(context));
}

KVMap& AddStandardRequestHeaders(KVMap& out, const Monitoring::MonTransaction* transaction, HttpRequest* request,
                                 const KVMap& headers, const KVMap& extra) {
  return AddStandardRequestHeaders(out, transaction, request, headers, extra, false);
}

KVMap& AddStandardRequestHeaders(KVMap& out, const Monitoring::MonTransaction* transaction, HttpRequest* request,
                                 const KVMap& headers, const KVMap& extra, bool otherOrigin) {
  out = headers;
  out.Set(AnsiStr("X-QRN-TZ"), QivGuiBase::Val(AnsiStr("0")));
  AddTelemetryContextHeader(transaction, out);
  const bool peer = out.Has(AnsiStr("X-QRN-LANVERSION"));
  if (request != nullptr && peer) {
    // A peer client on the local network: no proxy, and its certificate is its own.
    request->SetProxySelection(false);
    request->SetProxies(HttpRequestProxyList());
    request->SetVerifyHost(false);
    request->SetVerifyPeer(false);
  }
  // A peer that nobody verified, or any host outside the user's domain, gets no login of the user:
  // no login headers, no shared cookies.
  const bool withoutLogin = peer || otherOrigin;
  if (request != nullptr && withoutLogin) request->SetShareAttachment(false);
  QivGuiBase::Array<AnsiStr> keys = extra.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = extra.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) out.Set(keys[static_cast<int>(i)], values[static_cast<int>(i)]);
  if (withoutLogin) out = WithoutLoginHeaders(out);
  if (request != nullptr) request->SetTraceMode(1);
  return out;
}

namespace {

// scheme://host:port of an absolute URL in lower case with the scheme's default port; empty when
// the text is no absolute URL.
std::string OriginOf(const AnsiStr& url) {
  const std::string text(url.GetStr(), url.GetLen());
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return std::string();
  std::string scheme = text.substr(0, colon);
  const size_t start = colon + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The port follows the last colon after an IPv6 literal's bracket.
  const size_t bracket = authority.rfind(']');
  const size_t portColon = authority.rfind(':');
  std::string host = authority, port;
  if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  if (host.empty()) return std::string();
  return scheme + "://" + host + ":" + port;
}

}  // namespace

bool IsSameOrigin(const AnsiStr& url, const AnsiStr& base) {
  if (base.GetLen() == 0) return true;
  const std::string origin = OriginOf(url);
  return !origin.empty() && origin == OriginOf(base);
}

KVMap& MakeRequestHeaders(KVMap& out, LoginHeaderSource* login) {
  AnsiStr text = GetDefaultRequestHeaders(true);
  if (login != nullptr) text += login->GetRequestHeaders();
  out = KVMap();
  const std::string all(text.GetStr(), text.GetLen());
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    size_t valueAt = colon + 1;
    while (valueAt < line.size() && line[valueAt] == ' ') ++valueAt;
    out.Set(AnsiStr(line.c_str(), static_cast<unsigned>(colon)),
            QivGuiBase::Val(AnsiStr(line.c_str() + valueAt, static_cast<unsigned>(line.size() - valueAt))));
  }
  return out;
}

}  // namespace CXHttp
