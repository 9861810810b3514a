// The client object, its HTTP operations over the lent transport, the product server's addresses and
// the error texts.
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"

#include <cstdarg>

#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::FmtArgs;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// Adds a slash just where the address lacks one, so a base with or without a final slash gives the
// same result. The segment is escaped, while the address it is added to stays as it was.
void AppendSegment(AnsiStr& url, const AnsiStr& segment) {
  if (!url.HasSuffix('/')) url += "/";
  url += QivGuiBase::EscapeURL(segment);
}

}  // namespace

// The four fields describe one room's key and are reset together, so that no key stays paired with
// the certificate of another room.
void CryptClient::RoomKey::Clear() {
  room = AnsiStr();
  wrappedKey = AnsiStr();
  certificate.Clear();
  privateKey.Clear();
}

// The client holds its own reference on the transport until the destructor releases it. A null
// transport is accepted, and HttpRequest then fails with "No HTTP service". The key-server list
// starts empty, so key-server work needs SetKeyServer first.
CryptClient::CryptClient(ICryptClientHttp* transport, const AnsiStr& baseUrl, const AnsiStr& user, const AnsiStr& object)
    : transport(transport), baseUrl(baseUrl), user(user), object(object), keyServers(Array<Val>()) {
  if (transport != nullptr) transport->AddRef();
}

CryptClient::~CryptClient() {
  if (transport != nullptr) transport->Release();
}

// Replaces the whole list object, so its position and current key server are replaced along with
// the addresses.
void CryptClient::SetKeyServer(const Array<Val>& urls) { keyServers = KeyServerList(urls); }

bool CryptClient::SignHash(const QivGuiBase::BlobConst&, QivGuiBase::Blob&) {
  // The signing by key handle on the key servers comes with the key-handle requests.
  CryptTrace(4, AnsiStr("[CryptClient][WAIT] SignHash: signing by the integrity key is not available yet"));
  SetErrorMessage("Signing by the integrity key is not available");
  QivGuiBase::SetErrorMessage(errorMessage);
  return false;
}

// The GET and POST helpers below all end here, so the error text and the stored headers are set in
// one place. A missing transport, a failed send and a status other than 200 are failures; even a
// 204 gives "HTTP 204".
bool CryptClient::HttpRequest(const AnsiStr& method, const AnsiStr& url, const KVMap& headers, const AnsiStr& body,
                              ICryptClientHttp::Response& response) {
  if (transport == nullptr) {
    SetHttpError(method, url, AnsiStr("No HTTP service"));
    return false;
  }
  const HRESULT result = transport->SendRequest(method, url, headers, body, response);
  if (FAILED(result)) {
    SetHttpError(method, url, response.errorText);
    return false;
  }
  if (response.status != 200) {
    SetHttpError(method, url, FmtArgs("HTTP %u", static_cast<unsigned>(response.status)));
    return false;
  }
  CryptTrace(1, FmtArgs("CryptClient::HttpRequest: %s %s", method.GetStr(), url.GetStr()));
  // Header names have no fixed case in HTTP. Storing them in lower case lets readers such as the
  // audit log's type check use one spelling.
  KVMap fields;
  Array<AnsiStr> names = response.headerFields.GetKeys();
  Array<Val> values = response.headerFields.GetValues();
  for (unsigned i = 0; i < names.GetCount(); ++i) {
    AnsiStr name = names.Get(static_cast<int>(i));
    name.ToLower();
    fields.Set(name, values.Get(static_cast<int>(i)));
  }
  // Replaced as a whole and on success alone. After a failed request the headers of the last good
  // answer are still here, so read them right after a call that returned true.
  responseHeaders = fields;
  return true;
}

bool CryptClient::HttpGetText(const AnsiStr& url, const KVMap& headers, AnsiStr& text) {
  ICryptClientHttp::Response response;
  if (!HttpRequest(AnsiStr("GET"), url, headers, AnsiStr(), response)) return false;
  text = response.body;
  return true;
}

// A valid JSON answer that is no object, such as [1], counts as success with an empty map; callers
// have to check the fields they need. On failure the result is left untouched.
bool CryptClient::HttpGet(const AnsiStr& url, const KVMap& headers, KVMap& result) {
  AnsiStr text;
  if (!HttpGetText(url, headers, text)) return false;
  Val parsed;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(text, parsed, error)) {
    SetErrorMessage("Could not parse response: %s", error.GetStr());
    TraceJsonLines("CryptClient::HttpGet: response", text, nullptr);
    return false;
  }
  TraceJsonLines("CryptClient::HttpGet: response", text, &parsed);
  result = parsed.GetType() == QivGuiBase::VAL_DIC ? parsed.GetDic() : KVMap();
  return true;
}

bool CryptClient::HttpPostRaw(const AnsiStr& url, const AnsiStr& body, const KVMap& headers, AnsiStr& text) {
  // The type is set on a copy, as the caller's headers are const.
  KVMap copy(headers);
  copy.Set(AnsiStr("Content-Type"), Val("text/json"));
  ICryptClientHttp::Response response;
  if (!HttpRequest(AnsiStr("POST"), url, copy, body, response)) return false;
  text = response.body;
  return true;
}

// This overload differs from the one above just in the const of the last parameter. A plain
// AnsiStr variable selects the other one and receives the answer's text; a const value or a
// temporary is taken as the name of the file for the answer.
bool CryptClient::HttpPostRaw(const AnsiStr& url, const AnsiStr& body, const KVMap& headers, const AnsiStr& bodyFile) {
  KVMap copy(headers);
  copy.Set(AnsiStr("Content-Type"), Val("text/json"));
  ICryptClientHttp::Response response;
  response.bodyFile = bodyFile;
  return HttpRequest(AnsiStr("POST"), url, copy, body, response);
}

bool CryptClient::HttpPost(const AnsiStr& url, const KVMap& request, const KVMap& headers, KVMap& response) {
  const Val value(request);
  AnsiStr json;
  AnsiStr error;
  if (!QivGuiBase::Val2JSON(value, json, error, false)) {
    SetErrorMessage("Could not convert object to JSON: %s", error.GetStr());
    return false;
  }
  TraceJsonLines("CryptClient::HttpPost: request", json, &value);
  AnsiStr text;
  if (!HttpPostRaw(url, json, headers, text)) return false;
  // An empty answer would not parse as JSON, so it is handled first and counts as success with an
  // empty map.
  if (text.GetLen() == 0) {
    response = KVMap();
    return true;
  }
  Val parsed;
  if (!QivGuiBase::JSON2Val(text, parsed, error)) {
    SetErrorMessage("Could not parse response: %s", error.GetStr());
    TraceJsonLines("CryptClient::HttpPost: response", text, nullptr);
    return false;
  }
  TraceJsonLines("CryptClient::HttpPost: response", text, &parsed);
  response = parsed.GetType() == QivGuiBase::VAL_DIC ? parsed.GetDic() : KVMap();
  return true;
}

// The answer goes to the temporary file and is not parsed here. The caller has to judge it by
// responseHeaders before using the content, as DownloadAuditLog does.
bool CryptClient::HttpPost(const AnsiStr& url, const KVMap& request, const KVMap& headers,
                           const QivGuiBase::TempFile& file) {
  const Val value(request);
  AnsiStr json;
  AnsiStr error;
  if (!QivGuiBase::Val2JSON(value, json, error, false)) {
    SetErrorMessage("Could not convert object to JSON: %s", error.GetStr());
    return false;
  }
  TraceJsonLines("CryptClient::HttpPost: request", json, &value);
  return HttpPostRaw(url, json, headers, file.GetName());
}

// The path starts with "crypt" and ends at the first empty segment: "authztoken", "g1" give
// /crypt/authztoken/g1, while a segment after an empty one is dropped. Without a base address the
// error is set and the result is empty.
AnsiStr CryptClient::MakeServerUrl(const AnsiStr& segment1, const AnsiStr& segment2, const AnsiStr& segment3,
                                   const AnsiStr& segment4) {
  if (baseUrl.GetLen() == 0) {
    SetErrorMessage("Invalid URL");
    return AnsiStr();
  }
  AnsiStr url = baseUrl;
  AppendSegment(url, AnsiStr("crypt"));
  for (const AnsiStr* segment : {&segment1, &segment2, &segment3, &segment4}) {
    if (segment->GetLen() == 0) break;
    AppendSegment(url, *segment);
  }
  return url;
}

// The path is added unescaped, so "rest/json" keeps its slash; escape variable parts before the
// call. Without a current key server the result is empty, and no error message is set.
AnsiStr CryptClient::MakeKeyServerUrl(const AnsiStr& path) const {
  if (keyServers.current.GetLen() == 0) return AnsiStr();
  AnsiStr url = keyServers.current;
  if (!url.HasSuffix('/')) url += "/";
  if (path.GetLen() != 0) url += path;
  return url;
}

// The format is read as in printf, so text from a server or the system must be passed as an
// argument for %s and not as the format itself.
void CryptClient::SetErrorMessage(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  errorMessage = QivGuiBase::FmtList(format, arguments);
  va_end(arguments);
  CryptTrace(4, FmtArgs("CryptClient: Error: %s", errorMessage.GetStr()));
}

// Takes a finished text, so a percent sign in it has no effect. The method and address go to the
// trace alone; the message that callers read holds just the reason.
void CryptClient::SetHttpError(const AnsiStr& method, const AnsiStr& url, const AnsiStr& text) {
  errorMessage = text;
  CryptTrace(4, FmtArgs("CryptClient: %s %s", method.GetStr(), url.GetStr()));
  CryptTrace(4, FmtArgs("CryptClient: Error: %s", text.GetStr()));
}

}  // namespace QivMivdra
