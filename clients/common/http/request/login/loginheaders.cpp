// The login code's header texts: see loginheaders.h.
#include "clients/common/http/request/login/loginheaders.h"

#include <string>

#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace CXHttp {
namespace {

AnsiStr Ansi(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

}  // namespace

AnsiStr MakeBasicCredentials(const AnsiStr& user, const AnsiStr& password) {
  if (user.GetLen() == 0 || password.GetLen() == 0) return AnsiStr();
  std::string joined(user.GetStr(), user.GetLen());
  joined += ':';
  joined.append(password.GetStr(), password.GetLen());
  return QivGuiBase::Binary2B64Str(joined.data(), static_cast<unsigned>(joined.size()));
}

AnsiStr MakeAuthorizationValue(const AnsiStr& scheme, const AnsiStr& credentials) {
  if (scheme.GetLen() == 0 || credentials.GetLen() == 0) return AnsiStr();
  AnsiStr value = scheme;
  value += " ";
  value += credentials;
  return value;
}

KVMap ParseHeaderLines(const AnsiStr& text) {
  KVMap headers;
  const std::string all(text.GetStr(), text.GetLen());
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
      size_t valueAt = colon + 1;
      if (valueAt < line.size() && line[valueAt] == ' ') ++valueAt;
      value = line.substr(valueAt);
    }
    headers.Set(Ansi(name), QivGuiBase::Val(Ansi(value)));
  }
  return headers;
}

HRESULT ApplyHeaderLines(QivOssHttpCli::HttpClient& client, const AnsiStr& text) {
  HRESULT result = S_FALSE;
  const std::string all(text.GetStr(), text.GetLen());
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find_first_of("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = end + ((end + 1 < all.size() && all[end] == '\r' && all[end + 1] == '\n') ? 2 : 1);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const AnsiStr name = QivGuiBase::CleanStr(Ansi(line.substr(0, colon)));
    const AnsiStr value = QivGuiBase::CleanStr(Ansi(line.substr(colon + 1)));
    if (name.GetLen() == 0 || value.GetLen() == 0) continue;
    result = client.SetRequestHeader(name, value);
    if (FAILED(result)) return result;
  }
  return result;
}

}  // namespace CXHttp
