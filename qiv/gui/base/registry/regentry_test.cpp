// Registration entry points with libraries the tests build, help files, registry scripts and
// "AutoRegister" types, against the real registry store.
#include "qiv/gui/base/registry/regentry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "plat/error.h"
#include "plat/registry.h"
#include "plat/typelib.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/registrydump.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/regvalues.h"

using namespace QivGuiBase;

namespace {

// This initialiser runs before main, so PrivatePlaces has been called before the first test here
// touches the registry store. The comma expression only gives the call a bool to initialise.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using plattest::Added;
using plattest::Classes;
using plattest::Dump;

// Each test gets its own directory for the files it makes and for the log that the helper
// libraries write. The tests call the entry points and then check the bool answer, the long
// result, and either the registry or Log() for what a library was really asked to do.
class RegEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_regentry_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/install.log";
    // The helper libraries find their log through this variable; the 1 makes it replace the path
    // set by an earlier test.
    setenv("REGISTER_HELPER_LOG", log_.c_str(), 1);
  }
  // rmdir removes only an empty directory, so the made files and the log go first. A test that
  // wrote no log merely gets an unlink failure, which is ignored.
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    unlink(log_.c_str());
    rmdir(dir_.c_str());
  }
  // The temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before the path is handed back. The path is also noted in files_ for TearDown.
  std::string Make(const std::string& name, const std::string& content = "x") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }
  // Gives an empty text when there is no log. The tests compare the whole text, for instance
  // "uninstall:all" after an earlier "install:user", so a later call of a helper replaces the
  // earlier entry.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_, log_;
  std::vector<std::string> files_;
};

}  // namespace

TEST_F(RegEntry, EntryPointsOfLibraries) {
  struct Case {
    const char* what;
    bool (*call)(long&);
    bool answer;
    long result;
  };
  // Answer and result are separate facts: a missing entry point gives false with result 1, while
  // S_FALSE is also 1 but counts as success. 0x8007007E is the Win32 error ERROR_MOD_NOT_FOUND as
  // an HRESULT.
  const Case cases[] = {
      {"missing library", [](long& r) { return DLLRegister(r, "/no/such/dir/missing.dll"); }, false,
       static_cast<long>(0x8007007E)},
      {"no DllInstall", [](long& r) { return DLLRegister(r, REGISTER_PLAIN, "user"); }, false, 1},
      {"register S_FALSE", [](long& r) { return DLLRegister(r, REGISTER_PLAIN); }, true, 1},
      {"unregister E_FAIL", [](long& r) { return DLLUnRegister(r, REGISTER_PLAIN); }, false,
       static_cast<long>(E_FAIL)},
      {"no DllRegisterServer", [](long& r) { return DLLRegister(r, REGISTER_INSTALL); }, false, 1},
      {"DllInstall", [](long& r) { return DLLRegister(r, REGISTER_INSTALL, "user"); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No case expects this value, so a call that leaves result unwritten fails the check.
    long result = 12345;
    EXPECT_EQ(c.call(result), c.answer);
    EXPECT_EQ(result, c.result);
  }
  // Of the table's rows only the last one reaches a DllInstall, which logs the text given as third
  // argument.
  EXPECT_EQ(Log(), "install:user");
  long result = 0;
  EXPECT_TRUE(DLLUnRegister(result, REGISTER_INSTALL, "all"));
  EXPECT_EQ(Log(), "uninstall:all");
  // The forms without a result give the same answers: S_FALSE is still true and E_FAIL still
  // false.
  EXPECT_TRUE(DLLRegister(REGISTER_PLAIN));
  EXPECT_FALSE(DLLUnRegister(REGISTER_PLAIN));
}

TEST_F(RegEntry, HelpFilesAreRegisteredByNameWithTheirDirectory) {
  const File help(Make("App.HLP").c_str());
  // Taken from the File and not from dir_, because a File names itself by its Windows path and
  // that is the form stored.
  const std::string directory = help.GetDirectory().GetName().GetStr();
  // Starts at 1 so that the 0 checked below must come from the call.
  long result = 1;
  EXPECT_TRUE(FileRegister(result, help));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::string(RegReadStrDefault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows", "Help", "App.HLP",
                                          AnsiStr("<missing>"))),
            directory);
  EXPECT_TRUE(FileUnRegister(result, help));
  EXPECT_EQ(std::string(RegReadStrDefault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows", "Help", "App.HLP",
                                          AnsiStr("<missing>"))),
            "<missing>");
  // The value is already gone, so unregistering a second time reports failure: 0x80070002 is
  // ERROR_FILE_NOT_FOUND as an HRESULT.
  EXPECT_FALSE(FileUnRegister(result, help));
  EXPECT_EQ(result, static_cast<long>(0x80070002));

  const File html(Make("guide.chm").c_str());
  EXPECT_TRUE(FileRegister(html));
  // A .chm file goes under "HTML Help" instead of "Help", again with the file name as value name
  // and the directory as data.
  EXPECT_EQ(std::string(RegReadStrDefault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows", "HTML Help",
                                          "guide.chm", AnsiStr("<missing>"))),
            directory);
}

TEST_F(RegEntry, RegistryScriptsAndOtherTypes) {
  const File script(Make("settings.reg",
                         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\QivRegEntry]\r\n"
                         "\"Name\"=\"Value\"\r\n")
                        .c_str());
  long result = 1;
  EXPECT_TRUE(FileRegister(result, script));
  EXPECT_EQ(std::string(RegReadStrDefault("HKEY_CURRENT_USER\\Software\\QivRegEntry", nullptr, "Name",
                                          AnsiStr("<missing>"))),
            "Value");
  // Unregistering a script changes nothing.
  EXPECT_TRUE(FileUnRegister(result, script));
  EXPECT_EQ(std::string(RegReadStrDefault("HKEY_CURRENT_USER\\Software\\QivRegEntry", nullptr, "Name",
                                          AnsiStr("<missing>"))),
            "Value");

  // A type without "AutoRegister", and an unregistered type.
  RegWriteStr("HKEY_CURRENT_USER\\Software\\Classes\\.txt", nullptr, nullptr, "txtfile");
  // The extension leads to this key, which holds only its default text. Without an AutoRegister
  // value there is no library to call.
  RegWriteStr("HKEY_CURRENT_USER\\Software\\Classes\\txtfile", nullptr, nullptr, "Text Document");
  const File text(Make("notes.txt").c_str());
  // False with result 0 means that the type offers no registration, unlike a failed registration,
  // which carries an error code. The 7 shows that result is really reset.
  result = 7;
  EXPECT_FALSE(FileRegister(result, text));
  EXPECT_EQ(result, 0);
  const File other(Make("data.qqq").c_str());
  result = 7;
  EXPECT_FALSE(FileUnRegister(result, other));
  EXPECT_EQ(result, 0);

  // A type naming its registration library: DllInstall with the quoted path.
  RegWriteStr("HKEY_CURRENT_USER\\Software\\Classes\\.acme", nullptr, nullptr, "Acme.File");
  RegWriteStr("HKEY_CURRENT_USER\\Software\\Classes\\Acme.File", nullptr, "AutoRegister", REGISTER_INSTALL);
  // The space in the name is what makes the quotes matter: DllInstall receives a single text, and
  // the log must show the path with a quote at both ends.
  const File acme(Make("my data.acme").c_str());
  EXPECT_TRUE(FileRegister(result, acme));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Log(), "install:\"" + std::string(acme.GetName().GetStr()) + "\"");
  EXPECT_TRUE(FileUnRegister(result, acme));
  EXPECT_EQ(Log(), "uninstall:\"" + std::string(acme.GetName().GetStr()) + "\"");
}

TEST_F(RegEntry, TypeLibrariesNeedAPath) {
  // result goes back to 0 before each further call, so the E_INVALIDARG of one call cannot satisfy
  // the check of the next.
  long result = 0;
  EXPECT_FALSE(TypeLibInstall(result, ""));
  EXPECT_EQ(result, static_cast<long>(E_INVALIDARG));
  result = 0;
  EXPECT_FALSE(TypeLibRegister(result, ""));
  EXPECT_EQ(result, static_cast<long>(E_INVALIDARG));
  result = 0;
  EXPECT_FALSE(TypeLibUnInstall(result, ""));
  EXPECT_EQ(result, static_cast<long>(E_INVALIDARG));
}

// The library of tools/typelib_fixture.idl, made by widl.
TEST_F(RegEntry, TypeLibrariesAreInstalledAndUnInstalledKeyForKey) {
  const std::string path = TYPELIB_FIXTURE_64;
  // The store may already hold classes, so the test compares only what was added since this
  // snapshot.
  const std::vector<std::string> before = Classes();
  // The registration of the library at path, in the directory.
  auto expect = [&](const std::string& path, const std::string& directory) {
    const std::string version = "HKLM:TypeLib\\{5B0E8C2A-3F71-4D2E-9A4B-6C1D2E3F4A5B}\\3.c";
    std::vector<std::string> lines = {
        "HKLM:TypeLib",
        "HKLM:TypeLib\\{5B0E8C2A-3F71-4D2E-9A4B-6C1D2E3F4A5B}",
        version,
        version + "\\409",
        version + "\\409\\win64",
        version + "\\409\\win64|=" + path,
        version + "\\FLAGS",
        version + "\\FLAGS|=2",
        version + "\\HELPDIR",
        version + "\\HELPDIR|=" + directory,
        version + "|=Qiv Fixture Type Library",
    };
    // Added lists only new lines, so a TypeLib key that was there beforehand must not be expected.
    // It is the first element of the list.
    if (std::find(before.begin(), before.end(), "HKLM:TypeLib") != before.end()) lines.erase(lines.begin());
    // The vectors are compared position by position. In this order '\' (0x5C) comes before '|'
    // (0x7C), so the subkeys of a key precede its own values.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> expected = expect(path, path.substr(0, path.rfind('/')));

  long result = 7;
  EXPECT_TRUE(TypeLibInstall(result, path.c_str()));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Added(before, Classes()), expected);
  result = 7;
  EXPECT_TRUE(TypeLibUnInstall(result, path.c_str()));
  EXPECT_EQ(result, 0);
  std::vector<std::string> left = Added(before, Classes());
  // The shared TypeLib parent key may stay behind after uninstalling; the test accepts that, but
  // nothing below it.
  left.erase(std::remove(left.begin(), left.end(), "HKLM:TypeLib"), left.end());
  EXPECT_EQ(left, std::vector<std::string>());
  // Not registered any more.
  EXPECT_FALSE(TypeLibUnInstall(result, path.c_str()));
  EXPECT_EQ(result, static_cast<long>(TYPE_E_REGISTRYACCESS));

  // By its extension, and through the aliases and the forms without a result.
  // A file names itself by its Windows path, and so registers that.
  const File file(path.c_str());
  EXPECT_TRUE(FileRegister(result, file));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Added(before, Classes()), expect(file.GetName().GetStr(), file.GetDirectory().GetName().GetStr()));
  EXPECT_TRUE(FileUnRegister(result, file));
  EXPECT_EQ(result, 0);
  // The 32-bit fixture is listed under 0\win32, where the first one is under 409\win64. Given as a
  // plain text and not as a File, its path is stored unchanged.
  EXPECT_TRUE(TypeLibRegister(TYPELIB_FIXTURE_32));
  EXPECT_EQ(std::string(RegReadStr("HKEY_CLASSES_ROOT\\TypeLib\\{5B0E8C2A-3F71-4D2E-9A4B-6C1D2E3F4A5B}\\3.c\\0\\win32",
                                    nullptr, AnsiStr("<missing>"))),
            TYPELIB_FIXTURE_32);
  EXPECT_TRUE(TypeLibUnRegister(TYPELIB_FIXTURE_32));
  left = Added(before, Classes());
  left.erase(std::remove(left.begin(), left.end(), "HKLM:TypeLib"), left.end());
  EXPECT_EQ(left, std::vector<std::string>());
}

TEST_F(RegEntry, TypeLibrariesThatCannotBeReadRegisterNothing) {
  const std::vector<std::string> before = Classes();
  std::ifstream in(TYPELIB_FIXTURE_64, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Half of a real library still begins like one and fails while its data is read, hence
  // TYPE_E_INVDATAREAD. The text file and the missing file fail as libraries that cannot be loaded
  // at all.
  const std::string cut = Make("cut.tlb", bytes.substr(0, bytes.size() / 2));
  const struct {
    std::string path;
    long result;
  } cases[] = {
      {cut, static_cast<long>(TYPE_E_INVDATAREAD)},
      {Make("notes.tlb", "not a type library"), static_cast<long>(TYPE_E_CANTLOADLIBRARY)},
      {dir_ + "/missing.tlb", static_cast<long>(TYPE_E_CANTLOADLIBRARY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    long result = 0;
    EXPECT_FALSE(TypeLibInstall(result, c.path.c_str()));
    EXPECT_EQ(result, c.result);
    result = 0;
    EXPECT_FALSE(TypeLibUnInstall(result, c.path.c_str()));
    EXPECT_EQ(result, c.result);
    result = 0;
    // The .tlb extension makes FileRegister treat the file as a type library, and the error must
    // come through unchanged.
    EXPECT_FALSE(FileRegister(result, File(c.path.c_str())));
    EXPECT_EQ(result, c.result);
  }
  // One comparison after all the calls: none of them may leave part of a registration behind.
  EXPECT_EQ(Classes(), before);
}

// Without the system's automation library, unregistering fails with the loader's error.
TEST_F(RegEntry, UnInstallingNeedsTheAutomationLibrary) {
  long result = 0;
  // Installed first, so that the failure below comes from the hidden module and not from a library
  // that was never registered.
  ASSERT_TRUE(TypeLibInstall(result, TYPELIB_FIXTURE_64));
  setenv("QIVPLAT_HIDDEN_MODULES", "oleaut32.dll", 1);
  EXPECT_FALSE(TypeLibUnInstall(result, TYPELIB_FIXTURE_64));
  EXPECT_EQ(result, static_cast<long>(0x8007007E));
  // With the module hidden even an empty path gives the loader's error and not E_INVALIDARG, so
  // the module is looked for before the path is checked.
  EXPECT_FALSE(TypeLibUnInstall(result, ""));
  EXPECT_EQ(result, static_cast<long>(0x8007007E));
  // Made visible again for later tests and for the last step, which succeeds because the failed
  // attempts left the registration in place.
  unsetenv("QIVPLAT_HIDDEN_MODULES");
  EXPECT_TRUE(TypeLibUnInstall(result, TYPELIB_FIXTURE_64));
  EXPECT_EQ(result, 0);
}
