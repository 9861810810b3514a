// File types on a fixture tree in the real registry store: ProgIDs among the candidates, names,
// default verbs, verb commands along the "CurVer" chain, shell handlers and the 32-bit view.
#include "qiv/gui/base/registry/comregtype.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

void Put(const std::string& path, const std::string& value = "", const std::string& name = "", bool write = true) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide("Software\\Classes\\" + path).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << path;
  if (write) {
    const std::u16string wide = Wide(value);
    ASSERT_EQ(RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}
void Key(const std::string& path) { Put(path, "", "", false); }

std::string S(const AnsiStr& text) { return text.GetStr(); }

std::string ShellVerb(const std::string& progId) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(progId + "\\shell").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return "<no shell>";
  }
  const std::string verb = S(GetDefaultVerb(key));
  RegCloseKey(key);
  return verb;
}

}  // namespace

TEST(ComRegType, WithAndWithoutTheDotTheSameKey) {
  Put(".docx", "Word.Document.12");
  Key("Word.Document.12");
  ComRegType a("docx", KEY_READ);
  ComRegType b(".docx", KEY_READ);
  ASSERT_NE(a.GetKey(), nullptr);
  ASSERT_NE(b.GetKey(), nullptr);
  EXPECT_EQ(S(a.GetId(false)), "Word.Document.12");
  EXPECT_EQ(S(b.GetId(false)), "Word.Document.12");
  EXPECT_EQ(ComRegType("nothing", KEY_READ).GetKey(), nullptr);
}

TEST(ComRegType, ProgIdsAmongTheCandidates) {
  // The unnamed value, its version-independent form when that key exists, else later candidates.
  Put(".docx", "Word.Document.12");
  Key("Word.Document.12");
  EXPECT_EQ(S(ComRegType("docx", KEY_READ).GetId(true)), "");
  Key(".docx\\Word.Document.8");
  Key("Word.Document.8");
  EXPECT_EQ(S(ComRegType("docx", KEY_READ).GetId(true)), "");
  Key("Word.Document");
  EXPECT_EQ(S(ComRegType("docx", KEY_READ).GetId(true)), "Word.Document");
  // Without an unnamed value: the first subkey naming an existing ProgID.
  Key(".doc\\Word.Document.8");
  EXPECT_EQ(S(ComRegType("doc", KEY_READ).GetId(false)), "Word.Document.8");
  // A missing ProgID and "ShellNew" are passed over.
  Put(".abc", "Gone.Doc.1");
  Key(".abc\\ShellNew");
  Key(".abc\\Real.Doc.2");
  Key("ShellNew");
  Key("Real.Doc.2");
  EXPECT_EQ(S(ComRegType("abc", KEY_READ).GetId(false)), "Real.Doc.2");
}

TEST(ComRegType, NamesStrictAndWithTheExtensionsFallback) {
  Put(".docx", "Word.Document.12");
  Key("Word.Document.12");
  EXPECT_EQ(S(ComRegType("docx", KEY_READ).GetName(true)), "");
  EXPECT_EQ(S(ComRegType("docx", KEY_READ).GetName(false)), "Word Document");
  Put("Word.Document.12", "Microsoft Word Document");
  EXPECT_EQ(S(ComRegType("docx", KEY_READ).GetName(true)), "Microsoft Word Document");
}

TEST(ComRegType, DefaultVerbs) {
  Put("A.Type\\shell", "edit");
  Key("A.Type\\shell\\open");
  Key("A.Type\\shell\\edit");
  EXPECT_EQ(ShellVerb("A.Type"), "edit");
  Key("B.Type\\shell\\open");
  Key("B.Type\\shell\\edit");
  EXPECT_EQ(ShellVerb("B.Type"), "open");
  Put("C.Type\\shell", "Show it");
  Key("C.Type\\shell\\first");
  Put("C.Type\\shell\\second", "show IT");
  EXPECT_EQ(ShellVerb("C.Type"), "second");
  Put("D.Type\\shell", "nothing matches");
  Key("D.Type\\shell\\first");
  Key("D.Type\\shell\\second");
  EXPECT_EQ(ShellVerb("D.Type"), "first");
  Key("E.Type\\shell");
  EXPECT_EQ(ShellVerb("E.Type"), "");
}

class ComRegTypeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_comregtype_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = Make("old.exe");
    new_ = Make("new.exe");
    printer_ = Make("printer.exe");
  }
  void TearDown() override {
    for (const std::string& f : {old_, new_, printer_}) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Make(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }
  std::string dir_, old_, new_, printer_;
};

TEST_F(ComRegTypeServer, VerbCommandsAlongTheCurVerChain) {
  Put(".acm", "Acme.Doc.1");
  Put("Acme.Doc.1\\shell\\open\\command", old_ + " \"%1\"");
  Put("Acme.Doc.1\\shell\\print\\command", printer_ + " /p \"%1\"");
  Put("Acme.Doc.1\\CurVer", "Acme.Doc.2");
  Put("Acme.Doc.2\\shell\\open\\command", "\"" + new_ + "\" \"%1\"");
  ComRegType type("acm", KEY_READ);
  AnsiStr arguments;
  AnsiStr verb;
  // The newer version's command first.
  EXPECT_EQ(S(type.GetServer(true, true, &arguments, &verb)), "new.exe");
  EXPECT_EQ(S(verb), "open");
  EXPECT_EQ(S(arguments), "\"%1\"");
  // A chosen verb that only the older version has.
  verb = "print";
  EXPECT_EQ(S(type.GetServer(true, true, &arguments, &verb)), "printer.exe");
  EXPECT_EQ(S(verb), "print");
  EXPECT_EQ(S(arguments), "/p \"%1\"");
  // A "CurVer" loop ends.
  Put("Acme.Doc.2\\CurVer", "Acme.Doc.1");
  verb = AnsiStr();
  EXPECT_EQ(S(ComRegType("acm", KEY_READ).GetServer(true, true, nullptr, &verb)), "new.exe");
  // No verb anywhere: nothing, and the outputs stay.
  Put(".none", "None.Doc.1");
  Key("None.Doc.1");
  arguments = "kept";
  verb = AnsiStr();
  EXPECT_EQ(S(ComRegType("none", KEY_READ).GetServer(false, true, &arguments, &verb)), "");
  EXPECT_EQ(S(arguments), "kept");
  EXPECT_EQ(S(verb), "");
}

TEST(ComRegType, FileHandlersNeedARegisteredClass) {
  const std::string handler = "{0000AAAA-1111-2222-3333-444444444444}";
  Put(".acm", "Acme.Doc.1");
  Put("Acme.Doc.1\\shellex\\DropHandler", handler);
  GUID id = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ComRegType type("acm", KEY_READ);
  EXPECT_FALSE(type.HasFileHandler("IconHandler", &id));
  EXPECT_TRUE(id == GUID{});
  EXPECT_FALSE(type.HasFileHandler("DropHandler", &id));  // its class is not registered
  Key("CLSID\\" + handler);
  EXPECT_TRUE(type.HasFileHandler("DropHandler", &id));
  EXPECT_EQ(S(GUID2Str(id, true)), handler);
  // A "CurVer" moves the question to the newer ProgID.
  Put("Acme.Doc.1\\CurVer", "Acme.Doc.2");
  EXPECT_FALSE(ComRegType("acm", KEY_READ).HasFileHandler("DropHandler", &id));
}

TEST(ComFileInfo, AnExtensionOnlyInThe32BitViewIsFoundThere) {
  Put("WOW6432Node\\.w32", "Wow.Doc.1");
  Key("WOW6432Node\\Wow.Doc.1");
  Key("WOW6432Node\\Wow.Doc");
  EXPECT_EQ(ComRegType("w32", KEY_READ).GetKey(), nullptr);
  ComFileInfo info("w32");
  EXPECT_TRUE(info.IsValid());
  EXPECT_TRUE(info.IsWow32());
  EXPECT_EQ(S(info.GetId(false)), "Wow.Doc.1");
  EXPECT_EQ(S(info.GetId(true)), "Wow.Doc");
  // In both views the native one answers a tie.
  Put(".both", "Both.Doc.1");
  Key("Both.Doc.1");
  Put("WOW6432Node\\.both", "Both.Doc.1");
  Key("WOW6432Node\\Both.Doc.1");
  ComFileInfo both("both");
  EXPECT_FALSE(both.IsWow32());
  EXPECT_TRUE(ComFileInfo("nothing").IsInvalid());
}
