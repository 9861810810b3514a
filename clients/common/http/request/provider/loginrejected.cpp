// The login-rejection checks: see loginrejected.h.
#include "clients/common/http/request/provider/loginrejected.h"

#include <strings.h>

#include <cstring>

#include "qiv/gui/base/values/intparse.h"

namespace CXHttp {
namespace {

// The header's value when the answer has it (names without regard to case).
bool FindHeader(const KVMap& headers, const char* name, AnsiStr* value) {
  QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    if (strcasecmp(keys[static_cast<int>(i)].GetStr(), name) != 0) continue;
    *value = values[static_cast<int>(i)].GetStr();
    return true;
  }
  return false;
}

}  // namespace

bool IsLoginRejected(HttpRequest* request, bool count401, bool deviceSessionErrors) {
  if (request == nullptr) return false;
  const KVMap headers = request->GetResponseHeaders();
  LONG status = request->GetStatus();
  AnsiStr text;
  if (FindHeader(headers, "X-HTTP-STATUS-OVERRIDE", &text) && text.GetLen() > 0) {
    // Only white space may follow the number.
    unsigned value = 0;
    if (QivGuiBase::Str2UInt(text.GetStr(), nullptr, &value, false, 10) == 0) status = static_cast<LONG>(value);
  }
  if (status == 401) return count401;
  if (status != 400 && status != 409) return false;
  if (!FindHeader(headers, "X-QRN-ERRORID", &text)) return false;
  if (std::strcmp(text.GetStr(), "QOZ.1.1001.1.116758") == 0) return true;
  return deviceSessionErrors &&
         (std::strcmp(text.GetStr(), "QOZ.1.1001.1.439117") == 0 || std::strcmp(text.GetStr(), "QOZ.1.1001.1.439119") == 0);
}

bool NeedsDeviceToken(HttpRequest* request, const AnsiStr& domainUrl, LONG* kind) {
  if (!IsLoginRejected(request, false, false)) return false;
  const AnsiStr url = request->GetUrl();
  if (domainUrl.GetLen() > 0 && url.GetLen() >= domainUrl.GetLen() &&
      strncasecmp(url.GetStr(), domainUrl.GetStr(), domainUrl.GetLen()) == 0 && kind != nullptr)
    *kind = 2;
  return true;
}

}  // namespace CXHttp
