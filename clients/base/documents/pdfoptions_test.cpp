// The PDF companion decisions over real registry keys: the workspace's advertised features, config
// and options, the client configuration and the machine policy.
#include "clients/base/documents/pdfoptions.h"

#include <gtest/gtest.h>

#include "platform/testing/sessionlock.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/scope/kt/scope.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// Checks the PDF autosave, thumbnail and conversion decisions by writing registry values and
// asking the functions that read them. Tests start from removed workspace, policy and client
// configuration keys, then add one source after another to show which one wins: the policy, then
// the workspace's config, then the client configuration, then the workspace's options. One call
// gives the mode with its type mask and another the answer per host, so several tests compare both
// views of the same setting. The last two tests also need files below the folder named by
// QIVPLAT_HOME.
constexpr const char* kUnencrypted = "QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted";
constexpr const char* kUnencryptedApps = "QRNVAPP@1.1001:krocfgcreatepdfprevunencryptedapps";
// Entries of a list are joined by a bar; this one opens the hosts 3 and 6.
constexpr const char* kWordVisio = "QRNVAPP@1.1001:krocfgcontentsmsword|QRNVAPP@1.1001:krocfgcontentsmsvisio";

Registry Workspace() { return KroBase::GetCXRegistry(AnsiStr("https://srv.example/"), AnsiStr("anna")); }
// The key that holds the named value, not the value itself, so the tests write the other policy
// values beside it and one RemoveKey drops them together.
Registry Policy() { return KroBase::PolicyValue("AUTOSAVE_PDF").GetKey(); }

class PdfOptions : public ::testing::Test {
 protected:
  // The workspace, policy and client configuration keys are one for every test process.
  QivTest::SessionLock lock_{u"QivTestPdfOptions"};

  // The lock is a member, so it is taken before SetUp and released after TearDown: both clearings
  // run while it is held.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    Workspace().RemoveKey();
    Policy().RemoveKey();
    KroBase::ScopedKeyConfig().RemoveKey();
  }
  // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper; the
  // calling test goes on.
  static void Dword(const Registry& key, const char* sub, const char* name, unsigned value) {
    ASSERT_TRUE(key.Write(AnsiStr(sub), AnsiStr(name), value, false));
  }
  static void Text(const Registry& key, const char* sub, const char* name, const char* value) {
    ASSERT_TRUE(key.Write(AnsiStr(sub), AnsiStr(name), AnsiStr(value)));
  }
  static void Advertise() { Dword(Workspace(), "advertised", "acceptconversion", 1); }

  // The hosts 3 to 6 that are enabled, as "3456" digits.
  static std::string Enabled(bool encrypted = false) {
    std::string hosts;
    // Relies on the host numbers being consecutive and of one digit. "36" means that the first and
    // the last host are enabled, "" that none is.
    for (int host = CX::kHostWord; host <= CX::kHostVisio; ++host)
      if (CX::RegIsPdfAutosaveEnabled(host, false, encrypted, Workspace())) hosts += static_cast<char>('0' + host);
    return hosts;
  }
  static uint32_t Mode(uint32_t& mask, bool encrypted = false) {
    return CX::GetPdfAutosaveMode(mask, false, encrypted, Workspace());
  }
};

TEST_F(PdfOptions, ThePolicyBeatsTheConfiguredMode) {
  Advertise();
  Text(Workspace(), "config", kUnencrypted, "1");
  Dword(Policy(), "", "AUTOSAVE_PDF", 0);
  // The odd start value shows that the mask is written even when the mode is 0; an untouched mask
  // would still hold 99.
  uint32_t mask = 99;
  EXPECT_EQ(Mode(mask), 0u);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(Enabled(), "");
  // The encrypted variant has its own policy value, absent here, so the configuration decides it.
  Text(Workspace(), "config", "QRNVAPP@1.1001:krocfgcreatepdfprevencrypted", "1");
  EXPECT_EQ(Enabled(true), "3456");
  // Another non-zero policy value opens the four hosts again, with the configuration left as it
  // was.
  Dword(Policy(), "", "AUTOSAVE_PDF", 7);
  EXPECT_EQ(Enabled(), "3456");
}

TEST_F(PdfOptions, TheConfiguredModesAndTheirLists) {
  Advertise();
  // Mode 2 enables just the listed hosts, while mode 1 ignores the list. Unknown and empty entries
  // between the bars are passed over, and an empty list keeps mode 2 but enables no host. "yes"
  // and "12" count as 0: the text is not cut down to its first digit.
  struct Case {
    const char* mode;
    const char* apps;
    uint32_t wantMode;
    const char* hosts;
  } cases[] = {
      {"2", kWordVisio, 2, "36"},
      {"1", kWordVisio, 1, "3456"},
      {"2", "QRNVAPP@1.1001:krocfgcontentsmsexcel|nonsense||QRNVAPP@1.1001:krocfgcontentsmspowerpoint", 2, "45"},
      {"2", "", 2, ""},
      {"yes", kWordVisio, 0, ""},
      {"12", kWordVisio, 0, ""},
      {"0", kWordVisio, 0, ""},
  };
  // The client configuration would turn everything on; a non-empty config value hides it.
  Dword(KroBase::ScopedKeyConfig(), "", "pdf", 1);
  // Both values are written in each round, so no case inherits the list of the one before.
  for (const Case& c : cases) {
    Text(Workspace(), "config", kUnencrypted, c.mode);
    Text(Workspace(), "config", kUnencryptedApps, c.apps);
    uint32_t mask = 0;
    EXPECT_EQ(Mode(mask), c.wantMode) << c.mode << " " << c.apps;
    EXPECT_EQ(Enabled(), c.hosts) << c.mode << " " << c.apps;
  }
}

TEST_F(PdfOptions, AnEmptyConfigValueFallsThroughToTheClientConfigurationThenTheOptions) {
  Advertise();
  // An empty text counts as no value here, unlike "0", which is an answer and ends the search.
  Text(Workspace(), "config", kUnencrypted, "");
  Dword(Workspace(), "options", "pdf", 1);
  EXPECT_EQ(Enabled(), "3456");  // the options, as the client configuration has no "pdf"
  Dword(KroBase::ScopedKeyConfig(), "", "pdf", 2);
  // In the client configuration the list is a number of type bits rather than names joined by
  // bars, so mode 2 with the Excel bit leaves host 4 alone.
  Dword(KroBase::ScopedKeyConfig(), "", "pdfapps", CX::kPdfTypeExcel);
  uint32_t mask = 0;
  EXPECT_EQ(Mode(mask), 2u);
  EXPECT_EQ(mask, CX::kPdfTypeExcel);
  EXPECT_EQ(Enabled(), "4");
}

TEST_F(PdfOptions, WithoutAcceptconversionEveryModeIsZero) {
  // Policy, config and client configuration are switched on together, so only the missing
  // advertisement can explain the zeros below.
  Dword(Policy(), "", "AUTOSAVE_PDF", 1);
  Dword(Policy(), "", "AUTOSAVE_PDF_ENC", 1);
  Text(Workspace(), "config", kUnencrypted, "1");
  Dword(KroBase::ScopedKeyConfig(), "", "pdf", 1);
  Dword(Workspace(), "advertised", "acceptconversion", 0);
  uint32_t mask = 0;
  for (const bool encrypted : {false, true}) {
    EXPECT_EQ(Mode(mask, encrypted), 0u);
    EXPECT_EQ(Enabled(encrypted), "");
  }
  // The same values take effect once the feature is advertised, which proves that they were valid
  // before.
  Advertise();
  EXPECT_EQ(Enabled(), "3456");
  // The second argument forces mode 0 although the line above has just found the four hosts
  // enabled.
  EXPECT_EQ(CX::GetPdfAutosaveMode(mask, true, false, Workspace()), 0u) << "suppressed";
}

TEST_F(PdfOptions, TheOlderPerTypeValuesDefaultToOffOutsideAPerUserScope) {
  Advertise();
  uint32_t mask = 0;
  EXPECT_EQ(Mode(mask), scope_pdf_default) << "none of the older values";
  // A single older value is enough to give mode 2, with the mask built from the types that are
  // switched on.
  Dword(Workspace(), "options", "pdfexcel", 1);
  EXPECT_EQ(Mode(mask), 2u);
  EXPECT_EQ(mask, CX::kPdfTypeExcel);
  EXPECT_EQ(Enabled(), "4");
  EXPECT_EQ(Enabled(true), "") << "the encrypted variant has its own names";
  Dword(Workspace(), "options", "pdfpowerpointenc", 1);
  EXPECT_EQ(Enabled(true), "5");
}

TEST_F(PdfOptions, ThumbnailsAndTheConversionOfEncryptedDocuments) {
  Advertise();
  EXPECT_EQ(CX::RegIsEncryptedThumbnailEnabled(Workspace()), scope_thumbs_default);
  // From here each write adds a stronger source with the opposite value, so the answer flips every
  // time: options 1, client configuration 0, config "TRUE" 1, policy 0.
  Dword(Workspace(), "options", "thumbsenc", 1);
  EXPECT_EQ(CX::RegIsEncryptedThumbnailEnabled(Workspace()), 1u);
  Dword(KroBase::ScopedKeyConfig(), "", "thumbsenc", 0);
  EXPECT_EQ(CX::RegIsEncryptedThumbnailEnabled(Workspace()), 0u) << "the client configuration first";
  Text(Workspace(), "config", "QRNVAPP@1.1001:krocfgcreatepdfprevthumbencrypted", "TRUE");
  EXPECT_EQ(CX::RegIsEncryptedThumbnailEnabled(Workspace()), 1u);
  Dword(Policy(), "", "AUTOSAVE_THUMB_ENC", 0);
  EXPECT_EQ(CX::RegIsEncryptedThumbnailEnabled(Workspace()), 0u);
  // Drops the thumbnail policy, so that the conversion checks below run without policy values.
  Policy().RemoveKey();

  const char* dir = std::getenv("QIVPLAT_HOME");
  ASSERT_NE(dir, nullptr);
  const std::string plain = std::string(dir) + "/plain.docx";
  const std::string sealed = std::string(dir) + "/sealed.docx";
  // Turns a host path into the form the tested calls take: "/tmp/a.docx" becomes "C:\tmp\a.docx".
  const auto layer = [](std::string host) {
    for (char& c : host)
      if (c == '/') c = '\\';
    return "C:" + host;
  };
  // The case table keeps pointers into these two strings, so they must outlive it and stay
  // unchanged.
  const std::string plainLayer = layer(plain), sealedLayer = layer(sealed);
  // A Word package whose PDF is made on its own; the other one is a compound file.
  Text(Workspace(), "config", "QRNVAPP@1.1001:krocfgcreatepdfprevencrypted", "1");
  // Overwriting lets the test run again after a run that stopped before its cleanup.
  std::filesystem::copy_file(std::string(QIV_SOURCE_DIR) + "/qiv/oss/zip/testing/data/packages/pandoc.docx", plain,
                             std::filesystem::copy_options::overwrite_existing);
  {
    std::ofstream out(sealed, std::ios::binary);
    out << std::string(70000, 'x');  // the name crosses the reading blocks
    // The name is written as UTF-16, 14 letters of two bytes each. The length is given because the
    // text holds zero bytes, at which a plain string write would stop.
    out.write("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
  }
  // With an empty path the flags alone decide. "x.pdf" is accepted although no such file is made
  // here, whereas a .docx is looked at: the sealed and the missing one are refused.
  struct Case {
    const char* path;
    bool encrypted, encryptedV2, accepted;
  } cases[] = {
      {"", false, true, true},          {"", true, true, false},
      {"", false, false, false},        {"x.pdf", false, true, true},
      {plainLayer.c_str(), false, true, true}, {sealedLayer.c_str(), false, true, false},
      {"C:\\no\\such.docx", false, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CX::IsPdfConversionAccepted(AnsiStr(c.path), AnsiStr(dir), c.encrypted, c.encryptedV2, Workspace()),
              c.accepted)
        << c.path << " " << c.encrypted << c.encryptedV2;
  // Repeats the first accepted case without the advertised feature, so that this alone turns the
  // answer.
  Dword(Workspace(), "advertised", "acceptconversion", 0);
  EXPECT_FALSE(CX::IsPdfConversionAccepted(AnsiStr(), AnsiStr(dir), false, true, Workspace()));
  std::remove(plain.c_str());
  std::remove(sealed.c_str());
}

TEST_F(PdfOptions, AnAutomaticPdfFileIsAnOfficePackageWithoutEncryption) {
  Advertise();
  Text(Workspace(), "config", kUnencrypted, "1");
  const char* home = std::getenv("QIVPLAT_HOME");
  ASSERT_NE(home, nullptr);
  const std::string dir = std::string(home) + "/autopdf";
  std::filesystem::create_directories(dir);
  const std::string source = std::string(QIV_SOURCE_DIR) + "/qiv/oss/zip/testing/data/packages/pandoc.docx";
  std::filesystem::copy_file(source, dir + "/plain.docx", std::filesystem::copy_options::overwrite_existing);
  // A password-encrypted Word document is a compound file (LibreOffice's, as msoffcrypto-tool, which
  // only tells it here, finds), named as a package.
  std::filesystem::copy_file(std::string(QIV_SOURCE_DIR) + "/platform/testing/data/storage/encrypted.doc",
                             dir + "/sealed.docx", std::filesystem::copy_options::overwrite_existing);
  const std::string encrypted = "msoffcrypto-tool -t '" + dir + "/sealed.docx' > /dev/null";
  // Stops the test if the tool does not find the file encrypted, as the sealed case would then
  // prove nothing.
  ASSERT_EQ(std::system(encrypted.c_str()), 0) << encrypted;
  // Made from the same package as plain.docx, so the two cases differ by what the script does to
  // it.
  const std::string mark = "python3 '" + std::string(QIV_SOURCE_DIR) + "/tools/gen_encryptioninfo_package.py' '" +
                           source + "' '" + dir + "/marked.docx'";
  ASSERT_EQ(std::system(mark.c_str()), 0) << mark;
  std::ofstream(dir + "/notes.txt") << "text";
  std::string layerDir = "C:" + dir;
  for (char& c : layerDir)
    if (c == '/') c = '\\';
  // The folder column points into layerDir, which must not change while the table is in use.
  struct Case {
    const char* file;
    const char* folder;
    bool noConversion;
    bool automatic;
  } cases[] = {
      {"plain.docx", layerDir.c_str(), false, true},
      {"sealed.docx", layerDir.c_str(), false, false},  // a compound file does not open as a package
      {"marked.docx", layerDir.c_str(), false, false},  // a package with "EncryptionInfo"
      {"notes.txt", layerDir.c_str(), false, false},    // no Office host
      {"missing.docx", layerDir.c_str(), false, false},
      {"missing.docx", "", false, true},  // without a folder the file is not looked at
      {"plain.docx", layerDir.c_str(), true, false},  // suppressed
  };
  for (const Case& c : cases)
    EXPECT_EQ(CX::IsAutoPdfFile(AnsiStr(c.file), AnsiStr(c.folder), c.noConversion, false, Workspace()), c.automatic)
        << c.file << " in [" << c.folder << "] " << c.noConversion;
  // The encryption test of the companion decisions answers the same.
  EXPECT_FALSE(CX::DefaultOfficeEncryptionTest().IsOfficeFileEncrypted(AnsiStr("marked.docx"), AnsiStr(layerDir.c_str()),
                                                                        false, false, Workspace()));
  std::filesystem::remove_all(dir);
}

}  // namespace
