// COM registration nodes against the real registry store: GUID texts, the sticky status of a node,
// reading values as text, emptying keys and where class keys are created.
#include "qiv/gui/base/registry/comreg.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace QivGuiBase;

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::u16string Wide(const std::string& text) {
  const WideStr wide(text.c_str());
  return std::u16string(wide.GetStr());
}

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void MakeKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << path;
  RegCloseKey(key);
}

void SetValue(HKEY root, const std::string& path, const std::string& name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetText(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
  const std::u16string wide = Wide(text);
  SetValue(root, path, name, REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * 2));
}

// The stored bytes of a value, "<missing>" when there is none.
std::string RawValue(HKEY root, const std::string& path, const std::string& name, DWORD* typeOut = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  DWORD type = 0, size = 0;
  const std::u16string wideName = Wide(name);
  std::string data;
  if (RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExW(key, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  } else {
    data = "<missing>";
  }
  RegCloseKey(key);
  if (typeOut != nullptr) *typeOut = type;
  return data;
}

std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
}

std::vector<std::string> SubKeyNames(HKEY key) {
  std::vector<std::string> names;
  char16_t name[256];
  for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) names.emplace_back(AnsiStr(name).GetStr());
  return names;
}

std::vector<std::string> SubKeyNames(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {"<missing>"};
  std::vector<std::string> names = SubKeyNames(key);
  RegCloseKey(key);
  return names;
}

class MachineReadOnly {
 public:
  MachineReadOnly() { setenv("QIVPLAT_HKLM_READONLY", "1", 1); }
  ~MachineReadOnly() { unsetenv("QIVPLAT_HKLM_READONLY"); }
};

// A GUID from its 16 bytes in memory order, independent of the host's byte order.
GUID GuidOfBytes(const unsigned char (&b)[16]) {
  GUID guid;
  guid.Data1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
  guid.Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  guid.Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = b[8 + i];
  return guid;
}

struct GuidText {
  unsigned char bytes[16];
  const char* text;
};

const GuidText kGuidTexts[] = {
#include "qiv/gui/base/testing/data/guid_texts.inc"
};

}  // namespace

// ---- GUID texts ----

TEST(ComRegGuidText, NullGuidWithAndWithoutBraces) {
  EXPECT_STREQ(GUID2Str(GUID{}, true), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_STREQ(GUID2Str(GUID{}, false), "00000000-0000-0000-0000-000000000000");
}

// The texts were made by Python's uuid module (tools/gen_guid_text_fixture.py).
TEST(ComRegGuidText, MatchesPythonUuidAndReadsBack) {
  ASSERT_GT(sizeof kGuidTexts / sizeof kGuidTexts[0], 200u);
  for (const GuidText& c : kGuidTexts) {
    SCOPED_TRACE(c.text);
    const GUID guid = GuidOfBytes(c.bytes);
    const std::string plain = c.text;
    EXPECT_EQ(std::string(GUID2Str(guid, false).GetStr()), plain);
    const std::string braced = "{" + plain + "}";
    EXPECT_EQ(std::string(GUID2Str(guid, true).GetStr()), braced);
    // The text reads back into the same GUID, in lower case as well.
    const ComRegGuid upper(AnsiStr(braced.c_str()), REGGUID_CLASS, KEY_READ);
    EXPECT_TRUE(upper.guid == guid);
    std::string lower = braced;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const ComRegGuid fromLower(AnsiStr(lower.c_str()), REGGUID_CLASS, KEY_READ);
    EXPECT_TRUE(fromLower.guid == guid);
    // Str2GUID reads both forms and lower case; what follows the last field is not looked at.
    EXPECT_TRUE(Str2GUID(braced.c_str()) == guid);
    EXPECT_TRUE(Str2GUID(plain.c_str()) == guid);
    EXPECT_TRUE(Str2GUID(lower.c_str()) == guid);
    EXPECT_TRUE(Str2GUID((plain + "} trailing").c_str()) == guid);
  }
}

TEST(ComRegGuidText, Str2GuidGivesTheZeroGuidForTextsThatDoNotRead) {
  const GUID zero{};
  const char* const bad[] = {
      nullptr,
      "",
      "{",
      "{{00112233-4455-6677-8899-AABBCCDDEEFF}",  // one brace is skipped, not two
      "00112233-4455-6677-8899-AABBCCDDEEF",      // the last field short
      "00112233-4455-6677-8899AABBCCDDEEFF",      // a dash missing
      "00112233 4455-6677-8899-AABBCCDDEEFF",
      "0011223-34455-6677-8899-AABBCCDDEEFF",     // digits of the wrong field
      "00112233-4455-6677-8899-AABBCCDDEEGF",
      "+0112233-4455-6677-8899-AABBCCDDEEFF",
      " 00112233-4455-6677-8899-AABBCCDDEEFF",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    EXPECT_TRUE(Str2GUID(text) == zero);
  }
  const GUID read = Str2GUID("{00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(read.Data1, 0x00112233u);
  EXPECT_EQ(read.Data2, 0x4455u);
  EXPECT_EQ(read.Data3, 0x6677u);
  EXPECT_EQ(read.Data4[0], 0x88u);
  EXPECT_EQ(read.Data4[7], 0xFFu);
  EXPECT_STREQ(GUID2Str(read, true), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

TEST(ComRegGuidText, GuidListPaths) {
  struct Case {
    int32_t type;
    const char* path;
  } cases[] = {
      {0, "Component Categories"},
      {1, "CLSID"},
      {2, "Interface"},
      {3, "TypeLib"},
      {4, "*\\shellex\\ContextMenuHandlers"},
      {8, "Folder\\Background\\shellex\\ContextMenuHandlers"},
      {13, "Directory\\Background\\shellex\\ContextMenuHandlers"},
      {16, "Microsoft.Website\\shellex\\ContextMenuHandlers"},
      {23, "IE.AssocFile.URL\\shellex\\PropertySheetHandlers"},
      {24, "CLSID"},
      {-1, "CLSID"},
      {1000000, "CLSID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(RegGuidType2Str(static_cast<RegGuidType>(c.type)), c.path);
  }
}

TEST(ComRegGuidText, ConcatJoinsOnlyWhatIsThere) {
  struct Case {
    const char* first;
    const char* second;
    char separator;
    const char* joined;
  } cases[] = {
      {"", "x", '\\', "x"}, {"a", "", '\\', "a"}, {"a", "b", '\\', "a\\b"},
      {"", "", '\\', ""},   {"a", "b", '\0', "ab"}, {"CLSID", "{x}", '\\', "CLSID\\{x}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "|" + c.second);
    EXPECT_STREQ(Concat(c.first, c.second, c.separator), c.joined);
  }
}

TEST(ComRegGuidText, GuidFromTextTakesTheFirstPartTrimmed) {
  const GUID word = {0x00020906u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"{00020906-0000-0000-C000-000000000046}", true},
      {"  {00020906-0000-0000-C000-000000000046}\t; rest", true},
      {"{00020906-0000-0000-C000-000000000046};{00000000-0000-0000-0000-000000000001}", true},
      {"00020906-0000-0000-C000-000000000046", false},
      {"; {00020906-0000-0000-C000-000000000046}", false},
      {"Word.Document", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ComRegGuid node(AnsiStr(c.text), REGGUID_CLASS, KEY_READ);
    EXPECT_TRUE(node.guid == (c.found ? word : GUID{}));
  }
}

// ---- ReadKeyText ----

TEST(ComRegRead, ValuesAsText) {
  const std::string path = "Software\\Test\\ReadKeyText";
  const std::u16string multi(u"a\0b\0\0", 5);
  const std::u16string multiGap(u"a\0\0b\0\0", 6);
  const std::u16string single(u"x\0", 2);
  const DWORD dwordMax = 0xFFFFFFFFu;
  const DWORD dwordSmall = 42;
  const unsigned long long qwordMax = ~0ull;
  const unsigned char eightForDword[8] = {7, 0, 0, 0, 9, 9, 9, 9};
  const std::u16string noNul = u"ab";
  const std::u16string badUtf16 = u"\xD800z";
  setenv("COMREG_TEST_DIR", "/opt/q", 1);
  const std::u16string expand = u"%COMREG_TEST_DIR%\\bin";
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    const char* text;
  } cases[] = {
      {"multi", REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(multi.data()), multi.size() * 2), "a\nb"},
      {"multi gap", REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(multiGap.data()), multiGap.size() * 2),
       "a"},
      {"dword max", REG_DWORD, std::string(reinterpret_cast<const char*>(&dwordMax), 4), "4294967295"},
      {"dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dwordSmall), 4), "42"},
      {"dword of 8 bytes", REG_DWORD, std::string(reinterpret_cast<const char*>(eightForDword), 8), "7"},
      {"dword of 3 bytes", REG_DWORD, std::string(reinterpret_cast<const char*>(&dwordSmall), 3), ""},
      {"qword max", REG_QWORD, std::string(reinterpret_cast<const char*>(&qwordMax), 8), "18446744073709551615"},
      {"qword of 4 bytes", REG_QWORD, std::string(reinterpret_cast<const char*>(&dwordSmall), 4), ""},
      {"empty sz", REG_SZ, std::string(2, '\0'), ""},
      {"sz of one unit", REG_SZ, std::string(reinterpret_cast<const char*>(single.data()), 2), ""},
      {"sz without nul", REG_SZ, std::string(reinterpret_cast<const char*>(noNul.data()), 4), "ab"},
      {"sz", REG_SZ, Utf16Bytes(u"Hello \u00E9"), "Hello \xC3\xA9"},
      {"sz ends at its nul", REG_SZ, Utf16Bytes(std::u16string(u"one\0two", 7)), "one"},
      {"expand", REG_EXPAND_SZ, Utf16Bytes(expand), "/opt/q\\bin"},
      {"binary", REG_BINARY, "abcd", ""},
      {"not well-formed", REG_SZ, Utf16Bytes(badUtf16), ""},
  };
  for (const Case& c : cases) SetValue(HKEY_CURRENT_USER, path, c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
  SetText(HKEY_CURRENT_USER, path, "", "the default");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ReadKeyText(key, Wide(c.name).c_str()), c.text);
  }
  EXPECT_STREQ(ReadKeyText(key), "the default");
  EXPECT_STREQ(ReadKeyText(key, u"missing"), "");
  EXPECT_STREQ(ReadKeyText(nullptr, u"multi"), "");
  RegCloseKey(key);
  // A key without the right to read values reads as empty.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key), ERROR_SUCCESS);
  EXPECT_STREQ(ReadKeyText(key), "");
  RegCloseKey(key);
}

// ---- The node and its status ----

TEST(ComRegNodeStatus, WriteStoresTextWithItsNul) {
  ComRegNode node(HKEY_CURRENT_USER, "Software\\Test\\Node", KEY_ALL_ACCESS, false);
  ASSERT_EQ(node.status, ERROR_SUCCESS);
  ASSERT_NE(node.key, nullptr);
  node.Write("InprocServer.so", "Server").Write("default", nullptr).Write("\xC3\xA9t\xC3\xA9", "Accent");
  EXPECT_EQ(node.status, ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Test\\Node", "Server", &type), Utf16Bytes(u"InprocServer.so"));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Test\\Node", ""), Utf16Bytes(u"default"));
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Test\\Node", "Accent"), Utf16Bytes(u"\u00E9t\u00E9"));
  // An empty name is the unnamed value too; a null value writes nothing.
  node.Write("again", "").Write(nullptr, "Nothing");
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Test\\Node", ""), Utf16Bytes(u"again"));
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Test\\Node", "Nothing"), "<missing>");
  EXPECT_EQ(node.status, ERROR_SUCCESS);
}

TEST(ComRegNodeStatus, WriteAfterAFailedWriteChangesNothing) {
  ComRegNode node(HKEY_CURRENT_USER, "Software\\Test\\Sticky", KEY_ALL_ACCESS, false);
  ASSERT_EQ(node.status, ERROR_SUCCESS);
  const std::string tooLong(16384, 'n');  // beyond the longest value name
  node.Write("x", tooLong.c_str());
  EXPECT_EQ(node.status, ERROR_INVALID_PARAMETER);
  EXPECT_NE(node.key, nullptr);  // the key stays open with the error recorded
  node.Write("written?", "Later");
  EXPECT_EQ(node.status, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Test\\Sticky", "Later"), "<missing>");
  // A name that is no UTF-8 is refused, never written as the unnamed value.
  ComRegNode fresh(HKEY_CURRENT_USER, "Software\\Test\\Sticky", KEY_ALL_ACCESS, false);
  fresh.Write("x", "\xFF\xFE");
  EXPECT_EQ(fresh.status, ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Test\\Sticky", ""), "<missing>");
}

TEST(ComRegNodeStatus, CloseKeepsTheFirstError) {
  const unsigned long long open = QivPlat::RegistryKeysOpen();
  {
    // A successful close sets the status to 0 first, so the code given is recorded.
    ComRegNode node(HKEY_CURRENT_USER, "Software\\Test\\Close", KEY_ALL_ACCESS, false);
    node.Close(5);
    EXPECT_EQ(node.status, 5);
    EXPECT_EQ(node.key, nullptr);
  }
  {
    ComRegNode node(HKEY_CURRENT_USER, "Software\\Test\\Close", KEY_ALL_ACCESS, false);
    node.Write("x", std::string(16384, 'n').c_str());
    ASSERT_EQ(node.status, ERROR_INVALID_PARAMETER);
    node.Close(5);
    EXPECT_EQ(node.status, 5);
    node.Close(7);  // closed: the status is no longer 0
    EXPECT_EQ(node.status, 5);
  }
  {
    ComRegNode node(HKEY_CURRENT_USER, "Software\\Test\\NoSuchKey", KEY_READ, false);
    EXPECT_EQ(node.status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(node.key, nullptr);
    node.Close(5);
    EXPECT_EQ(node.status, ERROR_FILE_NOT_FOUND);
  }
  {
    ComRegNode node(HKEY_CURRENT_USER, "Software\\Test\\Close", KEY_READ, false);
    node.Close(0);
    EXPECT_EQ(node.status, ERROR_SUCCESS);
  }
  {
    // The destructor closes what is still open.
    ComRegNode node(HKEY_CURRENT_USER, "Software\\Test\\Close", KEY_READ, false);
    EXPECT_EQ(QivPlat::RegistryKeysOpen(), open + 1);
    // Opening again closes the key held before.
    node.Open(HKEY_CURRENT_USER, "Software\\Test", KEY_READ, false);
    EXPECT_EQ(QivPlat::RegistryKeysOpen(), open + 1);
  }
  EXPECT_EQ(QivPlat::RegistryKeysOpen(), open);
}

TEST(ComRegNodeStatus, OpeningAndCreatingOutsideTheClassesRoot) {
  ComRegNode none(nullptr, "Software", KEY_READ, false);
  EXPECT_EQ(none.status, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(none.key, nullptr);
  ComRegNode missing(HKEY_CURRENT_USER, "Software\\Test\\Made\\Here", KEY_READ | KEY_SET_VALUE, false);
  EXPECT_EQ(missing.status, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Test\\Made"));
  ComRegNode made(HKEY_CURRENT_USER, "Software\\Test\\Made\\Here", KEY_READ | KEY_WRITE, false);
  EXPECT_EQ(made.status, ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Test\\Made\\Here"));
  ComRegNode badText(HKEY_CURRENT_USER, "Software\\\xC0\xAF", KEY_READ, false);
  EXPECT_EQ(badText.status, ERROR_NO_UNICODE_TRANSLATION);
}

TEST(ComRegNodeStatus, ADefaultNodeListsTheClasses) {
  MakeKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{00000000-0000-0000-0000-00000000000A}");
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{00000000-0000-0000-0000-00000000000B}");
  const ComRegNode node;
  ASSERT_EQ(node.status, ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(node.key), (std::vector<std::string>{"{00000000-0000-0000-0000-00000000000A}",
                                                             "{00000000-0000-0000-0000-00000000000B}"}));
  // Open for enumeration only.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(node.key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  // The node of a GUID and of a list.
  const GUID guid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x0A}};
  const ComRegNode ofGuid(guid, REGGUID_CLASS, KEY_READ, false);
  EXPECT_EQ(ofGuid.status, ERROR_SUCCESS);
  const ComRegNode ofOther(guid, REGGUID_INTERFACE, KEY_READ, false);
  EXPECT_EQ(ofOther.status, ERROR_FILE_NOT_FOUND);
  const ComRegGuid registered(guid, REGGUID_CLASS, KEY_READ);
  EXPECT_EQ(registered.node.status, ERROR_SUCCESS);
  EXPECT_TRUE(registered.guid == guid);
}

// ---- Class keys ----

TEST(ComRegClassKey, AnExistingMachineKeyKeepsItsValuesAndLosesItsSubkeys) {
  const std::string machine = "SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000001}";
  SetText(HKEY_LOCAL_MACHINE, machine, "", "Old class");
  SetText(HKEY_LOCAL_MACHINE, machine, "AppID", "{x}");
  MakeKey(HKEY_LOCAL_MACHINE, machine + "\\InprocServer32");
  MakeKey(HKEY_LOCAL_MACHINE, machine + "\\ProgID\\Deeper\\Still");
  const GUID guid = {0x11111111u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  ComRegNode node(guid, REGGUID_CLASS, KEY_ALL_ACCESS, false);
  EXPECT_EQ(node.status, ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(HKEY_LOCAL_MACHINE, machine), std::vector<std::string>{});
  EXPECT_EQ(RawValue(HKEY_LOCAL_MACHINE, machine, ""), Utf16Bytes(u"Old class"));
  EXPECT_EQ(RawValue(HKEY_LOCAL_MACHINE, machine, "AppID"), Utf16Bytes(u"{x}"));
  // The node's key is the machine key itself.
  node.Write("New class", nullptr);
  EXPECT_EQ(RawValue(HKEY_LOCAL_MACHINE, machine, ""), Utf16Bytes(u"New class"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\CLSID"));
}

TEST(ComRegClassKey, MachineWideCreationRemovesThePerUserKeyFirst) {
  const std::string user = "Software\\Classes\\Word.Document.12";
  SetText(HKEY_CURRENT_USER, user, "", "User's registration");
  MakeKey(HKEY_CURRENT_USER, user + "\\CLSID");
  MakeKey(HKEY_CURRENT_USER, user + "\\shell\\open\\command");
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\Word.Document.11");  // a sibling stays
  ComRegNode node(AnsiStr("Word.Document.12"), KEY_ALL_ACCESS, false);
  EXPECT_EQ(node.status, ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\Word.Document.11"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Word.Document.12"));
  node.Write("Machine's registration", nullptr);
  // The merged view now shows the machine's key.
  EXPECT_EQ(RawValue(HKEY_CLASSES_ROOT, "Word.Document.12", ""), Utf16Bytes(u"Machine's registration"));
}

TEST(ComRegClassKey, WithTheMachineReadOnlyTheKeyIsMadePerUser) {
  MachineReadOnly readOnly;
  ComRegNode node(AnsiStr("CLSID\\{22222222-0000-0000-0000-000000000002}"), KEY_ALL_ACCESS, false);
  EXPECT_EQ(node.status, ERROR_SUCCESS);
  ASSERT_NE(node.key, nullptr);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{22222222-0000-0000-0000-000000000002}"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID"));
  node.Write("per user", nullptr);
  EXPECT_EQ(node.status, ERROR_SUCCESS);
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{22222222-0000-0000-0000-000000000002}", ""),
            Utf16Bytes(u"per user"));
}

TEST(ComRegClassKey, PerUserOnRequestEmptiesTheUserKeyAndLeavesTheMachineAlone) {
  const std::string path = "CLSID\\{33333333-0000-0000-0000-000000000003}";
  SetText(HKEY_CURRENT_USER, "Software\\Classes\\" + path, "Kept", "1");
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\" + path + "\\Old");
  MakeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + path + "\\MachineSub");
  ComRegNode node(AnsiStr(path.c_str()), KEY_ALL_ACCESS, true);
  EXPECT_EQ(node.status, ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(HKEY_CURRENT_USER, "Software\\Classes\\" + path), std::vector<std::string>{});
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, "Software\\Classes\\" + path, "Kept"), Utf16Bytes(u"1"));
  EXPECT_EQ(SubKeyNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + path), std::vector<std::string>{"MachineSub"});
  // Per user from the start, too.
  ComRegNode fresh(AnsiStr("CLSID\\{44444444-0000-0000-0000-000000000004}"), KEY_ALL_ACCESS, true);
  EXPECT_EQ(fresh.status, ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{44444444-0000-0000-0000-000000000004}"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{44444444-0000-0000-0000-000000000004}"));
}

TEST(ComRegClassKey, ThePathMustNameAKeyBelowTheClassesRoot) {
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\.keep\\sub");
  MakeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.keep\\sub");
  for (const char* path : {"", "\xFF"}) {
    SCOPED_TRACE(path);
    ComRegNode node(AnsiStr(path), KEY_ALL_ACCESS, false);
    EXPECT_NE(node.status, ERROR_SUCCESS);
    EXPECT_EQ(node.key, nullptr);
  }
  ComRegNode nullPath(HKEY_CLASSES_ROOT, nullptr, KEY_ALL_ACCESS, false);
  EXPECT_EQ(nullPath.status, ERROR_INVALID_PARAMETER);
  ComRegNode direct(HKEY_CLASSES_ROOT, "\xC0\x80", KEY_ALL_ACCESS, false);
  EXPECT_EQ(direct.status, ERROR_NO_UNICODE_TRANSLATION);
  // Nothing was emptied.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\.keep\\sub"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.keep\\sub"));
}

// ---- PurgeKey ----

TEST(ComRegPurge, RemovesEverySubtreeAndKeepsTheValues) {
  const std::string path = "Software\\Test\\Purge";
  SetText(HKEY_CURRENT_USER, path, "Value", "stays");
  for (const char* sub : {"a\\b\\c\\d", "a\\e", "f", "g\\h"}) MakeKey(HKEY_CURRENT_USER, path + "\\" + sub);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(PurgeKey(key), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(key), std::vector<std::string>{});
  RegCloseKey(key);
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, path, "Value"), Utf16Bytes(u"stays"));
  EXPECT_EQ(PurgeKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
}

// Through the merged view a subkey that only the read-only machine hive holds cannot be deleted.
TEST(ComRegPurge, PassesOverAnUndeletableSubkey) {
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\X\\a\\deep");
  MakeKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\X\\b");
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\X\\c");
  MachineReadOnly readOnly;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"X", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(PurgeKey(key), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(key), std::vector<std::string>{"b"});
  RegCloseKey(key);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\X\\a"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\X\\c"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\X\\b"));
}
