// The selection model over real folders and files in two sync roots of the registry: which paths a
// background click, a file list and an item array give, and how they group by root.
#include "clients/online/shellx/objects/selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/clock.h"
#include "plat/shellitem.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/itemarray.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

namespace {

const bool g_privateSelectionPlaces = (plattest::PrivatePlaces(), true);

std::vector<std::string> g_selectionLines;

bool KeepSelectionLine(const char* line) {
  g_selectionLines.emplace_back(line);
  return true;
}

size_t SelectionLinesWith(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : g_selectionLines) n += line.find(text) != std::string::npos;
  return n;
}

std::string WindowsPathOfHost(const fs::path& host) {
  std::string path = "C:";
  for (char c : host.string()) path.push_back(c == '/' ? '\\' : c);
  return path;
}

std::u16string WideOfText(const std::string& text) {
  return std::u16string(QivGuiBase::WideStr(AnsiStr(text.c_str())).GetStr());
}

std::string TextOf(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::vector<std::string> TextsOf(const std::vector<AnsiStr>& list) {
  std::vector<std::string> texts;
  for (const AnsiStr& text : list) texts.push_back(TextOf(text));
  return texts;
}

// Two sync roots, of ann at a.example and of bob at b.example, and a folder outside both.
class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv-sxselect-XXXXXX";
    place = mkdtemp(pattern);
    for (const char* name : {"Ann/Docs/a.txt", "Ann/Docs/c.txt", "Bob/b.txt", "Elsewhere/x.txt"}) {
      fs::create_directories((place / name).parent_path());
      std::ofstream(place / name) << "x";
    }
    QivPlat::ManualClock::Install();
    StoreSelectionRoot("[a.example]", "https://a.example/", "ann", place / "Ann");
    StoreSelectionRoot("[b.example]", "https://b.example/", "bob", place / "Bob");
    Registry shares = KroBase::ScopedKeyLegacy();
    shares.Append(AnsiStr("Shares"));
    ASSERT_TRUE(shares.CreateKey());
    ASSERT_TRUE(shares.Write(AnsiStr(), "LastModified", 1u, false));
    g_selectionLines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepSelectionLine);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivPlat::ManualClock::Uninstall();
    Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
    std::error_code ignored;
    fs::remove_all(place, ignored);
  }

  void StoreSelectionRoot(const char* key, const char* href, const char* user, const fs::path& root) {
    Registry domain(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
    domain.Append(AnsiStr(key));
    ASSERT_TRUE(domain.CreateKey());
    ASSERT_TRUE(domain.Write(AnsiStr(), "DomainHref", AnsiStr(href)));
    Registry userKey = domain;
    userKey.Append(AnsiStr(user));
    ASSERT_TRUE(userKey.CreateKey());
    ASSERT_TRUE(userKey.Write(AnsiStr(), "UserId", AnsiStr(user)));
    ASSERT_TRUE(userKey.Write(AnsiStr("sync"), "RootFolder", AnsiStr(WindowsPathOfHost(root).c_str())));
  }

  std::string Win(const char* name) const { return WindowsPathOfHost(place / name); }

  fs::path place;
};

}  // namespace

TEST_F(Selection, ABackgroundClickGivesExactlyThatFolder) {
  const std::u16string folder = WideOfText(Win("Ann/Docs"));
  PIDLIST_ABSOLUTE list = ILCreateFromPathW(folder.c_str());
  ASSERT_NE(list, nullptr);
  SelectedItems items;
  items.Init(list, nullptr);
  ILFree(list);
  EXPECT_EQ(TextsOf(items.Paths()), std::vector<std::string>{Win("Ann/Docs")});

  // A background without a folder list has no path.
  items.Init(nullptr, nullptr);
  EXPECT_EQ(items.GetCount(), 0u);
  EXPECT_EQ(SelectionLinesWith("| SX |pidl>>>path|failed"), 1u);
}

TEST_F(Selection, FilesGroupByRootInTheOrderOfTheirFirstPath) {
  // The second root's file comes between the first root's two; the path outside every root is listed
  // too.
  plattest::TestDataObject* data = plattest::DroppedFiles({WideOfText(Win("Ann/Docs/a.txt")), WideOfText(Win("Bob/b.txt")),
                                                          WideOfText(Win("Ann/Docs/c.txt")),
                                                          WideOfText(Win("Elsewhere/x.txt"))});
  SelectedItems items;
  items.Init(nullptr, data);
  data->Release();
  EXPECT_EQ(TextsOf(items.Paths()), (std::vector<std::string>{Win("Ann/Docs/a.txt"), Win("Bob/b.txt"), Win("Ann/Docs/c.txt"),
                                                              Win("Elsewhere/x.txt")}));
  {
    SelectedRepositories roots;
    roots.Fill(items, true);
    ASSERT_EQ(roots.GetCount(), 2u);
    EXPECT_EQ(TextOf(roots.At(0).Root().GetName()), Win("Ann"));
    EXPECT_EQ(TextsOf(roots.At(0).Locations()), (std::vector<std::string>{Win("Ann/Docs/a.txt"), Win("Ann/Docs/c.txt")}));
    EXPECT_EQ(TextOf(roots.At(1).Root().GetName()), Win("Bob"));
    EXPECT_EQ(TextsOf(roots.At(1).Locations()), std::vector<std::string>{Win("Bob/b.txt")});
    EXPECT_EQ(SelectionLinesWith("| SX |   new root|"), 2u);

    // A second grouping first clears the old roots, with their traces.
    roots.Fill(items, false);
    EXPECT_EQ(roots.GetCount(), 2u);
    EXPECT_EQ(SelectionLinesWith("| SX |   old root|" + Win("Ann") + "|2 locations|"), 1u);
    EXPECT_EQ(SelectionLinesWith("| SX |   location|" + Win("Ann/Docs/a.txt") + "|..."), 1u);
    EXPECT_EQ(SelectionLinesWith("| SX |   old root|" + Win("Bob") + "|1 location|"), 1u);
  }
  EXPECT_EQ(SelectionLinesWith("| SX |       repo|2 repositories|"), 1u);
}

TEST_F(Selection, APathOutsideEveryRootIsAnItemOfNoRoot) {
  plattest::TestDataObject* data = plattest::DroppedFiles({WideOfText(Win("Elsewhere/x.txt"))});
  SelectedItems items;
  items.Init(nullptr, data);
  data->Release();
  EXPECT_EQ(TextsOf(items.Paths()), std::vector<std::string>{Win("Elsewhere/x.txt")});
  SelectedRepositories roots;
  roots.Fill(items, true);
  EXPECT_EQ(roots.GetCount(), 0u);
}

TEST_F(Selection, AnEmptyOrForeignDataObjectSelectsNothing) {
  plattest::TestDataObject* empty = plattest::DroppedFiles({});
  plattest::TestDataObject* foreign = new plattest::TestDataObject({});
  for (plattest::TestDataObject* data : {empty, foreign}) {
    g_selectionLines.clear();
    SelectedItems items;
    items.Init(nullptr, data);
    data->Release();
    EXPECT_EQ(items.GetCount(), 0u);
    EXPECT_EQ(SelectionLinesWith("| SX |HDROP>files|no files selected|"), 1u);
  }
}

TEST_F(Selection, AnItemArrayLeavesVirtualItemsOut) {
  auto* array = new plattest::TestItemArray({WideOfText(Win("Bob/b.txt")), u"", WideOfText(Win("Ann/Docs"))});
  SelectedItems items;
  items.Init(array);
  EXPECT_EQ(TextsOf(items.Paths()), (std::vector<std::string>{Win("Bob/b.txt"), Win("Ann/Docs")}));
  // Without an array the selection is empty.
  items.Init(static_cast<IShellItemArray*>(nullptr));
  EXPECT_EQ(items.GetCount(), 0u);
  array->Release();
}
