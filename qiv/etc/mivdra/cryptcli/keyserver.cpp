// The key-server exchange: the envelope and its type names, the walk over the key servers from the
// process-wide index, the status and time check, the one-time token and the answer's status codes.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/oss/sec/digest/digest.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::FmtArgs;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

struct TypeNames {
  const char* request;
  const char* response;
};

constexpr TypeNames kTypeNames[] = {
    {"configGroupRequest", "configGroupResponse"},
    {"reencryptRequest", "reencryptResponse"},
    {"getAuditLogRequest", "getAuditLogResponse"},
    {"generateWrappedKeyRequest", "generateWrappedKeyResponse"},
    {"modifyWrappedKeyRequest", "modifyWrappedKeyResponse"},
    {"exportWrappedKeyRequest", "exportWrappedKeyResponse"},
    {"decryptRequest", "decryptResponse"},
    {"signRequest", "signResponse"},
    {"getKeyRequest", "getKeyResponse"},
    {"importKeyRequest", "importKeyResponse"},
    {"deleteKeyRequest", "deleteKeyResponse"},
};
constexpr int kTypeCount = static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

struct StatusText {
  int64_t code;
  const char* format;
};

constexpr StatusText kStatusTexts[] = {
    {601, "%lld Invalid Payload"},
    {602, "%lld Invalid Key Type"},
    {603, "%lld Invalid Certificate"},
    {604, "%lld Invalid Base64 Encoding"},
    {605, "%lld Invalid Wrapped Key"},
    {606, "%lld Keystore Unavailable"},
    {607, "%lld Key Not Found"},
    {608, "%lld Unsupported Algorithm"},
    {609, "%lld Auth Failed"},
    {612, "%lld Auditlog Error"},
    {613, "%lld Key Swap Error"},
    {614, "%lld LDAP Error"},
    {615, "%lld Key Generation Error"},
    {616, "%lld CA Error"},
    {617, "%lld External Tool Error"},
    {618, "%lld Read-only State"},
    {619, "%lld Service Temporary Unavailable"},
};

// A key server's clock this far from ours makes certificate checks and signatures run at a time the
// user would not expect: worth a warning, though the key server's time is the one used.
constexpr int64_t kClockSkewWarningSeconds = 15 * 60;

// The first index is drawn from the cryptographic source, not from rand: rand is unseeded here, so
// every process would begin at the same key server, and seeding it would change rand for the whole
// process.
std::atomic<uint32_t> g_keyServerIndex{0};
std::once_flag g_keyServerIndexDrawn;
using Source = bool (*)(void* buffer, size_t count);
std::atomic<Source> g_randomSource{&QivOssSec::GetRandomBytes};

void DrawKeyServerIndex() {
  std::call_once(g_keyServerIndexDrawn, [] {
    uint32_t value = 0;
    const Source source = g_randomSource.load(std::memory_order_relaxed);
    if (source == nullptr || !source(&value, sizeof(value))) value = 0;
    g_keyServerIndex.store(value, std::memory_order_relaxed);
  });
}

uint32_t CurrentKeyServerIndex() {
  DrawKeyServerIndex();
  return g_keyServerIndex.load(std::memory_order_relaxed);
}

int64_t SecondsOf(const datetime& dt) { return QivGuiBase::DateTime2SimpleTime(dt); }

}  // namespace

KeyServerList::KeyServerList(const Array<Val>& addresses) : urls(addresses) {
  start = CurrentKeyServerIndex();
}

uint32_t CryptClient::GetKeyServerIndex() { return CurrentKeyServerIndex(); }

void CryptClient::SetKeyServerIndex(uint32_t index) {
  // Drawn first, so that a later first use does not replace what was stored.
  DrawKeyServerIndex();
  g_keyServerIndex.store(index, std::memory_order_relaxed);
}

void CryptClient::SetKeyServerRandomSource(RandomSource source) {
  g_randomSource.store(source, std::memory_order_relaxed);
}

bool CryptClient::NextKeyServer() {
  const uint32_t count = keyServers.urls.GetCount();
  if (keyServers.tried < count) {
    const uint32_t index = (keyServers.start + keyServers.tried) % count;
    SetKeyServerIndex(index);
    const Val& entry = keyServers.urls.Get(static_cast<int>(index));
    keyServers.current = entry.GetType() == QivGuiBase::VAL_STR ? entry.GetStr() : AnsiStr();
    ++keyServers.tried;
    return true;
  }
  keyServers.current = AnsiStr();
  return false;
}

bool CryptClient::CheckKeyServer() {
  if ((!certAuth && QivGuiBase::IsValidDateTime(serverTime)) || reachedKeyServers.Find(keyServers.current) != nullptr) {
    return true;
  }
  const AnsiStr url = MakeKeyServerUrl(AnsiStr("status")) +
                      FmtArgs("?%llu", static_cast<unsigned long long>(QivGuiBase::GetHighResolutionClockTicks()));
  AnsiStr text;
  if (!HttpGetText(url, KVMap(), text)) {
    const AnsiStr reason = errorMessage;
    SetErrorMessage("Could not connect to key server: %s", reason.GetStr());
    return false;
  }
  serverTimeTicks = QivGuiBase::GetClockTicks();
  const Val* field = responseHeaders.GetPtr(AnsiStr("date"));
  const AnsiStr date = field != nullptr && field->GetType() == QivGuiBase::VAL_STR ? field->GetStr() : AnsiStr();
  datetime parsed{};
  if (date.GetLen() == 0 || QivGuiBase::RFC1123Str2UniversalDateTime(date.GetStr(), parsed) != 0) {
    SetErrorMessage("Invalid key server time [%s]", date.GetStr());
    return false;
  }
  serverTime = parsed;
  reachedKeyServers.InsertInternal(keyServers.current, false);
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond);
  const datetime now{year, month, day, hour, minute, second};
  const int64_t skew = SecondsOf(serverTime) - SecondsOf(now);
  if (skew > kClockSkewWarningSeconds || skew < -kClockSkewWarningSeconds) {
    CryptTrace(4, FmtArgs("CryptClient: key server %s is %lld seconds off the local clock (%s)",
                          keyServers.current.GetStr(), static_cast<long long>(skew), date.GetStr()));
  }
  return true;
}

datetime CryptClient::GetKeyServerTime() const {
  datetime time = serverTime;
  if (QivGuiBase::IsValidDateTime(time)) {
    QivGuiBase::AddSeconds(time, static_cast<LONG>(QivGuiBase::GetClockTicks(serverTimeTicks) / 1000));
  }
  return time;
}

KVMap CryptClient::MakeHeader() {
  Array<Val> path;
  path.Append(Val("java-api-instance"));
  KVMap header;
  header.Set(AnsiStr("type"), Val("standardVornHoldHeader"))
      .Set(AnsiStr("commandId"), Val(""))
      .Set(AnsiStr("sessionId"), Val(""))
      .Set(AnsiStr("path"), Val(path))
      .Set(AnsiStr("protocolVersion"), Val("2.0"));
  return header;
}

KVMap CryptClient::MakeEnvelope(int index, const KVMap& members) {
  KVMap payload;
  payload.Set(AnsiStr("type"), Val(GetRequestName(index)));
  Array<AnsiStr> keys = members.GetKeys();
  Array<Val> values = members.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) payload.Set(keys.Get(static_cast<int>(i)), values.Get(static_cast<int>(i)));
  KVMap envelope;
  envelope.Set(AnsiStr("header"), Val(MakeHeader())).Set(AnsiStr("payload"), Val(payload));
  return envelope;
}

AnsiStr CryptClient::GetRequestName(int index) {
  return index >= 0 && index < kTypeCount ? AnsiStr(kTypeNames[index].request) : AnsiStr();
}

AnsiStr CryptClient::GetResponseName(int index) {
  return index >= 0 && index < kTypeCount ? AnsiStr(kTypeNames[index].response) : AnsiStr();
}

KVMap CryptClient::GetAuthzHeaders() {
  const AnsiStr token = authzToken;
  authzToken = AnsiStr();
  KVMap headers;
  headers.Set(AnsiStr("X-SEC-AUTHZTOKEN"), Val(token));
  return headers;
}

bool CryptClient::PostToKeyServer(const KVMap& request, int index, KVMap& payload) {
  const AnsiStr url = MakeKeyServerUrl(AnsiStr("rest/json"));
  const KVMap headers = GetAuthzHeaders();
  KVMap answer;
  if (!HttpPost(url, request, headers, answer)) return false;
  return CheckResponse(answer, index, payload);
}

bool CryptClient::CheckResponse(const KVMap& answer, int index, KVMap& payload) {
  const Val* member = answer.GetPtr(AnsiStr("payload"));
  payload = member != nullptr && member->GetType() == QivGuiBase::VAL_DIC ? member->GetDic() : KVMap();
  if (!payload.IsValid()) {
    SetErrorMessage("Invalid payload");
    return false;
  }
  const Val* typeValue = payload.GetPtr(AnsiStr("type"));
  const AnsiStr type = typeValue != nullptr && typeValue->GetType() == QivGuiBase::VAL_STR ? typeValue->GetStr() : AnsiStr();
  if (type == "status") {
    const Val* codeValue = payload.GetPtr(AnsiStr("code"));
    const long long code =
        codeValue != nullptr && codeValue->GetType() == QivGuiBase::VAL_INT ? static_cast<long long>(codeValue->GetInt()) : 0LL;
    const char* format = "%lld Unknown Error";
    for (const StatusText& entry : kStatusTexts) {
      if (entry.code == code) format = entry.format;
    }
    SetErrorMessage(format, code);
    return false;
  }
  if (type == GetResponseName(index)) return true;
  SetErrorMessage("Unexpected response type %s", type.GetStr());
  return false;
}

bool CryptClient::ExchangeWithKeyServers(const KVMap& request, int index, const AnsiStr& tokenId, const KVMap& tokenKey,
                                         KVMap& payload, PayloadCheck* check) {
  keyServers.tried = 0;
  if (keyServers.urls.GetCount() == 0) {
    SetErrorMessage("Invalid key server URL");
    return false;
  }
  while (NextKeyServer()) {
    if (!CheckKeyServer()) continue;
    if (!GetAuthorizationToken(GetRequestName(index), tokenId, tokenKey)) return false;
    if (!PostToKeyServer(request, index, payload)) continue;
    if (check != nullptr && !check->Check(*this, payload)) continue;
    return true;
  }
  return false;
}

}  // namespace QivMivdra
