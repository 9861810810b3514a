// Logons through PAM (pam_wrapper with pam_matrix), the tokens they give, and thread impersonation.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "plat/error.h"
#include "plat/process.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/pamwrapper.h"

namespace {

// Reads the uid from the last sub-authority of the user's SID, so it depends on tokens carrying
// the uid there.
uid_t TokenUid(HANDLE token) {
  // The buffer starts with a TOKEN_USER, whose pointer needs the alignment. The SID is expected to
  // fit in the rest, so it is read before the buffer goes away.
  alignas(8) BYTE buffer[256];
  DWORD length = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length));
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  return static_cast<uid_t>(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u));
}

uid_t NobodyUid() {
  passwd* entry = getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 0;
}

// Runs one LogonChild test in a child process and judges it from outside. As this is the whole
// body of the calling tests, the skip here skips them as well.
void ExpectChildPassed(const char* test, const std::vector<std::string>& users) {
  if (!plattest::PamWrapperPresent()) GTEST_SKIP() << "pam_wrapper is not installed";
  const plattest::PamChildResult result = plattest::RunWithPam(test, users);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // An exit status of 0 is not enough: a child whose test was skipped, or whose filter matched
  // nothing, exits with 0 too but does not report one passed test.
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

// Each entry is an account, its password and the service it may use. The different service for
// daemon is what lets the right password still fail in account management.
const std::vector<std::string> kUsers = {"nobody:right one:qivtest", "daemon:also right:otherservice"};

TEST(LogonChild, Outcomes) {
  // Outside the child these accounts and passwords are not set up, so a direct run skips.
  if (!plattest::InPamChild()) GTEST_SKIP() << "runs as a child of Logon.Outcomes";
  struct Case {
    const char16_t* user;
    const char16_t* domain;
    const char16_t* password;
    DWORD error;  // ERROR_SUCCESS: a token
  } cases[] = {
      {u"nobody", nullptr, u"right one", ERROR_SUCCESS},
      {u"nobody@somewhere", u".", u"right one", ERROR_SUCCESS},
      {u"nobody", nullptr, u"wrong", ERROR_LOGON_FAILURE},
      {u"nobody", nullptr, u"", ERROR_LOGON_FAILURE},
      // The password is right, account management refuses the service: told apart.
      {u"daemon", nullptr, u"also right", ERROR_LOGON_TYPE_NOT_GRANTED},
      {u"daemon", nullptr, u"wrong", ERROR_LOGON_FAILURE},
      {u"no-such-account-here", nullptr, u"right one", ERROR_LOGON_FAILURE},
      {u"nobody", u"ELSEWHERE", u"right one", ERROR_NO_SUCH_DOMAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    // Starts as a value that is not null, so the null check for refused logons proves that
    // LogonUserW cleared it.
    HANDLE token = reinterpret_cast<HANDLE>(1);
    // Clears the error of the case before, which could otherwise make this one pass.
    SetLastError(0);
    const BOOL done = LogonUserW(c.user, c.domain, c.password, LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token);
    if (c.error == ERROR_SUCCESS) {
      ASSERT_TRUE(done) << GetLastError();
      EXPECT_EQ(TokenUid(token), NobodyUid());
      TOKEN_STATISTICS statistics{};
      DWORD length = 0;
      ASSERT_TRUE(GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &length));
      EXPECT_EQ(statistics.TokenType, TokenPrimary);
      CloseHandle(token);
    } else {
      EXPECT_FALSE(done);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(token, nullptr);
    }
  }
  // The last case is refused for its domain, and its type is recorded nonetheless, since recording
  // comes before the checks.
  EXPECT_EQ(QivPlat::LastLogonType(), static_cast<DWORD>(LOGON32_LOGON_NETWORK));
}

TEST(Logon, Outcomes) { ExpectChildPassed("LogonChild.Outcomes", kUsers); }

// Shared by the test and its worker through a pointer to the test's stack, so it has to outlive
// the worker.
struct Observed {
  HANDLE ready = nullptr, done = nullptr;
  DWORD id = 0;
};

// The worker never touches its own token; it just stays alive so that the test can set and read
// that token from another thread.
DWORD WINAPI WaitForDone(LPVOID parameter) {
  auto* observed = static_cast<Observed*>(parameter);
  SetEvent(observed->ready);
  WaitForSingleObject(observed->done, INFINITE);
  return 0;
}

TEST(LogonChild, ImpersonationIsSeenFromOtherThreads) {
  if (!plattest::InPamChild()) GTEST_SKIP() << "runs as a child of Logon.ImpersonationIsSeenFromOtherThreads";
  HANDLE logon = nullptr;
  ASSERT_TRUE(LogonUserW(u"nobody", nullptr, u"right one", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &logon));

  Observed observed;
  observed.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  observed.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE worker = CreateThread(nullptr, 0, &WaitForDone, &observed, 0, &observed.id);
  ASSERT_NE(worker, nullptr);
  // Makes sure the worker is running before a token is given to it.
  ASSERT_EQ(WaitForSingleObject(observed.ready, INFINITE), WAIT_OBJECT_0);

  // The worker impersonates nobody, given from here; this thread stays itself.
  HANDLE impersonation = nullptr;
  // The logon token is a primary one, which SetThreadToken refuses. Impersonating for a moment,
  // opening the resulting thread token with TOKEN_IMPERSONATE and reverting yields one that can be
  // passed on.
  ASSERT_TRUE(ImpersonateLoggedOnUser(logon));
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &impersonation));
  ASSERT_TRUE(RevertToSelf());
  HANDLE none = nullptr;
  // Shows that the revert took effect, so the token seen later can come only from the worker.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  HANDLE target = worker;
  ASSERT_TRUE(SetThreadToken(&target, impersonation));
  // A primary token is refused there, as on Windows.
  EXPECT_FALSE(SetThreadToken(&target, logon));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_TOKEN_TYPE));

  HANDLE byId = OpenThread(THREAD_QUERY_INFORMATION, FALSE, observed.id);
  ASSERT_NE(byId, nullptr);
  HANDLE seen = nullptr;
  // This runs after the refused call, so it also shows that the refusal left the worker's earlier
  // token in place.
  ASSERT_TRUE(OpenThreadToken(byId, TOKEN_QUERY, TRUE, &seen));
  EXPECT_EQ(TokenUid(seen), NobodyUid());
  TOKEN_STATISTICS statistics{};
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(seen, TokenStatistics, &statistics, sizeof statistics, &length));
  EXPECT_EQ(statistics.TokenType, TokenImpersonation);
  CloseHandle(seen);

  // The worker is released only now, because its token had to be read while it was alive.
  SetEvent(observed.done);
  ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
  // An ended thread is no longer found by its id.
  EXPECT_EQ(OpenThread(THREAD_QUERY_INFORMATION, FALSE, observed.id), nullptr);
  for (HANDLE h : {byId, worker, impersonation, logon, observed.ready, observed.done}) CloseHandle(h);
}

TEST(Logon, ImpersonationIsSeenFromOtherThreads) {
  ExpectChildPassed("LogonChild.ImpersonationIsSeenFromOtherThreads", kUsers);
}

// Without PAM: a thread may impersonate the process's own token; the record goes with the thread.
TEST(Impersonation, OwnTokenAndRevert) {
  HANDLE process = nullptr;
  // TOKEN_DUPLICATE is asked for because this handle is impersonated below; the handle without it
  // is tried at the end.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process));
  HANDLE token = nullptr;
  // The thread has to start without a token, or the checks after impersonating and reverting would
  // prove nothing.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  ASSERT_TRUE(ImpersonateLoggedOnUser(process));
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  // The token is the process's own, so its user must be the effective uid.
  EXPECT_EQ(TokenUid(token), geteuid());
  CloseHandle(token);
  // A token opened without TOKEN_IMPERSONATE cannot be given to a thread.
  HANDLE queryOnly = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &queryOnly));
  // A null thread means the calling one. Here the handle's rights are at fault, not the kind of
  // token, hence ERROR_ACCESS_DENIED where a primary token gives ERROR_BAD_TOKEN_TYPE.
  EXPECT_FALSE(SetThreadToken(nullptr, queryOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(queryOnly);
  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  // ImpersonateLoggedOnUser needs TOKEN_DUPLICATE.
  HANDLE plain = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &plain));
  EXPECT_FALSE(ImpersonateLoggedOnUser(plain));
  CloseHandle(plain);
  CloseHandle(process);
}

}  // namespace
