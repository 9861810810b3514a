// Key operations of Registry and the subtree removal behind them, against the real registry store.
// Keys are made and checked with the registry calls themselves, so each test sees only the operation
// it is about.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/testing/respawn.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "qiv/gui/base/registry/regkeys_internal.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace QivGuiBase;

namespace {

// The comma expression runs PrivatePlaces() while this file's globals are initialized, so the call
// has finished before main starts the first test; the bool exists just to hold the call.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Put into the last error before a call. It equals none of the codes the tests expect, so finding
// it afterwards shows that the call never set the last error.
constexpr DWORD kUntouched = 0xBEEF;

std::u16string Wide(const std::string& text) {
  const WideStr wide(text.c_str());
  // Copies the text out, since wide and its buffer end with this function. Callers pass
  // Wide(...).c_str() straight into a registry call, where the temporary string lives until that
  // call returns.
  return std::u16string(wide.GetStr());
}

bool KeyExists(HKEY root, const std::string& subkey) {
  HKEY key = nullptr;
  // Whatever stops the open counts as missing, a refused access as much as an absent key.
  if (RegOpenKeyExW(root, Wide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// RegCreateKeyExW makes missing parents and opens a key that is already there, so tests can name a
// deep key at once and name it again later. ASSERT_EQ leaves just this helper when it fails: the
// failure is recorded, but the calling test runs on.
void MakeKey(HKEY root, const std::string& subkey) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, Wide(subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << subkey;
  RegCloseKey(key);
}

// A value of any type and bytes; an empty name is the unnamed value.
void SetValue(HKEY root, const std::string& subkey, const std::string& name, DWORD type, const void* data,
              DWORD size) {
  // The key is created if need be, so setting a value is enough to make its whole path.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, Wide(subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // EXPECT and not ASSERT, so that a failed write still reaches the RegCloseKey below.
  EXPECT_EQ(RegSetValueExW(key, Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetText(HKEY root, const std::string& subkey, const std::string& name, const std::string& text) {
  const std::u16string wide = Wide(text);
  // The size of a REG_SZ value is in bytes and includes the NUL: "x" gives (1 + 1) * 2 = 4, and an
  // empty text still gives 2. A value with no data at all therefore needs SetValue with size 0.
  SetValue(root, subkey, name, REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * 2));
}

bool ValueExists(HKEY root, const std::string& subkey, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  // With a null data pointer the query asks for type and size alone, so a value without data also
  // counts as present.
  const LONG result = RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, nullptr, &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// Each test works below its own key HKEY_COMPANY\KeysTest\<test name>, removed afterwards.
class RegistryKeys : public ::testing::Test {
 protected:
  // Clears what an aborted run may have left. The result is ignored because the key is normally
  // absent. The test's key is not created here: some tests rely on its being missing until their
  // first Make or Text.
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The same key that Path() names through HKEY_COMPANY. Tests prepare and check through
    // HKEY_CURRENT_USER and operate through the other spelling, so the two prefixes must stay in
    // step.
    base_ = "Software\\Quendrix\\KeysTest\\" + name_;
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(base_).c_str());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, Wide(base_).c_str()); }

  // The subkey of HKEY_CURRENT_USER below the test's key.
  std::string Sub(const std::string& rest) const { return rest.empty() ? base_ : base_ + "\\" + rest; }
  // The registry path text of the same key.
  AnsiStr Path(const std::string& rest = "") const {
    // The parentheses are needed because + binds tighter than ?:. In a test named T, "K" gives
    // HKEY_COMPANY\KeysTest\T\K, and an empty rest gives the test's key without a trailing
    // backslash.
    const std::string path = "HKEY_COMPANY\\KeysTest\\" + name_ + (rest.empty() ? "" : "\\" + rest);
    return AnsiStr(path.c_str());
  }
  void Make(const std::string& rest) { MakeKey(HKEY_CURRENT_USER, Sub(rest)); }
  void Text(const std::string& rest, const std::string& name, const std::string& text) {
    SetText(HKEY_CURRENT_USER, Sub(rest), name, text);
  }
  bool Exists(const std::string& rest) const { return KeyExists(HKEY_CURRENT_USER, Sub(rest)); }
  bool HasValue(const std::string& rest, const std::string& name) const {
    return ValueExists(HKEY_CURRENT_USER, Sub(rest), name);
  }

  // Filled by SetUp, so the helpers above give proper paths only from then on.
  std::string name_, base_;
};

// Collects into a set, so that comparisons do not depend on the order of enumeration. A failed
// GetKey would add an empty name and spoil the comparison instead of passing unnoticed.
std::set<std::string> KeyNames(const Registry& key) {
  std::set<std::string> names;
  const unsigned count = key.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) names.insert(key.GetKey(i).GetStr());
  return names;
}

}  // namespace

TEST_F(RegistryKeys, CreateKeyMakesTheMissingParents) {
  // The company key is there beforehand; what CreateKey has to make on the way to C includes the
  // test's own key, A and B.
  MakeKey(HKEY_CURRENT_USER, "Software\\Quendrix");
  EXPECT_TRUE(Registry(Path("A\\B\\C")).CreateKey());
  EXPECT_TRUE(Exists("A\\B\\C"));
  // Creating it again opens it; the form with a subkey creates below the path.
  EXPECT_TRUE(Registry(Path("A\\B\\C")).CreateKey());
  // Two levels are missing here, X and Y. The B branch must survive, which the last check on A\B\C
  // covers.
  EXPECT_TRUE(Registry(Path("A")).CreateKey("X\\Y"));
  EXPECT_TRUE(Exists("A\\X\\Y"));
  EXPECT_TRUE(Exists("A\\B\\C"));
  // A root alone is there already.
  EXPECT_TRUE(Registry(AnsiStr("HKEY_CURRENT_USER")).CreateKey());
}

// A path that names no root fails before any registry call: the last error stays as it was.
TEST_F(RegistryKeys, APathWithoutRootFailsAtOnce) {
  const Registry noRoot(AnsiStr("HKEY_NOWHERE\\A"));
  // A default-constructed Registry has an empty path, the second way to end up without a root.
  const Registry empty;
  // Each row turns its result into a bool that is true on success, counts and names by comparing
  // with 0, so a single EXPECT_FALSE fits them all. The lambdas capture nothing and so convert to
  // plain function pointers.
  struct {
    const char* what;
    bool (*call)(const Registry&);
  } const calls[] = {
      {"CreateKey", [](const Registry& r) { return r.CreateKey("B"); }},
      {"IsKey", [](const Registry& r) { return r.IsKey(); }},
      {"IsFull", [](const Registry& r) { return r.IsFull(); }},
      {"IsValueName", [](const Registry& r) { return r.IsValueName("v"); }},
      {"Delete", [](const Registry& r) { return r.Delete("B", "v"); }},
      {"GetKeyCount", [](const Registry& r) { return r.GetKeyCount() != 0; }},
      {"GetKey", [](const Registry& r) { return r.GetKey(0).GetLen() != 0; }},
      {"GetValueName", [](const Registry& r) { return r.GetValueName(0).GetLen() != 0; }},
      {"RemoveKey", [](const Registry& r) { return r.RemoveKey(); }},
      {"RemoveKeys", [](const Registry& r) { return r.RemoveKeys(); }},
      {"RemoveKeys(sub, text)", [](const Registry& r) { return r.RemoveKeys("Info", "x"); }},
  };
  for (const Registry* key : {&noRoot, &empty}) {
    for (const auto& call : calls) {
      // Set again before each call, so that a change is blamed on the call that made it.
      SetLastError(kUntouched);
      EXPECT_FALSE(call.call(*key)) << call.what << " on '" << key->GetPath().GetStr() << "'";
      // OpenedKey returns before any conversion or open when the root is empty, and the members
      // pass the failure on without setting an error of their own.
      EXPECT_EQ(GetLastError(), kUntouched) << call.what << " on '" << key->GetPath().GetStr() << "'";
    }
  }
}

TEST_F(RegistryKeys, IsKeyAndIsFull) {
  EXPECT_TRUE(Registry(AnsiStr("HKEY_LOCAL_MACHINE")).IsKey());
  MakeKey(HKEY_CURRENT_USER, "Software\\Quendrix");
  EXPECT_TRUE(Registry(AnsiStr("HKEY_COMPANY")).IsKey());
  // Nothing has been made below the test's key yet, so the key itself is missing.
  EXPECT_FALSE(Registry(Path()).IsKey());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing key and an empty one both give false; the last error is what tells them apart.
  EXPECT_FALSE(Registry(Path()).IsFull());

  Make("Empty");
  const Registry key(Path());
  EXPECT_TRUE(key.IsKey("Empty"));
  EXPECT_FALSE(key.IsFull("Empty"));
  // Anything at all makes it full: a value, or a subkey alone.
  Text("Empty", "v", "1");
  EXPECT_TRUE(key.IsFull("Empty"));
  // Parent is made on the way to Child and has no value, so its one subkey alone must make it
  // full.
  Make("Parent\\Child");
  EXPECT_TRUE(key.IsFull("Parent"));
  EXPECT_TRUE(key.IsFull());
  EXPECT_TRUE(Registry(Path("Parent")).IsFull());
}

TEST_F(RegistryKeys, EnumeratesSubkeysAndEndsWithNoMoreItems) {
  for (const char* name : {"b", "A", "c"}) Make(std::string("Keys\\") + name);
  // A grandchild, which must not be counted: the count below stays 3.
  Make("Keys\\b\\deeper");
  const Registry key(Path("Keys"));
  ASSERT_EQ(key.GetKeyCount(), 3u);
  EXPECT_EQ(Registry(Path()).GetKeyCount("Keys"), 3u);
  EXPECT_EQ(KeyNames(key), (std::set<std::string>{"A", "b", "c"}));
  EXPECT_STREQ(Registry(Path()).GetKey("Keys", 0).GetStr(), key.GetKey(0).GetStr());

  SetLastError(kUntouched);
  // Three names at indexes 0 to 2, so 3 is the first one past the end. Here the longest name is
  // not 0, and the code comes from RegEnumKeyExW itself.
  EXPECT_STREQ(key.GetKey(3).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  // Also where there are no subkeys at all.
  SetLastError(kUntouched);
  // A has no subkeys, so the longest name is 0 and NameAt answers from the counts without
  // enumerating: 0 < 0 is false, which gives ERROR_NO_MORE_ITEMS.
  EXPECT_STREQ(key.GetKey("A", 0).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(key.GetKeyCount("A"), 0u);

  // The count is 0 as for A above, but the last error now tells that the key could not be opened.
  EXPECT_EQ(key.GetKeyCount("Missing"), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(key.GetKey("Missing", 0).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryKeys, EnumeratesValueNamesWithTheUnnamedOne) {
  Text("Values", "x", "1");
  Text("Values", "longer name", "2");
  Text("Values", "", "unnamed");
  const Registry key(Path());
  ASSERT_EQ(key.GetValueNameCount("Values"), 3u);
  std::set<std::string> names;
  for (unsigned i = 0; i < 3; ++i) {
    SetLastError(kUntouched);
    names.insert(key.GetValueName("Values", i).GetStr());
    // The unnamed value yields an empty name, just as a failure does, so a caller has to read the
    // last error to know that the entry exists.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << i;
  }
  EXPECT_EQ(names, (std::set<std::string>{"", "x", "longer name"}));
  EXPECT_STREQ(key.GetValueName("Values", 3).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  // Only the unnamed value: its empty name at 0, the end after it.
  Text("Unnamed", "", "u");
  // Every name is empty here, so the longest is 0 and NameAt compares the index with the count of
  // 1: 0 < 1 is a success with an empty name, 1 < 1 is the end.
  const Registry only(Path("Unnamed"));
  EXPECT_EQ(only.GetValueNameCount(), 1u);
  SetLastError(kUntouched);
  EXPECT_STREQ(only.GetValueName(0).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_STREQ(only.GetValueName(1).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  Make("None");
  // No values at all also reports a longest name of 0; the count of 0 makes index 0 the end
  // already.
  EXPECT_EQ(Registry(Path("None")).GetValueNameCount(), 0u);
  EXPECT_STREQ(Registry(Path("None")).GetValueName(0).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

TEST_F(RegistryKeys, DeleteRemovesOneValueOnly) {
  Text("K", "", "unnamed");
  Text("K", "named", "n");
  Make("K\\Child");
  const Registry key(Path());

  // The one-argument form takes a subkey, not a value name: this deletes the unnamed value of K.
  EXPECT_TRUE(key.Delete("K"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(HasValue("K", ""));
  EXPECT_TRUE(HasValue("K", "named"));
  EXPECT_TRUE(Exists("K\\Child"));
  // Gone already.
  EXPECT_FALSE(key.Delete("K"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_TRUE(key.Delete("K", "named"));
  EXPECT_FALSE(HasValue("K", "named"));
  EXPECT_FALSE(key.Delete("K", "named"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The empty name is the unnamed value too.
  Text("K", "", "again");
  EXPECT_TRUE(Registry(Path("K")).Delete("", ""));
  EXPECT_FALSE(HasValue("K", ""));

  // The same code as for a missing value, but it comes from opening the key, before a value is
  // looked for.
  EXPECT_FALSE(key.Delete("Missing", "v"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A value name that is not UTF-8 must not turn into the empty name and delete the unnamed value.
TEST_F(RegistryKeys, DeleteRefusesANameThatIsNotUtf8) {
  Text("K", "", "keep");
  // The byte 0xFF never occurs in UTF-8, so the wide name is empty although the given one has 4
  // bytes. DeleteValue refuses on that mismatch.
  EXPECT_FALSE(Registry(Path("K")).Delete("", "bad\xff"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_TRUE(HasValue("K", ""));
}

TEST_F(RegistryKeys, IsValueNameTakesAnyUnnamedValue) {
  Text("K", "named", "n");
  const Registry key(Path());
  EXPECT_TRUE(key.IsValueName("K", "named"));
  // Registry names are compared without regard to case.
  EXPECT_TRUE(key.IsValueName("K", "NAMED"));
  EXPECT_FALSE(key.IsValueName("K", "other"));
  // K has no unnamed value yet; the same question is asked again below once it has one.
  EXPECT_FALSE(key.IsValueName("K", ""));
  EXPECT_FALSE(key.IsValueName("Missing", "named"));
  // The one-argument form names a value of the path's own key.
  EXPECT_TRUE(Registry(Path("K")).IsValueName("named"));
  // Here K is looked up as a value of the test's key, where it is a subkey. Delete reads its
  // single argument the other way, as a subkey.
  EXPECT_FALSE(key.IsValueName("K"));

  // An unnamed value without data is there when asked for by the empty name.
  SetValue(HKEY_CURRENT_USER, Sub("K"), "", REG_SZ, nullptr, 0);
  EXPECT_TRUE(key.IsValueName("K", ""));
  EXPECT_TRUE(Registry(Path("K")).IsValueName(""));
}

TEST_F(RegistryKeys, RemoveKeyTakesTheWholeSubtreeAndNothingElse) {
  // Several levels and branches, because RegDeleteKeyW does not take a key that still has subkeys:
  // DeleteWideKeyTree has to empty A11, A1 and A2 out of A before A can go.
  Make("Tree\\A\\A1\\A11");
  Make("Tree\\A\\A2");
  Make("Tree\\B");
  Text("Tree\\A\\A1", "v", "1");
  Text("Tree", "", "top");
  Make("Sibling");
  // A value on the parent of the removed key, which must stay along with Sibling.
  Text("", "kept", "yes");

  SetLastError(kUntouched);
  EXPECT_TRUE(Registry(Path()).RemoveKey("Tree"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(Exists("Tree"));
  EXPECT_TRUE(Exists("Sibling"));
  EXPECT_TRUE(HasValue("", "kept"));

  EXPECT_FALSE(Registry(Path()).RemoveKey("Tree"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Without an argument the path's own key goes: RemoveRegPath splits off "Sibling" and deletes it
  // from its opened parent.
  EXPECT_TRUE(Registry(Path("Sibling")).RemoveKey());
  EXPECT_FALSE(Exists("Sibling"));
  EXPECT_TRUE(Exists(""));
}

TEST_F(RegistryKeys, ARootCannotBeRemoved) {
  Make("Stay");
  for (const char* root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "\\\\.\\HKEY_CURRENT_USER"}) {
    EXPECT_FALSE(Registry(AnsiStr(root)).RemoveKey()) << root;
    // With no last component to split off, RemoveRegPath sets this code itself, before it opens
    // anything.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << root;
  }
  EXPECT_TRUE(Exists("Stay"));
}

// A broken component must not open the root in the key's place and remove a namesake below it.
TEST_F(RegistryKeys, RemoveKeyRefusesAPathThatIsNotUtf8) {
  Make("Child");
  // Where the broken parent would lead if it reached the registry as an empty name.
  const std::string namesake = "Child";
  // Lies directly below HKEY_CURRENT_USER, outside the fixture's key, so TearDown does not reach
  // it and the test deletes it at its end.
  MakeKey(HKEY_CURRENT_USER, namesake);
  Make("Bad");
  // The broken component is in the parent path: OpenedKey sees that the subkey does not convert
  // and stays null, so no delete is tried.
  EXPECT_FALSE(Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\KeysTest\\\xff")).RemoveKey("Child"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // Now the parent is good and the last component is broken, so DeleteKeyTree is the one to
  // refuse. The key Bad is there to show that the name was not cut at the bad byte.
  EXPECT_FALSE(Registry(Path()).RemoveKey("Bad\xff"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, namesake));
  EXPECT_TRUE(Exists("Child"));
  EXPECT_TRUE(Exists("Bad"));
  RegDeleteTreeW(HKEY_CURRENT_USER, Wide(namesake).c_str());
}

TEST_F(RegistryKeys, RemoveKeysKeepsTheKeyAndItsValues) {
  Make("K\\A\\deep");
  Make("K\\B");
  Text("K", "", "u");
  Text("K", "v", "1");
  const Registry key(Path("K"));
  EXPECT_TRUE(key.RemoveKeys());
  EXPECT_EQ(key.GetKeyCount(), 0u);
  EXPECT_TRUE(HasValue("K", ""));
  EXPECT_TRUE(HasValue("K", "v"));
  // Nothing left to remove.
  EXPECT_TRUE(key.RemoveKeys());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  EXPECT_FALSE(Registry(Path("Missing")).RemoveKeys());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

namespace {

// Records the names the test function is asked about, in order; their number also decides which
// are taken.
struct EverySecond {
  std::vector<std::string> seen;
};

bool TakeEverySecond(const AnsiStr& name, const void* context) {
  // The callback gets a const pointer, but the object behind it is the test's own non-const
  // variable, so writing through the cast is allowed.
  auto* state = static_cast<EverySecond*>(const_cast<void*>(context));
  state->seen.push_back(name.GetStr());
  // True for the 2nd, 4th and 6th name asked about.
  return state->seen.size() % 2 == 0;
}

}  // namespace

TEST_F(RegistryKeys, RemoveKeysByTestVisitsEachSubkeyOnce) {
  const std::vector<std::string> names = {"k0", "k1", "k2", "k3", "k4", "k5", "k6"};
  // Each key gets a subkey, so a chosen one has to go as a subtree.
  for (const std::string& name : names) Make("K\\" + name + "\\below");
  EverySecond state;
  EXPECT_TRUE(Registry(Path("K")).RemoveKeys(TakeEverySecond, &state));
  // k0 is kept and the index moves to 1; k1 is removed and k2 slides into index 1, where it is
  // asked about next. Were the index to move after a removal too, k2 would be skipped and seen
  // would be shorter.
  EXPECT_EQ(state.seen, names);
  EXPECT_EQ(KeyNames(Registry(Path("K"))), (std::set<std::string>{"k0", "k2", "k4", "k6"}));

  SetLastError(kUntouched);
  // For DeleteChosenSubKeys a null test means removing all subkeys, so this overload has to refuse
  // it first.
  EXPECT_FALSE(Registry(Path("K")).RemoveKeys(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Registry(Path("K")).GetKeyCount(), 4u);
}

TEST_F(RegistryKeys, RemoveKeysByTheUnnamedValueOfASubkey) {
  // The one key that fits. The others each miss by one point: letter case, a named value instead
  // of the unnamed one, the value on the subkey rather than on its Info, and a length of 2 against
  // 1.
  Text("K\\match\\Info", "", "x");
  Text("K\\otherCase\\Info", "", "X");
  Text("K\\namedOnly\\Info", "name", "x");
  Make("K\\noInfo");
  Text("K\\noInfo", "", "x");
  Text("K\\longer\\Info", "", "xx");
  const Registry key(Path("K"));
  EXPECT_TRUE(key.RemoveKeys("Info", "x"));
  EXPECT_EQ(KeyNames(key), (std::set<std::string>{"otherCase", "namedOnly", "noInfo", "longer"}));
}

// With no sub and no text: the subkeys whose own unnamed value is missing or holds nothing.
TEST_F(RegistryKeys, RemoveKeysWithEmptyTextTakesThoseWithoutUnnamedText) {
  Make("K\\missing");
  Text("K\\empty", "", "");
  SetValue(HKEY_CURRENT_USER, Sub("K\\noData"), "", REG_SZ, nullptr, 0);
  const DWORD number = 5;
  // A number is not text, so it must read as the empty default and match the empty text.
  SetValue(HKEY_CURRENT_USER, Sub("K\\number"), "", REG_DWORD, &number, sizeof(number));
  Text("K\\text", "", "a");
  Text("K\\namedOnly", "v", "a");
  const Registry key(Path("K"));
  // The empty sub adds nothing to the tested path, so each subkey's own unnamed value is read; the
  // length 0 then equals that of the empty text.
  EXPECT_TRUE(key.RemoveKeys("", ""));
  EXPECT_EQ(KeyNames(key), (std::set<std::string>{"text"}));
}

TEST_F(RegistryKeys, MatchUnnamedValueOpensTheKeyBelowTheTestedOne) {
  Text("K\\A\\Info", "", "x");
  Text("K\\B", "", "x");
  UnnamedValueMatch match;
  // The parent stays fixed while the name passed in changes: "A" with the sub "Info" opens
  // K\A\Info.
  match.parent = RegPath::Resolve(Path("K").GetStr(), nullptr);
  match.sub = "Info";
  match.text = "x";
  EXPECT_TRUE(MatchUnnamedValue("A", &match));
  // B holds "x" itself but has no Info below it, so the open fails and nothing matches.
  EXPECT_FALSE(MatchUnnamedValue("B", &match));
  EXPECT_FALSE(MatchUnnamedValue("Missing", &match));
  match.sub = "";
  EXPECT_TRUE(MatchUnnamedValue("B", &match));
  // The reverse case: A exists but has no unnamed value of its own, and the empty default differs
  // from "x".
  EXPECT_FALSE(MatchUnnamedValue("A", &match));
}

TEST_F(RegistryKeys, RemovalOnOpenHandlesAndResolvedPaths) {
  Make("K\\A\\deep");
  Make("K\\B");
  Text("K", "v", "1");
  HKEY key = nullptr;
  // Fatal on failure, since all the calls below work on this handle.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(Sub("K")).c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // An empty name would be the key itself.
  EXPECT_EQ(DeleteKeyTree(key, ""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteKeyTree(key, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteKeyTree(key, "bad\xff"), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(DeleteKeyTree(key, "Missing"), ERROR_FILE_NOT_FOUND);
  // None of the four refused or failed calls above may have touched the tree.
  EXPECT_TRUE(Exists("K\\A\\deep"));
  EXPECT_EQ(DeleteKeyTree(key, "A"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists("K\\A"));
  EXPECT_TRUE(Exists("K\\B"));
  // Removes what is below the handle's key but not that key, so the handle stays usable for the
  // next call.
  EXPECT_EQ(DeleteSubKeys(key), ERROR_SUCCESS);
  EXPECT_FALSE(Exists("K\\B"));
  EXPECT_TRUE(HasValue("K", "v"));
  EXPECT_EQ(DeleteSubKeysIf(key, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  // Closed before K itself is removed, as this handle is open on that very key.
  RegCloseKey(key);

  EXPECT_TRUE(RemoveRegPath(RegPath::Resolve(Path("K").GetStr(), nullptr)));
  EXPECT_FALSE(Exists("K"));
  EXPECT_FALSE(RemoveRegPath(RegPath::Resolve("HKEY_CURRENT_USER", nullptr)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(kUntouched);
  // An empty path has no root and fails without setting an error, unlike a bare root, which sets
  // ERROR_ACCESS_DENIED.
  EXPECT_FALSE(RemoveRegPath(RegPath()));
  EXPECT_EQ(GetLastError(), kUntouched);
}

// The class view merges the user's keys over the machine's. With the machine read-only, removal takes
// the user's subkey that comes first and stops at the machine's after it. Both steps run in children,
// which share the test's private registry.
TEST(RegistryKeysMachine, RemovalKeepsWhatWasRemovedBeforeARefusal) {
  // The order matters: the first step makes the keys while the machine part is writable, the
  // second finds it read-only. The setting is 1 when the step's name contains "ReadOnly", so
  // renaming a step can change how it runs.
  for (const char* step : {"RegistryKeysMachineChild.MakeUserAndMachineKeys",
                           "RegistryKeysMachineChild.RemoveKeysUnderAReadOnlyMachine"}) {
    const respawn::Result child = respawn::Run(step, {}, {"QIVPLAT_HKLM_READONLY=" + std::string(
                                                              strstr(step, "ReadOnly") != nullptr ? "1" : "0")});
    EXPECT_EQ(child.exitStatus, 0) << child.output;
    // The exit status is not enough, because a skipped test also ends with 0. One passed test must
    // be reported.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  }
}

TEST(RegistryKeysMachineChild, MakeUserAndMachineKeys) {
  // In an ordinary run of the whole program this step does nothing; it does its work in the child
  // that the parent test starts.
  if (!respawn::InChild()) GTEST_SKIP() << "a step of RegistryKeysMachine";
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\QivKeysTest");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\QivKeysTest");
  // Merged, the names come as a, b, c: a user key, then the machine's, then a user key again.
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\QivKeysTest\\a");
  MakeKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\QivKeysTest\\b\\below");
  MakeKey(HKEY_CURRENT_USER, "Software\\Classes\\QivKeysTest\\c");
}

TEST(RegistryKeysMachineChild, RemoveKeysUnderAReadOnlyMachine) {
  if (!respawn::InChild()) GTEST_SKIP() << "a step of RegistryKeysMachine";
  // a is removed, then b is refused, and DeleteChosenSubKeys returns at that first error.
  EXPECT_FALSE(Registry(AnsiStr("HKEY_CLASSES_ROOT\\QivKeysTest")).RemoveKeys());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\QivKeysTest\\a"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\QivKeysTest\\b\\below"));
  // c belongs to the user and could have been removed; its presence shows that the walk stopped at
  // b and did not go on past it.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\QivKeysTest\\c"));
}
