// The class of a file: from a compound file's root entry, checked against a reader of its own
// (python3-olefile), else from the extension; damaged files never read outside themselves. And the
// emulation of classes ("TreatAs").
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/privatehome.h"

namespace {

// The comma expression calls PrivatePlaces() while this file's globals are initialised, before a
// test body touches the registry.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// All sixteen bytes differ, so a swapped or misplaced byte shows up in a comparison.
const GUID kStored = {0x12345678u, 0x9ABCu, 0xDEF0u, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const GUID kByExtension = {0xAAAA0001u, 0x0002u, 0x0003u, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}};
// Must spell kByExtension: the tests store this text and expect that GUID back.
const char16_t* const kByExtensionText = u"{AAAA0001-0002-0003-0405-060708090A0B}";

// Sets the default value of a key below Software\Classes. A failing ASSERT here leaves this helper
// but not the test that called it.
void SetText(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the NUL: "Xyz.Doc" has 7 units and is stored as 16 bytes.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Writes the low byte first whatever the host's byte order, so 0xFFFE becomes FE FF. The caller
// keeps at + 1 inside the vector.
void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A version 3 compound file of a FAT sector and a directory sector that holds only the root entry,
// whose class is clsid.
std::vector<unsigned char> CompoundFile(const GUID& clsid) {
  // The header fills the first 512 bytes and sector n starts at (n + 1) * 512, which puts the FAT
  // at 512 and the directory at 1024.
  std::vector<unsigned char> b(512 * 3, 0);
  const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  memcpy(b.data(), signature, 8);
  Put16(b, 0x18, 0x3E);
  Put16(b, 0x1A, 3);
  Put16(b, 0x1C, 0xFFFE);
  // Sector sizes are powers of two: 1 << 9 gives 512 bytes, and the 6 below gives mini sectors of
  // 64.
  Put16(b, 0x1E, 9);
  Put16(b, 0x20, 6);
  Put32(b, 0x2C, 1);            // one FAT sector
  Put32(b, 0x30, 1);            // the directory in sector 1
  Put32(b, 0x38, 4096);         // mini stream cutoff
  Put32(b, 0x3C, 0xFFFFFFFEu);  // no mini FAT
  Put32(b, 0x44, 0xFFFFFFFEu);  // no DIFAT sectors
  Put32(b, 0x4C, 0);            // the FAT in sector 0
  // The header has room for 109 FAT sector numbers; the 108 after the first are marked free, as
  // zero would name sector 0.
  for (size_t at = 0x50; at < 512; at += 4) Put32(b, at, 0xFFFFFFFFu);
  const size_t fat = 512;
  Put32(b, fat, 0xFFFFFFFDu);      // sector 0: FAT
  Put32(b, fat + 4, 0xFFFFFFFEu);  // sector 1: the directory's only sector
  for (size_t at = fat + 8; at < fat + 512; at += 4) Put32(b, at, 0xFFFFFFFFu);
  const size_t dir = 1024;
  const char16_t name[] = u"Root Entry";
  for (size_t i = 0; name[i] != 0; ++i) Put16(b, dir + 2 * i, name[i]);
  // The name's length in bytes with its NUL: (10 + 1) * 2 = 22.
  Put16(b, dir + 64, 22);
  b[dir + 66] = 5;  // root storage
  b[dir + 67] = 1;  // black
  // No left sibling, no right sibling and no child, as the root is the sole entry.
  Put32(b, dir + 68, 0xFFFFFFFFu);
  Put32(b, dir + 72, 0xFFFFFFFFu);
  Put32(b, dir + 76, 0xFFFFFFFFu);
  // The first three fields are little-endian numbers and the last eight bytes stand as they are,
  // so kStored begins 78 56 34 12 on disk.
  Put32(b, dir + 80, clsid.Data1);
  Put16(b, dir + 84, clsid.Data2);
  Put16(b, dir + 86, clsid.Data3);
  memcpy(&b[dir + 88], clsid.Data4, 8);
  Put32(b, dir + 116, 0xFFFFFFFEu);  // empty mini stream
  // The sector holds four entries of 128 bytes. The other three keep type 0, unused, and need only
  // their links marked empty.
  for (size_t e = 1; e < 4; ++e) {
    Put32(b, dir + 128 * e + 68, 0xFFFFFFFFu);
    Put32(b, dir + 128 * e + 72, 0xFFFFFFFFu);
    Put32(b, dir + 128 * e + 76, 0xFFFFFFFFu);
  }
  return b;
}

// Gives each test a new directory and takes its files and registry keys away afterwards. Files
// have to go through Write to be recorded, since rmdir removes an empty directory only.
class ClassFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_classfile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(dir_.c_str());
    // Without this an extension set by one test would still decide the class in the next.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes");
  }
  std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    files_.push_back(path);
    return path;
  }
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

  std::string dir_;
  std::vector<std::string> files_;
};

// Asks olefile for the root's class. The path stands in single quotes and must contain none; error
// output is merged in, so a Python failure appears in the failed comparison.
std::string OlefileClass(const std::string& path) {
  const std::string command = "/usr/bin/python3 -c \"import olefile,sys; print(olefile.OleFileIO(sys.argv[1]).root.clsid)\" '" +
                              path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no python>";
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Text(const GUID& g) {
  // The text takes 36 characters and a NUL.
  char text[40];
  snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
           g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
           g.Data4[7]);
  return text;
}

TEST_F(ClassFile, ACompoundFileGivesTheClassOfItsRootEntry) {
  const std::string path = Write("doc.xyz", CompoundFile(kStored));
  // Proves the built file against the other reader first, so a mismatch below points at
  // GetClassFile and not at CompoundFile.
  ASSERT_EQ(OlefileClass(path), Text(kStored));
  // The extension names a different class, so the result shows that the stored one wins.
  SetText(u".xyz", std::u16string(u"CLSID\\") + kByExtensionText);
  GUID got{};
  EXPECT_EQ(GetClassFile(Wide(path).c_str(), &got), S_OK);
  EXPECT_EQ(Text(got), Text(kStored));
}

TEST_F(ClassFile, WithoutAStoredClassTheExtensionDecides) {
  // Both registry forms are covered: .xyz leads through a ProgID to its CLSID key, .xyc names the
  // class directly.
  SetText(u"Xyz.Doc\\CLSID", kByExtensionText);
  SetText(u".xyz", u"Xyz.Doc");
  SetText(u".xyc", std::u16string(u"CLSID\\") + kByExtensionText);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases;
  // A null class in the root entry counts as no class.
  cases.push_back({"null class.xyz", CompoundFile(GUID{})});
  cases.push_back({"plain.xyz", std::vector<unsigned char>(600, 'x')});
  {
    auto b = CompoundFile(kStored);
    b.resize(511);  // not even a whole header
    cases.push_back({"short.xyz", b});
  }
  {
    auto b = CompoundFile(kStored);
    // The class at bytes 80 to 95 of the entry survives the cut, but an entry with 100 of its 128
    // bytes must not be used.
    b.resize(1024 + 100);  // the root entry cut off
    cases.push_back({"cut.xyz", b});
  }
  {
    auto b = CompoundFile(kStored);
    Put32(b, 0x30, 0xFFFFFF00u);  // a directory far beyond the end
    cases.push_back({"far.xyz", b});
  }
  {
    auto b = CompoundFile(kStored);
    Put32(b, 0x30, 0xFFFFFFFEu);  // end of chain as the directory
    cases.push_back({"marker.xyz", b});
  }
  {
    auto b = CompoundFile(kStored);
    Put16(b, 0x1E, 30);  // an impossible sector size
    cases.push_back({"shift.xyz", b});
  }
  {
    auto b = CompoundFile(kStored);
    b[1024 + 66] = 2;  // a stream where the root must be
    cases.push_back({"notroot.xyz", b});
  }
  {
    auto b = CompoundFile(kStored);
    Put16(b, 0x1C, 0xFEFF);
    cases.push_back({"order.xyc", b});
  }
  // Empty bytes mean that the loop creates no file: the name alone has to be enough.
  cases.push_back({"missing.xyz", {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.bytes.empty() ? dir_ + "/" + c.name : Write(c.name, c.bytes);
    // Starts with the wrong class, so an output left untouched fails the comparison.
    GUID got = kStored;
    EXPECT_EQ(GetClassFile(Wide(path).c_str(), &got), S_OK);
    EXPECT_EQ(Text(got), Text(kByExtension));
  }
}

TEST_F(ClassFile, NoClassAnywhereIsAnInvalidExtension) {
  // This extension is registered but its ProgID is not, so the lookup fails one step later than
  // for the other names.
  SetText(u".xyu", u"Unknown.ProgId");
  for (const char* name : {"plain.none", "noext", "dot.", "plain.xyu"}) {
    SCOPED_TRACE(name);
    const std::string path = Write(name, std::vector<unsigned char>(10, 'x'));
    GUID got = kStored;
    EXPECT_EQ(GetClassFile(Wide(path).c_str(), &got), MK_E_INVALIDEXTENSION);
    // The output must be cleared on failure, not left at kStored.
    EXPECT_TRUE(got == GUID{});
  }
  GUID got{};
  EXPECT_EQ(GetClassFile(nullptr, &got), E_INVALIDARG);
  EXPECT_EQ(GetClassFile(u"a.xyz", nullptr), E_INVALIDARG);
}

TEST_F(ClassFile, TreatAsNamesTheEmulatingClass) {
  GUID got{};
  EXPECT_EQ(CoGetTreatAsClass(kStored, &got), S_FALSE);
  EXPECT_TRUE(got == kStored);
  SetText(u"CLSID\\{12345678-9ABC-DEF0-0123-456789ABCDEF}\\TreatAs", kByExtensionText);
  EXPECT_EQ(CoGetTreatAsClass(kStored, &got), S_OK);
  EXPECT_TRUE(got == kByExtension);
  // A value that does not parse counts as no emulation, and the class itself comes back.
  SetText(u"CLSID\\{12345678-9ABC-DEF0-0123-456789ABCDEF}\\TreatAs", u"not a class");
  EXPECT_EQ(CoGetTreatAsClass(kStored, &got), S_FALSE);
  EXPECT_TRUE(got == kStored);
  EXPECT_EQ(CoGetTreatAsClass(kStored, nullptr), E_INVALIDARG);
}

}  // namespace
