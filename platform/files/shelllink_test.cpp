// The shell link object: what Save writes, Load reads back, and the files Load refuses.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/com.h"
#include "plat/oledoc.h"
#include "plat/shlobj.h"
#include "plat/windows.h"

namespace {

namespace fs = std::filesystem;

// C: is the host's root here.
std::u16string LinkWindowsPath(const fs::path& host) {
  // Turns a host path such as /tmp/a into C:\tmp\a. The cast through unsigned char keeps a byte
  // from 0x80 up from being sign-extended, but each byte becomes one UTF-16 unit, so the result
  // names the same file only for ASCII paths.
  std::u16string path = u"C:";
  for (char c : host.string()) path += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
  return path;
}

// Binary mode keeps line ends as they are on disk, so the comparison is byte for byte. A file that
// cannot be opened gives an empty string.
std::string LinkFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own COM initialisation and a scratch folder named after the process id, so
// that test processes running side by side do not share files.
class ShellLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    dir_ = fs::temp_directory_path() / ("shelllinks-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, remove_all reports failure without throwing, so CoUninitialize is still
    // reached.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    CoUninitialize();
  }
  // A new link object and its file interface.
  void Make(IShellLinkW*& link, IPersistFile*& file) {
    // A failed ASSERT leaves only this helper, not the test that called it. The pointers are
    // therefore cleared first, and callers check file before they go on.
    link = nullptr;
    file = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    // Both pointers refer to one object but hold a reference each, so a test must release both.
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  }
  fs::path dir_;
};

TEST_F(ShellLinks, ASavedLinkLoadsBackWithItsTargetAndTexts) {
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  Make(link, file);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  // The umlaut, the space and the percent sign show that the file stores the path as plain UTF-8
  // with no escaping.
  EXPECT_EQ(link->SetPath(u"C:\\home\\ü ser\\Sync 100%"), S_OK);
  EXPECT_EQ(link->SetDescription(u"Domain root"), S_OK);
  EXPECT_EQ(file->IsDirty(), S_OK);
  const std::u16string where = LinkWindowsPath(dir_ / "Domain.lnk");
  ASSERT_EQ(file->Save(where.c_str(), TRUE), S_OK);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  // Only the values that were set are written, one name=value line each; the arguments were never
  // set and leave no line.
  EXPECT_EQ(LinkFileText(dir_ / "Domain.lnk"),
            "[QivPlat.ShellLink]\nTarget=C:\\home\\\xC3\xBC ser\\Sync 100%\nDescription=Domain root\n");
  LPOLESTR current = nullptr;
  // GetCurFile hands over a string that the caller frees with CoTaskMemFree.
  ASSERT_EQ(file->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string(current), where);
  CoTaskMemFree(current);
  file->Release();
  link->Release();

  // A second object starts empty, so whatever it returns after Load can only come from the file.
  Make(link, file);
  ASSERT_NE(file, nullptr);
  // The buffer starts with an x so that the zero below proves GetPath wrote an empty string along
  // with S_FALSE.
  WCHAR text[MAX_PATH] = {u'x'};
  EXPECT_EQ(link->GetPath(text, MAX_PATH, nullptr, 0), S_FALSE);
  EXPECT_EQ(text[0], 0);
  ASSERT_EQ(file->Load(where.c_str(), STGM_READ), S_OK);
  ASSERT_EQ(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH), S_OK);
  EXPECT_EQ(std::u16string(text), u"C:\\home\\ü ser\\Sync 100%");
  ASSERT_EQ(link->GetDescription(text, MAX_PATH), S_OK);
  EXPECT_EQ(std::u16string(text), u"Domain root");
  EXPECT_EQ(link->GetArguments(text, MAX_PATH), S_FALSE);
  // A short buffer gets the start of the value.
  ASSERT_EQ(link->GetPath(text, 3, nullptr, 0), S_OK);
  // The size of 3 counts the terminator, which leaves room for two characters.
  EXPECT_EQ(std::u16string(text), u"C:");
  file->Release();
  link->Release();
}

TEST_F(ShellLinks, LoadRefusesWhatIsNotALinkFileAndKeepsWhatItHad) {
  // MAX_PATH characters and a terminator do not fit a buffer of MAX_PATH units, so this value is
  // one character too long.
  const std::string longValue(MAX_PATH, 'a');
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"no header", "Target=C:\\x\n"},
      {"header with more on its line", "[QivPlat.ShellLink]Target=C:\\x\n"},
      {"a value too long", "[QivPlat.ShellLink]\nTarget=" + longValue + "\n"},
      {"too big", "[QivPlat.ShellLink]\n" + std::string(64 * 1024, '#')},
  };
  for (const Case& c : cases) {
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    Make(link, file);
    ASSERT_NE(file, nullptr);
    // The path set here must survive the refused Load, which shows that a bad file changes
    // nothing.
    ASSERT_EQ(link->SetPath(u"C:\\kept"), S_OK);
    const fs::path host = dir_ / "bad.lnk";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // Load opens the file.
    std::ofstream(host, std::ios::binary) << c.content;
    EXPECT_EQ(file->Load(LinkWindowsPath(host).c_str(), STGM_READ), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)) << c.name;
    WCHAR text[MAX_PATH];
    ASSERT_EQ(link->GetPath(text, MAX_PATH, nullptr, 0), S_OK) << c.name;
    EXPECT_EQ(std::u16string(text), u"C:\\kept") << c.name;
    file->Release();
    link->Release();
  }
  // Unknown names and lines without "=" are passed over; CR LF line ends are read.
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  Make(link, file);
  ASSERT_NE(file, nullptr);
  const fs::path host = dir_ / "other.lnk";
  std::ofstream(host, std::ios::binary) << "[QivPlat.ShellLink]\r\nIcon=x\r\nnoise\r\nTarget=C:\\t\r\n";
  ASSERT_EQ(file->Load(LinkWindowsPath(host).c_str(), STGM_READ), S_OK);
  WCHAR text[MAX_PATH];
  ASSERT_EQ(link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_EQ(std::u16string(text), u"C:\\t");
  EXPECT_EQ(file->Load(LinkWindowsPath(dir_ / "missing.lnk").c_str(), STGM_READ),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A value with a line break cannot be set, so no saved file can carry one.
  EXPECT_EQ(link->SetDescription(u"two\nlines"), E_INVALIDARG);
  // Save does not create the missing folder; it reports the path as not found.
  EXPECT_EQ(file->Save(LinkWindowsPath(dir_ / "no-folder" / "x.lnk").c_str(), TRUE), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  file->Release();
  link->Release();
}

}  // namespace
