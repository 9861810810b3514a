// Access lists written on files, directories and kernel objects, read back through the platform
// and with getfacl; the impersonation context and identities of impersonating threads.
#include "qiv/gui/base/system/access.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/pamwrapper.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/system/thread.h"

using QivGuiBase::Account;
using QivGuiBase::AnsiStr;
using QivGuiBase::ImpersonationContext;

namespace {

constexpr DWORD kFull = 0x1FFFFF;
constexpr DWORD kReadList = 0x1200A9;
constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

std::string SidText(PSID sid) {
  const BYTE* b = static_cast<const BYTE*>(sid);
  std::string text = "S-" + std::to_string(b[0]) + "-" + std::to_string(b[7]);
  for (unsigned i = 0; i < b[1]; ++i) text += "-" + std::to_string(*GetSidSubAuthority(sid, i));
  return text;
}

std::string UserSid(uid_t uid) {
  std::string own = Account::GetSecurityIdentifier().GetStr();  // S-1-5-21-A-B-C-<euid>
  return own.substr(0, own.rfind('-') + 1) + std::to_string(uid);
}

uid_t NobodyUid() {
  passwd* entry = getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 0;
}

struct Entry {
  std::string sid;
  DWORD mask;
  BYTE flags;
  bool operator==(const Entry& other) const {
    return sid == other.sid && mask == other.mask && flags == other.flags;
  }
};

struct ReadBack {
  std::string owner, group;
  std::vector<Entry> entries;
};

ReadBack Read(const std::string& host) {
  ReadBack back;
  std::u16string path = u"C:";
  for (char c : host) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, &group, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  if (descriptor == nullptr) return back;
  back.owner = SidText(owner);
  back.group = SidText(group);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    back.entries.push_back({SidText(&allowed->SidStart), allowed->Mask, allowed->Header.AceFlags});
  }
  LocalFree(descriptor);
  return back;
}

std::string Facl(const std::string& host) {
  std::string command = "getfacl -p -n -c '" + host + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) out += line;
    pclose(pipe);
  }
  return out;
}

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_access_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(AccessTest, RestrictAccessLeavesTheProcessUserAlone) {
  const std::string file = dir_ + "/restricted";
  std::ofstream(file) << "x";
  chmod(file.c_str(), 0666);
  HANDLE handle = CreateFileW(Wide(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(QivGuiBase::RestrictAccess(handle));
  CloseHandle(handle);

  const ReadBack back = Read(file);
  const std::string me = UserSid(geteuid());
  EXPECT_EQ(back.owner, me);
  EXPECT_EQ(back.group, me);
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0], (Entry{me, kFull, 0}));
  const std::string facl = Facl(file);
  EXPECT_NE(facl.find("other::---"), std::string::npos) << facl;
  EXPECT_NE(facl.find("group::---"), std::string::npos) << facl;
  EXPECT_NE(facl.find("user::rwx"), std::string::npos) << facl;
}

TEST_F(AccessTest, AnOpenDirectoryGivesOthersReadAndListAndWhatIsMadeInItInherits) {
  ASSERT_TRUE(QivGuiBase::ModifyObjectAccess(nullptr, AnsiStr(("C:" + dir_).c_str()), true, true));
  const ReadBack back = Read(dir_);
  const std::string me = UserSid(geteuid());
  const std::vector<Entry> expected = {
      {me, kFull, kInherit}, {"S-1-5-18", kFull, kInherit}, {"S-1-5-32-544", kFull, kInherit},
      {"S-1-1-0", kReadList, kInherit}};
  EXPECT_EQ(back.entries, expected);
  EXPECT_EQ(back.owner, me);
  const std::string facl = Facl(dir_);
  EXPECT_NE(facl.find("\nother::r-x"), std::string::npos) << facl;
  EXPECT_NE(facl.find("default:other::r-x"), std::string::npos) << facl;

  // A file made in it afterwards takes the default list: others read it, and never write it.
  const std::string file = dir_ + "/made later";
  HANDLE handle = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  const std::string fileFacl = Facl(file);
  EXPECT_NE(fileFacl.find("other::r--"), std::string::npos) << fileFacl;
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u);

  // Written again closed and without inheritance, the default list goes.
  ASSERT_TRUE(QivGuiBase::ModifyObjectAccess(nullptr, AnsiStr(("C:" + dir_).c_str()), false, false));
  const std::string closed = Facl(dir_);
  EXPECT_EQ(closed.find("default:"), std::string::npos) << closed;
  EXPECT_NE(closed.find("other::---"), std::string::npos) << closed;
}

TEST(Access, TheTraceMappingStaysTheUsersOwn) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, u"QozTraceMap");
  ASSERT_NE(mapping, nullptr);
  const char* runtime = std::getenv("QIVPLAT_RUNTIME");
  ASSERT_NE(runtime, nullptr);
  const std::string section = std::string(runtime) + "/mapping/s-QozTraceMap";
  EXPECT_TRUE(QivGuiBase::AllowAccess(mapping));
  struct stat st{};
  ASSERT_EQ(stat(section.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseHandle(mapping);
}

TEST(Access, NothingToWriteOnIsAFailure) {
  SetLastError(0);
  EXPECT_FALSE(QivGuiBase::ModifyObjectAccess(nullptr, AnsiStr(), false, true));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(QivGuiBase::ModifyObjectAccess(nullptr, AnsiStr(), true, false));
}

TEST_F(AccessTest, ImpersonatingTheProcessUserGivesFourEntries) {
  HANDLE process = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process));
  ASSERT_TRUE(ImpersonateLoggedOnUser(process));
  const bool written = QivGuiBase::ModifyObjectAccess(nullptr, AnsiStr(("C:" + dir_).c_str()), false, true);
  RevertToSelf();
  CloseHandle(process);
  ASSERT_TRUE(written);
  const std::string me = UserSid(geteuid());
  const std::vector<Entry> expected = {
      {me, kFull, 0}, {"S-1-5-18", kFull, 0}, {"S-1-5-32-544", kFull, 0}, {"S-1-1-0", kReadList, 0}};
  EXPECT_EQ(Read(dir_).entries, expected);
}

TEST(ImpersonationContext, RevertWithoutImpersonationKeepsTheThreadItself) {
  ImpersonationContext context;
  EXPECT_TRUE(context.Revert());
  EXPECT_TRUE(context.Restore());
  EXPECT_FALSE(Account::IsImpersonated());
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

// ---- with another account, logged on through pam_wrapper ----

const std::vector<std::string> kUsers = {"nobody:nobody's word:qivtest"};

HANDLE LogOnNobody() {
  HANDLE token = nullptr;
  EXPECT_TRUE(LogonUserW(u"nobody", nullptr, u"nobody's word", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                         &token))
      << GetLastError();
  return token;
}

uid_t ThreadUid() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return static_cast<uid_t>(-1);
  alignas(8) BYTE buffer[256];
  DWORD length = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  return static_cast<uid_t>(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u));
}

void ExpectChildPassed(const char* test) {
  if (!plattest::PamWrapperPresent()) GTEST_SKIP() << "pam_wrapper is not installed";
  const plattest::PamChildResult result = plattest::RunWithPam(test, kUsers);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST_F(AccessTest, ImpersonatingAnotherAccountGivesFiveEntriesWithThatOwnerChild) {
  if (!plattest::InPamChild()) GTEST_SKIP() << "runs as a child";
  HANDLE nobody = LogOnNobody();
  ASSERT_NE(nobody, nullptr);
  ASSERT_TRUE(ImpersonateLoggedOnUser(nobody));
  const bool written = QivGuiBase::ModifyObjectAccess(nullptr, AnsiStr(("C:" + dir_).c_str()), false, true);
  RevertToSelf();
  CloseHandle(nobody);
  ASSERT_TRUE(written);
  const ReadBack back = Read(dir_);
  const std::string them = UserSid(NobodyUid());
  const std::vector<Entry> expected = {{them, kFull, 0},
                                       {UserSid(geteuid()), kFull, 0},
                                       {"S-1-5-18", kFull, 0},
                                       {"S-1-5-32-544", kFull, 0},
                                       {"S-1-1-0", kReadList, 0}};
  EXPECT_EQ(back.entries, expected);
  EXPECT_EQ(back.owner, them);
  EXPECT_EQ(back.group, them);
  // Where the process may give files away, the host entry follows the owner too.
  struct stat st{};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, NobodyUid());
  }
}

TEST(AccessPam, ImpersonatingAnotherAccountGivesFiveEntriesWithThatOwner) {
  ExpectChildPassed("AccessTest.ImpersonatingAnotherAccountGivesFiveEntriesWithThatOwnerChild");
}

TEST(ImpersonationContextChild, RevertTwiceAndRestoreOncePutTheFirstTokenBack) {
  if (!plattest::InPamChild()) GTEST_SKIP() << "runs as a child";
  HANDLE nobody = LogOnNobody();
  ASSERT_NE(nobody, nullptr);
  ASSERT_TRUE(ImpersonateLoggedOnUser(nobody));
  {
    ImpersonationContext context;
    ASSERT_TRUE(context.Revert());
    EXPECT_EQ(ThreadUid(), static_cast<uid_t>(-1));
    // Impersonating the process's user meanwhile must not replace what was saved.
    HANDLE process = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process));
    ASSERT_TRUE(ImpersonateLoggedOnUser(process));
    CloseHandle(process);
    ASSERT_TRUE(context.Revert());
    EXPECT_EQ(ThreadUid(), static_cast<uid_t>(-1));
    ASSERT_TRUE(context.Restore());
    EXPECT_EQ(ThreadUid(), NobodyUid());
    ASSERT_TRUE(context.Revert());
    EXPECT_FALSE(Account::IsImpersonated());
  }
  // The end of the scope restores the impersonation.
  EXPECT_EQ(ThreadUid(), NobodyUid());
  RevertToSelf();
  CloseHandle(nobody);
}

TEST(ImpersonationContextPam, RevertTwiceAndRestoreOncePutTheFirstTokenBack) {
  ExpectChildPassed("ImpersonationContextChild.RevertTwiceAndRestoreOncePutTheFirstTokenBack");
}

class NameReader : public QivGuiBase::Thread {
 public:
  void Execute() override { read = Account::GetUserNameAndDomainName(user, domain); }
  bool read = false;
  AnsiStr user, domain;
};

struct Parked {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE logon = nullptr;
  DWORD id = 0;
};

DWORD WINAPI ImpersonateAndPark(LPVOID parameter) {
  auto* parked = static_cast<Parked*>(parameter);
  ImpersonateLoggedOnUser(parked->logon);
  SetEvent(parked->ready);
  WaitForSingleObject(parked->done, INFINITE);
  return 0;
}

TEST(ImpersonatedIdentityChild, IsSeenByThreadIdAndCarriedIntoThreads) {
  if (!plattest::InPamChild()) GTEST_SKIP() << "runs as a child";
  Parked parked;
  parked.logon = LogOnNobody();
  ASSERT_NE(parked.logon, nullptr);
  HANDLE worker = CreateThread(nullptr, 0, &ImpersonateAndPark, &parked, 0, &parked.id);
  ASSERT_NE(worker, nullptr);
  ASSERT_EQ(WaitForSingleObject(parked.ready, INFINITE), WAIT_OBJECT_0);
  AnsiStr user, domain;
  ASSERT_TRUE(Account::GetUserNameAndDomainName(parked.id, user, domain));
  EXPECT_STREQ(user.GetStr(), "nobody");
  // This thread itself is still the process's user.
  AnsiStr mine, myDomain;
  ASSERT_TRUE(Account::GetUserNameAndDomainName(mine, myDomain));
  EXPECT_STRNE(mine.GetStr(), "nobody");
  SetEvent(parked.done);
  WaitForSingleObject(worker, INFINITE);

  // A Thread started with impersonation acts for the starter's user; one started without does not.
  ASSERT_TRUE(ImpersonateLoggedOnUser(parked.logon));
  NameReader carried, plain;
  ASSERT_TRUE(carried.Start(true, false));
  ASSERT_TRUE(plain.Start(false, false));
  QivGuiBase::Thread* both[] = {&carried, &plain};
  ASSERT_TRUE(QivGuiBase::Wait(2, both));
  RevertToSelf();
  ASSERT_TRUE(carried.read);
  EXPECT_STREQ(carried.user.GetStr(), "nobody");
  ASSERT_TRUE(plain.read);
  EXPECT_STREQ(plain.user.GetStr(), mine.GetStr());
  for (HANDLE h : {worker, parked.logon, parked.ready, parked.done}) CloseHandle(h);
}

TEST(ImpersonatedIdentityPam, IsSeenByThreadIdAndCarriedIntoThreads) {
  ExpectChildPassed("ImpersonatedIdentityChild.IsSeenByThreadIdAndCarriedIntoThreads");
}

}  // namespace
