// Password checks through the in-process handshake and the logon, with a password database of the
// test's own (pam_wrapper and pam_matrix).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/pamwrapper.h"
#include "qiv/gui/base/system/account.h"

using QivGuiBase::Account;
using QivGuiBase::AnsiStr;

namespace {

std::string Me() {
  passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

std::vector<std::string> Users() {
  return {Me() + ":my word:qivtest", "nobody:nobody's word:qivtest",
          // Account management refuses daemon for this service, after a right password.
          "daemon:daemon's word:elsewhere"};
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void ExpectChildPassed(const char* test, const std::vector<std::string>& extra = {}) {
  if (!plattest::PamWrapperPresent()) GTEST_SKIP() << "pam_wrapper is not installed";
  if (Me().empty()) GTEST_SKIP() << "the running user has no account entry";
  const plattest::PamChildResult result = plattest::RunWithPam(test, Users(), extra);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

struct Check {
  const char* user;
  const char* domain;  // null: the two-text form
  const char* password;
  bool right;
};

// What each form answers, and whether the handshake decided it without any logon.
void RunChecks(const Check* checks, size_t count, bool logonExpected) {
  const std::string computer = Account::GetComputerNameA().GetStr();
  for (size_t i = 0; i < count; ++i) {
    const Check& c = checks[i];
    SCOPED_TRACE(testing::Message() << "check " << i);
    const unsigned long logons = QivPlat::LogonCount();
    std::string domain = c.domain != nullptr ? c.domain : "";
    if (domain == "*") domain = computer;
    const bool answer = c.domain != nullptr ? Account::CheckPassword(c.user, domain.c_str(), c.password)
                                            : Account::CheckPassword(c.user, c.password);
    EXPECT_EQ(answer, c.right);
    if (!logonExpected) {
      EXPECT_EQ(QivPlat::LogonCount(), logons);
    }
  }
}

TEST(PasswordChild, TheHandshakeDecides) {
  if (!plattest::InPamChild()) GTEST_SKIP() << "runs as a child";
  const std::string passdb = QivPlat::LogonCount() == 0 ? FileBytes(plattest::PamPasswordDatabase()) : "";
  const Check checks[] = {
      {"nobody", nullptr, "nobody's word", true},
      {"nobody", nullptr, "my word", false},  // refused by the handshake, conclusively: no logon
      {"nobody", "", "", false},
      {"no-such-account", nullptr, "nobody's word", false},
      // The empty-user forms check the calling user.
      {"", nullptr, "my word", true},
      {"", nullptr, "nobody's word", false},
      {"", "", "my word", true},
      // A domain with an empty user: the handshake checks the calling user in that domain.
      {"", "*", "my word", true},
      // Account management refuses daemon, which the handshake does not ask.
      {"daemon", nullptr, "daemon's word", true},
      {"daemon", nullptr, "nobody's word", false},
  };
  RunChecks(checks, sizeof checks / sizeof checks[0], false);
  EXPECT_TRUE(Account::CheckPassword("my word"));
  EXPECT_FALSE(Account::CheckPassword("nobody's word"));
  EXPECT_EQ(QivPlat::LogonCount(), 0u);
  EXPECT_EQ(FileBytes(plattest::PamPasswordDatabase()), passdb);
}

TEST(Password, TheHandshakeDecides) { ExpectChildPassed("PasswordChild.TheHandshakeDecides"); }

TEST(PasswordChild, WithoutAPackageTheLogonDecides) {
  if (!plattest::InPamChild()) GTEST_SKIP() << "runs as a child";
  const std::string passdb = FileBytes(plattest::PamPasswordDatabase());
  bool conclusive = true;
  EXPECT_FALSE(QivGuiBase::Internal::VerifyCredentialsSspi("nobody's word", "nobody", "", conclusive));
  EXPECT_FALSE(conclusive);  // no package: the handshake cannot decide

  // A right password logs on with the network type, the first tried.
  EXPECT_TRUE(Account::CheckPassword("nobody", "nobody's word"));
  EXPECT_EQ(QivPlat::LastLogonType(), static_cast<DWORD>(LOGON32_LOGON_NETWORK));
  EXPECT_EQ(QivPlat::LogonCount(), 1u);
  // A wrong one tries all three types.
  EXPECT_FALSE(Account::CheckPassword("nobody", "my word"));
  EXPECT_EQ(QivPlat::LogonCount(), 4u);
  EXPECT_EQ(QivPlat::LastLogonType(), static_cast<DWORD>(LOGON32_LOGON_INTERACTIVE));

  // Refused by account management after the password was accepted: right, and nothing changed.
  EXPECT_TRUE(Account::CheckPassword("daemon", "daemon's word"));
  EXPECT_FALSE(Account::CheckPassword("daemon", "nobody's word"));
  EXPECT_EQ(FileBytes(plattest::PamPasswordDatabase()), passdb);

  const Check checks[] = {
      {"", nullptr, "my word", true},
      {"", "", "my word", true},
      {"", nullptr, "nobody's word", false},
      // The logon gets the empty user as given and fails.
      {"", "*", "my word", false},
  };
  RunChecks(checks, sizeof checks / sizeof checks[0], true);
}

TEST(Password, WithoutAPackageTheLogonDecides) {
  ExpectChildPassed("PasswordChild.WithoutAPackageTheLogonDecides", {"QIVPLAT_SSPI_PACKAGES=none"});
}

TEST(SecurityPackage, TheFirstOfTheThreeThenNtlmThenTheFirst) {
  struct Case {
    std::vector<const char16_t*> names;
    unsigned long chosen;
  } cases[] = {
      {{u"NTLM", u"Negotiate", u"Kerberos"}, 1},
      {{u"Schannel", u"kerberos"}, 1},
      {{u"Negotiate2", u"Negotiate"}, 0},
      {{u"Schannel", u"ntlm", u"Digest"}, 1},
      {{u"Schannel", u"Digest"}, 0},
      {{}, 0},
  };
  for (Case& c : cases) {
    std::vector<SecPkgInfoW> packages;
    for (const char16_t* name : c.names) packages.push_back({0, 1, 0, 100, const_cast<WCHAR*>(name), nullptr});
    EXPECT_EQ(QivGuiBase::Internal::ChooseSecurityPackage(packages.data(), packages.size()), c.chosen);
  }
}

}  // namespace
