// The registry against its real store: values, names, enumeration, key deletion, access rights, the
// merged classes view, the 32-bit view, the users root, notifications within one process, and the
// calls that name a key and its value together.
#include "plat/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/privatehome.h"

namespace {

// The registry's files are looked for in the "registry" directory below this path, as
// HivesArePrivateFiles does with stat and the folding test does with sqlite3_open. The reference
// points into the object that PrivatePlaces returns, so nothing here owns or copies the string.
const std::string& Home() { return plattest::PrivatePlaces().home; }
// The initializer is there for its side effect: it calls Home() during static initialization, so
// the private places are asked for before a test body makes a registry call. The comma operator
// drops the string and leaves true as the value.
const bool g_homeSet = (Home(), true);

// Copies raw memory into a vector, so that values can be compared with EXPECT_EQ by length and
// content, zeros included. A size of 0 gives an empty vector without reading through the pointer.
std::vector<BYTE> Bytes(const void* data, size_t size) {
  const BYTE* p = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(p, p + size);
}
// Gives the bytes a string value holds in the store. c_str() guarantees a NUL behind the last
// unit, so reading one unit more than size() is allowed. "hello" becomes 6 units, 12 bytes; "abc"
// without its NUL becomes 6 bytes.
std::vector<BYTE> Text(const std::u16string& text, bool withNul = true) {
  return Bytes(text.c_str(), (text.size() + (withNul ? 1 : 0)) * sizeof(char16_t));
}

// Creates the key, or opens it when it exists, since the disposition is not looked at. A failure
// is recorded with EXPECT and the test goes on with whatever handle the call left, null at the
// start. The caller owns the handle and has to close it.
HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, &disposition));
  return key;
}

// Returns the result code instead of checking it, so that tests can expect refusals as well as
// successes. The handle is cleared first; a caller that passes a variable still holding an open
// handle loses it, so close the old one before.
LONG Open(HKEY root, const char16_t* path, REGSAM access, HKEY& key) {
  key = nullptr;
  return RegOpenKeyExW(root, path, 0, access, &key);
}

// Asks twice: first without a buffer to learn the size, then with a buffer of just that size. The
// second call writes the size again, and the vector is cut to it before the result is returned.
// For an empty value data.data() may be null, which turns the second call into another size query.
LONG Read(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& data) {
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  data.assign(size, 0);
  rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  data.resize(size);
  return rc;
}

// Takes the bytes as UTF-16 whatever the value's type is. Halving the size drops an odd last byte,
// and the loop strips the trailing NULs, so "x" stored with or without its terminator reads the
// same. Any failure gives "<missing>", not just an absent value, while an empty value gives an
// empty string.
std::u16string ReadText(HKEY key, const char16_t* name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (Read(key, name, type, data) != ERROR_SUCCESS) return u"<missing>";
  std::u16string text(data.size() / 2, u'\0');
  std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// Stores the text with its NUL, so the size in bytes is twice the length plus two: "12345" takes
// 12 bytes. Tests that expect sizes rely on this. The result is returned unchecked because several
// tests expect the write to be refused.
LONG WriteText(HKEY key, const char16_t* name, const std::u16string& text) {
  const auto data = Text(text);
  return RegSetValueExW(key, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

// Walks the indexes from 0 until the store reports the end, keeping the order in which it lists
// them. The buffer holds a name of 255 units and its NUL, the longest key name these tests create.
// Any other error is recorded and ends the loop, which would otherwise have no end.
std::vector<std::u16string> SubKeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // The length is the room on the way in and the name's length on the way out, so it is set anew
    // on each turn. Left over from a short name, it would make the next longer one fail with
    // ERROR_MORE_DATA.
    DWORD length = 256;
    const LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(ERROR_SUCCESS, rc);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// The counterpart of SubKeys for values. The unnamed value shows up as an empty string, as the
// merged view's test expects at the front of its list. A name that does not fit into 512 units
// with its NUL is recorded as a failure and ends the list.
std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD length = 512;
    const LONG rc = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(ERROR_SUCCESS, rc);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Tells whether the key can be opened for reading. Any failure counts as absence, a denied or
// invalid key too, so tests about access call Open and look at the code. The handle is closed
// again at once.
bool Exists(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  if (Open(root, path, KEY_READ, key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Makes HKEY_LOCAL_MACHINE read-only for the fixture's scope.
class MachineReadOnly {
 public:
  // The switch is an environment variable and thus holds for the whole process, not just this
  // object's thread. Machine keys a test needs have to be made before the object is constructed.
  // The destructor removes the variable rather than restoring an earlier value, so two such
  // objects must not overlap.
  MachineReadOnly() { setenv("QIVPLAT_HKLM_READONLY", "1", 1); }
  ~MachineReadOnly() { unsetenv("QIVPLAT_HKLM_READONLY"); }
};

// All values are written through one handle and read back through another opened after the first
// was closed. Type and bytes must come back unchanged, also where they do not fit together, such
// as a string without its NUL or a type number that is none of the named ones.
TEST(Registry, ValuesOfEveryTypeComeBackByteForByte) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test\\Types");
  const DWORD dword = 0x12345678;
  const ULONGLONG qword = 0x0123456789ABCDEFull;
  // The zeros in the middle and at the front of a pair show that the length given counts, not the
  // first NUL.
  const BYTE withNuls[] = {1, 0, 2, 0, 0, 3};
  // The count of 9 keeps the embedded NULs: three letters and a NUL, three letters and a NUL, and
  // the closing NUL. Without it the string would end after "one".
  const std::u16string multi(u"one\0two\0\0", 9);
  std::vector<BYTE> big(1 << 20);
  // Multiplying by 7, which is odd, runs through all 256 byte values before the pattern repeats:
  // index 0 gives 3, index 1 gives 10, index 36 gives 255, and index 37 wraps to 6. A piece lost
  // or shifted by a few bytes would therefore show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7 + 3);
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"sz", REG_SZ, Text(u"hello")},
      {u"sz no nul", REG_SZ, Text(u"abc", false)},
      {u"expand", REG_EXPAND_SZ, Text(u"%HOME%\\x")},
      {u"multi", REG_MULTI_SZ, Bytes(multi.data(), multi.size() * 2)},
      {u"dword", REG_DWORD, Bytes(&dword, 4)},
      {u"big endian", REG_DWORD_BIG_ENDIAN, Bytes(&dword, 4)},
      {u"qword", REG_QWORD, Bytes(&qword, 8)},
      {u"binary", REG_BINARY, Bytes(withNuls, sizeof withNuls)},
      {u"empty", REG_BINARY, {}},
      {u"none", REG_NONE, Bytes(withNuls, 2)},
      {u"link", REG_LINK, Text(u"target")},
      {u"odd type", 0x12345, Bytes(withNuls, 3)},
      {u"one megabyte", REG_BINARY, big},
      {u"", REG_SZ, Text(u"the default")},
  };
  for (const Case& c : cases) {
    // The iterator form of the constructor narrows each UTF-16 unit to a char, which suffices for
    // the ASCII names in this table. The trace tells which row failed.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, c.name, 0, c.type, c.data.empty() ? nullptr : c.data.data(), static_cast<DWORD>(c.data.size())));
  }
  RegCloseKey(key);
  // A fresh handle reads what the hive holds.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Test\\Types", KEY_READ, key));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Read(key, c.name, type, data));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.data, data);
  }
  // A null name is the unnamed value too.
  EXPECT_EQ(u"the default", ReadText(key, nullptr));
  RegCloseKey(key);
}

// Follows one 12-byte value through the forms of the query: no buffer, too small a buffer, an
// exact one, and a buffer without a size. It then goes through the ways a value can be missing.
TEST(Registry, QueryGivesSizesAndAsksForMoreData) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test\\Sizes");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"v", u"12345"));
  DWORD type = 0, size = 0;
  // No buffer: the size, with the NUL as stored.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"v", nullptr, &type, nullptr, &size));
  // Five characters and the NUL are 6 units, 12 bytes. Sizes are in bytes for data, unlike the
  // lengths of names, which count units.
  EXPECT_EQ(12u, size);
  EXPECT_EQ(REG_SZ, type);
  BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The size must say how much room there is before each call with a buffer, since the call before
  // overwrote it. With 4 bytes of room for 12 the call fails but still reports 12, which is what a
  // caller needs to try again.
  size = sizeof small;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"v", nullptr, &type, small, &size));
  EXPECT_EQ(12u, size);
  BYTE exact[12];
  size = sizeof exact;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"v", nullptr, &type, exact, &size));
  EXPECT_EQ(12u, size);
  // A buffer without a size leaves the call no way to know its room, so it is refused even though
  // the value exists.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, u"v", nullptr, &type, exact, nullptr));
  // Missing values, the unset unnamed value among them.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"nothing", nullptr, &type, nullptr, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"", nullptr, &type, nullptr, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, u"nothing"));
  // Deleting finds the value by another case than it was written in; the query on the next line
  // proves that "v" itself is gone.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"V"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"v", nullptr, &type, nullptr, &size));
  RegCloseKey(key);
}

// Looks names up in a different case from the one they were created in, for keys along a path as
// well as for values, and checks that the spelling first used is the one that enumeration gives.
TEST(Registry, NamesIgnoreCaseAndKeepIt) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test\\Case\\ClsID");
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"SOFTWARE\\test\\CASE\\CLSID", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"ValueName", u"1"));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"VALUENAME", u"2"));  // the same value; its spelling stays
  EXPECT_EQ(std::vector<std::u16string>{u"ValueName"}, ValueNames(key));
  EXPECT_EQ(u"2", ReadText(key, u"valuename"));
  // Beyond ASCII: the case of Greek and German letters is folded as well.
  HKEY greek = Create(key, u"Σοφία");
  RegCloseKey(greek);
  EXPECT_TRUE(Exists(key, u"ΣΟΦΊΑ"));
  RegCloseKey(key);

  HKEY parent = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Test\\Case", KEY_READ, parent));
  EXPECT_EQ(std::vector<std::u16string>{u"ClsID"}, SubKeys(parent));
  // Creating under another spelling opens the existing key.
  HKEY again = nullptr;
  // Zero is neither of the two dispositions, so the check below cannot pass on a variable the call
  // left alone.
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\TEST\\case\\clsid", 0, nullptr, 0, KEY_READ, nullptr, &again,
                            &disposition));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  RegCloseKey(again);
  // The second creation used "clsid"; a list of one key still spelled "ClsID" shows that it
  // neither added a key nor renamed the old one.
  EXPECT_EQ(std::vector<std::u16string>{u"ClsID"}, SubKeys(parent));
  RegCloseKey(parent);
}

// The names are inserted out of order and the same list is used for subkeys and values, so both
// enumerations must sort alike. Folded to upper case, "AB", "ALPHA" and "A_B" differ at the second
// character, where B (0x42) comes before L (0x4C) and L before the underscore (0x5F).
TEST(Registry, EnumerationIsSortedWithoutCase) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test\\Sorted");
  // Upper-case order, as Windows sorts: "_" (after "Z") comes after letters, digits before them.
  const char16_t* inserted[] = {u"beta", u"Alpha", u"a_b", u"AB", u"gamma", u"Zeta", u"9lives", u"Delta"};
  for (const char16_t* name : inserted) RegCloseKey(Create(key, name));
  for (const char16_t* name : inserted) ASSERT_EQ(ERROR_SUCCESS, WriteText(key, name, u"x"));
  const std::vector<std::u16string> expected{u"9lives", u"AB", u"Alpha", u"a_b", u"beta", u"Delta", u"gamma", u"Zeta"};
  EXPECT_EQ(expected, SubKeys(key));
  EXPECT_EQ(expected, ValueNames(key));
  // An index beyond the end, and a buffer too small for the name.
  char16_t name[4];
  DWORD length = 4;
  // Eight keys have the indexes 0 to 7, so 8 is the first one past the end.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 8, name, &length, nullptr, nullptr, nullptr, nullptr));
  length = 4;
  // Index 2 is "Alpha", which needs 6 units with its NUL and has 4.
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr));
  length = 4;
  // Index 3 is "a_b", whose 3 units and NUL fill the buffer exactly. The length that comes back
  // leaves the NUL out, so the string built from it has 3 units.
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"a_b", std::u16string(name, length));
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                                            &maxName, &maxData, nullptr, nullptr));
  EXPECT_EQ(8u, subKeys);
  // The longest name is "9lives" with 6 units; the maximum lengths of names do not count the NUL.
  // The maximum data size below does, because the NUL is part of the stored bytes: "x" takes 4.
  EXPECT_EQ(6u, maxSubKey);
  EXPECT_EQ(8u, values);
  EXPECT_EQ(6u, maxName);
  EXPECT_EQ(4u, maxData);
  RegCloseKey(key);
}

// The call reports two lengths of different kinds: the name's in units without its NUL, the data's
// in bytes as stored. "default" has 7 characters, so its data takes 16 bytes.
TEST(Registry, EnumValueGivesDataAndTheSizeNeeded) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test\\EnumData");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"", u"default"));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"named", u"value"));
  char16_t name[16];
  DWORD length = 16, type = 0, size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, name, &length, nullptr, &type, nullptr, &size));
  EXPECT_EQ(0u, length);  // the unnamed value sorts first
  EXPECT_EQ(16u, size);
  BYTE data[4];
  // The first call set the length to 0 for the unnamed value; without this line there would be no
  // room for "named". That name fits now, so ERROR_MORE_DATA below can only be about the 4-byte
  // data buffer.
  length = 16;
  size = sizeof data;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 1, name, &length, nullptr, &type, data, &size));
  EXPECT_EQ(12u, size);
  RegCloseKey(key);
}

// Creates a path whose upper keys do not exist yet and then the same path with a trailing
// backslash, which must name the same key and so report an existing one. The disposition speaks of
// the last key in the path.
TEST(Registry, CreatesIntermediateKeysAndTellsTheDisposition) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test\\Deep\\A\\B\\C", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, &disposition));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  RegCloseKey(key);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Test\\Deep\\A\\B"));
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test\\Deep\\A\\B\\C\\", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, &disposition));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  RegCloseKey(key);
  // Paths the registry refuses.
  const std::u16string tooLong(256, u'x');
  for (const char16_t* bad : {u"\\Leading", u"Double\\\\Slash", tooLong.c_str()}) {
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegCreateKeyExW(HKEY_CURRENT_USER, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  }
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, u"Software\\Test\\Deep\\Missing", KEY_READ, key));
}

// Contrasts the two ways to delete. RegDeleteKeyW refuses a key that still has subkeys, while
// RegDeleteTreeW takes everything below, and the key itself too if it was named by a subkey path.
// After that the test looks at handles that outlive their key.
TEST(Registry, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Test\\Del\\Parent\\Child\\Grandchild"));
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Test\\Del\\Parent");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(parent, u"kept", u"1"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Test\\Del\\Parent"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(parent, u"Child"));
  // The path may have several parts, but just its last key is deleted. "Child" survives, so the
  // same call again fails for the missing grandchild and not for a missing parent.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"CHILD\\grandchild"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(parent, u"Child\\Grandchild"));
  RegCloseKey(Create(parent, u"Child\\Again\\Deeper"));
  // Without a subkey the tree goes below the key, which keeps nothing but itself.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent, nullptr));
  EXPECT_TRUE(SubKeys(parent).empty());
  EXPECT_TRUE(ValueNames(parent).empty());
  RegCloseKey(Create(parent, u"Child\\Again"));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Test\\Del"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Test\\Del"));
  // The open handle now names a deleted key.
  EXPECT_EQ(ERROR_KEY_DELETED, WriteText(parent, u"x", u"y"));
  DWORD size = 0;
  // Reading fails with ERROR_KEY_DELETED rather than ERROR_FILE_NOT_FOUND, so a caller can tell a
  // dead key from a missing value. The handle itself is still valid and has to be closed.
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(parent, u"kept", nullptr, nullptr, nullptr, &size));
  RegCloseKey(parent);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));
  // A key created again at the same place is another key.
  HKEY old = Create(HKEY_CURRENT_USER, u"Software\\Test\\Reborn");
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Test\\Reborn"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Test\\Reborn"));
  // The path exists again, yet the old handle still reports a deleted key: a handle stands for the
  // key it was opened on and not for the path.
  EXPECT_EQ(ERROR_KEY_DELETED, WriteText(old, u"x", u"y"));
  RegCloseKey(old);
}

// The rights asked for when opening decide what a handle may do later, although the same user
// could open the key with more. One handle may read but not change anything; the other may set
// values but not query, enumerate or watch.
TEST(Registry, HandlesKeepTheirRights) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Test\\Rights"));
  HKEY read = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Test\\Rights", KEY_READ, read));
  EXPECT_EQ(ERROR_ACCESS_DENIED, WriteText(read, u"v", u"x"));
  // No value "v" has been written yet, so being denied instead of getting ERROR_FILE_NOT_FOUND
  // shows that the right is checked before the value is looked up.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(read, u"v"));
  HKEY child = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(read, u"New", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeW(read, nullptr));
  RegCloseKey(read);

  HKEY write = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Test\\Rights", KEY_SET_VALUE, write));
  EXPECT_EQ(ERROR_SUCCESS, WriteText(write, u"v", u"x"));
  DWORD size = 0;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(write, u"v", nullptr, nullptr, nullptr, &size));
  char16_t name[8];
  DWORD length = 8;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyExW(write, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegNotifyChangeKeyValue(write, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  CloseHandle(event);
  RegCloseKey(write);
}

// Covers handles that were never given out, handles already closed, and the predefined roots,
// which differ from both in that closing them succeeds and changes nothing.
TEST(Registry, BadHandlesAndArguments) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_INVALID_HANDLE, Open(reinterpret_cast<HKEY>(0x1234), u"x", KEY_READ, key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(0x1234)));
  EXPECT_EQ(ERROR_INVALID_HANDLE, Open(HKEY_PERFORMANCE_DATA, u"x", KEY_READ, key));
  HKEY opened = Create(HKEY_CURRENT_USER, u"Software\\Test\\Handles");
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(opened));
  // A second close must be noticed and refused, and so must a write through the closed handle
  // below.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(opened));
  EXPECT_EQ(ERROR_INVALID_HANDLE, WriteText(opened, u"v", u"x"));
  // A key handle is no kernel handle.
  opened = Create(HKEY_CURRENT_USER, u"Software\\Test\\Handles");
  // The failed CloseHandle must leave the key open, since RegCloseKey still succeeds on the next
  // line.
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(opened)));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(opened));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
  // Null data is accepted with a size of 0, as the "empty" value in the first test shows; with a
  // size of 4 there is nothing to read from.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_SZ, nullptr, 4));
  // A predefined handle cut to 32 bits on its way through a 32-bit slot still names its root.
  const auto cut = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER))));
  EXPECT_TRUE(Exists(cut, u"Software\\Test"));
}

// Null and "\\." both mean the local computer, and the result is the predefined root itself
// instead of a new handle. Any other name given here fails and leaves the handle null.
TEST(Registry, ConnectKnowsOnlyThisComputer) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_BAD_NETPATH, RegConnectRegistryW(u"\\\\no-such-host", HKEY_LOCAL_MACHINE, &key));
  EXPECT_EQ(nullptr, key);
  ASSERT_EQ(ERROR_SUCCESS, RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &key));
  EXPECT_EQ(HKEY_LOCAL_MACHINE, key);
  ASSERT_EQ(ERROR_SUCCESS, RegConnectRegistryW(u"\\\\.", HKEY_USERS, &key));
  EXPECT_EQ(HKEY_USERS, key);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST(Registry, HivesArePrivateFiles) {
  // The two keys make both hives exist and be written to before their files are looked at.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Test\\Files"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Test\\Files"));
  struct stat st{};
  ASSERT_EQ(0, stat((Home() + "/registry").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // SQLite keeps recent changes in the "-wal" file beside the database, so that file can hold the
  // same values and needs the same mode. The mask 0777 cuts off the file type bits, leaving read
  // and write for the owner.
  for (const char* file : {"HKCU.db", "HKLM.db", "HKCU.db-wal", "HKLM.db-wal"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(0, stat((Home() + "/registry/" + file).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
  }
}

// Puts one class into both hives, in different case, with a value and a subkey that clash. The
// merged view must show each name once and take the user's side of a clash: its default value, and
// "Shell" in the user's spelling.
TEST(Registry, ClassesRootMergesUserOverMachine) {
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.merge");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(machine, u"", u"machine default"));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(machine, u"OnlyMachine", u"m"));
  RegCloseKey(Create(machine, u"shell"));
  RegCloseKey(machine);
  HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Classes\\.MERGE");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(user, u"", u"user default"));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(user, u"OnlyUser", u"u"));
  RegCloseKey(Create(user, u"Shell"));
  RegCloseKey(Create(user, u"ShellEx"));
  RegCloseKey(user);

  HKEY merged = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u".merge", KEY_READ, merged));
  EXPECT_EQ(u"user default", ReadText(merged, u""));
  EXPECT_EQ(u"m", ReadText(merged, u"OnlyMachine"));
  EXPECT_EQ(u"u", ReadText(merged, u"OnlyUser"));
  EXPECT_EQ((std::vector<std::u16string>{u"Shell", u"ShellEx"}), SubKeys(merged));
  EXPECT_EQ((std::vector<std::u16string>{u"", u"OnlyMachine", u"OnlyUser"}), ValueNames(merged));
  DWORD subKeys = 0, values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(merged, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  // The counts must be those of the merged lists and not the sums of the hives. Three subkeys were
  // made, but "shell" and "Shell" are one, which leaves 2; of four values the two defaults are
  // one, which leaves 3.
  EXPECT_EQ(2u, subKeys);
  EXPECT_EQ(3u, values);
  RegCloseKey(merged);
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u".merge\\shell"));
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u".nothing"));
}

// Follows a write through HKEY_CLASSES_ROOT to the hive it ends up in, by looking for the key in
// each hive directly afterwards. The order matters: the keys that must be in the machine hive are
// made before it becomes read-only.
TEST(Registry, ClassesRootWritesWhereTheRuleSays) {
  // A key the user has: written there.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\UserHas"));
  HKEY key = Create(HKEY_CLASSES_ROOT, u"UserHas\\Sub");
  RegCloseKey(key);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\UserHas\\Sub"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\UserHas"));
  // A new key: machine-wide while the machine hive may be written.
  key = Create(HKEY_CLASSES_ROOT, u"CLSID\\{New}\\InprocServer32");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"", u"lib.so"));
  RegCloseKey(key);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{New}\\InprocServer32"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{New}"));

  // Holds to the end of the test, so everything below runs against a machine hive that refuses
  // changes.
  MachineReadOnly readOnly;
  // Now the machine refuses: creating there fails, and HKEY_CLASSES_ROOT falls back to the user.
  HKEY refused = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.x", 0, nullptr, 0,
                                                 KEY_READ | KEY_WRITE, nullptr, &refused, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, u"Software\\Classes", KEY_WRITE, refused));
  EXPECT_EQ(ERROR_ACCESS_DENIED, WriteText(HKEY_LOCAL_MACHINE, u"v", u"x"));
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"Software\\Classes", KEY_READ, refused));  // reading is fine
  RegCloseKey(refused);
  key = Create(HKEY_CLASSES_ROOT, u"CLSID\\{Other}\\InprocServer32", KEY_READ | KEY_WRITE);
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"", u"user.so"));
  RegCloseKey(key);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{Other}\\InprocServer32"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{Other}"));
  // A value set on a machine key through the merged view lands in a user copy of the key.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u"CLSID\\{New}\\InprocServer32", KEY_READ | KEY_WRITE, key));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"ThreadingModel", u"Both"));
  // The default value still comes from the machine's key, while "ThreadingModel" on the next line
  // comes from the user's copy. The handle was opened before that copy existed, so it has to pick
  // up the second key after the fact.
  EXPECT_EQ(u"lib.so", ReadText(key, u""));
  EXPECT_EQ(u"Both", ReadText(key, u"ThreadingModel"));
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{New}\\InprocServer32", KEY_READ, key));
  EXPECT_EQ(u"Both", ReadText(key, u"ThreadingModel"));
  RegCloseKey(key);
}

// RegEnumKeyW and RegOpenKeyW must agree with their longer forms on order, sizes and access.
// RegEnumKeyW takes the buffer's room by value and returns no length, which is why the names here
// are read up to their NUL.
TEST(Registry, OlderEnumAndOpenFormsWorkOnTheSameStore) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Test\\Older");
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(parent, name));
  std::vector<std::u16string> names;
  char16_t name[256];
  DWORD index = 0;
  LONG rc;
  while ((rc = RegEnumKeyW(parent, index, name, 256)) == ERROR_SUCCESS) {
    names.emplace_back(name);
    ++index;
  }
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, rc);
  EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}), names);
  // The length counts the NUL: "Alpha" needs 6.
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyW(parent, 0, name, 5));
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyW(parent, 0, name, 6));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegEnumKeyW(reinterpret_cast<HKEY>(0x1234), 0, name, 256));

  // RegOpenKeyW opens with every right the key allows.
  HKEY child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyW(parent, u"beta", &child));
  EXPECT_EQ(ERROR_SUCCESS, WriteText(child, u"v", u"x"));
  EXPECT_EQ(u"x", ReadText(child, u"v"));
  RegCloseKey(child);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyW(parent, u"delta", &child));
  EXPECT_EQ(nullptr, child);
  // Without a subkey: a handle of its own to the same key, closed on its own.
  HKEY same = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyW(parent, nullptr, &same));
  // Closing this second handle must not close the first; the enumeration through the parent after
  // it checks that.
  EXPECT_NE(parent, same);
  EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}), SubKeys(same));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(same));
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyW(parent, 2, name, 256));
  RegCloseKey(parent);

  // Below the merged classes view and a machine hive that may only be read.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.older\\machine"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\.older\\user"));
  MachineReadOnly readOnly;
  HKEY merged = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyW(HKEY_CLASSES_ROOT, u".older", &merged));
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyW(merged, 0, name, 256));
  EXPECT_EQ(u"machine", std::u16string(name));
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyW(merged, 1, name, 256));
  EXPECT_EQ(u"user", std::u16string(name));
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyW(merged, 2, name, 256));
  RegCloseKey(merged);
  HKEY machine = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.older", &machine));
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyW(machine, 0, name, 256));
  // RegOpenKeyW takes no access argument, and opening a key of the read-only hive succeeds. The
  // missing right shows up when something is written.
  EXPECT_EQ(ERROR_ACCESS_DENIED, WriteText(machine, u"v", u"x"));
  RegCloseKey(machine);
}

// The merged class X has "a" and "c" from the user and "b" from the machine. Opening it with all
// rights succeeds although one side is read-only, so the refusal comes with each deletion,
// depending on the hive that holds the subkey.
TEST(Registry, AClassKeyOnlyTheReadOnlyMachineHoldsCannotBeDeletedThroughTheMergedView) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\X\\a"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\X\\b"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\X\\c"));
  MachineReadOnly readOnly;
  HKEY merged = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u"X", KEY_ALL_ACCESS, merged));
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), SubKeys(merged));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(merged, u"b"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(merged, u"a"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(merged, u"c"));
  EXPECT_EQ((std::vector<std::u16string>{u"b"}), SubKeys(merged));
  RegCloseKey(merged);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\X\\b"));
}

// RegistryKeysOpened is a running total and RegistryKeysOpen is the number open now. Other tests
// in the process move both, so the test compares against the values at its start and must not
// leave a handle open in between.
TEST(Registry, CountsTheHandlesItGivesOut) {
  const unsigned long long opened = QivPlat::RegistryKeysOpened();
  const unsigned long long open = QivPlat::RegistryKeysOpen();
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test\\Counted");
  HKEY again = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Test\\Counted", KEY_READ, again));
  EXPECT_EQ(opened + 2, QivPlat::RegistryKeysOpened());
  EXPECT_EQ(open + 2, QivPlat::RegistryKeysOpen());
  RegCloseKey(key);
  RegCloseKey(again);
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(again));
  // Closing lowers the open count but not the total, and the refused second close changes neither.
  EXPECT_EQ(opened + 2, QivPlat::RegistryKeysOpened());
  EXPECT_EQ(open, QivPlat::RegistryKeysOpen());
  // The roots are no handles of their own, nor is a failed open.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, u"Software\\Test\\Missing", KEY_READ, key));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
  EXPECT_EQ(opened + 2, QivPlat::RegistryKeysOpened());
}

// With KEY_WOW64_32KEY a path below Software is led to Software\WOW6432Node, so the same path
// names two different keys depending on the view. The test writes through the flag and looks for
// the result without it. The check that Software\Vendor is absent needs other tests to keep that
// key out of the machine hive.
TEST(Registry, ThirtyTwoBitViewIsItsOwnSubtree) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\App", 0, nullptr, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"bits", u"32"));
  // Relative opens keep the handle's view.
  HKEY child = Create(key, u"Child");
  RegCloseKey(child);
  RegCloseKey(key);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\WOW6432Node\\Vendor\\App\\Child"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Vendor"));
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\App", KEY_READ | KEY_WOW64_32KEY, key));
  EXPECT_EQ(u"32", ReadText(key, u"bits"));
  RegCloseKey(key);
  // Naming WOW6432Node in the 32-bit view is not redirected twice.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\WOW6432Node\\Vendor"));
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"Software\\WOW6432Node\\Vendor", KEY_READ | KEY_WOW64_32KEY, key));
  RegCloseKey(key);

  // Classes: a class registered only in the 32-bit view is seen only there.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{Only32}", 0, nullptr, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr));
  RegCloseKey(key);
  // For classes the node sits below Software\Classes, in front of CLSID, and not directly below
  // Software.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\WOW6432Node\\CLSID\\{Only32}"));
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{Only32}"));
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u"CLSID\\{Only32}", KEY_READ | KEY_WOW64_32KEY, key));
  RegCloseKey(key);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{Only32}"));
}

// HKEY_USERS lists two keys, and the dot of ".DEFAULT" sorts it before the "S" of the user's
// identifier, which fixes the indexes used below. The second must be the same hive as
// HKEY_CURRENT_USER: a value written through one root is read through the other.
TEST(Registry, UsersRootHoldsTheCurrentUserAndTheDefault) {
  HKEY users = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, nullptr, KEY_READ, users));
  const auto names = SubKeys(users);
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ(u".DEFAULT", names[0]);
  // "S-1-5-21-" has 9 characters. The rest of the identifier is left open, as it is not known
  // here.
  EXPECT_EQ(u"S-1-5-21-", names[1].substr(0, 9));
  RegCloseKey(users);

  HKEY mine = Create(HKEY_CURRENT_USER, u"Software\\Test\\Users");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(mine, u"v", u"same hive"));
  RegCloseKey(mine);
  const std::u16string path = names[1] + u"\\Software\\Test\\Users";
  HKEY viaUsers = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, path.c_str(), KEY_READ, viaUsers));
  EXPECT_EQ(u"same hive", ReadText(viaUsers, u"v"));
  RegCloseKey(viaUsers);

  HKEY def = Create(HKEY_USERS, u".DEFAULT\\Software\\Test");
  RegCloseKey(def);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Test\\Software"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_USERS, u"S-1-5-18", KEY_READ, viaUsers));
  HKEY refused = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegCreateKeyExW(HKEY_USERS, u"NewUser", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused, nullptr));
  // The root itself takes neither new keys nor values; changes are possible below the two keys it
  // lists.
  EXPECT_EQ(ERROR_ACCESS_DENIED, WriteText(HKEY_USERS, u"v", u"x"));
}

// Gives each test an event and a watched key with a child and a grandchild. They are created
// before a watch is set, so that making them cannot signal it.
class Notification : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event is reset by hand, not by a wait. Looking at it with Signalled() therefore does not
    // use the signal up, and a test that wants a second one has to call ResetEvent.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event_);
    key_ = Create(HKEY_CURRENT_USER, u"Software\\Test\\Notify");
    RegCloseKey(Create(key_, u"Child\\Grandchild"));
  }
  void TearDown() override {
    // The key is closed before the event, because closing a key ends its open requests by
    // signalling their events. With the order reversed, that signal would go to a closed handle.
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Test\\Notify");
    CloseHandle(event_);
  }
  bool Signalled() { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
  // The 30 seconds are a limit for a slow machine and not an expected delay: the wait ends as soon
  // as the event is signalled.
  bool Wait() { return WaitForSingleObject(event_, 30000) == WAIT_OBJECT_0; }

  HANDLE event_ = nullptr;
  HKEY key_ = nullptr;
};

TEST_F(Notification, ValueChangeSignalsOnce) {
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE));
  EXPECT_FALSE(Signalled());
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"v", u"1"));
  EXPECT_TRUE(Wait());
  // Without the reset the event would stay signalled from the first change, and the last check for
  // silence could not hold.
  ResetEvent(event_);
  // Once only: a second change needs a new request. The change of another key, asked for after it,
  // comes later in the log, so by the time it is reported the first request had its chance.
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"v", u"2"));
  HKEY other = Create(HKEY_CURRENT_USER, u"Software\\Test\\NotifyOther");
  HANDLE otherEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(other, FALSE, REG_NOTIFY_CHANGE_LAST_SET, otherEvent, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(other, u"v", u"1"));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(otherEvent, 30000));
  EXPECT_FALSE(Signalled());
  RegCloseKey(other);
  CloseHandle(otherEvent);
}

// Three watches on one key differ in reach and filter: the key alone for values, the subtree for
// names, and the subtree for values. Two changes at the grandchild, a value and then a new subkey,
// must wake the third and the second in turn and leave the first asleep.
TEST_F(Notification, SubtreeAndFilterDecide) {
  HKEY grandchild = Create(key_, u"Child\\Grandchild");
  // A value below the key does not touch a watch of the key alone, but reaches a subtree watch.
  HANDLE alone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, alone, TRUE));
  HANDLE names = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_NAME, names, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(grandchild, u"v", u"1"));
  EXPECT_TRUE(Wait());
  // The subtree watch for names has seen the value change come by and stayed quiet; a new subkey
  // deep down wakes it.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(names, 0));
  RegCloseKey(Create(grandchild, u"New"));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(names, 30000));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(alone, 0));
  // Closing the handle ends the remaining request and signals it.
  RegCloseKey(key_);
  // Opens the key again because TearDown closes key_, and the handle closed above would be invalid
  // by then.
  key_ = Create(HKEY_CURRENT_USER, u"Software\\Test\\Notify");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(alone, 30000));
  RegCloseKey(grandchild);
  CloseHandle(alone);
  CloseHandle(names);
}

TEST_F(Notification, DeletingTheKeySignalsItsWatchers) {
  HKEY grandchild = Create(key_, u"Child\\Grandchild");
  // The watch covers just this key and just changes of values, yet deleting the tree above it must
  // signal the event. Otherwise a watcher would wait for a key that no longer exists.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(grandchild, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key_, u"Child"));
  EXPECT_TRUE(Wait());
  RegCloseKey(grandchild);
}

TEST_F(Notification, WaitsInTheCallWithoutAnEvent) {
  // The writer keeps changing the key until the waiting call has returned, so one of its changes
  // comes after the request whenever the request is made.
  std::atomic<bool> returned{false};
  // The thread opens a handle of its own, and the changing number makes each write a different
  // value. It yields between writes so that the waiting call gets its turn.
  std::thread writer([&] {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test\\Notify");
    for (DWORD n = 0; !returned.load(); ++n) {
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4));
      std::this_thread::yield();
    }
    RegCloseKey(key);
  });
  EXPECT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE));
  // The flag has to be set before the join, as the writer's loop has no other regular end.
  returned = true;
  writer.join();
}

// An empty filter is refused, and so is an asynchronous request without an event, since it would
// have no way to report. The same null event is accepted by the test above, where the call itself
// waits.
TEST_F(Notification, ArgumentsAreChecked) {
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(key_, FALSE, 0, event_, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(key_, FALSE, 0x40, event_, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE));
}

// When the watch is set, the class exists in the machine hive alone. The signal must come from the
// user's hive, where the key is created afterwards, so the watch has to cover a place that was
// still empty.
TEST_F(Notification, ClassesRootSeesBothHives) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.watched"));
  HKEY merged = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u".watched", KEY_READ, merged));
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(merged, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE));
  HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Classes\\.watched");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(user, u"", u"txtfile"));
  EXPECT_TRUE(Wait());
  RegCloseKey(user);
  RegCloseKey(merged);
}

}  // namespace

namespace {

// Makes the listed keys refuse opening for the fixture's scope.
class DeniedKeys {
 public:
  // The list holds full paths beginning with the root's name, separated by semicolons. Like the
  // read-only switch it is an environment variable for the whole process, and the destructor
  // removes it instead of restoring an earlier one.
  explicit DeniedKeys(const char* list) { setenv("QIVPLAT_REG_DENY", list, 1); }
  ~DeniedKeys() { unsetenv("QIVPLAT_REG_DENY"); }
};

TEST(Registry, DeniedKeysRefuseOpeningAsADenyingAclDoes) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Deny\\Closed\\Inner");
  RegCloseKey(key);
  key = Create(HKEY_CURRENT_USER, u"Software\\Deny\\Open");
  RegCloseKey(key);
  // The key that matters is second in the list and written in lower case, so the test also shows
  // that entries after the first count and that case is ignored.
  const DeniedKeys denied("HKEY_LOCAL_MACHINE\\Software\\Other;HKEY_CURRENT_USER\\Software\\Deny\\closed");
  // By any spelling, for reading and for creating, from the root or from the parent.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Deny\\Closed", KEY_READ, key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"SOFTWARE\\DENY\\CLOSED", KEY_QUERY_VALUE, key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Deny\\Closed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_ACCESS_DENIED);
  HKEY parent = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Deny", KEY_READ, parent), ERROR_SUCCESS);
  EXPECT_EQ(Open(parent, u"Closed", KEY_READ, key), ERROR_ACCESS_DENIED);
  // The parent still lists it; its sibling and the keys below it are not concerned.
  EXPECT_EQ(SubKeys(parent), (std::vector<std::u16string>{u"Closed", u"Open"}));
  EXPECT_EQ(Open(parent, u"Open", KEY_READ, key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The path leads through the denied key but does not end there. The denial applies to the key
  // that is opened and is not passed down.
  EXPECT_EQ(Open(parent, u"Closed\\Inner", KEY_READ, key), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(parent);
}

TEST(Registry, WithoutTheSwitchNoKeyIsDenied) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Deny\\Closed");
  RegCloseKey(key);
  const DeniedKeys denied("HKEY_CURRENT_USER\\Software\\Deny\\Closed");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Deny\\Closed", KEY_READ, key), ERROR_ACCESS_DENIED);
  // The variable goes away while the object still lives, and the same open must succeed at once,
  // so an earlier refusal may not be remembered. The destructor then removes a variable that is
  // already gone, which does nothing.
  unsetenv("QIVPLAT_REG_DENY");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Deny\\Closed", KEY_READ, key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// The bytes as UTF-16 text with its zeros, for comparing what RegGetValueW gives.
std::vector<BYTE> Units(std::initializer_list<char16_t> units) {
  // Built from the list and not from a literal, the string keeps zeros in any place: 'a', 0, 'b',
  // 0 gives 4 units, 8 bytes, with no terminator added.
  const std::u16string text(units);
  return Bytes(text.data(), text.size() * sizeof(char16_t));
}

// Runs one table of values and flags through three ways of naming the same key, which must give
// the same results. Strings come back with their NULs completed, types are filtered by the flags,
// and "%...%" is expanded unless the flags forbid it.
TEST(Registry, GetValueGivesWhatTheKeysOwnQueryGivesTerminatedAndFiltered) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\GetValue");
  const auto put = [&](const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())));
  };
  const DWORD dword = 0x01020304;
  const unsigned long long qword = 0x0102030405060708ull;
  setenv("QIV_GETVALUE_PLACE", "here", 1);
  put(u"sz", REG_SZ, Text(u"text"));
  put(u"bare", REG_SZ, Text(u"ab", false));
  // Five bytes are two whole units and half of a third. The table expects "ab" with a NUL, so the
  // half unit is dropped and does not end up in the text.
  put(u"odd", REG_SZ, {'a', 0, 'b', 0, 'c'});
  put(u"empty", REG_SZ, {});
  put(u"expand", REG_EXPAND_SZ, Text(u"%QIV_GETVALUE_PLACE%\\x"));
  // The list ends with one NUL, that of its last string. The expected result has one more, the NUL
  // that closes the list.
  put(u"multi", REG_MULTI_SZ, Units({u'a', 0, u'b', 0}));
  put(u"dw", REG_DWORD, Bytes(&dword, 4));
  put(u"qw", REG_QWORD, Bytes(&qword, 8));
  put(u"bin4", REG_BINARY, Bytes(&dword, 4));
  put(u"", REG_SZ, Text(u"default"));
  // One query and its outcome. Type and data are compared in the rows that succeed. An expanded
  // string counts as REG_SZ, which is why "expand" is found with RRF_RT_REG_SZ but refused with
  // RRF_RT_REG_EXPAND_SZ. The "bin4" rows show that RRF_RT_DWORD also takes binary data, provided
  // it is 4 bytes long.
  struct Case {
    const char16_t* name;
    DWORD flags;
    LONG result;
    DWORD type;
    std::vector<BYTE> data;
  } const cases[] = {
      {u"sz", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Text(u"text")},
      {u"bare", RRF_RT_ANY, ERROR_SUCCESS, REG_SZ, Text(u"ab")},
      {u"odd", RRF_RT_ANY, ERROR_SUCCESS, REG_SZ, Text(u"ab")},
      {u"empty", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Text(u"")},
      {u"expand", RRF_RT_ANY | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ, Text(u"%QIV_GETVALUE_PLACE%\\x")},
      {u"expand", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Text(u"here\\x")},
      {u"expand", RRF_RT_REG_EXPAND_SZ, ERROR_UNSUPPORTED_TYPE, REG_SZ, {}},
      {u"multi", RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, REG_MULTI_SZ, Units({u'a', 0, u'b', 0, 0})},
      {u"dw", RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, Bytes(&dword, 4)},
      {u"dw", RRF_RT_REG_SZ | RRF_RT_REG_BINARY, ERROR_UNSUPPORTED_TYPE, REG_DWORD, {}},
      {u"qw", RRF_RT_QWORD, ERROR_SUCCESS, REG_QWORD, Bytes(&qword, 8)},
      {u"bin4", RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY, Bytes(&dword, 4)},
      {u"bin4", RRF_RT_QWORD, ERROR_UNSUPPORTED_TYPE, REG_BINARY, {}},
      {nullptr, RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Text(u"default")},
      {u"missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, REG_NONE, {}},
      {u"sz", 0, ERROR_INVALID_PARAMETER, REG_NONE, {}},
  };
  HKEY software = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software", KEY_READ, software));
  // From the root (one look in the hive), from a parent's handle and from the key's own handle.
  const std::pair<HKEY, const char16_t*> places[] = {
      {HKEY_CURRENT_USER, u"Software\\GETVALUE"}, {software, u"GetValue"}, {key, nullptr}};
  for (const auto& [base, subKey] : places) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                      : std::string("(unnamed)")) +
                   " flags " + std::to_string(c.flags) + (subKey ? " below a handle" : " of the key"));
      BYTE buffer[64];
      // The filling is neither zero nor part of the expected data, so the check for a zeroed
      // buffer after a failure cannot pass on memory that was never touched.
      std::memset(buffer, 0xAA, sizeof buffer);
      DWORD type = 0xFFFF, size = sizeof buffer;
      ASSERT_EQ(c.result, RegGetValueW(base, subKey, c.name, c.flags | RRF_ZEROONFAILURE, &type, buffer, &size));
      if (c.result == ERROR_SUCCESS) {
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.data, Bytes(buffer, size));
        // Without a buffer, the size alone; with one too small, the size and ERROR_MORE_DATA.
        DWORD needed = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(base, subKey, c.name, c.flags, nullptr, nullptr, &needed));
        EXPECT_EQ(size, needed);
        // One byte is too little for every successful row, as even the empty string needs 2 for
        // its NUL.
        DWORD small = 1;
        EXPECT_EQ(ERROR_MORE_DATA, RegGetValueW(base, subKey, c.name, c.flags, nullptr, buffer, &small));
        EXPECT_EQ(size, small);
      } else if (c.result != ERROR_INVALID_PARAMETER) {
        EXPECT_EQ(std::vector<BYTE>(sizeof buffer, 0), Bytes(buffer, sizeof buffer)) << "zeroed on a failure";
      }
    }
  }
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueW(HKEY_CURRENT_USER, u"Software\\NoSuchKey", u"sz", RRF_RT_ANY, nullptr,
                                               nullptr, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueW(software, u"NoSuchKey", u"sz", RRF_RT_ANY, nullptr, nullptr, &size));
  {
    // The braces end the denial before the rest of the test, which still has to delete this key.
    const DeniedKeys denied("HKEY_CURRENT_USER\\Software\\GetValue");
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegGetValueW(HKEY_CURRENT_USER, u"Software\\GetValue", u"sz", RRF_RT_ANY, nullptr, nullptr, &size));
  }
  // The classes root merges as its handles do.
  HKEY classes = Create(HKEY_CURRENT_USER, u"Software\\Classes\\.getvalue");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(classes, u"", u"user class"));
  RegCloseKey(classes);
  BYTE buffer[64];
  size = sizeof buffer;
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CLASSES_ROOT, u".getvalue", nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size));
  EXPECT_EQ(Text(u"user class"), Bytes(buffer, size));
  unsetenv("QIV_GETVALUE_PLACE");
  RegCloseKey(software);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\GetValue"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\.getvalue"));
}

// The folded form of a key's name is what hives store and find keys by: it must stay byte for byte.
TEST(Registry, NamesFoldToTheUpperCaseTheHivesStore) {
  // Each row pairs a name with its folded units. The sharp s stays as it is, because its upper
  // case would be two letters, and the title-case U+01C5 becomes U+01C4. U+10428 folds to U+10400,
  // stored as the surrogates D801 and DC00, so the pair must be folded as one character.
  struct Case {
    std::u16string name;
    std::vector<unsigned> units;  // the folded UTF-16 units, stored big-endian
  };
  const Case cases[] = {
      {u"aZ9_", {0x0041, 0x005A, 0x0039, 0x005F}},
      {u"\u00E4\u00DF\u03C3\u01C5", {0x00C4, 0x00DF, 0x03A3, 0x01C4}},
      {u"\U00010428x", {0xD801, 0xDC00, 0x0058}},                      // a supplementary letter
      {std::u16string(1, char16_t(0xD800)) + u"a", {0xD800, 0x0041}},  // a lone surrogate stays
  };
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Folded");
  sqlite3* db = nullptr;
  // Opens the user's hive a second time, directly through SQLite. The file must exist by now,
  // which creating the parent key above has ensured.
  ASSERT_EQ(SQLITE_OK, sqlite3_open((plattest::PrivatePlaces().home + "/registry/HKCU.db").c_str(), &db));
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT folded FROM keys WHERE name = ?", -1, &s, nullptr));
  for (const Case& c : cases) {
    RegCloseKey(Create(parent, c.name.c_str()));
    std::string expected;
    for (unsigned unit : c.units) {
      // The upper byte goes first, so 0x0041 becomes 00 41. In this order SQLite's bytewise
      // comparison of blobs sorts like a comparison of the units themselves.
      expected.push_back(static_cast<char>(unit >> 8));
      expected.push_back(static_cast<char>(unit & 0xFF));
    }
    // The original name is stored as a blob in the machine's own byte order, unlike the folded
    // one, so it is bound from memory as it is. SQLITE_TRANSIENT makes SQLite take a copy.
    sqlite3_bind_blob(s, 1, c.name.data(), static_cast<int>(c.name.size() * 2), SQLITE_TRANSIENT);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
    // The bytes are copied into a string before the reset, which makes the column's pointer
    // invalid.
    const std::string folded(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                             static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    EXPECT_EQ(expected, folded) << c.units.size();
    // A statement that has been stepped must be reset before a new value can be bound to it on the
    // next turn.
    sqlite3_reset(s);
  }
  // The statement goes before the connection, because sqlite3_close refuses to close one that
  // still has statements.
  sqlite3_finalize(s);
  sqlite3_close(db);
  RegCloseKey(parent);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Folded"));
}

// Joins the two halves into one count of 100-nanosecond steps that can be compared. The upper half
// is widened before the shift, as shifting a 32-bit value by 32 is undefined. An upper half of 1
// and a lower half of 2 give 4294967298.
int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// A key's last-write time, as RegQueryInfoKeyW and its parent's RegEnumKeyExW give it.
std::pair<int64_t, int64_t> LastWrite(HKEY parent, HKEY key) {
  FILETIME info{}, listed{};
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, &info));
  char16_t name[64];
  DWORD length = 64;
  // Index 0 is taken to be the key in question, so the parent must have no subkey that sorts
  // before it. The test below keeps a single one there.
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, &listed));
  return {Ticks(info), Ticks(listed)};
}

TEST(Registry, EveryChangeOfAKeysValuesMovesItsLastWriteTime) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\LastWrite");
  HKEY key = Create(parent, u"Key");
  const auto made = LastWrite(parent, key);
  EXPECT_EQ(made.first, made.second);
  // Each change is stamped after the moment before it; the key's own time and the listed one agree.
  const auto moved = [&](const char* what, const std::function<LONG()>& change) {
    FILETIME now{};
    // The clock is read before the change, so the new stamp must be at or after it. Equality is
    // allowed because both readings may fall into the same step of the clock.
    GetSystemTimeAsFileTime(&now);
    ASSERT_EQ(ERROR_SUCCESS, change()) << what;
    const auto after = LastWrite(parent, key);
    EXPECT_GE(after.first, Ticks(now)) << what;
    EXPECT_EQ(after.first, after.second) << what;
  };
  moved("a new value", [&] { return WriteText(key, u"a", u"1"); });
  moved("a value set again", [&] { return WriteText(key, u"a", u"2"); });
  const DWORD one = 1;
  moved("a value set by path", [&] {
    return RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\LastWrite\\Key", u"b", REG_DWORD, &one, 4);
  });
  moved("a value deleted", [&] { return RegDeleteValueW(key, u"a"); });
  // Making a subkey changes no value but still counts as a write to the key above it.
  moved("a subkey made", [&] {
    HKEY sub = nullptr;
    const LONG rc = RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    RegCloseKey(sub);
    return rc;
  });
  RegCloseKey(key);
  RegCloseKey(parent);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\LastWrite"));
}

// Reads and sets by path remember the key they met; a key deleted and made again under the same
// path meanwhile is the new key, and a deleted one is gone for both.
TEST(Registry, ReadsAndSetsByPathFollowAKeyMadeAgain) {
  // All calls use this one path while the key behind it is deleted and made again twice. A read or
  // set that kept using the key it met first would return 1 after the deletion or write to a key
  // that is gone.
  const char16_t* path = u"Software\\ByPath\\Key";
  const auto get = [&](DWORD& value) {
    DWORD size = 4;
    return RegGetValueW(HKEY_CURRENT_USER, path, u"v", RRF_RT_REG_DWORD, nullptr, &value, &size);
  };
  const auto set = [&](DWORD value) { return RegSetKeyValueW(HKEY_CURRENT_USER, path, u"v", REG_DWORD, &value, 4); };
  DWORD value = 0;
  ASSERT_EQ(ERROR_SUCCESS, set(1));
  ASSERT_EQ(ERROR_SUCCESS, get(value));
  EXPECT_EQ(1u, value);
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\ByPath"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, get(value));
  HKEY again = Create(HKEY_CURRENT_USER, path);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, get(value)) << "the new key has no value yet";
  // Another value is written first, so the new key is in use when the set by path has to find it.
  ASSERT_EQ(ERROR_SUCCESS, WriteText(again, u"w", u"x"));
  ASSERT_EQ(ERROR_SUCCESS, set(2));
  ASSERT_EQ(ERROR_SUCCESS, get(value));
  EXPECT_EQ(2u, value);
  // The set by path went into the new key, the one the handle names.
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(ERROR_SUCCESS, Read(again, u"v", type, data));
  const DWORD two = 2;
  EXPECT_EQ(Bytes(&two, 4), data);
  RegCloseKey(again);
  // Gone again: a set by path makes the key anew rather than writing into the deleted one.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\ByPath"));
  // The whole ByPath tree was deleted, so this set has to create the parent as well as the key.
  ASSERT_EQ(ERROR_SUCCESS, set(3));
  HKEY made = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, path, KEY_READ, made));
  ASSERT_EQ(ERROR_SUCCESS, Read(made, u"v", type, data));
  const DWORD three = 3;
  EXPECT_EQ(Bytes(&three, 4), data);
  RegCloseKey(made);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\ByPath"));
}

// A read by path below a root takes the path's folded text for the key's: whatever the spelling,
// it must find the key (or fail the way) that opening the path does, and the value that the key's
// own query gives.
TEST(Registry, GetValueBelowARootFindsWhatOpeningThePathFinds) {
  // 255 units is the longest name a key may have. The paths below use it as it is and with one
  // more letter, on both sides of the limit.
  const std::u16string longName(255, u'k');
  // 300 units make the value's name longer than any key name can be, and the two halves differ in
  // case so that folding has something to do.
  const std::u16string longValue = std::u16string(150, u'v') + std::u16string(150, u'W');
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Spelled\\\u00E4\U00010428b");
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"v", u"short"));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, longValue.c_str(), u"long name"));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key, u"\u00E9t\u00E9", u"accents"));
  RegCloseKey(key);
  HKEY deep = Create(HKEY_CURRENT_USER, (u"Software\\Spelled\\" + longName).c_str());
  ASSERT_EQ(ERROR_SUCCESS, WriteText(deep, u"v", u"deep"));
  RegCloseKey(deep);

  const std::u16string paths[] = {
      u"Software\\Spelled\\\u00E4\U00010428b",
      u"SOFTWARE\\spelled\\\u00C4\U00010400B",  // other case, also of the supplementary letter
      u"Software\\Spelled\\\u00E4\U00010428b\\",  // one trailing backslash
      u"Software\\Spelled\\\u00E4\U00010428b\\\\",
      u"\\Software\\Spelled\\\u00E4\U00010428b",
      u"Software\\\\Spelled\\\u00E4\U00010428b",
      u"\\",
      u"Software\\Spelled",
      u"Software\\Spelled\\" + longName,
      u"Software\\Spelled\\" + longName + u"k",  // a name too long for a key
      u"Software\\Spelled\\missing",
  };
  const std::u16string names[] = {u"v", u"V", longValue, u"\u00C9T\u00C9", u"none"};
  for (const std::u16string& path : paths) {
    HKEY opened = nullptr;
    // Opening the path gives the expected result for all names tried on it. The table of paths
    // therefore states no outcome of its own: a doubled or leading backslash must simply fail or
    // succeed in the same way for both calls.
    const LONG openResult = Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ, opened);
    for (const std::u16string& name : names) {
      LONG expected = openResult;
      std::vector<BYTE> expectedData;
      DWORD expectedType = 0;
      // If the key opened, the expectation becomes the result of the key's own query, so a missing
      // value must also give the same code. The texts were stored with their NUL, which lets the
      // bytes be compared although RegGetValueW completes strings.
      if (openResult == ERROR_SUCCESS) expected = Read(opened, name.c_str(), expectedType, expectedData);
      BYTE data[1024];
      DWORD size = sizeof data, type = 0;
      const LONG result = RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), RRF_RT_ANY, &type, data, &size);
      std::string what;
      // Builds a printable label: units outside ASCII become question marks, and the value's name
      // is cut to 8 units because one of them has 300.
      for (char16_t unit : path + u" / " + name.substr(0, 8)) what.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
      ASSERT_EQ(expected, result) << what;
      if (result != ERROR_SUCCESS) continue;
      EXPECT_EQ(expectedType, type) << what;
      EXPECT_EQ(expectedData, Bytes(data, size)) << what;
    }
    if (opened != nullptr) RegCloseKey(opened);
  }
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Spelled"));
}

// Sets values from a root, relative to a handle, and on the handle's own key, with the parents
// missing or spelled differently. The keys A\B and A\C must end up under one "A", each with one
// value in its first spelling.
TEST(Registry, SetKeyValueMakesTheKeyWithItsParentsAndSetsTheValue) {
  HKEY watched = Create(HKEY_CURRENT_USER, u"Software\\SetKeyValue");
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE));
  const DWORD one = 1, two = 2;
  // From the root (one transaction), from a handle, and on the handle's own key.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\SetKeyValue\\A\\B", u"n", REG_DWORD, &one, 4));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(changed, 30000)) << "the watcher of a parent hears of it";
  // The lower-case "a" must find the "A" made two steps before; the list of subkeys further down
  // would otherwise show two keys.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(watched, u"a\\C", u"n", REG_DWORD, &two, 4));
  // The size of 4 is "x" and its NUL. The vector made by Text lives until the end of the whole
  // expression, so the pointer holds for the call.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(watched, nullptr, u"own", REG_SZ, Text(u"x").data(), 4));
  // The path and the value's name are in another case, so this overwrites the 1 set first. That is
  // why both keys are expected to hold 2.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"software\\setkeyvalue\\a\\b", u"N", REG_DWORD, &two, 4));
  const std::pair<const char16_t*, DWORD> expected[] = {{u"A\\B", 2}, {u"A\\C", 2}};
  for (const auto& [path, value] : expected) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(watched, path, KEY_READ, key));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Read(key, u"n", type, data));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(Bytes(&value, 4), data);
    EXPECT_EQ((std::vector<std::u16string>{u"n"}), ValueNames(key)) << "a name keeps its first spelling";
    RegCloseKey(key);
  }
  EXPECT_EQ(u"x", ReadText(watched, u"own"));
  EXPECT_EQ((std::vector<std::u16string>{u"A"}), SubKeys(watched));
  // Refusals: a handle that may not make keys, a denied key, data without a size.
  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\SetKeyValue", KEY_READ, reader));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetKeyValueW(reader, u"New", u"n", REG_DWORD, &one, 4));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetKeyValueW(reader, nullptr, u"n", REG_DWORD, &one, 4));
  RegCloseKey(reader);
  {
    const DeniedKeys denied("HKEY_CURRENT_USER\\Software\\SetKeyValue\\A\\B");
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\SetKeyValue\\A\\B", u"n", REG_DWORD, &one, 4));
  }
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\SetKeyValue", u"n", REG_DWORD,
                                                     nullptr, 4));
  // The refused call must not leave the key behind that it was asked to make.
  EXPECT_FALSE(Exists(watched, u"New"));
  CloseHandle(changed);
  RegCloseKey(watched);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\SetKeyValue"));
}

}  // namespace

namespace {

// A new hive has the keys whose change notifications tell of a new proxy configuration, so a
// program can watch them without creating them; the ANSI form opens them like the wide one.
TEST(Registry, ANewHiveHasTheInternetSettingsKeys) {
  struct Case {
    HKEY root;
    const char* path;
  };
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"},
      {HKEY_CURRENT_USER, "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HKEY key = nullptr;
    // KEY_NOTIFY is the right needed to watch the key, and the open form cannot create it, so
    // success means that the hive already had it.
    ASSERT_EQ(RegOpenKeyExA(c.root, c.path, 0, KEY_NOTIFY, &key), ERROR_SUCCESS);
    EXPECT_NE(key, nullptr);
    RegCloseKey(key);
  }
  // Starts from a value other than null, so that the last check proves the failed open cleared the
  // handle.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\No Such Key", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
}

// A new machine hive holds the MIME database's charsets, so that mails that name their charset
// decode: each known name gives its code page, an alias names the charset it stands for, and the
// merged classes root shows both.
TEST(Registry, ANewMachineHiveHasTheMimeCharsets) {
  struct Case {
    const char16_t* name;
    DWORD codePage;  // 0: an alias
    const char16_t* alias;
  };
  const Case cases[] = {
      {u"utf-8", 65001, nullptr},       {u"us-ascii", 20127, nullptr},      {u"iso-8859-1", 28591, nullptr},
      {u"iso-8859-15", 28605, nullptr}, {u"windows-1252", 1252, nullptr},   {u"windows-1258", 1258, nullptr},
      {u"KOI8-R", 20866, nullptr},      {u"shift_jis", 932, nullptr},       {u"euc-jp", 51932, nullptr},
      {u"gb2312", 936, nullptr},        {u"big5", 950, nullptr},            {u"latin1", 0, u"iso-8859-1"},
      {u"sjis", 0, u"shift_jis"},       {u"unicode-2-0-utf-8", 0, u"utf-8"}, {u"ascii", 0, u"us-ascii"},
  };
  for (const Case& c : cases) {
    // The path is relative to HKEY_CLASSES_ROOT, so the entries are read through the merged view;
    // the checks after the loop look into each hive by itself.
    const std::u16string path = std::u16string(u"MIME\\Database\\Charset\\") + c.name;
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    BYTE data[64] = {};
    DWORD size = sizeof data;
    if (c.alias == nullptr) {
      ASSERT_EQ(RegQueryValueExW(key, u"InternetEncoding", nullptr, &type, data, &size), ERROR_SUCCESS);
      EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
      DWORD number = 0;
      // Copies the bytes instead of reading through a cast pointer, since the buffer need not be
      // aligned for a DWORD.
      std::memcpy(&number, data, sizeof number);
      EXPECT_EQ(number, c.codePage);
      // The query before set the size to that of its data, so the full room is given back. The
      // missing value here shows that an entry has either a code page or an alias, not both.
      size = sizeof data;
      EXPECT_EQ(RegQueryValueExW(key, u"AliasForCharset", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
    } else {
      ASSERT_EQ(RegQueryValueExW(key, u"AliasForCharset", nullptr, &type, data, &size), ERROR_SUCCESS);
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      EXPECT_TRUE(std::u16string(reinterpret_cast<const char16_t*>(data)) == c.alias);
      size = sizeof data;
      EXPECT_EQ(RegQueryValueExW(key, u"InternetEncoding", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
    }
    RegCloseKey(key);
  }
  // The machine holds them; the user's classes stay empty.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\MIME\\Database\\Charset\\utf-8", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\MIME", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"MIME\\Database\\Charset\\no-such-charset", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

// ---- batches ----

// The names of the values another connection of the hive sees as committed, among the given ones.
std::vector<std::string> CommittedValues(const std::vector<std::u16string>& names) {
  std::vector<std::string> seen;
  sqlite3* db = nullptr;
  // A connection of its own, opened for reading, sees what has been committed and not what a
  // running transaction has written. That is how the tests tell a batch's pending changes from
  // finished ones.
  EXPECT_EQ(SQLITE_OK, sqlite3_open_v2((plattest::PrivatePlaces().home + "/registry/HKCU.db").c_str(), &db,
                                       SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* s = nullptr;
  // The query asks for the value's name without its key, so it would also find one of the same
  // name elsewhere in the hive. Names passed to this function should be used by no other test.
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT 1 FROM vals WHERE name = ?", -1, &s, nullptr));
  for (const std::u16string& name : names) {
    sqlite3_bind_blob(s, 1, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) seen.emplace_back(name.begin(), name.end());
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return seen;
}

// The key is created before a test begins its batch and is thus committed already. TearDown
// deletes the tree, and with it the values that the queries over the whole hive would otherwise
// find.
class RegistryBatch : public ::testing::Test {
 protected:
  void SetUp() override { key_ = Create(HKEY_CURRENT_USER, u"Software\\Test\\Batch"); }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Test\\Batch");
  }
  HKEY key_ = nullptr;
};

// Changes made through a handle, by path and in a nested batch must stay hidden from other
// connections until the outer batch ends, and then appear together. The thread that runs the batch
// sees them at once.
TEST_F(RegistryBatch, OtherConnectionsSeeTheChangesTogetherWhenTheOutermostEnds) {
  const std::vector<std::u16string> names = {u"BatchFirst", u"BatchSecond", u"BatchThird"};
  QivPlat::BeginRegistryBatch();
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"BatchFirst", u"1"));
  const auto data = Text(u"2");
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Test\\Batch\\Made", u"BatchSecond", REG_SZ,
                                           data.data(), static_cast<DWORD>(data.size())));
  // The batch's own thread reads what it wrote; a nested batch ends without a commit.
  EXPECT_EQ(u"1", ReadText(key_, u"BatchFirst"));
  QivPlat::BeginRegistryBatch();
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"BatchThird", u"3"));
  EXPECT_EQ(ERROR_SUCCESS, QivPlat::EndRegistryBatch());
  // The inner end has just succeeded, yet nothing is committed, not even the value written inside
  // the inner batch.
  EXPECT_TRUE(CommittedValues(names).empty());
  EXPECT_EQ(ERROR_SUCCESS, QivPlat::EndRegistryBatch());
  EXPECT_EQ(CommittedValues(names), (std::vector<std::string>{"BatchFirst", "BatchSecond", "BatchThird"}));
  HKEY made = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, Open(key_, u"Made", KEY_READ, made));
  EXPECT_EQ(u"2", ReadText(made, u"BatchSecond"));
  RegCloseKey(made);
  // Both batches are closed by now, so one more end has no beginning to match and is refused.
  EXPECT_EQ(ERROR_INVALID_FUNCTION, QivPlat::EndRegistryBatch());
}

TEST_F(RegistryBatch, AFailedCallLeavesNoTraceAndTheCallsAroundItStand) {
  // Keeps a handle to a key that is deleted before the batch begins; a write through it is a
  // simple way to make a call fail in the middle.
  HKEY gone = Create(key_, u"Gone");
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, u"Gone"));
  {
    // The batch ends with this scope, so the closing brace has to come before the look at what was
    // committed.
    QivPlat::RegistryBatch batch;
    ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"Before", u"b"));
    // Fails inside its transaction, which is rolled back: the batch's changes before it stay.
    EXPECT_EQ(ERROR_KEY_DELETED, WriteText(gone, u"Lost", u"x"));
    ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"After", u"a"));
  }
  EXPECT_EQ(CommittedValues({u"Before", u"Lost", u"After"}), (std::vector<std::string>{"Before", "After"}));
  RegCloseKey(gone);
}

// One watch is set before the batch and one inside it. Neither may be lost: both events must be
// signalled once the outermost end has committed.
TEST_F(RegistryBatch, WatchersHearOfTheChangesAfterTheCommit) {
  HANDLE before = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HKEY other = Create(key_, u"Other");
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, before, TRUE));
  QivPlat::BeginRegistryBatch();
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"v", u"1"));
  // A watch asked for inside the batch, of a key it changes later.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(other, FALSE, REG_NOTIFY_CHANGE_LAST_SET, inside, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, WriteText(other, u"v", u"1"));
  // The watcher reads the hive only once the batch lets go of it.
  EXPECT_NE(WAIT_OBJECT_0, WaitForSingleObject(before, 0));
  // The waits have to come after this call. Waiting for either event while the batch is open would
  // run into the time limit.
  EXPECT_EQ(ERROR_SUCCESS, QivPlat::EndRegistryBatch());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(before, 30000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside, 30000));
  RegCloseKey(other);
  CloseHandle(before);
  CloseHandle(inside);
}

TEST_F(RegistryBatch, OtherThreadsWaitForTheHiveAndLoseNothing) {
  std::atomic<bool> started{false};
  // The results start as an error, so a write that never happened cannot pass for a success. Each
  // element is written by the thread and read after the join, which makes a lock unnecessary.
  std::vector<LONG> results(50, ERROR_INVALID_FUNCTION);
  QivPlat::BeginRegistryBatch();
  ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, u"Main0", u"m"));
  std::thread writer([&] {
    started = true;
    for (size_t i = 0; i < results.size(); ++i) {
      // Two letters make the names distinct: the remainder by 26 gives the first and the quotient
      // the second. Number 0 is "ThreadAa", 25 is "ThreadZa", and 27 is "ThreadBb".
      const std::u16string name = u"Thread" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
      results[i] = WriteText(key_, name.c_str(), u"t");
    }
  });
  while (!started) std::this_thread::yield();
  // Starts at 1 because "Main0" was written above. The digit and the letter keep the names apart,
  // from "Main1a" to "Main9e", which adds 49 values.
  for (int i = 1; i < 50; ++i)
    ASSERT_EQ(ERROR_SUCCESS, WriteText(key_, (u"Main" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                                              std::u16string(1, static_cast<char16_t>(u'a' + i / 10)))
                                                 .c_str(),
                                      u"m"));
  // The batch must end before the join: the writer waits for the hive that this batch holds, and
  // joining first would leave both threads waiting for each other.
  EXPECT_EQ(ERROR_SUCCESS, QivPlat::EndRegistryBatch());
  writer.join();
  for (LONG result : results) EXPECT_EQ(ERROR_SUCCESS, result);
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  // 50 values from each thread. A lost write or two equal names would give fewer.
  EXPECT_EQ(100u, values);
}

}  // namespace
