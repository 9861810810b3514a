// Authentication challenges: see challenges.h.
#include "clients/common/http/request/headers/challenges.h"

#include <strings.h>

#include <vector>

#include "plat/urlzone.h"
#include "qiv/gui/base/strings/widestr.h"

namespace CXHttp {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view text, const char* word) {
  const size_t length = std::char_traits<char>::length(word);
  return text.size() == length && strncasecmp(text.data(), word, length) == 0;
}

// The pieces between commas outside double quotes; a backslash makes the next character ordinary.
std::vector<std::string_view> SplitAtCommas(std::string_view value) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  size_t start = 0;
  for (size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    if (c == '\\') {
      ++at;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      pieces.push_back(Trim(value.substr(start, at - start)));
      start = at + 1;
    }
  }
  pieces.push_back(Trim(value.substr(start < value.size() ? start : value.size())));
  return pieces;
}

// The position of the first "=" outside quotes, or npos.
size_t EqualsOutsideQuotes(std::string_view text) {
  bool quoted = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\\') {
      ++at;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '=' && !quoted) {
      return at;
    }
  }
  return std::string_view::npos;
}

void AppendLatin1(std::string& out, unsigned char c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One pair of enclosing quotes goes, a doubled quote inside is one, a backslash gives the next
// character as it stands.
std::string RealmValue(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  std::string out;
  out.reserve(value.size());
  for (size_t at = 0; at < value.size(); ++at) {
    char c = value[at];
    if (c == '\\' && at + 1 < value.size()) {
      c = value[++at];
    } else if (c == '"' && at + 1 < value.size() && value[at + 1] == '"') {
      ++at;
    }
    AppendLatin1(out, static_cast<unsigned char>(c));
  }
  return out;
}

enum class Scheme { None, Unknown, Basic, Ntlm, Digest, Negotiate };

Scheme StartChallenge(std::string_view token, ChallengeOffer& offer) {
  if (EqualsNoCase(token, "Basic")) {
    offer.basic = true;
    return Scheme::Basic;
  }
  if (EqualsNoCase(token, "NTLM")) {
    offer.ntlm = true;
    return Scheme::Ntlm;
  }
  if (EqualsNoCase(token, "Digest")) {
    offer.digest = true;
    return Scheme::Digest;
  }
  if (EqualsNoCase(token, "Negotiate")) {
    offer.negotiate = true;
    return Scheme::Negotiate;
  }
  return Scheme::Unknown;
}

void TakeParameter(Scheme scheme, std::string_view parameter, ChallengeOffer& offer) {
  if (scheme != Scheme::Basic && scheme != Scheme::Digest) return;
  const size_t equals = EqualsOutsideQuotes(parameter);
  if (equals == std::string_view::npos) return;
  if (!EqualsNoCase(Trim(parameter.substr(0, equals)), "realm")) return;
  (scheme == Scheme::Basic ? offer.basicRealm : offer.digestRealm) = RealmValue(parameter.substr(equals + 1));
}

bool IsHttps(const QivGuiBase::AnsiStr& url) { return strncasecmp(url.GetStr(), "https:", 6) == 0; }

}  // namespace

void ParseChallenge(std::string_view value, ChallengeOffer& offer) {
  if (value.size() > kMaxChallengeValue) value = value.substr(0, kMaxChallengeValue);
  Scheme current = Scheme::None;
  for (std::string_view piece : SplitAtCommas(value)) {
    if (piece.empty()) continue;
    size_t space = 0;
    while (space < piece.size() && !IsSpace(piece[space])) ++space;
    if (space < piece.size()) {
      // A scheme token and its first parameter; but "a = b" is a parameter whose "=" stands apart.
      const std::string_view token = piece.substr(0, space);
      const std::string_view rest = Trim(piece.substr(space));
      if (EqualsOutsideQuotes(token) == std::string_view::npos && (rest.empty() || rest.front() != '=')) {
        current = StartChallenge(token, offer);
        TakeParameter(current, rest, offer);
        continue;
      }
      TakeParameter(current, piece, offer);
    } else if (EqualsOutsideQuotes(piece) != std::string_view::npos) {
      TakeParameter(current, piece, offer);
    } else {
      current = StartChallenge(piece, offer);
    }
  }
}

void SelectAuthenticationScheme(int attempt, bool proxy, const ChallengeOffer& offer, const QivGuiBase::AnsiStr& url,
                                AuthenticationChoice& choice) {
  // 1
  if (offer.basic && choice.bits == 1 && (proxy || IsHttps(url))) {
    choice.realm = QivGuiBase::AnsiStr(offer.basicRealm.c_str());
    choice.promptNeeded = true;
  }
  // 2
  if (offer.ntlm && (choice.bits == 8 || choice.bits == 1)) {
    choice.bits = 8;
    choice.realm = QivGuiBase::AnsiStr();
    choice.promptNeeded = !(attempt < 2 && IsAutomaticLogonAllowed(url, proxy));
  }
  // 3
  if (offer.digest && (choice.bits == 1 || choice.bits == 2 || choice.bits == 8)) {
    choice.bits = 2;
    choice.realm = QivGuiBase::AnsiStr(offer.digestRealm.c_str());
    choice.promptNeeded = true;
  }
  // 4
  if (offer.negotiate && (choice.bits == 1 || choice.bits == 2 || choice.bits == 4 || choice.bits == 8)) {
    choice.bits = 4;
    choice.realm = QivGuiBase::AnsiStr();
    choice.promptNeeded = !(attempt < 2 && IsAutomaticLogonAllowed(url, proxy));
  }
}

bool ReadUrlActionPolicy(const QivGuiBase::AnsiStr& url, DWORD action, DWORD* zone, DWORD* policy) {
  IInternetSecurityManager* security = nullptr;
  if (FAILED(CoInternetCreateSecurityManager(nullptr, &security, 0)) || security == nullptr) return false;
  DWORD mappedZone = 0;
  const QivGuiBase::WideStr wide(url);
  const HRESULT mapped = security->MapUrlToZone(wide.GetStr(), &mappedZone, 0);
  security->Release();
  if (FAILED(mapped)) return false;
  IInternetZoneManager* zones = nullptr;
  if (FAILED(CoInternetCreateZoneManager(nullptr, &zones, 0)) || zones == nullptr) return false;
  DWORD read = 0;
  HRESULT result = E_FAIL;
  IInternetZoneManagerEx* extended = nullptr;
  if (SUCCEEDED(zones->QueryInterface(IID_IInternetZoneManagerEx, reinterpret_cast<void**>(&extended))) &&
      extended != nullptr) {
    result = extended->GetZoneActionPolicyEx(mappedZone, action, reinterpret_cast<BYTE*>(&read), sizeof read,
                                             URLZONEREG_DEFAULT, 0);
    extended->Release();
  } else {
    result = zones->GetZoneActionPolicy(mappedZone, action, reinterpret_cast<BYTE*>(&read), sizeof read,
                                        URLZONEREG_DEFAULT);
  }
  zones->Release();
  if (FAILED(result)) return false;
  if (zone != nullptr) *zone = mappedZone;
  if (policy != nullptr) *policy = read;
  return true;
}

bool IsAutomaticLogonAllowed(const QivGuiBase::AnsiStr& url, bool proxy) {
  if (proxy) return true;
  DWORD zone = 0;
  DWORD policy = 0;
  if (!ReadUrlActionPolicy(url, URLACTION_CREDENTIALS_USE, &zone, &policy)) return false;
  if (policy == URLPOLICY_CREDENTIALS_SILENT_LOGON_OK) return true;
  return policy == URLPOLICY_CREDENTIALS_CONDITIONAL_PROMPT &&
         (zone == URLZONE_LOCAL_MACHINE || zone == URLZONE_INTRANET);
}

}  // namespace CXHttp
