// Accounts and directory identity, against the machine's real accounts (as root or any other user).
#include "qiv/gui/base/system/account.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "plat/adsi.h"
#include "plat/clock.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/netapi.h"
#include "plat/security.h"
#include "plat/thread.h"
#include "platform/testing/hostaccount.h"

using namespace QivGuiBase;

namespace {

using QivTest::HostComputerName;
using QivTest::IdGroups;
using QivTest::RealUserName;

TEST(AccountNames, AUserNameLosesItsDomainPart) {
  struct Case {
    const char16_t* name;
    const char* expected;
  } cases[] = {
      {u"u@dom", "u"},
      {u"anna.berg@corp.example", "anna.berg"},
      {u"plain", "plain"},
      {u"@leading", ""},
      {u"two@at@signs", "two"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(Internal::UserNameWithoutDomain(c.name).GetStr(), c.expected);
}

TEST(AccountNames, AreTheRunningUsersAndTheComputersOwn) {
  EXPECT_STREQ(Account::GetUserNameA().GetStr(), RealUserName().c_str());
  EXPECT_STREQ(Account::GetComputerNameA().GetStr(), HostComputerName().c_str());

  AnsiStr user("unchanged"), domain("unchanged");
  ASSERT_TRUE(Account::GetUserNameAndDomainName(user, domain));
  EXPECT_STREQ(user.GetStr(), RealUserName().c_str());
  EXPECT_STREQ(domain.GetStr(), HostComputerName().c_str());  // a local account
  EXPECT_STREQ(Account::GetDomainName().GetStr(), HostComputerName().c_str());
  AnsiStr again, againDomain;
  ASSERT_TRUE(Account::GetUserNameAndDomainName(GetCurrentThreadId(), again, againDomain));
  EXPECT_STREQ(again.GetStr(), user.GetStr());

  // A thread that has ended has no identity to ask for; the out-parameters stay as they were.
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  AnsiStr kept("kept"), keptDomain("kept");
  EXPECT_FALSE(Account::GetUserNameAndDomainName(other, kept, keptDomain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_STREQ(kept.GetStr(), "kept");
  EXPECT_STREQ(keptDomain.GetStr(), "kept");

  passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  std::string gecos = entry->pw_gecos != nullptr ? entry->pw_gecos : "";
  EXPECT_STREQ(Account::GetUserFullName().GetStr(), gecos.substr(0, gecos.find(',')).c_str());
  EXPECT_EQ(Account::GetSessionIdentifier(), static_cast<long long>(getsid(0)));
  EXPECT_FALSE(Account::IsImpersonated());
}

TEST(AccountNames, TheComputerIsAWorkstationInAWorkgroupWithoutDomainController) {
  AnsiStr computer("x"), domain("y");
  ASSERT_TRUE(Account::GetComputerNameAndDomainName(computer, domain));
  EXPECT_STREQ(computer.GetStr(), HostComputerName().c_str());
  EXPECT_STREQ(domain.GetStr(), "WORKGROUP");
  EXPECT_STREQ(Account::GetComputerDomainName().GetStr(), "WORKGROUP");
  EXPECT_EQ(Account::GetComputerType(), Account::ComputerWorkstation);
  EXPECT_STREQ(Account::GetComputerDomainControllerName().GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NERR_DCNotFound));
  EXPECT_STREQ(Account::GetDomainControllerName().GetStr(), "");
}

TEST(AccountNames, ServerBitsMapInTheirOrder) {
  struct Case {
    DWORD bits;
    Account::ComputerType type;
  } cases[] = {
      {SV_TYPE_WORKSTATION, Account::ComputerWorkstation},
      {SV_TYPE_WORKSTATION | SV_TYPE_SERVER, Account::ComputerServer},  // the server service runs
      {SV_TYPE_SERVER | SV_TYPE_DOMAIN_BAKCTRL, Account::ComputerBackupDomainController},
      {SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL | SV_TYPE_SERVER, Account::ComputerPrimaryDomainController},
      {0, Account::ComputerUnknown},
      {0x100, Account::ComputerUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(Internal::ComputerTypeOfServerBits(c.bits), c.type) << c.bits;
}

TEST(Domains, NamesInTheAskedFormComeBackWithoutAskingAController) {
  SetLastError(0);
  EXPECT_STREQ(Account::GetDNSDomainName("corp.example.com").GetStr(), "corp.example.com");
  EXPECT_STREQ(Account::GetFlatDomainName("CORP").GetStr(), "CORP");
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_STREQ(Account::GetDNSDomainName("CORP").GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DOMAIN));
  EXPECT_STREQ(Account::GetFlatDomainName("corp.example.com").GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DOMAIN));
}

// A SID built from its parts, freed at scope end.
struct BuiltSid {
  PSID sid = nullptr;
  BuiltSid(std::initializer_list<BYTE> authority, std::initializer_list<DWORD> subs) {
    SID_IDENTIFIER_AUTHORITY a{};
    size_t i = 0;
    for (BYTE b : authority) a.Value[i++] = b;
    DWORD s[8] = {};
    i = 0;
    for (DWORD v : subs) s[i++] = v;
    EXPECT_TRUE(AllocateAndInitializeSid(&a, static_cast<BYTE>(subs.size()), s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                         s[7], &sid));
  }
  ~BuiltSid() { FreeSid(sid); }
};

TEST(SecurityIdentifiers, FormatAsTextAndAsBytes) {
  BuiltSid system({0, 0, 0, 0, 0, 5}, {18});
  EXPECT_STREQ(Internal::FormatSecurityIdentifier(system.sid, false).GetStr(), "S-1-5-18");
  EXPECT_STREQ(Internal::FormatSecurityIdentifier(system.sid, true).GetStr(), "010100000000000512000000");
  // Bytes 2 to 5 are one big-endian number.
  BuiltSid wide({0, 0, 0x12, 0x34, 0x56, 0x78}, {4294967295u, 0});
  EXPECT_STREQ(Internal::FormatSecurityIdentifier(wide.sid, false).GetStr(), "S-1-305419896-4294967295-0");
  // A non-zero first or second byte gives the hexadecimal form of all six.
  BuiltSid high({0, 1, 0, 0, 0, 0xAB}, {7});
  EXPECT_STREQ(Internal::FormatSecurityIdentifier(high.sid, false).GetStr(), "S-1-0x0001000000ab-7");
  BuiltSid first({0xFF, 0, 0, 0, 0, 0}, {});
  EXPECT_STREQ(Internal::FormatSecurityIdentifier(first.sid, false).GetStr(), "S-1-0xff0000000000");
  EXPECT_STREQ(Internal::FormatSecurityIdentifier(nullptr, false).GetStr(), "");
  BYTE broken[12] = {9, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_STREQ(Internal::FormatSecurityIdentifier(broken, false).GetStr(), "");
}

TEST(SecurityIdentifiers, OfTheUserAgreeByTokenAndByName) {
  const AnsiStr own = Account::GetSecurityIdentifier();
  ASSERT_TRUE(own.HasPrefix("S-1-5-21-")) << own.GetStr();
  const std::string text(own.GetStr());
  EXPECT_EQ(text.substr(text.rfind('-') + 1), std::to_string(geteuid()));
  EXPECT_STREQ(Account::GetSecurityIdentifier("").GetStr(), own.GetStr());
  EXPECT_STREQ(Account::GetSecurityIdentifier(RealUserName().c_str()).GetStr(), own.GetStr());
  EXPECT_STREQ(Account::GetSecurityIdentifier(RealUserName().c_str(), HostComputerName().c_str()).GetStr(), own.GetStr());
  EXPECT_STREQ(Account::GetSecurityIdentifier(RealUserName().c_str(), "").GetStr(), own.GetStr());
  // The user's SID is 28 bytes: 56 lower-case hexadecimal digits.
  const AnsiStr dump = Account::DumpSecurityIdentifier();
  EXPECT_EQ(dump.GetLen(), 56u);
  EXPECT_STREQ(dump.GetStr(), Account::DumpSecurityIdentifier(RealUserName().c_str()).GetStr());
  for (unsigned i = 0; i < dump.GetLen(); ++i) EXPECT_TRUE(isxdigit(dump[i]) && !isupper(dump[i]));

  EXPECT_STREQ(Account::GetSecurityIdentifier("SYSTEM").GetStr(), "S-1-5-18");
  EXPECT_STREQ(Account::GetSecurityIdentifier("SYSTEM", "NT AUTHORITY").GetStr(), "S-1-5-18");
  EXPECT_STREQ(Account::DumpSecurityIdentifier("SYSTEM").GetStr(), "010100000000000512000000");
  EXPECT_STREQ(Account::GetSecurityIdentifier("no-such-account-qiv").GetStr(), "");
  EXPECT_STREQ(Account::GetSecurityIdentifier(RealUserName().c_str(), "OTHERDOMAIN").GetStr(), "");
  // Every account here is local; none is the system account.
  EXPECT_FALSE(Account::IsSystemAccount());
}

TEST(AccountNameCache, ALookupAgainIsAnsweredFromTheCacheUntilItAgesOut) {
  // Everyone is looked up by this test only.
  BuiltSid everyone({0, 0, 0, 0, 0, 1}, {0});
  QivPlat::ManualClock::Install();
  AnsiStr name, domain;
  DWORD use = 0;
  ASSERT_TRUE(Internal::LookupCachedAccountName(everyone.sid, name, domain, use));
  EXPECT_STREQ(name.GetStr(), "Everyone");
  EXPECT_EQ(use, static_cast<DWORD>(SidTypeWellKnownGroup));
  const unsigned long lookups = QivPlat::AccountSidLookupCount();
  const unsigned entries = Internal::CachedAccountNameCount();

  // Within ten minutes: a hit.
  QivPlat::ManualClock::AdvanceMilliseconds(599000);
  ASSERT_TRUE(Internal::LookupCachedAccountName(everyone.sid, name, domain, use));
  EXPECT_EQ(QivPlat::AccountSidLookupCount(), lookups);
  EXPECT_STREQ(name.GetStr(), "Everyone");

  // Each pass more than ten minutes after the last ages the entries; eleven passes leave it.
  QivPlat::ManualClock::AdvanceMilliseconds(1001);
  for (int pass = 1; pass <= 11; ++pass) {
    QivPlat::ManualClock::AdvanceMilliseconds(600001);
    ASSERT_TRUE(Internal::LookupCachedAccountName(everyone.sid, name, domain, use));
    EXPECT_EQ(QivPlat::AccountSidLookupCount(), lookups) << pass;
  }
  // The twelfth removes it, and it is looked up again.
  QivPlat::ManualClock::AdvanceMilliseconds(600001);
  ASSERT_TRUE(Internal::LookupCachedAccountName(everyone.sid, name, domain, use));
  EXPECT_EQ(QivPlat::AccountSidLookupCount(), lookups + 1);
  EXPECT_LE(Internal::CachedAccountNameCount(), entries);
  QivPlat::ManualClock::Uninstall();

  // A SID that names no account is not cached.
  BuiltSid unknown({0, 0, 0, 0, 0, 5}, {32, 544});
  const unsigned before = Internal::CachedAccountNameCount();
  EXPECT_FALSE(Internal::LookupCachedAccountName(unknown.sid, name, domain, use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  EXPECT_EQ(Internal::CachedAccountNameCount(), before);
}

TEST(Groups, ALocalAccountHasNoGlobalGroupsAndTheStoreStaysAsItWas) {
  Store<AnsiStr, const AnsiStr&> groups;
  groups.Append(AnsiStr("existing"));
  AnsiStr domain("unchanged");
  EXPECT_FALSE(Account::GetGlobalGroups(groups, domain));
  EXPECT_FALSE(Account::GetGlobalGroups(groups));
  ASSERT_EQ(groups.GetCount(), 1u);
  EXPECT_STREQ(groups.GetValue(1).GetStr(), "existing");
  EXPECT_STREQ(domain.GetStr(), "unchanged");
}

TEST(Groups, TheTokensGroupsResolveToWhatTheIdProgramLists) {
  HANDLE token = nullptr;
  ASSERT_TRUE(Internal::OpenIdentityToken(0, TOKEN_READ, &token));
  alignas(8) BYTE buffer[4096] = {};
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buffer, sizeof buffer, &length));
  CloseHandle(token);
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(buffer);
  std::set<std::string> resolved;
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    WCHAR name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, list->Groups[i].Sid, name, &nameSize, domain, &domainSize, &use)) {
      resolved.insert(AnsiStr(name).GetStr());
      EXPECT_STREQ(AnsiStr(domain).GetStr(), HostComputerName().c_str());
    } else {
      const AnsiStr sid = Internal::FormatSecurityIdentifier(list->Groups[i].Sid, false);
      const std::string text(sid.GetStr());
      resolved.insert(std::string("#").append(text.substr(text.rfind('-') + 1)));
    }
  }
  std::set<std::string> expected;
  for (gid_t gid : IdGroups()) {
    group* entry = getgrgid(gid);
    expected.insert(entry != nullptr ? std::string(entry->gr_name) : std::string("#").append(std::to_string(gid)));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(resolved, expected);
}

TEST(Privileges, NamesFollowTheNumbering) {
  const char* names[] = {"SeCreateTokenPrivilege", "SeAssignPrimaryTokenPrivilege", "SeLockMemoryPrivilege",
                         "SeIncreaseQuotaPrivilege", "SeTcbPrivilege", "SeSecurityPrivilege", "SeBackupPrivilege",
                         "SeRestorePrivilege", "SeShutdownPrivilege", "SeDebugPrivilege", "SeAuditPrivilege"};
  for (int i = 0; i < 11; ++i)
    EXPECT_STREQ(Account::GetPrivilegeName(static_cast<Account::PrivilegeType>(i)).GetStr(), names[i]);
  EXPECT_STREQ(Account::GetPrivilegeName(static_cast<Account::PrivilegeType>(11)).GetStr(), "");
  EXPECT_STREQ(Account::GetPrivilegeName(static_cast<Account::PrivilegeType>(-1)).GetStr(), "");
  EXPECT_STREQ(Account::GetPrivilegeDisplayName(Account::PrivilegeShutdown).GetStr(), "Shut down the system");
  EXPECT_STREQ(Account::GetPrivilegeDisplayName(static_cast<Account::PrivilegeType>(42)).GetStr(), "");
}

TEST(Privileges, AreHeldDisabledAndEnabledOnlyWhenHeld) {
  // Held while disabled.
  EXPECT_TRUE(Account::CheckPrivilege(Account::PrivilegeShutdown));
  EXPECT_TRUE(Account::EnablePrivilege(Account::PrivilegeShutdown, true));
  EXPECT_TRUE(Account::EnablePrivilege(Account::PrivilegeShutdown, false));
  EXPECT_TRUE(Account::CheckPrivilege(Account::PrivilegeShutdown));
  // Root holds the debug privilege, another user does not.
  const bool root = geteuid() == 0;
  EXPECT_EQ(Account::CheckPrivilege(Account::PrivilegeDebug), root);
  EXPECT_EQ(Account::EnablePrivilege(Account::PrivilegeDebug, true), root);
  if (!root) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  } else {
    EXPECT_TRUE(Account::EnablePrivilege(Account::PrivilegeDebug, false));
  }
  EXPECT_FALSE(Account::EnablePrivilege(static_cast<Account::PrivilegeType>(11), true));
  EXPECT_FALSE(Account::CheckPrivilege(static_cast<Account::PrivilegeType>(11)));
}

TEST(Directory, OutsideADomainNothingIsFoundAndComIsLeftAsItWas) {
  std::thread([] {
    EXPECT_FALSE(Account::IsActiveDirectory());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN)));
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);

    EXPECT_STREQ(Account::GetDirectoryUserAttribute("mail").GetStr(), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_STREQ(Account::GetDirectoryComputerAttribute("objectGUID").GetStr(), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_STREQ(Account::GetDirectoryDefaultNamingContext().GetStr(), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN)));
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);

    // A thread already in a single-threaded apartment keeps it.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_FALSE(Account::IsActiveDirectory());
    EXPECT_STREQ(Account::GetDirectoryDNSHostName().GetStr(), "");
    EXPECT_STREQ(Account::GetDirectoryConfigurationNamingContext().GetStr(), "");
    EXPECT_STREQ(Account::GetDirectorySchemaNamingContext().GetStr(), "");
    EXPECT_EQ(QivPlat::ComInitializeCount(), 1u);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
  }).join();
}

// A directory of one object, planted behind ADsGetObject: its attributes are a string, a GUID and a
// number; the system information names the user's object and no computer object.
#define QIV_NO_DISPATCH                                                                                \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                     \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }        \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {           \
    return E_NOTIMPL;                                                                                  \
  }                                                                                                    \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) \
      override {                                                                                       \
    return E_NOTIMPL;                                                                                  \
  }                                                                                                    \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }                                         \
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }                                        \
  ULONG refs = 1;

class DirectoryObject final : public IADs {
 public:
  QIV_NO_DISPATCH
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IADs || riid == IID_IUnknown ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Class(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_GUID(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ADsPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Parent(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Schema(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInfo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetInfo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Get(BSTR name, VARIANT* value) override {
    const std::u16string attribute(name, SysStringLen(name));
    if (attribute == u"mail") {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(u"ann@example.com");
    } else if (attribute == u"objectGUID") {
      value->vt = VT_ARRAY | VT_UI1;
      value->parray = SafeArrayCreateVector(VT_UI1, 0, 4);
      const unsigned char bytes[4] = {0x0A, 0xFF, 0x10, 0x00};
      memcpy(value->parray->pvData, bytes, 4);
    } else if (attribute == u"uSNChanged") {
      value->vt = VT_I4;
      value->lVal = 123;
    } else if (attribute == u"thumbnail") {
      value->vt = VT_UNKNOWN;
      value->punkVal = nullptr;
    } else {
      return static_cast<HRESULT>(0x8000500DL);  // the property is not in the cache
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Put(BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEx(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PutEx(LONG, BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInfoEx(VARIANT, LONG) override { return E_NOTIMPL; }
};

class SystemInfo final : public IADsADSystemInfo {
 public:
  QIV_NO_DISPATCH
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IADsADSystemInfo || riid == IID_IUnknown ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_UserName(BSTR* value) override {
    *value = SysAllocString(u"CN=Ann,DC=example,DC=com");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ComputerName(BSTR* value) override {
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SiteName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DomainShortName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DomainDNSName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ForestDNSName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PDCRoleOwner(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SchemaRoleOwner(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsNativeMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAnyDCName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDCSiteName(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RefreshSchemaCache() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrees(VARIANT*) override { return E_NOTIMPL; }
};
#undef QIV_NO_DISPATCH

TEST(Directory, AttributesOfAPlantedDirectoryObject) {
  DirectoryObject directory;
  SystemInfo info;
  QivPlat::PlantDirectoryObject(&directory);
  QivPlat::PlantClassObject(CLSID_ADSystemInfo, &info);
  std::thread([] {
    EXPECT_TRUE(Account::IsActiveDirectory());
    struct Case {
      const char* attribute;
      const char* text;
      DWORD error;
    } cases[] = {
        {"mail", "ann@example.com", 0},
        {"objectGUID", "0aff1000", 0},
        {"uSNChanged", "123", 0},
        {"thumbnail", "", 0},  // an object is no text
        {"missing", "", 0x8000500Du},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(std::string(Account::GetDirectoryUserAttribute(c.attribute).GetStr()), c.text) << c.attribute;
      EXPECT_EQ(GetLastError(), c.error) << c.attribute;
    }
    EXPECT_EQ(std::string(Account::GetDirectoryDefaultNamingContext().GetStr()), "");
    // The computer has no name in the directory.
    EXPECT_STREQ(Account::GetDirectoryComputerAttribute("mail").GetStr(), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);
  }).join();
  QivPlat::PlantDirectoryObject(nullptr);
  QivPlat::PlantClassObject(CLSID_ADSystemInfo, nullptr);
  EXPECT_EQ(directory.refs, 1u);
  EXPECT_EQ(info.refs, 1u);
}

}  // namespace
