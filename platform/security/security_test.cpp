// Accounts, SIDs, the process token and privileges, against the machine's real accounts: the tests
// hold for root as for any other user.
#include "plat/security.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/registry.h"
#include "plat/sysinfo.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostaccount.h"

namespace {

using QivTest::IdGroups;
using QivTest::RealUserName;
using QivTest::HostComputerName;

// Each UTF-16 unit is cut to its low byte, so this suits ASCII text only. The text must be
// non-null and end in a zero unit, which is the loop's only stop.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}
// The reverse of Narrow: every byte becomes one UTF-16 unit with no decoding, so it too is meant
// for ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Reads the binary SID directly: byte 0 is the revision, byte 1 the number of sub-authorities, and
// bytes 2 to 7 the authority with its highest byte first. Only byte 7 of the authority is printed,
// which is enough for authorities below 256. A SID with revision 1, authority 5 and the single
// sub-authority 18 gives "S-1-5-18".
std::string SidText(PSID sid) {
  const BYTE* b = static_cast<const BYTE*>(sid);
  std::string text = "S-";
  text.append(std::to_string(b[0])).append("-").append(std::to_string(b[7]));
  for (unsigned i = 0; i < b[1]; ++i) text.append("-").append(std::to_string(*GetSidSubAuthority(sid, i)));
  return text;
}

// Owns one handle to the process token and closes it at the end of the test. Pass it by reference,
// as Attributes does, because a copy would close the same handle a second time.
struct Token {
  HANDLE handle = nullptr;
  // EXPECT is used here because gtest's ASSERT macros return from the enclosing function, which a
  // constructor does not allow. After a failed open the handle normally stays null and the
  // destructor skips it.
  explicit Token(DWORD access = TOKEN_QUERY) { EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &handle)); }
  ~Token() {
    if (handle) CloseHandle(handle);
  }
  // Fetches information of variable size in two calls: the first has no buffer and must fail while
  // reporting the size, the second fills a buffer of exactly that size. Structures read from the
  // result hold pointers into it, so the caller must keep the vector alive while using them.
  std::vector<BYTE> Read(TOKEN_INFORMATION_CLASS infoClass) {
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(handle, infoClass, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetTokenInformation(handle, infoClass, buffer.data(), needed, &needed));
    return buffer;
  }
};

// Returns 0 both for a privilege that is present but disabled and for one that is absent; only
// held tells them apart. The token is read afresh on every call, so an adjustment made just before
// is seen.
DWORD Attributes(Token& token, DWORD value, bool& held) {
  std::vector<BYTE> buffer = token.Read(TokenPrivileges);
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  held = false;
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    if (list->Privileges[i].Luid.LowPart == value) {
      held = true;
      return list->Privileges[i].Attributes;
    }
  }
  return 0;
}

TEST(TokenUser, IsTheEffectiveUserUnderTheMachineAndMatchesTheRegistrysUserName) {
  Token token;
  std::vector<BYTE> buffer = token.Read(TokenUser);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  ASSERT_TRUE(IsValidSid(sid));
  // 8 bytes of header plus five sub-authorities of 4 bytes: 21, three that follow it, and the user
  // id make 8 + 5 * 4 = 28.
  EXPECT_EQ(GetLengthSid(sid), 28u);
  const std::string text = SidText(sid);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("S-1-5-21-", 0), 0u) << text;
  // The last sub-authority is the plain effective user id, with no offset added.
  EXPECT_EQ(text.substr(text.rfind('-') + 1), std::to_string(geteuid()));
  // HKEY_USERS names the current user by the same SID.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, Wide(text).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << text;
  if (key) RegCloseKey(key);

  WCHAR name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use = SidTypeUnknown;
  ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(Narrow(name), RealUserName());
  // On success the size is the length without the terminator; SmallBuffersGiveTheSizesNeeded shows
  // that a failed call counts the terminator too.
  EXPECT_EQ(nameSize, RealUserName().size());
  EXPECT_EQ(Narrow(domain), HostComputerName());  // every account is local
  EXPECT_EQ(use, SidTypeUser);
}

// Turns both the token's groups and the expected ids into names and compares them as sets, so
// order plays no part. A group id without a name becomes "#" and its number on both sides, for
// example "#1234", so unnamed groups are compared as well.
TEST(TokenGroups, ResolveToTheGroupsTheIdProgramLists) {
  Token token;
  std::vector<BYTE> buffer = token.Read(TokenGroups);
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  std::set<std::string> resolved;
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    EXPECT_TRUE(list->Groups[i].Attributes & SE_GROUP_ENABLED);
    WCHAR name[256], domain[256];
    // Both sizes are in-out values that each lookup overwrites, so they are set again for every
    // group.
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use = SidTypeUnknown;
    if (LookupAccountSidW(nullptr, list->Groups[i].Sid, name, &nameSize, domain, &domainSize, &use)) {
      EXPECT_EQ(use, SidTypeAlias);
      EXPECT_EQ(Narrow(domain), HostComputerName());
      resolved.insert(Narrow(name));
    } else {
      // The one acceptable failure is a group without a name; another error would mean the lookup
      // itself went wrong.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
      const std::string sid = SidText(list->Groups[i].Sid);
      resolved.insert(std::string("#").append(sid.substr(sid.rfind('-') + 1)));
    }
  }
  std::set<std::string> expected;
  for (gid_t gid : IdGroups()) {
    // getgrgid may reuse its static storage on the next call, so the name is copied into a string
    // at once.
    group* entry = getgrgid(gid);
    expected.insert(entry != nullptr ? std::string(entry->gr_name) : std::string("#").append(std::to_string(gid)));
  }
  // Two empty sets would compare equal, so an empty expected list must stop the test here.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(resolved, expected);
}

TEST(TokenPrivileges, AreRecordedDisabledAndFollowTheUser) {
  Token token;
  bool held = false;
  // A result of 0 alone would also fit a missing privilege, which is why each check of the
  // attributes is paired with one of held.
  EXPECT_EQ(Attributes(token, 19, held), 0u);  // SeShutdownPrivilege
  EXPECT_TRUE(held);
  EXPECT_EQ(Attributes(token, 23, held), 0u);  // SeChangeNotifyPrivilege
  EXPECT_TRUE(held);
  // Only presence matters here, so the returned attributes are dropped.
  Attributes(token, 20, held);  // SeDebugPrivilege
  EXPECT_EQ(held, geteuid() == 0);
}

// Enables a privilege, reads it back through two handles, disables it again, and then asks for
// privileges that the token does not hold. AdjustTokenPrivileges returns TRUE even when it could
// not assign everything, so the last error has to be checked after each such call.
TEST(TokenPrivileges, AdjustingEnablesDisablesAndReportsWhatIsMissing) {
  Token token(TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES);
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &change.Privileges[0].Luid));
  change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // Plants a nonzero error so that the ERROR_SUCCESS check below proves that the call itself sets
  // the last error, rather than leaving an old zero in place.
  SetLastError(77);
  ASSERT_TRUE(AdjustTokenPrivileges(token.handle, FALSE, &change, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  bool held = false;
  EXPECT_EQ(Attributes(token, 19, held), SE_PRIVILEGE_ENABLED);

  // Another handle sees the same record.
  Token other;
  EXPECT_EQ(Attributes(other, 19, held), SE_PRIVILEGE_ENABLED);

  // The previous state comes back when asked for.
  alignas(8) BYTE previous[1024];
  DWORD length = 0;
  // Attributes of 0 disable the privilege. This also leaves the shared record as the test above
  // expects to find it, should the tests run repeatedly or in another order in one process.
  change.Privileges[0].Attributes = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token.handle, FALSE, &change, sizeof previous,
                                    reinterpret_cast<PTOKEN_PRIVILEGES>(previous), &length));
  EXPECT_GT(length, 0u);
  EXPECT_EQ(Attributes(token, 19, held), 0u);

  // A privilege the token lacks: success with ERROR_NOT_ALL_ASSIGNED. SeDebugPrivilege is held by
  // root only; root holds every known privilege, so only an unknown value is missing there.
  if (geteuid() != 0) {
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &change.Privileges[0].Luid));
    change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token.handle, FALSE, &change, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  }
  // No known privilege has this value, so root lacks it as well. The attributes left in change
  // differ by user, 0 for root and enabled for others, and both must be reported as not assigned.
  LUID unknown{999, 0};
  change.Privileges[0].Luid = unknown;
  ASSERT_TRUE(AdjustTokenPrivileges(token.handle, FALSE, &change, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
}

// Tries each right without the other: a query handle may not adjust, and an adjust handle may not
// query. Both handles refer to the same process token, so the refusal must come from the access
// given at opening.
TEST(TokenAccess, IsCheckedPerHandle) {
  Token queryOnly(TOKEN_QUERY);
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &change.Privileges[0].Luid));
  EXPECT_FALSE(AdjustTokenPrivileges(queryOnly.handle, FALSE, &change, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  HANDLE adjustOnly = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &adjustOnly));
  alignas(8) BYTE buffer[256];
  DWORD length = 0;
  // The buffer is large enough for a user SID, so the missing TOKEN_QUERY right is what makes this
  // fail.
  EXPECT_FALSE(GetTokenInformation(adjustOnly, TokenUser, buffer, sizeof buffer, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(adjustOnly);

  HANDLE none = nullptr;
  // The value is no process handle, so the call must fail with ERROR_INVALID_HANDLE and leave no
  // token handle in none.
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(static_cast<intptr_t>(1234)), TOKEN_QUERY, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(none, nullptr);
  // No thread has a token of its own.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST(TokenStatistics, CarryTheLogonSessionAndCounts) {
  Token token;
  std::vector<BYTE> buffer = token.Read(TokenStatistics);
  const auto* statistics = reinterpret_cast<const TOKEN_STATISTICS*>(buffer.data());
  // The logon session is identified by the POSIX session id of the calling process.
  EXPECT_EQ(statistics->AuthenticationId.LowPart, static_cast<DWORD>(getsid(0)));
  EXPECT_EQ(statistics->TokenType, TokenPrimary);
  // The count must agree with the same group list that the TokenGroups test compares by name.
  EXPECT_EQ(statistics->GroupCount, IdGroups().size());
}

// Looks up each name's value and display text, then the failures. The second entry is written in
// lower case, so both lookups must ignore case to pass.
TEST(Privileges, NamesValuesAndDisplayTexts) {
  struct Case {
    const char16_t* name;
    DWORD value;
    const char* display;
  } cases[] = {
      {u"SeShutdownPrivilege", 19, "Shut down the system"},
      {u"sedebugprivilege", 20, "Debug programs"},
      {u"SeChangeNotifyPrivilege", 23, "Bypass traverse checking"},
      {u"SeCreateTokenPrivilege", 2, "Create a token object"},
  };
  for (const Case& c : cases) {
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, c.name, &luid)) << Narrow(c.name);
    EXPECT_EQ(luid.LowPart, c.value);
    EXPECT_EQ(luid.HighPart, 0);
    WCHAR text[256];
    // The call replaces size with the length of the text, so each case starts again from the full
    // 256.
    DWORD size = 256, language = 0;
    ASSERT_TRUE(LookupPrivilegeDisplayNameW(nullptr, c.name, text, &size, &language));
    EXPECT_EQ(Narrow(text), c.display);
    EXPECT_EQ(size, strlen(c.display));
  }
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueA("", "SeShutdownPrivilege", &luid));
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  // Privileges can be looked up on this machine only; naming another system must fail even for a
  // known privilege.
  EXPECT_FALSE(LookupPrivilegeValueW(u"\\\\elsewhere", u"SeShutdownPrivilege", &luid));
  WCHAR small[4];
  DWORD size = 4;
  EXPECT_FALSE(LookupPrivilegeDisplayNameW(nullptr, u"SeShutdownPrivilege", small, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A failed call reports the room needed with the terminator: 20 characters plus 1 gives 21,
  // whereas the successful calls above report the bare length.
  EXPECT_EQ(size, strlen("Shut down the system") + 1);
}

// Resolves names to SIDs and well-known SIDs back to names, then checks a group and two names that
// must not resolve.
TEST(AccountLookup, NamesAndSidsGoBothWays) {
  const std::string user = RealUserName();
  ASSERT_FALSE(user.empty());
  const std::string computer = HostComputerName();
  // The bare name, the name qualified by the computer and the name qualified by a dot must all
  // lead to the same local user.
  for (const std::string& given : {user, computer + "\\" + user, std::string(".\\") + user}) {
    SCOPED_TRACE(given);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    WCHAR domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use = SidTypeUnknown;
    ASSERT_TRUE(LookupAccountNameW(nullptr, Wide(given).c_str(), sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(use, SidTypeUser);
    EXPECT_EQ(Narrow(domain), computer);
    EXPECT_EQ(SidText(sid).substr(SidText(sid).rfind('-') + 1), std::to_string(geteuid()));
  }

  // Well-known accounts.
  struct WellKnown {
    const char16_t* name;
    const char* sid;
    const char* back;
    const char* domain;
  } known[] = {
      {u"SYSTEM", "S-1-5-18", "SYSTEM", "NT AUTHORITY"},
      {u"NT AUTHORITY\\SYSTEM", "S-1-5-18", "SYSTEM", "NT AUTHORITY"},
      {u"Everyone", "S-1-1-0", "Everyone", ""},
  };
  for (const WellKnown& k : known) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    WCHAR domain[256], name[256];
    DWORD domainSize = 256, nameSize = 256;
    SID_NAME_USE use = SidTypeUnknown;
    ASSERT_TRUE(LookupAccountNameW(nullptr, k.name, sid, &sidSize, domain, &domainSize, &use)) << Narrow(k.name);
    EXPECT_EQ(SidText(sid), k.sid);
    EXPECT_EQ(use, SidTypeWellKnownGroup);
    // The name lookup has overwritten domainSize, so it no longer tells how much room the array
    // has and must be reset before the reverse lookup.
    domainSize = 256;
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(Narrow(name), k.back);
    EXPECT_EQ(Narrow(domain), k.domain);
  }

  // A group by name reads as a local group.
  group* own = getgrgid(getegid());
  // Many systems give a user and a group the same name, in which case the name may resolve to the
  // user. The check runs only if the group has an entry and no user shares its name.
  if (own != nullptr && getpwnam(own->gr_name) == nullptr) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    WCHAR domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use = SidTypeUnknown;
    ASSERT_TRUE(LookupAccountNameW(nullptr, Wide(own->gr_name).c_str(), sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(use, SidTypeAlias);
    // Groups sit under authority 22 with 2 as the first sub-authority, then the group id: group
    // 100 reads "S-1-22-2-100".
    EXPECT_EQ(SidText(sid), "S-1-22-2-" + std::to_string(getegid()));
  }

  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid, domainSize = 256;
  WCHAR domain[256];
  SID_NAME_USE use;
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"no-such-account-qiv", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  // The user exists, but a domain other than this computer must not be ignored, so the qualified
  // name maps to nothing.
  EXPECT_FALSE(LookupAccountNameW(nullptr, Wide("OTHERDOMAIN\\" + user).c_str(), sid, &sidSize, domain, &domainSize,
                                  &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
}

// Passes buffers too small for any result and checks that one failed call reports every size
// needed, so that a caller can allocate once and retry.
TEST(AccountLookup, SmallBuffersGiveTheSizesNeeded) {
  Token token;
  std::vector<BYTE> buffer = token.Read(TokenUser);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  WCHAR name[1], domain[1];
  DWORD nameSize = 1, domainSize = 1;
  SID_NAME_USE use;
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(nameSize, RealUserName().size() + 1);
  EXPECT_EQ(domainSize, HostComputerName().size() + 1);

  // 8 bytes hold only the fixed header of a SID, while the user's SID needs 28.
  BYTE small[8];
  DWORD sidSize = sizeof small;
  // The failed lookup above raised domainSize to the size needed, which is more than the
  // one-character array holds, so it is set back to 1.
  domainSize = 1;
  EXPECT_FALSE(LookupAccountNameW(nullptr, Wide(RealUserName()).c_str(), small, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(sidSize, 28u);
  EXPECT_EQ(domainSize, HostComputerName().size() + 1);
}

// Separates two kinds of failure: a well-formed SID without an account gives ERROR_NONE_MAPPED, a
// malformed one ERROR_INVALID_SID.
TEST(AccountLookup, UnknownAndInvalidSidsFail) {
  SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, 5}};
  PSID sid = nullptr;
  // Builds S-1-5-32-544. The count of 2 means that only the first two sub-authorities are used;
  // the zeros after them are fillers.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &sid));
  WCHAR name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  FreeSid(sid);
  // Apart from the revision this is the SID of SYSTEM: one sub-authority, authority 5, then 18
  // stored lowest byte first. The failure can therefore only come from the revision.
  BYTE broken[12] = {7, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // revision 7
  EXPECT_FALSE(IsValidSid(broken));
  EXPECT_FALSE(LookupAccountSidW(nullptr, broken, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  // A user id with no account entry names no account.
  SID_IDENTIFIER_AUTHORITY unix = {{0, 0, 0, 0, 0, 22}};
  // Builds S-1-22-2-3999999999, the same shape as the group SID above but with an id that is not
  // expected to exist. The SID is valid, so the error must be ERROR_NONE_MAPPED.
  ASSERT_TRUE(AllocateAndInitializeSid(&unix, 2, 2, 3999999999u, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_FALSE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  FreeSid(sid);
}

TEST(Sids, EqualityCopiesAndParts) {
  SID_IDENTIFIER_AUTHORITY authority = {{0, 1, 2, 3, 4, 5}};
  PSID a = nullptr, b = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&authority, 3, 10, 20, 30, 0, 0, 0, 0, 0, &a));
  // Differs from the first SID only in its last sub-authority, 31 against 30, so EqualSid must
  // compare to the very end.
  ASSERT_TRUE(AllocateAndInitializeSid(&authority, 3, 10, 20, 31, 0, 0, 0, 0, 0, &b));
  // 8 bytes of header and three sub-authorities of 4 bytes make 20.
  EXPECT_EQ(GetLengthSid(a), 20u);
  EXPECT_FALSE(EqualSid(a, b));
  BYTE copy[SECURITY_MAX_SID_SIZE];
  // Room for 8 bytes is less than the 20 needed, so the copy must be refused.
  EXPECT_FALSE(CopySid(8, copy, a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(CopySid(sizeof copy, copy, a));
  EXPECT_TRUE(EqualSid(copy, a));
  EXPECT_EQ(*GetSidSubAuthorityCount(a), 3u);
  EXPECT_EQ(*GetSidSubAuthority(a, 2), 30u);
  // The SID has three sub-authorities with indexes 0 to 2; index 3 must give null instead of an
  // address past the end.
  EXPECT_EQ(GetSidSubAuthority(a, 3), nullptr);
  EXPECT_EQ(GetSidIdentifierAuthority(a)->Value[1], 1u);
  FreeSid(a);
  FreeSid(b);
}

TEST(UserName, IsTheEffectiveUsersLoginName) {
  WCHAR name[256];
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(name, &size));
  EXPECT_EQ(Narrow(name), RealUserName());
  // GetUserNameW counts the terminator on success too, unlike LookupAccountSidW and the computer
  // name functions.
  EXPECT_EQ(size, RealUserName().size() + 1);
  DWORD small = 1;
  EXPECT_FALSE(GetUserNameW(name, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small, RealUserName().size() + 1);
}

TEST(ComputerName, TheNarrowFormGivesTheSameNameInBytes) {
  // A NetBIOS computer name has at most 15 characters, and the terminator makes 16.
  char name[16];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(std::string(name), HostComputerName());
  EXPECT_EQ(size, HostComputerName().size());
  // A buffer of exactly the name's length is the largest that must still fail, which catches a
  // size check that is off by one.
  DWORD small = static_cast<DWORD>(HostComputerName().size());  // no room for the terminator
  EXPECT_FALSE(GetComputerNameA(name, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(small, HostComputerName().size() + 1);
  EXPECT_FALSE(GetComputerNameA(name, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ComputerName, IsTheHostNameInNetBiosForm) {
  WCHAR name[16];
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(Narrow(name), HostComputerName());
  EXPECT_EQ(size, HostComputerName().size());
  DWORD small = 1;
  EXPECT_FALSE(GetComputerNameW(name, &small));
  // This function reports a short buffer as ERROR_BUFFER_OVERFLOW, while GetComputerNameExW below
  // uses ERROR_MORE_DATA; callers that retry depend on the difference.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(small, HostComputerName().size() + 1);

  char host[256] = {};
  // gethostname may leave a truncated name unterminated, so the last byte is held back and stays
  // zero.
  gethostname(host, sizeof host - 1);
  // Keeps what precedes the first dot, so "box.example.org" gives "box"; without a dot find
  // returns npos and the whole name is kept.
  const std::string shortHost = std::string(host).substr(0, std::string(host).find('.'));
  WCHAR dns[1025];
  DWORD dnsSize = 1025;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, dns, &dnsSize));
  EXPECT_EQ(Narrow(dns), shortHost);
  dnsSize = 1;
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, dns, &dnsSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(dnsSize, shortHost.size() + 1);
}

TEST(Memory, FiguresAreConsistent) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  const unsigned long long pages = static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES));
  EXPECT_EQ(status.ullTotalPhys, pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)));
  // Free memory changes from moment to moment, so it is checked only against bounds, while the
  // total is compared exactly.
  EXPECT_GT(status.ullAvailPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
  EXPECT_LE(status.ullAvailVirtual, status.ullTotalVirtual);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  MEMORYSTATUSEX wrong{};
  // The caller states the structure's size in dwLength, and a value other than the real size must
  // be refused.
  wrong.dwLength = 12;
  EXPECT_FALSE(GlobalMemoryStatusEx(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  MEMORYSTATUS plain{};
  plain.dwLength = sizeof plain;
  GlobalMemoryStatus(&plain);
  EXPECT_EQ(plain.dwTotalPhys, status.ullTotalPhys);
}

}  // namespace

namespace {

// Asks for the size first, then reads the name. The first size counts the terminator and the
// second does not: "corp.example" gives 13, then 12, so name[12] must be the zero that the resize
// cuts off.
std::string NarrowName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  EXPECT_FALSE(GetComputerNameExA(format, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  std::string name(size, '\0');
  EXPECT_TRUE(GetComputerNameExA(format, name.data(), &size));
  EXPECT_EQ(name[size], '\0');
  name.resize(size);
  return name;
}

// What the resolver gives as the domain of the host's canonical name (hostname -f asks it alike).
std::string ResolverDomain() {
  FILE* pipe = popen("hostname -f 2>/dev/null", "r");
  char line[512] = {};
  if (pipe == nullptr) return "";
  // Nothing is read when hostname fails, since its error text is discarded; the result is then an
  // empty domain.
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string full = read ? std::string(line) : "";
  while (!full.empty() && (full.back() == '\n' || full.back() == '.')) full.pop_back();
  // By now the line end and any final dot are gone, so "box.example.org." gives "example.org"; a
  // name without a dot has no domain.
  const size_t dot = full.find('.');
  return dot == std::string::npos ? "" : full.substr(dot + 1);
}

}  // namespace

// Checks the domain found from the system first, then the one set through the environment
// variable. The variable is cleared at the start so that a value inherited from the caller cannot
// hide the system's own.
TEST(ComputerName, TheNarrowDnsFormsGiveTheWideOnesInBytes) {
  unsetenv("QIVPLAT_DNS_DOMAIN");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string full(host);
  const size_t dot = full.find('.');
  // A domain within the host name itself takes precedence; the resolver is asked only when the
  // host name has no dot.
  const std::string domain = dot != std::string::npos ? full.substr(dot + 1) : ResolverDomain();
  EXPECT_EQ(NarrowName(ComputerNameDnsDomain), domain);
  EXPECT_EQ(NarrowName(ComputerNameDnsHostname), full.substr(0, dot));
  EXPECT_EQ(NarrowName(ComputerNameNetBIOS), HostComputerName());

  // The setting replaces the domain in every form that carries it.
  setenv("QIVPLAT_DNS_DOMAIN", "corp.example", 1);
  EXPECT_EQ(NarrowName(ComputerNameDnsDomain), "corp.example");
  // Only the part after the first dot is replaced: a host "box.example.org" becomes
  // "box.corp.example".
  EXPECT_EQ(NarrowName(ComputerNameDnsFullyQualified), full.substr(0, dot) + ".corp.example");
  char16_t wide[256];
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsDomain, wide, &size));
  EXPECT_EQ(Narrow(wide), "corp.example");
  char small[4];
  DWORD room = sizeof small;
  EXPECT_FALSE(GetComputerNameExA(ComputerNameDnsDomain, small, &room));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // "corp.example" has 12 characters, and the terminator makes 13.
  EXPECT_EQ(room, 13u);
  setenv("QIVPLAT_DNS_DOMAIN", "", 1);
  EXPECT_EQ(NarrowName(ComputerNameDnsDomain), "");
  EXPECT_EQ(NarrowName(ComputerNameDnsFullyQualified), full.substr(0, dot));
  EXPECT_FALSE(GetComputerNameExA(static_cast<COMPUTER_NAME_FORMAT>(99), small, &room));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The environment belongs to the whole process, so the variable must not stay set for tests that
  // run later.
  unsetenv("QIVPLAT_DNS_DOMAIN");
}
