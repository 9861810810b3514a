// COM class declarations against the real registry store: the tree a declaration writes, its
// variants, the sticky first failure, and what revocation removes and leaves.
#include "qiv/gui/base/registry/comclassdecl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/registrydump.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace QivGuiBase;

namespace {

using plattest::Dump;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

const GUID kClass = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const char* const kClassText = "{12345678-9ABC-DEF0-0123-456789ABCDEF}";
const GUID kCats[3] = {
    {0xC1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
    {0xC2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}},
    {0xC3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}},
};

std::u16string Wide(const std::string& text) {
  const WideStr wide(text.c_str());
  return std::u16string(wide.GetStr());
}

std::string Narrow(const char16_t* text) { return AnsiStr(text).GetStr(); }

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void SetText(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string wide = Wide(text);
  EXPECT_EQ(RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A text value, "<missing>" when the key or value is not there.
std::string Text(HKEY root, const std::string& path, const std::string& name = "") {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char16_t data[1024] = {};
  DWORD size = sizeof data - 2, type = 0;
  const LONG result = RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? Narrow(data) : "<missing>";
}


std::vector<std::string> Tree(HKEY root, const std::string& path) {
  std::vector<std::string> lines;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return lines;
  Dump(key, "", lines);
  RegCloseKey(key);
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MachineReadOnly {
 public:
  MachineReadOnly() { setenv("QIVPLAT_HKLM_READONLY", "1", 1); }
  ~MachineReadOnly() { unsetenv("QIVPLAT_HKLM_READONLY"); }
};

const std::string kUser = "Software\\Classes";
const std::string kMachine = "SOFTWARE\\Classes";
const std::string kClassKey = std::string("CLSID\\") + kClassText;

}  // namespace

TEST(ComClassDecl, PerUserDeclarationWritesTheGoldenTree) {
  ComClassDisp display("Document", "App", "", 0, -1);
  ComClassDecl decl(kClass, display, true);
  decl.DeclareDllServer("C:\\App\\app.dll", static_cast<ComClassDecl::ApartmentType>(7))
      .DeclareProgId("App.Doc", "1")
      .DeclareFileId("abc", false, true)
      .DeclareCats(kCats, 3)
      .DeclareUi("Menu", "", false, nullptr);
  EXPECT_EQ(decl.node.status, 0);

  const std::string x = kClassText;
  std::vector<std::string> expected = {
      ".abc",
      ".abc|=App.Doc",
      "App.Doc",
      "App.Doc|=App Document",
      "App.Doc\\ClsID",
      "App.Doc\\ClsID|=" + x,
      "App.Doc\\CurVer",
      "App.Doc\\CurVer|=App.Doc.1",
      "App.Doc.1",
      "App.Doc.1|=App Document",
      "App.Doc.1\\ClsID",
      "App.Doc.1\\ClsID|=" + x,
      "CLSID",
      "CLSID\\" + x,
      "CLSID\\" + x + "|=App Document",
      "CLSID\\" + x + "\\AuxUserType",
      "CLSID\\" + x + "\\AuxUserType\\2",
      "CLSID\\" + x + "\\AuxUserType\\2|=Document",
      "CLSID\\" + x + "\\AuxUserType\\3",
      "CLSID\\" + x + "\\AuxUserType\\3|=App",
      "CLSID\\" + x + "\\DefaultExtension",
      "CLSID\\" + x + "\\DefaultExtension|=.abc, App Document (*.abc)",
      "CLSID\\" + x + "\\Implemented Categories",
      "CLSID\\" + x + "\\Implemented Categories\\{000000C1-0000-0000-0000-000000000001}",
      "CLSID\\" + x + "\\Implemented Categories\\{000000C2-0000-0000-0000-000000000002}",
      "CLSID\\" + x + "\\Implemented Categories\\{000000C3-0000-0000-0000-000000000003}",
      "CLSID\\" + x + "\\InprocServer32",
      "CLSID\\" + x + "\\InprocServer32|=C:\\App\\app.dll",
      "CLSID\\" + x + "\\InprocServer32|ThreadingModel=",
      "CLSID\\" + x + "\\ProgID",
      "CLSID\\" + x + "\\ProgID|=App.Doc.1",
      "CLSID\\" + x + "\\VersionIndependentProgID",
      "CLSID\\" + x + "\\VersionIndependentProgID|=App.Doc",
  };
  for (const char* owner : {"*", "Folder", "Folder\\Background", "Directory", "Directory\\Background", "lnkfile",
                            "Microsoft.Website", "InternetShortcut", "IE.AssocFile.WEBSITE", "IE.AssocFile.URL"}) {
    std::string path;
    for (const std::string& part : {std::string(owner), std::string("shellex"), std::string("ContextMenuHandlers"),
                                   std::string("Menu")}) {
      path = path.empty() ? part : path + "\\" + part;
      expected.push_back(path);
    }
    expected.push_back(path + "|=" + x);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(Tree(HKEY_CURRENT_USER, kUser), expected);
  // Nothing machine-wide, and the merged view shows the per-user registration.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachine + "\\" + kClassKey));
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, ".abc"), "App.Doc");
}

struct DeclVariant {
  const char* what;
  const char* app;
  void (*declare)(ComClassDecl&);
  std::vector<std::string> present;  // "path|name=value" or a key path, below the per-user classes
  std::vector<std::string> absent;
};

TEST(ComClassDecl, VariantsWriteWhatTheyDeclare) {
  const std::string c = kClassKey;
  const std::string x = kClassText;
  const DeclVariant variants[] = {
      {"no application name", "", [](ComClassDecl&) {}, {c + "|=Document", c + "\\AuxUserType\\2|=Document"},
       {c + "\\AuxUserType\\3"}},
      {"empty version", "App", [](ComClassDecl& d) { d.DeclareProgId("App.Doc", ""); },
       {c + "\\ProgID|=App.Doc.", "App.Doc.\\ClsID|=" + x, "App.Doc\\CurVer|=App.Doc."}, {}},
      {"extension by class, hidden", "App", [](ComClassDecl& d) { d.DeclareFileId("abc", true, false); },
       {".abc|=CLSID\\" + x, ".abc|NeverShowExt=", ".abc|NoOpen=", c + "|NeverShowExt=", c + "|NoOpen="},
       {".abc|AlwaysShowExt=", c + "|AlwaysShowExt="}},
      {"extension by class, shown", "App", [](ComClassDecl& d) { d.DeclareFileId(".abc", true, true); },
       {".abc|AlwaysShowExt=", c + "|AlwaysShowExt="}, {".abc|NoOpen=", c + "|NeverShowExt="}},
      {"extension by ProgID shows nothing", "App",
       [](ComClassDecl& d) { d.DeclareProgId("App.Doc", "2").DeclareFileId("abc", false, false); },
       {".abc|=App.Doc"}, {".abc|NeverShowExt=", ".abc|NoOpen=", c + "|NoOpen="}},
      {"extension with a comma", "App", [](ComClassDecl& d) { d.DeclareFileId("a\\\"b,c", true, true); },
       {c + "\\DefaultExtension|=\".a\\\\\\\"b,c\", App Document (*.a\\\"b,c)"}, {}},
      {"no categories", "App", [](ComClassDecl& d) { d.DeclareCats(kCats, 0).DeclareCats(nullptr, 3); }, {},
       {c + "\\Implemented Categories"}},
      {"flags", "App", [](ComClassDecl& d) { d.DeclareFlags(5, 9); },
       {c + "\\MiscStatus|=5", c + "\\MiscStatus\\1|=5", c + "\\MiscStatus\\4|=9"}, {}},
      {"local server with handler", "App", [](ComClassDecl& d) { d.DeclareExeServer("C:\\App\\app.exe", true); },
       {c + "\\LocalServer32|=C:\\App\\app.exe", c + "\\InprocHandler32|=ole32.dll"}, {}},
      {"local server alone", "App", [](ComClassDecl& d) { d.DeclareExeServer("app.exe", false); },
       {c + "\\LocalServer32|=app.exe"}, {c + "\\InprocHandler32"}},
      {"free threading", "App", [](ComClassDecl& d) { d.DeclareDllServer("a.dll", ComClassDecl::APARTMENT_FREE); },
       {c + "\\InprocServer32|ThreadingModel=Free"}, {}},
      {"emulation and type library", "App",
       [](ComClassDecl& d) { d.DeclareNewServer(kCats[0]).DeclareProgType(kCats[1], ""); },
       {c + "\\TreatAs|={000000C1-0000-0000-0000-000000000001}", c + "\\TypeLib|={000000C2-0000-0000-0000-000000000002}",
        c + "\\Version|="},
       {}},
      {"handlers of one type", "App", [](ComClassDecl& d) { d.DeclareUi("Menu", "Sheet", false, "App.Doc"); },
       {"App.Doc\\shellex\\ContextMenuHandlers\\Menu|=" + x, "App.Doc\\shellex\\PropertySheetHandlers\\Sheet|=" + x},
       {"*\\shellex"}},
      {"handlers of all objects", "App", [](ComClassDecl& d) { d.DeclareUi("", "Sheet", true, nullptr); },
       {"AllFilesystemObjects\\shellex\\PropertySheetHandlers\\Sheet|=" + x,
        "Directory\\shellex\\PropertySheetHandlers\\Sheet|=" + x,
        "IE.AssocFile.URL\\shellex\\PropertySheetHandlers\\Sheet|=" + x},
       {"*\\shellex", "Folder\\shellex", "Directory\\shellex\\ContextMenuHandlers"}},
  };
  for (const DeclVariant& v : variants) {
    SCOPED_TRACE(v.what);
    {
      ComClassDecl decl(kClass, ComClassDisp("Document", v.app, "", 0, -1), true);
      v.declare(decl);
      EXPECT_EQ(decl.node.status, 0);
    }
    const std::vector<std::string> tree = Tree(HKEY_CURRENT_USER, kUser);
    for (const std::string& line : v.present) EXPECT_TRUE(Has(tree, line)) << line;
    for (const std::string& line : v.absent) EXPECT_FALSE(Has(tree, line)) << line;
    // The next variant starts from an empty classes root.
    HKEY classes = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kUser).c_str(), 0, KEY_ALL_ACCESS, &classes), ERROR_SUCCESS);
    PurgeKey(classes);
    RegCloseKey(classes);
  }
}

TEST(ComClassDecl, MachineWideRedeclarationDropsOldServersAndKeepsNamedValues) {
  {
    ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), false);
    decl.DeclareExeServer("C:\\Old\\old.exe", false);
    ASSERT_EQ(decl.node.status, 0);
  }
  ASSERT_EQ(Text(HKEY_LOCAL_MACHINE, kMachine + "\\" + kClassKey + "\\LocalServer32"), "C:\\Old\\old.exe");
  SetText(HKEY_LOCAL_MACHINE, kMachine + "\\" + kClassKey, "Kept", "yes");
  // A per-user copy left from before would hide the machine-wide class.
  SetText(HKEY_CURRENT_USER, kUser + "\\" + kClassKey + "\\LocalServer32", "", "C:\\User\\user.exe");
  {
    ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), false);
    decl.DeclareDllServer("C:\\New\\new.dll", ComClassDecl::APARTMENT_BOTH);
    EXPECT_EQ(decl.node.status, 0);
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachine + "\\" + kClassKey + "\\LocalServer32"));
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kMachine + "\\" + kClassKey, "Kept"), "yes");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUser + "\\" + kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32"));
}

TEST(ComClassDecl, WithTheMachineReadOnlyAMachineWideDeclarationIsMadePerUser) {
  MachineReadOnly readOnly;
  ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), false);
  decl.DeclareProgId("App.Doc", "1").DeclareFileId("abc", false, true);
  EXPECT_EQ(decl.node.status, 0);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, kUser + "\\" + kClassKey + "\\ProgID"), "App.Doc.1");
  EXPECT_EQ(Text(HKEY_CURRENT_USER, kUser + "\\.abc"), "App.Doc");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachine + "\\.abc"));
}

TEST(ComClassDecl, AfterAFailureLaterDeclarationsWriteNothing) {
  ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), true);
  ASSERT_EQ(decl.node.status, 0);
  // The class key disappears under the declaration, so its next recorded step fails.
  HKEY classes = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kUser).c_str(), 0, KEY_ALL_ACCESS, &classes), ERROR_SUCCESS);
  PurgeKey(classes);
  RegCloseKey(classes);
  decl.DeclareNewServer(kCats[0]);
  const LONG first = decl.node.status;
  EXPECT_NE(first, 0);
  decl.DeclareProgType(kCats[1], "1.0").DeclareUi("Menu", "Sheet", false, nullptr).DeclareProgId("App.Doc", "1");
  EXPECT_EQ(decl.node.status, first);
  EXPECT_EQ(Tree(HKEY_CURRENT_USER, kUser), std::vector<std::string>{});
}

TEST(ComClassDecl, RevokeUniqIdMatchesTheIdentifierExactly) {
  {
    ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), true);
    decl.DeclareUi("Menu", "", false, nullptr);
    ASSERT_EQ(decl.node.status, 0);
  }
  std::string lower = kClassText;
  for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  const std::string list = kUser + "\\*\\shellex\\ContextMenuHandlers";
  SetText(HKEY_CURRENT_USER, list + "\\Lower", "", lower);
  SetText(HKEY_CURRENT_USER, list + "\\" + lower, "", "");

  EXPECT_EQ(ComClassDecl::RevokeUniqId(kClass, REGGUID_ALL_MENU, true), 0);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, list + "\\Menu"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, list + "\\Lower"));
  // A second run finds nothing of its own and removes nothing else.
  EXPECT_EQ(ComClassDecl::RevokeUniqId(kClass, REGGUID_ALL_MENU, true), 0);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, list + "\\Lower"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, list + "\\" + lower));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kUser + "\\Folder\\shellex\\ContextMenuHandlers\\Menu"));

  // In the class list the key named by the identifier goes, with its subtree.
  {
    ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), true);
    decl.DeclareDllServer("a.dll", ComClassDecl::APARTMENT_SINGLE);
  }
  EXPECT_EQ(ComClassDecl::RevokeUniqId(kClass, REGGUID_CLASS, true), 0);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUser + "\\" + kClassKey));
}

TEST(ComClassDecl, OtherProgramsKeysBelowTheExtensionSurvive) {
  for (const bool perUser : {true, false}) {
    SCOPED_TRACE(perUser ? "per user" : "machine-wide");
    const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::string ext = (perUser ? kUser : kMachine) + "\\.abc";
    SetText(root, ext + "\\OpenWithProgids", "Other.Doc", "");
    SetText(root, ext, "Other", "kept");
    {
      ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), perUser);
      decl.DeclareFileId("abc", true, false);
      EXPECT_EQ(decl.node.status, 0);
    }
    EXPECT_EQ(Text(root, ext), std::string("CLSID\\") + kClassText);
    EXPECT_EQ(Text(root, ext + "\\OpenWithProgids", "Other.Doc"), "");
    EXPECT_EQ(Text(root, ext, "Other"), "kept");

    EXPECT_EQ(ComClassDecl::RevokeFileId("abc", perUser), 0);
    EXPECT_EQ(Text(root, ext), "<missing>");
    EXPECT_EQ(Text(root, ext, "NeverShowExt"), "<missing>");
    EXPECT_EQ(Text(root, ext, "NoOpen"), "<missing>");
    EXPECT_EQ(Text(root, ext + "\\OpenWithProgids", "Other.Doc"), "");
    EXPECT_EQ(Text(root, ext, "Other"), "kept");
  }
}

TEST(ComClassDecl, RevokeFileIdRemovesAnExtensionKeyLeftEmpty) {
  {
    ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), true);
    decl.DeclareFileId(".abc", true, true);
  }
  ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, kUser + "\\.abc"));
  SetText(HKEY_LOCAL_MACHINE, kMachine + "\\.abc", "", "Machine.Doc");
  EXPECT_EQ(ComClassDecl::RevokeFileId("abc", true), 0);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUser + "\\.abc"));
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kMachine + "\\.abc"), "Machine.Doc");
  // Missing keys are no error.
  EXPECT_EQ(ComClassDecl::RevokeFileId("abc", true), 0);
  EXPECT_EQ(ComClassDecl::RevokeFileId("abc", false), 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachine + "\\.abc"));
}

TEST(ComClassDecl, MachineWideExtensionIsNoLongerHiddenByAPerUserCopy) {
  SetText(HKEY_CURRENT_USER, kUser + "\\.abc", "", "Old.Doc");
  ASSERT_EQ(Text(HKEY_CLASSES_ROOT, ".abc"), "Old.Doc");
  {
    ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), false);
    decl.DeclareProgId("App.Doc", "1").DeclareFileId("abc", false, true);
    EXPECT_EQ(decl.node.status, 0);
  }
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, ".abc"), "App.Doc");
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUser + "\\.abc"));
}

TEST(ComClassDecl, RevokeProgIdRemovesBothKeysPerUserOrEverywhere) {
  {
    ComClassDecl decl(kClass, ComClassDisp("Document", "App", "", 0, -1), false);
    decl.DeclareProgId("App.Doc", "1");
    ASSERT_EQ(decl.node.status, 0);
  }
  EXPECT_EQ(ComClassDecl::RevokeProgId("App.Doc", "1", true), 0);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachine + "\\App.Doc\\CurVer"));
  EXPECT_EQ(ComClassDecl::RevokeProgId("App.Doc", "1", false), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "App.Doc"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "App.Doc.1"));
  EXPECT_EQ(ComClassDecl::RevokeProgId("App.Doc", "1", false), 0);
}
