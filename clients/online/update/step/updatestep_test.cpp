// The update step over real signed packages (made with OpenSSL from certificates of a test
// authority), in the test program's private machine folders and registry; the installer is a
// recorder script that writes its arguments down.
#include "clients/online/update/step/updatestep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "clients/kro/base/utility/policy.h"
#include "clients/scope/kt/scope.h"
#include "plat/file.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/signedpackage.h"
#include "updatesettings.h"

namespace {

namespace fs = std::filesystem;
using QivGuiBase::AnsiStr;
using QivPlatTesting::PackageForm;
using QivTest::HostPathOf;
using QivTest::ReadHostFile;

// The static inside makes the certificates once, on the first call, and the tests after that share
// the same directory. TearDownTestSuite removes it, so nothing may rely on these files after the
// last test of the suite.
const std::string& Certs() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/updatestep_test.XXXXXX";
    std::string made = mkdtemp(pattern);
    // The publisher and issuer stand in single quotes because std::system hands the line to a
    // shell, which would otherwise split a name at its blanks.
    const std::string command = std::string(QIV_SOURCE_DIR "/tools/gen_package_signing_certs.sh ") + made + " '" +
                                QIV_UPDATE_PUBLISHER + "' '" + QIV_UPDATE_ISSUER + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "certificate script failed";
    fs::create_directories(made + "/roots");
    fs::copy_file(made + "/ca.pem", made + "/roots/ca.pem");
    // The second authority is put among the roots too. The chain of a package signed by "rogue"
    // therefore holds, and the package is turned away for its issuer with code 5 rather than for a
    // bad chain with code 6.
    fs::copy_file(made + "/rogue-ca.pem", made + "/roots/rogue-ca.pem");
    return made;
  }();
  return dir;
}

std::string Host(const QivGuiBase::DirectoryEntry& entry) { return HostPathOf(static_cast<const char*>(entry.GetName())); }

class UpdateStep : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { fs::remove_all(Certs()); }

  void SetUp() override {
    // Fixes the creation mask for the whole process, so the file modes seen in the tests, such as
    // the 0644 of the secured copy, do not depend on the shell that started the program.
    umask(022);
    setenv("QIVPLAT_CERT_ROOTS", (Certs() + "/roots").c_str(), 1);
    setenv("QIVPLAT_CRL_DIR", (Certs() + "/crls").c_str(), 1);
    setups_ = Host(ZorelUpdate::SetupsDirectory());
    update_ = Host(ZorelUpdate::UpdateDirectory());
    // Both directories are emptied before use as well as after, since a test program that was
    // aborted never reached TearDown. remove_all accepts a path that does not exist.
    fs::remove_all(setups_);
    fs::remove_all(update_);
    fs::create_directories(setups_);
    fs::create_directories(update_);
    record_ = Certs() + "/installer.record";
    // The record must be gone before each test: several tests take its absence as proof that the
    // installer was not started.
    fs::remove(record_);
    recorder_ = Certs() + "/msiexec-recorder";
    {
      // The block around the stream closes the script before a test can run it; Linux refuses to
      // execute a file that is still open for writing.
      std::ofstream script(recorder_);
      // Writes the effective user id and then each argument on a line of its own. Three arguments
      // give four lines, and an argument containing a blank still fills just one, so a wrongly
      // split command line shows up in the record.
      script << "#!/bin/sh\n{ id -u; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << record_ << "'\n";
    }
    // Replaces the mode with 0700; the stream created the file without the execute bit.
    fs::permissions(recorder_, fs::perms::owner_all);
    setenv("QIV_UPDATE_MSIEXEC", recorder_.c_str(), 1);
    // The state in which the step is expected to work: an address is set and AUTOUPDATE is absent.
    // The tests that get code 0 without touching the policies show that a missing AUTOUPDATE does
    // not switch the step off.
    SetPolicy("AUTOUPDATE_URL", "https://updates.example.test/");
    DeletePolicy("AUTOUPDATE");
  }
  void TearDown() override {
    DeletePolicy("AUTOUPDATE_URL");
    DeletePolicy("AUTOUPDATE");
    unsetenv("QIV_UPDATE_MSIEXEC");
    fs::remove_all(setups_);
    fs::remove_all(update_);
  }

  // A failed ASSERT_TRUE leaves just this helper, not the test that called it, so the test goes on
  // with the failure recorded.
  static void SetPolicy(const char* name, const char* text) {
    const KroBase::PolicyValue policy(name);
    ASSERT_TRUE(policy.GetKey().Write(AnsiStr(""), policy.GetName(), AnsiStr(text)));
  }
  // The result of Delete is ignored because the value may well be absent, as it usually is when
  // SetUp and TearDown call this.
  static void DeletePolicy(const char* name) {
    const KroBase::PolicyValue policy(name);
    policy.GetKey().Delete(AnsiStr(""), policy.GetName());
  }

  // Announces the package N signed by signer in the setups directory.
  void Announce(const std::string& name, const std::string& signer, PackageForm form = PackageForm::kSigned,
                const std::string& flavour = "A") {
    // The marker is what announces a package: a ".pending" file without its ".msi" still gets a
    // result, code 7. The flavour changes the package's content, so two packages of one name can
    // be told apart.
    QivPlatTesting::WriteSignedPackage(setups_ + "/" + name + ".msi", Certs(), signer, form, flavour);
    std::ofstream(setups_ + "/" + name + ".pending") << "";
  }
  std::string Result(const std::string& name) const { return ReadHostFile(update_ + "/" + name + ".result"); }
  // Looks for the last colon followed by a blank. The colons inside the time have no blank after
  // them, so "T10:20:30: 6" is cut behind the seconds and gives 6. Text without that separator
  // gives 99, a code that no test expects.
  static unsigned CodeOf(const std::string& line) {
    const size_t colon = line.rfind(": ");
    return colon == std::string::npos ? 99u : static_cast<unsigned>(std::stoul(line.substr(colon + 2)));
  }
  // Reads the name the step recorded, in its Windows form; the default is an empty string, so a
  // missing value fails the comparisons instead of stopping the test.
  static AnsiStr UpdateInstaller() {
    const QivGuiBase::Registry key(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quendrix\\WebClient\\Setups\\") + scope_subkey_qz);
    return key.Read(AnsiStr(""), AnsiStr("UpdateInstaller"), AnsiStr(""));
  }

  std::string setups_, update_, record_, recorder_;
};

// A flag of 0 or 1, a bar, the time to the second, and the code behind a colon and a blank.
// regex_match must cover the whole text, so even a trailing line break would fail.
const std::regex kResultLine(R"(^[01]\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d: \d+$)");

TEST_F(UpdateStep, EachAnnouncedPackageGetsTheCodeOfItsSignatureAndSigner) {
  struct Case {
    const char* name;
    const char* signer;  // null: no package beside the marker
    PackageForm form;
    unsigned code;
  };
  const Case cases[] = {
      {"good", "signer", PackageForm::kSigned, 0},
      {"unit", "ou", PackageForm::kSigned, 5},       // OU = publisher under another organisation
      {"maker", "other", PackageForm::kSigned, 5},   // another organisation
      {"issuer", "rogue", PackageForm::kSigned, 5},  // the publisher's name from another authority
      {"plain", "signer", PackageForm::kUnsigned, 6},
      {"changed", "signer", PackageForm::kTamperedStream, 6},
      {"revoked", "revoked", PackageForm::kSigned, 6},
      {"alone", nullptr, PackageForm::kSigned, 7},
  };
  // All eight are announced before the single pass below, so the refused ones also show that they
  // do not keep "good" from being installed.
  for (const Case& c : cases) {
    if (c.signer != nullptr) {
      Announce(c.name, c.signer, c.form);
    } else {
      std::ofstream(setups_ + "/" + c.name + ".pending") << "";
    }
  }
  ZorelUpdate::ExecuteServiceStep();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = Result(c.name);
    EXPECT_TRUE(std::regex_match(line, kResultLine)) << line;
    EXPECT_EQ(CodeOf(line), c.code) << line;
    // The flag is 1 for code 0 alone. Indexing is defined even for an empty line, where line[0] is
    // the terminating null and the check fails in the ordinary way.
    EXPECT_EQ(line[0], c.code == 0 ? '1' : '0');
    // Marker and package leave the setups directory whatever the code; only a package with code 0
    // has a copy in the update directory.
    EXPECT_FALSE(fs::exists(setups_ + "/" + c.name + ".pending"));
    EXPECT_FALSE(fs::exists(setups_ + "/" + c.name + ".msi"));
    EXPECT_EQ(fs::exists(update_ + "/" + c.name + ".msi"), c.code == 0);
  }
  // The one that passed lies in the update directory as the service's own file, is named in the
  // registry, and was handed to the installer.
  const std::string copy = update_ + "/good.msi";
  struct stat facts {};
  ASSERT_EQ(stat(copy.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_uid, geteuid());
  // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
  // file's 0100644 becomes 0644.
  EXPECT_EQ(facts.st_mode & 07777, 0644u);
  // One link means that no second name, such as the one in the setups directory, leads to the
  // secured file.
  EXPECT_EQ(facts.st_nlink, 1u);
  const AnsiStr recorded = UpdateInstaller();
  // The registry holds the Windows name while the test builds host paths, hence the conversion
  // before comparing. The installer's record below holds the Windows name unconverted.
  EXPECT_EQ(HostPathOf(static_cast<const char*>(recorded)), copy);
  // Compares the whole record, so an extra, missing or reordered argument fails. For user id 0 the
  // lines are 0, /qn, /i, the recorded name and AUTOUPDATE=1.
  EXPECT_EQ(ReadHostFile(record_), std::to_string(geteuid()) + "\n/qn\n/i\n" + std::string(recorded) + "\nAUTOUPDATE=1\n");
}

// The same codes for packages wixl builds and osslsigncode signs, osslsigncode verify accepting
// exactly those whose signature and signer's chain hold (codes 0 and 5).
TEST_F(UpdateStep, RealInstallerPackagesGetTheCodesOsslsigncodeAgreesWith) {
  struct Case {
    const char* name;
    const char* signer;
    PackageForm form;
    unsigned code;
  };
  const Case cases[] = {
      {"good", "signer", PackageForm::kSigned, 0},
      {"unit", "ou", PackageForm::kSigned, 5},
      {"maker", "other", PackageForm::kSigned, 5},
      {"plain", "signer", PackageForm::kUnsigned, 6},
      {"changed", "signer", PackageForm::kTamperedStream, 6},
      {"revoked", "revoked", PackageForm::kSigned, 6},
  };
  for (const Case& c : cases) {
    const std::string package = setups_ + "/" + c.name + ".msi";
    QivPlatTesting::WriteRealSignedPackage(package, Certs(), c.signer, c.form);
    // The tool judges signature and chain but not who the publisher is. "unit" with code 5 must
    // therefore verify, while "plain" with code 6 must not.
    EXPECT_EQ(QivPlatTesting::OsslVerifyPackage(package, Certs()), c.code != 6) << c.name;
    std::ofstream(setups_ + "/" + c.name + ".pending") << "";
  }
  ZorelUpdate::ExecuteServiceStep();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = Result(c.name);
    EXPECT_TRUE(std::regex_match(line, kResultLine)) << line;
    EXPECT_EQ(CodeOf(line), c.code) << line;
    EXPECT_EQ(fs::exists(update_ + "/" + c.name + ".msi"), c.code == 0);
  }
  const std::string copy = update_ + "/good.msi";
  // The secured copy still verifies with the outside tool, so the signature survived the copying.
  EXPECT_TRUE(QivPlatTesting::OsslVerifyPackage(copy, Certs()));
  const AnsiStr recorded = UpdateInstaller();
  EXPECT_EQ(HostPathOf(static_cast<const char*>(recorded)), copy);
  EXPECT_EQ(ReadHostFile(record_), std::to_string(geteuid()) + "\n/qn\n/i\n" + std::string(recorded) + "\nAUTOUPDATE=1\n");
}

TEST_F(UpdateStep, ALinkedPackageIsNotSecuredAndItsTargetStaysUntouched) {
  const std::string elsewhere = Certs() + "/elsewhere";
  fs::create_directories(elsewhere);
  // Both targets carry a good signature from the right signer, so the code 4 below can come only
  // from the links and not from the contents.
  QivPlatTesting::WriteSignedPackage(elsewhere + "/target.msi", Certs(), "signer");
  QivPlatTesting::WriteSignedPackage(elsewhere + "/hard.msi", Certs(), "signer");
  const std::string before = ReadHostFile(elsewhere + "/target.msi");
  fs::create_symlink(elsewhere + "/target.msi", setups_ + "/soft.msi");
  fs::create_hard_link(elsewhere + "/hard.msi", setups_ + "/hard.msi");
  std::ofstream(setups_ + "/soft.pending") << "";
  std::ofstream(setups_ + "/hard.pending") << "";
  ZorelUpdate::ExecuteServiceStep();
  EXPECT_EQ(CodeOf(Result("soft")), 4u);
  EXPECT_EQ(CodeOf(Result("hard")), 4u);
  EXPECT_EQ(ReadHostFile(elsewhere + "/target.msi"), before);
  // Removing the link from the setups directory may take away that name, but the file must live on
  // under its own name elsewhere.
  EXPECT_TRUE(fs::exists(elsewhere + "/hard.msi"));
  EXPECT_FALSE(fs::exists(update_ + "/soft.msi"));
  EXPECT_FALSE(fs::exists(update_ + "/hard.msi"));
  EXPECT_FALSE(fs::exists(record_));
  fs::remove_all(elsewhere);
}

TEST_F(UpdateStep, ALaterPackageOfTheSameNameReplacesTheEarlierCopy) {
  Announce("client", "signer", PackageForm::kSigned, "A");
  ZorelUpdate::ExecuteServiceStep();
  ASSERT_EQ(CodeOf(Result("client")), 0u);
  const std::string first = ReadHostFile(update_ + "/client.msi");
  Announce("client", "signer", PackageForm::kSigned, "B");
  // Has to be read before the second pass, because a pass removes the announced package from the
  // setups directory.
  const std::string second = ReadHostFile(setups_ + "/client.msi");
  // Guards the comparison below: if both flavours had the same bytes, an old copy left in place
  // would pass as the new one.
  ASSERT_NE(first, second);
  ZorelUpdate::ExecuteServiceStep();
  EXPECT_EQ(CodeOf(Result("client")), 0u);
  EXPECT_EQ(ReadHostFile(update_ + "/client.msi"), second);
  // The name used while copying must not stay behind once the new copy is in place.
  EXPECT_FALSE(fs::exists(update_ + "/~client.msi.partial"));
}

TEST_F(UpdateStep, AnUndeletablePackageWaitsAsRemovePendingForTheNextPass) {
  Announce("stuck", "signer", PackageForm::kUnsigned);
  Announce("held", "signer");
  // Open without delete sharing, as a user's process may keep them.
  const std::u16string stuck = QivPlatTesting::WideOf(setups_ + "/stuck.msi");
  const std::u16string held = QivPlatTesting::WideOf(setups_ + "/held.msi");
  // Sharing allows other readers but no deletion. The step can thus still open and judge the
  // package, and only its removal fails.
  HANDLE stuckHandle = CreateFileW(stuck.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE heldHandle = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(stuckHandle, INVALID_HANDLE_VALUE);
  ASSERT_NE(heldHandle, INVALID_HANDLE_VALUE);
  ZorelUpdate::ExecuteServiceStep();
  // The codes are those the packages would get if nobody held them; a failed removal does not
  // alter the verdict.
  EXPECT_EQ(CodeOf(Result("stuck")), 6u);
  EXPECT_EQ(CodeOf(Result("held")), 0u);
  for (const char* name : {"stuck", "held"}) {
    EXPECT_TRUE(fs::exists(setups_ + "/" + name + ".msi")) << name;
    EXPECT_TRUE(fs::exists(setups_ + "/" + name + ".removepending")) << name;
  }
  // Still held: the next pass keeps both.
  ZorelUpdate::ExecuteServiceStep();
  EXPECT_TRUE(fs::exists(setups_ + "/stuck.removepending"));
  CloseHandle(stuckHandle);
  CloseHandle(heldHandle);
  // With the handles closed, the third pass clears what the first two had to leave, though no new
  // marker was written.
  ZorelUpdate::ExecuteServiceStep();
  for (const char* name : {"stuck", "held"}) {
    EXPECT_FALSE(fs::exists(setups_ + "/" + name + ".msi")) << name;
    EXPECT_FALSE(fs::exists(setups_ + "/" + name + ".removepending")) << name;
  }
}

TEST_F(UpdateStep, WithoutTheUpdatePoliciesNothingIsTouched) {
  Announce("client", "signer");
  const std::string before = ReadHostFile(setups_ + "/client.msi");
  SetPolicy("AUTOUPDATE", "0");
  {
    const KroBase::PolicyValue policy("AUTOUPDATE");
    // The number takes the place of the text "0" written above under the same name, so the pass
    // sees a numeric value.
    ASSERT_TRUE(policy.GetKey().Write(AnsiStr(""), policy.GetName(), 0u, false));
  }
  ZorelUpdate::ExecuteServiceStep();
  // The three passes cover three ways of being switched off: AUTOUPDATE 0 with an address, an
  // empty address with no AUTOUPDATE, and neither value at all.
  DeletePolicy("AUTOUPDATE");
  SetPolicy("AUTOUPDATE_URL", "");
  ZorelUpdate::ExecuteServiceStep();
  DeletePolicy("AUTOUPDATE_URL");
  ZorelUpdate::ExecuteServiceStep();
  EXPECT_TRUE(fs::exists(setups_ + "/client.pending"));
  EXPECT_EQ(ReadHostFile(setups_ + "/client.msi"), before);
  EXPECT_FALSE(fs::exists(update_ + "/client.result"));
  EXPECT_FALSE(fs::exists(record_));
  // With an explicit 1 and the address the step runs.
  {
    const KroBase::PolicyValue policy("AUTOUPDATE");
    ASSERT_TRUE(policy.GetKey().Write(AnsiStr(""), policy.GetName(), 1u, false));
  }
  SetPolicy("AUTOUPDATE_URL", "https://updates.example.test/");
  ZorelUpdate::ExecuteServiceStep();
  // The announcement that was ignored three times is still valid and now goes through.
  EXPECT_EQ(CodeOf(Result("client")), 0u);
}

TEST_F(UpdateStep, AnInstallerThatCannotStartGivesCodeOneAndANameThatWouldChangeItsCommandIsRefused) {
  setenv("QIV_UPDATE_MSIEXEC", "msiexec.exe", 1);  // not absolute
  Announce("client", "signer");
  // A name with a quote would end the package's argument early.
  std::ofstream(setups_ + "/x\" EVIL=1 \"y.pending") << "";
  // Placed between quotes on a command line, this name would fall apart into x, EVIL=1 and y.msi,
  // the middle one becoming an argument of its own.
  std::ofstream(setups_ + "/x\" EVIL=1 \"y.msi") << "kept";
  ZorelUpdate::ExecuteServiceStep();
  const std::string line = Result("client");
  EXPECT_TRUE(std::regex_match(line, kResultLine)) << line;
  EXPECT_EQ(line[0], '0');
  EXPECT_EQ(CodeOf(line), 1u);
  EXPECT_TRUE(fs::exists(update_ + "/client.msi"));  // secured, waiting for a later start
  // No Windows name holds a quote: the step leaves the pair alone.
  EXPECT_TRUE(fs::exists(setups_ + "/x\" EVIL=1 \"y.pending"));
  EXPECT_EQ(ReadHostFile(setups_ + "/x\" EVIL=1 \"y.msi"), "kept");
  // The two entries are client.msi and client.result, so the quoted name left neither a copy nor a
  // result there.
  EXPECT_EQ(std::distance(fs::directory_iterator(update_), fs::directory_iterator()), 2);
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
