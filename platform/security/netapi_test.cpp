// Network management, domain controllers, directory binding and COM apartments on a machine
// outside any domain.
#include "plat/netapi.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "plat/adsi.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/security.h"
#include "plat/sysinfo.h"
#include "platform/testing/earlyplaces.h"

namespace {

// Stops at the terminator and turns null into an empty string. Each unit is cut to one char, so
// only ASCII text survives unchanged.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Sixteen units hold the longest NetBIOS computer name, 15 characters, and its terminator.
std::string Computer() {
  WCHAR name[16];
  DWORD size = 16;
  EXPECT_TRUE(GetComputerNameW(name, &size));
  return Narrow(name);
}

TEST(NetApi, TheWorkstationIsInAWorkgroup) {
  LPBYTE buffer = nullptr;
  ASSERT_EQ(NetWkstaGetInfo(nullptr, 100, &buffer), NERR_Success);
  const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
  EXPECT_EQ(Narrow(info->wki100_computername), Computer());
  EXPECT_EQ(Narrow(info->wki100_langroup), "WORKGROUP");
  EXPECT_EQ(NetApiBufferFree(buffer), NERR_Success);

  // Three spellings of the local machine: its name behind two backslashes, the backslashes alone,
  // and an empty name. IsThisMachine reduces the last two to the same empty string.
  for (const std::string& server : {std::string("\\\\") + Computer(), std::string("\\\\"), std::string("")}) {
    // The server parameter is a non-const LPWSTR, so the call needs a writable copy.
    std::u16string wide = Wide(server);
    ASSERT_EQ(NetWkstaGetInfo(wide.data(), 100, &buffer), NERR_Success) << server;
    NetApiBufferFree(buffer);
  }
  std::u16string remote = u"\\\\elsewhere";
  EXPECT_EQ(NetWkstaGetInfo(remote.data(), 100, &buffer), static_cast<DWORD>(ERROR_BAD_NETPATH));
  // Before the remote call buffer still held the pointer freed in the loop, so null here proves
  // that the failing call cleared it.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(NetWkstaGetInfo(nullptr, 102, &buffer), static_cast<DWORD>(ERROR_INVALID_LEVEL));

  ASSERT_EQ(NetServerGetInfo(nullptr, 101, &buffer), NERR_Success);
  EXPECT_EQ(reinterpret_cast<const SERVER_INFO_101*>(buffer)->sv101_type, SV_TYPE_WORKSTATION);
  NetApiBufferFree(buffer);
}

TEST(NetApi, NoDomainControllerIsFound) {
  // Starts as a non-null value so that the check below can tell a cleared pointer from an
  // untouched one.
  LPBYTE buffer = reinterpret_cast<LPBYTE>(1);
  EXPECT_EQ(NetGetDCName(nullptr, nullptr, &buffer), NERR_DCNotFound);
  EXPECT_EQ(buffer, nullptr);
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  // The flags and the domain name make no difference to the answer; only the computer and the
  // result pointer are looked at.
  EXPECT_EQ(DsGetDcNameW(nullptr, u"CORP", nullptr, nullptr, DS_IS_FLAT_NAME | DS_RETURN_DNS_NAME, &info),
            static_cast<DWORD>(ERROR_NO_SUCH_DOMAIN));
  EXPECT_EQ(info, nullptr);
}

TEST(NetApi, UserInformationComesFromTheAccountEntry) {
  passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  std::string gecos = entry->pw_gecos != nullptr ? entry->pw_gecos : "";
  // The full name is the part before the first comma: Ann,Room 4 gives Ann. Without a comma find
  // returns npos and substr keeps the whole text.
  gecos = gecos.substr(0, gecos.find(','));
  LPBYTE buffer = nullptr;
  const std::u16string user = Wide(entry->pw_name);
  ASSERT_EQ(NetUserGetInfo(u"\\\\", user.c_str(), 10, &buffer), NERR_Success);
  const auto* info = reinterpret_cast<const USER_INFO_10*>(buffer);
  EXPECT_EQ(Narrow(info->usri10_name), entry->pw_name);
  EXPECT_EQ(Narrow(info->usri10_full_name), gecos);
  EXPECT_EQ(Narrow(info->usri10_comment), "");
  NetApiBufferFree(buffer);
  // The server is local and the level is valid, so the account lookup alone decides this result.
  EXPECT_EQ(NetUserGetInfo(nullptr, u"no-such-account-qiv", 10, &buffer), NERR_UserNotFound);
}

TEST(Directory, NothingCanBeBound) {
  void* object = reinterpret_cast<void*>(1);
  // Holds as long as no directory object is planted; with one, the same path would be answered by
  // its QueryInterface.
  EXPECT_EQ(ADsGetObject(u"LDAP://RootDSE", IID_IADs, &object), HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
  EXPECT_EQ(object, nullptr);
  // Another provider's prefix fails on the path itself, before any directory object is considered.
  EXPECT_EQ(ADsGetObject(u"WinNT://x", IID_IADs, &object), E_ADS_BAD_PATHNAME);
  EXPECT_EQ(ADsGetObject(nullptr, IID_IADs, &object), E_INVALIDARG);
}

TEST(Com, InitialisationsAreCountedPerThreadAndKeepTheirKind) {
  // A fresh thread starts with no initialisations of its own, so the counts do not depend on what
  // other tests did on the main thread. The join keeps the expectations inside this test's run.
  std::thread([] {
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);
    void* object = reinterpret_cast<void*>(1);
    // Outside an apartment creation fails before the class matters; the same call after
    // initialisation reports the class as not registered.
    EXPECT_EQ(CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    // S_FALSE still counts as an initialisation, while the refused change of kind does not: 1,
    // then 2, and still 2.
    EXPECT_EQ(QivPlat::ComInitializeCount(), 2u);
    EXPECT_EQ(CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo, nullptr),
              E_POINTER);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many does nothing
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);
    // Out of the apartment, the other kind may be entered.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    // The refusal works in both directions: a thread that entered as apartment-threaded cannot
    // switch to multithreaded either.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    // The reserved argument must be null. The thread has left its apartment by now, so the pointer
    // is what causes the error and not the kind.
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  }).join();
}

}  // namespace
