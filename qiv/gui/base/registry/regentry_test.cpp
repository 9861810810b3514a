// Registration entry points with libraries the tests build, help files, registry scripts and
// "AutoRegister" types, against the real registry store.
#include "qiv/gui/base/registry/regentry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/regvalues.h"

using namespace QivGuiBase;

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

class RegEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_regentry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/install.log";
    setenv("REGISTER_HELPER_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    unlink(log_.c_str());
    rmdir(dir_.c_str());
  }
  std::string Make(const std::string& name, const std::string& content = "x") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }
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
    long result = 12345;
    EXPECT_EQ(c.call(result), c.answer);
    EXPECT_EQ(result, c.result);
  }
  EXPECT_EQ(Log(), "install:user");
  long result = 0;
  EXPECT_TRUE(DLLUnRegister(result, REGISTER_INSTALL, "all"));
  EXPECT_EQ(Log(), "uninstall:all");
  EXPECT_TRUE(DLLRegister(REGISTER_PLAIN));
  EXPECT_FALSE(DLLUnRegister(REGISTER_PLAIN));
}

TEST_F(RegEntry, HelpFilesAreRegisteredByNameWithTheirDirectory) {
  const File help(Make("App.HLP").c_str());
  const std::string directory = help.GetDirectory().GetName().GetStr();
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
  EXPECT_FALSE(FileUnRegister(result, help));
  EXPECT_EQ(result, static_cast<long>(0x80070002));

  const File html(Make("guide.chm").c_str());
  EXPECT_TRUE(FileRegister(html));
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
  RegWriteStr("HKEY_CURRENT_USER\\Software\\Classes\\txtfile", nullptr, nullptr, "Text Document");
  const File text(Make("notes.txt").c_str());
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
  const File acme(Make("my data.acme").c_str());
  EXPECT_TRUE(FileRegister(result, acme));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Log(), "install:\"" + std::string(acme.GetName().GetStr()) + "\"");
  EXPECT_TRUE(FileUnRegister(result, acme));
  EXPECT_EQ(Log(), "uninstall:\"" + std::string(acme.GetName().GetStr()) + "\"");
}

TEST_F(RegEntry, TypeLibrariesNeedAPath) {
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
