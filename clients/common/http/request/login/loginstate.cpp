// The login state of the user context: see loginstate.h.
#include "clients/common/http/request/login/loginstate.h"

#include <atomic>

#include "clients/common/http/request/login/loginheaders.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/session/cookies.h"
#include "clients/common/http/request/session/session.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/scope/kt/scope.h"
#include "plat/sync.h"
#include "plat/wininet.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace CXHttp {
namespace {

using KroBase::DomainUserContext;
using KroBase::WsContext;

void TraceLogin(const char* function, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, 1, "QuendrixZorelCX23", __FILE__, __LINE__, function, text.GetStr());
}

std::atomic<CookieMarkLogger> g_cookieLogger{nullptr};
std::atomic<ITokenConfirmation*> g_confirmation{nullptr};
std::atomic<uint32_t> g_scopeTokenDefault{scope_token_default};

const AnsiStr& TokenCookieName() {
  static const AnsiStr name("QRN");
  return name;
}

// Serialises the token confirmations of the whole process; made on first use, never deleted.
CRITICAL_SECTION& RefreshLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* section = new CRITICAL_SECTION;
    if (QivGuiBase::System::GetProcessorCount() > 1)
      InitializeCriticalSectionAndSpinCount(section, 4000);
    else
      InitializeCriticalSection(section);
    return section;
  }();
  return *lock;
}

class RefreshHold {
 public:
  RefreshHold() { EnterCriticalSection(&RefreshLock()); }
  ~RefreshHold() { LeaveCriticalSection(&RefreshLock()); }
  RefreshHold(const RefreshHold&) = delete;
  RefreshHold& operator=(const RefreshHold&) = delete;
};

AnsiStr UniversalTimeNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond)) return AnsiStr();
  const LONG utc = 0;
  return QivGuiBase::DateTime2ISOStr(day, month, year, hour, minute, second, nullptr, &utc);
}

bool IsHttps(const AnsiStr& address) {
  const QivGuiBase::UriReference uri(address);
  return AnsiStr::Compare(uri.GetScheme().GetStr(), "https", true) == 0;
}

}  // namespace

void SetCookieMarkLogger(CookieMarkLogger logger) { g_cookieLogger.store(logger); }
void SetTokenConfirmation(ITokenConfirmation* confirmation) { g_confirmation.store(confirmation); }

uint32_t LoginState::GetScopeTokenDefault() { return g_scopeTokenDefault.load(); }
void LoginState::SetScopeTokenDefault(uint32_t value) { g_scopeTokenDefault.store(value); }

LoginState::LoginState() {
  const QivGuiBase::Registry trusted = KroBase::ScopedKeyTrusted();
  for (unsigned index = 0;; ++index) {
    const AnsiStr name = trusted.GetValueName(index);
    if (name.GetLen() == 0) break;
    trustedHosts_.push_back(name);
  }
}

LoginState::~LoginState() = default;

void LoginState::Mark(const AnsiStr& host, const char* mark, size_t length) {
  if (CookieMarkLogger logger = g_cookieLogger.load()) {
    logger(host, mark, TokenCookieName(), length);
    return;
  }
  // Without the desktop client's cookie trace the mark is traced here, by length as well.
  TraceLogin("Tools::LogIECookie", QivGuiBase::FmtArgs("|CC|%s|%s| token [%s] has length %u", host.GetStr(), mark,
                                                       TokenCookieName().GetStr(), static_cast<unsigned>(length)));
}

void LoginState::SetToken(const AnsiStr& host, const AnsiStr& token) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool changed = !(token == token_);
  if (changed) Mark(host, "-update-", token.GetLen());
  if (confirmed_) {
    mustCheck_ = changed;
    Mark(host, "-unfirm-", token.GetLen());
  } else {
    mustCheck_ = true;
  }
  token_ = token;
  confirmed_ = false;
}

void LoginState::QrnTokenSetConfirmed(const AnsiStr& host, const WsContext& context, const AnsiStr& token) {
  bool notify = false;
  AnsiStr stored;
  {
    std::lock_guard<std::mutex> hold(lock_);
    notify = !(token == token_ && confirmed_);
    if (!(token == token_)) Mark(host, "-update-", token_.GetLen());
    if (!confirmed_) Mark(host, "+ firm +", token.GetLen());
    token_ = token;
    confirmed_ = true;
    stored = token_;

    bool known = false;
    for (const AnsiStr& trusted : trustedHosts_)
      if (AnsiStr::Compare(trusted.GetStr(), host.GetStr(), true) == 0) known = true;
    if (!known && host.GetLen() != 0) {
      const AnsiStr now = UniversalTimeNow();
      // Only a host the key holds counts as trusted: the next confirmation tries the write again.
      if (now.GetLen() != 0 && KroBase::ScopedKeyTrusted().Write(AnsiStr(), host, now)) {
        trustedHosts_.push_back(host);
        TraceLogin("LoginState::QrnTokenSetConfirmed",
                   QivGuiBase::FmtArgs("|CRED|trusting|%s|after token confirmation", host.GetStr()));
      }
    }
  }
  if (!notify || stored.GetLen() == 0) return;
  QivGuiBase::KVMap message;
  message.Set(AnsiStr("domainhref"), QivGuiBase::Val(context.GetDomainHref()));
  message.Set(AnsiStr("userid"), QivGuiBase::Val(context.GetUserId()));
  AnsiStr json, error;
  if (!QivGuiBase::Val2JSON(QivGuiBase::Val(message), json, error, true)) {
    TraceLogin("LoginState::QrnTokenSetConfirmed", QivGuiBase::FmtArgs("|CRED|notification not made: %s", error.GetStr()));
    return;
  }
  // Sent with the lock free: a receiver may call back into this state.
  KroBase::RunActionInMatchingWindows(KroBase::kBX_BroadcastEvent, AnsiStr(), AnsiStr(),
                                      QivGuiBase::WideStr(KroBase::GetBXClassName()),
                                      AnsiStr("LoginNotification|") + json);
}

void LoginState::ForgetToken(const AnsiStr& host) {
  std::lock_guard<std::mutex> hold(lock_);
  if (confirmed_) Mark(host, "-unfirm-", token_.GetLen());
  if (token_.GetLen() != 0) Mark(host, "-forget-", token_.GetLen());
  token_ = AnsiStr();
  confirmed_ = false;
}

void LoginState::DenyToken(const AnsiStr& host) {
  std::lock_guard<std::mutex> hold(lock_);
  if (confirmed_) Mark(host, "-unfirm-", token_.GetLen());
  if (token_.GetLen() != 0) Mark(host, "-denied-", token_.GetLen());
  confirmed_ = false;
}

AnsiStr LoginState::GetToken() {
  std::lock_guard<std::mutex> hold(lock_);
  return confirmed_ ? token_ : AnsiStr();
}

bool LoginState::HasToken() {
  std::lock_guard<std::mutex> hold(lock_);
  return confirmed_ && token_.GetLen() != 0;
}

void LoginState::SetTokenFilter(const AnsiStr& filter) {
  std::lock_guard<std::mutex> hold(lock_);
  tokenFilter_ = filter;
}

AnsiStr LoginState::GetTokenFilter() {
  std::lock_guard<std::mutex> hold(lock_);
  return tokenFilter_;
}

bool LoginState::IsTokenProvided() {
  std::lock_guard<std::mutex> hold(lock_);
  return tokenProvided_;
}

void LoginState::SetTokenProvided(bool provided) {
  std::lock_guard<std::mutex> hold(lock_);
  tokenProvided_ = provided;
}

AnsiStr LoginState::GetStoredToken() {
  std::lock_guard<std::mutex> hold(lock_);
  return token_;
}

bool LoginState::IsConfirmed() {
  std::lock_guard<std::mutex> hold(lock_);
  return confirmed_;
}

bool LoginState::GetMustCheck() {
  std::lock_guard<std::mutex> hold(lock_);
  return mustCheck_;
}

std::vector<AnsiStr> LoginState::GetTrustedHosts() {
  std::lock_guard<std::mutex> hold(lock_);
  return trustedHosts_;
}

AnsiStr LoginState::GetRequestHeaders() {
  AnsiStr text = MakeHeaderLine(AnsiStr("X-QRN-USEFBAUTH"), AnsiStr("noredirect"));
  // Basic credentials travel only to a server reached over TLS; every caller sends these lines there.
  if (!IsHttps(CommandLineDomainUrl())) return text;
  const AnsiStr user = QivGuiBase::GetEnv(AnsiStr("httpusername"));
  const AnsiStr password = QivGuiBase::GetEnv(AnsiStr("httppassword"));
  text += MakeHeaderLine(AnsiStr("Authorization"),
                         MakeAuthorizationValue(AnsiStr("Basic"), MakeBasicCredentials(user, password)));
  return text;
}

HRESULT LoginState::ApplyRequestHeaders(QivOssHttpCli::HttpClient& client) {
  return ApplyHeaderLines(client, GetRequestHeaders());
}

bool LoginState::QrnTokenConfirm(DWORD requestId, Monitoring::MonTransaction* transaction,
                                 const QivGuiBase::UriReference& address, const WsContext& context,
                                 DomainUserContext& domain, bool& offline, bool quiet) {
  if (ITokenConfirmation* confirmation = g_confirmation.load())
    return confirmation->QrnTokenConfirm(*this, requestId, transaction, address, context, domain, offline, quiet);
  // The desktop client installs its confirmation at start; a process without one cannot ask.
  TraceLogin("LoginState::QrnTokenConfirm", AnsiStr("QrnTokenConfirm: no confirmation installed, taken as offline"));
  offline = true;
  return false;
}

void LoginState::Refresh(DWORD requestId, Monitoring::MonTransaction* transaction, const WsContext& context,
                         DomainUserContext& domain, bool force, bool quiet) {
  if (domain.GetUseLoginToken() != 1) {
    if (GetScopeTokenDefault() == 1) domain.SaveValueUserAccess("standard", 0);
    return;
  }
  RefreshHold hold;
  AnsiStr token;
  bool confirmed = false;
  {
    std::lock_guard<std::mutex> fields(lock_);
    token = token_;
    confirmed = confirmed_;
  }
  if (token.GetLen() == 0) {
    domain.SaveValueUserAccess("qrntoken", 10);
    return;
  }
  if (confirmed && !force) return;
  const QivGuiBase::UriReference address(domain.GetDomainHref() + "login/fork");
  // The host as the trace and the trust name it: its escapes resolved.
  const AnsiStr host = address.GetHost();
  bool offline = false;
  if (QrnTokenConfirm(requestId, transaction, address, context, domain, offline, quiet)) {
    QrnTokenSetConfirmed(host, context, GetStoredToken());
    domain.SaveValueUserAccess("qrntoken", 1);
  } else if (offline) {
    domain.SaveValueUserAccess("qrntoken", 20);
    Mark(host, "noconnec", GetStoredToken().GetLen());
  } else {
    DenyToken(host);
    domain.SaveValueUserAccess("qrntoken", 21);
  }
}


namespace {

std::mutex g_siteLock;
TokenCookieSite g_site;

TokenCookieSite Site() {
  std::lock_guard<std::mutex> hold(g_siteLock);
  return g_site;
}

const char kFilterBase[] = "QRNPORTAL@1.1001:cfgauthusercookies";
constexpr unsigned kTokenLimit = 1024;

// One entry "name=value" split at its first equals sign.
void SplitEntry(const AnsiStr& entry, AnsiStr& name, AnsiStr& value) {
  const unsigned equals = entry.Find('=');
  name = AnsiStr(entry.GetStr(), equals);
  value = equals < entry.GetLen() ? AnsiStr(entry.GetStr() + equals + 1) : AnsiStr("");
}

// The parts of text between semicolons, as they stand.
std::vector<AnsiStr> SplitParts(const AnsiStr& text) {
  std::vector<AnsiStr> parts;
  unsigned start = 0;
  for (;;) {
    const unsigned semicolon = text.Find(';', start);
    parts.emplace_back(text.GetStr() + start, semicolon - start);
    if (semicolon >= text.GetLen()) break;
    start = semicolon + 1;
  }
  return parts;
}

bool IsBase64(const AnsiStr& text) {
  unsigned length = (text.GetLen() * 3 + 3) / 4;
  std::vector<unsigned char> scratch(length + 1);
  return QivGuiBase::B64Str2Binary(text, scratch.data(), length);
}

// The external cookies as records of the shared engine: expired (-1) or added (0).
CookieList MakeRecords(const std::vector<AnsiStr>& entries, const AnsiStr& host, bool secure, int64_t expiry) {
  CookieList records;
  for (const AnsiStr& entry : entries) {
    if (entry.GetLen() == 0) continue;
    auto* cookie = new (std::nothrow) HttpRequestCookie;
    if (cookie == nullptr) break;
    SplitEntry(entry, cookie->name, cookie->value);
    cookie->domain = host;
    cookie->includeSubdomains = false;
    cookie->secure = secure;
    cookie->httpOnly = true;
    cookie->expiry = expiry;
    records.push_back(RefPtr<HttpRequestCookie>::Adopt(cookie));
  }
  return records;
}

// Into the process-wide session's cookie engine; skipped without session or share.
void InjectIntoSession(const TokenCookieSite& site, const CookieList& records) {
  if (records.empty() || site.session == nullptr) return;
  CXCommon::HttpRequestSystraySession* session = site.session();
  if (session == nullptr) return;
  HttpRequestCallbackProviderSystray* provider = HttpRequestCallbackProviderSystray::LinkCallbackProvider(session);
  if (provider == nullptr) return;
  if (HttpRequestCURLShare* holder = provider->GetShareHolder()) {
    const HRESULT hr = HttpRequestCURLShare::InjectCookies(holder, records);
    // A refused entry (a tab, an equals sign in the name) is the web application's; the WinINet
    // cookies are set regardless.
    if (FAILED(hr)) TraceLogin("LoginState::TokenStringProcess", QivGuiBase::FmtArgs("|CC|    curl|inject|0x%08x|", static_cast<unsigned>(hr)));
  }
  provider->Release();
}

void SetWinInetCookies(const AnsiStr& url, const std::vector<AnsiStr>& entries, bool secure, bool expire) {
  for (const AnsiStr& entry : entries) {
    if (entry.GetLen() == 0) continue;
    AnsiStr name, value;
    SplitEntry(entry, name, value);
    const AnsiStr data = QivGuiBase::FmtArgs(expire ? "%s=%s;Expires=Thu, 01 Jan 1970 00:00:00 GMT;HttpOnly%s" : "%s=%s;HttpOnly%s",
                                             name.GetStr(), value.GetStr(), secure ? ";Secure" : "");
    InternetSetCookieExA(url.GetStr(), nullptr, data.GetStr(), INTERNET_COOKIE_HTTPONLY, 0);
  }
}

}  // namespace

void SetTokenCookieSite(const TokenCookieSite& site) {
  std::lock_guard<std::mutex> hold(g_siteLock);
  g_site = site;
}

unsigned ReadIndexedValues(const QivGuiBase::Registry& key, const char* base, std::vector<AnsiStr>& list) {
  list.clear();
  for (unsigned index = 0;; ++index) {
    const AnsiStr name = QivGuiBase::FmtArgs("%s[%u]", base, index);
    if (!key.IsValueName(name)) break;
    list.push_back(QivGuiBase::CleanStr(key.Read(AnsiStr(), name, AnsiStr(""))));
  }
  return static_cast<unsigned>(list.size());
}

void LoginState::MarkCookie(const AnsiStr& host, const char* mark, const AnsiStr& name, size_t length) {
  if (CookieMarkLogger logger = g_cookieLogger.load()) {
    logger(host, mark, name, length);
    return;
  }
  TraceLogin("Tools::LogIECookie", QivGuiBase::FmtArgs("|CC|%s|%s| token [%s] has length %u", host.GetStr(), mark,
                                                       name.GetStr(), static_cast<unsigned>(length)));
}

std::vector<AnsiStr> LoginState::TokenFilterExtend(const WsContext& context) {
  std::vector<AnsiStr> filter;
  QivGuiBase::Registry config = context.GetKey();
  config.Append(AnsiStr("config"));
  // The configuration key serves when the user context has no names of its own.
  if (ReadIndexedValues(config, kFilterBase, filter) == 0) ReadIndexedValues(KroBase::ScopedKeyConfig(), kFilterBase, filter);
  for (const AnsiStr& name : filter) TraceLogin("LoginState::TokenFilterExtend", QivGuiBase::FmtArgs("|CC|  static|%s|", name.GetStr()));
  for (const AnsiStr& part : SplitParts(GetTokenFilter())) {
    const AnsiStr name = QivGuiBase::CleanStr(part);
    TraceLogin("LoginState::TokenFilterExtend", QivGuiBase::FmtArgs("|CC| dynamic|%s|", name.GetStr()));
    if (name.GetLen() > 0) filter.push_back(name);
  }
  if (filter.empty()) {
    filter.push_back(TokenCookieName());
    TraceLogin("LoginState::TokenFilterExtend", "|CC|   known|QRN|");
  }
  TraceLogin("LoginState::TokenFilterExtend",
             QivGuiBase::FmtArgs("|CC|        |filter count|%u|", static_cast<unsigned>(filter.size())));
  return filter;
}

AnsiStr LoginState::TokenFilterApply(const WsContext& context, const AnsiStr& cookies) {
  const std::vector<AnsiStr> filter = TokenFilterExtend(context);
  AnsiStr result;
  for (const AnsiStr& part : SplitParts(cookies)) {
    AnsiStr name, value;
    SplitEntry(part, name, value);
    name = QivGuiBase::CleanStr(name);
    value = QivGuiBase::CleanStr(value);
    bool taken = false;
    for (const AnsiStr& wanted : filter) taken = taken || (name.GetLen() > 0 && name.IsEqual(wanted));
    if (!taken) {
      // The part holds a value: only its length is traced.
      TraceLogin("LoginState::TokenFilterApply", QivGuiBase::FmtArgs("|CC|ignoring|%s|%u|", name.GetStr(), part.GetLen()));
      continue;
    }
    TraceLogin("LoginState::TokenFilterApply", QivGuiBase::FmtArgs("|CC|  taking|%s|", name.GetStr()));
    if (result.GetLen() > 0) result += ";";
    result += name;
    result += "=";
    result += value;
  }
  return result;
}

void LoginState::TokenStringProcess(const QivGuiBase::UriReference& address, const AnsiStr& tokenString) {
  SetTokenProvided(true);
  const TokenCookieSite site = Site();
  const bool curl = site.curlEnabled != nullptr && site.curlEnabled();
  const AnsiStr host = address.GetHost();
  const bool secure = AnsiStr::Compare(address.GetScheme().GetStr(), "https", true) == 0;
  const AnsiStr url = address.GetScheme() + "://" + address.GetAuthority() +
                      (address.GetPath().GetLen() > 0 ? address.GetPath() : AnsiStr("/"));

  std::vector<AnsiStr> previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous.swap(externalCookies_);
  }
  if (curl) InjectIntoSession(site, MakeRecords(previous, host, secure, -1));
  SetWinInetCookies(url, previous, secure, true);

  std::vector<AnsiStr> external;
  for (const AnsiStr& part : SplitParts(tokenString)) {
    if (part.GetLen() > 3 && part.HasPrefix("QRN=")) {
      const AnsiStr value(part.GetStr() + 4);
      if (value.GetLen() <= kTokenLimit && value.GetLen() > 0 && IsBase64(value)) {
        SetToken(host, value);
      } else {
        MarkCookie(host, "++invl++", TokenCookieName(), value.GetLen());
      }
      continue;
    }
    AnsiStr name, value;
    SplitEntry(part, name, value);
    MarkCookie(host, "+seenEX+", name, value.GetLen());
    external.push_back(part);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    externalCookies_ = external;
  }
  if (curl) {
    InjectIntoSession(site, MakeRecords(external, host, secure, 0));
  } else {
    TraceLogin("LoginState::TokenStringProcess", "|CC|    curl|disabled, no token forwarding|");
  }
  SetWinInetCookies(url, external, secure, false);
}

void LoginState::ClearExternalCookies() {
  std::lock_guard<std::mutex> hold(lock_);
  externalCookies_.clear();
}

std::vector<AnsiStr> LoginState::GetExternalCookies() {
  std::lock_guard<std::mutex> hold(lock_);
  return externalCookies_;
}

}  // namespace CXHttp
