// New documents from ShellNew data in a registry of the test's own, with templates in the user's and
// the common Templates folders of the test's places.
#include "qiv/gui/gui/native/natassoc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plat/error.h"
#include "plat/file.h"
#include "qiv/gui/base/strings/widestr.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::Registry;
using namespace QivGuiGui;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);
constexpr const char* kType = "HKEY_CLASSES_ROOT\\.natx";

std::string HostRead(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NatCreateNewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    Registry(kType).RemoveKey();
    Registry("HKEY_CLASSES_ROOT\\Nat.X").RemoveKey();
  }
  void TearDown() override { Registry(kType).RemoveKey(); }
  static std::string Host(const char* name) { return QivTest::Places().disk + "/" + name; }
  static File Doc(const char* name) { return File(std::string("D:\\").append(name).c_str()); }
  static std::string TemplateIn(QivGuiBase::DirectoryType type, const char* name, const char* content) {
    const Directory place(type);
    EXPECT_TRUE(place.IsValid());
    place.Create(true, false);
    const File file(place, name);
    const std::string wide = file.GetName().GetStr();
    // Written through the layer's own path so the test does not guess the host folder.
    const QivGuiBase::WideStr path(file.GetName());
    const HANDLE h = CreateFileW(path.GetStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
    CloseHandle(h);
    return wide;
  }
};

TEST_F(NatCreateNewTest, NullFileBeatsFileNameAndTheProgIdKeyBeatsTheClassKey) {
  TemplateIn(QivGuiBase::DirectoryTemplates, "t.natx", "template");
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, nullptr, nullptr, "Nat.X"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, "Nat.X\\ShellNew", "NullFile", ""));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, "Nat.X\\ShellNew", "FileName", "t.natx"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, "ShellNew", "Data", "class key"));
  ASSERT_TRUE(NatCreateNew(Doc("a.natx")));
  ASSERT_TRUE(fs::exists(Host("a.natx")));
  EXPECT_EQ(HostRead(Host("a.natx")), "");
  // Without the ProgID's data the class key's applies.
  ASSERT_TRUE(Registry(kType).RemoveKey("Nat.X"));
  ASSERT_TRUE(NatCreateNew(Doc("b.natx")));
  EXPECT_EQ(HostRead(Host("b.natx")), "class key");
}

TEST_F(NatCreateNewTest, ABareTemplateNameComesFromTheUsersTemplatesFirst) {
  TemplateIn(QivGuiBase::DirectoryTemplates, "t.natx", "user's");
  TemplateIn(QivGuiBase::DirectoryCommonTemplates, "t.natx", "common");
  TemplateIn(QivGuiBase::DirectoryCommonTemplates, "c.natx", "common only");
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, "ShellNew", "FileName", "\"t.natx\""));
  ASSERT_TRUE(NatCreateNew(Doc("a.natx")));
  EXPECT_EQ(HostRead(Host("a.natx")), "user's");
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, "ShellNew", "FileName", "c.natx"));
  ASSERT_TRUE(NatCreateNew(Doc("b.natx")));
  EXPECT_EQ(HostRead(Host("b.natx")), "common only");
  // A missing template: false, no file, and the internal form still reports the method found.
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, "ShellNew", "FileName", "missing.natx"));
  EXPECT_FALSE(NatCreateNew(Doc("c.natx")));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(fs::exists(Host("c.natx")));
  EXPECT_TRUE(NatInternal::NatCreateNew(Registry(kType), Doc("c.natx")));
  EXPECT_FALSE(fs::exists(Host("c.natx")));
}

TEST_F(NatCreateNewTest, DataFormsEmptyKeyAndCommand) {
  const unsigned char bytes[] = {0, 1, 2, 0xFF, 'x'};
  ASSERT_TRUE(QivGuiBase::RegWriteBinary(kType, "ShellNew", "Data", bytes, sizeof bytes));
  ASSERT_TRUE(NatCreateNew(Doc("bin.natx")));
  EXPECT_EQ(HostRead(Host("bin.natx")), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));

  ASSERT_TRUE(Registry(kType).RemoveKey("ShellNew"));
  ASSERT_TRUE(Registry(kType).CreateKey("ShellNew"));
  ASSERT_TRUE(NatCreateNew(Doc("empty.natx")));
  EXPECT_TRUE(fs::exists(Host("empty.natx")));

  // A command alone writes nothing itself: one that leaves no document is a failure.
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kType, "ShellNew", "Command", "sh -c \"exit 0\" \"%1\""));
  EXPECT_FALSE(NatCreateNew(Doc("none.natx")));  // ran, but left no document
  EXPECT_FALSE(fs::exists(Host("none.natx")));
  EXPECT_TRUE(NatInternal::NatCreateNew(Registry(kType), Doc("none.natx")));

  // No ShellNew data at all, and no extension.
  ASSERT_TRUE(Registry(kType).RemoveKey("ShellNew"));
  EXPECT_FALSE(NatCreateNew(Doc("x.natx")));
  EXPECT_FALSE(NatCreateNew(Doc("noextension")));
  EXPECT_FALSE(fs::exists(Host("x.natx")));
}

}  // namespace
