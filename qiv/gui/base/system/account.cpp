// Accounts and directory identity: computer, user, SIDs, groups, privileges, the account-name cache
// and the directory service.
#include "qiv/gui/base/system/account.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "plat/adsi.h"
#include "plat/clock.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/netapi.h"
#include "plat/sync.h"
#include "plat/sysinfo.h"
#include "plat/thread.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/system/startorder_internal.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// The account-name cache

namespace {

struct CachedAccount {
  CachedAccount* next;
  BYTE* sid;  // a private copy; null when the copy could not be made
  AnsiStr name;
  AnsiStr domain;
  DWORD use;
  DWORD age;
};

constexpr DWORD kAgeingInterval = 600000;  // ms between two ageing passes
constexpr DWORD kMaxAge = 10;              // an entry older than this at a pass goes

void FreeEntry(CachedAccount* entry) {
  delete[] entry->sid;
  delete entry;
}

void AgeLocked(AccountNameCache& cache) {
  const DWORD now = GetTickCount();
  if (static_cast<DWORD>(now - cache.lastCheck) <= kAgeingInterval) return;
  cache.lastCheck = now;
  CachedAccount** link = reinterpret_cast<CachedAccount**>(&cache.entries);
  while (CachedAccount* entry = *link) {
    const bool goes = entry->sid == nullptr || entry->age++ > kMaxAge;
    if (goes) {
      *link = entry->next;
      FreeEntry(entry);
    } else {
      link = &entry->next;
    }
  }
}

class SectionLock {
 public:
  explicit SectionLock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~SectionLock() { LeaveCriticalSection(&section_); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

}  // namespace

void FreeAccountNameEntries(void* entries) {
  CachedAccount* entry = static_cast<CachedAccount*>(entries);
  while (entry != nullptr) {
    CachedAccount* next = entry->next;
    FreeEntry(entry);
    entry = next;
  }
}

namespace Internal {

bool LookupCachedAccountName(PSID sid, AnsiStr& name, AnsiStr& domain, DWORD& use) {
  AccountNameCache* cache = GetAccountNameCache();
  if (cache == nullptr || sid == nullptr) {
    SetLastError(cache == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return false;
  }
  SectionLock hold(cache->section);
  AgeLocked(*cache);
  for (CachedAccount* entry = static_cast<CachedAccount*>(cache->entries); entry != nullptr; entry = entry->next) {
    if (entry->sid != nullptr && EqualSid(entry->sid, sid)) {
      name = entry->name;
      domain = entry->domain;
      use = entry->use;
      return true;
    }
  }
  WCHAR nameBuffer[256];
  WCHAR domainBuffer[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE kind = SidTypeUnknown;
  if (!LookupAccountSidW(nullptr, sid, nameBuffer, &nameSize, domainBuffer, &domainSize, &kind)) return false;
  name = AnsiStr(nameBuffer);
  domain = AnsiStr(domainBuffer);
  use = static_cast<DWORD>(kind);
  auto* entry = new (std::nothrow) CachedAccount{nullptr, nullptr, AnsiStr(), AnsiStr(), use, 0};
  if (entry != nullptr) {
    const DWORD length = GetLengthSid(sid);
    entry->sid = new (std::nothrow) BYTE[length];
    if (entry->sid != nullptr) CopySid(length, entry->sid, sid);
    entry->name = name;
    entry->domain = domain;
    entry->next = static_cast<CachedAccount*>(cache->entries);
    cache->entries = entry;
  }
  return true;
}

unsigned CachedAccountNameCount() {
  AccountNameCache* cache = GetAccountNameCache();
  if (cache == nullptr) return 0;
  SectionLock hold(cache->section);
  unsigned count = 0;
  for (CachedAccount* entry = static_cast<CachedAccount*>(cache->entries); entry != nullptr; entry = entry->next)
    ++count;
  return count;
}

// ---------------------------------------------------------------------------------------------------
// Tokens and SIDs

bool OpenIdentityToken(unsigned long threadId, DWORD access, HANDLE* token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *token = nullptr;
  if (threadId != 0 && threadId != GetCurrentThreadId()) {
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, static_cast<DWORD>(threadId));
    if (thread == nullptr) return false;
    const bool opened = OpenThreadToken(thread, access, TRUE, token) != FALSE;
    const DWORD error = GetLastError();
    CloseHandle(thread);
    SetLastError(error);
    if (opened) return true;
    if (error != ERROR_NO_TOKEN) return false;
    return OpenProcessToken(GetCurrentProcess(), access, token) != FALSE;
  }
  if (OpenThreadToken(GetCurrentThread(), access, TRUE, token)) return true;
  if (GetLastError() != ERROR_NO_TOKEN) return false;
  return OpenProcessToken(GetCurrentProcess(), access, token) != FALSE;
}

AnsiStr FormatSecurityIdentifier(PSID sid, bool dump) {
  if (sid == nullptr || !IsValidSid(sid)) return AnsiStr();
  if (dump) return Binary2B16Str(sid, GetLengthSid(sid));
  PSID_IDENTIFIER_AUTHORITY authority = GetSidIdentifierAuthority(sid);
  PUCHAR count = GetSidSubAuthorityCount(sid);
  if (authority == nullptr || count == nullptr) return AnsiStr();
  char part[64];
  const BYTE* v = authority->Value;
  if (v[0] == 0 && v[1] == 0) {
    const unsigned long value = (static_cast<unsigned long>(v[2]) << 24) | (static_cast<unsigned long>(v[3]) << 16) |
                                (static_cast<unsigned long>(v[4]) << 8) | static_cast<unsigned long>(v[5]);
    snprintf(part, sizeof part, "S-1-%lu", value);
  } else {
    snprintf(part, sizeof part, "S-1-0x%02x%02x%02x%02x%02x%02x", v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  AnsiStr text(part);
  for (unsigned i = 0; i < *count; ++i) {
    PDWORD sub = GetSidSubAuthority(sid, i);
    if (sub == nullptr) return AnsiStr();
    snprintf(part, sizeof part, "-%lu", static_cast<unsigned long>(*sub));
    text += part;
  }
  return text;
}

AnsiStr UserNameWithoutDomain(const char16_t* name) {
  AnsiStr text(name);
  const unsigned at = text.Find('@');
  return at < text.GetLen() ? text.Copy(at) : text;
}

Account::ComputerType ComputerTypeOfServerBits(DWORD bits) {
  if (bits & SV_TYPE_DOMAIN_CTRL) return Account::ComputerPrimaryDomainController;
  if (bits & SV_TYPE_DOMAIN_BAKCTRL) return Account::ComputerBackupDomainController;
  if (bits & SV_TYPE_SERVER) return Account::ComputerServer;
  if (bits & SV_TYPE_WORKSTATION) return Account::ComputerWorkstation;
  return Account::ComputerUnknown;
}

}  // namespace Internal

namespace {

// Token information in a zeroed buffer of 4096 bytes.
struct TokenInfo {
  alignas(8) BYTE bytes[4096];
};

bool ReadIdentityToken(unsigned long threadId, TOKEN_INFORMATION_CLASS infoClass, TokenInfo& info) {
  memset(info.bytes, 0, sizeof info.bytes);
  HANDLE token = nullptr;
  if (!Internal::OpenIdentityToken(threadId, TOKEN_READ, &token)) return false;
  DWORD length = 0;
  const bool read = GetTokenInformation(token, infoClass, info.bytes, sizeof info.bytes, &length) != FALSE;
  QivPlat::LastErrorKeeper keep;
  CloseHandle(token);
  return read;
}

AnsiStr TokenUserSid(bool dump) {
  TokenInfo info;
  if (!ReadIdentityToken(0, TokenUser, info)) return AnsiStr();
  return Internal::FormatSecurityIdentifier(reinterpret_cast<TOKEN_USER*>(info.bytes)->User.Sid, dump);
}

AnsiStr AccountSid(const AnsiStr& account, const AnsiStr& domain, bool dump) {
  if (domain.IsInvalid()) {
    if (account.IsInvalid()) return TokenUserSid(dump);
    alignas(8) BYTE sid[4096];
    DWORD sidSize = sizeof sid;
    auto* referenced = new (std::nothrow) WCHAR[4096];
    if (referenced == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return AnsiStr();
    }
    DWORD domainSize = 4096;
    SID_NAME_USE use = SidTypeUnknown;
    const WideStr name(account);
    AnsiStr text;
    if (LookupAccountNameW(nullptr, name.GetStr(), sid, &sidSize, referenced, &domainSize, &use))
      text = Internal::FormatSecurityIdentifier(sid, dump);
    delete[] referenced;
    return text;
  }
  AnsiStr qualified(domain);
  qualified += "\\";
  qualified += account;
  return AccountSid(qualified, AnsiStr(), dump);
}

const char* const kPrivilegeNames[] = {
    "SeCreateTokenPrivilege", "SeAssignPrimaryTokenPrivilege", "SeLockMemoryPrivilege", "SeIncreaseQuotaPrivilege",
    "SeTcbPrivilege",         "SeSecurityPrivilege",           "SeBackupPrivilege",     "SeRestorePrivilege",
    "SeShutdownPrivilege",    "SeDebugPrivilege",              "SeAuditPrivilege",
};

const char* PrivilegeName(Account::PrivilegeType type) {
  const int index = static_cast<int>(type);
  if (index < 0 || index >= static_cast<int>(sizeof kPrivilegeNames / sizeof kPrivilegeNames[0])) return nullptr;
  return kPrivilegeNames[index];
}

AnsiStr LookupDomainControllerName(const AnsiStr* domain) {
  LPBYTE buffer = nullptr;
  const WideStr wide(domain != nullptr ? *domain : AnsiStr());
  const NET_API_STATUS status = NetGetDCName(nullptr, domain != nullptr ? wide.GetStr() : nullptr, &buffer);
  if (status != NERR_Success) {
    SetLastError(status);
    return AnsiStr();
  }
  const char16_t* name = reinterpret_cast<const char16_t*>(buffer);
  while (name != nullptr && *name == u'\\') ++name;
  AnsiStr text(name);
  SetLastError(NetApiBufferFree(buffer));
  return text;
}

AnsiStr DomainControllerInfoName(const AnsiStr& domain, ULONG flags) {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  const WideStr wide(domain);
  const DWORD status = DsGetDcNameW(nullptr, wide.GetStr(), nullptr, nullptr, flags, &info);
  if (status != 0) {
    SetLastError(status);
    return AnsiStr();
  }
  AnsiStr text(info->DomainName);
  NetApiBufferFree(info);
  return text;
}

// COM for one directory call, in whatever apartment the thread already has.
class ComScope {
 public:
  ComScope() {
    result_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result_ == RPC_E_CHANGED_MODE) result_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool Ok() const { return SUCCEEDED(result_); }
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

// The text of an attribute value: strings as they are, a byte array (a GUID, a SID) as lower-case
// hexadecimal, anything else as the conversion to a string gives it.
AnsiStr AttributeText(VARIANT& value) {
  if (value.vt == VT_BSTR) return value.bstrVal != nullptr ? AnsiStr(WideStr(value.bstrVal, SysStringLen(value.bstrVal))) : AnsiStr();
  if (value.vt == (VT_ARRAY | VT_UI1)) {
    SAFEARRAY* array = value.parray;
    LONG low = 0;
    LONG high = -1;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &low)) ||
        FAILED(SafeArrayGetUBound(array, 1, &high)) || high < low)
      return AnsiStr();
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return AnsiStr();
    static const char kDigits[] = "0123456789abcdef";
    AnsiStr text;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const long long count = static_cast<long long>(high) - low + 1;
    for (long long i = 0; i < count; ++i) {
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 0xF];
    }
    SafeArrayUnaccessData(array);
    return text;
  }
  if (FAILED(VariantChangeType(&value, &value, 0, VT_BSTR)) || value.bstrVal == nullptr) return AnsiStr();
  return AnsiStr(WideStr(value.bstrVal, SysStringLen(value.bstrVal)));
}

AnsiStr ReadDirectoryAttribute(const AnsiStr& path, const AnsiStr& attribute) {
  HRESULT status;
  AnsiStr text;
  {
    ComScope com;
    if (!com.Ok()) {
      SetLastError(static_cast<DWORD>(com.Result()));
      return AnsiStr();
    }
    const WideStr widePath(path);
    const WideStr wideAttribute(attribute);
    BSTR pathText = SysAllocString(widePath.GetStr());
    BSTR attributeText = SysAllocString(wideAttribute.GetStr());
    if (pathText == nullptr || attributeText == nullptr) {
      status = E_OUTOFMEMORY;
    } else {
      IADs* object = nullptr;
      status = ADsGetObject(pathText, IID_IADs, reinterpret_cast<void**>(&object));
      if (SUCCEEDED(status) && object != nullptr) {
        VARIANT value;
        VariantInit(&value);
        status = object->Get(attributeText, &value);
        if (SUCCEEDED(status)) text = AttributeText(value);
        VariantClear(&value);
        object->Release();
      }
    }
    SysFreeString(pathText);
    SysFreeString(attributeText);
  }
  SetLastError(SUCCEEDED(status) ? 0 : static_cast<DWORD>(status));
  return text;
}

// The distinguished name of the user's (user true) or the computer's own directory object.
AnsiStr OwnDistinguishedName(bool user) {
  HRESULT status;
  AnsiStr name;
  {
    ComScope com;
    if (!com.Ok()) {
      SetLastError(static_cast<DWORD>(com.Result()));
      return AnsiStr();
    }
    IADsADSystemInfo* info = nullptr;
    status = CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo,
                              reinterpret_cast<void**>(&info));
    if (SUCCEEDED(status) && info != nullptr) {
      BSTR text = nullptr;
      status = user ? info->get_UserName(&text) : info->get_ComputerName(&text);
      if (SUCCEEDED(status) && text != nullptr) name = AnsiStr(WideStr(text, SysStringLen(text)));
      SysFreeString(text);
      info->Release();
    }
  }
  SetLastError(static_cast<DWORD>(status));
  return name;
}

AnsiStr OwnObjectAttribute(bool user, const AnsiStr& attribute) {
  const AnsiStr name = OwnDistinguishedName(user);
  if (name.IsInvalid()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return AnsiStr();
  }
  return ReadDirectoryAttribute("LDAP://" + name, attribute);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Computer

AnsiStr Account::GetComputerNameA() {
  WCHAR buffer[16];
  DWORD size = 16;
  if (!GetComputerNameW(buffer, &size)) return AnsiStr();
  return AnsiStr(buffer);
}

bool Account::GetComputerNameAndDomainName(AnsiStr& computer, AnsiStr& domain) {
  LPBYTE buffer = nullptr;
  const NET_API_STATUS status = NetWkstaGetInfo(nullptr, 100, &buffer);
  if (status != NERR_Success) {
    SetLastError(status);
    return false;
  }
  const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
  if (info->wki100_computername != nullptr) computer = AnsiStr(info->wki100_computername);
  if (info->wki100_langroup != nullptr) domain = AnsiStr(info->wki100_langroup);
  SetLastError(NetApiBufferFree(buffer));
  return true;
}

AnsiStr Account::GetComputerDomainName() {
  AnsiStr computer, domain;
  if (!GetComputerNameAndDomainName(computer, domain)) return AnsiStr();
  return domain;
}

AnsiStr Account::GetComputerDomainControllerName() {
  const AnsiStr domain = GetComputerDomainName();
  if (domain.IsInvalid()) return AnsiStr();
  return LookupDomainControllerName(&domain);
}

Account::ComputerType Account::GetComputerType() {
  LPBYTE buffer = nullptr;
  const NET_API_STATUS status = NetServerGetInfo(nullptr, 101, &buffer);
  if (status != NERR_Success) {
    SetLastError(status);
    return ComputerUnknown;
  }
  const ComputerType type = Internal::ComputerTypeOfServerBits(reinterpret_cast<const SERVER_INFO_101*>(buffer)->sv101_type);
  SetLastError(NetApiBufferFree(buffer));
  return type;
}

// ---------------------------------------------------------------------------------------------------
// User

AnsiStr Account::GetUserNameA() {
  WCHAR buffer[256];
  DWORD size = 256;
  if (!GetUserNameW(buffer, &size)) return AnsiStr();
  return Internal::UserNameWithoutDomain(buffer);
}

bool Account::GetUserNameAndDomainName(AnsiStr& user, AnsiStr& domain) { return GetUserNameAndDomainName(0, user, domain); }

bool Account::GetUserNameAndDomainName(unsigned long threadId, AnsiStr& user, AnsiStr& domain) {
  TokenInfo info;
  if (!ReadIdentityToken(threadId, TokenUser, info)) return false;
  AnsiStr name, realm;
  DWORD use = 0;
  if (!Internal::LookupCachedAccountName(reinterpret_cast<TOKEN_USER*>(info.bytes)->User.Sid, name, realm, use))
    return false;
  user = name;
  domain = realm;
  return true;
}

AnsiStr Account::GetDomainName() {
  AnsiStr user, domain;
  if (!GetUserNameAndDomainName(user, domain)) return AnsiStr();
  return domain;
}

AnsiStr Account::GetDomainControllerName() {
  const AnsiStr domain = GetDomainName();
  if (domain.IsInvalid()) return AnsiStr();
  return LookupDomainControllerName(&domain);
}

AnsiStr Account::GetUserFullName() {
  AnsiStr server("\\\\");
  server += GetDomainControllerName();
  const WideStr wideServer(server);
  const WideStr wideUser(GetUserNameA());
  LPBYTE buffer = nullptr;
  const NET_API_STATUS status = NetUserGetInfo(wideServer.GetStr(), wideUser.GetStr(), 10, &buffer);
  if (status != NERR_Success) {
    SetLastError(status);
    return AnsiStr();
  }
  AnsiStr name(reinterpret_cast<const USER_INFO_10*>(buffer)->usri10_full_name);
  SetLastError(NetApiBufferFree(buffer));
  return name;
}

long long Account::GetSessionIdentifier() {
  TokenInfo info;
  if (!ReadIdentityToken(0, TokenStatistics, info)) return 0;
  const LUID& id = reinterpret_cast<TOKEN_STATISTICS*>(info.bytes)->AuthenticationId;
  return (static_cast<long long>(id.HighPart) << 32) + static_cast<long long>(id.LowPart);
}

bool Account::IsImpersonated() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
  CloseHandle(token);
  return true;
}

bool Account::IsSystemAccount() {
  const AnsiStr sid = GetSecurityIdentifier();
  return sid == "S-1-5-18" || sid.HasPrefix("S-1-5-18-");
}

// ---------------------------------------------------------------------------------------------------
// Domains

AnsiStr Account::GetDNSDomainName(const AnsiStr& domain) {
  if (domain.Contains('.')) return domain;
  return DomainControllerInfoName(domain, DS_IS_FLAT_NAME | DS_RETURN_DNS_NAME);
}

AnsiStr Account::GetFlatDomainName(const AnsiStr& domain) {
  if (!domain.Contains('.')) return domain;
  return DomainControllerInfoName(domain, DS_IS_DNS_NAME | DS_RETURN_FLAT_NAME);
}

// ---------------------------------------------------------------------------------------------------
// Security identifiers

AnsiStr Account::GetSecurityIdentifier() { return TokenUserSid(false); }
AnsiStr Account::GetSecurityIdentifier(const AnsiStr& account) { return AccountSid(account, AnsiStr(), false); }
AnsiStr Account::GetSecurityIdentifier(const AnsiStr& account, const AnsiStr& domain) {
  return AccountSid(account, domain, false);
}
AnsiStr Account::DumpSecurityIdentifier() { return TokenUserSid(true); }
AnsiStr Account::DumpSecurityIdentifier(const AnsiStr& account) { return AccountSid(account, AnsiStr(), true); }
AnsiStr Account::DumpSecurityIdentifier(const AnsiStr& account, const AnsiStr& domain) {
  return AccountSid(account, domain, true);
}

// ---------------------------------------------------------------------------------------------------
// Groups and privileges

bool Account::GetGlobalGroups(Store<AnsiStr, const AnsiStr&>& groups) {
  AnsiStr domain;
  return GetGlobalGroups(groups, domain);
}

bool Account::GetGlobalGroups(Store<AnsiStr, const AnsiStr&>& groups, AnsiStr& domain) {
  HANDLE token = nullptr;
  if (!Internal::OpenIdentityToken(0, TOKEN_READ, &token)) return false;
  TokenInfo info;
  DWORD length = 0;
  AnsiStr userName, userDomain;
  DWORD use = 0;
  bool ok = GetTokenInformation(token, TokenUser, info.bytes, sizeof info.bytes, &length) &&
            Internal::LookupCachedAccountName(reinterpret_cast<TOKEN_USER*>(info.bytes)->User.Sid, userName,
                                              userDomain, use);
  // A local account has no domain groups.
  if (ok && AnsiStr::Compare(userDomain, GetComputerNameA(), true) == 0) ok = false;
  if (ok) {
    memset(info.bytes, 0, sizeof info.bytes);
    ok = GetTokenInformation(token, TokenGroups, info.bytes, sizeof info.bytes, &length) != FALSE;
  }
  if (ok) {
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(info.bytes);
    for (DWORD i = 0; i < list->GroupCount; ++i) {
      if ((list->Groups[i].Attributes & SE_GROUP_ENABLED) == 0) continue;
      AnsiStr name, realm;
      DWORD kind = 0;
      if (!Internal::LookupCachedAccountName(list->Groups[i].Sid, name, realm, kind)) continue;
      if (kind != SidTypeGroup || AnsiStr::Compare(realm, userDomain, true) != 0) continue;
      bool seen = false;
      for (unsigned n = 1; n <= groups.GetCount() && !seen; ++n) seen = groups.GetValue(n) == name;
      if (!seen) groups.Append(name);
    }
    domain = userDomain;
  }
  QivPlat::LastErrorKeeper keep;
  CloseHandle(token);
  return ok;
}

AnsiStr Account::GetPrivilegeName(PrivilegeType type) {
  const char* name = PrivilegeName(type);
  return name != nullptr ? AnsiStr(name) : AnsiStr();
}

AnsiStr Account::GetPrivilegeDisplayName(PrivilegeType type) {
  const char* name = PrivilegeName(type);
  if (name == nullptr) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return AnsiStr();
  }
  const WideStr wide(name);
  WCHAR buffer[256];
  DWORD size = 256;
  DWORD language = 0;
  if (!LookupPrivilegeDisplayNameW(nullptr, wide.GetStr(), buffer, &size, &language)) return AnsiStr();
  return AnsiStr(buffer);
}

bool Account::CheckPrivilege(PrivilegeType type) {
  const char* name = PrivilegeName(type);
  if (name == nullptr) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return false;
  }
  LUID luid{};
  if (!LookupPrivilegeValueA(nullptr, name, &luid)) return false;
  TokenInfo info;
  if (!ReadIdentityToken(0, TokenPrivileges, info)) return false;
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(info.bytes);
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    if (list->Privileges[i].Luid.LowPart == luid.LowPart && list->Privileges[i].Luid.HighPart == luid.HighPart)
      return true;
  }
  return false;
}

bool Account::EnablePrivilege(PrivilegeType type, bool enable) {
  HANDLE token = nullptr;
  if (!Internal::OpenIdentityToken(0, TOKEN_READ | TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  bool done = false;
  const char* name = PrivilegeName(type);
  TOKEN_PRIVILEGES change;
  change.PrivilegeCount = 1;
  change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (name == nullptr) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
  } else if (LookupPrivilegeValueA(nullptr, name, &change.Privileges[0].Luid)) {
    done = AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
  }
  QivPlat::LastErrorKeeper keep;
  CloseHandle(token);
  return done;
}

// ---------------------------------------------------------------------------------------------------
// Directory service

bool Account::IsActiveDirectory() {
  HRESULT status;
  {
    ComScope com;
    if (!com.Ok()) {
      SetLastError(static_cast<DWORD>(com.Result()));
      return false;
    }
    void* object = nullptr;
    status = ADsGetObject(u"LDAP://RootDSE", IID_IADs, &object);
    if (SUCCEEDED(status)) static_cast<IUnknown*>(object)->Release();
  }
  SetLastError(static_cast<DWORD>(status));
  return SUCCEEDED(status);
}

AnsiStr Account::GetDirectoryConfigurationNamingContext() {
  return ReadDirectoryAttribute("LDAP://RootDSE", "configurationNamingContext");
}
AnsiStr Account::GetDirectoryDNSHostName() { return ReadDirectoryAttribute("LDAP://RootDSE", "dnsHostName"); }
AnsiStr Account::GetDirectoryDefaultNamingContext() {
  return ReadDirectoryAttribute("LDAP://RootDSE", "defaultNamingContext");
}
AnsiStr Account::GetDirectorySchemaNamingContext() {
  return ReadDirectoryAttribute("LDAP://RootDSE", "schemaNamingContext");
}
AnsiStr Account::GetDirectoryUserAttribute(const AnsiStr& attribute) { return OwnObjectAttribute(true, attribute); }
AnsiStr Account::GetDirectoryComputerAttribute(const AnsiStr& attribute) {
  return OwnObjectAttribute(false, attribute);
}

}  // namespace QivGuiBase
