// File-type keys, the choice of an app package's icon image in a real folder, icon locations from a
// registry of the test's own, and links opened through registered handlers and stand-in browsers
// (programs that record their arguments) found on the search path.
#include "clients/kro/base/assoc/assoc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using namespace KroBase;
using QivGuiBase::Registry;

namespace {

namespace fs = std::filesystem;
// Checks the association code against a real directory, registry keys and executable scripts
// rather than mocks. Host maps a relative name to the directory that the code under test sees as
// drive D:. The browser tests register a handler, open a URL and read back the arguments the
// started script wrote; a missing record shows that a program did not start. Fixtures empty the
// disk before each test, so files and records do not carry over. This initializer calls Places()
// during static initialization, before main runs any test.
const bool g_places = (QivTest::Places(), true);

std::string Host(const std::string& relative) { return QivTest::Places().disk + "/" + relative; }

// Covers the last of several dots, no dot, a leading dot, a trailing dot and the empty name, which
// comes back empty.
TEST(GetFSAssociation, Keys) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {{"report.docx", ".docx"}, {"a.tar.gz", ".gz"}, {"README", "README"},
               {".profile", ".profile"}, {"name.", "."},      {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(std::string(GetFSAssociation(c.name).GetStr()), c.key) << c.name;
}

class IconAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder listing decides the result, so a leftover image from another test could win.
    QivTest::EmptyDirectories({QivTest::Places().disk});
    fs::create_directories(Host("Assets"));
    // The set holds near misses on purpose: a dark theme and another base name, both at size 32,
    // would tie with the right image if theme or base were ignored.
    for (const char* name : {"Logo.targetsize-16_altform-unplated.png", "Logo.targetsize-32_altform-unplated.png",
                             "Logo.targetsize-48_altform-unplated.png", "Logo.targetsize-32.png",
                             "Logo.targetsize-32_altform-unplated_theme-dark.png", "Other.targetsize-32_altform-unplated.png"})
      QivTest::WriteHostFile(Host("Assets/") + name, "png");
  }
};

TEST_F(IconAssetTest, TheNearestImageAboveTheWantedSizeWins) {
  // Supplies the base name and the folder, and is also the fallback. Its own size of 16 plays no
  // part in the choice, and its altform is replaced according to plated.
  const AnsiStr resolved = "D:\\Assets\\Logo.targetsize-16_altform-unplated.png";
  struct Case {
    int size;
    bool plated;
    const char* expected;
  } cases[] = {{32, false, "D:\\Assets\\Logo.targetsize-32_altform-unplated.png"},
               {40, false, "D:\\Assets\\Logo.targetsize-48_altform-unplated.png"},
               {32, true, "D:\\Assets\\Logo.targetsize-32.png"},
               {16, false, "D:\\Assets\\Logo.targetsize-16_altform-unplated.png"},
               {64, false, "D:\\Assets\\Logo.targetsize-16_altform-unplated.png"}};  // none large enough
  for (const Case& c : cases)
    EXPECT_EQ(std::string(Internal::BestIconAsset(resolved, c.size, c.plated).GetStr()), c.expected) << c.size;
  // A folder that cannot be listed gives the resolved path.
  EXPECT_EQ(Internal::BestIconAsset("D:\\Missing\\Logo.png", 32, false), AnsiStr("D:\\Missing\\Logo.png"));
}

TEST(IconAssetName, ParseAndDistance) {
  IconAssetName reference;
  // No file extension here, and a capital in "Contrast": keys match without case, while the value
  // is stored as written.
  EXPECT_TRUE(reference.Parse("Logo.scale-200_Contrast-black", ""));
  EXPECT_EQ(reference.base, AnsiStr("Logo"));
  EXPECT_EQ(reference.qualifiers[IconAssetName::kScale], AnsiStr("200"));
  EXPECT_EQ(reference.qualifiers[IconAssetName::kContrast], AnsiStr("black"));
  IconAssetName candidate;
  // Differs from the reference base in more than case, so it is refused before any qualifier is
  // read.
  EXPECT_FALSE(candidate.Parse("OTHER.targetsize-32.png", "logo"));
  EXPECT_TRUE(candidate.Parse("LOGO.targetsize-32_contrast-BLACK_unknown-x.png", "logo"));
  // 32 - 24 = 8. "BLACK" equals "black", the unknown qualifier is ignored, and the reference's
  // scale of 200 does not count although the candidate has none.
  EXPECT_EQ(candidate.Distance(reference, 24), 8);
  EXPECT_TRUE(candidate.Parse("logo.contrast-black_targetsize-12345678901.png", "Logo"));
  EXPECT_EQ(candidate.Distance(reference, 24), -24);  // not a number of at most 10 digits
  // The same object is parsed again: the -1 below depends on Parse having cleared the contrast
  // left by the previous name.
  EXPECT_TRUE(candidate.Parse("logo.targetsize-32.png", "Logo"));
  EXPECT_EQ(candidate.Distance(reference, 24), -1);  // the contrast differs
}

// A program that writes its arguments, one a line, into the record of its name.
std::string Recorder(const std::string& relative) {
  const std::string host = Host(relative);
  fs::create_directories(fs::path(host).parent_path());
  // The script writes to a ".part" file and renames it when done, so a waiting reader sees either
  // no record or a complete one. One argument a line makes a URL split at a space show up as two
  // entries.
  std::ofstream(host) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << host << ".part'\nmv '"
                      << host << ".part' '" << host << ".record'\n";
  // Without the execute permission the script could not be started as a program.
  chmod(host.c_str(), 0755);
  return host;
}

std::vector<std::string> Recorded(const std::string& host) {
  const std::string record = host + ".record";
  // The program runs on its own after the start call returns, so its record may come later. The
  // wait is at most 3000 steps of 10 ms, about 30 seconds; after that the result is empty and the
  // comparison fails instead of hanging.
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Removed so that a later check for the record sees only a new start.
  fs::remove(record);
  return lines;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    // Handlers registered by an earlier test would otherwise still be found; each test starts with
    // none for these three schemes.
    for (const char* key : {"HKEY_CLASSES_ROOT\\https", "HKEY_CLASSES_ROOT\\http", "HKEY_CLASSES_ROOT\\mailto"})
      Registry(key).RemoveKey();
    const char* path = getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    // Puts the test's own bin directory first, where the replacement browsers are looked for. The
    // system directories stay because the recorder scripts call mv.
    setenv("PATH", (Host("bin") + ":/usr/bin:/bin").c_str(), 1);
  }
  // The environment belongs to the whole process, so the path is put back for the tests that
  // follow.
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }
  std::string savedPath_;
};

TEST_F(BrowserTest, MailtoGoesToTheDefaultHandler) {
  const std::string mail = Recorder("Mail/mailer.exe");
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\mailto\\shell\\open\\command", nullptr, nullptr,
                                      "\"D:\\Mail\\mailer.exe\" \"%1\""));
  // Both start with values that do not mean success, so the S_OK below proves that the call resets
  // the result itself.
  HRESULT hr = 1;
  AnsiStr error = "x";
  EXPECT_TRUE(OpenKnownBrowser("mailto:someone@example.com?subject=Hi there", &hr, &error));
  EXPECT_EQ(hr, S_OK);
  // The space in the subject does not split the URL, because the registered command puts %1 in
  // quotes.
  EXPECT_EQ(Recorded(mail), (std::vector<std::string>{"mailto:someone@example.com?subject=Hi there"}));
  // The handler exists and works, yet there is no icon: mailto is not a web scheme.
  EXPECT_FALSE(GetKnownBrowserIcon("mailto:someone@example.com").GetHandle());
}

TEST_F(BrowserTest, AnUnknownHandlerIsReplacedByAKnownBrowserGettingOneArgument) {
  // The unknown handler is a working recorder too, so starting it by mistake would leave a record
  // for the check below to find.
  Recorder("Other/unknown.exe");
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\https\\shell\\open\\command", nullptr, nullptr,
                                      "\"D:\\Other\\unknown.exe\" \"%1\""));
  const std::string chrome = Recorder("bin/chrome.exe");
  // Holds a space, to show that the command line quotes the URL, and quotes escaped as %22, which
  // are allowed since only a literal double quote is refused.
  const AnsiStr url = "https://example.com/a b?x=1&y=%22two%22";
  EXPECT_TRUE(OpenKnownBrowser(url, nullptr, nullptr));
  EXPECT_EQ(Recorded(chrome), (std::vector<std::string>{url.GetStr()}));
  EXPECT_FALSE(fs::exists(Host("Other/unknown.exe.record")));
  // Its icon is none: the handler is no known browser.
  EXPECT_FALSE(GetKnownBrowserIcon(url).GetHandle());

  // A URL that would leave its quotes, or holds a control character, is refused and starts nothing.
  for (const char* bad : {"https://example.com/\" --new-window \"file:///etc/passwd", "https://example.com/\nx"}) {
    HRESULT hr = S_OK;
    AnsiStr error;
    EXPECT_FALSE(OpenKnownBrowser(bad, &hr, &error));
    // ERROR_INVALID_PARAMETER becomes E_INVALIDARG as an HRESULT. The message names the
    // replacement browser, since the handler registered above is not a known one.
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_NE(std::string(error.GetStr()).find("Unable to start replacement browser"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(chrome + ".record"));  // refused before any start
}

TEST_F(BrowserTest, AKnownDefaultBrowserOpensThroughTheShell) {
  const std::string edge = Recorder("Edge/msedge.exe");
  // The extra switch marks this command line. A replacement start passes the URL alone, so finding
  // the switch in the record proves that the shell ran the registered command.
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\https\\shell\\open\\command", nullptr, nullptr,
                                      "\"D:\\Edge\\msedge.exe\" --single-argument %1"));
  EXPECT_TRUE(OpenKnownBrowser("https://example.com/", nullptr, nullptr));
  EXPECT_EQ(Recorded(edge), (std::vector<std::string>{"--single-argument", "https://example.com/"}));
  // Its icon is the shell's small icon of the browser's program.
  const QivGuiGui::Icon icon = GetKnownBrowserIcon("https://example.com/");
  EXPECT_NE(icon.GetHandle(), nullptr);
}

TEST_F(BrowserTest, OtherSchemesAreNeverHandedOn) {
  // None of these is http or https, so OpenKnownBrowser passes them to OpenDefaultBrowser, and the
  // message is the one about the default browser.
  for (const char* url : {"file:///etc/passwd", "custom-app:run?x", "javascript:alert(1)"}) {
    HRESULT hr = S_OK;
    AnsiStr error;
    EXPECT_FALSE(OpenKnownBrowser(url, &hr, &error)) << url;
    EXPECT_EQ(hr, E_INVALIDARG) << url;
    EXPECT_NE(std::string(error.GetStr()).find("Unable to start default browser"), std::string::npos) << url;
    // Called directly as well, with null for both outputs, which callers may pass when they want
    // only the return value.
    EXPECT_FALSE(OpenDefaultBrowser(url, nullptr, nullptr)) << url;
  }
  // No handler at all for https and no known browser on the search path.
  HRESULT hr = S_OK;
  AnsiStr error;
  // SetUp removed the https key and emptied the disk, so there is neither a handler to recognise
  // nor a browser in bin, and the search ends without a start.
  EXPECT_FALSE(OpenKnownBrowser("https://example.com/", &hr, &error));
  EXPECT_NE(std::string(error.GetStr()).find("Unable to start replacement browser"), std::string::npos);
}

TEST(TypeIcons, LocationsFromTheRegistry) {
  // This test has no fixture, so it removes its keys itself, before use in case an earlier run
  // left them and again at the end.
  Registry("HKEY_CLASSES_ROOT\\.natk").RemoveKey();
  Registry("HKEY_CLASSES_ROOT\\Nat.K").RemoveKey();
  // The extension names a class, and the icon is stored under that class, so the lookup has to
  // follow both steps.
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\.natk", nullptr, nullptr, "Nat.K"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\Nat.K\\DefaultIcon", nullptr, nullptr, "D:\\icons.dll,3"));
  EXPECT_EQ(TypeGetDocIconLocation(".natk"), AnsiStr("D:\\icons.dll,3"));
  // An indirect text the shell cannot resolve stays.
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\Nat.K\\DefaultIcon", nullptr, nullptr, "@D:\\res.dll,-7"));
  EXPECT_EQ(TypeGetDocIconLocation(".natk"), AnsiStr("@D:\\res.dll,-7"));
  // A type that is no extension is its own location.
  EXPECT_EQ(TypeGetDocIconLocation("D:\\app.exe,0"), AnsiStr("D:\\app.exe,0"));
  // Class keys outlive the test unless removed, and other tests read the same registry root.
  Registry("HKEY_CLASSES_ROOT\\.natk").RemoveKey();
  Registry("HKEY_CLASSES_ROOT\\Nat.K").RemoveKey();
}

}  // namespace
