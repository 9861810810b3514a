// The cabinet back end against gcab and cabextract: listing, extraction below the target, refused
// names and the operations a cabinet does not have.
#include "qiv/oss/zip/cabinet/cab.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qiv/oss/zip/testing/ziptests.h"

using namespace QivOssZip;

namespace {

class CabTest : public QivTest::ZipFiles {
 protected:
  File F(const std::string& name) { return File(Path(name).c_str()); }
  Directory Dir(const std::string& name) { return Directory(Path(name).c_str()); }
  // A cabinet of gcab from files below "src", stored under their relative names.
  void Gcab(const std::string& cab, const std::string& names) {
    Shell("cd " + Path("src") + " && gcab -c -z " + Path(cab) + " " + names);
  }
  // A cabinet whose one file name is patched to the given bytes (same length as "aaaa.txt"'s).
  void PatchedName(const std::string& cab, const std::string& name) {
    MakeFile("src/" + std::string(name.size(), 'a'), "evil");
    Gcab(cab, std::string(name.size(), 'a'));
    std::string bytes = Read(Path(cab));
    const size_t at = bytes.find(std::string(name.size(), 'a') + '\0');
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, name.size(), name);
    Put(Path(cab), bytes);
  }
  static std::string Names(const Store<AnsiStr>& store) {
    std::string out;
    for (unsigned i = 1; i <= store.GetCount(); ++i) out += std::string(store.GetValue(i).GetStr()) + "\n";
    return out;
  }
};

TEST_F(CabTest, ListsAsCabextractDoesWithoutDirectoriesAndExtractsTheFiles) {
  MakeFile("src/readme.txt", "hello");
  MakeFile("src/docs/a.txt", std::string(100000, 'a'));
  MakeFile("src/docs/deep/b.bin", "bee");
  Gcab("t.cab", "readme.txt docs/a.txt docs/deep/b.bin");
  std::string expected;
  const std::string listing = Shell("cabextract -q -l " + Path("t.cab"));
  for (const char* name : {"readme.txt", "docs/a.txt", "docs/deep/b.bin"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << listing;
    expected += std::string(name) + "\n";
  }
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("t.cab")), S_OK);
  EXPECT_TRUE(archive.IsCAB());
  EXPECT_FALSE(archive.IsZIP());
  Store<AnsiStr> directories, files;
  ASSERT_EQ(archive.GetContent(directories, files), S_OK);
  EXPECT_EQ(directories.GetCount(), 0u);
  std::string got = Names(files);
  for (char& c : got)
    if (c == '\\') c = '/';
  EXPECT_EQ(got, expected);
  ZIPEntryQueue entries;
  EXPECT_EQ(archive.GetContentInfo(entries), E_NOTIMPL);
  // Only the target itself is made: the folders of the names must be there.
  MakeDir("out/docs/deep");
  ASSERT_EQ(archive.Extract(Dir("out")), S_OK) << Message();
  EXPECT_EQ(Read(Path("out/readme.txt")), "hello");
  EXPECT_EQ(Read(Path("out/docs/a.txt")), std::string(100000, 'a'));
  EXPECT_EQ(Read(Path("out/docs/deep/b.bin")), "bee");
  // A name in a folder that does not exist below the target: the open error.
  ASSERT_EQ(archive.Extract(Dir("fresh")), static_cast<HRESULT>(0x8007006Eu));
  EXPECT_EQ(Read(Path("fresh/readme.txt")), "hello") << "the files before it stay";
  ASSERT_EQ(archive.Close(), S_OK);
  EXPECT_EQ(archive.Close(), S_FALSE);
}

TEST_F(CabTest, UtfNamesAndAnsiNamesReadAlike) {
  // gcab marks a name with a character beyond ASCII as UTF-8.
  MakeFile("src/M\xC3\xBCller.txt", "u");
  Gcab("utf.cab", "M\xC3\xBCller.txt");
  // The same name in the ANSI code page, without the mark: an ASCII name of gcab, one byte patched.
  MakeFile("src/Mxller.txt", "a");
  Gcab("ansi.cab", "Mxller.txt");
  std::string bytes = Read(Path("ansi.cab"));
  const size_t at = bytes.find("Mxller.txt");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = static_cast<char>(0xFC);
  Put(Path("ansi.cab"), bytes);
  for (const char* cab : {"utf.cab", "ansi.cab"}) {
    SCOPED_TRACE(cab);
    ZIPArchive archive;
    ASSERT_EQ(archive.Open(F(cab)), S_OK);
    Store<AnsiStr> directories, files;
    ASSERT_EQ(archive.GetContent(directories, files), S_OK);
    EXPECT_EQ(Names(files), "M\xC3\xBCller.txt\n");
    ASSERT_EQ(archive.Extract(Dir(std::string("out-") + cab)), S_OK) << Message();
    EXPECT_TRUE(std::filesystem::exists(Path(std::string("out-") + cab + "/M\xC3\xBCller.txt")));
  }
}

TEST_F(CabTest, WritingOperationsAreNotImplemented) {
  MakeFile("src/a.txt", "a");
  Gcab("t.cab", "a.txt");
  const std::string before = Read(Path("t.cab"));
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("t.cab")), S_OK);
  EXPECT_EQ(archive.Append(AnsiStr("x"), F("src/a.txt"), DateTime{}), E_NOTIMPL);
  EXPECT_EQ(archive.Delete(AnsiStr("a.txt")), E_NOTIMPL);
  EXPECT_EQ(archive.Compress(Dir("src")), E_NOTIMPL);
  Blob content;
  EXPECT_EQ(archive.ExtractContent(AnsiStr("a.txt"), content), E_NOTIMPL);
  // Reading works again after the failed writes.
  Store<AnsiStr> directories, files;
  EXPECT_EQ(archive.GetContent(directories, files), S_OK);
  EXPECT_EQ(files.GetCount(), 1u);
  EXPECT_TRUE(Read(Path("t.cab")) == before);
}

TEST_F(CabTest, NamesThatLeaveTheTargetAndLinksBelowItAreRefused) {
  MakeDir("out");
  MakeDir("Target");
  for (const std::string& name : {std::string("../x.txt"), std::string("../Target/x.txt"), std::string("..\\y.txt")}) {
    SCOPED_TRACE(name);
    PatchedName("evil.cab", name);
    ZIPArchive archive;
    ASSERT_EQ(archive.Open(F("evil.cab")), S_OK);
    Directory target(Path("target").c_str());
    EXPECT_EQ(archive.Extract(target), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
    EXPECT_EQ(Message(), "Invalid entry name \"" + name + "\"");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("x.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("y.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("Target/x.txt")));
  // A link below the target that points outside: the write does not follow it.
  MakeFile("src/link/f.txt", "data");
  Gcab("link.cab", "link/f.txt");
  MakeDir("t2");
  ASSERT_EQ(symlink(Path("out").c_str(), Path("t2/link").c_str()), 0);
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("link.cab")), S_OK);
  EXPECT_EQ(archive.Extract(Dir("t2")), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
  EXPECT_EQ(Message(), "Invalid entry name \"link\\f.txt\"") << "gcab stores backslashes";
  EXPECT_FALSE(std::filesystem::exists(Path("out/f.txt")));
}

TEST_F(CabTest, ResultTableOfLibmspackErrors) {
  const HRESULT message = static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult);
  struct Case {
    int error;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {0, S_OK, nullptr},
      {1, E_INVALIDARG, nullptr},
      {2, static_cast<HRESULT>(0x8007006Eu), nullptr},
      {3, static_cast<HRESULT>(0x8007001Eu), nullptr},
      {4, static_cast<HRESULT>(0x8007001Du), nullptr},
      {5, message, "Seek error"},
      {6, E_OUTOFMEMORY, nullptr},
      {7, message, "Bad 'magic id' in file"},
      {8, message, "Bad or corrupt file format"},
      {9, static_cast<HRESULT>(0x80070017u), nullptr},
      {10, E_FAIL, nullptr},
      {11, message, "Error during decompression"},
      {12, E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(HrFromCabResult(c.error), c.hr);
    if (c.text != nullptr) {
      EXPECT_EQ(Message(), c.text);
    }
  }
  // A cabinet cut short within its header: the read error.
  std::string noise(50000, '\0');
  unsigned seed = 1;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  MakeFile("src/a.txt", noise);
  Gcab("t.cab", "a.txt");
  Put(Path("cut.cab"), Read(Path("t.cab")).substr(0, 40));
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("cut.cab")), S_OK);
  Store<AnsiStr> directories, files;
  EXPECT_EQ(archive.GetContent(directories, files), static_cast<HRESULT>(0x8007001Eu));
  // Its header intact and its data cut: the files list, and extracting them fails.
  Put(Path("cut.cab"), Read(Path("t.cab")).substr(0, Read(Path("t.cab")).size() - 1000));
  ZIPArchive data;
  ASSERT_EQ(data.Open(F("cut.cab")), S_OK);
  ASSERT_EQ(data.GetContent(directories, files), S_OK);
  EXPECT_EQ(files.GetCount(), 1u);
  EXPECT_TRUE(FAILED(data.Extract(Dir("out"))));
}

}  // namespace
