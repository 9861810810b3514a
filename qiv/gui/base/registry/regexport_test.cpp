// Registry export (byte for byte), import, and copying and moving keys through registry files,
// against the real registry store and real files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/gui/base/registry/regfile.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

// Runs before main, ahead of all tests. This matters here because one test deletes every key below
// HKEY_CURRENT_USER.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The place that HKEY_COMPANY stands for, as the expected headers below show. Tests fill and read
// it through the plain registry calls, so that the Registry class is not checked by means of
// itself.
const std::string kCompany = "Software\\Quendrix";

// The result ends at the first NUL, so names or data with inner NULs are given as UTF-16 literals
// with a length instead.
std::u16string Wide(const std::string& text) {
  const WideStr wide(text.c_str());
  return std::u16string(wide.GetStr());
}

// The bytes of a text as the registry stores them: u"x" gives four bytes, or two without the NUL.
// Reading one unit past size() is allowed because c_str() ends with a NUL.
std::string Bytes(const std::u16string& text, bool withNul = true) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + (withNul ? 1 : 0)) * 2);
}

struct Value {
  DWORD type;
  std::string data;
  bool operator==(const Value& other) const { return type == other.type && data == other.data; }
};

// A key of HKEY_CURRENT_USER with its values and everything below it, by UTF-16 names.
struct Tree {
  std::map<std::u16string, Value> values;
  std::map<std::u16string, Tree> keys;
  // Compares recursively, so one == covers type and bytes of every value at every depth that was
  // read.
  bool operator==(const Tree& other) const { return values == other.values && keys == other.keys; }
};

// RegCreateKeyExW also makes the missing keys along the path. A failed ASSERT leaves only this
// helper, not the test that called it.
void SetValue(const std::u16string& subkey, const std::u16string& name, DWORD type, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
void SetValue(const std::string& subkey, const std::string& name, DWORD type, const std::string& data) {
  SetValue(Wide(subkey), Wide(name), type, data);
}

void MakeKey(const std::u16string& subkey) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Adds to tree without clearing it, so a tree that is used again must be emptied first. False
// means that the key itself could not be opened.
bool ReadTree(const std::u16string& subkey, Tree& tree) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD length = 512, type = 0, size = 0;
    // Without a data buffer the call gives only type and size. It also overwrites length with the
    // length of the name, so length is set back to the buffer's size before the second call.
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::string data(size, '\0');
    length = 512;
    RegEnumValueW(key, i, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    tree.values[std::u16string(name, length)] = Value{type, data};
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string child(name, length);
    // A child that cannot be opened is recorded as an empty key, so that its name still takes part
    // in the comparison.
    if (!ReadTree(subkey + u"\\" + child, tree.keys[child])) tree.keys[child] = Tree{};
  }
  RegCloseKey(key);
  return true;
}

bool KeyExists(const std::u16string& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

const char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";

// Adds a temporary directory of its own to the file helpers and removes the company key after each
// test, so no test sees keys of another.
class RegExportTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // Copies go through a temporary directory of this test's own, so that leftovers show.
    temp_ = Path("tmp");
    SetTempDirectory(AnsiStr(Directory(temp_.c_str()).GetName()));
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(kCompany).c_str());
    QivTest::TempFiles::TearDown();
  }
  // Counts what copies and moves left behind. If the directory was never created, the iterator
  // with an error code starts at the end and the count is 0.
  size_t TempEntries() {
    size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(temp_, ignored); it != std::filesystem::directory_iterator();
         ++it)
      ++count;
    return count;
  }
  std::string temp_;
};

// Builds the expected lines separately from Exporter::Bytes, so a change to the wrapping there
// shows up as a difference.
std::string ByteLines(const std::string& head, const std::string& bytes) {
  // The expected form: a comma after every byte but the last; a line ends with ",\" once it passes
  // 76 characters, and the next begins with two spaces.
  std::string out, line = head;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) {
      line += ",";
      if (line.size() > 76) {
        out += line + "\\\r\n";
        line = "  ";
      }
    }
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    line += hex;
  }
  return out + line + "\r\n";
}

TEST_F(RegExportTest, ExportOfTheSubkeysLeavesTheKeysOwnValuesOut) {
  SetValue(kCompany, "X", REG_SZ, Bytes(u"x"));
  SetValue(kCompany, "Y", REG_SZ, Bytes(u"y"));
  SetValue(kCompany + "\\A", "Z", REG_SZ, Bytes(u"z"));
  // The length 4 is needed because the literal holds NULs. The bytes are little-endian, so 1a 00
  // 00 00 is exported as dword:0000001a.
  SetValue(kCompany + "\\A\\Sub", "S", REG_DWORD, std::string("\x1a\0\0\0", 4));
  const std::string out = Path("out.reg");
  ASSERT_TRUE(Registry("HKEY_COMPANY").Export(File(out.c_str())));
  EXPECT_EQ(Read(out), std::string(kHeader) +
                           "[HKEY_CURRENT_USER\\Software\\Quendrix\\A]\r\n\"Z\"=\"z\"\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Quendrix\\A\\Sub]\r\n\"S\"=dword:0000001a\r\n\r\n");
  // By name: the same blocks; a name without a key adds nothing and is no failure.
  ASSERT_TRUE(Registry("HKEY_COMPANY").Export(File(out.c_str()), AnsiStr("A")));
  const std::string byName = Read(out);
  Store<AnsiStr> names;
  // The missing name stands first, which shows that the export carries on after it.
  names.Append(AnsiStr("Missing"));
  names.Append(AnsiStr("A"));
  ASSERT_TRUE(Registry("HKEY_COMPANY").Export(File(out.c_str()), names));
  EXPECT_EQ(Read(out), byName);
}

TEST_F(RegExportTest, GoldenBytesOfEveryValueForm) {
  const std::string key = kCompany + "\\G";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>(i * 3);
  const unsigned long long qword = 0x0123456789abcdefull;
  // The empty name makes this the default value, exported as @. Its 100 bytes are enough for
  // several wrapped lines.
  SetValue(key, "", REG_BINARY, hundred);
  SetValue(key, "B\"q\\s", REG_SZ, Bytes(u"t\"\\u \u00e9"));
  SetValue(key, "D", REG_DWORD, std::string("\x1a\0\0\0", 4));
  SetValue(key, "E", REG_BINARY, "");
  // The literal brings its own NULs, so none is added: four units give the eight bytes in the
  // expected hex(7) line.
  SetValue(key, "M", REG_MULTI_SZ, Bytes(std::u16string(u"a\0b\0", 4), false));
  // The lowest byte comes first in memory, so the expected list begins with ef and ends with 01.
  SetValue(key, "Q", REG_QWORD, std::string(reinterpret_cast<const char*>(&qword), 8));
  SetValue(key, "X", REG_EXPAND_SZ, Bytes(u"%A%"));
  // Type 0 and no data together: the line must still appear, as hex(0): with nothing after it.
  SetValue(key, "Z", REG_NONE, "");
  // A key without values must still get its own header, or an import would not create it.
  MakeKey(Wide(key + "\\Sub"));
  const std::string out = Path("g.reg");
  ASSERT_TRUE(Registry("HKEY_COMPANY").Export(File(out.c_str()), AnsiStr("G")));
  const std::string expected = std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Quendrix\\G]\r\n" +
                               ByteLines("@=hex:", hundred) + "\"B\\\"q\\\\s\"=\"t\\\"\\\\u \xc3\xa9\"\r\n" +
                               "\"D\"=dword:0000001a\r\n\"E\"=hex:\r\n\"M\"=hex(7):61,00,00,00,62,00,00,00\r\n" +
                               "\"Q\"=hex(b):ef,cd,ab,89,67,45,23,01\r\n" +
                               "\"X\"=hex(2):25,00,41,00,25,00,00,00\r\n\"Z\"=hex(0):\r\n\r\n" +
                               "[HKEY_CURRENT_USER\\Software\\Quendrix\\G\\Sub]\r\n\r\n";
  EXPECT_EQ(Read(out), expected);
  // The 100 bytes lie on lines of 24, 25, 25, 25 and 1.
  const std::string block = Read(out).substr(strlen(kHeader));
  std::vector<size_t> perLine;
  size_t at = block.find("@=hex:");
  ASSERT_NE(at, std::string::npos);
  for (;;) {
    const size_t end = block.find("\r\n", at);
    const std::string line = block.substr(at, end - at);
    size_t count = 0;
    // A pair of hex digits counts only when a comma or the line's end follows, so letters in the
    // head "@=hex:" are not taken for bytes.
    for (size_t i = 0; i + 1 < line.size(); ++i)
      if (isxdigit(static_cast<unsigned char>(line[i])) && isxdigit(static_cast<unsigned char>(line[i + 1])) &&
          (i + 2 == line.size() || line[i + 2] == ',')) {
        ++count;
        ++i;
      }
    perLine.push_back(count);
    at = end + 2;
    // A trailing backslash means that the list goes on; the first line without one is the last.
    if (line.back() != '\\') break;
  }
  EXPECT_EQ(perLine, (std::vector<size_t>{24, 25, 25, 25, 1}));
}

TEST_F(RegExportTest, AFailedExportLeavesNoFile) {
  SetValue(kCompany + "\\A", "Z", REG_SZ, Bytes(u"z"));
  // The export does not make missing directories, so opening the file fails and no part of the
  // path may appear.
  const std::string missingDir = Path("no/such/dir/out.reg");
  EXPECT_FALSE(Registry("HKEY_COMPANY").Export(File(missingDir.c_str())));
  EXPECT_FALSE(std::filesystem::exists(Path("no")));
  // A key that is not there, or no root at all.
  const std::string out = Path("out.reg");
  // Both calls fail before a stream is opened, so out.reg must not exist even for a moment's
  // leftover.
  EXPECT_FALSE(Registry("HKEY_COMPANY\\Missing").Export(File(out.c_str())));
  EXPECT_FALSE(Registry("Nowhere\\Key").Export(File(out.c_str())));
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A tree with every kind of value, also those whose text form would not read back.
void MakeHardTree(const std::string& root) {
  // Several REG_SZ values here fail TextForm and must travel as hex(1): the inner NUL, the line
  // break, the lone surrogate, the missing NUL, the odd length and the empty data.
  const std::u16string key = Wide(root);
  SetValue(key, u"", REG_SZ, Bytes(u"default"));
  SetValue(key, u"quote\"back\\slash=equals", REG_SZ, Bytes(u"x"));
  // A value named @ beside the default value, which the file writes as a bare @: the two must not
  // be mixed up.
  SetValue(key, u"@", REG_SZ, Bytes(u"named at"));
  SetValue(key, u"inner nul", REG_SZ, Bytes(std::u16string(u"a\0b", 3)));
  SetValue(key, u"line break", REG_SZ, Bytes(u"a\r\nb"));
  SetValue(key, u"lone surrogate", REG_SZ, Bytes(std::u16string(1, static_cast<char16_t>(0xD800)) + u"x"));
  SetValue(key, u"no nul", REG_SZ, Bytes(u"abc", false));
  SetValue(key, u"odd", REG_SZ, std::string("abc", 3));
  SetValue(key, u"empty sz", REG_SZ, "");
  // Two bytes cannot be written as dword:, so this one goes out as hex(4):01,02, while the four
  // bytes of the next value become dword:04030201.
  SetValue(key, u"short dword", REG_DWORD, std::string("\x01\x02", 2));
  SetValue(key, u"dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4));
  SetValue(key, u" spaced ", REG_SZ, Bytes(u"  both ends  "));
  // Exactly at the limit. Value passes over only what is larger, so this must survive the round
  // trip.
  SetValue(key, u"big", REG_BINARY, std::string(kRegFileMaxBinary, '\x5a'));
  SetValue(key, u"unicode \u00fc\u4e2d", REG_SZ, Bytes(u"\U0001F600"));
  SetValue(key + u"\\Sub key\\Deeper", u"v", REG_MULTI_SZ, Bytes(std::u16string(u"a\0b\0", 4), true));
  // Only ] ends a header, so a key name with an opening bracket can be exported.
  SetValue(key + u"\\[bracket", u"v", REG_BINARY, "\x01");
  MakeKey(key + u"\\Empty");
}

// The file is the only thing that carries the tree over: the hive is emptied between export and
// import, the trees are compared, and a second export must match the first byte for byte.
TEST_F(RegExportTest, ExportImportExportGivesTheSameBytes) {
  MakeHardTree(kCompany + "\\Round");
  Tree before;
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\Round"), before));
  const std::string first = Path("first.reg"), second = Path("second.reg");
  ASSERT_TRUE(Registry("HKEY_COMPANY").Export(File(first.c_str()), AnsiStr("Round")));
  // Into an empty hive.
  for (;;) {
    char16_t name[256];
    DWORD length = 256;
    // Asks for index 0 each time, because deleting a key moves the others down. The loop ends when
    // no key is left.
    if (RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, name), ERROR_SUCCESS);
  }
  Tree empty;
  // Confirms that the hive is empty, so that whatever is found afterwards came from the file.
  ASSERT_TRUE(ReadTree(u"", empty));
  ASSERT_TRUE(empty.keys.empty());
  ASSERT_TRUE(Registry::Import(File(first.c_str()), nullptr, nullptr));
  Tree after;
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\Round"), after));
  EXPECT_TRUE(after == before);
  ASSERT_TRUE(Registry("HKEY_COMPANY").Export(File(second.c_str()), AnsiStr("Round")));
  Shell("cmp '" + first + "' '" + second + "'");
}

TEST_F(RegExportTest, CopyKeyKeepsOrReplacesWhatIsThere) {
  SetValue(kCompany + "\\A", "Same", REG_SZ, Bytes(u"from A"));
  SetValue(kCompany + "\\A", "New", REG_SZ, Bytes(u"only in A"));
  SetValue(kCompany + "\\A\\Sub", "Deep", REG_DWORD, std::string("\x07\0\0\0", 4));
  SetValue(kCompany + "\\B", "Same", REG_SZ, Bytes(u"from B"));
  const Registry company("HKEY_COMPANY");
  Tree a, b;
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\A"), a));
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\B"), b));

  // failIfExists: B is there, nothing changes.
  SetLastError(0);
  EXPECT_FALSE(company.CopyKey(AnsiStr("A"), AnsiStr("B"), true, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Tree now;
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\B"), now));
  // B must be untouched: the target is probed before the import starts.
  EXPECT_TRUE(now == b);

  // Without overwrite what B holds stays, the rest is added.
  EXPECT_TRUE(company.CopyKey(AnsiStr("A"), AnsiStr("B"), false, false));
  // ReadTree only adds, so values of the earlier reading would otherwise remain in now.
  now = Tree{};
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\B"), now));
  EXPECT_EQ(now.values[u"Same"].data, Bytes(u"from B"));
  EXPECT_EQ(now.values[u"New"].data, Bytes(u"only in A"));
  EXPECT_TRUE(now.keys[u"Sub"] == a.keys[u"Sub"]);

  // With overwrite B becomes A's copy; A stays.
  EXPECT_TRUE(company.CopyKey(AnsiStr("A"), AnsiStr("B"), false, true));
  now = Tree{};
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\B"), now));
  // By now every name in B also exists in A, so equality shows that values were replaced; it says
  // nothing about names that only the target has.
  EXPECT_TRUE(now == a);
  Tree stillA;
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\A"), stillA));
  EXPECT_TRUE(stillA == a);

  // A new destination, and a copy into the source's own subtree.
  EXPECT_TRUE(company.CopyKey(AnsiStr("A"), AnsiStr("C\\D"), true, true));
  now = Tree{};
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\C\\D"), now));
  EXPECT_TRUE(now == a);
  // The file was complete before Inside was created, so the copy equals the earlier A and holds no
  // second Inside. A move to such a target is refused.
  EXPECT_TRUE(company.CopyKey(AnsiStr("A"), AnsiStr("A\\Inside"), true, true));
  now = Tree{};
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\A\\Inside"), now));
  EXPECT_TRUE(now == a);
  EXPECT_EQ(TempEntries(), 0u);
}

TEST_F(RegExportTest, MoveKeyCarriesEveryValueUnchanged) {
  MakeHardTree(kCompany + "\\From");
  Tree before;
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\From"), before));
  // A move succeeds only if nothing was passed over, so this also shows that every value of the
  // hard tree can be written to the file.
  EXPECT_TRUE(Registry("HKEY_COMPANY").MoveKey(AnsiStr("From"), AnsiStr("To\\Here"), false, true));
  EXPECT_FALSE(KeyExists(Wide(kCompany + "\\From")));
  Tree after;
  ASSERT_TRUE(ReadTree(Wide(kCompany + "\\To\\Here"), after));
  EXPECT_TRUE(after == before);
  // The comparison above only says that something differs; this loop names the value.
  for (const auto& [name, value] : before.values) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EXPECT_TRUE(after.values[name] == value);
  }
  EXPECT_EQ(TempEntries(), 0u);
}

// Each case adds one thing that the export has to pass over. The move must then fail with
// ERROR_INVALID_DATA before the import, leaving the source whole, no destination key and no
// temporary file.
TEST_F(RegExportTest, MoveKeyThatWouldLoseSomethingFailsAndKeepsTheSource) {
  struct Case {
    const char* what;
    void (*make)(const std::u16string& key);
    const char* denied;  // the test switch's key, or null
  } cases[] = {
      {"a key that cannot be read", [](const std::u16string& key) { MakeKey(key + u"\\Closed"); },
       "HKEY_CURRENT_USER\\Software\\Quendrix\\Src\\Closed"},
      {"a key named a]b", [](const std::u16string& key) { MakeKey(key + u"\\a]b"); }, nullptr},
      {"a value name with a line feed",
       [](const std::u16string& key) { SetValue(key, u"two\nlines", REG_SZ, Bytes(u"x")); }, nullptr},
      {"a value above the import's bytes",
       [](const std::u16string& key) { SetValue(key, u"huge", REG_BINARY, std::string(40000, '\x01')); }, nullptr},
      {"keys nested deeper than 512 levels",
       [](const std::u16string& key) {
         std::u16string deep = key;
         // Src is at depth 0 and the first d at depth 1, so the chain passes the limit at level
         // 513; 520 leaves a few levels to spare.
         for (int i = 0; i < 520; ++i) deep += u"\\d";
         MakeKey(deep);
       },
       nullptr},
      {"a value name that is no UTF-16",
       [](const std::u16string& key) {
         // A low surrogate on its own is ill-formed UTF-16, so Convert refuses the name.
         SetValue(key, std::u16string(1, static_cast<char16_t>(0xDC00)), REG_SZ, Bytes(u"x"));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the keys of the case before, so that only one obstacle is present at a time.
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(kCompany).c_str());
    const std::u16string source = Wide(kCompany + "\\Src");
    // An ordinary value that exports well, so the move fails because of the added obstacle and not
    // for want of content.
    SetValue(source, u"Plain", REG_SZ, Bytes(u"p"));
    c.make(source);
    Tree before;
    ASSERT_TRUE(ReadTree(source, before));
    // Set after the first reading and removed before the second, so that only the move meets the
    // denied key and both trees are read in full.
    if (c.denied != nullptr) setenv("QIVPLAT_REG_DENY", c.denied, 1);
    SetLastError(0);
    EXPECT_FALSE(Registry("HKEY_COMPANY").MoveKey(AnsiStr("Src"), AnsiStr("Dst"), false, true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    unsetenv("QIVPLAT_REG_DENY");
    Tree after;
    ASSERT_TRUE(ReadTree(source, after));
    EXPECT_TRUE(after == before);
    // No destination key at all, not merely an incomplete one: the failure comes before anything
    // is imported.
    EXPECT_FALSE(KeyExists(Wide(kCompany + "\\Dst")));
    EXPECT_EQ(TempEntries(), 0u);
  }
}

TEST_F(RegExportTest, DestinationsWithoutAKeyNameAreRefusedBeforeAnythingIsWritten) {
  SetValue(kCompany + "\\A", "V", REG_SZ, Bytes(u"v"));
  Tree rootBefore;
  ASSERT_TRUE(ReadTree(u"", rootBefore));
  // Made without a path, so each from and to below carries its own root.
  const Registry none;
  // An error of 0 marks paths whose root is unknown: Transfer returns without setting one. A root
  // alone, a move onto itself and a move below itself give ERROR_INVALID_PARAMETER, and a\Below
  // shows that letter case does not get round that check.
  struct Case {
    const char* from;
    const char* to;
    bool move;
    DWORD error;
  } cases[] = {
      {"HKEY_COMPANY\\A", "HKEY_CURRENT_USER", false, ERROR_INVALID_PARAMETER},
      {"HKEY_COMPANY\\A", "HKEY_CURRENT_USER", true, ERROR_INVALID_PARAMETER},
      {"HKEY_CURRENT_USER", "HKEY_COMPANY\\B", false, ERROR_INVALID_PARAMETER},
      {"HKEY_COMPANY\\A", "HKEY_COMPANY\\A", true, ERROR_INVALID_PARAMETER},
      {"HKEY_COMPANY\\A", "HKEY_COMPANY\\a\\Below", true, ERROR_INVALID_PARAMETER},
      {"HKEY_COMPANY\\A", "Nowhere\\B", false, 0},
      {"Nowhere\\A", "HKEY_COMPANY\\B", true, 0},
      {"HKEY_COMPANY\\Missing", "HKEY_COMPANY\\B", true, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // Needed for the rows that expect 0, which would otherwise see the error of the previous row.
    SetLastError(0);
    const bool ok = c.move ? none.MoveKey(AnsiStr(c.from), AnsiStr(c.to), false, true)
                           : none.CopyKey(AnsiStr(c.from), AnsiStr(c.to), false, true);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), c.error);
    // Read again for each row, so that a change is reported under the row that caused it.
    Tree rootAfter;
    ASSERT_TRUE(ReadTree(u"", rootAfter));
    EXPECT_TRUE(rootAfter == rootBefore);
  }
  // These refusals all come before the temporary file is made, so there is nothing to clean up.
  EXPECT_EQ(TempEntries(), 0u);
}

}  // namespace
