// Registry path texts, their resolution, and the key opener against the real registry store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/testing/privatehome.h"
#include "qiv/gui/base/testing/respawn.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/system/system.h"

using namespace QivGuiBase;

namespace {

// The initializer runs PrivatePlaces() during static initialization, ahead of the test bodies that
// read and write registry keys. The comma expression yields true only so that a variable can carry
// the call.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The name of the running test binary is looked up at run time, because HKEY_APPLICATION resolves
// to a key named after the program and the expected text must follow it.
std::string ProgramName() {
  char name[1024];
  GetModuleName(nullptr, false, name, sizeof(name));
  return name;
}

}  // namespace

TEST(RegistryPath, BuildAndChange) {
  // A number that stands for no registry type gives an empty path. The same holds further down for
  // type 3 with a subkey: "X" does not survive alone as a path without a root.
  EXPECT_STREQ(Registry(static_cast<RegistryType>(5)).GetPath(), "");
  EXPECT_STREQ(Registry(RegistryCompany, "WebClient").GetPath(), "HKEY_COMPANY\\WebClient");
  // An empty subkey adds no separator, so the root name stands without a trailing backslash.
  EXPECT_STREQ(Registry(RegistryCompany, "").GetPath(), "HKEY_COMPANY");
  EXPECT_STREQ(Registry(RegistryEnvironment).GetPath(), "HKEY_ENVIRONMENT");
  // The subkey is joined as it is after one separator, so its own leading backslash makes two.
  // Building a path normalizes nothing.
  EXPECT_STREQ(Registry(RegistryApplication, "\\X").GetPath(), "HKEY_APPLICATION\\\\X");
  EXPECT_STREQ(Registry(static_cast<RegistryType>(3), "X").GetPath(), "");

  // Appending to an empty path leaves it empty, as there is no root for "A" to go under.
  EXPECT_STREQ(Registry().Append("A").GetPath(), "");
  // Append adds its separator even behind a trailing backslash, unlike AppendKeyName, which joins
  // "A\" and "B" with a single one.
  EXPECT_STREQ(Registry(AnsiStr("HKEY_COMPANY\\X\\")).Append("A").GetPath(), "HKEY_COMPANY\\X\\\\A");
  EXPECT_STREQ(Registry(AnsiStr("HKEY_COMPANY")).Append("").GetPath(), "HKEY_COMPANY");

  // Reduce cuts at the last backslash. "HKEY_COMPANY\A\" therefore loses only its trailing
  // backslash and still names A, while a text with no backslash becomes empty.
  struct {
    const char* path;
    const char* reduced;
  } const reduce[] = {
      {"HKEY_COMPANY\\A\\B", "HKEY_COMPANY\\A"},
      {"HKEY_COMPANY", ""},
      {"HKEY_COMPANY\\A\\", "HKEY_COMPANY\\A"},
      {"", ""},
      {"\\", ""},
  };
  for (const auto& row : reduce) EXPECT_STREQ(Registry(AnsiStr(row.path)).Reduce().GetPath(), row.reduced) << row.path;

  Registry key(RegistryCompany);
  // SetPath and Reduce change the object itself and can be chained, so the check reads the result
  // from key.
  key.SetPath(AnsiStr("HKEY_LOCAL_MACHINE\\Software")).Reduce();
  EXPECT_STREQ(key.GetPath(), "HKEY_LOCAL_MACHINE");
  key.SetPath(RegistryEnvironment);
  EXPECT_STREQ(key.GetPath(), "HKEY_ENVIRONMENT");
  // An unknown type clears the path set just before instead of leaving HKEY_ENVIRONMENT in place.
  key.SetPath(static_cast<RegistryType>(-1));
  EXPECT_STREQ(key.GetPath(), "");
}

TEST(RegistryPath, Resolve) {
  const std::string application = "Software\\Quendrix\\" + ProgramName();
  // Each row gives a path and sub, then the expected machine, root and subkey. Root names must
  // match whole and in upper case, otherwise all three results are empty. The machine "." means
  // the local one and comes out empty. One trailing backslash is dropped: "A\" with "B" gives
  // "A\B", and "A\\" alone keeps one as "A\".
  struct {
    const char* path;
    const char* sub;
    const char* machine;
    const char* root;
    // Null marks the row whose subkey contains the program's name. A constant table cannot spell
    // it, so the loop puts in the text computed above.
    const char* subkey;
  } const rows[] = {
      {"HKEY_COMPANY\\WebClient", nullptr, "", "HKEY_CURRENT_USER", "Software\\Quendrix\\WebClient"},
      {"\\\\srv\\HKEY_LOCAL_MACHINE\\Software", nullptr, "srv", "HKEY_LOCAL_MACHINE", "Software"},
      {"\\\\.\\HKEY_USERS", nullptr, "", "HKEY_USERS", ""},
      {"\\HKEY_USERS", nullptr, "", "", ""},
      {"hkey_current_user\\Software", nullptr, "", "", ""},
      {"HKEY_CURRENT_USER\\", nullptr, "", "HKEY_CURRENT_USER", ""},
      {"HKEY_ENVIRONMENT", nullptr, "", "HKEY_CURRENT_USER", "Software\\Quendrix\\Environment"},
      {"", "HKEY_LOCAL_MACHINE\\Software", "", "HKEY_LOCAL_MACHINE", "Software"},
      {nullptr, nullptr, "", "", ""},
      {"HKEY_CLASSES_ROOT\\.txt", "shell\\open\\", "", "HKEY_CLASSES_ROOT", ".txt\\shell\\open"},
      {"HKEY_LOCAL_MACHINE\\A\\", "B", "", "HKEY_LOCAL_MACHINE", "A\\B"},
      {"HKEY_LOCAL_MACHINE\\A\\\\", nullptr, "", "HKEY_LOCAL_MACHINE", "A\\"},
      {"HKEY_CURRENT_CONFIG\\X", nullptr, "", "HKEY_CURRENT_CONFIG", "X"},
      {"HKEY_DYN_DATA", nullptr, "", "HKEY_DYN_DATA", ""},
      {"HKEY_PERFORMANCE_DATA", nullptr, "", "HKEY_PERFORMANCE_DATA", ""},
      {"HKEY_CURRENT", nullptr, "", "", ""},  // only the beginning of a root name
      {"HKEY_COMPANYX\\Y", nullptr, "", "", ""},
      {"\\\\srv", nullptr, "", "", ""},
      {"HKEY_APPLICATION\\Options", nullptr, "", "HKEY_CURRENT_USER", nullptr},
  };
  for (const auto& row : rows) {
    RegPath resolved = RegPath::Resolve(row.path, row.sub);
    // Null inputs are spelled out here, because building a std::string from a null pointer is
    // undefined.
    const std::string label = std::string(row.path ? row.path : "(null)") + " + " + (row.sub ? row.sub : "(null)");
    EXPECT_STREQ(resolved.machine, row.machine) << label;
    EXPECT_STREQ(resolved.root, row.root) << label;
    const std::string subkey = row.subkey != nullptr ? row.subkey : application + "\\Options";
    EXPECT_EQ(std::string(resolved.subkey.GetStr()), subkey) << label;
  }
}

TEST(RegistryPath, FullPathMachinePrefixAndSplit) {
  RegPath local = RegPath::Resolve("HKEY_COMPANY\\A\\B", nullptr);
  EXPECT_STREQ(local.GetMachinePrefix(), "");
  EXPECT_STREQ(local.GetFullPath(), "HKEY_CURRENT_USER\\Software\\Quendrix\\A\\B");
  RegPath remote = RegPath::Resolve("\\\\srv\\HKEY_LOCAL_MACHINE\\Software", nullptr);
  // The prefix has the two leading backslashes but no trailing one, while the machine field holds
  // the bare name "srv".
  EXPECT_STREQ(remote.GetMachinePrefix(), "\\\\srv");
  EXPECT_STREQ(remote.GetFullPath(), "\\\\srv\\HKEY_LOCAL_MACHINE\\Software");
  // A root without a subkey has no full path, even though the root itself resolves.
  EXPECT_STREQ(RegPath::Resolve("HKEY_USERS", nullptr).GetFullPath(), "");

  // The child starts from a copy of local, which stays as it was: the next check derives from
  // local again and finds no "C".
  RegPath child(local, "C");
  EXPECT_STREQ(child.subkey, "Software\\Quendrix\\A\\B\\C");
  EXPECT_STREQ(RegPath(local, nullptr).subkey, "Software\\Quendrix\\A\\B");
  // SplitLast returns the last name and also shortens the subkey in place, so the check of the
  // remainder has to come after it.
  EXPECT_STREQ(child.SplitLast(), "C");
  EXPECT_STREQ(child.subkey, "Software\\Quendrix\\A\\B");
  // With a single name left, that name is returned and the subkey becomes empty. The root is then
  // what remains.
  RegPath single = RegPath::Resolve("HKEY_LOCAL_MACHINE\\Only", nullptr);
  EXPECT_STREQ(single.SplitLast(), "Only");
  EXPECT_STREQ(single.subkey, "");

  AnsiStr path;
  // A separator is written only between two names. Empty and null names add nothing, so the four
  // calls give "A\B" with no doubled or trailing backslash.
  AppendKeyName(path, "A");
  AppendKeyName(path, "");
  AppendKeyName(path, nullptr);
  AppendKeyName(path, "B");
  EXPECT_STREQ(path, "A\\B");
  path = "A\\";
  AppendKeyName(path, "B");
  EXPECT_STREQ(path, "A\\B");
}

TEST(RegistryPath, ClassRegistrationUnits) {
  // The unit is the part of a class registration that is placed as a whole, and the rest lies
  // below it. Its depth depends on the leading names: one name for ".txt", two under CLSID, four
  // for "mime\database\content type\text/plain". A path that ends within its unit has an empty
  // rest.
  struct {
    const char* subkey;
    const char* unit;
    const char* rest;
  } const rows[] = {
      {"CLSID\\{X}\\InprocServer32", "CLSID\\{X}", "InprocServer32"},
      {".txt\\shell\\open", ".txt", "shell\\open"},
      {"Typelib\\{T}", "Typelib\\{T}", ""},
      {"Typelib", "Typelib", ""},
      {"Drive\\shellex\\ContextMenuHandlers\\H\\x", "Drive\\shellex\\ContextMenuHandlers\\H", "x"},
      {"Drive\\shellex\\Other\\x", "Drive\\shellex\\Other", "x"},
      {"mime\\database\\content type\\text/plain\\x", "mime\\database\\content type\\text/plain", "x"},
      {"Installer\\Products\\P", "Installer\\Products\\P", ""},
      {"ClsIDs\\x\\y", "ClsIDs", "x\\y"},  // an entry matches by its beginning
      {"Interface\\", "Interface\\", ""},
  };
  for (const auto& row : rows) {
    // Both outputs start with old text, so a split that forgot to clear an empty rest would show.
    AnsiStr unit("stale"), rest("stale");
    SplitClassUnit(AnsiStr(row.subkey), unit, rest);
    EXPECT_STREQ(unit, row.unit) << row.subkey;
    EXPECT_STREQ(rest, row.rest) << row.subkey;
  }
}

TEST(RegistryPath, ApplyMapping) {
  Store<AnsiStr> from, to;
  from.Append(AnsiStr("HKEY_CURRENT_USER\\Software\\A"));
  to.Append(AnsiStr("HKEY_CURRENT_USER\\Software\\B"));
  // With prefixOnly, the match ignores case, counts only at the start of the text and puts in the
  // replacement in its own case. Without it, the match respects case and every occurrence is
  // replaced, wherever it stands.
  struct {
    const char* text;
    bool prefixOnly;
    const char* mapped;
  } const rows[] = {
      {"hkey_current_user\\software\\a\\x", true, "HKEY_CURRENT_USER\\Software\\B\\x"},
      {"HKEY_CURRENT_USER\\Software\\X\\A", true, "HKEY_CURRENT_USER\\Software\\X\\A"},
      {"HKEY_CURRENT_USER\\Software\\A", true, "HKEY_CURRENT_USER\\Software\\B"},
      {"HKEY_CURRENT_USER\\Software", true, "HKEY_CURRENT_USER\\Software"},
      {"hkey_current_user\\software\\a\\x", false, "hkey_current_user\\software\\a\\x"},
      {"x=HKEY_CURRENT_USER\\Software\\A;y=HKEY_CURRENT_USER\\Software\\A", false,
       "x=HKEY_CURRENT_USER\\Software\\B;y=HKEY_CURRENT_USER\\Software\\B"},
  };
  for (const auto& row : rows) {
    AnsiStr text(row.text);
    ApplyMapping(text, from, to, row.prefixOnly);
    EXPECT_STREQ(text, row.mapped) << row.text << " " << row.prefixOnly;
  }

  // Pairs are walked in step until the shorter store ends, each seeing the result of the last.
  Store<AnsiStr> chainFrom, chainTo;
  chainFrom.Append(AnsiStr("a"));
  chainTo.Append(AnsiStr("b"));
  chainFrom.Append(AnsiStr("b"));
  chainTo.Append(AnsiStr("c"));
  chainFrom.Append(AnsiStr("c"));  // no partner: not applied
  // The first pair turns "aXa" into "bXb" and the second turns that into "cXc". Matching both
  // pairs against the original text would stop at "bXb".
  AnsiStr text("aXa");
  ApplyMapping(text, chainFrom, chainTo, false);
  EXPECT_STREQ(text, "cXc");
}

// ---------------------------------------------------------------------------------------------------
// The opener against the store

namespace {

// The check calls the registry directly, so it can confirm what OpenRegKey did without relying on
// it. Any failure to open counts as absent, not only a missing key.
bool KeyExists(HKEY root, const char16_t* subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The named key goes together with everything below it. The result is ignored, so a key that is
// already gone is no error.
void DeleteTree(HKEY root, const char16_t* subkey) { RegDeleteTreeW(root, subkey); }

}  // namespace

TEST(RegistryOpen, RootsSubkeysAndAccess) {
  // Starting from true shows that the opener itself sets the flag to false. The flag tells the
  // caller whether the handle is theirs to close; a bare root comes back as the predefined handle
  // and is not.
  bool owned = true;
  HKEY key = OpenRegKey(owned, RegPath::Resolve("HKEY_CURRENT_USER", nullptr), KeyAccess::Read);
  EXPECT_EQ(key, HKEY_CURRENT_USER);
  EXPECT_FALSE(owned);

  EXPECT_EQ(OpenRegKey(owned, RegPath::Resolve("HKEY_NOWHERE\\X", nullptr), KeyAccess::Create), nullptr);
  EXPECT_FALSE(owned);

  // Clearing the last error first ensures that the code checked below was set by the opener.
  SetLastError(0);
  const RegPath path = RegPath::Resolve("HKEY_COMPANY\\OpenTest\\Deep\\Key", nullptr);
  EXPECT_EQ(OpenRegKey(owned, path, KeyAccess::Read), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Modify gives write access to an existing key but makes none, so it fails just as Read does.
  EXPECT_EQ(OpenRegKey(owned, path, KeyAccess::Modify), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Create makes all the missing levels at once, here OpenTest, Deep and Key. It also sets the
  // last error to success, replacing the not-found code left by the calls above.
  key = OpenRegKey(owned, path, KeyAccess::Create);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(owned);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  const DWORD value = 7;
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Quendrix\\OpenTest\\Deep\\Key"));

  // Read access refuses writes; Modify allows them.
  key = OpenRegKey(owned, path, KeyAccess::Read);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  key = OpenRegKey(owned, path, KeyAccess::Modify);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegSetValueExW(key, u"w", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The not-found checks above need this path to be absent, so the tree is removed from OpenTest
  // down, not just its deepest key.
  DeleteTree(HKEY_CURRENT_USER, u"Software\\Quendrix\\OpenTest");

  // A subkey that is not UTF-8 opens nothing, never its parent.
  for (KeyAccess access : {KeyAccess::Read, KeyAccess::Modify, KeyAccess::Create}) {
    // The reset in each round keeps the code of the previous access mode from satisfying the
    // check. The byte 0xC0 never occurs in well-formed UTF-8, so the subkey cannot be converted;
    // opening the parent instead would hand back HKEY_CURRENT_USER.
    SetLastError(0);
    EXPECT_EQ(OpenRegKey(owned, RegPath::Resolve("HKEY_CURRENT_USER\\\xC0\xAF", nullptr), access), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(RegistryOpen, ARemoteComputerThatCannotBeReachedOpensNothing) {
  bool owned = true;
  SetLastError(0);
  // The path itself resolves, so the failure comes from reaching the machine. The network error
  // must arrive as the last error, with no handle owned.
  EXPECT_EQ(OpenRegKey(owned, RegPath::Resolve("\\\\nosuchhost\\HKEY_LOCAL_MACHINE\\Software", nullptr),
                       KeyAccess::Read),
            nullptr);
  EXPECT_FALSE(owned);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

// A class registration goes where the user already has it, else machine-wide, else per user.
TEST(RegistryOpen, ClassesRootCreateRule) {
  const RegPath inproc = RegPath::Resolve("HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32", nullptr);
  bool owned = false;

  // The machine is writable and the user has nothing: machine-wide.
  HKEY key = OpenRegKey(owned, inproc, KeyAccess::Create);
  ASSERT_NE(key, nullptr);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{X}\\InprocServer32"));
  // The unit is checked rather than the full path, so even an empty {X} key left with the user
  // would be noticed.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{X}"));

  // The user has the unit: below the user's key, whatever the machine allows.
  HKEY user = nullptr;
  // Only the unit key is made, without InprocServer32, because the unit's presence alone decides
  // where the registration goes. A fresh {Y} is used since {X} now exists machine-wide.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{Y}", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &user, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(user);
  key = OpenRegKey(owned, RegPath::Resolve("HKEY_CLASSES_ROOT\\CLSID\\{Y}\\InprocServer32", nullptr),
                   KeyAccess::Create);
  ASSERT_NE(key, nullptr);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{Y}\\InprocServer32"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{Y}"));

  // A unit without a rest is the opened user key itself.
  key = OpenRegKey(owned, RegPath::Resolve("HKEY_CLASSES_ROOT\\CLSID\\{Y}", nullptr), KeyAccess::Create);
  ASSERT_NE(key, nullptr);
  RegCloseKey(key);

  // Reads go through the merged view.
  key = OpenRegKey(owned, inproc, KeyAccess::Read);
  ASSERT_NE(key, nullptr);
  RegCloseKey(key);
}

// With the machine read-only, a class registration the user lacks is made for the user.
TEST(RegistryOpen, WithTheMachineReadOnlyAClassRegistrationGoesToTheUser) {
  // The read-only setting goes to a child process, so the tests in this one keep a writable
  // machine hive.
  const respawn::Result child = respawn::Run("RegistryOpenChild.ClassesRootFallsBackToTheUser", {},
                                             {"QIVPLAT_HKLM_READONLY=1"});
  EXPECT_EQ(child.exitStatus, 0) << child.output;
  // The exit status is not enough, since a run in which the test was skipped or not found also
  // ends with 0. This line proves that one test really passed.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(RegistryOpenChild, ClassesRootFallsBackToTheUser) {
  // In an ordinary run the machine hive is writable and the registration would go there, so the
  // expectations below hold only in the child.
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child with a read-only machine hive";
  bool owned = false;
  HKEY key = OpenRegKey(owned, RegPath::Resolve("HKEY_CLASSES_ROOT\\.qivtest\\shell\\open", nullptr), KeyAccess::Create);
  ASSERT_NE(key, nullptr);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\.qivtest\\shell\\open"));
  // The whole unit must be absent here, so a refused machine-wide attempt may not leave a partial
  // key behind.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.qivtest"));
}
