// COM class information on a fixture tree in the real registry store: identifiers, names, servers
// and the choice between the native and the 32-bit view.
#include "qiv/gui/base/registry/comclass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace QivGuiBase;

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::u16string Wide(const std::string& text) {
  const WideStr wide(text.c_str());
  return std::u16string(wide.GetStr());
}

// A text value below the per-user classes (and so in the merged view).
void SetClassText(const std::string& path, const std::string& value, const std::string& name = "") {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide("Software\\Classes\\" + path).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << path;
  const std::u16string wide = Wide(value);
  ASSERT_EQ(RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void MakeKey(const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide("Software\\Classes\\" + path).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

GUID Guid(uint32_t n) { return GUID{n, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}}; }
std::string Text(const GUID& g) { return GUID2Str(g, true).GetStr(); }
std::string ClassKey(uint32_t n) { return "CLSID\\" + Text(Guid(n)); }

std::string S(const AnsiStr& text) { return text.GetStr(); }

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qiv_comclass_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string Make(const std::string& name) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << "x";
    files_.push_back(file);
    return file;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace

TEST(ComClassInfo, TheNullGuidIsInvalidAndAnswersNothing) {
  MakeKey("CLSID\\" + Text(GUID{}) + "\\ProgID");
  ComClass c(GUID{}, KEY_READ);
  EXPECT_FALSE(c.IsValid());
  for (const ComClass::IdType type : {ComClass::ID_CLSID, ComClass::ID_PROGID, ComClass::ID_EXTENSION,
                                      ComClass::ID_MIMETYPE}) {
    EXPECT_EQ(S(c.GetId(type, true, false)), "");
  }
  for (const ComClass::NameType type : {ComClass::NAME_FULL, ComClass::NAME_SHORT, ComClass::NAME_APPLICATION}) {
    EXPECT_EQ(S(c.GetName(type, false)), "");
  }
  EXPECT_EQ(S(c.GetServer(ComClass::SERVER_ANY, false, false, 0x70)), "");
  Store<AnsiStr> ids;
  c.GetFullpageIds(ids);
  EXPECT_EQ(ids.GetCount(), 0u);
  ComInfo info(GUID{});
  EXPECT_TRUE(info.IsInvalid());
}

TEST(ComClassInfo, ProgIdsWithAndWithoutTheVersionIndependentOne) {
  SetClassText(ClassKey(1) + "\\ProgID", "Word.Document.12");
  {
    ComClass c(Guid(1), KEY_READ);
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(S(c.GetId(ComClass::ID_PROGID, true, true)), "Word.Document");
    EXPECT_EQ(S(c.GetId(ComClass::ID_PROGID, true, false)), "Word.Document.12");
    EXPECT_EQ(S(c.GetId(ComClass::ID_PROGID, false, false)), "Word.Document.12");
    EXPECT_EQ(S(c.GetId(ComClass::ID_CLSID, false, false)), Text(Guid(1)));
  }
  SetClassText(ClassKey(1) + "\\VersionIndependentProgID", "Word.Document");
  {
    ComClass c(Guid(1), KEY_READ);
    EXPECT_EQ(S(c.GetId(ComClass::ID_PROGID, true, true)), "Word.Document");
    EXPECT_EQ(S(c.GetId(ComClass::ID_PROGID, true, false)), "Word.Document");
    EXPECT_EQ(S(c.GetId(ComClass::ID_PROGID, false, false)), "Word.Document.12");
  }
  SetClassText(ClassKey(2) + "\\ProgID", "Word-Document.12");
  EXPECT_EQ(S(ComClass(Guid(2), KEY_READ).GetId(ComClass::ID_PROGID, true, true)), "");
}

TEST(ComClassInfo, ExtensionsAndContentTypes) {
  SetClassText(ClassKey(1) + "\\DefaultExtension", ".docx, Word Document");
  EXPECT_EQ(S(ComClass(Guid(1), KEY_READ).GetId(ComClass::ID_EXTENSION, true, false)), "docx");
  // From the content-type database, case of the class text ignored.
  std::string lower = Text(Guid(2));
  for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  MakeKey(ClassKey(2));
  SetClassText("MIME\\Database\\Content Type\\application/x-acme", lower, "CLSID");
  SetClassText("MIME\\Database\\Content Type\\application/x-acme", ".acme", "Extension");
  {
    ComClass c(Guid(2), KEY_READ);
    EXPECT_EQ(S(c.GetId(ComClass::ID_EXTENSION, true, false)), "acme");
    EXPECT_EQ(S(c.GetId(ComClass::ID_MIMETYPE, true, false)), "application/x-acme");
  }
  // From an extension key naming the ProgID, or holding it as a subkey.
  SetClassText(ClassKey(3) + "\\ProgID", "Acme.Sheet.2");
  SetClassText(".ash", "acme.sheet.2");
  EXPECT_EQ(S(ComClass(Guid(3), KEY_READ).GetId(ComClass::ID_EXTENSION, true, false)), "ash");
  SetClassText(ClassKey(4) + "\\ProgID", "Acme.Chart.1");
  SetClassText(".ach", "Something.Else");
  MakeKey(".ach\\Acme.Chart.1");
  EXPECT_EQ(S(ComClass(Guid(4), KEY_READ).GetId(ComClass::ID_EXTENSION, true, false)), "ach");
  MakeKey(ClassKey(5));
  EXPECT_EQ(S(ComClass(Guid(5), KEY_READ).GetId(ComClass::ID_EXTENSION, true, false)), "");
}

TEST(ComClassInfo, NamesAndTheirFallbacks) {
  SetClassText(ClassKey(1) + "\\VersionIndependentProgID", "Word.Document");
  {
    ComClass c(Guid(1), KEY_READ);
    EXPECT_EQ(S(c.GetName(ComClass::NAME_APPLICATION, false)), "Word");
    EXPECT_EQ(S(c.GetName(ComClass::NAME_SHORT, false)), "Document");
    EXPECT_EQ(S(c.GetName(ComClass::NAME_FULL, false)), "Word Document");
    EXPECT_EQ(S(c.GetName(ComClass::NAME_APPLICATION, true)), "");
    EXPECT_EQ(S(c.GetName(ComClass::NAME_FULL, true)), "");
  }
  SetClassText(ClassKey(2), "Foo.Bar");
  EXPECT_EQ(S(ComClass(Guid(2), KEY_READ).GetName(ComClass::NAME_FULL, true)), "Foo Bar");
  SetClassText(ClassKey(3) + "\\TypeLib", Text(Guid(30)));
  SetClassText(ClassKey(3) + "\\Version", "1.0");
  SetClassText("TypeLib\\" + Text(Guid(30)) + "\\1.0", "Acme Widgets Type Library");
  {
    ComClass c(Guid(3), KEY_READ);
    GUID libid{};
    AnsiStr version;
    EXPECT_TRUE(c.HasTypeLibrary(&libid, &version));
    EXPECT_EQ(Text(libid), Text(Guid(30)));
    EXPECT_EQ(S(version), "1.0");
    EXPECT_EQ(S(c.GetName(ComClass::NAME_FULL, true)), "Acme Widgets");
  }
  SetClassText(ClassKey(4), "Registered Name");
  SetClassText(ClassKey(4) + "\\AuxUserType\\2", "Sheet");
  SetClassText(ClassKey(4) + "\\AuxUserType\\3", "Acme");
  {
    ComClass c(Guid(4), KEY_READ);
    EXPECT_EQ(S(c.GetName(ComClass::NAME_FULL, true)), "Registered Name");
    EXPECT_EQ(S(c.GetName(ComClass::NAME_SHORT, true)), "Sheet");
    EXPECT_EQ(S(c.GetName(ComClass::NAME_APPLICATION, true)), "Acme");
  }
  // Nothing but a server: its file name, capitalised; nothing at all: the class identifier.
  SetClassText(ClassKey(5) + "\\LocalServer32", "C:\\Office\\WINWORD.EXE");
  EXPECT_EQ(S(ComClass(Guid(5), KEY_READ).GetName(ComClass::NAME_FULL, false)), "Winword");
  MakeKey(ClassKey(6));
  EXPECT_EQ(S(ComClass(Guid(6), KEY_READ).GetName(ComClass::NAME_FULL, false)), Text(Guid(6)));
}

TEST(ComClassInfo, ServersThroughEmulationAndQuotedCommands) {
  TempDir dir;
  const std::string program = dir.Make("my app.exe");
  const std::string expected = S(File(program.c_str()).GetName());
  ASSERT_NE(expected, "");
  SetClassText(ClassKey(1) + "\\LocalServer32", "\"" + program + "\" /automation");
  {
    ComClass c(Guid(1), KEY_READ);
    EXPECT_EQ(S(c.GetServer(ComClass::SERVER_ANY, false, true, 0x70)), expected);
    EXPECT_EQ(S(c.GetServer(ComClass::SERVER_LOCAL, true, true, 0x70)), "my app.exe");
    EXPECT_EQ(S(c.GetServer(ComClass::SERVER_INPROC, false, true, 0x70)), "");
    EXPECT_EQ(S(c.GetServer(ComClass::SERVER_ANY, false, true, 0x10)), "");
  }
  // An emulated class answers with its emulating class's server.
  SetClassText(ClassKey(2) + "\\LocalServer32", "C:\\Old\\old.exe");
  SetClassText(ClassKey(2) + "\\TreatAs", Text(Guid(1)));
  {
    ComClass c(Guid(2), KEY_READ);
    GUID by{};
    EXPECT_TRUE(c.HasReplacement(&by));
    EXPECT_EQ(Text(by), Text(Guid(1)));
    EXPECT_EQ(S(c.GetServer(ComClass::SERVER_ANY, true, true, 0x70)), "my app.exe");
  }
  // Classes that emulate each other end.
  SetClassText(ClassKey(1) + "\\TreatAs", Text(Guid(2)));
  EXPECT_EQ(S(ComClass(Guid(2), KEY_READ).GetServer(ComClass::SERVER_ANY, true, true, 0x70)), "");

  // Unquoted: the longest prefix naming a program, the rest its arguments.
  AnsiStr arguments;
  EXPECT_EQ(S(GetServerPath((program + " -Embedding x").c_str(), false, true, &arguments)), expected);
  EXPECT_EQ(S(arguments), "-Embedding x");
  arguments = "kept?";
  EXPECT_EQ(S(GetServerPath("\"/no/such/dir/a.exe\" x", false, true, &arguments)), "");
  EXPECT_EQ(S(arguments), "\"/no/such/dir/a.exe\" x");
}

TEST(ComClassInfo, HasApplicationTestsTheApplicationClass) {
  SetClassText(ClassKey(1) + "\\ProgID", "Excel.Sheet.8");
  GUID app = Guid(99);
  EXPECT_FALSE(ComClass(Guid(1), KEY_READ).HasApplication(&app));
  EXPECT_EQ(Text(app), Text(Guid(99)));
  SetClassText("Excel.Application\\CLSID", Text(Guid(2)));
  EXPECT_FALSE(ComClass(Guid(1), KEY_READ).HasApplication(&app));  // no class key yet
  MakeKey(ClassKey(2));
  EXPECT_TRUE(ComClass(Guid(1), KEY_READ).HasApplication(&app));
  EXPECT_EQ(Text(app), Text(Guid(2)));
}

TEST(ComClassInfo, CategoriesAlternateIdsAndFullPage) {
  MakeKey(ClassKey(1) + "\\Implemented Categories\\" + Text(Guid(10)));
  MakeKey(ClassKey(1) + "\\Required Categories\\" + Text(Guid(11)));
  MakeKey(ClassKey(1) + "\\EnableFullPage\\.pdf");
  SetClassText(ClassKey(1) + "\\ProgID", "Acme.Doc.1");
  SetClassText(ClassKey(1) + "\\VersionIndependentProgID", "Acme.Doc");
  ComClass c(Guid(1), KEY_READ);
  EXPECT_TRUE(c.Provides(Guid(10)));
  EXPECT_FALSE(c.Provides(Guid(11)));
  EXPECT_TRUE(c.Requires(Guid(11)));
  Store<AnsiStr> pages;
  c.GetFullpageIds(pages);
  ASSERT_EQ(pages.GetCount(), 1u);
  Store<AnsiStr> ids;
  c.GetAlternateIds("ACME.DOC", ids);
  ASSERT_EQ(ids.GetCount(), 2u);
}

TEST(ComClassInfo, AClassOnlyInThe32BitViewIsFoundThere) {
  SetClassText("WOW6432Node\\" + ClassKey(7) + "\\ProgID", "Only.Wow.1");
  EXPECT_FALSE(ComClass(Guid(7), KEY_READ).IsValid());
  EXPECT_TRUE(ComClass(Guid(7), KEY_READ | KEY_WOW64_32KEY).IsValid());
  ComInfo info(Guid(7));
  EXPECT_TRUE(info.IsValid());
  EXPECT_TRUE(info.IsWow32());
  EXPECT_EQ(S(info.GetId(ComClass::ID_PROGID, false, false)), "Only.Wow.1");
  // Registered in both, the native view wins a tie.
  SetClassText(ClassKey(8) + "\\ProgID", "Both.Native.1");
  SetClassText("WOW6432Node\\" + ClassKey(8) + "\\ProgID", "Both.Wow.1");
  ComInfo both(Guid(8));
  EXPECT_FALSE(both.IsWow32());
  EXPECT_EQ(S(both.GetId(ComClass::ID_PROGID, false, false)), "Both.Native.1");
}
